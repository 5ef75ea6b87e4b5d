// dvcamsim's stream and transport logic, without a bus.
#include "tests/vbus/dif_layout.h"
#include "vbus/dvcamsim/Camcorder.h"
#include "vbus/dvcamsim/CipStream.h"
#include "vbus/dvcamsim/NodeCsr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace dvcamsim;
using Bytes = std::vector<std::uint8_t>;

// A frame whose DIF blocks carry their IDs as a real stream orders them:
// per sequence 1 header, 2 subcode, 3 VAUX, then 9 × (1 audio, 15 video).
Bytes makeFrame(bool pal, std::uint8_t fill)
{
    // The fill goes in first and the block IDs are laid over it; in the other order the fill would
    // erase them.
    Bytes frame(frameSize(pal), fill);
    layDifBlockIds(frame.data(), pal);
    return frame;
}

// Takes the packetizer by reference because its pacing and block counter run on from one frame to
// the next; a copy would start each frame at the first slot again.
std::vector<CipPacket> packFrame(CipPacketizer &packetizer, const Bytes &frame)
{
    std::vector<CipPacket> packets;
    packetizer.beginFrame(frame.data());
    while (!packetizer.frameDone())
        packets.push_back(packetizer.next());
    return packets;
}

// 144000 bytes at 480 a data packet make 300 data packets. Counted from 1, slots 16, 32 and so on
// to 304 are empty, 19 of them, so the first frame ends at slot 319. The next one opens with the
// empty slot 320 and holds 20 empty slots up to 639, hence 320 packets from then on.
TEST(CipPacketizer, PalFramesTake319Then320PacketsWithEvery16thEmpty)
{
    CipPacketizer packetizer;
    Bytes frame = makeFrame(true, 0x55);
    long slot = 0;
    for (int f = 0; f < 4; ++f) {
        auto packets = packFrame(packetizer, frame);
        EXPECT_EQ(packets.size(), f == 0 ? 319u : 320u) << f;
        Bytes payload;
        for (const auto &packet : packets) {
            ++slot;
            EXPECT_EQ(packet.isData(), slot % 16 != 0) << "slot " << slot;
            // The system flag, 0x80 for a 50 Hz frame, has to stand in empty packets as well as in
            // data packets.
            EXPECT_EQ(packet.bytes[5], 0x80);
            // Behind the 8 header bytes lie 480 bytes, six DIF blocks of 80. Joined in order they
            // must give back the frame.
            if (packet.isData())
                payload.insert(payload.end(), packet.bytes.begin() + 8, packet.bytes.begin() + 488);
        }
        EXPECT_TRUE(payload == frame);
    }
}

TEST(CipPacketizer, NtscPacingAndCounterContinuity)
{
    CipPacketizer packetizer;
    Bytes frame = makeFrame(false, 0x33);
    long total = 0, badSizes = 0, badCounters = 0, badFlags = 0, wraps = 0;
    // Eight bits wide so that it wraps from 255 to 0 together with the counter in the packet.
    std::uint8_t expected = 0;
    for (int f = 0; f < 3000; ++f) {
        long inFrame = 0;
        packetizer.beginFrame(frame.data());
        while (!packetizer.frameDone()) {
            CipPacket packet = packetizer.next();
            ++inFrame;
            // an empty packet carries the counter of the data packet after it
            badCounters += packet.bytes[3] != expected;
            badFlags += packet.bytes[5] != 0x00;
            if (packet.isData()) {
                wraps += expected == 255;
                ++expected;
            }
        }
        badSizes += inFrame != 266 && inFrame != 267;
        total += inFrame;
    }
    EXPECT_EQ(total, 800800);
    EXPECT_EQ(badSizes, 0);
    EXPECT_EQ(badCounters, 0);
    EXPECT_EQ(badFlags, 0);
    // 750000 data packets reach counter value 255 2929 times (750000 / 256 = 2929.69, cut by the
    // integer division), which shows that the continuity check ran across the wrap.
    EXPECT_EQ(wraps, 3000 * 250 / 256);
}

// The one-in-16 pacing of the 50 Hz frame stays in force for the 60 Hz frame behind it, although a
// stream of 60 Hz frames alone spaces its empty packets slightly closer, 50800 in 800800.
TEST(CipPacketizer, PacingOfTheFirstFrameHoldsForLaterSystems)
{
    CipPacketizer packetizer;
    // The temporary frame lives until packFrame has returned, so the pointer given to beginFrame
    // stays valid while the packets are made.
    packFrame(packetizer, makeFrame(true, 1));
    auto ntsc = packFrame(packetizer, makeFrame(false, 2));
    // Global slots 319 to 585: every slot 16 k + 15 stays empty.
    ASSERT_EQ(ntsc.size(), 267u);
    // Slots count from 0 here and 0 to 318 are used up, so the frame opens with an empty slot (319
    // = 16 × 19 + 15). Its 17 empty slots and 250 data packets make the 267.
    for (std::size_t i = 0; i < ntsc.size(); ++i)
        EXPECT_EQ(ntsc[i].isData(), (319 + i) % 16 != 15) << i;
}

// A position is 12000 × sequence + 80 × block. Within a sequence the subcode starts at block 1,
// VAUX at block 3, audio a is block 6 + 16a and video v is block 7 + v + v / 15. Video 15 of
// sequence 2 is thus block 23: 24000 + 1840 = 25840. The refused cases go one past the last number
// of a section, the last sequence or the last section.
TEST(DifBlockPosition, PlacesBlocksAndRefusesWhatDoesNotFit)
{
    struct Case {
        int section, sequence, number;
        long position;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 0, 1, 160},
        {2, 3, 2, 36000 + 400},
        {3, 1, 8, 12000 + 480 + 10240},
        {4, 2, 15, 25840},
        {4, 11, 134, 132000 + 80 * (7 + 134 + 8)},
        {1, 0, 2, -1},
        {2, 0, 3, -1},
        {3, 0, 9, -1},
        {4, 0, 135, -1},
        {0, 12, 0, -1},
        {5, 0, 0, -1},
    };
    for (const auto &c : cases) {
        // The section sits in the top three bits of the first ID byte, the sequence in the top
        // four of the second, and the block number fills the third.
        std::uint8_t block[3] = {
            std::uint8_t(c.section << 5), std::uint8_t(c.sequence << 4), std::uint8_t(c.number)};
        EXPECT_EQ(difBlockPosition(block), c.position)
            << c.section << "/" << c.sequence << "/" << c.number;
    }
}

// Feeds packets made by the packetizer, optionally damaged, to a checker.
struct CheckerRun {
    std::vector<Bytes> frames;
    std::vector<bool> complete;
    // Declared after the vectors it writes to, so they exist before the checker does. The callback
    // holds this object's address, so a copied or moved CheckerRun would still report into the old
    // one.
    CipStreamChecker checker {[this](const std::uint8_t *f, std::size_t size, bool ok) {
        frames.emplace_back(f, f + size);
        complete.push_back(ok);
    }};
};

// Only a lost or renumbered data packet breaks the counter. A changed counter breaks it twice, on
// the step into the packet and on the step out of it. A wrong block size, timestamp or flag is
// counted as a header fault but leaves the frame whole, while a packet of odd length also costs
// the frame its data.
TEST(CipStreamChecker, CountsFaultsAndRhythm)
{
    struct Case {
        const char *name;
        void (*damage)(std::vector<CipPacket> &);
        long cipErrors, dbcErrors, incomplete;
    } cases[] = {
        {"clean", [](std::vector<CipPacket> &) {}, 0, 0, 0},
        {"lost data packet", [](std::vector<CipPacket> &p) { p.erase(p.begin() + 400); }, 0, 1, 1},
        {"lost empty packet", [](std::vector<CipPacket> &p) { p.erase(p.begin() + 335); }, 0, 0, 0},
        {"counter jumps", [](std::vector<CipPacket> &p) { p[500].bytes[3] += 3; }, 0, 2, 1},
        {"wrong block size", [](std::vector<CipPacket> &p) { p[17].bytes[1] = 0x77; }, 1, 0, 0},
        {"timestamp set", [](std::vector<CipPacket> &p) { p[17].bytes[6] = 0x12; }, 1, 0, 0},
        {"60 flag in a 50 frame", [](std::vector<CipPacket> &p) { p[700].bytes[5] = 0x00; }, 1, 0,
            0},
        {"odd length", [](std::vector<CipPacket> &p) { p[40].length = 100; }, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new packetizer, so the packet numbers in the damage functions mean
        // the same in each: index i is slot i + 1. Index 335 is slot 336 = 16 × 21, an empty
        // packet; 400 is a data packet of the second frame.
        CipPacketizer packetizer;
        std::vector<Bytes> tape;
        std::vector<CipPacket> packets;
        for (int f = 0; f < 4; ++f) {
            // The frame number is the fill, so a frame delivered out of turn or mixed with its
            // neighbour differs from the tape.
            tape.push_back(makeFrame(true, std::uint8_t(f)));
            auto more = packFrame(packetizer, tape.back());
            packets.insert(packets.end(), more.begin(), more.end());
        }
        c.damage(packets);
        CheckerRun run;
        for (const auto &packet : packets)
            run.checker.feed(packet.bytes.data(), packet.length);
        EXPECT_EQ(run.checker.cipErrors(), c.cipErrors);
        EXPECT_EQ(run.checker.dbcErrors(), c.dbcErrors);
        EXPECT_EQ(run.checker.framesIncomplete(), c.incomplete);
        // The last frame has to be handed over as well, though no further packet follows it.
        EXPECT_EQ(run.checker.framesComplete() + run.checker.framesIncomplete(), 4);
        ASSERT_EQ(run.frames.size(), 4u);
        if (c.incomplete == 0) {
            for (int f = 0; f < 4; ++f)
                EXPECT_TRUE(run.frames[std::size_t(f)] == tape[std::size_t(f)]) << f;
            int lostEmpty = std::string(c.name) == "lost empty packet";
            // Four frames yield three entries in the packet counts. A lost empty packet leaves no
            // gap in the counter and shows only here, as one frame of 319.
            std::map<int, long> rhythm = lostEmpty ? std::map<int, long> {{319, 1}, {320, 2}}
                                                   : std::map<int, long> {{320, 3}};
            EXPECT_EQ(run.checker.packetsPerFrame(), rhythm);
        }
    }
}

// The steps build on each other: each starts from the transport and position the one before it
// left. Position 20 on a tape of 20 frames lies behind the last frame, where a wind forward ends.
TEST(Camcorder, TransportFollowsTheTapeCommands)
{
    struct Step {
        std::uint8_t opcode, operand;
        std::uint8_t response;
        Transport transport;
        long position;
    } steps[] = {
        {0xC3, 0x40, kAvcRejected, Transport::Stopped, 0},  // frame back while stopped
        {0xC3, 0x7D, kAvcAccepted, Transport::Paused, 0},
        {0xC3, 0x30, kAvcAccepted, Transport::Paused, 1},
        {0xC3, 0x30, kAvcAccepted, Transport::Paused, 2},
        {0xC3, 0x40, kAvcAccepted, Transport::Paused, 1},
        {0xC3, 0x40, kAvcAccepted, Transport::Paused, 0},
        {0xC3, 0x40, kAvcAccepted, Transport::Paused, 0},    // the tape's beginning
        {0xC4, 0x75, kAvcAccepted, Transport::Stopped, 20},  // wind to the end
        {0xC3, 0x75, kAvcAccepted, Transport::Playing, 20},
        {0xC4, 0x65, kAvcAccepted, Transport::Stopped, 0},  // rewind
        {0xC3, 0x3F, kAvcAccepted, Transport::FastForward, 0},
        {0xC3, 0x4F, kAvcAccepted, Transport::FastReverse, 0},
        {0xC4, 0x60, kAvcAccepted, Transport::Stopped, 0},
        {0xC2, 0x75, kAvcRejected, Transport::Stopped, 0},  // no record file
        {0xC3, 0x99, kAvcNotImplemented, Transport::Stopped, 0},
        {0xD0, 0x7F, kAvcNotImplemented, Transport::Stopped, 0},
    };
    Camcorder camcorder(20, false);
    std::vector<std::string> changes;
    camcorder.onTransportChange = [&](const std::string &text) { changes.push_back(text); };
    for (const auto &s : steps) {
        // Control command (0x00) to the tape subunit (0x20). The answer replaces only the first
        // byte and echoes the other three.
        const std::uint8_t frame[4] = {0x00, 0x20, s.opcode, s.operand};
        auto response = camcorder.command(frame, 4);
        ASSERT_EQ(response.size(), 4u);
        EXPECT_EQ(response[0], s.response) << hexBytes(frame, 4);
        EXPECT_EQ(std::memcmp(response.data() + 1, frame + 1, 3), 0);
        EXPECT_EQ(camcorder.transport(), s.transport) << hexBytes(frame, 4);
        EXPECT_EQ(camcorder.position(), s.position) << hexBytes(frame, 4);
    }
    EXPECT_EQ(changes.front(), "paused position 0");
    // The wind to the end is the seventh accepted command, so its report has index 6. The rejected
    // first step reported nothing, while frame back at the tape's beginning did.
    EXPECT_EQ(changes[6], "stopped position 20 (end of tape)");

    const std::uint8_t status[4] = {0x01, 0x20, 0xC3, 0x75};
    EXPECT_EQ(camcorder.command(status, 4)[0], kAvcNotImplemented) << "only control commands";
    const std::uint8_t shortFrame[2] = {0x00, 0x20};
    EXPECT_EQ(camcorder.command(shortFrame, 2)[0], kAvcNotImplemented);
}

// nextFrame both returns the frame to show and moves the tape, so the order of the calls decides
// the numbers expected here.
TEST(Camcorder, StreamedFramesFollowTheTransport)
{
    auto command = [](Camcorder &c, std::uint8_t opcode, std::uint8_t operand) {
        const std::uint8_t frame[4] = {0x00, 0x20, opcode, operand};
        return c.command(frame, 4)[0];
    };
    auto take = [](Camcorder &c, int count) {
        std::vector<long> frames;
        for (int i = 0; i < count; ++i)
            frames.push_back(c.nextFrame());
        return frames;
    };
    Camcorder camcorder(25, true);
    EXPECT_EQ(take(camcorder, 2), (std::vector<long> {-1, -1})) << "stopped: nothing";
    command(camcorder, 0xC3, 0x75);
    EXPECT_EQ(take(camcorder, 3), (std::vector<long> {0, 1, 2}));
    command(camcorder, 0xC3, 0x7D);
    EXPECT_EQ(take(camcorder, 3), (std::vector<long> {3, 3, 3})) << "pause repeats";
    command(camcorder, 0xC3, 0x3F);
    // The shuttle goes ten frames a step. After 23 the next would be 33, beyond the 25 frames, so
    // the tape stops.
    EXPECT_EQ(take(camcorder, 4), (std::vector<long> {3, 13, 23, -1}));
    EXPECT_EQ(camcorder.transport(), Transport::Stopped);
    command(camcorder, 0xC3, 0x4F);
    // From the end position 25 the last real frame, 24, is shown first, yet the steps count from
    // 25: 15, then 5. The next would fall below 0, so the tape stops at 0.
    EXPECT_EQ(take(camcorder, 4), (std::vector<long> {24, 15, 5, -1}));
    EXPECT_EQ(camcorder.position(), 0);
    command(camcorder, 0xC4, 0x75);
    command(camcorder, 0xC3, 0x75);
    EXPECT_EQ(take(camcorder, 1), (std::vector<long> {-1})) << "played past the end";
    EXPECT_EQ(command(camcorder, 0xC2, 0x75), kAvcAccepted);
    EXPECT_EQ(camcorder.transport(), Transport::Recording);
    EXPECT_EQ(take(camcorder, 1), (std::vector<long> {-1})) << "recording streams nothing";
}

// Answers start with 0x0C when the inquiry is answered, 0x0A when rejected and 0x08 when not
// implemented. A transport inquiry (0xD0 0x7F) gets back the opcode and operand of the current
// state in place of its own.
TEST(Camcorder, StatusInquiriesAnswerWithoutChangingAnything)
{
    using Frame = std::vector<std::uint8_t>;
    struct Case {
        const char *what;
        bool pal;
        const char *control;  // brought about first, or nullptr
        Frame command;
        Frame response;
    } cases[] = {
        {"unit info: a tape recorder of the vendor", true, nullptr,
            {0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            {0x0C, 0xFF, 0x30, 0x07, 0x20, 0x0A, 0x4F, 0x57}},
        {"subunit info: tape recorder and camera", true, nullptr,
            {0x01, 0xFF, 0x31, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
            {0x0C, 0xFF, 0x31, 0x07, 0x20, 0x38, 0xFF, 0xFF}},
        {"subunit info: no second page", true, nullptr,
            {0x01, 0xFF, 0x31, 0x17, 0xFF, 0xFF, 0xFF, 0xFF},
            {0x0A, 0xFF, 0x31, 0x17, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"stopped", true, nullptr, {0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC4, 0x60}},
        {"playing", true, "\xC3\x75", {0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC3, 0x75}},
        {"paused", true, "\xC3\x7D", {0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC3, 0x7D}},
        {"shuttling back", true, "\xC3\x4F", {0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC3, 0x4F}},
        {"recording", true, "\xC2\x75", {0x01, 0x20, 0xD0, 0x7F}, {0x0C, 0x20, 0xC2, 0x75}},
        {"output signal SD 625/50", true, nullptr, {0x01, 0x20, 0x78, 0xFF},
            {0x0C, 0x20, 0x78, 0x80}},
        {"input signal SD 525/60", false, nullptr, {0x01, 0x20, 0x79, 0xFF},
            {0x0C, 0x20, 0x79, 0x00}},
        {"camera subunit", true, nullptr, {0x01, 0x38, 0xD0, 0x7F}, {0x08, 0x38, 0xD0, 0x7F}},
        {"unknown unit status", true, nullptr, {0x01, 0xFF, 0x02, 0x00}, {0x08, 0xFF, 0x02, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The record file has to be present, or the "recording" case could not be brought about.
        Camcorder camcorder(20, true, c.pal, 0x0A4F57);
        if (c.control) {
            // The casts are needed because char may be signed, and 0xC3 would then be a negative
            // value that the braces refuse.
            const std::uint8_t frame[4] = {
                0x00, 0x20, std::uint8_t(c.control[0]), std::uint8_t(c.control[1])};
            ASSERT_EQ(camcorder.command(frame, 4)[0], kAvcAccepted);
        }
        const Transport before = camcorder.transport();
        EXPECT_EQ(camcorder.command(c.command.data(), c.command.size()), c.response);
        EXPECT_EQ(camcorder.transport(), before);
    }
}

// A ROM written out quadlet by quadlet from IEEE 1212: bus information
// block, root directory (vendor, its name, capabilities, unit directory),
// unit directory (AV/C specifier and version, model, its name), then the
// two textual descriptor leaves.
TEST(NodeCsr, ConfigurationRomLayout)
{
    RomIdentity id;
    id.vendorId = 0x0A4F57;
    id.guid = 0x0A4F570000D50001ULL;
    id.vendorName = "Ostrell";
    id.busOptions = 0x20FF8000;
    id.avcUnit = true;
    id.modelId = 0xD5;
    id.modelName = "dvcamsim";
    std::vector<std::uint32_t> rom = makeConfigRom(id);
    auto body = [](std::vector<std::uint32_t> quadlets) { return quadlets; };
    // A directory entry points to its target by the distance in quadlets from itself. The vendor
    // name entry at index 7 holds 8 and leads to the leaf at 15; the unit entry at 9 holds 1 and
    // leads to 10; the model name entry at 14 holds 6 and leads to 20.
    const std::vector<std::uint32_t> expected = body({
        0x04180000, 0x31333934, 0x20FF8000, 0x0A4F5700, 0x00D50001,  // bus information block
        4u << 16, 0x030A4F57, 0x81000008, 0x0C0083C0, 0xD1000001,    // root: leaf at +8, unit at +1
        4u << 16, 0x1200A02D, 0x13010001, 0x170000D5, 0x81000006,    // unit: leaf at +6
        4u << 16, 0, 0, 0x4F737472, 0x656C6C00,                      // "Ostrell"
        4u << 16, 0, 0, 0x64766361, 0x6D73696D,                      // "dvcamsim"
    });
    ASSERT_EQ(rom.size(), expected.size());
    for (std::size_t i = 0; i < rom.size(); ++i) {
        // Lengths exactly; the CRCs are checked below.
        std::uint32_t mask = (i == 0 || i == 5 || i == 10 || i == 15 || i == 20) ? 0xFFFF0000 : ~0u;
        EXPECT_EQ(rom[i] & mask, expected[i] & mask) << "quadlet " << i;
    }
    EXPECT_EQ(rom[0] >> 24, 4u) << "info length";
    EXPECT_EQ(rom[0] >> 16 & 0xFF, rom.size() - 1) << "the CRC covers the whole ROM";
    for (std::size_t at :
        {std::size_t(0), std::size_t(5), std::size_t(10), std::size_t(15), std::size_t(20)}) {
        // The first quadlet gives its CRC length in bits 16 to 23, here 24 for the 25 quadlets of
        // the ROM. The other blocks keep their length in the whole upper half, 4 in each case.
        std::size_t count = at == 0 ? rom.size() - 1 : rom[at] >> 16;
        EXPECT_EQ(rom[at] & 0xFFFF, romCrc(rom.data() + at + 1, count)) << "block at " << at;
    }
    // The CRC of IEEE 1212 is CRC-16/XMODEM (polynomial 0x1021, start 0)
    // over the quadlets' bytes, most significant first: "12345678" gives 0x9015.
    const std::uint32_t digits[] = {0x31323334, 0x35363738};
    EXPECT_EQ(romCrc(digits, 2), 0x9015u);
}

TEST(NodeCsr, ReadsAndCompareSwapLocks)
{
    NodeCsr node({0x04040000, 0x31333934});
    // The last argument is the mask of bits a lock may change. Writing 0 over 0xC03F007A keeps
    // what lies outside it: 0xC03F007A & ~0x7F3FFC00 = 0x8000007A.
    node.addRegister(kCsrOutputPlug0, 0xC03F007A, 0x7F3FFC00);
    std::vector<std::uint32_t> changes;
    node.onChange = [&](std::uint32_t, std::uint32_t, std::uint32_t after) {
        changes.push_back(after);
    };
    std::uint8_t bytes[8] = {};
    EXPECT_EQ(node.read(kCsrConfigRom, 8, bytes), kRcodeComplete);
    EXPECT_EQ(bytes[4], '1');
    EXPECT_EQ(bytes[7], '4');
    EXPECT_EQ(node.read(kCsrConfigRom + 8, 4, bytes), kRcodeAddressError) << "past the ROM";
    EXPECT_EQ(node.read(kCsrConfigRom + 2, 4, bytes), kRcodeTypeError);
    EXPECT_EQ(node.read(kCsrConfigRom, 0, bytes), kRcodeTypeError);
    EXPECT_EQ(node.read(kCsrOutputPlug0, 4, bytes), kRcodeComplete);
    EXPECT_EQ(bytes[0], 0xC0);
    EXPECT_EQ(node.read(kCsrOutputPlug0, 8, bytes), kRcodeAddressError) << "one register only";

    std::uint32_t old = 0;
    // A compare that misses still completes and hands back the current value, so the caller learns
    // of the miss from old and not from the response code.
    EXPECT_EQ(node.lock(kCsrOutputPlug0, kExtcodeCompareSwap, 0x1, 0x0, old), kRcodeComplete);
    EXPECT_EQ(old, 0xC03F007Au);
    EXPECT_TRUE(changes.empty()) << "a missed compare changes nothing";
    // Clearing everything leaves the online bit and the payload.
    EXPECT_EQ(node.lock(kCsrOutputPlug0, kExtcodeCompareSwap, 0xC03F007A, 0, old), kRcodeComplete);
    EXPECT_EQ(node.value(kCsrOutputPlug0), 0x8000007Au);
    EXPECT_EQ(changes, std::vector<std::uint32_t> {0x8000007A});
    EXPECT_EQ(Plug::connectedChannel(node.value(kCsrOutputPlug0)), -1);
    // A channel counts only with the online bit (31) set and a connection present. 0x8105007A has
    // one point-to-point connection, in bits 24 to 29, and channel 5 in bits 16 to 21.
    EXPECT_EQ(Plug::connectedChannel(0x8105007A), 5);
    EXPECT_EQ(Plug::connectedChannel(0x0105007A), -1) << "offline";
    EXPECT_EQ(node.lock(kCsrOutputPlug0, 0x3, 0, 0, old), kRcodeTypeError);
    EXPECT_EQ(node.lock(kCsrConfigRom, kExtcodeCompareSwap, 0, 0, old), kRcodeTypeError);
    EXPECT_EQ(node.lock(0x300, kExtcodeCompareSwap, 0, 0, old), kRcodeAddressError);
}

}  // namespace
