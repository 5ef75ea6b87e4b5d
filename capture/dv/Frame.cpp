/*
 * Reads the metadata and the sound out of one raw DV frame held in `data`. The getters search the
 * frame for a numbered pack through CopyPackAt and decode its fields. ExtractAudio takes rate and
 * sample count from GetAudioInfo, then looks up where each sample lies in position tables that the
 * first Frame constructed builds and all frames share. Nothing is cached per frame, so the answers
 * follow whatever `data` holds at the time of the call.
 */
#include "capture/dv/Frame.h"

#include <cstring>

bool Frame::maps_initialized = false;
// The position tables give, for a sample's index in playing order, its byte offset from the start
// of the frame.
int32_t Frame::palmap_ch1[Frame::kMapSize];
int32_t Frame::palmap_ch2[Frame::kMapSize];
int32_t Frame::palmap_2ch1[Frame::kMapSize];
int32_t Frame::ntscmap_ch1[Frame::kMapSize];
int32_t Frame::ntscmap_ch2[Frame::kMapSize];
int32_t Frame::ntscmap_2ch1[Frame::kMapSize];
// Indexed by a 12-bit audio code, gives the 16-bit sample it expands to.
int16_t Frame::compmap[4096];

namespace {

// One BCD field: units in bits 3-0, tens in the bits selected by tensMask.
int bcd(unsigned char byte, unsigned char tensMask)
{
    // The mask drops flag bits that share the byte with the tens: 0xD9 with mask 0x70 gives 5 * 10
    // + 9 = 59.
    return ((byte & tensMask) >> 4) * 10 + (byte & 0x0F);
}

// Fills the three position tables of one video system. `sequences` is 6 for
// 625/50 (half of 12) and 5 for 525/60; a channel-2 sample sits in the same
// place of the second half of the frame.
void buildAudioMap(int used, int sequences, int32_t *ch1, int32_t *ch2, int32_t *twoCh1)
{
    const int perBlockRow = 9 * sequences;  // 54 or 45
    const int perBlock = 3 * sequences;     // 18 or 15
    const int halfFrame = sequences * Frame::kSequenceSize;
    for (int i = 0; i < Frame::kMapSize; ++i) {
        ch1[i] = ch2[i] = twoCh1[i] = 0;
    }
    for (int i = 0; i < used; ++i) {
        // Neighbouring samples are spread over sequences and blocks. For 625/50, sample 1 lies in
        // sequence 2, block 3, and sample 18 in sequence 0, block 1. Sample 54 is back in sequence
        // 0, block 0, one 2-byte step further on.
        const int seq = (i / 3 + 2 * (i % 3)) % sequences;
        const int blk = 3 * (i % 3) + (i % perBlockRow) / perBlock;
        const int base = Frame::kSequenceSize * seq + dv::difBlockOffset(dv::kAudioSection, blk);
        // The samples start at byte 8 of a block, after the 3 ID bytes and the 5-byte AAUX pack.
        ch1[i] = base + 8 + 2 * (i / perBlockRow);
        ch2[i] = ch1[i] + halfFrame;
        // Here 3 bytes hold a left and a right 12-bit sample together, so one table serves both
        // channels.
        twoCh1[i] = base + 8 + 3 * (i / perBlockRow);
    }
}

void buildCompMap(int16_t *map)
{
    for (int k = 0; k < 512; ++k) {
        map[k] = static_cast<int16_t>(k);
    }
    // Six segments of 256 codes, each with twice the step of the one before.
    for (int segment = 0; segment < 6; ++segment) {
        // Segments join without a gap: segment 0 takes codes 512 to 767 to 512 to 1022 in steps of
        // 2, and segment 1 goes on at 1024 in steps of 4. The last code, 2047, gives 16384 + 64 *
        // 255 = 32704, which still fits 16 bits.
        const int first = 512 + 256 * segment;
        const int start = 512 << segment;
        const int step = 2 << segment;
        for (int k = first; k < first + 256; ++k) {
            map[k] = static_cast<int16_t>(start + step * (k - first));
        }
    }
    // The negative half mirrors the positive one, which must be filled first: 4095 gives ~0 = -1
    // and 2048 gives ~32704 = -32705.
    for (int k = 2048; k < 4096; ++k) {
        map[k] = static_cast<int16_t>(~map[4095 - k]);
    }
}

}  // namespace

Frame::Frame() : byte_count(0)
{
    std::memset(data, 0, sizeof data);
    if (!maps_initialized) {
        BuildMaps();
        maps_initialized = true;
    }
}

void Frame::BuildMaps()
{
    buildAudioMap(kPalMapUsed, 6, palmap_ch1, palmap_ch2, palmap_2ch1);
    buildAudioMap(kNtscMapUsed, 5, ntscmap_ch1, ntscmap_ch2, ntscmap_2ch1);
    buildCompMap(compmap);
}

bool Frame::IsPAL() const
{
    return dv::isPalFrame(data);
}

int Frame::GetFrameSize() const
{
    return dv::frameSizeOf(IsPAL());
}

bool Frame::IsComplete() const
{
    // byte_count starts at 0 and is not derived from `data`, so whoever fills the frame must set
    // it too.
    return byte_count == GetFrameSize();
}

bool Frame::CopyPackAt(int position, int packNum, Pack &pack) const
{
    // A pack begins with its own number, so its fields start at data[1]. On a mismatch `pack`
    // stays untouched.
    if (data[position] != packNum) {
        return false;
    }
    std::memcpy(pack.data, data + position, sizeof pack.data);
    return true;
}

bool Frame::GetSSYBPack(int packNum, Pack &pack) const
{
    for (int s = 0; s < SequenceCount(); ++s) {
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 6; ++k) {
                // The first pack follows the 3-byte block ID and a 3-byte subcode ID; the stride
                // of 8 is one such ID plus a 5-byte pack. The first match in frame order wins.
                if (CopyPackAt(
                        kSequenceSize * s + dv::difBlockOffset(dv::kSubcodeSection, j) + 6 + 8 * k,
                        packNum, pack)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool Frame::GetVAUXPack(int packNum, Pack &pack) const
{
    for (int s = 0; s < SequenceCount(); ++s) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 15; ++k) {
                // Fifteen 5-byte packs follow the block ID without IDs of their own.
                if (CopyPackAt(
                        kSequenceSize * s + dv::difBlockOffset(dv::kVauxSection, j) + 3 + 5 * k,
                        packNum, pack)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool Frame::GetAAUXPack(int packNum, Pack &pack) const
{
    for (int s = 0; s < SequenceCount(); ++s) {
        for (int k = 0; k < 9; ++k) {
            if (CopyPackAt(kSequenceSize * s + dv::difBlockOffset(dv::kAudioSection, k) + 3,
                    packNum, pack)) {
                return true;
            }
        }
    }
    return false;
}

bool Frame::GetTimeCode(TimeCode &timeCode) const
{
    Pack tc;
    if (!GetSSYBPack(0x13, tc)) {
        return false;
    }
    timeCode.frame_number = bcd(tc.data[1], 0x30);
    timeCode.seconds = bcd(tc.data[2], 0x70);
    timeCode.minutes = bcd(tc.data[3], 0x70);
    timeCode.hours = bcd(tc.data[4], 0x30);
    return true;
}

bool Frame::GetRecordingDate(struct tm &recDate) const
{
    Pack date;
    Pack time;
    if (!GetSSYBPack(0x62, date) || !GetSSYBPack(0x63, time)) {
        return false;
    }
    const int day = bcd(date.data[2], 0x30);
    const int month = bcd(date.data[3], 0x10);
    const int yy = bcd(date.data[4], 0xF0);
    const int year = yy <= 24 ? 2000 + yy : 1900 + yy;

    recDate.tm_sec = bcd(time.data[2], 0x70);
    recDate.tm_min = bcd(time.data[3], 0x70);
    recDate.tm_hour = bcd(time.data[4], 0x30);
    recDate.tm_mday = day;
    recDate.tm_mon = month - 1;
    recDate.tm_year = year - 1900;
    // mktime works out both day fields itself, and the -1 in tm_isdst makes it decide on daylight
    // saving time. The date is taken as local time.
    recDate.tm_wday = -1;
    recDate.tm_yday = -1;
    recDate.tm_isdst = -1;
    return mktime(&recDate) != static_cast<time_t>(-1);
}

bool Frame::GetAudioInfo(AudioInfo &info) const
{
    Pack aaux;
    if (!GetAAUXPack(0x50, aaux)) {
        return false;
    }
    const int afSize = aaux.data[1] & 0x3F;
    const int code = (aaux.data[4] >> 3) & 7;
    const bool fifty = (aaux.data[3] & 0x20) != 0;
    info.field_rate = fifty ? 50 : 60;

    // Minimum samples per frame for each rate; AF_SIZE counts up from there.
    struct Row {
        int code;
        int rate;
        int min50;
        int min60;
    };
    static constexpr Row rows[] = {
        {0, 48000, 1896, 1580},
        {1, 44100, 1742, 1452},
        {2, 32000, 1264, 1053},
    };
    // A code without a row leaves rate and count as the caller set them, yet the result is still
    // true. ExtractAudio passes a zeroed struct, so it then returns 0.
    for (const Row &row : rows) {
        if (row.code == code) {
            info.sample_rate = row.rate;
            // For 48 kHz at 50 fields, an afSize of 24 gives 1896 + 24 = 1920 samples.
            info.sample_count = (fifty ? row.min50 : row.min60) + afSize;
            break;
        }
    }
    return true;
}

bool Frame::IsNewRecording() const
{
    Pack control;
    // The flag is inverted: a cleared bit 7 marks a new recording. Without the pack the answer is
    // false.
    return GetAAUXPack(0x51, control) && (control.data[2] & 0x80) == 0;
}

int Frame::ExtractAudio(void *buffer) const
{
    AudioInfo info {};
    if (!GetAudioInfo(info)) {
        return 0;
    }
    // Output is interleaved stereo, 16 bits with the low byte first, so the buffer needs 4 bytes
    // per sample: up to (1896 + 63) * 4 = 7836.
    auto *out = static_cast<unsigned char *>(buffer);
    const bool pal = IsPAL();

    // 32 kHz may be recorded either as 12-bit pairs (the two-channel-pair
    // mode of consumer camcorders) or as plain 16-bit samples; the AAUX
    // quantization field (PC4 bits 2-0: 0 = 16-bit, 1 = 12-bit) says which.
    // Reading 16-bit samples as 12-bit pairs would turn them into noise.
    Pack source;
    // The result can be ignored because GetAudioInfo has just found this same pack.
    GetAAUXPack(0x50, source);
    const bool twelveBit = (source.data[4] & 0x07) == 1;

    if (info.sample_rate == 48000 || info.sample_rate == 44100 ||
        (info.sample_rate == 32000 && !twelveBit)) {
        const int32_t *ch1 = pal ? palmap_ch1 : ntscmap_ch1;
        const int32_t *ch2 = pal ? palmap_ch2 : ntscmap_ch2;
        // The frame stores the high byte first, hence the swapped order below.
        for (int i = 0; i < info.sample_count; ++i) {
            const unsigned char *p = data + ch1[i];
            const unsigned char *q = data + ch2[i];
            *out++ = p[1];
            *out++ = p[0];
            *out++ = q[1];
            *out++ = q[0];
        }
    } else if (info.sample_rate == 32000) {
        const int32_t *map = pal ? palmap_2ch1 : ntscmap_2ch1;
        for (int i = 0; i < info.sample_count; ++i) {
            const unsigned char *p = data + map[i];
            // The third byte holds the low 4 bits of both codes, left in its upper half: 0x12 0x34
            // 0x56 gives left 0x125 and right 0x346, which expand to 293 and 1304. The unsigned
            // type keeps the shift for the high byte free of sign bits.
            const uint16_t left = static_cast<uint16_t>(compmap[(p[0] << 4) | (p[2] >> 4)]);
            const uint16_t right = static_cast<uint16_t>(compmap[(p[1] << 4) | (p[2] & 0x0F)]);
            *out++ = left & 0xFF;
            *out++ = left >> 8;
            *out++ = right & 0xFF;
            *out++ = right >> 8;
        }
    } else {
        return 0;
    }
    return info.sample_count * 4;
}
