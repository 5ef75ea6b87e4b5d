// Sequential frame reading through the import layer against a plain read()
// of the same file, in MB/s. The files (about 115 MB) stay in the page cache
// after the first round, so both sides measure the reading code, not the disk.
#include "platform/aviimport.h"

#include "tests/platform/dv_fixtures.h"
#include "tests/platform/hand_made_avi.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 16;  // 16 x 50 noisy PAL frames

const std::string &typeTwoFile()
{
    // The -stream_loop option counts the extra passes, so 16 rounds pass 15 here and the input is
    // played 16 times in all.
    static const std::string path = dvfixtures::makeFixture("bench-type2.avi",
        "ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kRounds - 1) + " -i '" +
            dvfixtures::palNoisyDv() + "' -c copy -f avi {out}");
    return path;
}

const std::string &typeOneFile()
{
    static const std::string path = [] {
        std::string target = (dvfixtures::fixtureDir() / "bench-type1.avi").string();
        // An existing file is reused without a look at its contents, so a changed kRounds takes
        // effect only once the old file is deleted.
        if (!std::filesystem::exists(target)) {
            auto frames = dvfixtures::dvFrames(dvfixtures::palNoisyDv());
            std::vector<std::vector<uint8_t>> all;
            for (int round = 0; round < kRounds; ++round)
                all.insert(all.end(), frames.begin(), frames.end());
            dvfixtures::writeFile(target, handmade::typeOneAvi(all, true));
        }
        return target;
    }();
    return path;
}

const std::string &fileFor(const benchmark::State &state)
{
    // The benchmark argument is the AVI type: 1 picks type one, anything else type two.
    return state.range(0) == 1 ? typeOneFile() : typeTwoFile();
}

void PlainRead(benchmark::State &state)
{
    // Fetched ahead of the loop, so that making the file on first use stays out of the timing.
    const std::string &path = fileFor(state);
    std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
    int64_t bytes = 0;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        // A read may return less than a full buffer, so the bytes actually returned are summed; 0
        // at the end of the file or -1 on an error stops the loop.
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            bytes += got;
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(bytes);
}

void ImportSequential(benchmark::State &state)
{
    const std::string &path = fileFor(state);
    std::vector<uint8_t> buffer(IMPORT_PAL_FRAME_SIZE);
    int64_t bytes = 0;
    for (auto _ : state) {
        ImportRecord record;
        // Only the low byte of the result tells success, and zero there means the open failed.
        if (!(importOpen(path.c_str(), &record) & 0xFF)) {
            state.SkipWithError("open failed");
            break;
        }
        for (int index = 0;; ++index) {
            int got = loadRawDVFrameData(record.frameSource, buffer.data(), index);
            // No frame count is asked for: a result shorter than an NTSC frame, the smaller of the
            // two sizes, marks the end.
            if (got < IMPORT_NTSC_FRAME_SIZE)
                break;
            bytes += got;
        }
        importClose(&record);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(bytes);
}

}  // namespace

// Wall-clock time is the base for MB/s, so time spent blocked in reads counts too.
BENCHMARK(PlainRead)->ArgName("type")->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportSequential)
    ->ArgName("type")
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
