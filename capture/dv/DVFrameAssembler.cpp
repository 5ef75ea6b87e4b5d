#include "capture/dv/DVFrameAssembler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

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

difpacket::Placement placeDifPacket(
    const unsigned char *packet, unsigned length, unsigned char *frame, unsigned char *startBuffer)
{
    const difpacket::Placement placement = difpacket::classify(packet, length);
    if (placement.result == difpacket::kEmptyPacket) {
        return placement;
    }
    const bool start = placement.result == difpacket::kFrameStart;
    unsigned char *destination = start ? startBuffer : frame;
    if (destination != nullptr && placement.position >= 0) {
        const unsigned bytes =
            std::min(length - difpacket::kCipHeaderSize, difpacket::kPayloadSize);
        std::memcpy(destination + (start ? 0 : placement.position),
            packet + difpacket::kCipHeaderSize, bytes);
    }
    return placement;
}

int FrameReceipt::sequencesMissing() const
{
    const unsigned mask = (1u << sequences) - 1;
    return sequences - std::popcount(static_cast<unsigned>(sequencesWhole) & mask);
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

namespace {

constexpr int kPacketsPerSequence = dv::kDifSequenceSize / dv::kPacketPayloadSize;  // 25

}  // namespace

DVFrameAssembler::DVFrameAssembler(FetchBatch fetchBatch) : fetchBatch_(std::move(fetchBatch)) { }

void DVFrameAssembler::receive(const unsigned char *packet, unsigned length, unsigned dropped)
{
    // What the bus reports dropped counts for the frame it happened in, as
    // far as the queue lets us tell; the counter gaps are exact.
    (frame_ != nullptr ? reportedInFrame_ : reportedBeforeHeld_) += static_cast<int>(dropped);
    // Earlier packets still waiting must be taken first, and nothing after a
    // frame start may touch the current frame.
    if (awaitingFrameStart_ && queue_.empty()) {
        take(packet, length);
    } else {
        queue_.push(packet, length);
    }
}

// Every packet carries the CIP data block counter (the fourth byte of the
// header): it counts the data blocks sent, one for each DV data packet, and
// an empty packet carries the count of the next data packet. A jump is the
// number of data packets lost on the way.
int DVFrameAssembler::countLoss(const unsigned char *packet, unsigned length, bool data)
{
    if (length < difpacket::kCipHeaderSize) {
        return 0;
    }
    const int dbc = packet[3];
    const int gap = expectedDbc_ >= 0 ? (dbc - expectedDbc_) & 0xFF : 0;
    (frame_ != nullptr ? lostInFrame_ : lostBeforeHeld_) += gap;
    expectedDbc_ = (dbc + (data ? 1 : 0)) & 0xFF;
    return gap;
}

void DVFrameAssembler::take(const unsigned char *packet, unsigned length)
{
    const difpacket::Result kind = difpacket::classify(packet, length).result;
    const bool data = kind != difpacket::kEmptyPacket;
    const int gap = countLoss(packet, length, data);
    if (frame_ != nullptr && data) {
        // Lost packets that reach past this frame's end took the next
        // frame's start with them: this frame ends here, and what follows up
        // to the next frame start belongs to a frame that cannot be
        // assembled (placed here, it would blend into this one).
        if (kind == difpacket::kDataPacket && gap > 0 && streamIndex_ + gap >= packetsPerFrame_) {
            frame_ = nullptr;
            cut_ = true;
            awaitingFrameStart_ = false;
            ++lostBeforeHeld_;
            return;
        }
        streamIndex_ += gap + 1;
    } else if (frame_ == nullptr && cut_ && kind == difpacket::kDataPacket) {
        ++lostBeforeHeld_;  // a packet of the frame whose start was lost
    }
    const difpacket::Placement placement = placeDifPacket(packet, length, frame_, held_);
    const bool whole = length >= difpacket::kMaxPacketSize;
    if (placement.result == difpacket::kFrameStart) {
        awaitingFrameStart_ = false;
        startHeld_ = true;
        heldWhole_ = whole;
    } else if (placement.result == difpacket::kDataPacket && frame_ != nullptr && whole &&
        placement.position % static_cast<int>(difpacket::kPayloadSize) == 0) {
        arrived_.set(static_cast<std::size_t>(placement.position) / difpacket::kPayloadSize);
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
    frame_ = nullptr;
    startHeld_ = false;
    cut_ = false;
    return runUntilFrameStart();
}

int DVFrameAssembler::assemble(unsigned char *frame)
{
    if (!startHeld_ && cut_) {
        // The frame before ended at lost packets: go on at the next start.
        if (runUntilFrameStart() < 0) {
            return -1;
        }
    }
    cut_ = false;
    if (!startHeld_) {
        return -1;
    }
    startHeld_ = false;
    std::memcpy(frame, held_, difpacket::kPayloadSize);
    frame_ = frame;
    streamIndex_ = 1;
    packetsPerFrame_ =
        dv::frameSizeOf(dv::isPalFrame(frame)) / static_cast<int>(difpacket::kPayloadSize);
    arrived_.reset();
    arrived_.set(0, heldWhole_);
    lostInFrame_ = std::exchange(lostBeforeHeld_, 0);
    reportedInFrame_ = std::exchange(reportedBeforeHeld_, 0);
    const bool busFailed = runUntilFrameStart() < 0 && !cut_;
    frame_ = nullptr;

    FrameReceipt receipt;
    receipt.pal = dv::isPalFrame(frame);
    receipt.sequences = dv::sequencesOf(receipt.pal);
    int packets = 0;
    for (int sequence = 0; sequence < receipt.sequences; ++sequence) {
        int arrived = 0;
        for (int packet = 0; packet < kPacketsPerSequence; ++packet) {
            arrived += arrived_.test(std::size_t(sequence * kPacketsPerSequence + packet)) ? 1 : 0;
        }
        if (arrived == kPacketsPerSequence) {
            receipt.sequencesWhole = static_cast<uint16_t>(receipt.sequencesWhole | 1u << sequence);
        }
        packets += arrived;
    }
    receipt.bytes = packets * static_cast<int>(difpacket::kPayloadSize);
    receipt.packetsLost = std::max(lostInFrame_, reportedInFrame_);
    receipt_ = receipt;
    // The stream ended: a frame that arrived whole is still the tape's.
    if (busFailed && !receipt_.whole()) {
        return -1;
    }
    return receipt_.bytes;
}
