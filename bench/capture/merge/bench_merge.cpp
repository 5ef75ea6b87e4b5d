// Merging three passes of a long tape (goal: at least 50 times real time
// in a release build), on raw DV files in the page cache: the core alone
// (output dropped), and the core writing a type-2 AVI file as vmdv2avi
// --merge does. The passes are made at the start from a short clip of the
// shared recipe repeated, every frame with its own track numbers, and with
// damage: each pass STA errors in its own blocks of every tenth frame, one
// block damaged in every pass in every fiftieth frame, pass 2 missing a
// stretch, pass 3 starting later. They are removed at the end.
// BENCH_MERGE_MINUTES sets the tape's length (default 5).
#include "capture/dv/Frame.h"
#include "capture/merge/merge.h"
#include "capture/riff/aviseries.h"
#include "common/dv/dvformat.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace velmora::merge;

namespace {

const std::string kDir = BENCH_DIR;

// Writes a 23-bit number into the ID bytes of both subcode blocks of each sequence, rising by one
// per sequence from first. The number is cut into three parts, the lowest holding seven bits above
// a constant 1, and the six IDs of a block carry the three parts twice. Number 300 gives 0x59,
// 0x02, 0x00.
void stampTrack(unsigned char *frame, uint32_t first)
{
    for (int s = 0; s < dv::kPalSequences; ++s) {
        const uint32_t number = first + static_cast<uint32_t>(s);
        const unsigned parts[3] = {
            (number & 0x7F) << 1 | 1, (number >> 7) & 0xFF, (number >> 15) & 0xFF};
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 6; ++k) {
                unsigned char *id = frame + s * dv::kDifSequenceSize + (1 + b) * 80 + 3 + 8 * k;
                const unsigned part = parts[k % 3];
                // A part straddles two bytes: its high half goes in the low nibble of id[0], its
                // low half in the high nibble of id[1]. The other nibbles keep what the clip had,
                // so 0x59 puts 5 in the first and 9 in the second.
                id[0] = static_cast<unsigned char>((id[0] & 0xF0) | part >> 4);
                id[1] = static_cast<unsigned char>((part & 0x0F) << 4 | (id[1] & 0x0F));
            }
        }
    }
}

// Marks video block v of sequence s as damaged by putting 0xA in the high nibble of the byte after
// its three-byte header. The low nibble and the picture data stay as they were.
void sta(unsigned char *frame, int s, int v)
{
    unsigned char *block =
        frame + s * dv::kDifSequenceSize + dv::difBlockOffset(dv::kVideoSection, v);
    block[3] = static_cast<unsigned char>(0xA0 | (block[3] & 0x0F));
}

struct Tape {
    std::vector<std::string> passes;
    int64_t frames = 0;
    // Stays false until all three passes are written and closed. After a failure, passes still
    // names the files opened so far, so they can be removed.
    bool ok = false;
};

Tape makeTape()
{
    Tape tape;
    std::ifstream in(BENCH_MERGE_CLIP, std::ios::binary);
    const std::vector<unsigned char> clip(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole frames only; a partial frame at the end is dropped. An unreadable clip gives 0 and
    // returns here, before the modulo below could divide by zero.
    const size_t clipFrames = clip.size() / dv::kPalFrameSize;
    if (clipFrames == 0) {
        return tape;
    }
    const char *minutes = std::getenv("BENCH_MERGE_MINUTES");
    // Minutes to frames at 25 a second: the default 5 gives 7500.
    tape.frames = (minutes != nullptr ? std::atoll(minutes) : 5) * 60 * 25;
    std::vector<unsigned char> frame(dv::kPalFrameSize);
    for (int p = 0; p < 3; ++p) {
        const std::string name = kDir + "/merge_pass" + std::to_string(p + 1) + ".dv";
        std::FILE *out = std::fopen(name.c_str(), "wb");
        if (out == nullptr) {
            return tape;
        }
        tape.passes.push_back(name);
        for (int64_t i = 0; i < tape.frames; ++i) {
            // Skipped frames still advance i, so the gap shows as a jump in track numbers. Pass 2
            // lacks 250 frames, 1000 to 1249.
            if ((p == 1 && i >= 1000 && i < 1250) || (p == 2 && i < 200)) {
                continue;
            }
            std::memcpy(
                frame.data(), clip.data() + (i % clipFrames) * dv::kPalFrameSize, frame.size());
            // Numbered by position on the tape, not in the file, so the same frame has the same
            // numbers in every pass. Frame 1 starts at 12, right after frame 0's last number, 11.
            stampTrack(frame.data(), static_cast<uint32_t>(12 * i));
            if (i % 10 == 0) {
                // The block differs by pass (sequence 2 block 0, sequence 3 block 10, sequence 4
                // block 20), so another pass that has the frame holds it undamaged.
                sta(frame.data(), 2 + p, 10 * p);
            }
            if (i % 50 == 7) {
                sta(frame.data(), 11, 134);
            }
            if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
                std::fclose(out);
                return tape;
            }
        }
        // Buffered bytes may only reach the disk here, so a failed close counts as a failed write.
        if (std::fclose(out) != 0) {
            return tape;
        }
    }
    tape.ok = true;
    return tape;
}

Tape &tape()
{
    // Built on the first call, then shared by both benchmarks and the clean-up in main.
    static Tape made = makeTape();
    return made;
}

void report(benchmark::State &state, int64_t framesOut)
{
    const double frames = static_cast<double>(framesOut) * static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // With 7500 frames out and two iterations, 15000 frames are 600 s of tape; merged in 10 s,
    // that reads 60.
    state.counters["x_real_time"] = benchmark::Counter(frames / 25.0, benchmark::Counter::kIsRate);
    state.counters["frames_out"] = benchmark::Counter(static_cast<double>(framesOut));
}

// makeSink runs once per iteration and returns a pair: the sink that takes the frames, and a
// function that completes the output. Opening the passes and completing the output are both inside
// the timed loop.
template <class Sink> void merge(benchmark::State &state, Sink makeSink)
{
    if (!tape().ok) {
        state.SkipWithError("could not make the passes in " BENCH_DIR);
        return;
    }
    int64_t framesOut = 0;
    for (auto _ : state) {
        std::vector<OpenedPass> opened;
        std::vector<PassFrames *> passes;
        for (const std::string &name : tape().passes) {
            opened.push_back(openPassFile(name));
            if (!opened.back().ok()) {
                state.SkipWithError(opened.back().error.c_str());
                return;
            }
            // A borrowed pointer: opened owns the pass and must live until mergePasses returns.
            passes.push_back(opened.back().pass.get());
        }
        auto sink = makeSink();
        const MergeResult result = mergePasses(passes, sink.first);
        if (!result.ok || !sink.second()) {
            state.SkipWithError(result.ok ? "the output failed" : result.error.c_str());
            return;
        }
        framesOut = result.summary.framesOut;
    }
    report(state, framesOut);
}

void BM_MergeThreePasses(benchmark::State &state)
{
    merge(state, [] {
        return std::make_pair(
            FrameSink([](const unsigned char *, int, const MergedFrame &) { return true; }),
            std::function<bool()>([] { return true; }));
    });
}
BENCHMARK(BM_MergeThreePasses)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_MergeThreePassesToAvi(benchmark::State &state)
{
    const std::string out = kDir + "/merge_out.avi";
    merge(state, [&] {
        // Shared ownership, because the sink and the finishing function both use the series after
        // this lambda has returned.
        auto series = std::make_shared<AVIFileSeries>(AVIFileSeries::Type::Type2, 0,
            [&](int index) { return index == 0 ? out : out + "-" + std::to_string(index); });
        auto frame = std::make_shared<Frame>();
        return std::make_pair(
            FrameSink([series, frame](const unsigned char *bytes, int size, const MergedFrame &) {
                std::memcpy(frame->data, bytes, static_cast<size_t>(size));
                frame->byte_count = size;
                return series->Write(*frame).Ok();
            }),
            std::function<bool()>([series] { return series->Finish().Ok(); }));
    });
    // The names must match those the series is given above. Unlinking a name that was not created
    // just fails, and the result is ignored.
    for (int i = 0; i < 64; ++i) {
        ::unlink((i == 0 ? out : out + "-" + std::to_string(i)).c_str());
    }
}
BENCHMARK(BM_MergeThreePassesToAvi)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removed only after all benchmarks have run, since they read the same files.
    for (const std::string &name : tape().passes) {
        ::unlink(name.c_str());
    }
    return 0;
}
