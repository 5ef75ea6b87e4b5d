// Half-size decode of camera-like (noisy) DV frames: the suite's decoder
// against a plain libavcodec + libswscale loop on the same frames.
#include "dvdecode.h"

#include "DvFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

const Frames& noisyFrames(bool pal) {
    static const Frames palFrames = dvfixtures::dvFrames(dvfixtures::palNoisyDv());
    static const Frames ntscFrames = dvfixtures::dvFrames(dvfixtures::ntscNoisyDv());
    return pal ? palFrames : ntscFrames;
}

// args: 1 for PAL, 0 for NTSC; output width; output height.
void OurHalfSizeDecode(benchmark::State& state) {
    const Frames& frames = noisyFrames(state.range(0) != 0);
    const int width = int(state.range(1)), height = int(state.range(2));
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3);
    size_t next = 0;
    for (auto _ : state) {
        const auto& frame = frames[next++ % frames.size()];
        int result = DecompressBuffer_DV(frame.data(), int(frame.size()), picture.data(), width * 3, width, height, 0,
                                         DV_FOURCC_BGR3, 0, 0);
        if (result != DV_DECODE_OK) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The loop a libavcodec user writes: send the frame, receive the picture,
// scale it to BGR24 with the same bicubic filter.
void FfmpegDecodeAndScale(benchmark::State& state) {
    const Frames& source = noisyFrames(state.range(0) != 0);
    const int width = int(state.range(1)), height = int(state.range(2));
    Frames frames = source; // padded as libavcodec asks
    for (auto& frame : frames) frame.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* codec = avcodec_alloc_context3(dv);
    codec->thread_count = 1;
    avcodec_open2(codec, dv, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3);
    uint8_t* planes[4] = {picture.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 3, 0, 0, 0};
    size_t next = 0;
    for (auto _ : state) {
        const auto& frame = frames[next % frames.size()];
        packet->data = const_cast<uint8_t*>(frame.data());
        packet->size = int(source[next++ % source.size()].size());
        if (avcodec_send_packet(codec, packet) < 0 || avcodec_receive_frame(codec, decoded) < 0) {
            state.SkipWithError("decode failed");
            break;
        }
        scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, AVPixelFormat(decoded->format), width,
                                      height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
        av_frame_unref(decoded);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetItemsProcessed(state.iterations());
    sws_freeContext(scaler);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pal", "w", "h"});
    b->Args({1, 360, 288}); // PAL half size
    b->Args({0, 320, 240}); // NTSC half size of the capture view (from 640 x 480)
    b->Args({0, 360, 240}); // NTSC half size of the output preview (from 720 x 480)
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(OurHalfSizeDecode)->Apply(sizes);
BENCHMARK(FfmpegDecodeAndScale)->Apply(sizes);

BENCHMARK_MAIN();
