// Absolute track numbers in the subcode: each DIF sequence of a frame is
// one track on tape, and the ID parts of its subcode sync blocks carry the
// number of that track counted from the tape's beginning, so that a capture
// can tell where on the tape a frame was read even where the time code
// starts again. A 625/50 frame F of a tape of one system holds tracks 12F
// to 12F + 11, a 525/60 one 10F to 10F + 9; on a tape that changes system
// the tracks of the frames before add up.
//
// Layout, in each of a sequence's two subcode DIF blocks (6 sync blocks of
// 8 bytes after the block's 3-byte ID: ID0, ID1, a parity byte, a pack):
// the 24-bit value (track number << 1 | blank flag) is written twice, in
// sync blocks 0-2 and 3-5 of the block, low byte first; each byte's high
// nibble goes into the low nibble of ID0 and its low nibble into the high
// nibble of ID1. The low nibble of ID1 is the sync block's number in the
// track's subcode area: 0-5 in the first block, 6-11 in the second. ID0's
// high nibble (the half-of-channel flag and the application or tag bits)
// stays as recorded. FFmpeg's DV muxer leaves the track number all ones
// ("no information") and numbers the sync blocks of both blocks 0-5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dvcamsim {

// The most a track number holds (23 bits); all ones is "no information".
constexpr std::uint32_t kTrackNumberMask = 0x7FFFFF;

// Writes the track numbers of a whole frame of `size` bytes (144000: 12
// sequences, else 10) whose first DIF sequence is track `firstTrack`. The
// blank flag is written 1 (the recording goes on without a gap).
void stampTrackNumbers(std::uint8_t *frame, std::size_t size, std::uint32_t firstTrack);

}  // namespace dvcamsim
