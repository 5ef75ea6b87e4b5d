// DV frames made by hand from the format's definition (IEC 61834-2/-4),
// for the tape-health tests: every DIF block with the ID its place calls
// for, the header's system flag, the subcode's sync block IDs and packs,
// VAUX and AAUX packs as a consumer camcorder writes them, silent audio and
// video blocks whose STA says "no error". Setters then change what a test
// looks at: time code, recording date, track numbers, sequence number, STA
// values, audio error codes, the flags and packs.
//
// Header only, with no test framework: the vmdv2avi tests make damaged
// files from it too.
#pragma once

#include "common/dv/dvformat.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace dvbuild {

class DvFrameBuilder {
public:
    static constexpr int kVideoBlocks = 135;
    static constexpr int kAudioBlocks = 9;

    // A clean frame of the system: time code 00:00:00:00, no recording
    // date, no track numbers, no sequence number (0xF), 48 kHz 16-bit
    // stereo, 4:3.
    explicit DvFrameBuilder(bool pal = true) : pal_(pal), bytes_(dv::frameSizeOf(pal), 0)
    {
        for (int s = 0; s < sequences(); ++s) {
            for (int b = 0; b < dv::kDifBlocksPerSequence; ++b) {
                unsigned char *block = blockAt(s, b);
                const dv::DifBlockId &id = dv::kDifSequenceLayout[b];
                std::memset(block + 3, id.section == dv::kVideoSection ? 0x00 : 0xFF, 77);
                if (id.section == dv::kAudioSection) {
                    std::memset(block + 8, 0x00, 72);  // silence
                }
                block[0] = static_cast<unsigned char>(id.section << 5 | 0x10 | 0x0F);
                block[1] = static_cast<unsigned char>(s << 4 | 0x07);
                block[2] = static_cast<unsigned char>(id.number);
            }
            // Header: system flag, APT 0 (IEC 61834), the areas' application ids.
            unsigned char *header = blockAt(s, 0);
            header[3] = static_cast<unsigned char>((pal ? 0x80 : 0x00) | 0x3F);
            header[4] = 0xF8;
            header[5] = header[6] = header[7] = 0x78;
            // Subcode: the sync blocks' IDs (no track number), packs "no information".
            for (int b = 0; b < 2; ++b) {
                for (int k = 0; k < 6; ++k) {
                    unsigned char *id = syncBlock(s, b, k);
                    id[0] = static_cast<unsigned char>((firstHalf(s) ? 0x80 : 0x00) | 0x0F);
                    id[1] = static_cast<unsigned char>(0xF0 | (6 * b + k));
                    id[2] = 0xFF;
                }
            }
            // VAUX: source and source control in the first places of each block.
            for (int b = 0; b < 3; ++b) {
                setPack(vauxPack(s, b, 0), {0x60, 0xFF, 0xFF, 0xE0, 0xFF});
                setPack(vauxPack(s, b, 1), {0x61, 0x3F, 0xC8, 0xFC, 0xFF});
            }
            // AAUX: source and source control.
            setPack(audioPack(s, 0), {0x50, 0, 0, 0, 0});
            setPack(audioPack(s, 1), {0x51, 0x1C, 0xCF, 0xA0, 0xFF});
        }
        audio(48000, false);
        timeCode(0, 0, 0, 0);
    }

    int sequences() const { return dv::sequencesOf(pal_); }
    bool pal() const { return pal_; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }
    const unsigned char *data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(bytes_.size()); }

    // Subcode pack 0x13 in every sync block 0 and 3 of both subcode blocks.
    DvFrameBuilder &timeCode(
        int hours, int minutes, int seconds, int frames, bool dropFrame = false)
    {
        for (int s = 0; s < sequences(); ++s) {
            for (int b = 0; b < 2; ++b) {
                for (int k : {0, 3}) {
                    setPack(syncBlock(s, b, k) + 3,
                        {0x13, static_cast<unsigned char>(bcd(frames) | (dropFrame ? 0x40 : 0)),
                            bcd(seconds), bcd(minutes), bcd(hours)});
                }
            }
        }
        return *this;
    }

    // Packs 0x62 (date) and 0x63 (time) in the subcode (sync blocks 1, 2, 4,
    // 5) and in VAUX (places 2 and 3 of each block), as asked.
    DvFrameBuilder &recorded(int year, int month, int day, int hour, int minute, int second,
        bool inSubcode = true, bool inVaux = true)
    {
        const Pack date {0x62, 0xFF, static_cast<unsigned char>(0xC0 | bcd(day)),
            static_cast<unsigned char>(0xE0 | bcd(month)), bcd(year % 100)};
        const Pack time {0x63, 0xFF, static_cast<unsigned char>(0x80 | bcd(second)),
            static_cast<unsigned char>(0x80 | bcd(minute)),
            static_cast<unsigned char>(0xC0 | bcd(hour))};
        for (int s = 0; s < sequences(); ++s) {
            for (int b = 0; b < 2 && inSubcode; ++b) {
                setPack(syncBlock(s, b, 1) + 3, date);
                setPack(syncBlock(s, b, 2) + 3, time);
                setPack(syncBlock(s, b, 4) + 3, date);
                setPack(syncBlock(s, b, 5) + 3, time);
            }
            for (int b = 0; b < 3 && inVaux; ++b) {
                setPack(vauxPack(s, b, 2), date);
                setPack(vauxPack(s, b, 3), time);
            }
        }
        return *this;
    }

    // The absolute track number of DIF sequence s is `first` + s (one track
    // a sequence), in both copies of both subcode blocks; the blank flag set
    // (continuous).
    DvFrameBuilder &absoluteTrack(uint32_t first)
    {
        for (int s = 0; s < sequences(); ++s) {
            const uint32_t number = first + static_cast<uint32_t>(s);
            const unsigned parts[3] = {
                (number & 0x7F) << 1 | 1, (number >> 7) & 0xFF, (number >> 15) & 0xFF};
            for (int b = 0; b < 2; ++b) {
                for (int k = 0; k < 6; ++k) {
                    unsigned char *id = syncBlock(s, b, k);
                    const unsigned part = parts[k % 3];
                    id[0] = static_cast<unsigned char>((id[0] & 0xF0) | part >> 4);
                    id[1] = static_cast<unsigned char>((part & 0x0F) << 4 | (id[1] & 0x0F));
                }
            }
        }
        return *this;
    }

    // Breaks the sync block numbers of sequence s's subcode IDs (a misread).
    DvFrameBuilder &breakSubcodeIds(int s)
    {
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 6; ++k) {
                syncBlock(s, b, k)[1] |= 0x0F;
            }
        }
        return *this;
    }

    // The sequence number (arbitrary bits) of every block's ID but the
    // header's and the subcode's, as FFmpeg and camcorders write it.
    DvFrameBuilder &sequenceNumber(int value)
    {
        for (int s = 0; s < sequences(); ++s) {
            for (int b = 3; b < dv::kDifBlocksPerSequence; ++b) {
                unsigned char *block = blockAt(s, b);
                block[0] = static_cast<unsigned char>((block[0] & 0xF0) | (value & 0x0F));
            }
        }
        return *this;
    }

    // The STA of video block `index` (0..134) of sequence s.
    DvFrameBuilder &sta(int s, int index, int value)
    {
        unsigned char *block = videoBlock(s, index);
        block[3] = static_cast<unsigned char>(value << 4 | (block[3] & 0x0F));
        return *this;
    }

    // The STA of the first `count` video blocks of sequence s.
    DvFrameBuilder &staRun(int s, int count, int value)
    {
        for (int i = 0; i < count; ++i) {
            sta(s, i, value);
        }
        return *this;
    }

    // Audio block `index` (0..8) of sequence s filled with the error code of
    // the given quantisation.
    DvFrameBuilder &audioErrorBlock(int s, int index, bool twelveBit = false)
    {
        unsigned char *data = audioBlock(s, index) + 8;
        for (int i = 0; i < 72; ++i) {
            data[i] = twelveBit ? (i % 3 == 2 ? 0x00 : 0x80) : (i % 2 == 0 ? 0x80 : 0x00);
        }
        return *this;
    }

    // One 16-bit error sample (0x8000) at sample `sample` (0..35).
    DvFrameBuilder &audioErrorSample(int s, int index, int sample)
    {
        unsigned char *data = audioBlock(s, index) + 8 + 2 * sample;
        data[0] = 0x80;
        data[1] = 0x00;
        return *this;
    }

    // Fills the samples of an audio block with `byte` (noise, silence, ...).
    DvFrameBuilder &audioSamples(int s, int index, unsigned char byte)
    {
        std::memset(audioBlock(s, index) + 8, byte, 72);
        return *this;
    }

    // The AAUX source packs: the rate; 16-bit stereo (one channel a half,
    // CHN 0) or 12-bit, two channels in the first half (CHN 1) and the
    // second half without audio, or four channels when `fourChannels`.
    DvFrameBuilder &audio(int rate, bool twelveBit, bool fourChannels = false)
    {
        const int smp = rate == 48000 ? 0 : rate == 44100 ? 1 : 2;
        for (int s = 0; s < sequences(); ++s) {
            unsigned char *pack = audioPack(s, 0);
            pack[1] = static_cast<unsigned char>(0xC0 | (pal_ ? 24 : 20));
            int mode = firstHalf(s) ? 0 : 1;
            int chn = 0;
            if (twelveBit) {
                chn = 1;
                mode = firstHalf(s) || fourChannels ? 0 : 0x0F;
            }
            pack[2] = static_cast<unsigned char>(chn << 5 | mode);
            pack[3] = static_cast<unsigned char>(0xC0 | (pal_ ? 0x20 : 0x00));
            pack[4] = static_cast<unsigned char>(0x80 | smp << 3 | (twelveBit ? 1 : 0));
        }
        return *this;
    }

    // DISP of the VAUX source control packs: 16:9 full format (010) or 4:3 (000).
    DvFrameBuilder &wide(bool sixteenByNine = true)
    {
        forVauxControl([&](unsigned char *pack) {
            pack[2] = static_cast<unsigned char>((pack[2] & 0xF8) | (sixteenByNine ? 0x02 : 0x00));
        });
        return *this;
    }

    // REC ST (active low) in the AAUX and/or VAUX source control packs.
    DvFrameBuilder &recordingStart(bool aaux = true, bool vaux = false)
    {
        for (int s = 0; s < sequences() && aaux; ++s) {
            audioPack(s, 1)[2] &= 0x7F;
        }
        if (vaux) {
            forVauxControl([](unsigned char *pack) { pack[2] &= 0x7F; });
        }
        return *this;
    }

    // REC END (active low) in the AAUX source control packs.
    DvFrameBuilder &recordingEnd()
    {
        for (int s = 0; s < sequences(); ++s) {
            audioPack(s, 1)[2] &= 0xBF;
        }
        return *this;
    }

    // Every pack of a section "no information" (0xFF).
    DvFrameBuilder &noPacks(dv::DifSection section)
    {
        for (int s = 0; s < sequences(); ++s) {
            if (section == dv::kSubcodeSection) {
                for (int b = 0; b < 2; ++b) {
                    for (int k = 0; k < 6; ++k) {
                        std::memset(syncBlock(s, b, k) + 3, 0xFF, 5);
                    }
                }
            } else if (section == dv::kVauxSection) {
                for (int b = 0; b < 3; ++b) {
                    std::memset(blockAt(s, 3 + b) + 3, 0xFF, 75);
                }
            } else if (section == dv::kAudioSection) {
                for (int g = 0; g < kAudioBlocks; ++g) {
                    std::memset(audioPack(s, g), 0xFF, 5);
                }
            }
        }
        return *this;
    }

    // Overwrites DIF sequence s with `byte` (what a lost packet's place may
    // hold), the block IDs kept.
    DvFrameBuilder &spoilSequence(int s, unsigned char byte)
    {
        for (int b = 0; b < dv::kDifBlocksPerSequence; ++b) {
            std::memset(blockAt(s, b) + 3, byte, 77);
        }
        return *this;
    }

    unsigned char *blockAt(int s, int position)
    {
        return bytes_.data() + s * dv::kDifSequenceSize + position * dv::kDifBlockSize;
    }
    unsigned char *videoBlock(int s, int index)
    {
        return blockAt(s, dv::difBlockPosition(dv::kVideoSection, index));
    }
    unsigned char *audioBlock(int s, int index)
    {
        return blockAt(s, dv::difBlockPosition(dv::kAudioSection, index));
    }

private:
    struct Pack {
        unsigned char b[5];
    };

    static unsigned char bcd(int value)
    {
        return static_cast<unsigned char>((value / 10) << 4 | value % 10);
    }
    static void setPack(unsigned char *at, const Pack &pack) { std::memcpy(at, pack.b, 5); }

    bool firstHalf(int s) const { return s < sequences() / 2; }
    unsigned char *syncBlock(int s, int block, int k) { return blockAt(s, 1 + block) + 3 + 8 * k; }
    unsigned char *vauxPack(int s, int block, int k) { return blockAt(s, 3 + block) + 3 + 5 * k; }
    unsigned char *audioPack(int s, int index) { return audioBlock(s, index) + 3; }

    template <class F> void forVauxControl(F f)
    {
        for (int s = 0; s < sequences(); ++s) {
            for (int b = 0; b < 3; ++b) {
                f(vauxPack(s, b, 1));
            }
        }
    }

    bool pal_;
    std::vector<unsigned char> bytes_;
};

}  // namespace dvbuild
