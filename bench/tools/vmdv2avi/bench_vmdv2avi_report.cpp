// vmdv2avi --report against the clock, on a minute of 625/50 DV in the page
// cache: the raw stream, the same frames in a type-2 AVI, and the stream on
// standard input. Each iteration runs the program once over the whole
// file; "x_real_time" is seconds of video reported per second (goal: at
// least 100).
#include "tests/support/support.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace testsupport;

namespace {

constexpr int kFrames = 60 * 25;
constexpr double kSeconds = 60.0;

std::string tool()
{
    return Quoted(BENCH_VMDV2AVI);
}

// The tape in a type-2 AVI, made once.
fs::path aviOfTape()
{
    const fs::path avi = fs::path(BENCH_DIR) / "report_pal.avi";
    if (!fs::exists(avi)) {
        RunCommand(tool() + " " + Quoted(BENCH_REPORT_TAPE) + " " + Quoted(avi));
    }
    return avi;
}

void report(benchmark::State &state, const std::string &commandLine, const fs::path &input)
{
    if (!fs::exists(input)) {
        state.SkipWithError(("no " + input.string()).c_str());
        return;
    }
    RunCommand("cat " + Quoted(input) + " >/dev/null");  // into the page cache
    for (auto _ : state) {
        const RunResult r = RunCommand(commandLine);
        if (r.status != 0) {
            state.SkipWithError(("vmdv2avi failed: " + r.err).c_str());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

void BM_ReportRawDv(benchmark::State &state)
{
    const fs::path input = BENCH_REPORT_TAPE;
    const fs::path out = fs::path(BENCH_DIR) / "raw.dvrescue.xml";
    report(state, tool() + " --report " + Quoted(input) + " " + Quoted(out), input);
}
BENCHMARK(BM_ReportRawDv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ReportType2Avi(benchmark::State &state)
{
    const fs::path input = aviOfTape();
    const fs::path out = fs::path(BENCH_DIR) / "avi.dvrescue.xml";
    report(state, tool() + " --report " + Quoted(input) + " " + Quoted(out), input);
}
BENCHMARK(BM_ReportType2Avi)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ReportStandardInput(benchmark::State &state)
{
    const fs::path input = BENCH_REPORT_TAPE;
    report(state, tool() + " --report - <" + Quoted(input) + " >/dev/null", input);
}
BENCHMARK(BM_ReportStandardInput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
