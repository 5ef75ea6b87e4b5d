// Where a new recording starts: time code and recording date packs written
// by hand from their IEC 61834 layout, pairs of frames judged by the jump
// rule, and FFmpeg's own time codes across a minute and across midnight.
#include "capture/dv/Frame.h"
#include "capture/dv/NewRecording.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using PackBytes = std::array<unsigned char, 5>;

// The tables below are laid out by hand, one case a line.
// clang-format off

// Time code pack 0x13: PC1 frames (tens bits 5-4, DF bit 6 on 525/60,
// colour frame bit 7), PC2 seconds, PC3 minutes, PC4 hours (tens bits 5-4,
// binary group flags above).
struct TimeCodePair {
    const char *name;
    bool pal;
    PackBytes before;
    PackBytes after;
    bool jumps;
};

const TimeCodePair kTimeCodePairs[] = {
    {"next frame",                  true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x05, 0x30, 0x20, 0x10}, false},
    {"next second",                 true,  {0x13, 0x24, 0x30, 0x20, 0x10}, {0x13, 0x00, 0x31, 0x20, 0x10}, false},
    {"same frame again",            true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x04, 0x30, 0x20, 0x10}, false},
    {"flag bits are no part",       true,  {0x13, 0x84, 0xB0, 0xA0, 0xD0}, {0x13, 0x05, 0x30, 0x20, 0x10}, false},
    {"midnight",                    true,  {0x13, 0x24, 0x59, 0x59, 0x23}, {0x13, 0x00, 0x00, 0x00, 0x00}, false},
    {"one frame skipped",           true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x06, 0x30, 0x20, 0x10}, true},
    {"one skipped at midnight",     true,  {0x13, 0x23, 0x59, 0x59, 0x23}, {0x13, 0x00, 0x00, 0x00, 0x00}, true},
    {"one frame back",              true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x03, 0x30, 0x20, 0x10}, true},
    {"another scene",               true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x00, 0x00, 0x00, 0x01}, true},
    {"hours back to midnight",      true,  {0x13, 0x04, 0x30, 0x20, 0x10}, {0x13, 0x00, 0x00, 0x00, 0x00}, true},
    {"drop frame: minute",          false, {0x13, 0x69, 0x59, 0x00, 0x00}, {0x13, 0x42, 0x00, 0x01, 0x00}, false},
    {"drop frame: tenth minute",    false, {0x13, 0x69, 0x59, 0x09, 0x00}, {0x13, 0x40, 0x00, 0x10, 0x00}, false},
    {"drop frame: midnight",        false, {0x13, 0x69, 0x59, 0x59, 0x23}, {0x13, 0x40, 0x00, 0x00, 0x00}, false},
    {"drop frame: two more",        false, {0x13, 0x69, 0x59, 0x00, 0x00}, {0x13, 0x44, 0x00, 0x01, 0x00}, true},
    {"drop frame: tenth skips",     false, {0x13, 0x69, 0x59, 0x09, 0x00}, {0x13, 0x42, 0x00, 0x10, 0x00}, true},
    {"non-drop: minute",            false, {0x13, 0x29, 0x59, 0x00, 0x00}, {0x13, 0x00, 0x00, 0x01, 0x00}, false},
    {"non-drop: numbers skipped",   false, {0x13, 0x29, 0x59, 0x00, 0x00}, {0x13, 0x02, 0x00, 0x01, 0x00}, true},
};

// Recording date pack 0x62: PC2 day (tens bits 5-4), PC3 month (tens bit
// 4, week day above), PC4 two-digit year. Recording time pack 0x63: PC2
// seconds, PC3 minutes, PC4 hours.
struct RecordingTimePair {
    const char *name;
    PackBytes beforeDate;
    PackBytes beforeTime;
    PackBytes afterDate;
    PackBytes afterTime;
    bool jumps;
};

const RecordingTimePair kRecordingTimePairs[] = {
    {"same second",     {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, false},
    {"next second",     {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x88, 0x86, 0xC5}, false},
    {"two seconds",     {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x89, 0x86, 0xC5}, true},
    {"a second back",   {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x86, 0x86, 0xC5}, true},
    {"next day",        {0x62, 0xFF, 0xC4, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, {0x62, 0xFF, 0xC5, 0xE3, 0x21}, {0x63, 0xFF, 0x87, 0x86, 0xC5}, true},
    {"leap day",        {0x62, 0xFF, 0xE8, 0x02, 0x24}, {0x63, 0xFF, 0x59, 0x59, 0x23}, {0x62, 0xFF, 0xE9, 0x02, 0x24}, {0x63, 0xFF, 0x00, 0x00, 0x00}, false},
    {"into 2000",       {0x62, 0xFF, 0xF1, 0x12, 0x99}, {0x63, 0xFF, 0x59, 0x59, 0x23}, {0x62, 0xFF, 0xC1, 0x01, 0x00}, {0x63, 0xFF, 0x00, 0x00, 0x00}, false},
    {"into 2025",       {0x62, 0xFF, 0xF1, 0x12, 0x24}, {0x63, 0xFF, 0x59, 0x59, 0x23}, {0x62, 0xFF, 0xC1, 0x01, 0x25}, {0x63, 0xFF, 0x00, 0x00, 0x00}, false},
};

// clang-format on

void PrintTo(const TimeCodePair &c, std::ostream *out)
{
    *out << c.name;
}

void PrintTo(const RecordingTimePair &c, std::ostream *out)
{
    *out << c.name;
}

class TimeCodeJump : public ::testing::TestWithParam<TimeCodePair> { };

TEST_P(TimeCodeJump, OnlyMoreThanOneFrameOrBackwardsIsAJump)
{
    const TimeCodePair &c = GetParam();
    const auto before = decodeTimeCodePack(c.before.data(), c.pal);
    const auto after = decodeTimeCodePack(c.after.data(), c.pal);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(timeCodeJumps(*before, *after, c.pal, 1), c.jumps);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TimeCodeJump, ::testing::ValuesIn(kTimeCodePairs));

class RecordingTimeJump : public ::testing::TestWithParam<RecordingTimePair> { };

TEST_P(RecordingTimeJump, OnlyMoreThanOneSecondOrBackwardsIsAJump)
{
    const RecordingTimePair &c = GetParam();
    const auto before = decodeRecordingTime(c.beforeDate.data(), c.beforeTime.data());
    const auto after = decodeRecordingTime(c.afterDate.data(), c.afterTime.data());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(recordingTimeJumps(*before, *after, true, 1), c.jumps);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RecordingTimeJump, ::testing::ValuesIn(kRecordingTimePairs));

TEST(NewRecordingPacks, DecodeValuesAndRefuseWhatIsNoValue)
{
    const PackBytes timeCode {0x13, 0x84, 0xB0, 0xA0, 0xD0};
    const auto tc = decodeTimeCodePack(timeCode.data(), true);
    ASSERT_TRUE(tc);
    EXPECT_EQ(*tc, (TapeTimeCode {10, 20, 30, 4, false}));
    const PackBytes dropFrame {0x13, 0x68, 0xD9, 0x80, 0xC0};  // as FFmpeg writes 00:00:59;28
    EXPECT_EQ(decodeTimeCodePack(dropFrame.data(), false), (TapeTimeCode {0, 0, 59, 28, true}));
    // Frame 28 does not exist on 625/50.
    EXPECT_FALSE(decodeTimeCodePack(dropFrame.data(), true));
    // On 625/50 bit 6 of PC1 is no drop-frame flag: frame 4 with that bit set.
    const PackBytes bit6 {0x13, 0x44, 0xB0, 0xA0, 0xD0};
    EXPECT_EQ(decodeTimeCodePack(bit6.data(), true), (TapeTimeCode {10, 20, 30, 4, false}));
    EXPECT_EQ(decodeTimeCodePack(bit6.data(), false), (TapeTimeCode {10, 20, 30, 4, true}));

    const PackBytes refused[] = {
        {0x13, 0xFF, 0xFF, 0xFF, 0xFF},  // not recorded
        {0x13, 0x25, 0x00, 0x00, 0x00},  // frame 25 on 625/50
        {0x13, 0x0A, 0x00, 0x00, 0x00},  // not a decimal digit
        {0x13, 0x00, 0x60, 0x00, 0x00},  // second 60
        {0x13, 0x00, 0x00, 0x00, 0x24},  // hour 24
        {0x14, 0x00, 0x00, 0x00, 0x00},  // another pack
    };
    for (const PackBytes &pack : refused) {
        EXPECT_FALSE(decodeTimeCodePack(pack.data(), true)) << std::hex << int(pack[1]);
    }
    const PackBytes ntscFrame29 {0x13, 0x29, 0x00, 0x00, 0x00};
    EXPECT_TRUE(decodeTimeCodePack(ntscFrame29.data(), false));

    // 2021-03-04 05:06:07 on the camcorder's clock.
    const PackBytes date {0x62, 0xFF, 0xC4, 0xE3, 0x21};
    const PackBytes time {0x63, 0xFF, 0x87, 0x86, 0xC5};
    EXPECT_EQ(decodeRecordingTime(date.data(), time.data()), 1614834367);
    const PackBytes noDate {0x62, 0xFF, 0xFF, 0xFF, 0xFF};
    const PackBytes noTime {0x63, 0xFF, 0xFF, 0xFF, 0xFF};
    const PackBytes month13 {0x62, 0xFF, 0xC4, 0xF3, 0x21};
    EXPECT_FALSE(decodeRecordingTime(noDate.data(), time.data()));
    EXPECT_FALSE(decodeRecordingTime(date.data(), noTime.data()));
    EXPECT_FALSE(decodeRecordingTime(month13.data(), time.data()));
}

// ---- frames --------------------------------------------------------------

int subcodePos(int seq, int block, int k)
{
    return 12000 * seq + 80 * block + 6 + 8 * k;
}
int vauxPos(int seq, int block, int k)
{
    return 12000 * seq + 80 * block + 3 + 5 * k;
}
int aauxPos(int seq, int k)
{
    return 12000 * seq + 483 + 1280 * k;
}

void put(Frame &f, int pos, const PackBytes &pack)
{
    std::memcpy(f.data + pos, pack.data(), pack.size());
}

// A whole 625/50 frame at the given time code, with a recording date in the
// VAUX only, and the recording-start flag as asked.
std::unique_ptr<Frame> palFrame(int frameNumber, bool recordingStart = false)
{
    auto f = std::make_unique<Frame>();
    f->data[3] = 0x80;
    f->byte_count = f->GetFrameSize();
    const auto bcd = [](int v) { return static_cast<unsigned char>((v / 10) << 4 | (v % 10)); };
    put(*f, subcodePos(0, 1, 0), {0x13, bcd(frameNumber % 25), bcd(frameNumber / 25), 0x20, 0x10});
    put(*f, vauxPos(0, 3, 2), {0x62, 0xFF, 0xC4, 0xE3, 0x21});
    put(*f, vauxPos(0, 3, 3), {0x63, 0xFF, bcd(7 + frameNumber / 25), 0x86, 0xC5});
    put(*f, aauxPos(0, 1),
        {0x51, 0x00, static_cast<unsigned char>(recordingStart ? 0x00 : 0x80), 0x00, 0x00});
    return f;
}

TEST(NewRecordingFrames, StampComesFromTheSubcodeTheVauxAndTheAudioControlPack)
{
    auto f = palFrame(4, true);
    const FrameStamp stamp = readFrameStamp(*f);
    EXPECT_TRUE(stamp.pal);
    EXPECT_TRUE(stamp.recordingStart);
    ASSERT_TRUE(stamp.timeCode);
    EXPECT_EQ(*stamp.timeCode, (TapeTimeCode {10, 20, 0, 4, false}));
    EXPECT_EQ(stamp.recorded, 1614834367);
    // The subcode's recording date comes before the VAUX's.
    put(*f, subcodePos(1, 2, 4), {0x62, 0xFF, 0xC5, 0xE3, 0x21});
    put(*f, subcodePos(1, 2, 5), {0x63, 0xFF, 0x87, 0x86, 0xC5});
    EXPECT_EQ(readFrameStamp(*f).recorded, 1614834367 + 86400);
}

TEST(NewRecordingFrames, DetectorFollowsTheStream)
{
    NewRecordingDetector detector;
    struct Step {
        int timeCode;  // frame count into 10:20:00:00
        bool recordingStart;
        bool complete;
        bool starts;
    };
    // clang-format off
    const Step steps[] = {
        {100, true,  true,  false},  // the first frame starts nothing
        {101, true,  true,  false},  // a flag held over frames is one start
        {102, false, true,  false},
        {103, false, false, false},  // lost packets: not judged, but counted
        {90,  false, false, false},  //   (whatever packs they were left with)
        {105, false, true,  false},  // three frames on from 102, two of them damaged
        {106, true,  true,  true},   // flag rises
        {107, false, true,  false},
        {200, false, true,  true},   // time code jump
        {201, false, true,  false},
        {160, false, true,  true},   // back in time code, and in recording time
    };
    // clang-format on
    for (const Step &s : steps) {
        auto f = palFrame(s.timeCode, s.recordingStart);
        if (!s.complete) {
            f->byte_count -= 480;
        }
        EXPECT_EQ(detector.startsNewRecording(*f), s.starts) << "at " << s.timeCode;
    }

    // A frame of the other system starts afresh: no jump against 625/50.
    auto ntsc = std::make_unique<Frame>();
    ntsc->data[3] = 0x00;
    ntsc->byte_count = ntsc->GetFrameSize();
    put(*ntsc, subcodePos(0, 1, 0), {0x13, 0x00, 0x00, 0x00, 0x02});
    EXPECT_FALSE(detector.startsNewRecording(*ntsc));
    // Frames without a time code or date are no jump.
    auto blank = std::make_unique<Frame>();
    blank->data[3] = 0x00;
    blank->byte_count = blank->GetFrameSize();
    put(*blank, subcodePos(0, 1, 0), {0x13, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(detector.startsNewRecording(*blank));
    EXPECT_FALSE(detector.startsNewRecording(*ntsc));  // two frames on: 0 moved is no jump

    detector.reset();
    EXPECT_FALSE(detector.startsNewRecording(*palFrame(400, true)));
}

// ---- FFmpeg's time codes -------------------------------------------------

struct Clip {
    const char *name;
    bool pal;
    const char *timecode;
    int frames;
};

class FfmpegClip : public ::testing::TestWithParam<Clip> { };

std::vector<unsigned char> makeClip(const Clip &c)
{
    const std::string path = ::testing::TempDir() + "new_recording_" + c.name + ".dv";
    const bool pal = c.pal;
    const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=") +
        (pal ? "size=720x576:rate=25" : "size=720x480:rate=30000/1001") +
        ":duration=" + std::to_string(c.frames / (pal ? 25.0 : 29.97) + 0.01) +
        " -f lavfi -i aevalsrc=0:s=48000:c=stereo:d=2 -map 0:v -map 1:a -pix_fmt " +
        (pal ? "yuv420p" : "yuv411p") +
        " -c:v dvvideo -c:a pcm_s16le -metadata creation_time=2021-03-04T05:06:07Z -timecode '" +
        c.timecode + "' -f dv '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return bytes;
}

// A clip made in one go is one recording however its time code runs.
TEST_P(FfmpegClip, OneRecordingAcrossTheTimeCodesRollOver)
{
    const Clip &c = GetParam();
    const std::vector<unsigned char> clip = makeClip(c);
    const int frameSize = c.pal ? 144000 : 120000;
    ASSERT_GE(static_cast<int>(clip.size()), c.frames * frameSize);
    NewRecordingDetector detector;
    auto f = std::make_unique<Frame>();
    std::vector<TapeTimeCode> codes;
    for (int i = 0; i < c.frames; ++i) {
        std::memcpy(f->data, clip.data() + static_cast<std::size_t>(i) * frameSize, frameSize);
        f->byte_count = frameSize;
        EXPECT_FALSE(detector.startsNewRecording(*f)) << "frame " << i;
        const FrameStamp stamp = readFrameStamp(*f);
        ASSERT_TRUE(stamp.timeCode && stamp.recorded);
        codes.push_back(*stamp.timeCode);
    }
    if (!c.pal) {
        EXPECT_EQ(codes[1], (TapeTimeCode {0, 0, 59, 29, true}));
        EXPECT_EQ(codes[2], (TapeTimeCode {0, 1, 0, 2, true}));
    } else {
        EXPECT_EQ(codes[1], (TapeTimeCode {23, 59, 59, 24, false}));
        EXPECT_EQ(codes[2], (TapeTimeCode {0, 0, 0, 0, false}));
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, FfmpegClip,
    ::testing::Values(Clip {"ntsc_drop_frame", false, "00:00:59;28", 4},
        Clip {"pal_midnight", true, "23:59:59:23", 4}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
