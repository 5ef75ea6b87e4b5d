# The DV decoder against FFmpeg's own decode and scale, with bad arguments and damaged frames.
velmora_gtest(test_dvdecode SOURCES dvdecode_test.cpp LIBS velmora_dvdecode)
