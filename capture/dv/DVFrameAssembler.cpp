#include "capture/dv/DVFrameAssembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

unsigned char *DVieee1394Handlerieeeframebuffer = nullptr;
unsigned char DVieee1394Handlerieeepacketbuffer[512];

namespace difpacket {

namespace {

// The ID of a DIF block: section type in bits 7-5 of its first byte, DIF
// sequence number in bits 7-4 of the second, block number in the third.
struct BlockId {
    int section;
    int sequence;
    int block;
};

BlockId firstBlockId(const unsigned char *packet)
{
    const unsigned char *id = packet + kCipHeaderSize;
    return {id[0] >> 5, id[1] >> 4, id[2]};
}

// Offset of a block inside its DIF sequence, -1 for IDs no sequence has.
// A header block starts its sequence whatever number its ID carries.
int offsetInSequence(const BlockId &id)
{
    const int number = id.section == dv::kHeaderSection ? 0 : id.block;
    const int position = dv::difBlockPosition(id.section, number);
    return position < 0 ? -1 : dv::kDifBlockSize * position;
}

unsigned payloadLength(unsigned length)
{
    return std::min(length - kCipHeaderSize, kPayloadSize);
}

}  // namespace

Placement classify(const unsigned char *packet, unsigned length)
{
    // The block ID needs three bytes of payload; anything that short is
    // pacing or garbage and carries nothing.
    if (length <= kCipHeaderSize + 4) {
        return {kEmptyPacket, -1};
    }
    const BlockId id = firstBlockId(packet);
    if (id.section == dv::kHeaderSection && id.sequence == 0) {
        return {kFrameStart, 0};
    }
    const int offset = offsetInSequence(id);
    if (offset < 0 || id.sequence >= dv::kPalSequences) {
        return {kDataPacket, -1};
    }
    const int position = dv::kDifSequenceSize * id.sequence + offset;
    // The last video blocks of the last sequence would run past the frame.
    if (position + static_cast<int>(payloadLength(length)) > kMaxFrameSize) {
        return {kDataPacket, -1};
    }
    return {kDataPacket, position};
}

}  // namespace difpacket

int placeDifPacket(const unsigned char *packet, unsigned length)
{
    const difpacket::Placement placement = difpacket::classify(packet, length);
    if (placement.result == difpacket::kEmptyPacket) {
        return placement.result;
    }
    unsigned char *destination = placement.result == difpacket::kFrameStart
        ? DVieee1394Handlerieeepacketbuffer
        : DVieee1394Handlerieeeframebuffer;
    if (destination != nullptr && placement.position >= 0) {
        const unsigned bytes =
            std::min(length - difpacket::kCipHeaderSize, difpacket::kPayloadSize);
        const int offset = placement.result == difpacket::kFrameStart ? 0 : placement.position;
        std::memcpy(destination + offset, packet + difpacket::kCipHeaderSize, bytes);
    }
    return placement.result;
}

void DifPacketQueue::push(const unsigned char *packet, unsigned length)
{
    length = std::min(length, difpacket::kMaxPacketSize);
    if (tail_ == slots_.size()) {
        slots_.emplace_back();
    }
    Slot &slot = slots_[tail_++];
    slot.length = length;
    if (length > 0) {  // an empty packet may come without any bytes
        std::memcpy(slot.bytes, packet, length);
    }
}

void DifPacketQueue::pop()
{
    if (++head_ == tail_) {
        clear();
    }
}

DVFrameAssembler::DVFrameAssembler(FetchBatch fetchBatch) : fetchBatch_(std::move(fetchBatch)) { }

void DVFrameAssembler::receive(const unsigned char *packet, unsigned length)
{
    // Earlier packets still waiting must be taken first, and nothing after a
    // frame start may touch the current frame.
    if (awaitingFrameStart_ && queue_.empty()) {
        take(packet, length);
    } else {
        queue_.push(packet, length);
    }
}

void DVFrameAssembler::take(const unsigned char *packet, unsigned length)
{
    const int result = placeDifPacket(packet, length);
    if (result != difpacket::kEmptyPacket) {
        count_ += difpacket::kPayloadSize;
    }
    if (result == difpacket::kFrameStart) {
        awaitingFrameStart_ = false;
    }
}

int DVFrameAssembler::runUntilFrameStart()
{
    awaitingFrameStart_ = true;
    while (awaitingFrameStart_ && !queue_.empty()) {
        take(queue_.frontData(), queue_.frontLength());
        queue_.pop();
    }
    while (awaitingFrameStart_) {
        if (fetchBatch_() < 0) {
            awaitingFrameStart_ = false;
            return -1;
        }
    }
    return difpacket::kFrameStart;
}

int DVFrameAssembler::sync()
{
    DVieee1394Handlerieeeframebuffer = nullptr;
    return runUntilFrameStart();
}

int DVFrameAssembler::assemble(unsigned char *frame)
{
    std::memcpy(frame, DVieee1394Handlerieeepacketbuffer, difpacket::kPayloadSize);
    DVieee1394Handlerieeeframebuffer = frame;
    count_ = 0;
    if (runUntilFrameStart() < 0) {
        return -1;
    }
    return count_;
}
