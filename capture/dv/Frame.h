// One DV frame as it arrived from the bus, with the accessors that read its
// subcode, VAUX and AAUX packs and de-shuffle its audio.
#pragma once

#include "common/dv/dvformat.h"

#include <cstdint>
#include <ctime>

struct Pack {
    unsigned char data[5];  // header (pack id), then PC1..PC4
};

struct TimeCode {
    int hours;
    int minutes;
    int seconds;
    int frame_number;
};

struct AudioInfo {
    int field_rate;    // 50 or 60, as the audio pack says
    int sample_rate;   // Hz
    int sample_count;  // samples per channel in this frame
};

class Frame {
public:
    static constexpr int kPalFrameSize = dv::kPalFrameSize;
    static constexpr int kNtscFrameSize = dv::kNtscFrameSize;
    static constexpr int kSequenceSize = dv::kDifSequenceSize;
    static constexpr int kMapSize = 2000;
    static constexpr int kPalMapUsed = 1944;
    static constexpr int kNtscMapUsed = 1620;

    // Bytes first: the rest of the system hands a frame around as a pointer
    // to `data`.
    unsigned char data[kPalFrameSize];
    int32_t byte_count;

    Frame();

    bool IsPAL() const;
    int GetFrameSize() const;
    bool IsComplete() const;

    bool GetSSYBPack(int packNum, Pack &pack) const;
    bool GetVAUXPack(int packNum, Pack &pack) const;
    bool GetAAUXPack(int packNum, Pack &pack) const;

    bool GetTimeCode(TimeCode &timeCode) const;
    bool GetRecordingDate(struct tm &recDate) const;
    bool GetAudioInfo(AudioInfo &info) const;
    bool IsNewRecording() const;

    // Writes the frame's audio as interleaved 16-bit little-endian stereo into
    // `buffer` (at least 8000 bytes) and returns the number of bytes written.
    int ExtractAudio(void *buffer) const;

    // Class-wide tables, built once by the first Frame constructed.
    static bool maps_initialized;
    static int32_t palmap_ch1[kMapSize];
    static int32_t palmap_ch2[kMapSize];
    static int32_t palmap_2ch1[kMapSize];
    static int32_t ntscmap_ch1[kMapSize];
    static int32_t ntscmap_ch2[kMapSize];
    static int32_t ntscmap_2ch1[kMapSize];
    static int16_t compmap[4096];

private:
    int SequenceCount() const { return dv::sequencesOf(IsPAL()); }
    bool CopyPackAt(int position, int packNum, Pack &pack) const;
    static void BuildMaps();
};
