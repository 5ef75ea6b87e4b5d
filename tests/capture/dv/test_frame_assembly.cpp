// Frame assembly from packets made here by hand: a DIF sequence is 150
// blocks of 80 bytes in stream order (header, subcode 0-1, VAUX 0-2, then
// nine times an audio block followed by 15 video blocks); a packet is the
// 8-byte CIP header followed by six consecutive blocks.
#include "capture/dv/DVFrameAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kPal = 144000;
constexpr int kNtsc = 120000;

using Bytes = std::vector<unsigned char>;

// The ID bytes of block `index` (0..149) of sequence `seq`. Low bits that
// the ID does not use are set, so that a reader must mask them off.
void writeBlockId(unsigned char *block, int seq, int index)
{
    int section, number;
    if (index == 0) {
        section = 0, number = 0;
    } else if (index <= 2) {
        section = 1, number = index - 1;
    } else if (index <= 5) {
        section = 2, number = index - 3;
    } else {
        const int group = (index - 6) / 16, inGroup = (index - 6) % 16;
        if (inGroup == 0) {
            section = 3, number = group;
        } else {
            section = 4, number = 15 * group + inGroup - 1;
        }
    }
    block[0] = static_cast<unsigned char>(section << 5 | 0x1F);
    block[1] = static_cast<unsigned char>(seq << 4 | 0x07);
    block[2] = static_cast<unsigned char>(number);
}

// A frame of `size` bytes: block IDs in place, the rest random.
Bytes makeFrame(int size, unsigned seed)
{
    Bytes frame(size);
    std::mt19937 random(seed);
    std::generate(frame.begin(), frame.end(), [&] { return static_cast<unsigned char>(random()); });
    for (int seq = 0; seq < size / 12000; ++seq) {
        for (int index = 0; index < 150; ++index) {
            writeBlockId(&frame[12000 * seq + 80 * index], seq, index);
        }
    }
    frame[3] = size == kPal ? 0x80 : 0x3F;  // system flag of the header block
    return frame;
}

// The CIP data block counter of the stream being made: packets are made in
// stream order, each data packet counting one block; a test that leaves a
// packet out makes the gap a receiver sees.
unsigned char nextDbc = 0;

Bytes cipPacket(const unsigned char *blocks, unsigned payload)
{
    Bytes packet = {0x01, 0x78, 0x00, nextDbc, 0x80, 0x00, 0xFF, 0xFF};
    if (payload > 0) {
        ++nextDbc;
    }
    packet.insert(packet.end(), blocks, blocks + payload);
    return packet;
}

Bytes emptyPacket()
{
    return cipPacket(nullptr, 0);
}

// The packets of `frame` in stream order, an empty packet after every 15th.
std::vector<Bytes> packetize(const Bytes &frame)
{
    std::vector<Bytes> packets;
    for (size_t at = 0; at < frame.size(); at += 480) {
        packets.push_back(cipPacket(&frame[at], 480));
        if (packets.size() % 16 == 15) {
            packets.push_back(emptyPacket());
        }
    }
    return packets;
}

// Numbers the packets' data block counters anew in stream order, for a list
// that had packets put in.
void renumber(std::vector<Bytes> &packets)
{
    for (Bytes &packet : packets) {
        packet[3] = nextDbc;
        nextDbc = static_cast<unsigned char>(nextDbc + (packet.size() > 8 ? 1 : 0));
    }
}

// Delivers prepared packets in batches of a chosen size; fails when none
// are left, like a bus whose device went away.
struct FakeBus {
    std::vector<Bytes> packets;
    size_t batch = 100;
    size_t next = 0;
    int batches = 0;
    unsigned dropped = 0;  // reported with the next packet delivered
    DVFrameAssembler assembler {[this] { return deliver(); }};

    int deliver()
    {
        if (next == packets.size()) {
            return -1;
        }
        ++batches;
        for (size_t end = std::min(next + batch, packets.size()); next < end; ++next) {
            assembler.receive(packets[next].data(), static_cast<unsigned>(packets[next].size()),
                std::exchange(dropped, 0u));
        }
        return 0;
    }

    void add(const std::vector<Bytes> &more)
    {
        packets.insert(packets.end(), more.begin(), more.end());
    }
};

std::unique_ptr<unsigned char[]> frameBuffer(unsigned char fill = 0)
{
    auto buffer = std::make_unique<unsigned char[]>(kPal);
    std::memset(buffer.get(), fill, kPal);
    return buffer;
}

// A packet whose first block carries the given ID; `payload` bytes of
// blocks, filled with `fill` after the ID.
Bytes packetWithId(
    int section, int seq, int number, unsigned payload = 480, unsigned char fill = 0xAB)
{
    Bytes blocks(payload, fill);
    const unsigned char id[3] = {static_cast<unsigned char>(section << 5 | 0x1F),
        static_cast<unsigned char>(seq << 4 | 0x07), static_cast<unsigned char>(number)};
    std::copy(id, id + std::min(payload, 3u), blocks.begin());
    return cipPacket(blocks.data(), payload);
}

}  // namespace

TEST(DifPacket, PositionsFollowTheDifLayout)
{
    struct Case {
        int section, seq, number;
        unsigned payload;
        int result, position;
    };
    // Positions worked out from the layout: sequence s at 12000*s; subcode
    // block b at 80*(1+b); VAUX at 80*(3+b); audio b at 480+1280*b; video b
    // at 80*(7 + b + b/15).
    const Case cases[] = {
        {0, 0, 0, 480, 2, 0},      // header of sequence 0: frame start
        {0, 0, 9, 480, 2, 0},      // block number of a header is not looked at
        {0, 3, 0, 480, 0, 36000},  // header of a later sequence
        {1, 0, 1, 480, 0, 160},
        {2, 5, 2, 480, 0, 60000 + 400},
        {3, 11, 8, 480, 0, 132000 + 10720},
        {4, 0, 0, 480, 0, 560},
        {4, 2, 15, 480, 0, 25840},     // 24000 + 80*(7+15+1)
        {4, 11, 129, 480, 0, 143520},  // last packet of a frame ends at 144000
        {4, 10, 134, 480, 0, 131920},
        {4, 11, 130, 480, 0, -1},     // would run past the frame
        {4, 11, 134, 80, 0, 143920},  // a short packet that still fits
        {4, 11, 134, 81, 0, -1},
        {1, 0, 2, 480, 0, -1},  // beyond the valid block numbers
        {2, 0, 3, 480, 0, -1},
        {3, 0, 9, 480, 0, -1},
        {4, 0, 135, 480, 0, -1},
        {4, 12, 0, 480, 0, -1},  // beyond sequence 11
        {5, 0, 0, 480, 0, -1},   // section types above 4
        {7, 1, 0, 480, 0, -1},
        {4, 0, 0, 5, 0, 560},  // 5 payload bytes: the ID is readable
        {4, 0, 0, 4, 1, -1},   // 4 or less: nothing
        {0, 0, 0, 0, 1, -1},
    };
    for (const Case &c : cases) {
        const Bytes packet = packetWithId(c.section, c.seq, c.number, c.payload);
        const difpacket::Placement placement =
            difpacket::classify(packet.data(), static_cast<unsigned>(packet.size()));
        EXPECT_EQ(placement.result, c.result)
            << c.section << "/" << c.seq << "/" << c.number << " " << c.payload;
        EXPECT_EQ(placement.position, c.position)
            << c.section << "/" << c.seq << "/" << c.number << " " << c.payload;
    }
}

TEST(DifPacket, PlacementCopiesOnlyWhatThePacketHasAndOnlyWhereItFits)
{
    // Buffers and packets are allocated to their exact sizes, so a copy past
    // either end is caught by the address sanitizer.
    auto frame = frameBuffer(0x11);
    auto start = std::make_unique<unsigned char[]>(480);
    auto place = [&](const Bytes &packet, unsigned char *into) {
        return placeDifPacket(
            packet.data(), static_cast<unsigned>(packet.size()), into, start.get())
            .result;
    };

    EXPECT_EQ(place(packetWithId(4, 11, 129, 480, 0xC1), frame.get()), difpacket::kDataPacket);
    EXPECT_EQ(frame[143520 + 3], 0xC1);
    EXPECT_EQ(frame[kPal - 1], 0xC1);

    EXPECT_EQ(place(packetWithId(4, 11, 134, 480, 0xC2), frame.get()), difpacket::kDataPacket);
    EXPECT_EQ(std::count(frame.get(), frame.get() + kPal, 0xC2), 0);

    EXPECT_EQ(place(packetWithId(4, 0, 0, 40, 0xC3), frame.get()), difpacket::kDataPacket);
    EXPECT_EQ(frame[560 + 39], 0xC3);
    EXPECT_EQ(frame[560 + 40], 0x11);

    // Longer than a DV packet: only six blocks are taken.
    EXPECT_EQ(place(packetWithId(4, 0, 5, 600, 0xC4), frame.get()), difpacket::kDataPacket);
    EXPECT_EQ(frame[80 * 12 + 479], 0xC4);
    EXPECT_EQ(frame[80 * 12 + 480], 0x11);

    EXPECT_EQ(place(packetWithId(0, 0, 0, 480, 0xC5), frame.get()), difpacket::kFrameStart);
    EXPECT_EQ(start[479], 0xC5);
    EXPECT_EQ(frame[479], 0x11);  // a frame start goes to the start buffer only

    // No frame being assembled: data is dropped, a frame start still held.
    EXPECT_EQ(place(packetWithId(4, 1, 0, 480, 0xC6), nullptr), difpacket::kDataPacket);
    EXPECT_EQ(place(packetWithId(0, 0, 0, 480, 0xC7), nullptr), difpacket::kFrameStart);
    EXPECT_EQ(start[100], 0xC7);
}

TEST(DVFrameAssembler, WholeFramesArriveIdenticalAndCountedForEveryBatchSize)
{
    struct Case {
        int size;
        size_t batch;
    };
    // Batches of one packet, batches that end just before or after a frame
    // start, and one batch holding the whole stream.
    const Case cases[] = {{kPal, 1}, {kPal, 7}, {kPal, 100}, {kPal, 319}, {kPal, 320}, {kPal, 321},
        {kPal, 512}, {kPal, 100000}, {kNtsc, 1}, {kNtsc, 100}, {kNtsc, 267}, {kNtsc, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, batches of " << c.batch);
        std::vector<Bytes> frames;
        FakeBus bus;
        bus.batch = c.batch;
        bus.add({packetWithId(4, 3, 20)});  // the middle of a frame before the first start
        for (unsigned i = 0; i < 5; ++i) {
            frames.push_back(makeFrame(c.size, 100 + i));
            bus.add(packetize(frames.back()));
        }
        bus.add(
            {cipPacket(makeFrame(c.size, 999).data(), 480)});  // the start that ends the last frame

        auto buffer = frameBuffer();
        ASSERT_EQ(bus.assembler.sync(), 2);
        for (const Bytes &expected : frames) {
            ASSERT_EQ(bus.assembler.assemble(buffer.get()), c.size);
            ASSERT_EQ(std::memcmp(buffer.get(), expected.data(), c.size), 0);
        }
        EXPECT_EQ(bus.next, bus.packets.size()) << "every packet taken";
        EXPECT_EQ(bus.assembler.assemble(buffer.get()), -1) << "the bus has nothing more";
    }
}

TEST(DVFrameAssembler, LostPacketsLowerTheCountAndKeepThePreviousFramesBytes)
{
    const Bytes first = makeFrame(kPal, 1), second = makeFrame(kPal, 2), third = makeFrame(kPal, 3);
    // Packets are made in stream order, so that their counter runs on.
    const std::vector<Bytes> firstPackets = packetize(first);
    std::vector<Bytes> damaged = packetize(second);
    // Lose three data packets of the second frame: the 2nd (subcode and
    // VAUX of sequence 0), one in the middle, and the last one. Data packet
    // k carries bytes 480*k on and stands at k + k/15 among the packets.
    const int lostData[] = {1, 150, 299};
    for (int i = 2; i >= 0; --i) {
        damaged.erase(damaged.begin() + lostData[i] + lostData[i] / 15);
    }
    const int lostAt[] = {480 * lostData[0], 480 * lostData[1], 480 * lostData[2]};
    FakeBus bus;
    bus.batch = 128;
    bus.add(firstPackets);
    bus.add(damaged);
    bus.add(packetize(third));
    bus.add({cipPacket(first.data(), 480)});

    auto buffer = frameBuffer();
    ASSERT_EQ(bus.assembler.sync(), 2);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
    EXPECT_TRUE(bus.assembler.receipt().whole());
    EXPECT_EQ(bus.assembler.receipt().packetsLost, 0);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal - 3 * 480);
    // Data packets 1, 150 and 299 are in sequences 0, 6 and 11; the counter
    // jumps once for each.
    const FrameReceipt &receipt = bus.assembler.receipt();
    EXPECT_EQ(receipt.sequencesWhole, 0xFFF & ~(1 << 0 | 1 << 6 | 1 << 11));
    EXPECT_EQ(receipt.sequencesMissing(), 3);
    EXPECT_EQ(receipt.packetsLost, 3);
    EXPECT_EQ(receipt.bytes, kPal - 3 * 480);
    for (int at : lostAt) {
        EXPECT_EQ(std::memcmp(buffer.get() + at, first.data() + at, 480), 0) << at;
    }
    Bytes expected = second;
    for (int at : lostAt) {
        std::memcpy(expected.data() + at, first.data() + at, 480);
    }
    EXPECT_EQ(std::memcmp(buffer.get(), expected.data(), kPal), 0);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
    EXPECT_EQ(std::memcmp(buffer.get(), third.data(), kPal), 0);
}

TEST(DVFrameAssembler, SyncSkipsToTheNextFrameStartAndHoldsIt)
{
    const Bytes first = makeFrame(kPal, 1), second = makeFrame(kPal, 2);
    FakeBus bus;
    bus.batch = 1000;  // both frames in one batch
    bus.add(packetize(first));
    bus.add(packetize(second));
    bus.add({cipPacket(first.data(), 480)});
    auto buffer = frameBuffer();

    ASSERT_EQ(bus.assembler.sync(), 2);
    EXPECT_EQ(std::memcmp(bus.assembler.heldStart(), first.data(), 480), 0);
    EXPECT_TRUE(bus.assembler.hasQueuedPackets()) << "the rest of the batch waits";
    // Synchronising again drops the held frame and waits for the next start.
    ASSERT_EQ(bus.assembler.sync(), 2);
    EXPECT_EQ(std::memcmp(bus.assembler.heldStart(), second.data(), 480), 0);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
    EXPECT_EQ(std::memcmp(buffer.get(), second.data(), kPal), 0);
    EXPECT_EQ(bus.batches, 1);
}

TEST(DVFrameAssembler, NoCountPassesWhatAFrameHolds)
{
    const Bytes frame = makeFrame(kNtsc, 5);
    std::vector<Bytes> packets = packetize(frame);
    // Pacing, packets too short for an ID, a packet of an unknown section
    // type, a packet of a sequence 525/60 has not, and a packet that comes
    // twice: none of them adds to what arrived.
    packets.insert(packets.begin() + 10, {emptyPacket(), packetWithId(4, 0, 0, 3), emptyPacket()});
    packets.insert(packets.begin() + 20, packetWithId(6, 0, 0, 480, 0xEE));
    packets.insert(packets.begin() + 30, packetWithId(4, 10, 0, 480, 0xEF));
    packets.insert(packets.begin() + 40, packets[35]);
    renumber(packets);
    FakeBus bus;
    bus.add(packets);
    bus.add({cipPacket(frame.data(), 480)});
    auto buffer = frameBuffer();
    ASSERT_EQ(bus.assembler.sync(), 2);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kNtsc);
    EXPECT_EQ(std::memcmp(buffer.get(), frame.data(), kNtsc), 0);
    EXPECT_FALSE(bus.assembler.receipt().pal);
    EXPECT_EQ(bus.assembler.receipt().sequences, 10);
    EXPECT_TRUE(bus.assembler.receipt().whole());
}

TEST(DVFrameAssembler, TheLastFrameIsHandedOutWhenItArrivedWhole)
{
    struct Case {
        const char *name;
        int lastPacketsLost;  // of the frame before the stream stops
        int expected;         // what the last assemble returns
    };
    const Case cases[] = {{"whole", 0, kPal}, {"one packet short", 1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = makeFrame(kPal, 1), last = makeFrame(kPal, 2);
        const std::vector<Bytes> firstPackets = packetize(first);
        std::vector<Bytes> lastPackets = packetize(last);
        lastPackets.pop_back();  // the stream ends in a data packet
        lastPackets.resize(lastPackets.size() - static_cast<size_t>(c.lastPacketsLost));
        FakeBus bus;
        bus.add(firstPackets);
        bus.add(lastPackets);
        auto buffer = frameBuffer();
        ASSERT_EQ(bus.assembler.sync(), 2);
        ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
        EXPECT_EQ(bus.assembler.assemble(buffer.get()), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(std::memcmp(buffer.get(), last.data(), kPal), 0);
        }
        EXPECT_EQ(bus.assembler.assemble(buffer.get()), -1) << "no frame start held";
    }
}

TEST(DVFrameAssembler, LostPacketsAreCountedFromTheCounterAndFromTheBusReport)
{
    const Bytes frames[] = {makeFrame(kPal, 1), makeFrame(kPal, 2), makeFrame(kPal, 3)};
    FakeBus bus;
    bus.batch = 50;
    bus.add(packetize(frames[0]));
    // 40 packets of the second frame lost, and with them its start: the
    // first frame ends at the gap, the rest of the second (which has no
    // start to place it by) is passed over, and the third comes whole.
    std::vector<Bytes> second = packetize(frames[1]);
    second.erase(second.begin(), second.begin() + 40);
    bus.add(second);
    bus.add(packetize(frames[2]));
    bus.add({cipPacket(frames[0].data(), 480)});
    auto buffer = frameBuffer();
    ASSERT_EQ(bus.assembler.sync(), 2);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
    EXPECT_EQ(std::memcmp(buffer.get(), frames[0].data(), kPal), 0) << "nothing blended in";
    // 40 packets in the stream, two of them empty ones.
    EXPECT_EQ(bus.assembler.receipt().packetsLost, 38);
    ASSERT_EQ(bus.assembler.assemble(buffer.get()), kPal);
    EXPECT_EQ(std::memcmp(buffer.get(), frames[2].data(), kPal), 0);
    EXPECT_EQ(bus.assembler.receipt().packetsLost, 300 - 38) << "the rest of the second frame";

    // libraw1394's own count, where the kernel gives one, when the counter
    // shows no gap.
    FakeBus reported;
    reported.add(packetize(frames[0]));
    reported.add(packetize(frames[1]));
    reported.add({cipPacket(frames[0].data(), 480)});
    reported.batch = 1;
    ASSERT_EQ(reported.assembler.sync(), 2);
    reported.dropped = 5;
    ASSERT_EQ(reported.assembler.assemble(buffer.get()), kPal);
    EXPECT_EQ(reported.assembler.receipt().packetsLost, 5);
}

TEST(DVFrameAssembler, AFailingBusEndsTheWait)
{
    FakeBus bus;
    EXPECT_EQ(bus.assembler.sync(), -1);
    bus.add({packetWithId(4, 0, 0)});
    EXPECT_EQ(bus.assembler.sync(), -1);
}
