// Assembling DV frames from isochronous packets, without the bus.
//
// A packet as libraw1394's rawiso receive hands it over starts with the two
// CIP header quadlets (8 bytes, not interpreted here), followed by six DIF
// blocks of 80 bytes (480 bytes). An empty packet (CIP header only) paces
// the stream and carries nothing.
#pragma once

#include "common/dv/dvformat.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace difpacket {

constexpr unsigned kCipHeaderSize = dv::kCipHeaderSize;
constexpr unsigned kPayloadSize = dv::kPacketPayloadSize;  // six DIF blocks
constexpr unsigned kMaxPacketSize = dv::kDataPacketSize;
constexpr int kMaxFrameSize = dv::kMaxFrameSize;

// What a packet means for the frame being assembled.
enum Result {
    kDataPacket = 0,   // belongs to the current frame (placed or not)
    kEmptyPacket = 1,  // carries no DIF block
    kFrameStart = 2,   // starts the next frame (header block of sequence 0)
};

struct Placement {
    Result result;
    int position;  // byte offset of the packet's first block in the frame, -1 if not placeable
};

// Classifies a packet by the ID of its first DIF block and works out where
// its blocks belong in a frame. A packet with 4 bytes of payload or less
// carries no block ID. Positions that would not keep all of the packet's
// blocks inside a 144000-byte frame give -1.
Placement classify(const unsigned char *packet, unsigned length);

}  // namespace difpacket

// Puts one packet where it belongs: a frame start into `startBuffer` (480
// bytes), any other placeable packet into `frame` (if not null) at its
// position. Only the bytes the packet has are copied. Returns the packet's
// placement.
difpacket::Placement placeDifPacket(
    const unsigned char *packet, unsigned length, unsigned char *frame, unsigned char *startBuffer);

// Holds packets that arrived in the same batch after a frame start: they
// belong to the next frame, which has no buffer yet. Slots are reused, so
// the queue stops allocating once it has held one batch.
class DifPacketQueue {
public:
    bool empty() const { return head_ == tail_; }
    std::size_t size() const { return tail_ - head_; }
    void push(const unsigned char *packet, unsigned length);
    const unsigned char *frontData() const { return slots_[head_].bytes; }
    unsigned frontLength() const { return slots_[head_].length; }
    void pop();
    void clear() { head_ = tail_ = 0; }

private:
    struct Slot {
        unsigned length;
        unsigned char bytes[difpacket::kMaxPacketSize];
    };
    std::vector<Slot> slots_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

// What the assembler knows about the frame it handed out last.
struct FrameReceipt {
    bool pal = true;     // the system the frame's header block gives
    int sequences = 12;  // DIF sequences of that system
    // Bit s set: every packet of DIF sequence s arrived whole.
    uint16_t sequencesWhole = 0;
    // Bytes of the packets that arrived whole, at most the frame's size.
    int bytes = 0;
    // Data packets the bus lost since the frame before: gaps in the CIP
    // data block counter, and what libraw1394 reports as dropped.
    int packetsLost = 0;

    int sequencesMissing() const;
    bool whole() const { return sequencesMissing() == 0; }
};

// Turns a stream of packets into frames. The bus side calls `receive` for
// every packet, in order, from inside `fetchBatch`; `sync` and `assemble`
// call `fetchBatch` whenever they need more packets than have arrived.
//
// Packets are placed straight into the caller's frame while a frame start is
// awaited; the rest of a batch after the frame start is queued and taken
// first by the next call, so a batch boundary never loses a packet.
class DVFrameAssembler {
public:
    // Receives one more batch of packets (calling `receive` for each).
    // Returns 0, or a negative value when the bus cannot deliver.
    using FetchBatch = std::function<int()>;

    explicit DVFrameAssembler(FetchBatch fetchBatch);

    // One packet as the bus delivers it, with the packets the bus says it
    // dropped before it.
    void receive(const unsigned char *packet, unsigned length, unsigned dropped = 0);

    // Drops packets until one that starts a frame is held. Returns
    // difpacket::kFrameStart, or -1 when the bus failed.
    int sync();

    // Assembles the frame that starts with the held packet into `frame`
    // (at least 144000 bytes), up to the next frame start, which is held for
    // the next call, or up to lost packets that took the next frame start
    // with them (the next call then goes on at the start after). Returns the receipt's byte count: the frame's size when
    // every packet arrived. Blocks of lost packets keep what `frame` held.
    // When the bus fails before the next frame start, a frame whose packets
    // all arrived is still handed out (the stream's last frame); the call
    // after it, with no frame start held, returns -1 at once. -1 when the bus
    // failed or no frame start is held.
    int assemble(unsigned char *frame);

    // The facts of the frame `assemble` handed out last.
    const FrameReceipt &receipt() const { return receipt_; }

    // Packets that have arrived but were not taken yet.
    bool hasQueuedPackets() const { return !queue_.empty(); }
    // The blocks of the packet that starts the next frame (480 bytes).
    const unsigned char *heldStart() const { return held_; }

private:
    void take(const unsigned char *packet, unsigned length);
    // The data packets lost before this one (by the CIP counter).
    int countLoss(const unsigned char *packet, unsigned length, bool data);
    int runUntilFrameStart();

    FetchBatch fetchBatch_;
    DifPacketQueue queue_;
    bool awaitingFrameStart_ = false;
    bool startHeld_ = false;
    bool heldWhole_ = false;  // the held frame start arrived with all its bytes
    // The frame before ended at lost packets that took the next start too.
    bool cut_ = false;
    // Data packets of the frame being assembled so far, lost ones counted,
    // and how many the frame has.
    int streamIndex_ = 0;
    int packetsPerFrame_ = 300;
    unsigned char *frame_ = nullptr;  // the frame being assembled
    unsigned char held_[difpacket::kPayloadSize] = {};
    // Packets of the frame being assembled that arrived whole, by index
    // (byte position / 480).
    std::bitset<dv::kPalFrameSize / dv::kPacketPayloadSize> arrived_;
    // The data block counter the next packet should carry, -1 before any.
    int expectedDbc_ = -1;
    int lostBeforeHeld_ = 0;  // lost before the held frame start
    int lostInFrame_ = 0;
    int reportedBeforeHeld_ = 0;  // libraw1394's dropped counts, likewise
    int reportedInFrame_ = 0;
    FrameReceipt receipt_;
};
