// The packet assembler on any packet stream: packets of any length (empty
// ones included, as a bus may deliver them without bytes) in batches of any
// size. Frames are assembled into a buffer of exactly 144000 bytes, which no
// packet may write past, and the counts stay within a frame.
#include "capture/dv/DVFrameAssembler.h"
#include "fuzz/fuzz_support.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each packet: one byte of length (0..255, doubled, at most a whole
    // packet), one byte of batch mark (odd: the batch ends after this
    // packet), then the bytes.
    struct Packet {
        const unsigned char *bytes;
        unsigned length;
        bool endsBatch;
    };
    std::vector<Packet> packets;
    for (size_t at = 0; at + 2 <= size;) {
        const unsigned length = std::min<unsigned>(2u * data[at], difpacket::kMaxPacketSize);
        const bool endsBatch = (data[at + 1] & 1) != 0;
        at += 2;
        const unsigned available = static_cast<unsigned>(std::min<size_t>(length, size - at));
        packets.push_back({available == 0 ? nullptr : data + at, available, endsBatch});
        at += available;
    }

    size_t next = 0;
    DVFrameAssembler *self = nullptr;
    DVFrameAssembler assembler([&]() {
        if (next == packets.size()) {
            return -1;  // the bus has nothing more
        }
        while (next < packets.size()) {
            const Packet &p = packets[next++];
            self->receive(p.bytes, p.length);
            if (p.endsBatch) {
                break;
            }
        }
        return 0;
    });
    self = &assembler;

    auto frame = std::make_unique<unsigned char[]>(difpacket::kMaxFrameSize);
    if (assembler.sync() != difpacket::kFrameStart) {
        return 0;
    }
    for (int frames = 0; frames < 64; ++frames) {
        const int counted = assembler.assemble(frame.get());
        if (counted < 0) {
            break;
        }
        // Only whole packets placed in the frame are counted.
        FUZZ_CHECK(counted % static_cast<int>(difpacket::kPayloadSize) == 0);
        // Never more than the frame holds, and every sequence accounted for.
        const FrameReceipt &receipt = assembler.receipt();
        FUZZ_CHECK(counted == receipt.bytes);
        FUZZ_CHECK(counted <= dv::frameSizeOf(receipt.pal));
        FUZZ_CHECK(
            receipt.sequencesMissing() >= 0 && receipt.sequencesMissing() <= receipt.sequences);
        FUZZ_CHECK(receipt.packetsLost >= 0);
    }
    return 0;
}
