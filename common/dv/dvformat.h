// The facts of the standard-definition DV format (IEC 61834) and of its
// transport over IEEE 1394 (IEC 61883-1/-2) that the suite's product code
// shares: frame and DIF sequence geometry, the system flag, the CIP packet
// sizes, and the order of the blocks inside a DIF sequence.
#pragma once

#include <array>
#include <cstdint>

namespace dv {

inline constexpr int kDifBlockSize = 80;
inline constexpr int kDifBlocksPerSequence = 150;
inline constexpr int kDifSequenceSize = kDifBlockSize * kDifBlocksPerSequence;  // 12000

inline constexpr int kPalSequences = 12;                                  // 625/50
inline constexpr int kNtscSequences = 10;                                 // 525/60
inline constexpr int kPalFrameSize = kPalSequences * kDifSequenceSize;    // 144000
inline constexpr int kNtscFrameSize = kNtscSequences * kDifSequenceSize;  // 120000
inline constexpr int kMaxFrameSize = kPalFrameSize;

// A data packet on the bus: the two CIP header quadlets, then six DIF
// blocks. An empty packet is the header alone.
inline constexpr int kCipHeaderSize = 8;
inline constexpr int kPacketPayloadSize = 6 * kDifBlockSize;  // 480
inline constexpr int kDataPacketSize = kCipHeaderSize + kPacketPayloadSize;

// The system flag (DSF): bit 7 of byte 3, in the header block that starts
// every frame, set for 625/50.
constexpr bool isPalFrame(const unsigned char *frame)
{
    return (frame[3] & 0x80) != 0;
}

constexpr int frameSizeOf(bool pal)
{
    return pal ? kPalFrameSize : kNtscFrameSize;
}

constexpr int sequencesOf(bool pal)
{
    return pal ? kPalSequences : kNtscSequences;
}

// The section type a DIF block's ID names (bits 7-5 of its first byte).
enum DifSection : int {
    kHeaderSection = 0,
    kSubcodeSection = 1,
    kVauxSection = 2,
    kAudioSection = 3,
    kVideoSection = 4,
};
inline constexpr int kDifSections = 5;
inline constexpr int kMostBlocksOfASection = 135;  // video

// What a block's ID says: its section and its number within that section.
// The ID's bytes: section in bits 7-5 of byte 0, DIF sequence number in bits
// 7-4 of byte 1, block number in byte 2.
struct DifBlockId {
    int section;
    int number;
};

// The block at each position of a DIF sequence: header, two subcode, three
// VAUX, then nine times one audio block followed by fifteen video blocks.
// Reading a frame checks IDs against it; placing received blocks inverts it.
inline constexpr std::array<DifBlockId, kDifBlocksPerSequence> kDifSequenceLayout = [] {
    std::array<DifBlockId, kDifBlocksPerSequence> layout {};
    layout[0] = {kHeaderSection, 0};
    for (int b = 1; b <= 2; ++b) {
        layout[b] = {kSubcodeSection, b - 1};
    }
    for (int b = 3; b <= 5; ++b) {
        layout[b] = {kVauxSection, b - 3};
    }
    int audio = 0;
    int video = 0;
    for (int b = 6; b < kDifBlocksPerSequence; ++b) {
        layout[b] = (b - 6) % 16 == 0 ? DifBlockId {kAudioSection, audio++}
                                      : DifBlockId {kVideoSection, video++};
    }
    return layout;
}();

namespace detail {

// kDifSequenceLayout inverted: the position of each (section, number).
inline constexpr auto kDifBlockPositions = [] {
    std::array<std::array<int16_t, kMostBlocksOfASection>, kDifSections> positions {};
    for (auto &section : positions) {
        section.fill(-1);
    }
    for (int b = 0; b < kDifBlocksPerSequence; ++b) {
        positions[kDifSequenceLayout[b].section][kDifSequenceLayout[b].number] =
            static_cast<int16_t>(b);
    }
    return positions;
}();

}  // namespace detail

// Position (0..149) within its DIF sequence of the block with this ID, or -1
// when no sequence has such a block.
constexpr int difBlockPosition(int section, int number)
{
    if (section < 0 || section >= kDifSections || number < 0 || number >= kMostBlocksOfASection) {
        return -1;
    }
    return detail::kDifBlockPositions[section][number];
}

// Byte offset within its DIF sequence of a block that exists.
constexpr int difBlockOffset(int section, int number)
{
    return kDifBlockSize * difBlockPosition(section, number);
}

}  // namespace dv
