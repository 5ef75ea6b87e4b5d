// What one DV frame says about the tape it came from: the facts an
// archivist needs to judge a transfer frame by frame, read from the frame's
// bytes as IEC 61834-2/-4 (consumer DV) and SMPTE 314M lay them out, and
// from what the receiver knows of its arrival.
//
//   - video: the STA field of every video DIF block (bits 7-4 of its byte 3),
//     the decoder's word for how the deck treated the macroblock (0 good;
//     2, 4, 6 concealed with continuity; 10, 12, 14 concealed without; 7 an
//     error code in the block; 15 an error of unknown position);
//   - audio: audio DIF blocks filled with the error code (0x8000 for 16-bit
//     samples, 0x800 for 12-bit ones, as the AAUX source pack's quantisation
//     says) -- what DVRescue's schema counts as `aud t="1"` -- and, for
//     information, the blocks with at least one such sample;
//   - the tape's own stamps: time code (subcode pack 0x13), recording date
//     and time (0x62/0x63 from the subcode, else from VAUX), absolute track
//     number (the ABST of the subcode sync blocks' ID parts), the sequence
//     number (the "arbitrary" bits of the DIF block IDs, `seqn`), the
//     recording start and end flags;
//   - which sections carry no pack at all, whether every video or audio
//     block of the frame is concealed, and the frame's qualities (system,
//     chroma subsampling, aspect ratio, audio rate and channels).
//
// DIF sequences that did not arrive whole are left out of every count and
// every pack look-up: their bytes are left over from an earlier frame.
//
// Pure logic on a byte buffer: no allocation, no toolkit. Fast enough to run
// on every captured frame (a few microseconds for a 625/50 frame in a
// release build; bench/capture/health measures it).
#pragma once

#include "capture/dv/NewRecording.h"
#include "common/dv/dvformat.h"

#include <array>
#include <cstdint>
#include <optional>

// What the receiver knows of the frame's arrival. A frame read from a file
// arrived whole: the default.
struct FrameArrival {
    // Bit s set: DIF sequence s arrived whole. Bits past the system's
    // sequences are ignored.
    uint16_t sequencesWhole = 0xFFFF;
    // Data packets the bus lost since the frame before (those of this frame
    // show as sequences missing; the rest took whole frames with them).
    int packetsLost = 0;
};

// The values of a DV stream that DVRescue groups frames by. A value that a
// frame does not carry (its pack is missing) is "unknown", which never
// differs from a known one.
struct FrameQualities {
    bool pal = true;         // 720x576 at 25 Hz, else 720x480 at 30000/1001 Hz
    bool chroma420 = true;   // 4:2:0 (625/50 of IEC 61834), else 4:1:1
    int aspect = 0;          // 0 unknown, kAspect4x3 or kAspect16x9
    int audioRate = 0;       // 48000, 44100, 32000; 0 unknown
    int audioChannels = -1;  // 0 to 4; -1 unknown

    static constexpr int kAspect4x3 = 1;
    static constexpr int kAspect16x9 = 2;

    bool operator==(const FrameQualities &) const = default;
};

struct FrameHealth {
    static constexpr int kStaValues = 16;
    static constexpr int kVideoBlocksPerSequence = 135;
    static constexpr int kAudioBlocksPerSequence = 9;

    // ---- the system and the arrival ----
    bool pal = true;
    int sequences = dv::kPalSequences;  // of the system: 12 or 10
    uint16_t sequencesArrived = 0;      // bit s: sequence s arrived whole (and is in the buffer)
    int sequencesMissing = 0;
    int packetsLost = 0;

    // ---- video ----
    // Video blocks by STA value: per DIF sequence, in the whole frame, and
    // in the even-numbered sequences. Index 0 counts the good blocks.
    std::array<std::array<uint8_t, kStaValues>, dv::kPalSequences> staBySequence {};
    std::array<uint16_t, kStaValues> sta {};
    std::array<uint16_t, kStaValues> staEven {};
    int videoBlocks = 0;           // in the sequences that arrived
    int videoBlocksConcealed = 0;  // of them with a non-zero STA

    // ---- audio ----
    bool audioTwelveBit = false;  // the AAUX source pack's quantisation (16-bit when unknown)
    // Audio blocks filled with the error code: per DIF sequence, in the
    // whole frame, and in the even-numbered sequences.
    std::array<uint8_t, dv::kPalSequences> audioErrorBySequence {};
    int audioErrorBlocks = 0;
    int audioErrorBlocksEven = 0;
    // Audio blocks with at least one error-code sample (the filled ones
    // too): for information, no part of the report.
    int audioBlocksWithErrorSamples = 0;
    int audioBlocks = 0;  // in the sequences that arrived

    // ---- the tape's stamps ----
    std::optional<TapeTimeCode> timeCode;   // subcode pack 0x13
    std::optional<int64_t> recorded;        // 0x62 + 0x63, as decodeRecordingTime gives it
    std::optional<uint32_t> absoluteTrack;  // ABST of the frame's first track (DIF sequence 0)
    int sequenceNumber = 0xF;               // 0..11 counting, 0xF: none
    bool recordingStart = false;  // REC ST of the AAUX (0x51) or VAUX (0x61) source control pack
    bool recordingEnd = false;    // REC END of the AAUX source control pack (VAUX has none)
    bool noSubcodePacks = false;  // no pack in the subcode of the sequences that arrived
    bool noVideoPacks = false;    // no VAUX pack
    bool noAudioPacks = false;    // no AAUX pack
    bool fullyConcealedVideo = false;  // every video block that arrived has a non-zero STA
    bool fullyConcealedAudio = false;  // every audio block that arrived is filled with errors

    FrameQualities qualities;

    // Video blocks with this STA value in sequence `s`.
    int staIn(int s, int value) const { return staBySequence[s][value]; }
    bool concealed() const { return videoBlocksConcealed > 0; }
    bool audioErrors() const { return audioErrorBlocks > 0; }
    bool whole() const { return sequencesMissing == 0; }
};

// Reads the facts of the frame in `frame` (`size` bytes: 144000 for 625/50,
// 120000 for 525/60; the header block's system flag decides which). DIF
// sequences that the buffer does not hold whole count as missing. A buffer
// shorter than a DIF block gives a frame with every sequence missing.
FrameHealth analyseFrame(const unsigned char *frame, int size, const FrameArrival &arrival = {});

// The same into an existing object, for callers that keep one.
void analyseFrame(
    const unsigned char *frame, int size, const FrameArrival &arrival, FrameHealth &health);

// Marks the DIF sequences of `frame` that did not arrive (bit s of
// `sequencesWhole` clear) as damaged in the frame's own bytes: every video
// block gets the error status STA 0xF, every audio block the audio error
// code, the subcode and VAUX packs "no information". What the receiver
// holds there is the frame before's data, which nothing else would tell;
// marked, any reader of the file sees those blocks as damaged, and a merge
// takes them from another pass.
void markLostSequences(unsigned char *frame, int size, uint16_t sequencesWhole);
