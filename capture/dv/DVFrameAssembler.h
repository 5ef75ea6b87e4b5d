// Assembling DV frames from isochronous packets, without the bus.
//
// A packet as libraw1394's rawiso receive hands it over starts with the two
// CIP header quadlets (8 bytes, not interpreted here), followed by six DIF
// blocks of 80 bytes (480 bytes). An empty packet (CIP header only) paces
// the stream and carries nothing.
#pragma once

#include "common/dv/dvformat.h"

#include <cstddef>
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

// The frame being assembled, or null while no frame is being assembled.
extern unsigned char *DVieee1394Handlerieeeframebuffer;
// The blocks of the most recent packet that started a frame (480 bytes used).
extern unsigned char DVieee1394Handlerieeepacketbuffer[512];

// Puts one packet into the two buffers above: a frame start into the packet
// buffer, any other placeable packet into the frame buffer (if set) at its
// position. Only the bytes the packet has are copied. Returns the packet's
// difpacket::Result.
int placeDifPacket(const unsigned char *packet, unsigned length);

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

    void receive(const unsigned char *packet, unsigned length);

    // Drops packets until one that starts a frame is held. Returns
    // difpacket::kFrameStart, or -1 when the bus failed.
    int sync();

    // Assembles the frame that starts with the held packet into `frame`
    // (at least 144000 bytes), up to and including the next frame start,
    // which is held for the next call. Returns the bytes counted: 480 for
    // each packet other than an empty one, this frame's first packet not
    // counted and the next frame's first packet counted. -1 when the bus
    // failed.
    int assemble(unsigned char *frame);

    // Packets that have arrived but were not taken yet.
    bool hasQueuedPackets() const { return !queue_.empty(); }

private:
    void take(const unsigned char *packet, unsigned length);
    int runUntilFrameStart();

    FetchBatch fetchBatch_;
    DifPacketQueue queue_;
    bool awaitingFrameStart_ = false;
    int count_ = 0;
};
