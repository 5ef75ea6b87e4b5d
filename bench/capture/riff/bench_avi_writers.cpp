// Writing DV frames into type-1 and type-2 AVI files, next to a plain
// sequential write of the same frame bytes to the same directory in the
// same run, and the cost of taking the audio out of a frame.
//
// The files go to $VELMORA_BENCH_DIR (default: the system's temporary
// directory). Argument 1 of the write benchmarks: 0 = into the page cache,
// 1 = fsync before the file is closed (the disk itself).
#include "capture/dv/Frame.h"
#include "capture/riff/avi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int kFramesPerFile = 250;  // 10 s of 625/50

std::string benchFile(const char *name)
{
    const char *dir = std::getenv("VELMORA_BENCH_DIR");
    const std::filesystem::path base =
        dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    return (base / (std::string("velmora-bench-") + std::to_string(::getpid()) + "-" + name))
        .string();
}

// A 625/50 frame of varied content carrying an AAUX source pack: 48 kHz
// 16-bit with 1920 samples, or 32 kHz 12-bit.
std::unique_ptr<Frame> makeFrame(bool twelveBit = false)
{
    auto f = std::make_unique<Frame>();
    uint32_t x = 12345;
    for (int i = 0; i < Frame::kPalFrameSize; ++i) {
        x = x * 1103515245u + 12345u;
        f->data[i] = static_cast<unsigned char>(x >> 24);
    }
    f->data[3] = 0xBF;
    for (int s = 0; s < 12; ++s) {
        for (int k = 0; k < 9; ++k) {
            f->data[12000 * s + 483 + 1280 * k] = 0xFF;
        }
    }
    const unsigned char aaux[5] = {0x50,
        static_cast<unsigned char>(twelveBit ? 0x80 | 16 : 0x80 | 24), 0x00, 0x20,
        static_cast<unsigned char>(twelveBit ? (2 << 3) | 1 : 0)};
    std::copy(aaux, aaux + 5, f->data + 483);
    f->byte_count = Frame::kPalFrameSize;
    return f;
}

void syncAndClose(int fd, bool sync)
{
    if (sync) {
        ::fsync(fd);
    }
    ::close(fd);
}

void BM_PlainSequentialWrite(benchmark::State &state)
{
    const bool sync = state.range(0) != 0;
    const auto frame = makeFrame();
    const std::string path = benchFile("plain.dv");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int i = 0; i < kFramesPerFile; ++i) {
            if (::write(fd, frame->data, Frame::kPalFrameSize) != Frame::kPalFrameSize) {
                state.SkipWithError("write failed");
                break;
            }
        }
        syncAndClose(fd, sync);
    }
    ::unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * kFramesPerFile * int64_t(Frame::kPalFrameSize));
}

template <class Writer> void BM_AviWriter(benchmark::State &state)
{
    const bool sync = state.range(0) != 0;
    const auto frame = makeFrame();
    const std::string path = benchFile("writer.avi");
    for (auto _ : state) {
        {
            Writer w(path);
            w.Init(0, 48000);
            for (int i = 0; i < kFramesPerFile; ++i) {
                w.WriteFrame(*frame);
            }
            w.WriteRIFF();
        }
        if (sync) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            syncAndClose(fd, true);
        }
    }
    ::unlink(path.c_str());
    // Frame bytes, as for the plain write, so that the rates compare.
    state.SetBytesProcessed(state.iterations() * kFramesPerFile * int64_t(Frame::kPalFrameSize));
}

void BM_ExtractAudio(benchmark::State &state)
{
    const auto frame = makeFrame(state.range(0) != 0);
    unsigned char buffer[8000];
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame->ExtractAudio(buffer));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PlainSequentialWrite)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_AviWriter, AVI1File)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_AviWriter, AVI2File)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 0: 48 kHz 16-bit (1920 samples); 1: 32 kHz 12-bit pairs (1280 samples).
BENCHMARK(BM_ExtractAudio)->ArgName("twelve_bit")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
