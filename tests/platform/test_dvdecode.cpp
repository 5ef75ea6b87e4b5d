// The DV decoder against FFmpeg's own command-line decode and scale of the
// same frames, and with arguments and frames it must refuse or survive.
#include "platform/dvdecode.h"

#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace dvfixtures;

namespace {

// Decodes DV frames to packed BGR through DecompressBuffer_DV and checks both the pixels and the
// memory around them. Each output buffer is first filled with this guard value, so a write into
// row padding, past the last row or during a refused call shows as a changed byte. The tests
// compare pictures with FFmpeg's, pass bad arguments, alternate systems and sizes, and feed in
// damaged frames.
constexpr uint8_t kGuard = 0xC3;

// An output buffer with `stride` > 3 x width and guard bytes after the last row,
// so that writes into row padding or past the picture show.
struct Picture {
    // With the default padding a 360 pixel wide picture has 1080 bytes of pixels and a stride of
    // 1085. The extra 4096 bytes after the last row catch writes that run past the picture.
    Picture(int width, int height, int padding = 5)
        : width(width), height(height), stride(width * 3 + padding),
          bytes(size_t(stride) * size_t(height) + 4096, kGuard)
    {
    }
    // A negative size stands for the frame's real length; any other value is passed on as given,
    // so a test can misstate the length. Negative lengths therefore cannot be tested through this
    // helper, and DecodeArguments calls the decoder directly.
    int decode(const std::vector<uint8_t> &frame, int size = -1, uint32_t fourcc = DV_FOURCC_BGR3)
    {
        return DecompressBuffer_DV(frame.data(), size < 0 ? int(frame.size()) : size, bytes.data(),
            stride, width, height, 0, fourcc, 0, 0);
    }
    // Bytes outside the picture's rows that must never be written.
    bool paddingUntouched() const
    {
        for (int row = 0; row < height; ++row)
            for (int at = width * 3; at < stride; ++at)
                if (bytes[size_t(row) * size_t(stride) + size_t(at)] != kGuard)
                    return false;
        for (size_t at = size_t(stride) * size_t(height); at < bytes.size(); ++at)
            if (bytes[at] != kGuard)
                return false;
        return true;
    }
    // Looks at the whole buffer, picture rows included, so it holds only when the call wrote
    // nothing that differs from the guard.
    bool untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kGuard; });
    }
    // Drops the row padding so that the result lines up byte for byte with FFmpeg's raw video: 360
    // x 288 gives 311040 bytes.
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> packed;
        for (int row = 0; row < height; ++row)
            packed.insert(packed.end(), bytes.begin() + long(row) * stride,
                bytes.begin() + long(row) * stride + width * 3);
        return packed;
    }
    // The stride must stay declared before bytes: members are initialised in declaration order,
    // and the buffer size is computed from the stride member.
    int width, height, stride;
    std::vector<uint8_t> bytes;
};

// FFmpeg's own picture of frame 0 of `dv`, decoded and scaled by its command-line tool.
std::vector<uint8_t> ffmpegPicture(
    const std::string &dv, const std::string &tag, int width, int height)
{
    // The size goes into the fixture name along with the tag, so pictures of one source at
    // different sizes do not share a file.
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    return readFile(makeFixture(tag + "-" + size + ".bgr",
        "ffmpeg -nostdin -v error -y -i '" + dv +
            "' -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
            " -pix_fmt bgr24 -f rawvideo {out}"));
}

struct Accuracy {
    const char *name;
    std::function<std::string()> dv;
    // Names the reference picture's file, so rows with different sources need different tags.
    const char *tag;
    int width, height;
};

const Accuracy kAccuracy[] = {
    {"pal_half", palDv, "pal", 360, 288},
    {"pal_noisy_half", palNoisyDv, "pal-noisy", 360, 288},
    {"ntsc_half_capture_view", ntscDv, "ntsc", 320, 240},
    {"ntsc_half_output_preview", ntscDv, "ntsc", 360, 240},
    {"ntsc_noisy_half", ntscNoisyDv, "ntsc-noisy", 320, 240},
    {"pal_full", palDv, "pal", 720, 576},
    {"ntsc_full_capture_view", ntscDv, "ntsc", 640, 480},
};

class DecodeAccuracy : public testing::TestWithParam<Accuracy> { };

// Mean absolute difference per channel (blue, green, red) against FFmpeg.
TEST_P(DecodeAccuracy, MatchesFfmpegsDecodeAndScale)
{
    const Accuracy &c = GetParam();
    std::vector<uint8_t> frame = dvFrames(c.dv()).at(0);
    std::vector<uint8_t> reference = ffmpegPicture(c.dv(), c.tag, c.width, c.height);
    ASSERT_EQ(reference.size(), size_t(c.width) * size_t(c.height) * 3);

    Picture picture(c.width, c.height);
    ASSERT_EQ(picture.decode(frame), DV_DECODE_OK);
    EXPECT_TRUE(picture.paddingUntouched());
    std::vector<uint8_t> ours = picture.pixels();
    // A flat or empty picture would match a flat reference: make sure there is a picture.
    std::vector<bool> seen(256);
    for (uint8_t value : ours)
        seen[value] = true;
    // Counts distinct byte values over all three channels together.
    ASSERT_GT(std::count(seen.begin(), seen.end(), true), 100);
    double difference[3] = {0, 0, 0};
    // The pixels are packed as blue, green, red, so the position modulo 3 is the channel.
    for (size_t at = 0; at < ours.size(); ++at)
        difference[at % 3] += std::abs(int(ours[at]) - int(reference[at]));
    for (int channel = 0; channel < 3; ++channel) {
        // Dividing by 3 gives the number of pixels. At 360 x 288 that is 103680, so the limit of
        // 0.1 allows a summed difference of just under 10368 per channel.
        double mean = difference[channel] / double(ours.size() / 3);
        RecordProperty(std::string("mean_abs_diff_") + "bgr"[channel], std::to_string(mean));
        std::printf("%s channel %c: mean absolute difference %.4f\n", c.name, "BGR"[channel], mean);
        EXPECT_LT(mean, 0.1) << "channel "
                             << "BGR"[channel];
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, DecodeAccuracy, testing::ValuesIn(kAccuracy),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeArguments, RefusedCallsLeaveTheBufferUntouched)
{
    std::vector<uint8_t> pal = dvFrames(palDv()).at(0);
    struct Case {
        const char *what;
        std::function<int(Picture &)> call;
        int expected;
    };
    // Builds a deferred call, so each case can run on a fresh Picture. The arguments are captured
    // by value, but the frame is only a pointer, so pal must outlive the table.
    auto call = [&](const unsigned char *frame, int size, bool withOutput, int stride, int width,
                    int height, uint32_t fourcc) {
        return [=](Picture &p) {
            return DecompressBuffer_DV(frame, size, withOutput ? p.bytes.data() : nullptr, stride,
                width, height, 0, fourcc, 0, 0);
        };
    };
    const unsigned char *f = pal.data();
    // Apart from the huge width, each row changes one argument of a valid call: 144000 bytes,
    // stride 1080, 360 x 288, BGR3. Stride 1079 is one byte short of 3 x 360. In the huge width
    // row the stride does cover the row, since 3 x 2^29 = 1610612736 is below INT32_MAX, so a
    // stride check alone would not refuse it. The last row has an acceptable size that does not
    // fit the frame, hence its different result code.
    const Case cases[] = {
        {"code YUY2", call(f, 144000, true, 1080, 360, 288, 0x32595559), DV_DECODE_UNKNOWN_FOURCC},
        {"code RGB3 (other byte order)", call(f, 144000, true, 1080, 360, 288, 0x33424752),
            DV_DECODE_UNKNOWN_FOURCC},
        {"code 0", call(f, 144000, true, 1080, 360, 288, 0), DV_DECODE_UNKNOWN_FOURCC},
        {"null frame", call(nullptr, 144000, true, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"null output", call(f, 144000, false, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"size 0", call(f, 0, true, 1080, 360, 288, DV_FOURCC_BGR3), DV_DECODE_BAD_ARGUMENT},
        {"size 119999", call(f, 119999, true, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"size 144001", call(f, 144001, true, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"size -144000", call(f, -144000, true, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"stride below 3 x width", call(f, 144000, true, 1079, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"negative stride", call(f, 144000, true, -1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"width 0", call(f, 144000, true, 1080, 0, 288, DV_FOURCC_BGR3), DV_DECODE_BAD_ARGUMENT},
        {"height -1", call(f, 144000, true, 1080, 360, -1, DV_FOURCC_BGR3), DV_DECODE_BAD_ARGUMENT},
        {"huge width", call(f, 144000, true, INT32_MAX, 1 << 29, 2, DV_FOURCC_BGR3),
            DV_DECODE_BAD_ARGUMENT},
        {"PAL frame said to be 120000 bytes", call(f, 120000, true, 1080, 360, 288, DV_FOURCC_BGR3),
            DV_DECODE_REJECTED_FRAME},
    };
    for (const Case &c : cases) {
        // Without padding the stride is exactly the 1080 that the table passes.
        Picture picture(360, 288, 0);
        EXPECT_EQ(c.call(picture), c.expected) << c.what;
        EXPECT_TRUE(picture.untouched()) << c.what;
    }
}

// The decoder and scaler are kept between calls: switching systems, sizes and
// a refused frame in between must not change what a given call produces.
TEST(DecodeState, SwitchingSystemsAndSizesGivesTheSamePictures)
{
    std::vector<uint8_t> pal = dvFrames(palDv()).at(0), ntsc = dvFrames(ntscDv()).at(0);
    // Uses EXPECT because ASSERT needs a function returning void, and this lambda returns the
    // pixels.
    auto decode = [](const std::vector<uint8_t> &frame, int width, int height, int size = -1) {
        Picture picture(width, height);
        EXPECT_EQ(picture.decode(frame, size), DV_DECODE_OK);
        return picture.pixels();
    };
    std::vector<uint8_t> palHalf = decode(pal, 360, 288), ntscHalf = decode(ntsc, 320, 240);
    std::vector<uint8_t> palFull = decode(pal, 720, 576);
    // The refused call sits between the first pictures and their repeats, so anything it left
    // behind in the decoder would show in the comparisons below.
    Picture refused(360, 288);
    EXPECT_EQ(refused.decode(pal, 120000), DV_DECODE_REJECTED_FRAME);
    EXPECT_EQ(decode(ntsc, 320, 240), ntscHalf);
    EXPECT_EQ(decode(pal, 360, 288), palHalf);
    EXPECT_EQ(decode(pal, 720, 576), palFull);
    // An NTSC frame in a 144000-byte buffer (the output program's PAL setting)
    // reads only the frame's own 120000 bytes.
    std::vector<uint8_t> ntscInPalBuffer = ntsc;
    // The 24000 added bytes are not zero, so reading them as picture data would be likely to
    // change the result. The call passes the full 144000 as the size.
    ntscInPalBuffer.resize(144000, 0xEE);
    EXPECT_EQ(decode(ntscInPalBuffer, 320, 240), ntscHalf);
}

// Damaged frames decode with the decoder's concealment or are refused; either
// way nothing is written outside the picture, and a refused call writes nothing.
TEST(DecodeDamage, DamagedFramesNeverWriteOutsideThePicture)
{
    std::vector<uint8_t> pal = dvFrames(palNoisyDv()).at(0), ntsc = dvFrames(ntscDv()).at(0);
    struct Case {
        const char *what;
        std::vector<uint8_t> frame;
    };
    std::vector<Case> cases;
    // Works on its own copy of the frame and fills [from, to), clipped to the frame's length. The
    // fixed seed gives the same damage on every run: seed 1 becomes 1103527590, and shifting that
    // right by 16 and keeping the low byte writes 198 first. Unsigned arithmetic makes the
    // overflow wrap as intended.
    auto damaged = [](std::vector<uint8_t> f, size_t from, size_t to, uint32_t seed) {
        for (size_t at = from; at < std::min(to, f.size()); ++at) {
            seed = seed * 1103515245u + 12345u;
            f[at] = uint8_t(seed >> 16);
        }
        return f;
    };
    cases.push_back({"PAL, random bytes in the middle", damaged(pal, 50000, 90000, 1)});
    cases.push_back({"PAL, everything random but the first block", damaged(pal, 80, 144000, 2)});
    cases.push_back({"PAL, header block random", damaged(pal, 0, 80, 3)});
    cases.push_back({"NTSC, second half zero", [&] {
                         auto f = ntsc;
                         std::fill(f.begin() + 60000, f.end(), 0);
                         return f;
                     }()});
    cases.push_back({"all 0xFF", std::vector<uint8_t>(144000, 0xFF)});
    cases.push_back({"all zero, 120000", std::vector<uint8_t>(120000, 0)});
    cases.push_back({"random, 120000", damaged(std::vector<uint8_t>(120000), 0, 120000, 4)});
    for (const Case &c : cases) {
        Picture picture(360, 288);
        int result = picture.decode(c.frame);
        // Either outcome is accepted, because the test is about where the decoder writes and not
        // about which damage it can conceal.
        EXPECT_TRUE(result == DV_DECODE_OK || result == DV_DECODE_REJECTED_FRAME)
            << c.what << ": " << result;
        EXPECT_TRUE(picture.paddingUntouched()) << c.what;
        // A refusal must also leave the picture rows alone, which paddingUntouched does not look
        // at.
        if (result != DV_DECODE_OK) {
            EXPECT_TRUE(picture.untouched()) << c.what;
        }
    }
    Picture after(360, 288);
    EXPECT_EQ(after.decode(pal), DV_DECODE_OK);  // still decodes good frames afterwards
}

}  // namespace
