// Cost of reading a frame's tape health: the analysis alone on clean and
// damaged 625/50 frames (goal: at most 0.05 ms a frame in a release build),
// and the whole per-frame path of a capture (analysis, tracker, report
// element, a flush every 25 frames). Time per iteration is time per frame.
#include "capture/health/DVRescueReport.h"
#include "capture/health/frame_health.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<unsigned char>> tapeFrames()
{
    std::ifstream in(BENCH_HEALTH_TAPE, std::ios::binary);
    const std::vector<unsigned char> bytes(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<unsigned char>> frames;
    for (size_t at = 0; at + dv::kPalFrameSize <= bytes.size(); at += dv::kPalFrameSize) {
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + dv::kPalFrameSize);
    }
    return frames;
}

// Damage every frame: STA 10 on every seventh video block, three audio
// blocks of each sequence filled with the error code, one with an error
// sample.
std::vector<std::vector<unsigned char>> damaged(std::vector<std::vector<unsigned char>> frames)
{
    for (auto &frame : frames) {
        for (int s = 0; s < dv::kPalSequences; ++s) {
            unsigned char *sequence = frame.data() + s * dv::kDifSequenceSize;
            for (int v = 0; v < 135; v += 7) {
                unsigned char *block = sequence + dv::difBlockOffset(dv::kVideoSection, v);
                block[3] = static_cast<unsigned char>(0xA0 | (block[3] & 0x0F));
            }
            for (int a = 0; a < 4; ++a) {
                unsigned char *data = sequence + dv::difBlockOffset(dv::kAudioSection, a) + 8;
                for (int i = 0; i < 72; i += 2) {
                    data[i] = 0x80;
                    data[i + 1] = a == 3 && i > 0 ? 0x01 : 0x00;
                }
            }
        }
    }
    return frames;
}

void analyse(benchmark::State &state, const std::vector<std::vector<unsigned char>> &frames)
{
    if (frames.empty()) {
        state.SkipWithError("no frames in " BENCH_HEALTH_TAPE);
        return;
    }
    FrameHealth health;
    size_t next = 0;
    for (auto _ : state) {
        analyseFrame(frames[next].data(), dv::kPalFrameSize, FrameArrival(), health);
        benchmark::DoNotOptimize(health);
        next = (next + 1) % frames.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_AnalyseCleanPalFrame(benchmark::State &state)
{
    static const auto frames = tapeFrames();
    analyse(state, frames);
}
BENCHMARK(BM_AnalyseCleanPalFrame);

void BM_AnalyseDamagedPalFrame(benchmark::State &state)
{
    static const auto frames = damaged(tapeFrames());
    analyse(state, frames);
}
BENCHMARK(BM_AnalyseDamagedPalFrame);

// Analysis, tracker and report for damaged frames (each one a frame
// element), flushed every 25 frames as a capture does once a second.
void BM_AnalyseTrackAndReport(benchmark::State &state)
{
    static const auto frames = damaged(tapeFrames());
    const std::string path = std::string(BENCH_DIR) + "/bench_report.dvrescue.xml";
    DVRescueReport report;
    if (!report.open(path, "bench", "0", {"bench.avi", "AVI", -1, {}}).Ok()) {
        state.SkipWithError("cannot open the report");
        return;
    }
    HealthTracker tracker;
    FrameHealth health;
    int64_t n = 0;
    size_t next = 0;
    for (auto _ : state) {
        analyseFrame(frames[next].data(), dv::kPalFrameSize, FrameArrival(), health);
        const FrameContinuity continuity = tracker.add(health);
        report.addFrame(n, n * dv::kPalFrameSize, health, continuity);
        if (++n % 25 == 0) {
            report.flush();
        }
        next = (next + 1) % frames.size();
    }
    report.close();
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AnalyseTrackAndReport);

}  // namespace

BENCHMARK_MAIN();
