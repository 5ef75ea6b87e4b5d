// Half-size decode of camera-like (noisy) DV frames: the suite's decoder
// against a plain libavcodec + libswscale loop on the same frames.
#include "platform/dvdecode.h"

#include "tests/platform/dv_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

const Frames &noisyFrames(bool pal)
{
    static const Frames palFrames = dvfixtures::dvFrames(dvfixtures::palNoisyDv());
    static const Frames ntscFrames = dvfixtures::dvFrames(dvfixtures::ntscNoisyDv());
    return pal ? palFrames : ntscFrames;
}

// The loop a libavcodec user writes: send the frame, receive the picture,
// scale it to BGR24 with the same bicubic filter. The frames sit in padded,
// reference-counted buffers made beforehand, so libavcodec copies nothing.
class FfmpegLoop {
public:
    FfmpegLoop(const Frames &source, int width, int height)
        : width(width), height(height), picture(size_t(width) * size_t(height) * 3)
    {
        for (const auto &frame : source) {
            AVBufferRef *buffer =
                av_buffer_allocz(int(frame.size()) + AV_INPUT_BUFFER_PADDING_SIZE);
            std::memcpy(buffer->data, frame.data(), frame.size());
            frames.push_back(buffer);
            sizes.push_back(int(frame.size()));
        }
        const AVCodec *dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        codec = avcodec_alloc_context3(dv);
        codec->thread_count = 1;
        avcodec_open2(codec, dv, nullptr);
        packet = av_packet_alloc();
        decoded = av_frame_alloc();
    }
    ~FfmpegLoop()
    {
        sws_freeContext(scaler);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        for (AVBufferRef *&buffer : frames)
            av_buffer_unref(&buffer);
    }
    bool decode(size_t index)
    {
        AVBufferRef *frame = frames[index % frames.size()];
        packet->buf = av_buffer_ref(frame);
        packet->data = frame->data;
        packet->size = sizes[index % frames.size()];
        int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 || avcodec_receive_frame(codec, decoded) < 0)
            return false;
        scaler = sws_getCachedContext(scaler, decoded->width, decoded->height,
            AVPixelFormat(decoded->format), width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
            nullptr, nullptr);
        uint8_t *planes[4] = {picture.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, planes, strides);
        av_frame_unref(decoded);
        benchmark::DoNotOptimize(picture.data());
        return true;
    }

private:
    int width, height;
    std::vector<uint8_t> picture;
    std::vector<AVBufferRef *> frames;
    std::vector<int> sizes;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *decoded = nullptr;
    SwsContext *scaler = nullptr;
};

bool ourDecode(
    const std::vector<uint8_t> &frame, std::vector<uint8_t> &picture, int width, int height)
{
    int result = DecompressBuffer_DV(frame.data(), int(frame.size()), picture.data(), width * 3,
        width, height, 0, DV_FOURCC_BGR3, 0, 0);
    benchmark::DoNotOptimize(picture.data());
    return result == DV_DECODE_OK;
}

// args: 1 for PAL, 0 for NTSC; output width; output height.
void OurHalfSizeDecode(benchmark::State &state)
{
    const Frames &frames = noisyFrames(state.range(0) != 0);
    const int width = int(state.range(1)), height = int(state.range(2));
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3);
    size_t next = 0;
    for (auto _ : state)
        if (!ourDecode(frames[next++ % frames.size()], picture, width, height))
            state.SkipWithError("decode failed");
    state.SetItemsProcessed(state.iterations());
}

void FfmpegDecodeAndScale(benchmark::State &state)
{
    FfmpegLoop loop(noisyFrames(state.range(0) != 0), int(state.range(1)), int(state.range(2)));
    size_t next = 0;
    for (auto _ : state)
        if (!loop.decode(next++))
            state.SkipWithError("decode failed");
    state.SetItemsProcessed(state.iterations());
}

double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Both decoders on the same frame, one right after the other, each timed in
// thread CPU time: on a shared machine the two figures see the same load,
// and their ratio is the fair comparison.
void PairedHalfSizeDecode(benchmark::State &state)
{
    const Frames &frames = noisyFrames(state.range(0) != 0);
    const int width = int(state.range(1)), height = int(state.range(2));
    FfmpegLoop loop(frames, width, height);
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 3);
    double ours = 0, theirs = 0;
    size_t next = 0;
    for (auto _ : state) {
        size_t index = next++;
        double t0 = threadCpuMs();
        bool ok = ourDecode(frames[index % frames.size()], picture, width, height);
        double t1 = threadCpuMs();
        ok = loop.decode(index) && ok;
        double t2 = threadCpuMs();
        if (!ok)
            state.SkipWithError("decode failed");
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["ffmpeg_ms"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"pal", "w", "h"});
    b->Args({1, 360, 288});  // PAL half size
    b->Args({0, 320, 240});  // NTSC half size of the capture view (from 640 x 480)
    b->Args({0, 360, 240});  // NTSC half size of the output preview (from 720 x 480)
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(OurHalfSizeDecode)->Apply(sizes);
BENCHMARK(FfmpegDecodeAndScale)->Apply(sizes);
BENCHMARK(PairedHalfSizeDecode)->Apply(sizes);

BENCHMARK_MAIN();
