#include "capture/health/frame_health.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kNoInfo = 0xFF;  // the pack id of "no information"

// Pack ids (IEC 61834-4).
constexpr unsigned char kAudioSource = 0x50;
constexpr unsigned char kAudioSourceControl = 0x51;
constexpr unsigned char kTimeCode = 0x13;
constexpr unsigned char kVideoSourceControl = 0x61;
constexpr unsigned char kRecordingDate = 0x62;
constexpr unsigned char kRecordingTime = 0x63;

// Block positions within a DIF sequence (dv::kDifSequenceLayout): header,
// two subcode, three VAUX, then nine groups of one audio and fifteen video
// blocks.
constexpr int kFirstSubcodeBlock = 1;
constexpr int kFirstVauxBlock = 3;
constexpr int kFirstGroupBlock = 6;
constexpr int kGroupBlocks = 16;
static_assert(dv::difBlockPosition(dv::kSubcodeSection, 0) == kFirstSubcodeBlock);
static_assert(dv::difBlockPosition(dv::kVauxSection, 0) == kFirstVauxBlock);
static_assert(dv::difBlockPosition(dv::kAudioSection, 0) == kFirstGroupBlock);
static_assert(dv::difBlockPosition(dv::kAudioSection, 1) == kFirstGroupBlock + kGroupBlocks);
static_assert(dv::difBlockPosition(dv::kVideoSection, 0) == kFirstGroupBlock + 1);

// A subcode DIF block: the block ID, then six sync blocks of eight bytes
// (ID0, ID1, ID parity, a five-byte pack).
constexpr int kSyncBlocks = 6;
constexpr int kSyncBlockSize = 8;
constexpr int kSyncBlockPack = 3;
// A VAUX DIF block: the block ID, then fifteen packs.
constexpr int kVauxPacks = 15;
constexpr int kPackSize = 5;
// An audio DIF block: the block ID, one AAUX pack, 72 bytes of samples.
constexpr int kAudioPack = 3;
constexpr int kAudioData = 8;
constexpr int kAudioDataSize = 72;

// The 23-bit absolute track number of "no information" (all ones).
constexpr uint32_t kNoTrackNumber = 0x7FFFFF;
constexpr int kAudioBlocks = 9;  // of a DIF sequence
constexpr int kVauxBlocks = 3;

// Audio blocks filled with the error code: 16-bit samples are two bytes,
// most significant first (0x8000 is 80 00); two 12-bit samples share three
// bytes, the first's and second's eight high bits then their low four bits
// (0x800 and 0x800 are 80 80 00).
struct ErrorPatterns {
    unsigned char sixteen[kAudioDataSize];
    unsigned char twelve[kAudioDataSize];
};

constexpr ErrorPatterns kErrorPatterns = [] {
    ErrorPatterns p {};
    for (int i = 0; i < kAudioDataSize; ++i) {
        p.sixteen[i] = i % 2 == 0 ? 0x80 : 0x00;
        p.twelve[i] = i % 3 == 2 ? 0x00 : 0x80;
    }
    return p;
}();

bool hasErrorSample16(const unsigned char *data)
{
    for (int i = 0; i < kAudioDataSize; i += 2) {
        if (data[i] == 0x80 && data[i + 1] == 0x00) {
            return true;
        }
    }
    return false;
}

bool hasErrorSample12(const unsigned char *data)
{
    for (int i = 0; i < kAudioDataSize; i += 3) {
        if ((data[i] == 0x80 && (data[i + 2] & 0xF0) == 0) ||
            (data[i + 1] == 0x80 && (data[i + 2] & 0x0F) == 0)) {
            return true;
        }
    }
    return false;
}

// The absolute track number one copy of a subcode DIF block's ID parts
// holds: three sync blocks (`first`, first + 1, first + 2) carry its low,
// middle and high byte, each byte split over the low nibble of ID0 and the
// high nibble of ID1; the low byte's lowest bit is the blank flag. Only ID
// parts whose sync block number and first-half flag are those of their
// place are read. kNoTrackNumber when the copy is not readable.
uint32_t trackNumber(const unsigned char *block, int blockIndex, int first, bool firstHalf)
{
    unsigned bytes[3];
    for (int k = 0; k < 3; ++k) {
        const unsigned char *id = block + 3 + (first + k) * kSyncBlockSize;
        const int syncBlockNumber = blockIndex * kSyncBlocks + first + k;
        if ((id[1] & 0x0F) != syncBlockNumber || ((id[0] & 0x80) != 0) != firstHalf) {
            return kNoTrackNumber;
        }
        bytes[k] = static_cast<unsigned>((id[0] & 0x0F) << 4 | id[1] >> 4);
    }
    return bytes[2] << 15 | bytes[1] << 7 | bytes[0] >> 1;
}

int audioRateOf(const unsigned char *sourcePack)
{
    switch ((sourcePack[4] >> 3) & 0x07) {
    case 0:
        return 48000;
    case 1:
        return 44100;
    case 2:
        return 32000;
    default:
        return 0;
    }
}

// Channels one half of the frame carries by its AAUX source pack: none when
// its audio mode says "no information", else one or two by CHN.
int channelsOf(const unsigned char *sourcePack)
{
    if ((sourcePack[2] & 0x0F) == 0x0F) {
        return 0;
    }
    const int chn = (sourcePack[2] >> 5) & 0x03;
    return chn == 1 ? 2 : 1;
}

}  // namespace

FrameHealth analyseFrame(const unsigned char *frame, int size, const FrameArrival &arrival)
{
    FrameHealth health;
    analyseFrame(frame, size, arrival, health);
    return health;
}

void analyseFrame(
    const unsigned char *frame, int size, const FrameArrival &arrival, FrameHealth &health)
{
    health = FrameHealth();
    health.packetsLost = arrival.packetsLost;
    if (frame == nullptr || size < dv::kDifBlockSize) {
        health.sequencesMissing = health.sequences;
        return;
    }
    const bool pal = dv::isPalFrame(frame);
    const int sequences = dv::sequencesOf(pal);
    const int inBuffer = std::min(size / dv::kDifSequenceSize, sequences);
    const uint16_t arrived = static_cast<uint16_t>(arrival.sequencesWhole & ((1u << inBuffer) - 1));
    const int application = frame[4] & 0x07;  // APT: 0 for IEC 61834, 1 for SMPTE 314M

    health.pal = pal;
    health.sequences = sequences;
    health.sequencesArrived = arrived;
    health.qualities.pal = pal;
    health.qualities.chroma420 = pal && application == 0;

    bool anySubcodePack = false;
    bool anyVauxPack = false;
    bool anyAauxPack = false;
    const unsigned char *subcodeDate = nullptr;
    const unsigned char *subcodeTime = nullptr;
    const unsigned char *vauxDate = nullptr;
    const unsigned char *vauxTime = nullptr;
    const unsigned char *videoControl = nullptr;
    const unsigned char *audioControl = nullptr;
    const unsigned char *audioSource[2] = {nullptr, nullptr};  // first and second half
    uint32_t track = kNoTrackNumber;
    std::array<uint16_t, 16> arbitrary {};  // the ID's sequence number bits, by value

    for (int s = 0; s < sequences; ++s) {
        if ((arrived >> s & 1) == 0) {
            ++health.sequencesMissing;
            continue;
        }
        const unsigned char *sequence = frame + s * dv::kDifSequenceSize;
        const bool firstHalf = s < sequences / 2;

        for (int b = 0; b < 2; ++b) {
            const unsigned char *block = sequence + (kFirstSubcodeBlock + b) * dv::kDifBlockSize;
            for (int k = 0; k < kSyncBlocks; ++k) {
                const unsigned char *pack = block + 3 + k * kSyncBlockSize + kSyncBlockPack;
                if (pack[0] == kNoInfo) {
                    continue;
                }
                anySubcodePack = true;
                if (pack[0] == kTimeCode) {
                    if (!health.timeCode) {
                        health.timeCode = decodeTimeCodePack(pack, pal);
                    }
                } else if (pack[0] == kRecordingDate) {
                    subcodeDate = subcodeDate ? subcodeDate : pack;
                } else if (pack[0] == kRecordingTime) {
                    subcodeTime = subcodeTime ? subcodeTime : pack;
                }
            }
            for (int copy = 0; copy < 2 && track == kNoTrackNumber; ++copy) {
                const uint32_t number = trackNumber(block, b, 3 * copy, firstHalf);
                if (number != kNoTrackNumber) {
                    // Tracks count up by one a DIF sequence: the frame's first.
                    track = number >= static_cast<uint32_t>(s) ? number - s : number;
                }
            }
        }

        for (int b = 0; b < 3; ++b) {
            const unsigned char *block = sequence + (kFirstVauxBlock + b) * dv::kDifBlockSize;
            for (int k = 0; k < kVauxPacks; ++k) {
                const unsigned char *pack = block + 3 + k * kPackSize;
                if (pack[0] == kNoInfo) {
                    continue;
                }
                anyVauxPack = true;
                if (pack[0] == kVideoSourceControl) {
                    videoControl = videoControl ? videoControl : pack;
                } else if (pack[0] == kRecordingDate) {
                    vauxDate = vauxDate ? vauxDate : pack;
                } else if (pack[0] == kRecordingTime) {
                    vauxTime = vauxTime ? vauxTime : pack;
                }
            }
        }

        auto &staCounts = health.staBySequence[s];
        for (int g = 0; g < FrameHealth::kAudioBlocksPerSequence; ++g) {
            const unsigned char *group =
                sequence + (kFirstGroupBlock + g * kGroupBlocks) * dv::kDifBlockSize;
            const unsigned char *pack = group + kAudioPack;
            if (pack[0] != kNoInfo) {
                anyAauxPack = true;
                if (pack[0] == kAudioSource) {
                    const unsigned char *&source = audioSource[firstHalf ? 0 : 1];
                    source = source ? source : pack;
                } else if (pack[0] == kAudioSourceControl) {
                    audioControl = audioControl ? audioControl : pack;
                }
            }
            for (int v = 1; v < kGroupBlocks; ++v) {
                const unsigned char *video = group + v * dv::kDifBlockSize;
                ++staCounts[video[3] >> 4];
                ++arbitrary[video[0] & 0x0F];
            }
        }
    }

    // ---- video totals ----
    for (int s = 0; s < sequences; ++s) {
        const bool even = s % 2 == 0;
        for (int value = 0; value < FrameHealth::kStaValues; ++value) {
            const int n = health.staBySequence[s][value];
            health.sta[value] = static_cast<uint16_t>(health.sta[value] + n);
            if (even) {
                health.staEven[value] = static_cast<uint16_t>(health.staEven[value] + n);
            }
        }
    }
    const int arrivedCount = sequences - health.sequencesMissing;
    health.videoBlocks = arrivedCount * FrameHealth::kVideoBlocksPerSequence;
    health.videoBlocksConcealed = health.videoBlocks - health.sta[0];
    health.fullyConcealedVideo =
        health.videoBlocks > 0 && health.videoBlocksConcealed == health.videoBlocks;

    // ---- audio ----
    const unsigned char *source = audioSource[0] ? audioSource[0] : audioSource[1];
    const bool quantisationKnown = source != nullptr;
    health.audioTwelveBit = quantisationKnown && (source[4] & 0x07) == 1;
    const bool sixteen = !quantisationKnown || !health.audioTwelveBit;
    const bool twelve = !quantisationKnown || health.audioTwelveBit;
    for (int s = 0; s < sequences; ++s) {
        if ((arrived >> s & 1) == 0) {
            continue;
        }
        const unsigned char *sequence = frame + s * dv::kDifSequenceSize;
        int errors = 0;
        for (int g = 0; g < FrameHealth::kAudioBlocksPerSequence; ++g) {
            const unsigned char *data =
                sequence + (kFirstGroupBlock + g * kGroupBlocks) * dv::kDifBlockSize + kAudioData;
            const bool filled =
                (sixteen && std::memcmp(data, kErrorPatterns.sixteen, kAudioDataSize) == 0) ||
                (twelve && std::memcmp(data, kErrorPatterns.twelve, kAudioDataSize) == 0);
            if (filled) {
                ++errors;
                ++health.audioBlocksWithErrorSamples;
            } else if ((sixteen && hasErrorSample16(data)) || (twelve && hasErrorSample12(data))) {
                ++health.audioBlocksWithErrorSamples;
            }
        }
        health.audioErrorBySequence[s] = static_cast<uint8_t>(errors);
        health.audioErrorBlocks += errors;
        if (s % 2 == 0) {
            health.audioErrorBlocksEven += errors;
        }
    }
    health.audioBlocks = arrivedCount * FrameHealth::kAudioBlocksPerSequence;
    health.fullyConcealedAudio =
        health.audioBlocks > 0 && health.audioErrorBlocks == health.audioBlocks;

    // ---- stamps ----
    if (subcodeDate && subcodeTime) {
        health.recorded = decodeRecordingTime(subcodeDate, subcodeTime);
    }
    if (!health.recorded && vauxDate && vauxTime) {
        health.recorded = decodeRecordingTime(vauxDate, vauxTime);
    }
    if (track != kNoTrackNumber) {
        health.absoluteTrack = track;
    }
    int most = 0;
    for (int value = 0; value < 16; ++value) {
        if (arbitrary[value] > arbitrary[most]) {
            most = value;
        }
    }
    health.sequenceNumber = arbitrary[most] > 0 ? most : 0xF;
    // REC ST and REC END are active low: bits 7 and 6 of PC2.
    health.recordingStart = (audioControl && (audioControl[2] & 0x80) == 0) ||
        (videoControl && (videoControl[2] & 0x80) == 0);
    health.recordingEnd = audioControl && (audioControl[2] & 0x40) == 0;
    if (arrivedCount > 0) {
        health.noSubcodePacks = !anySubcodePack;
        health.noVideoPacks = !anyVauxPack;
        health.noAudioPacks = !anyAauxPack;
    }

    // ---- qualities ----
    if (videoControl) {
        // DISP, bits 2-0 of PC2: 16:9 full format is 010, and 111 on
        // IEC 61834 tapes; the rest are pictures in a 4:3 frame.
        const int display = videoControl[2] & 0x07;
        health.qualities.aspect = display == 2 || (display == 7 && application == 0)
            ? FrameQualities::kAspect16x9
            : FrameQualities::kAspect4x3;
    }
    if (source) {
        health.qualities.audioRate = audioRateOf(source);
    }
    if (audioSource[0] && audioSource[1]) {
        health.qualities.audioChannels = channelsOf(audioSource[0]) + channelsOf(audioSource[1]);
    }
}

void markLostSequences(unsigned char *frame, int size, uint16_t sequencesWhole)
{
    if (frame == nullptr || size < dv::kDifSequenceSize) {
        return;
    }
    const int sequences =
        std::min(dv::sequencesOf(dv::isPalFrame(frame)), size / dv::kDifSequenceSize);
    // The audio error code: 0x8000 for 16-bit samples (two bytes, most
    // significant first), 0x800 for 12-bit ones (two samples in three bytes).
    const bool twelveBit = analyseFrame(frame, size).audioTwelveBit;
    for (int s = 0; s < sequences; ++s) {
        if ((sequencesWhole >> s & 1) != 0) {
            continue;
        }
        unsigned char *sequence = frame + s * dv::kDifSequenceSize;
        // Its subcode and VAUX: "no information", and the subcode's sync
        // block numbers out of range, so that neither the time code nor the
        // track number of the frame before is read as this frame's.
        for (int b = 0; b < 2; ++b) {
            unsigned char *block = sequence + (kFirstSubcodeBlock + b) * dv::kDifBlockSize;
            for (int k = 0; k < kSyncBlocks; ++k) {
                unsigned char *syncBlock = block + 3 + k * kSyncBlockSize;
                syncBlock[1] = static_cast<unsigned char>(syncBlock[1] | 0x0F);
                std::memset(syncBlock + kSyncBlockPack, kNoInfo, kPackSize);
            }
        }
        for (int b = 0; b < kVauxBlocks; ++b) {
            std::memset(sequence + (kFirstVauxBlock + b) * dv::kDifBlockSize + 3, kNoInfo,
                kVauxPacks * kPackSize);
        }
        for (int v = 0; v < dv::kMostBlocksOfASection; ++v) {
            unsigned char *block = sequence + dv::difBlockOffset(dv::kVideoSection, v);
            block[3] = static_cast<unsigned char>(0xF0 | (block[3] & 0x0F));
        }
        for (int a = 0; a < kAudioBlocks; ++a) {
            unsigned char *data = sequence + dv::difBlockOffset(dv::kAudioSection, a) + kAudioData;
            for (int i = 0; i < dv::kDifBlockSize - kAudioData; ++i) {
                data[i] = twelveBit ? (i % 3 == 2 ? 0x00 : 0x80) : (i % 2 == 0 ? 0x80 : 0x00);
            }
        }
    }
}
