// dvcamsim plays a tape with damage at known places (--damage): a receiver
// written with the real libraw1394 API, through the double, sees exactly
// the damaged frames damaged and the dropped DIF sequences missing, with the
// data block counter telling the loss.
#include "tests/support/support.h"
#include "tests/vbus/dif_receiver.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <libraw1394/raw1394.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;
using Bytes = std::vector<std::uint8_t>;
using vbustest::ReceivedFrame;
using vbustest::Receiver;

// ---------------------------------------------------------------- the format, from its definition

constexpr std::size_t kSequence = 12000;

// The subcode packs (6 in each of a sequence's 2 subcode blocks) and VAUX
// packs (15 in each of its 3 VAUX blocks) of a frame, by position.
std::vector<std::size_t> packPlaces(std::size_t frameSize, bool vaux)
{
    // In each 80-byte DIF block the first 3 bytes are its ID. A subcode pack follows 3 more ID
    // bytes in its 8-byte group, while VAUX packs of 5 bytes lie back to back. So a sequence's
    // first subcode pack is at 80 + 3 + 3 = 86 and its first VAUX pack at 240 + 3 = 243.
    std::vector<std::size_t> places;
    for (std::size_t seq = 0; seq < frameSize / kSequence; ++seq) {
        for (std::size_t b = 0; b < 2; ++b)
            for (std::size_t p = 0; p < 6; ++p)
                places.push_back(seq * kSequence + 80 * (1 + b) + 3 + 8 * p + 3);
        for (std::size_t b = 0; b < 3 && vaux; ++b)
            for (std::size_t p = 0; p < 15; ++p)
                places.push_back(seq * kSequence + 80 * (3 + b) + 3 + 5 * p);
    }
    return places;
}

// The mask strips flag bits that share the high nibble with the tens digit: 0xD2 with mask 0x3
// gives 1 * 10 + 2 = 12.
int bcd(std::uint8_t byte, std::uint8_t tensMask)
{
    return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F);
}

// The inverse of bcd for values 0 to 99: 22 with no flags becomes 0x22. The caller masks the old
// byte down to its flag bits, or old tens bits would be ORed into the new digit.
std::uint8_t bcdByte(std::uint8_t flags, int value)
{
    return std::uint8_t(flags | (value / 10) << 4 | value % 10);
}

// A time code pack's frame count at 25 frames a second, and a pack holding
// another count with the same flags.
long timeCodeFrames(const std::uint8_t *pack)
{
    // Bytes 4 to 1 hold hours, minutes, seconds and frames. 10:20:32:24 gives 37232 seconds * 25 +
    // 24 = 930824.
    return ((bcd(pack[4], 0x3) * 60L + bcd(pack[3], 0x7)) * 60 + bcd(pack[2], 0x7)) * 25 +
        bcd(pack[1], 0x3);
}

void setTimeCodeFrames(std::uint8_t *pack, long frames)
{
    pack[1] = bcdByte(pack[1] & 0xC0, int(frames % 25));
    pack[2] = bcdByte(pack[2] & 0x80, int(frames / 25 % 60));
    pack[3] = bcdByte(pack[3] & 0x80, int(frames / 25 / 60 % 60));
    // The hours wrap at 24, so a count past midnight starts again at 00.
    pack[4] = bcdByte(pack[4] & 0xC0, int(frames / 25 / 3600 % 24));
}

Bytes readFile(const std::string &path)
{
    return testsupport::ReadBytes(path);
}

std::vector<std::string> damageLog(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    // rfind with position 0 matches only at the start of a line, so the result holds just the
    // damage lines, in log order.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("damage ", 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(VirtualBusDamage, DamagedFramesArriveDamagedAndDroppedSequencesMissing)
{
    const Bytes tape = readFile(VBUS_DAMAGE_TAPE);
    const std::size_t frameSize = 144000;
    const std::size_t tapeFrames = tape.size() / frameSize;
    ASSERT_EQ(tapeFrames, 100u);
    auto tapeFrame = [&](std::size_t f) {
        return Bytes(tape.begin() + long(f * frameSize), tape.begin() + long((f + 1) * frameSize));
    };

    testsupport::ScratchDir dir;
    testsupport::DamageRecipe recipe;
    // Sta takes frame, status and sequence, Drop a frame with its first and last sequence. The
    // time code jump applies from frame 70 to the end of the tape, so it overlaps the date change
    // in frame 80.
    recipe.Sta(30, 10, 3).AudioError(40, 1).Drop(55, 4, 5).TimecodeJump(70, 25).RecDateSet(
        80, "2022-01-02 03:04:05");
    Options options;
    options.tape = VBUS_DAMAGE_TAPE;
    options.damage = recipe.Write(dir / "damage.txt");
    options.log = dir / "camsim.log";
    CamSim sim(options);
    Receiver receiver;
    // The receiver has to exist before play starts, because the checks below count frames and
    // packets from the very first one.
    ASSERT_TRUE(receiver.ok);
    ASSERT_EQ(sim.command("play"), "ok");
    receiver.receiveUntilStopped(sim);
    State state = sim.state();

    // This has to be an ASSERT: the loop indexes receiver.frames up to tapeFrames.
    ASSERT_EQ(receiver.frames.size(), tapeFrames);
    EXPECT_EQ(receiver.badPackets, 0);
    for (std::size_t f = 0; f < tapeFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // What the frame must hold, written here from the damage's definition.
        Bytes expected = tapeFrame(f);
        // One bit for each of the frame's 12 sequences, bit 0 being sequence 0.
        std::uint32_t sequences = 0xFFF;
        if (f == 30) {
            for (long n = 0; n < 135; ++n) {
                // Video blocks start at block 7 and an audio block follows every 15 of them, which
                // n / 15 skips. Block 15 is thus at 7 + 15 + 1 = 23, and block 134 at 149, the
                // last of the sequence's 150. The status byte comes right after the 3 ID bytes.
                std::uint8_t &status = expected[3 * kSequence + 80 * (7 + n + n / 15) + 3];
                // The status fills the high nibble only; the low nibble must come through as on
                // the tape.
                status = std::uint8_t(0xA0 | (status & 0x0F));
            }
        }
        // Audio blocks sit at 6, 22 and so on to 134. Their samples start at byte 8, after the ID
        // and a 5-byte pack that stays untouched, and each 16-bit sample becomes 0x8000, high byte
        // first.
        if (f == 40) {
            for (std::size_t a = 0; a < 9; ++a)
                for (std::size_t i = 8; i < 80; ++i)
                    expected[kSequence + 80 * (6 + 16 * a) + i] = i % 2 ? 0x00 : 0x80;
        }
        if (f == 55) {
            // Clearing bits 4 and 5 leaves 0xFCF. The bytes of the missing sequences are expected
            // as zeros in the received frame.
            sequences = 0xFFF & ~(3u << 4);
            std::fill(expected.begin() + 4 * kSequence, expected.begin() + 6 * kSequence, 0);
        }
        int timeCodes = 0;
        for (std::size_t at : packPlaces(frameSize, true)) {
            std::uint8_t *pack = expected.data() + at;
            if (f >= 70 && pack[0] == 0x13) {
                setTimeCodeFrames(pack, timeCodeFrames(pack) + 25);
                ++timeCodes;
            }
            if (f == 80 && pack[0] == 0x62) {
                // Day, month and two-digit year are replaced while the flag bits above them stay;
                // the year byte has none to keep.
                pack[2] = bcdByte(pack[2] & 0xC0, 2);
                pack[3] = bcdByte(pack[3] & 0xE0, 1);
                pack[4] = bcdByte(0, 22);
            }
            if (f == 80 && pack[0] == 0x63) {
                pack[2] = bcdByte(pack[2] & 0x80, 5);
                pack[3] = bcdByte(pack[3] & 0x80, 4);
                pack[4] = bcdByte(pack[4] & 0xC0, 3);
            }
        }
        if (f >= 70) {
            // Without this check, a frame in which no time code pack was found would pass
            // unnoticed.
            EXPECT_GT(timeCodes, 0);
        }
        const ReceivedFrame &got = receiver.frames[f];
        EXPECT_EQ(got.sequences, sequences);
        // A packet carries 480 bytes, so a sequence takes 25 and the two dropped ones cost 50.
        EXPECT_EQ(got.dataPackets, f == 55 ? 250 : 300);
        auto [a, b] = std::mismatch(got.bytes.begin(), got.bytes.end(), expected.begin());
        EXPECT_TRUE(a == got.bytes.end()) << "first difference at byte " << (a - got.bytes.begin());
    }

    // The data block counter tells the 50 lost data packets (numbered from 1).
    std::vector<long> lost;
    // Four whole sequences of frame 55 arrive before the gap, so the lost numbers run from 16601
    // to 16650.
    for (long i = 1; i <= 50; ++i)
        lost.push_back(55 * 300 + 4 * 25 + i);
    EXPECT_EQ(receiver.lostDataPackets, lost);
    EXPECT_EQ(state.dataPacketsDropped, 50);
    // The dropped packets count as sent here, so the total is that of an undamaged tape.
    EXPECT_EQ(state.dataPacketsSent, 300 * 100);
    EXPECT_EQ(receiver.packets + state.damagePacketsDropped, state.packetsSent);
    EXPECT_GE(state.damagePacketsDropped, 50 + 2) << "with the empty packets between them";
    // Frames 30, 40 and 55, then 70 to 99. Frame 80 has two kinds of damage but counts once.
    EXPECT_EQ(state.framesDamaged, 3 + 30);

    sim.stop();
    std::vector<std::string> log = damageLog(options.log);
    ASSERT_EQ(log.size(), 33u);
    EXPECT_EQ(log[0], "damage frame 30: sta 10 in video blocks 0-134 of seq 3");
    EXPECT_EQ(log[1], "damage frame 40: audio error 0x8000 in audio blocks 0-8 of seq 1");
    EXPECT_EQ(log[2], "damage frame 55: drop seq 4-5");
    EXPECT_EQ(log[3], "damage frame 70: timecode 10:20:32:24 -> 10:20:33:24");
    // Frame 70 is at index 3, so frame 80 is at 13. Both its changes share one line.
    EXPECT_EQ(log[13],
        "damage frame 80: timecode 10:20:33:09 -> 10:20:34:09; recdate "
        "2021-03-04 05:06:10 -> 2022-01-02 03:04:05");
    EXPECT_EQ(log[32], "damage frame 99: timecode 10:20:34:03 -> 10:20:35:03");
    EXPECT_TRUE(readFile(VBUS_DAMAGE_TAPE) == tape) << "the tape file stays as it was";
}

// The last sequence of an NTSC frame: the first packet of the next frame
// tells the loss; command-line damage lines work as the file's.
TEST(VirtualBusDamage, TheLastSequenceOfAnNtscFrameIsLostToo)
{
    const Bytes tape = readFile(VBUS_NTSC_TAPE);
    const std::size_t frameSize = 120000;
    Options options;
    options.tape = VBUS_NTSC_TAPE;
    options.damageLines = {"frame 10 drop seq 9", "frame 12 sta 7 seq 9 block 134"};
    CamSim sim(options);
    Receiver receiver;
    ASSERT_TRUE(receiver.ok);
    ASSERT_EQ(sim.command("play"), "ok");
    receiver.receiveUntilStopped(sim);
    ASSERT_EQ(receiver.frames.size(), tape.size() / frameSize);
    std::vector<long> lost;
    // Ten sequences make 250 packets a frame, so sequence 9 of frame 10 covers packets 2726 to
    // 2750, right up to the frame's end.
    for (long i = 1; i <= 25; ++i)
        lost.push_back(10 * 250 + 9 * 25 + i);
    EXPECT_EQ(receiver.lostDataPackets, lost);
    EXPECT_EQ(receiver.frames[10].sequences, 0x1FFu);
    EXPECT_EQ(receiver.frames[11].sequences, 0x3FFu);
    // Video block 134 is block 149, the last of the last sequence, so this also checks the upper
    // edge of the block range.
    const std::size_t status = 9 * kSequence + 80 * (7 + 134 + 134 / 15) + 3;
    EXPECT_EQ(receiver.frames[12].bytes[status], 0x70 | (tape[12 * frameSize + status] & 0x0F));
    EXPECT_TRUE(receiver.frames[11].bytes ==
        Bytes(tape.begin() + 11 * long(frameSize), tape.begin() + 12 * long(frameSize)));
    EXPECT_EQ(sim.state().framesDamaged, 2);
}

TEST(VirtualBusDamage, BadDamageIsRefusedWithItsLineAndReason)
{
    testsupport::ScratchDir dir;
    const std::string file = (dir / "damage.txt").string();
    struct Case {
        std::string text;  // the file's; empty: no file
        std::vector<std::string> lines;
        std::string message;
    } cases[] = {
        {"frame 3 sta 10\nframe 4 sta 3 seq 1\n", {},
            file + " line 2: STA 3 is not an error status: 2, 4, 6, 7, 10, 12, 14 or 15"},
        {"# comment\n\nframe 100 drop seq 1\n", {},
            file + " line 3: frame 100 is not on the tape (the tape's frames are 0-99)"},
        {"", {"frame 1 audio seq 12"},
            "--damage-line 'frame 1 audio seq 12': DIF sequence 12 is beyond a frame's sequences"},
        {"", {}, "cannot open damage file " + file},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the previous case's file; the last case depends on it being absent.
        std::filesystem::remove(file);
        if (!c.text.empty())
            std::ofstream(file) << c.text;
        Options options;
        options.tape = VBUS_DAMAGE_TAPE;
        // The file option is set only for cases without command-line lines, which includes the
        // last one, where the path names no file.
        if (c.lines.empty())
            options.damage = file;
        options.damageLines = c.lines;
        try {
            CamSim sim(options);
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "dvcamsim started";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
