# The DV decoder against FFmpeg's own decode and scale, with bad arguments and damaged frames.
velmora_gtest(test_dvdecode SOURCES test_dvdecode.cpp LIBS velmora_dvdecode velmora_test_support)
