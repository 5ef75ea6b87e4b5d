// Isochronous DV streams as IEC 61883 carries them: 480 bytes of a frame per
// data packet behind an 8-byte CIP header, with empty packets pacing the
// stream to 8000 packets a second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace dvcamsim {

// Its own copy of the format facts, not common/dv: the camcorder checks our
// transmitter and must not share its mistakes.
constexpr std::size_t kCipHeaderSize = 8;
constexpr std::size_t kPayloadSize = 480;
constexpr std::size_t kDataPacketSize = kCipHeaderSize + kPayloadSize;
constexpr std::size_t kPalFrameSize = 144000;
constexpr std::size_t kNtscFrameSize = 120000;
constexpr std::size_t kDifSequenceSize = 12000;  // 25 data packets
constexpr int kMaxPacketsPerFrame = 320;

// Bit 7 of byte 3 of a frame's header block: set for 625/50.
bool isPalFrame(const std::uint8_t *frame);
inline std::size_t frameSize(bool pal)
{
    return pal ? kPalFrameSize : kNtscFrameSize;
}

struct CipPacket {
    std::array<std::uint8_t, kDataPacketSize> bytes {};
    std::size_t length = 0;  // 8 (empty) or 488 (data)
    bool isData() const { return length == kDataPacketSize; }
};

// Cuts frames into CIP packets with the pacing of our transmitter: an
// accumulator adds n per packet and makes the packet empty when it exceeds d
// (1/16 for 625/50, 2436/38400 for 525/60, fixed by the first frame). The
// pacing and the data block counter run on from frame to frame.
class CipPacketizer {
public:
    void beginFrame(const std::uint8_t *frame);
    bool frameDone() const;
    CipPacket next();
    std::uint8_t dataBlockCounter() const { return dbc_; }
    // Bytes of the frame the data packets so far carried: where the next
    // data packet's payload starts.
    std::size_t frameBytesSent() const { return offset_; }

private:
    const std::uint8_t *frame_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    int slot_ = kMaxPacketsPerFrame;
    bool pal_ = true;
    std::uint32_t counter_ = 0;
    std::uint32_t numerator_ = 0;
    std::uint32_t denominator_ = 0;
    std::uint8_t dbc_ = 0;
};

// Byte offset in a frame of the first DIF block of a packet (from its block
// ID), or -1 when the block cannot be placed in a 144000-byte frame.
long difBlockPosition(const std::uint8_t *block);

// Checks a received stream packet by packet (fixed CIP header fields, the
// 50/60 flag against the frame, data block counter continuity), assembles
// frames by their DIF block IDs and counts the packets between frame starts.
class CipStreamChecker {
public:
    using FrameSink =
        std::function<void(const std::uint8_t *frame, std::size_t size, bool complete)>;
    explicit CipStreamChecker(FrameSink sink) : sink_(std::move(sink)) { }

    void feed(const std::uint8_t *packet, std::size_t length);

    long packets() const { return packets_; }
    long cipErrors() const { return cipErrors_; }
    long dbcErrors() const { return dbcErrors_; }
    long framesComplete() const { return framesComplete_; }
    long framesIncomplete() const { return framesIncomplete_; }
    // packets from one frame start to the next -> number of frames
    const std::map<int, long> &packetsPerFrame() const { return packetsPerFrame_; }
    const std::map<int, long> &emptiesPerFrame() const { return emptiesPerFrame_; }

private:
    bool headerValid(const std::uint8_t *packet, std::size_t length) const;
    void checkCounter(std::uint8_t dbc, bool data);
    void startFrame(const std::uint8_t *packet);
    void placeData(const std::uint8_t *packet);
    void emitFrame(bool complete);

    FrameSink sink_;
    std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kPalFrameSize);
    bool inFrame_ = false;
    bool emitted_ = false;
    bool damaged_ = false;
    bool pal_ = true;
    int dataInFrame_ = 0;
    int packetsInFrame_ = 0;
    int emptiesInFrame_ = 0;
    bool haveCounter_ = false;
    std::uint8_t expectedDbc_ = 0;
    long packets_ = 0;
    long cipErrors_ = 0;
    long dbcErrors_ = 0;
    long framesComplete_ = 0;
    long framesIncomplete_ = 0;
    std::map<int, long> packetsPerFrame_;
    std::map<int, long> emptiesPerFrame_;
};

}  // namespace dvcamsim
