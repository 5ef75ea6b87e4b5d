/*
 * Cuts DV frames into CIP packets for sending and, the other way round, checks received packets
 * and puts their frames together again. A sender calls beginFrame, then takes packets from next
 * until frameDone. On the receiving side feed checks a packet's header and counter, starts a new
 * frame at a header block of sequence 0, places the payload by its block ID and passes the frame
 * to the sink, either when its last payload arrives or, unfinished, when the next frame starts.
 */
#include "vbus/dvcamsim/CipStream.h"

#include <cstring>

namespace dvcamsim {

bool isPalFrame(const std::uint8_t *frame)
{
    return (frame[3] & 0x80) != 0;
}

void CipPacketizer::beginFrame(const std::uint8_t *frame)
{
    // Only the pointer is kept, so the bytes must stay valid until the frame's last packet is
    // made.
    frame_ = frame;
    pal_ = isPalFrame(frame);
    size_ = frameSize(pal_);
    offset_ = 0;
    slot_ = 0;
    // The counter is 0 only before the first frame, since next leaves it at 1 or more. At 1/16 one
    // packet in 16 is empty, so 300 data packets take 320 slots.
    if (counter_ == 0) {
        numerator_ = pal_ ? 1 : 2436;
        denominator_ = pal_ ? 16 : 38400;
        counter_ = numerator_;
    }
}

bool CipPacketizer::frameDone() const
{
    return offset_ >= size_ || slot_ >= kMaxPacketsPerFrame;
}

CipPacket CipPacketizer::next()
{
    CipPacket packet;
    counter_ += numerator_;
    bool empty = counter_ > denominator_;
    if (empty)
        counter_ -= denominator_;
    const std::uint8_t header[kCipHeaderSize] = {
        0x01, 0x78, 0x00, dbc_, 0x80, static_cast<std::uint8_t>(pal_ ? 0x80 : 0x00), 0xFF, 0xFF};
    std::memcpy(packet.bytes.data(), header, sizeof header);
    if (empty) {
        packet.length = kCipHeaderSize;
    } else {
        // An empty packet does not count, so it carries the number of the data packet to come;
        // checkCounter expects the same.
        ++dbc_;
        std::memcpy(packet.bytes.data() + kCipHeaderSize, frame_ + offset_, kPayloadSize);
        offset_ += kPayloadSize;
        packet.length = kDataPacketSize;
    }
    ++slot_;
    return packet;
}

long difBlockPosition(const std::uint8_t *block)
{
    int section = block[0] >> 5;
    int sequence = block[1] >> 4;
    int number = block[2];
    long base = 12000L * sequence;
    if (sequence > 11)
        return -1;
    switch (section) {
    case 0:
        return base;
    case 1:
        return number <= 1 ? base + 80L * (1 + number) : -1;
    case 2:
        return number <= 2 ? base + 80L * (3 + number) : -1;
    case 3:
        return number <= 8 ? base + 480 + 1280L * number : -1;
    case 4:
        // number / 15 steps over the audio blocks in between: video block 15 is the sequence's
        // block 7 + 15 + 1 = 23, at byte 1840.
        return number <= 134 ? base + 80L * (7 + number + number / 15) : -1;
    default:
        return -1;
    }
}

bool CipStreamChecker::headerValid(const std::uint8_t *p, std::size_t length) const
{
    if (length != kCipHeaderSize && length != kDataPacketSize)
        return false;
    return p[0] == 0x01 && p[1] == 0x78 && p[2] == 0x00 && p[4] == 0x80 &&
        (p[5] == 0x80 || p[5] == 0x00) && p[6] == 0xFF && p[7] == 0xFF;
}

void CipStreamChecker::checkCounter(std::uint8_t dbc, bool data)
{
    if (haveCounter_ && dbc != expectedDbc_) {
        ++dbcErrors_;
        damaged_ = true;
    }
    haveCounter_ = true;
    expectedDbc_ = static_cast<std::uint8_t>(data ? dbc + 1 : dbc);
}

void CipStreamChecker::feed(const std::uint8_t *packet, std::size_t length)
{
    ++packets_;
    if (length < kCipHeaderSize) {
        ++cipErrors_;
        return;
    }
    if (!headerValid(packet, length))
        ++cipErrors_;
    bool data = length == kDataPacketSize;
    checkCounter(packet[3], length > kCipHeaderSize);
    if (length != kCipHeaderSize && !data) {
        damaged_ = true;  // a data packet of the wrong size: its blocks are lost
        return;
    }
    if (data) {
        const std::uint8_t *block = packet + kCipHeaderSize;
        bool frameStart = (block[0] >> 5) == 0 && (block[1] >> 4) == 0;
        // The counter was checked before this, so a gap just ahead of a frame start marks the old
        // frame damaged, not the new one.
        if (frameStart)
            startFrame(packet);
        if (inFrame_ && (packet[5] == 0x80) != pal_)
            ++cipErrors_;
        placeData(packet);
    }
    if (inFrame_) {
        ++packetsInFrame_;
        if (!data)
            ++emptiesInFrame_;
    }
}

void CipStreamChecker::startFrame(const std::uint8_t *packet)
{
    if (inFrame_) {
        ++packetsPerFrame_[packetsInFrame_];
        ++emptiesPerFrame_[emptiesInFrame_];
        if (!emitted_)
            emitFrame(false);
    }
    inFrame_ = true;
    emitted_ = false;
    damaged_ = false;
    pal_ = isPalFrame(packet + kCipHeaderSize);
    dataInFrame_ = 0;
    packetsInFrame_ = 0;
    emptiesInFrame_ = 0;
}

void CipStreamChecker::placeData(const std::uint8_t *packet)
{
    if (!inFrame_ || emitted_)
        return;
    long position = difBlockPosition(packet + kCipHeaderSize);
    std::size_t size = frameSize(pal_);
    if (position < 0 || static_cast<std::size_t>(position) + kPayloadSize > size) {
        damaged_ = true;
        return;
    }
    // Nothing clears the buffer between frames: places not filled in this frame keep older bytes.
    std::memcpy(frame_.data() + position, packet + kCipHeaderSize, kPayloadSize);
    ++dataInFrame_;
    if (static_cast<std::size_t>(dataInFrame_) * kPayloadSize == size)
        emitFrame(!damaged_);
}

void CipStreamChecker::emitFrame(bool complete)
{
    emitted_ = true;
    if (complete)
        ++framesComplete_;
    else
        ++framesIncomplete_;
    if (sink_)
        sink_(frame_.data(), frameSize(pal_), complete);
}

}  // namespace dvcamsim
