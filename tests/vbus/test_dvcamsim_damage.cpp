// dvcamsim's tape damage without a bus: the description's parser, the check
// against a tape, and what applying damage does to a frame made by hand.
#include "tests/support/support.h"
#include "tests/vbus/dif_layout.h"
#include "vbus/dvcamsim/CipStream.h"
#include "vbus/dvcamsim/DamagePlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

using namespace dvcamsim;
using Bytes = std::vector<std::uint8_t>;
using Kind = DamageEntry::Kind;
using Pack = std::array<std::uint8_t, 5>;

// ---------------------------------------------------------------- parsing

struct Expected {
    // The order of the fields matters: the table below fills them by position, so a row that sets
    // amount must also spell out the five fields between lastFrame and amount.
    Kind kind;
    // Both ends are inclusive, and a single frame is a range of one: "frame 30" gives 30 and 30.
    long firstFrame, lastFrame;
    int sta = 0;
    // A last value of -1 means that no range was given, so the damage covers as many sequences as
    // the frame has. The parser cannot put a real end here, because it doesn't know yet whether
    // the frame is PAL (12) or NTSC (10).
    int firstSequence = 0, lastSequence = -1;
    // The same convention for blocks. With "block B count N" the end is B + N - 1: block 10 count
    // 5 gives 10-14.
    int firstBlock = 0, lastBlock = -1;
    // Signed. Time code lines count in frames and recording date lines in seconds, so "+2h"
    // becomes 7200 and "-1d" becomes -86400.
    long amount = 0;
};

// Parses one line and hands back its single entry. The checks here don't stop the caller, so a
// line that fails to parse yields a default entry instead of a call of front() on an empty list.
DamageEntry parseOne(const std::string &line)
{
    DamagePlan plan;
    std::string error;
    EXPECT_TRUE(plan.parse(line, "", error)) << line << ": " << error;
    EXPECT_EQ(plan.entries().size(), 1u) << line;
    return plan.entries().empty() ? DamageEntry {} : plan.entries().front();
}

TEST(DamagePlan, ParsesEveryKindOfLine)
{
    // Rows leave out trailing fields that keep the defaults of Expected. Between them they cover
    // upper case words, the optional colon, extra blanks, singular and plural words, and a comment
    // after the damage.
    struct Case {
        const char *line;
        Expected expected;
    } cases[] = {
        {"frame 30 sta 10 seq 3", {Kind::Sta, 30, 30, 10, 3, 3}},
        {"FRAME 30: STA 7 SEQ 3 BLOCK 12", {Kind::Sta, 30, 30, 7, 3, 3, 12, 12}},
        {"frame 30 sta 15 seq 0-11 block 10 count 5", {Kind::Sta, 30, 30, 15, 0, 11, 10, 14}},
        {"frames 30-34 sta 2 block 0-134", {Kind::Sta, 30, 34, 2, 0, -1, 0, 134}},
        {"  frame 0 : sta 6 sequence 11 blocks 134  ", {Kind::Sta, 0, 0, 6, 11, 11, 134, 134}},
        {"frame 1 sta 4 seq 2 # STA 4: the next frame's block", {Kind::Sta, 1, 1, 4, 2, 2}},
        {"frame 1 sta 12 block 0 count 135", {Kind::Sta, 1, 1, 12, 0, -1, 0, 134}},
        {"frame 40 audio seq 1", {Kind::Audio, 40, 40, 0, 1, 1}},
        {"frame 40 audio seq 1 block 8", {Kind::Audio, 40, 40, 0, 1, 1, 8, 8}},
        {"frame 40 audio block 2 count 3", {Kind::Audio, 40, 40, 0, 0, -1, 2, 4}},
        {"frame 40-49 audio", {Kind::Audio, 40, 49}},
        {"frame 55 drop seq 4-5", {Kind::Drop, 55, 55, 0, 4, 5}},
        {"frame 55 drop", {Kind::Drop, 55, 55}},
        {"frame 70 timecode jump +25", {Kind::TimecodeJump, 70, 70, 0, 0, -1, 0, -1, 25}},
        {"frame 70 timecode jump -3", {Kind::TimecodeJump, 70, 70, 0, 0, -1, 0, -1, -3}},
        {"frame 70-72 Timecode Shift 100", {Kind::TimecodeShift, 70, 72, 0, 0, -1, 0, -1, 100}},
        {"frame 71 timecode set 01:02:03:04", {Kind::TimecodeSet, 71, 71}},
        {"frame 80 recdate jump +3600", {Kind::RecDateJump, 80, 80, 0, 0, -1, 0, -1, 3600}},
        {"frame 80 recdate jump +2h", {Kind::RecDateJump, 80, 80, 0, 0, -1, 0, -1, 7200}},
        {"frame 80 recdate jump -1d", {Kind::RecDateJump, 80, 80, 0, 0, -1, 0, -1, -86400}},
        {"frame 80 recdate shift 90m", {Kind::RecDateShift, 80, 80, 0, 0, -1, 0, -1, 5400}},
        {"frame 80 recdate shift -30s", {Kind::RecDateShift, 80, 80, 0, 0, -1, 0, -1, -30}},
        {"frame 81 recdate set 2022-01-02 03:04:05", {Kind::RecDateSet, 81, 81}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        DamageEntry e = parseOne(c.line);
        EXPECT_EQ(e.kind, c.expected.kind);
        EXPECT_EQ(e.firstFrame, c.expected.firstFrame);
        EXPECT_EQ(e.lastFrame, c.expected.lastFrame);
        EXPECT_EQ(e.sta, c.expected.sta);
        EXPECT_EQ(e.firstSequence, c.expected.firstSequence);
        EXPECT_EQ(e.lastSequence, c.expected.lastSequence);
        EXPECT_EQ(e.firstBlock, c.expected.firstBlock);
        EXPECT_EQ(e.lastBlock, c.expected.lastBlock);
        EXPECT_EQ(e.amount, c.expected.amount);
        // The place is kept with the entry, so that a later check against the tape can still name
        // the line.
        EXPECT_EQ(e.where, "line 1");
    }
    // A semicolon before the frames is accepted as well as a colon. Frame 29 passes here although
    // PAL has no such frame: the parser takes 0-29, and check() compares it with the frame's own
    // rate.
    DamageEntry tc = parseOne("frame 71 timecode set 23:59:59;29");
    EXPECT_EQ(tc.timecode.hours, 23);
    EXPECT_EQ(tc.timecode.minutes, 59);
    EXPECT_EQ(tc.timecode.seconds, 59);
    EXPECT_EQ(tc.timecode.frames, 29);
    // A T may stand between date and time in place of the blank. 2024 is a leap year, so 29
    // February has to be accepted, while the refusal test has the same day in 2021.
    DamageEntry date = parseOne("frame 81 recdate set 2024-02-29T23:58:57");
    EXPECT_EQ(recDateText(date.date), "2024-02-29 23:58:57");
    // 1975 is the lowest year that the pack's two digits can stand for; the highest is 2074.
    EXPECT_EQ(recDateText(parseOne("frame 1 recdate set 1975-01-01 00:00:00").date),
        "1975-01-01 00:00:00");
}

TEST(DamagePlan, RefusesBadLinesWithTheirReason)
{
    // The error is a part of the message, not always the whole: rows with the same wording check
    // it in full once and afterwards just the piece that differs.
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {"fram 30 sta 10", "line 1: a damage starts with 'frame F' (or 'frame F-L'), not 'fram'"},
        {"30 sta 10", "not '30'"},
        {"frame", "line 1: 'frame' needs a frame number or a range F-L"},
        {"frame x sta 10", "bad frame 'x': a frame number from 0, or a range F-L with F <= L"},
        {"frame 5-3 sta 10", "bad frame '5-3'"},
        {"frame -1 sta 10", "bad frame '-1'"},
        {"frame 30", "what damage? sta, audio, drop, timecode or recdate"},
        {"frame 30 smear", "unknown damage 'smear': sta, audio, drop, timecode or recdate"},
        {"frame 30 sta", "'sta' needs a value: 2, 4, 6, 7, 10, 12, 14 or 15"},
        {"frame 30 sta 3 seq 1", "STA 3 is not an error status: 2, 4, 6, 7, 10, 12, 14 or 15"},
        {"frame 30 sta 0", "STA 0 is not an error status"},
        {"frame 30 sta 16", "STA 16 is not an error status"},
        {"frame 30 sta ten", "STA ten is not an error status"},
        {"frame 30 sta 10 seq 12", "DIF sequence 12 is beyond a frame's sequences (0-11)"},
        {"frame 30 sta 10 seq", "'seq' needs a DIF sequence (0-11) or a range S-T"},
        {"frame 30 sta 10 seq 3-2", "bad DIF sequence '3-2': 0-11 or a range S-T"},
        {"frame 30 sta 10 seq 1 seq 2", "seq given twice"},
        {"frame 30 sta 10 block 135",
            "video block 135 is beyond a sequence's video blocks (0-134)"},
        {"frame 30 sta 10 block",
            "'block' needs a block number or a range B-C of the video blocks"},
        {"frame 30 sta 10 block 2 block 3", "block given twice"},
        {"frame 30 audio block 9", "audio block 9 is beyond a sequence's audio blocks (0-8)"},
        {"frame 30 audio block x", "bad block 'x': a number or a range B-C of the audio blocks"},
        {"frame 30 sta 10 block 130 count 6", "block 130 count 6 goes past video block 134"},
        {"frame 30 sta 10 count 2", "'count' follows a single 'block B'"},
        {"frame 30 sta 10 block 1-2 count 2", "'count' follows a single 'block B'"},
        {"frame 30 sta 10 block 1 count 0", "'count' needs a number of blocks from 1, not '0'"},
        {"frame 30 drop block 3", "unexpected 'block'"},
        {"frame 30 drop seq 3 count 2", "unexpected 'count'"},
        {"frame 30 sta 10 seq 3 extra", "unexpected 'extra'"},
        {"frame 30 timecode", "'timecode' needs jump, shift or set"},
        {"frame 30 timecode skip 3", "'timecode' needs jump, shift or set, not 'skip'"},
        {"frame 30 timecode jump", "'jump' needs a number of frames other than 0"},
        {"frame 30 timecode jump 0", "'jump' needs a number of frames other than 0"},
        {"frame 30 timecode shift +x",
            "'shift' needs a number of frames other than 0, e.g. +25 or -3, not '+x'"},
        {"frame 30 timecode jump 12s", "not '12s'"},
        {"frame 30-40 timecode jump +25",
            "a time code jump holds from one frame on: give one frame, not 30-40"},
        {"frame 30 timecode jump +25 more", "unexpected 'more'"},
        {"frame 30 timecode set 24:00:00:00", "time code 24:00:00:00 is out of range"},
        {"frame 30 timecode set 10:60:00:00", "is out of range"},
        {"frame 30 timecode set 10:20:30:30", "is out of range"},
        {"frame 30 timecode set 1:2:3", "'set' needs a time code HH:MM:SS:FF, not '1:2:3'"},
        {"frame 30 timecode set", "'set' needs a time code HH:MM:SS:FF"},
        {"frame 30 recdate jump +1w", "'jump' needs a number of seconds other than 0"},
        {"frame 30-31 recdate jump +1h", "a date jump holds from one frame on"},
        {"frame 30 recdate set 2021-02-29 00:00:00", "no such date and time: 2021-02-29 00:00:00"},
        {"frame 30 recdate set 2021-03-04 24:00:00", "no such date and time"},
        {"frame 30 recdate set 2100-01-01 00:00:00",
            "year 2100 does not fit the pack's two digits (1975-2074)"},
        {"frame 30 recdate set 2021-03-04",
            "'set' needs a date and time YYYY-MM-DD HH:MM:SS, not '2021-03-04'"},
        {"frame 30 recdate set", "'set' needs a date and time YYYY-MM-DD HH:MM:SS"},
        {"frame 30 recdate set 2021-03-04 05:06:07 x", "unexpected 'x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        DamagePlan plan;
        std::string error;
        EXPECT_FALSE(plan.parse(c.line, "", error));
        // Searching for a substring lets a row hold a fragment. The whole message is streamed out
        // on failure, since the fragment alone would not show what was said.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // rfind with position 0 can match at the very start alone, so this tests that the message
        // begins with its place, also for rows whose fragment leaves it out.
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
        // A refused line must leave no half-read entry behind.
        EXPECT_TRUE(plan.empty());
    }
}

TEST(DamagePlan, NamesTheLineOfTheDescriptionAndAddsNothingOfABadOne)
{
    const std::string text = "# damage for the capture test\n"
                             "\n"
                             "frame 30: sta 10 seq 3   # a block of concealment\n"
                             "frame 40: audio seq 1\n";
    DamagePlan plan;
    std::string error;
    ASSERT_TRUE(plan.parse(text, "damage.txt", error)) << error;
    ASSERT_EQ(plan.entries().size(), 2u);
    EXPECT_EQ(plan.entries()[0].where, "damage.txt line 3");
    EXPECT_EQ(plan.entries()[1].where, "damage.txt line 4");

    // The text has four lines, so the added good line is 5 and the bad one 6. The good line must
    // not be kept either: parse() takes a description whole or not at all, and the plan stays at
    // the two entries it had.
    EXPECT_FALSE(plan.parse(text + "frame 55 drop seq 4-5\nframe 70 timecode +25\n", "d", error));
    EXPECT_EQ(error, "d line 6: 'timecode' needs jump, shift or set, not '+25'");
    EXPECT_EQ(plan.entries().size(), 2u) << "nothing of the bad description";
    // parseLine() uses the given name as the entry's place just as it is, without a line number.
    // The error of the next call therefore starts with that name and a colon.
    EXPECT_TRUE(plan.parseLine("frame 55 drop seq 4-5", "--damage-line", error));
    EXPECT_FALSE(plan.parseLine("frame 56 drop seq 12", "--damage-line 'x'", error));
    EXPECT_EQ(error, "--damage-line 'x': DIF sequence 12 is beyond a frame's sequences (0-11)");
    // Two entries from the first description and one from the good single line; the two refused
    // calls added none.
    EXPECT_EQ(plan.entries().size(), 3u);
}

TEST(DamagePlan, IsCheckedAgainstTheTape)
{
    // 50 frames: 0-19 PAL, 20-49 NTSC.
    auto isPal = [](long frame) { return frame < 20; };
    // Each of these lines parses well. What makes some of them wrong is the tape: its length, or
    // the standard of the frame they name.
    struct Case {
        const char *line;
        const char *error;  // nullptr: fits
    } cases[] = {
        {"frame 49 sta 10 seq 9", nullptr},
        {"frame 19 sta 10 seq 11", nullptr},
        {"frame 50 sta 10", "line 1: frame 50 is not on the tape (the tape's frames are 0-49)"},
        {"frame 45-50 audio",
            "line 1: frames 45-50 go past the tape's end (the tape's frames are 0-49)"},
        {"frame 70 timecode jump +25", "frame 70 is not on the tape"},
        {"frame 10-20 drop seq 10-11",
            "line 1: DIF sequence 11 is not in frame 20, an NTSC frame (sequences 0-9)"},
        {"frame 30 sta 10 seq 10", "DIF sequence 10 is not in frame 30"},
        {"frame 30 sta 10", nullptr},  // all sequences: as many as the frame has
        {"frame 30 timecode set 10:20:30:29", nullptr},
        {"frame 19 timecode set 10:20:30:27",
            "line 1: time code frame 27 does not exist at 25 frames a second (frame 19)"},
    };
    // In "frame 10-20 drop seq 10-11", frames 10-19 are PAL and do have sequence 11. Frame 20 is
    // the first NTSC frame and doesn't, so every frame of a range has to be looked at, not just
    // the first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        DamagePlan plan;
        std::string error;
        // A fatal check, because check() on a plan that failed to parse would judge an empty plan
        // and tell nothing about the line.
        ASSERT_TRUE(plan.parse(c.line, "", error)) << error;
        // The number 50 is a count, so 49 is the last valid frame. The result must be true exactly
        // where the row has no error text.
        EXPECT_EQ(plan.check(50, isPal, error), c.error == nullptr) << error;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Asks affects() for frames 0-39 and compares the list of hits: 10-12 from the range, then 20-39
// without a gap, because a jump has a first frame but no last one.
TEST(DamagePlan, JumpsHoldFromTheirFrameOnAndEverythingElseOnlyOnItsFrames)
{
    DamagePlan plan;
    std::string error;
    ASSERT_TRUE(plan.parse(
        "frame 10-12 sta 7\nframe 20 timecode jump +1\nframe 30 recdate jump 1h\n", "", error));
    std::vector<long> affected;
    for (long f = 0; f < 40; ++f)
        if (plan.affects(f))
            affected.push_back(f);
    std::vector<long> expected = {10, 11, 12};
    for (long f = 20; f < 40; ++f)
        expected.push_back(f);
    EXPECT_EQ(affected, expected);
}

// ---------------------------------------------------------------- frames

// The time code, date and time packs the frames made here hold, as FFmpeg
// writes them: 10:20:30:04 with the flags of our tapes, 2021-03-04 05:06:07.
constexpr Pack kTimeCode = {0x13, 0x04, 0xB0, 0xA0, 0xD0};
// The digits are binary coded decimal, under flag bits that are set: 0xC4 is day 04, then month 03
// and year 21.
constexpr Pack kRecDate = {0x62, 0xFF, 0xC4, 0x03, 0x21};
// Seconds, minutes, hours in that order: 0x87 without its top bit is 07, 0x86 is 06, and 0xC5
// without its top two bits is 05.
constexpr Pack kRecTime = {0x63, 0xFF, 0x87, 0x86, 0xC5};
// An ID of 0xFF marks a pack place that holds no information.
constexpr Pack kNoInfo = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A frame of random bytes whose DIF blocks carry their IDs in a real
// stream's order (per sequence 1 header, 2 subcode, 3 VAUX, then 9 × 1 audio
// and 15 video) and packs where the format puts them: in each subcode
// block's 6 sync blocks (ID, ID, reserved, pack), in each VAUX block's 15
// pack places, and in each audio block's AAUX place (bytes 3-7).
struct HandFrame {
    bool pal;
    Bytes bytes;

    // The seed makes a frame repeatable, and the random filling makes a stray write show up as a
    // difference. The order of the steps matters: random bytes first, then the block IDs, then the
    // packs, which are placed through find() and so need the IDs.
    HandFrame(bool isPal, unsigned seed, int quantization = 0) : pal(isPal)
    {
        bytes.resize(frameSize(pal));
        std::mt19937 random(seed);
        for (auto &b : bytes)
            b = std::uint8_t(random());
        layDifBlockIds(bytes.data(), pal);
        for (int seq = 0; seq < sequences(); ++seq) {
            for (int b = 0; b < 2; ++b) {
                std::uint8_t *sub = find(1, seq, b);
                // In the first half of the sequences all six places hold the time code. In the
                // second half places 0 and 3 hold the time code, 1 and 4 the date, 2 and 5 the
                // time.
                for (int p = 0; p < 6; ++p) {
                    // the first half holds time codes, the second also dates
                    const Pack &pack = seq < sequences() / 2 || p % 3 == 0 ? kTimeCode
                        : p % 3 == 1                                       ? kRecDate
                                                                           : kRecTime;
                    sub[3 + 8 * p] = std::uint8_t(b << 4 | (seq < sequences() / 2 ? 0x80 : 0));
                    // The low nibble numbers the sync blocks through both subcode blocks of the
                    // sequence: 0-5 in block 0 and 6-11 in block 1.
                    sub[4 + 8 * p] = std::uint8_t(0xF0 | (b * 6 + p));
                    sub[5 + 8 * p] = 0xFF;
                    std::copy(pack.begin(), pack.end(), sub + 6 + 8 * p);
                }
                // Three ID bytes and six sync blocks of 8 bytes end at byte 51; the rest of the 80
                // is filled up.
                std::fill(sub + 51, sub + 80, 0xFF);
            }
            for (int b = 0; b < 3; ++b) {
                std::uint8_t *vaux = find(2, seq, b);
                // The pattern repeats after 9 of the 15 places, so each VAUX block holds the date
                // twice (places 2 and 11) and the time twice (3 and 12). The pack counts checked
                // in the tests below rest on this.
                for (int p = 0; p < 15; ++p) {
                    Pack pack = kNoInfo;
                    switch (p % 9) {
                    case 0:
                        pack = {0x60, 0xFF, 0xFF, 0xE0, 0xFF};
                        break;
                    case 1:
                        pack = {0x61, 0x3F, 0xC8, 0xFC, 0xFF};
                        break;
                    case 2:
                        pack = kRecDate;
                        break;
                    case 3:
                        pack = kRecTime;
                        break;
                    }
                    std::copy(pack.begin(), pack.end(), vaux + 3 + 5 * p);
                }
            }
            for (int a = 0; a < 9; ++a) {
                Pack pack = kNoInfo;
                // The pack 0x50 sits in audio block 3 of even sequences and block 0 of odd ones,
                // and 0x51 one block after it. The low bits of the last byte of 0x50 carry the
                // quantization: 0 for 16-bit samples, 1 for 12-bit.
                if (a == (seq % 2 ? 0 : 3))
                    pack = {0x50, 0xD8, 0x00, 0xE0, std::uint8_t(0x80 | quantization)};
                else if (a == (seq % 2 ? 1 : 4))
                    pack = {0x51, 0x1C, 0xCF, 0xA0, 0xFF};
                std::copy(pack.begin(), pack.end(), find(3, seq, a) + 3);
            }
        }
    }

    int sequences() const { return pal ? 12 : 10; }

    // The block with this ID, found by its ID.
    std::uint8_t *find(int section, int sequence, int number)
    {
        // A plain search over the whole frame that relies on the IDs alone. It doesn't compute a
        // position, so the expected frames don't depend on the arithmetic of the code under test.
        for (std::size_t at = 0; at < bytes.size(); at += 80)
            if (bytes[at] >> 5 == section && bytes[at + 1] >> 4 == sequence &&
                bytes[at + 2] == number)
                return bytes.data() + at;
        // The failure is recorded and the first block returned, so that a caller can go on writing
        // through the pointer without leaving the buffer.
        ADD_FAILURE() << "no block " << section << "/" << sequence << "/" << number;
        return bytes.data();
    }

    // Every pack place of subcode (and VAUX) blocks holding a pack of this ID.
    std::vector<std::uint8_t *> packs(std::uint8_t id, bool vaux)
    {
        // The pointers lead into this frame's own bytes. They hold until bytes is resized or
        // assigned, and a copy of the HandFrame needs a search of its own.
        std::vector<std::uint8_t *> found;
        for (int seq = 0; seq < sequences(); ++seq) {
            for (int b = 0; b < 2; ++b)
                for (int p = 0; p < 6; ++p)
                    if (find(1, seq, b)[6 + 8 * p] == id)
                        found.push_back(find(1, seq, b) + 6 + 8 * p);
            // The flag is part of the loop's condition: without vaux the loop ends before its
            // first round and just the subcode places are searched.
            for (int b = 0; b < 3 && vaux; ++b)
                for (int p = 0; p < 15; ++p)
                    if (find(2, seq, b)[3 + 5 * p] == id)
                        found.push_back(find(2, seq, b) + 3 + 5 * p);
        }
        return found;
    }

    // packs() has collected all places before the first write, so a new pack with another ID would
    // not disturb the search.
    void setPacks(std::uint8_t id, bool vaux, const Pack &pack)
    {
        for (std::uint8_t *at : packs(id, vaux))
            std::copy(pack.begin(), pack.end(), at);
    }
};

// Parses the lines and changes the bytes in place for the given frame number. The frame itself
// doesn't know its number, so the same bytes can stand for any frame of the tape.
FrameDamage applyLines(const std::string &text, long frame, Bytes &bytes)
{
    DamagePlan plan;
    std::string error;
    EXPECT_TRUE(plan.parse(text, "", error)) << error;
    return plan.apply(frame, bytes.data(), bytes.size());
}

// Index of the first byte that differs, or -1.
long firstDifference(const Bytes &a, const Bytes &b)
{
    // With both ends given, mismatch stops at the end of the shorter buffer. Buffers of different
    // length thus give the shorter length as the index, and -1 is left for equal bytes and equal
    // length.
    auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() && ib == b.end() ? -1 : long(ia - a.begin());
}

TEST(DamageApply, StaChangesTheHighNibbleOfByte3OfExactlyTheChosenVideoBlocks)
{
    struct Case {
        const char *line;
        int sta;
        std::vector<int> sequences;
        int firstBlock, lastBlock;
        const char *change;
    } cases[] = {
        {"frame 30 sta 10 seq 3", 10, {3}, 0, 134, "sta 10 in video blocks 0-134 of seq 3"},
        {"frame 30 sta 7 seq 0 block 0", 7, {0}, 0, 0, "sta 7 in video blocks 0 of seq 0"},
        {"frame 30 sta 15 seq 11 block 14 count 3", 15, {11}, 14, 16,
            "sta 15 in video blocks 14-16 of seq 11"},
        {"frame 29-31 sta 2 seq 4-5 block 130-134", 2, {4, 5}, 130, 134,
            "sta 2 in video blocks 130-134 of seq 4-5"},
        {"frame 30 sta 14", 14, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 134,
            "sta 14 in video blocks 0-134 of seq 0-11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        HandFrame frame(true, 7);
        HandFrame expected = frame;
        // The expected frame is built from a copy of the untouched one, block by block. Comparing
        // whole frames then proves both that the chosen blocks changed and that no others did.
        for (int seq : c.sequences)
            for (int b = c.firstBlock; b <= c.lastBlock; ++b) {
                std::uint8_t *block = expected.find(4, seq, b);
                // The low nibble of the byte is not part of the status and must survive: with sta
                // 10 a byte 0x37 becomes 0xA7.
                block[3] = std::uint8_t(c.sta << 4 | (block[3] & 0x0F));
            }
        FrameDamage damage = applyLines(c.line, 30, frame.bytes);
        EXPECT_EQ(firstDifference(frame.bytes, expected.bytes), -1);
        EXPECT_EQ(damage.droppedSequences, 0u);
        // The description speaks of the one frame that was changed. An open range appears with its
        // real ends, so "sta 14" alone reads blocks 0-134 of seq 0-11.
        EXPECT_EQ(damage.describe(), c.change);
    }
    HandFrame ntsc(false, 8), expected = ntsc;
    for (int seq = 0; seq < 10; ++seq)
        expected.find(4, seq, 3)[3] = std::uint8_t(0x60 | (expected.find(4, seq, 3)[3] & 0x0F));
    FrameDamage damage = applyLines("frame 0 sta 6 block 3", 0, ntsc.bytes);
    EXPECT_EQ(firstDifference(ntsc.bytes, expected.bytes), -1) << "an NTSC frame's 10 sequences";
    EXPECT_EQ(damage.describe(), "sta 6 in video blocks 3 of seq 0-9");
    // Taken after the first damage, as the second call gets the damaged bytes. Its line is for
    // frame 1 and must do nothing to frame 0.
    Bytes untouched = ntsc.bytes;
    EXPECT_FALSE(applyLines("frame 1 sta 6 block 3", 0, ntsc.bytes).any()) << "another frame";
    EXPECT_EQ(ntsc.bytes, untouched);
}

TEST(DamageApply, AudioErrorFillsEverySampleOfTheChosenBlocksWithTheErrorCode)
{
    // 16-bit: every sample 0x8000, most significant byte first.
    HandFrame frame(true, 9), expected = frame;
    for (int a = 0; a < 9; ++a) {
        std::uint8_t *block = expected.find(3, 1, a);
        // Samples start at byte 8, after the ID and the AAUX pack, so a block holds 72 / 2 = 36 of
        // them.
        for (int i = 8; i < 80; i += 2) {
            block[i] = 0x80;
            block[i + 1] = 0x00;
        }
    }
    FrameDamage damage = applyLines("frame 40 audio seq 1", 40, frame.bytes);
    EXPECT_EQ(firstDifference(frame.bytes, expected.bytes), -1);
    EXPECT_EQ(damage.describe(), "audio error 0x8000 in audio blocks 0-8 of seq 1");

    // 12-bit (32 kHz, four channels): two samples in three bytes, read as
    // FFmpeg reads them; every one is the 12-bit code 0x800.
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal);
        // The last argument sets the quantization to 1 in the source packs of the frame, and this
        // is what makes the damage use the 12-bit code.
        HandFrame twelve(pal, 10, 1), before = twelve;
        damage = applyLines("frame 3 audio seq 2-3 block 4 count 2", 3, twelve.bytes);
        EXPECT_EQ(damage.describe(), "audio error 0x800 (12-bit) in audio blocks 4-5 of seq 2-3");
        for (int seq = 0; seq < twelve.sequences(); ++seq)
            for (int a = 0; a < 9; ++a) {
                const std::uint8_t *block = twelve.find(3, seq, a);
                const std::uint8_t *was = before.find(3, seq, a);
                const bool damaged = (seq == 2 || seq == 3) && (a == 4 || a == 5);
                EXPECT_TRUE(std::equal(block, block + 8, was)) << "ID and AAUX pack kept";
                if (!damaged) {
                    EXPECT_TRUE(std::equal(block, block + 80, was)) << seq << "/" << a;
                    continue;
                }
                for (int d = 8; d < 80; d += 3) {
                    // The first two bytes hold the upper 8 bits of the two samples and the third
                    // their lower 4 bits, left sample in the high nibble. The bytes 0x80 0x80 0x00
                    // therefore read as 0x800 twice; 72 bytes give 24 such groups.
                    unsigned left = unsigned(block[d]) << 4 | block[d + 2] >> 4;
                    unsigned right = unsigned(block[d + 1]) << 4 | (block[d + 2] & 0x0F);
                    EXPECT_EQ(left, 0x800u) << seq << "/" << a << " at " << d;
                    EXPECT_EQ(right, 0x800u) << seq << "/" << a << " at " << d;
                }
            }
        // Nothing outside the audio blocks' sample bytes.
        for (int seq = 0; seq < twelve.sequences(); ++seq)
            for (int a : {4, 5})
                if (seq == 2 || seq == 3)
                    std::copy(before.find(3, seq, a) + 8, before.find(3, seq, a) + 80,
                        twelve.find(3, seq, a) + 8);
        // The samples of the four damaged blocks have just been put back from the original, so a
        // difference that is left would be a write outside them.
        EXPECT_EQ(firstDifference(twelve.bytes, before.bytes), -1);
    }

    // Without any AAUX source pack the audio counts as 16-bit.
    HandFrame bare(true, 11);
    // All nine places of each sequence are blanked, so no pack is left in the frame that could
    // tell the quantization.
    for (int seq = 0; seq < 12; ++seq)
        for (int a = 0; a < 9; ++a)
            std::fill(bare.find(3, seq, a) + 3, bare.find(3, seq, a) + 8, 0xFF);
    damage = applyLines("frame 0 audio seq 0 block 0", 0, bare.bytes);
    EXPECT_EQ(damage.describe(), "audio error 0x8000 in audio blocks 0 of seq 0");
    EXPECT_EQ(bare.find(3, 0, 0)[8], 0x80);
    EXPECT_EQ(bare.find(3, 0, 0)[9], 0x00);
}

TEST(DamageApply, DropChangesNoByteAndNamesTheSequences)
{
    HandFrame frame(true, 12), before = frame;
    FrameDamage damage = applyLines("frame 55 drop seq 4-5\nframe 55 drop seq 11", 55, frame.bytes);
    // Bit s stands for sequence s, and the two lines for the same frame are joined in one mask.
    EXPECT_EQ(damage.droppedSequences, (1u << 4) | (1u << 5) | (1u << 11));
    EXPECT_EQ(damage.describe(), "drop seq 4-5; drop seq 11");
    // A drop is carried out when the frame is sent, not in its bytes, so the frame must come back
    // unchanged.
    EXPECT_EQ(frame.bytes, before.bytes);
    HandFrame ntsc(false, 13);
    // Without a sequence range the mask has as many bits as the frame has sequences: ten for NTSC,
    // bits 0-9.
    EXPECT_EQ(applyLines("frame 0 drop", 0, ntsc.bytes).droppedSequences, 0x3FFu);
}

TEST(DamageApply, TimeCodeJumpsShiftsAndSetsRewriteEveryTimeCodePackDigitsOnly)
{
    // The lines are not in frame order on purpose of the table: from frame 80 on both jumps hold,
    // +25 and -30, which makes -5 frames, and 10:20:30:04 becomes 10:20:29:24. Frame 75 adds its
    // shift to the first jump, 25 + 1 frames. At frame 90 the set replaces the sum of the jumps.
    const std::string plan = "frame 70 timecode jump +25\n"
                             "frame 80 timecode jump -30\n"
                             "frame 75-76 timecode shift +1\n"
                             "frame 90 timecode set 01:02:03:04\n";
    struct Case {
        long frame;
        Pack pack;  // every time code pack's bytes after the damage
        const char *change;
    } cases[] = {
        {69, kTimeCode, ""},
        {70, {0x13, 0x04, 0xB1, 0xA0, 0xD0}, "timecode 10:20:30:04 -> 10:20:31:04"},
        {75, {0x13, 0x05, 0xB1, 0xA0, 0xD0}, "timecode 10:20:30:04 -> 10:20:31:05"},
        {77, {0x13, 0x04, 0xB1, 0xA0, 0xD0}, "timecode 10:20:30:04 -> 10:20:31:04"},
        {80, {0x13, 0x24, 0xA9, 0xA0, 0xD0}, "timecode 10:20:30:04 -> 10:20:29:24"},
        {90, {0x13, 0x04, 0x83, 0x82, 0xC1}, "timecode 10:20:30:04 -> 01:02:03:04"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        HandFrame frame(true, 14), expected = frame;
        expected.setPacks(0x13, false, c.pack);
        FrameDamage damage = applyLines(plan, c.frame, frame.bytes);
        EXPECT_EQ(firstDifference(frame.bytes, expected.bytes), -1);
        EXPECT_EQ(damage.describe(), c.change);
        // The first 6 sequences have 12 time code packs each and the other 6 have 4 each: 72 + 24
        // = 96. VAUX is searched too, but holds no such pack here.
        EXPECT_EQ(frame.packs(0x13, true).size(), 12u * 2 * 6 / 2 + 6u * 2 * 2) << "none lost";
    }

    // Wrapping at midnight, and NTSC drop frame counting.
    HandFrame late(true, 15), expected = late;
    late.setPacks(0x13, false, {0x13, 0x24, 0xD9, 0xD9, 0xE3});  // 23:59:59:24, flags set
    // The digits go to zero while the flag bits stay: 0xD9 becomes 0x80 and 0xE3 becomes 0xC0. The
    // copy was made before the late time was written, so it needs its own packs.
    expected.setPacks(0x13, false, {0x13, 0x00, 0x80, 0x80, 0xC0});
    applyLines("frame 0 timecode jump +1", 0, late.bytes);
    EXPECT_EQ(firstDifference(late.bytes, expected.bytes), -1);

    HandFrame ntsc(false, 16), ntscExpected = ntsc;
    // 0x69 is the drop frame flag 0x40 with frame 29. Labels ;00 and ;01 don't exist at the start
    // of minute 1, so one frame later is ;02, and with the flag kept the byte is 0x42.
    ntsc.setPacks(0x13, false, {0x13, 0x69, 0x59, 0x00, 0x00});          // 00:00:59;29 with DF
    ntscExpected.setPacks(0x13, false, {0x13, 0x42, 0x00, 0x01, 0x00});  // 00:01:00;02
    FrameDamage damage = applyLines("frame 0 timecode jump +1", 0, ntsc.bytes);
    EXPECT_EQ(firstDifference(ntsc.bytes, ntscExpected.bytes), -1);
    EXPECT_EQ(damage.describe(), "timecode 00:00:59;29 -> 00:01:00;02");

    // A pack whose digits are no time code is left as it was.
    HandFrame blank(true, 17), blankBefore = blank;
    blank.setPacks(0x13, false, {0x13, 0xFF, 0xFF, 0xFF, 0xFF});
    // The copy is taken again, because the one above was made before the unreadable packs were
    // written.
    blankBefore = blank;
    damage = applyLines("frame 0 timecode jump +1", 0, blank.bytes);
    EXPECT_EQ(blank.bytes, blankBefore.bytes);
    EXPECT_EQ(damage.describe(),
        "timecode: no time code pack to change (96 unreadable packs left as recorded)");
}

TEST(DamageApply, TimeCodeArithmetic)
{
    // Drop frame counting skips two labels in each minute except every tenth. Minute 0 has 1800
    // labels, so 00:01:00;02 is frame 1800, and ten minutes have 18000 - 9 * 2 = 17982 frames. A
    // day is 144 times that.
    struct Case {
        TimeCode tc;
        int rate;
        bool dropFrame;
        long frames;
    } cases[] = {
        {{0, 0, 0, 0}, 25, false, 0},
        {{10, 20, 30, 4}, 25, false, ((10 * 60 + 20) * 60 + 30) * 25 + 4},
        {{23, 59, 59, 29}, 30, false, 86400L * 30 - 1},
        {{0, 1, 0, 2}, 30, true, 1800},
        {{0, 9, 59, 29}, 30, true, 17981},
        {{0, 10, 0, 0}, 30, true, 17982},
        {{23, 59, 59, 29}, 30, true, 144L * 17982 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(timeCodeText(c.tc, c.dropFrame));
        EXPECT_EQ(timeCodeToFrames(c.tc, c.rate, c.dropFrame), c.frames);
        EXPECT_EQ(timeCodeText(framesToTimeCode(c.frames, c.rate, c.dropFrame), c.dropFrame),
            timeCodeText(c.tc, c.dropFrame));
    }
    // A negative count wraps to the end of the day, which a backward jump near midnight needs.
    EXPECT_EQ(timeCodeText(framesToTimeCode(-1, 25, false)), "23:59:59:24");
    // 40000 frames are more than 22 minutes, so the run crosses minutes that skip labels as well
    // as minutes 10 and 20, which don't.
    for (long n = 0; n < 40000; ++n)  // every drop-frame label round trips
        ASSERT_EQ(timeCodeToFrames(framesToTimeCode(n, 30, true), 30, true), n) << n;
}

TEST(DamageApply, RecordingDateJumpsMoveDateAndTimeTogetherInSubcodeAndVaux)
{
    // The rows where the clock passes midnight show why date and time move together: 23:30 plus an
    // hour changes the day too. The others cover a leap day, the turn from year 99 to 00, and a
    // set that wins over a jump on the same frame.
    struct Case {
        const char *plan;
        Pack date, time;  // the packs at the start
        Pack newDate, newTime;
        const char *change;
    } cases[] = {
        {"frame 0 recdate jump +1h", kRecDate, kRecTime, {0x62, 0xFF, 0xC4, 0x03, 0x21},
            {0x63, 0xFF, 0x87, 0x86, 0xC6}, "recdate 2021-03-04 05:06:07 -> 2021-03-04 06:06:07"},
        {"frame 0 recdate jump +1h", kRecDate, {0x63, 0xFF, 0x80, 0xB0, 0xE3},
            {0x62, 0xFF, 0xC5, 0x03, 0x21}, {0x63, 0xFF, 0x80, 0xB0, 0xC0},
            "recdate 2021-03-04 23:30:00 -> 2021-03-05 00:30:00"},
        {"frame 0 recdate shift +1s", {0x62, 0xFF, 0xE8, 0x02, 0x24},
            {0x63, 0x3F, 0xD9, 0xD9, 0xE3}, {0x62, 0xFF, 0xE9, 0x02, 0x24},
            {0x63, 0x3F, 0x80, 0x80, 0xC0}, "recdate 2024-02-28 23:59:59 -> 2024-02-29 00:00:00"},
        {"frame 0 recdate jump +1s", {0x62, 0x00, 0xF1, 0x12, 0x99}, {0x63, 0xFF, 0xD9, 0xD9, 0xE3},
            {0x62, 0x00, 0xC1, 0x01, 0x00}, {0x63, 0xFF, 0x80, 0x80, 0xC0},
            "recdate 1999-12-31 23:59:59 -> 2000-01-01 00:00:00"},
        {"frame 0 recdate jump -1d", kRecDate, kRecTime, {0x62, 0xFF, 0xC3, 0x03, 0x21}, kRecTime,
            "recdate 2021-03-04 05:06:07 -> 2021-03-03 05:06:07"},
        {"frame 0 recdate set 2022-11-30 21:43:05", kRecDate, kRecTime,
            {0x62, 0xFF, 0xF0, 0x11, 0x22}, {0x63, 0xFF, 0x85, 0xC3, 0xE1},
            "recdate 2021-03-04 05:06:07 -> 2022-11-30 21:43:05"},
        {"frame 0 recdate jump +1h\nframe 0 recdate set 2022-11-30 21:43:05", kRecDate, kRecTime,
            {0x62, 0xFF, 0xF0, 0x11, 0x22}, {0x63, 0xFF, 0x85, 0xC3, 0xE1},
            "recdate 2021-03-04 05:06:07 -> 2022-11-30 21:43:05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        HandFrame frame(true, 18);
        // The packs are written to subcode and VAUX alike, so a change made in just one of the two
        // places would show up in the comparison.
        frame.setPacks(0x62, true, c.date);
        frame.setPacks(0x63, true, c.time);
        HandFrame expected = frame;
        expected.setPacks(0x62, true, c.newDate);
        expected.setPacks(0x63, true, c.newTime);
        FrameDamage damage = applyLines(c.plan, 0, frame.bytes);
        EXPECT_EQ(firstDifference(frame.bytes, expected.bytes), -1);
        EXPECT_EQ(damage.describe(), c.change);
        // Subcode has 6 sequences * 2 blocks * 2 date packs = 24 and VAUX 12 * 3 * 2 = 72. The
        // count shows that no pack lost its ID.
        EXPECT_EQ(frame.packs(0x62, true).size(), 6u * 2 * 2 + 12u * 3 * 2);
    }
}

TEST(DamageApply, SeveralDamagesOnOneFrameAreAllDone)
{
    HandFrame frame(true, 19), expected = frame;
    std::uint8_t *video = expected.find(4, 3, 7);
    video[3] = std::uint8_t(0xA0 | (video[3] & 0x0F));
    // Even bytes are the high halves of the 16-bit samples, which gives 0x80 0x00 throughout.
    // Starting at 8 keeps the AAUX pack of this block.
    for (int i = 8; i < 80; ++i)
        expected.find(3, 1, 0)[i] = i % 2 ? 0x00 : 0x80;
    // This comes from the jump at frame 2, which still holds at frame 3: frame digits 04 become
    // 05.
    expected.setPacks(0x13, false, {0x13, 0x05, 0xB0, 0xA0, 0xD0});
    FrameDamage damage = applyLines("frame 3 sta 10 seq 3 block 7\n"
                                    "frame 3 audio seq 1 block 0\n"
                                    "frame 3 drop seq 6\n"
                                    "frame 2 timecode jump +1\n",
        3, frame.bytes);
    EXPECT_EQ(firstDifference(frame.bytes, expected.bytes), -1);
    EXPECT_EQ(damage.droppedSequences, 1u << 6);
    // Each damage adds its own part to the description, separated by semicolons, and the drop is
    // listed although it changed no byte.
    EXPECT_EQ(damage.describe(),
        "sta 10 in video blocks 7 of seq 3; audio error 0x8000 in audio blocks 0 of seq 1; drop seq "
        "6; timecode 10:20:30:04 -> 10:20:30:05");
}

// ---------------------------------------------------------------- the recipe

TEST(DamageRecipe, WritesADescriptionDvcamsimReads)
{
    // The recipe writes text and dvcamsim's parser reads it back, so the two can't drift apart in
    // wording unnoticed. The calls chain, and each adds one line.
    testsupport::DamageRecipe recipe;
    recipe.Sta(30, 10, 3)
        .Sta(31, 7, 0, 12, 3)
        .AudioError(40, 1)
        .AudioError(41, 2, 8)
        .Drop(55, 4, 5)
        .TimecodeJump(70, 25)
        .TimecodeJump(75, -5)
        .TimecodeSet(80, "01:02:03:04")
        .RecDateJump(85, 3600)
        .RecDateSet(90, "2022-01-02 03:04:05")
        .Line("# any line");
    testsupport::ScratchDir dir;
    const auto path = recipe.Write(dir / "damage.txt");
    const auto bytes = testsupport::ReadBytes(path);
    // The file must hold the same text that is parsed next, as the parser is given Text() and not
    // the file.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), recipe.Text());
    DamagePlan plan;
    std::string error;
    ASSERT_TRUE(plan.parse(recipe.Text(), path.string(), error)) << error;
    const auto &e = plan.entries();
    // Eleven calls but ten entries, since the last one adds a comment line. The check is fatal
    // because the lines below index the list.
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e[0].kind, Kind::Sta);
    EXPECT_EQ(e[0].firstFrame, 30);
    EXPECT_EQ(e[0].sta, 10);
    EXPECT_EQ(e[0].firstSequence, 3);
    EXPECT_EQ(e[0].lastSequence, 3);
    // No block was given to this call, so the line must leave the range open and not write one of
    // its own.
    EXPECT_EQ(e[0].lastBlock, -1);
    EXPECT_EQ(e[1].firstBlock, 12);
    // The last two arguments of that call are a block and a count: 12 and 3 cover blocks 12-14.
    EXPECT_EQ(e[1].lastBlock, 14);
    EXPECT_EQ(e[2].kind, Kind::Audio);
    EXPECT_EQ(e[2].firstSequence, 1);
    EXPECT_EQ(e[3].firstBlock, 8);
    EXPECT_EQ(e[3].lastBlock, 8);
    EXPECT_EQ(e[4].kind, Kind::Drop);
    EXPECT_EQ(e[4].firstSequence, 4);
    EXPECT_EQ(e[4].lastSequence, 5);
    EXPECT_EQ(e[5].kind, Kind::TimecodeJump);
    EXPECT_EQ(e[5].amount, 25);
    // The sign must survive the way through the text, where forward jumps are positive and
    // backward ones negative.
    EXPECT_EQ(e[6].amount, -5);
    EXPECT_EQ(e[7].kind, Kind::TimecodeSet);
    EXPECT_EQ(e[8].kind, Kind::RecDateJump);
    EXPECT_EQ(e[8].amount, 3600);
    EXPECT_EQ(e[9].kind, Kind::RecDateSet);
    EXPECT_EQ(recDateText(e[9].date), "2022-01-02 03:04:05");
}

}  // namespace
