// Packing of DV frames into CIP packets, checked field by field against
// the IEC 61883-1 common isochronous packet header as the standard lays it
// out (not through the packer's own header writer), and against the
// empty-packet rhythm the bus rate demands.
#include "dvout/transmit/cip_packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// One packet as a receiver on the bus sees it.
struct Packet {
    std::vector<unsigned char> bytes;
};

// A buffer's packets, in order, cut to their listed lengths.
std::vector<Packet> packetsOf(
    const std::vector<unsigned char> &buffer, const std::vector<unsigned int> &sizes)
{
    std::vector<Packet> packets;
    for (int k = 0; sizes[k] != 0; ++k) {
        const unsigned char *slot = buffer.data() + k * 512;
        packets.push_back({std::vector<unsigned char>(slot, slot + sizes[k])});
    }
    return packets;
}

// The fields of a CIP header in two quadlets, sent most significant byte
// first: 00 SID(6) | DBS(8) | FN(2) QPC(3) SPH(1) rsv(2) | DBC(8) and
// 10 FMT(6) | FDF(8) | SYT(16).
struct CipFields {
    int eoh0, sid, dbs, fn, qpc, sph, dbc, eoh1, fmt, fdf, syt;
};

CipFields parseCip(const unsigned char *h)
{
    return {h[0] >> 6, h[0] & 0x3F, h[1], h[2] >> 6, (h[2] >> 3) & 7, (h[2] >> 2) & 1, h[3],
        h[4] >> 6, h[4] & 0x3F, h[5], (h[6] << 8) | h[7]};
}

std::vector<unsigned char> makeFrame(bool pal, unsigned seed)
{
    std::vector<unsigned char> frame(144000);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : frame) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    frame[3] = pal ? 0xBF : 0x3F;  // only bit 7 is the system flag
    return frame;
}

// Packs frames one after another as the transmitter does and collects
// what would go out on the bus.
class Stream {
public:
    int pack(const std::vector<unsigned char> &frame)
    {
        buffer.assign(kTransmitBufferSize, 0xEE);
        sizes.assign(kPacketSizeEntries, 0xDEAD);
        const int count = packFrame(pacing, frame.data(), buffer.data(), sizes.data());
        last = packetsOf(buffer, sizes);
        if (keepAll) {
            all.insert(all.end(), last.begin(), last.end());
        }
        return count;
    }

    bool keepAll = true;
    CipPacing pacing;
    std::vector<unsigned char> buffer;
    std::vector<unsigned int> sizes;
    std::vector<Packet> last;
    std::vector<Packet> all;
};

std::vector<unsigned char> payloadOf(const std::vector<Packet> &packets)
{
    std::vector<unsigned char> bytes;
    for (const Packet &p : packets) {
        bytes.insert(bytes.end(), p.bytes.begin() + 8, p.bytes.end());
    }
    return bytes;
}

std::vector<int> emptyPositions(const std::vector<Packet> &packets)
{
    std::vector<int> positions;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].bytes.size() == 8) {
            positions.push_back(static_cast<int>(i));
        }
    }
    return positions;
}

// Every packet is 8 or 488 bytes with a DV header; DBC counts data blocks:
// a data packet carries one block and the next packet's DBC is one more, an
// empty packet carries the DBC of the data packet that follows it.
void expectWellFormedStream(const std::vector<Packet> &packets, int firstDbc = 0)
{
    int expectedDbc = firstDbc;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet &p = packets[i];
        ASSERT_TRUE(p.bytes.size() == 8 || p.bytes.size() == 488) << "packet " << i;
        const CipFields f = parseCip(p.bytes.data());
        EXPECT_EQ(f.eoh0, 0);
        EXPECT_EQ(f.sid, 1);
        EXPECT_EQ(f.dbs * 4, 480);  // data block size in quadlets
        EXPECT_EQ(f.fn, 0);
        EXPECT_EQ(f.qpc, 0);
        EXPECT_EQ(f.sph, 0);
        EXPECT_EQ(f.eoh1, 2);
        EXPECT_EQ(f.fmt, 0);                // DVCR
        EXPECT_EQ((f.fdf >> 2) & 0x1F, 0);  // STYPE: SD-DVCR
        EXPECT_EQ(f.syt, 0xFFFF);           // no time stamp
        ASSERT_EQ(f.dbc, expectedDbc & 0xFF) << "packet " << i;
        if (p.bytes.size() == 488) {
            ++expectedDbc;
        }
    }
}

}  // namespace

TEST(CipPacker, HeaderBytesAsTheStandardLaysThemOut)
{
    struct Case {
        std::uint8_t dbc;
        bool pal;
        unsigned char expected[8];
    };
    const Case cases[] = {
        {0x00, true, {0x01, 0x78, 0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}},
        {0x2A, true, {0x01, 0x78, 0x00, 0x2A, 0x80, 0x80, 0xFF, 0xFF}},
        {0xFF, false, {0x01, 0x78, 0x00, 0xFF, 0x80, 0x00, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        unsigned char header[8] = {};
        writeCipHeader(header, c.dbc, c.pal);
        EXPECT_EQ(0, std::memcmp(header, c.expected, 8)) << "dbc " << int(c.dbc);
    }
}

TEST(CipPacker, PalFirstFrameOfTheProcessTakes319PacketsThen320)
{
    Stream s;
    const auto first = makeFrame(true, 1);
    EXPECT_EQ(s.pack(first), 319);
    EXPECT_EQ(s.sizes[319], 0u);
    EXPECT_EQ(payloadOf(s.last), std::vector<unsigned char>(first.begin(), first.end()));
    EXPECT_EQ(emptyPositions(s.last).size(), 19u);

    for (unsigned n = 2; n <= 40; ++n) {
        const auto frame = makeFrame(true, n);
        ASSERT_EQ(s.pack(frame), 320) << "frame " << n;
        EXPECT_EQ(s.sizes[320], 0u);
        EXPECT_EQ(emptyPositions(s.last).size(), 20u);
        ASSERT_EQ(payloadOf(s.last), frame) << "frame " << n;
    }

    // One empty packet in every 16 of the stream, from the 16th packet on.
    const std::vector<int> empties = emptyPositions(s.all);
    for (size_t i = 0; i < empties.size(); ++i) {
        ASSERT_EQ(empties[i], 15 + 16 * static_cast<int>(i));
    }
    expectWellFormedStream(s.all);
    for (const Packet &p : s.all) {
        ASSERT_EQ(p.bytes[5], 0x80);
    }
}

TEST(CipPacker, NtscFramesTake266Or267PacketsAnd800800Over3000Frames)
{
    Stream s;
    s.keepAll = false;
    long total = 0;
    std::vector<Packet> firstFrames;
    const auto frame = makeFrame(false, 7);
    for (int n = 0; n < 3000; ++n) {
        const int count = s.pack(frame);
        ASSERT_TRUE(count == 266 || count == 267) << "frame " << n << ": " << count;
        ASSERT_EQ(s.sizes[count], 0u);
        ASSERT_EQ(payloadOf(s.last).size(), 120000u);
        total += count;
        if (n < 300) {
            firstFrames.insert(firstFrames.end(), s.last.begin(), s.last.end());
        }
    }
    EXPECT_EQ(total, 800800);
    EXPECT_EQ(payloadOf(s.last), std::vector<unsigned char>(frame.begin(), frame.begin() + 120000));
    expectWellFormedStream(firstFrames);
    for (const Packet &p : firstFrames) {
        ASSERT_EQ(p.bytes[5], 0x00);
    }
}

TEST(CipPacker, DataBlockCountWrapsAndRunsOnAcrossFramesOfBothSystems)
{
    Stream s;
    for (unsigned n = 0; n < 6; ++n) {
        s.pack(makeFrame(n % 2 == 0, n));
    }
    expectWellFormedStream(s.all);  // 1650 data packets: wraps six times
    EXPECT_EQ(s.pacing.continuity_counter, (3 * 300 + 3 * 250) % 256);
}

TEST(CipPacker, NtscAfterPalKeepsOneEmptyPacketInSixteen)
{
    Stream s;
    s.pack(makeFrame(true, 1));
    for (unsigned n = 0; n < 30; ++n) {
        const int count = s.pack(makeFrame(false, n));
        ASSERT_TRUE(count == 266 || count == 267);  // 250 data + 1/15 of it
        ASSERT_EQ(payloadOf(s.last).size(), 120000u);
    }
    const std::vector<int> empties = emptyPositions(s.all);
    for (size_t i = 0; i < empties.size(); ++i) {
        ASSERT_EQ(empties[i], 15 + 16 * static_cast<int>(i));
    }
    expectWellFormedStream(s.all);
    EXPECT_EQ(s.pacing.cip_n, 1u);
    EXPECT_EQ(s.pacing.cip_d, 16u);
}

// At the 525/60 ratio a 625/50 frame would want 320.3 packets on average,
// more than a buffer's 320 slots: the frame still goes out whole, and the
// empty packet that did not fit leads the next frame.
TEST(CipPacker, PalAfterNtscNeverCutsAFrameShort)
{
    Stream s;
    s.pack(makeFrame(false, 1));
    int longest = 0;
    for (unsigned n = 0; n < 200; ++n) {
        const auto frame = makeFrame(true, n);
        const int count = s.pack(frame);
        longest = std::max(longest, count);
        ASSERT_LE(count, 320);
        ASSERT_EQ(s.sizes[count], 0u);
        ASSERT_EQ(payloadOf(s.last), frame) << "frame " << n;
    }
    EXPECT_EQ(longest, 320);
    expectWellFormedStream(s.all);
    EXPECT_EQ(s.pacing.cip_n, 2436u);
    EXPECT_EQ(s.pacing.cip_d, 38400u);
}

TEST(CipPacker, SlotsHold512BytesAndNothingBeyondAPacketIsWritten)
{
    Stream s;
    const auto frame = makeFrame(true, 3);
    s.pack(frame);
    s.pack(frame);  // starts with an empty packet
    ASSERT_EQ(s.sizes[0], 8u);
    for (int k = 0; k < 320; ++k) {
        const unsigned char *slot = s.buffer.data() + k * 512;
        for (int i = static_cast<int>(s.sizes[k]); i < 512; ++i) {
            ASSERT_EQ(slot[i], 0xEE) << "slot " << k << " byte " << i;
        }
    }
    // Slot 1 holds the first data packet: the frame's first six DIF blocks.
    EXPECT_EQ(0, std::memcmp(s.buffer.data() + 512 + 8, frame.data(), 480));
    EXPECT_EQ(0, std::memcmp(s.buffer.data() + 319 * 512 + 8, frame.data() + 143520, 480));
}

TEST(CipPacker, SystemFlagIsBit7OfByte3)
{
    unsigned char frame[8] = {0x1F, 0x07, 0x00, 0x80};
    EXPECT_TRUE(isPalFrame(frame));
    EXPECT_EQ(frameSizeOf(frame), 144000);
    frame[3] = 0x7F;
    EXPECT_FALSE(isPalFrame(frame));
    EXPECT_EQ(frameSizeOf(frame), 120000);
}
