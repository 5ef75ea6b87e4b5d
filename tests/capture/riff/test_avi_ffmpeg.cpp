// Files written by vmdv2avi from FFmpeg-made DV streams, read back by FFmpeg:
// the same DV frames, the same audio, every frame counted, no complaints.
#include "support.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace riff_test;

namespace {

struct Case {
    const char *stream;  // fixture kind
    int type;
};

// Keeps the test names CTest sees free of addresses.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.stream << " type " << c.type;
}

std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return std::string(info.param.stream) + "_type" + std::to_string(info.param.type);
}

int countedVideoFrames(const fs::path &file)
{
    const RunResult r = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 " + Quoted(file));
    return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

class FfmpegReadsOurFiles : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FfmpegReadsOurFiles, SameFramesAudioAndCounts)
{
    const Case c = GetParam();
    const fs::path source = DvFixture(c.stream);
    ScratchDir dir;
    const fs::path avi = dir / "out.avi";
    const RunResult conversion = RunCommand(Quoted(Vmdv2avi()) + " --type " + std::to_string(c.type) + " " +
                                            Quoted(source) + " " + Quoted(avi));
    ASSERT_EQ(conversion.status, 0) << conversion.err;

    const std::vector<std::string> sourceFrames = VideoFrameHashes(source);
    ASSERT_GE(sourceFrames.size(), 50u);
    EXPECT_EQ(VideoFrameHashes(avi), sourceFrames);
    EXPECT_EQ(countedVideoFrames(avi), static_cast<int>(sourceFrames.size()));

    // Type 2 carries the audio as its own PCM stream; type 1 keeps it in
    // the DV frames, which FFmpeg de-shuffles itself.
    const std::vector<unsigned char> sourceAudio = FfmpegAudio(source);
    ASSERT_FALSE(sourceAudio.empty());
    const std::vector<unsigned char> aviAudio = FfmpegAudio(avi);
    EXPECT_EQ(aviAudio.size(), sourceAudio.size());
    EXPECT_EQ(FirstDifference(aviAudio, sourceAudio), -1);

    const RunResult check = RunCommand("ffmpeg -nostdin -v error -i " + Quoted(avi) + " -f null -");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out + check.err, "");
}

INSTANTIATE_TEST_SUITE_P(Streams, FfmpegReadsOurFiles,
                         testing::Values(Case{"pal48", 1}, Case{"pal48", 2}, Case{"pal44", 1}, Case{"pal44", 2},
                                         Case{"pal32", 1}, Case{"pal32", 2}, Case{"ntsc48", 1},
                                         Case{"ntsc48", 2}),
                         caseName);
