// Cost of one transmit buffer against the 40 ms frame period: packing a
// frame into CIP packets alone, reading a frame through the AVI import layer
// and packing it (what fillBuffer does), and the whole transmit loop with a
// path that takes buffers at once.
#include "bench/dvout/transmit/instant_path.h"
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"
#include "platform/aviimport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kDir = BENCH_DIR;

std::string fixture(const char *name, const char *size, const char *rate, const char *pixelFormat)
{
    const std::string dv = kDir + "/" + name + ".dv";
    const std::string avi = kDir + "/" + name + ".avi";
    struct stat st { };
    if (::stat(avi.c_str(), &st) != 0) {
        const std::string make =
            std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + size +
            ":rate=" + rate +
            ":duration=10,noise=alls=40:allf=t -f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=11\" "
            "-map 0:v -map 1:a -pix_fmt " +
            pixelFormat + " -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv '" + dv +
            "' && ffmpeg -nostdin -v error -y -i '" + dv + "' -c copy '" + avi + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "bench_transmit: cannot make %s\n", avi.c_str());
            std::exit(1);
        }
    }
    return avi;
}

std::string palAvi()
{
    return fixture("pal10s", "720x576", "25", "yuv420p");
}
std::string ntscAvi()
{
    return fixture("ntsc10s", "720x480", "30000/1001", "yuv411p");
}

void packing(benchmark::State &state, bool pal)
{
    std::vector<unsigned char> frame(kPalFrameSize, 0x5A);
    frame[3] = pal ? 0x80 : 0x00;
    std::vector<unsigned char> buffer(kTransmitBufferSize);
    std::vector<unsigned int> sizes(kPacketSizeEntries);
    CipPacing pacing;
    for (auto _ : state) {
        packFrame(pacing, frame.data(), buffer.data(), sizes.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// fillBuffer's work: the next frame through the import layer, then packing.
// At the end of the file it starts over on a fresh open, outside the timing.
void readAndPack(benchmark::State &state, const std::string &avi)
{
    ImportRecord record {};
    if ((importOpen(avi.c_str(), &record) & 0xFF) == 0) {
        state.SkipWithError("import layer refused the file");
        return;
    }
    std::vector<unsigned char> frame(kPalFrameSize);
    std::vector<unsigned char> buffer(kTransmitBufferSize);
    std::vector<unsigned int> sizes(kPacketSizeEntries);
    CipPacing pacing;
    int index = 0;
    // One pass ahead of the timing: the first pass of a process pays for
    // the C library settling the way it hands out FFmpeg's frame-sized
    // packet buffers (reported separately as coldFirstPass).
    while (loadRawDVFrameData(record.frameSource, frame.data(), index) >= kNtscFrameSize) {
        ++index;
    }
    index = 0;
    for (auto _ : state) {
        if (loadRawDVFrameData(record.frameSource, frame.data(), index++) < kNtscFrameSize) {
            state.PauseTiming();
            importClose(&record);
            importOpen(avi.c_str(), &record);
            index = 0;
            state.ResumeTiming();
            loadRawDVFrameData(record.frameSource, frame.data(), index++);
        }
        packFrame(pacing, frame.data(), buffer.data(), sizes.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    importClose(&record);
    state.SetItemsProcessed(state.iterations());
}

// The first pass over a file in a fresh process, as the output program's
// first file sees it: each iteration is a child process reading every frame
// and packing it; the time reported is per frame.
void coldFirstPass(benchmark::State &state, const std::string &avi)
{
    for (auto _ : state) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ImportRecord record {};
            std::vector<unsigned char> frame(kPalFrameSize);
            std::vector<unsigned char> buffer(kTransmitBufferSize);
            std::vector<unsigned int> sizes(kPacketSizeEntries);
            CipPacing pacing;
            double perFrame = -1;
            if ((importOpen(avi.c_str(), &record) & 0xFF) != 0) {
                const auto start = std::chrono::steady_clock::now();
                int frames = 0;
                while (loadRawDVFrameData(record.frameSource, frame.data(), frames) >=
                    kNtscFrameSize) {
                    packFrame(pacing, frame.data(), buffer.data(), sizes.data());
                    ++frames;
                }
                const std::chrono::duration<double> spent =
                    std::chrono::steady_clock::now() - start;
                perFrame = frames > 0 ? spent.count() / frames : -1;
            }
            const ssize_t written = ::write(pipeEnds[1], &perFrame, sizeof perFrame);
            ::_exit(written == sizeof perFrame ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        double perFrame = -1;
        const ssize_t got = ::read(pipeEnds[0], &perFrame, sizeof perFrame);
        ::close(pipeEnds[0]);
        ::waitpid(child, nullptr, 0);
        if (got != sizeof perFrame || perFrame < 0) {
            state.SkipWithError("child could not read the file");
            return;
        }
        state.SetIterationTime(perFrame);
    }
}

// transmitFile over a whole file: fillBuffer per frame plus the loop's
// own work (queue and wait requests, events every two frames).
void transmitLoop(benchmark::State &state, const std::string &avi)
{
    static int argc = 1;
    static char arg0[] = "bench_transmit";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    DVieee1394VideoDevice device;
    device.setPathOpener([](int) { return std::make_unique<InstantPath>(); });
    device.open1394VideoDevice();
    long frames = 0;
    for (auto _ : state) {
        frames += device.transmitFile(
            QString::fromStdString(avi), {{}, [] { QCoreApplication::processEvents(); }});
    }
    state.SetItemsProcessed(frames);
    state.counters["us_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(packing, pal, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(packing, ntsc, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(readAndPack, pal, palAvi())->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(readAndPack, ntsc, ntscAvi())->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(coldFirstPass, pal, palAvi())
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(coldFirstPass, ntsc, ntscAvi())
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(transmitLoop, pal, palAvi())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(transmitLoop, ntsc, ntscAvi())->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
