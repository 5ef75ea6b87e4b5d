// The DV frame model on any frame bytes: packs, time code, date, audio
// information and the audio itself. Whatever the packs say, the audio taken
// out is what the audio information announces and fits its buffer.
#include "capture/dv/Frame.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto frame = std::make_unique<Frame>();
    const size_t n = std::min<size_t>(size, Frame::kPalFrameSize);
    std::copy(data, data + n, frame->data);
    std::fill(frame->data + n, frame->data + Frame::kPalFrameSize, 0);
    frame->byte_count = static_cast<int32_t>(n);

    const int frameSize = frame->GetFrameSize();
    FUZZ_CHECK(frameSize == Frame::kPalFrameSize || frameSize == Frame::kNtscFrameSize);
    frame->IsComplete();
    frame->IsNewRecording();
    Pack pack;
    for (int packNum : {0x13, 0x50, 0x51, 0x52, 0x60, 0x61, 0x62, 0x63, 0xFF}) {
        frame->GetSSYBPack(packNum, pack);
        frame->GetVAUXPack(packNum, pack);
        frame->GetAAUXPack(packNum, pack);
    }
    TimeCode timeCode;
    frame->GetTimeCode(timeCode);
    std::tm date {};
    frame->GetRecordingDate(date);

    AudioInfo info {};
    const bool hasAudio = frame->GetAudioInfo(info);
    std::vector<unsigned char> audio(8000 + 64, 0xA5);
    const int bytes = frame->ExtractAudio(audio.data());
    FUZZ_CHECK(bytes >= 0 && bytes <= 8000);
    FUZZ_CHECK(
        std::all_of(audio.begin() + 8000, audio.end(), [](unsigned char b) { return b == 0xA5; }));
    if (bytes > 0) {
        FUZZ_CHECK(hasAudio);
        FUZZ_CHECK(bytes == info.sample_count * 4);  // 16-bit stereo
    }
    return 0;
}
