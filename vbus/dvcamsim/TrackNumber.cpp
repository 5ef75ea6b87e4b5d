/*
 * Stamps consecutive track numbers into a frame in place, one per DIF sequence, touching only the
 * two ID bytes of each subcode sync block.
 */
#include "vbus/dvcamsim/TrackNumber.h"

namespace dvcamsim {

namespace {
constexpr std::size_t kSequenceSize = 12000;
constexpr std::size_t kBlockSize = 80;
constexpr std::size_t kSyncBlockSize = 8;
constexpr int kSyncBlocksPerBlock = 6;
}  // namespace

void stampTrackNumbers(std::uint8_t *frame, std::size_t size, std::uint32_t firstTrack)
{
    const int sequences = size >= 12 * kSequenceSize ? 12 : 10;
    for (int s = 0; s < sequences; ++s) {
        const std::uint32_t track = (firstTrack + std::uint32_t(s)) & kTrackNumberMask;
        const std::uint32_t value = track << 1 | 1;  // the blank flag in the lowest bit
        for (int b = 0; b < 2; ++b) {
            // Block 0 of a sequence is its header, so the two subcode blocks are 1 and 2.
            std::uint8_t *block = frame + kSequenceSize * std::size_t(s) + kBlockSize * (1 + b);
            for (int k = 0; k < kSyncBlocksPerBlock; ++k) {
                // Track 100 gives value 201 (0xC9): sync blocks 0 and 3 carry C9, the others 0.
                const std::uint8_t byte = std::uint8_t(value >> (8 * (k % 3)));
                std::uint8_t *id = block + 3 + kSyncBlockSize * std::size_t(k);
                id[0] = std::uint8_t((id[0] & 0xF0) | byte >> 4);
                id[1] = std::uint8_t((byte & 0x0F) << 4 | (b * kSyncBlocksPerBlock + k));
            }
        }
    }
}

}  // namespace dvcamsim
