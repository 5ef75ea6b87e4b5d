// Files written by vmdv2avi from FFmpeg-made DV streams, read back by FFmpeg:
// the same DV frames, the same audio, every frame counted, no complaints.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace testsupport;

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
    const RunResult r =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames -of csv=p=0 " +
            Quoted(file));
    return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

class FfmpegReadsOurFiles : public testing::TestWithParam<Case> { };

}  // namespace

TEST_P(FfmpegReadsOurFiles, SameFramesAudioAndCounts)
{
    const Case c = GetParam();
    const fs::path source = DvFixture(c.stream);
    ScratchDir dir;
    const fs::path avi = dir / "out.avi";
    const RunResult conversion = RunCommand(Quoted(Vmdv2avi()) + " --type " +
        std::to_string(c.type) + " " + Quoted(source) + " " + Quoted(avi));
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
    testing::Values(Case {"pal48", 1}, Case {"pal48", 2}, Case {"pal44", 1}, Case {"pal44", 2},
        Case {"pal32", 1}, Case {"pal32", 2}, Case {"ntsc48", 1}, Case {"ntsc48", 2}),
    caseName);

// 12-bit audio (32 kHz, quantization 1), which FFmpeg never writes but does
// read: FFmpeg-made frames turned into 12-bit frames by hand, with arbitrary
// sample codes in every audio block. FFmpeg's first audio stream of such a
// stream is the first half of the frame, which is what a type-2 file holds.
TEST(FfmpegReadsOurFiles, TwelveBitAudio)
{
    std::vector<unsigned char> dv = ReadBytes(DvFixture("pal32"));
    dv.resize(144000 * 10);
    uint32_t x = 2024;
    for (size_t frame = 0; frame < dv.size(); frame += 144000) {
        for (size_t seq = 0; seq < 12; ++seq) {
            for (size_t block = 0; block < 9; ++block) {
                unsigned char *audio = dv.data() + frame + 12000 * seq + 480 + 1280 * block;
                if (audio[3] == 0x50) {
                    audio[7] = static_cast<unsigned char>(
                        (audio[7] & ~0x07) | 1);  // quantization 1: 12 bits
                }
                for (int d = 8; d < 80; ++d) {
                    x = x * 1103515245u + 12345u;
                    unsigned char byte = static_cast<unsigned char>(x >> 23);
                    // Code 0x800 marks an invalid sample, which FFmpeg turns
                    // into silence: keep it out of the test data.
                    if ((d - 8) % 3 != 2 && byte == 0x80) {
                        byte = 0x81;
                    }
                    audio[d] = byte;
                }
            }
        }
    }
    ScratchDir dir;
    const fs::path source = dir / "twelve.dv";
    WriteBytes(source, dv);
    const fs::path avi = dir / "twelve.avi";
    const RunResult conversion =
        RunCommand(Quoted(Vmdv2avi()) + " " + Quoted(source) + " " + Quoted(avi));
    ASSERT_EQ(conversion.status, 0) << conversion.err;

    // Two stereo pairs: FFmpeg took the stream as 12-bit.
    const RunResult streams =
        RunCommand("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " +
            Quoted(source));
    EXPECT_EQ(streams.out, "1\n2\n");

    const RunResult reference =
        RunCommand("ffmpeg -nostdin -v error -i " + Quoted(source) + " -map 0:a:0 -f s16le -");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<unsigned char> expected(reference.out.begin(), reference.out.end());
    ASSERT_EQ(expected.size(), 10u * 1280 * 4);
    EXPECT_EQ(FirstDifference(FfmpegAudio(avi), expected), -1);
}
