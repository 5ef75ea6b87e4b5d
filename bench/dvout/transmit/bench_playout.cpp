// The play-out of a list as the output program does it (transmitList):
//  - playOutCpu: the loop's process CPU time per frame for a list of PAL
//    files through a path that takes every buffer at once (the goal is at
//    most 0.1 ms a frame, a fortieth of the frame period);
//  - busUnderLoad: a 60 s PAL list through the virtual bus to dvcamsim in
//    real time, with three busy processes beside it; dvcamsim counts the
//    cycles for which the transmitter had no packet queued (the goal is 0).
// The program runs itself again with the libraw1394 double on its library
// path, as the transmitter links libraw1394.
#include "bench/dvout/transmit/instant_path.h"
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "dvout/transmit/cip_packer.h"
#include "dvout/transmit/transmit_path.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kDir = BENCH_DIR;

// Ten seconds of noisy PAL video (camera-like, the costly end) with sound.
std::string palAvi()
{
    const std::string dv = kDir + "/playout_pal10s.dv";
    const std::string avi = kDir + "/playout_pal10s.avi";
    struct stat st { };
    if (::stat(avi.c_str(), &st) != 0) {
        const std::string make =
            "env -u LD_LIBRARY_PATH -u LD_BIND_NOW ffmpeg -nostdin -v error -y -f lavfi -i "
            "testsrc2=size=720x576:rate=25:duration=10,noise=alls=40:allf=t -f lavfi -i "
            "\"sine=frequency=1000:sample_rate=48000:duration=11\" -map 0:v -map 1:a "
            "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv '" +
            dv + "' && env -u LD_LIBRARY_PATH -u LD_BIND_NOW ffmpeg -nostdin -v error -y -i '" +
            dv + "' -c copy '" + avi + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "bench_playout: cannot make %s\n", avi.c_str());
            std::exit(1);
        }
    }
    return avi;
}

std::vector<PlaySegment> listOf(int files)
{
    std::vector<PlaySegment> pieces(static_cast<size_t>(files));
    for (PlaySegment &piece : pieces) {
        piece.file = QString::fromStdString(palAvi());
    }
    return pieces;
}

double processCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QCoreApplication &application()
{
    static int argc = 1;
    static char arg0[] = "bench_playout";
    static char *argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Three files (750 frames) a pass: reading through the import layer,
// packing, the loop's requests and the events between passes.
void playOutCpu(benchmark::State &state)
{
    application();
    const std::vector<PlaySegment> pieces = listOf(3);
    DVieee1394VideoDevice device;
    device.setPathOpener([](int) { return std::make_unique<InstantPath>(); });
    device.open1394VideoDevice();
    DVieee1394VideoDevice::ListCallbacks calls;
    calls.processEvents = [] { QCoreApplication::processEvents(); };
    device.transmitList(pieces, calls);  // the first pass settles the allocator
    long frames = 0;
    const double start = processCpuSeconds();
    for (auto _ : state) {
        const DVieee1394VideoDevice::ListResult result = device.transmitList(pieces, calls);
        if (result.code != 0 || result.frames != 750) {
            state.SkipWithError("the list did not go out whole");
            return;
        }
        frames += result.frames;
    }
    const double spent = processCpuSeconds() - start;
    state.SetItemsProcessed(frames);
    state.counters["cpu_ms_per_frame"] = frames > 0 ? spent * 1000.0 / frames : 0.0;
}

// A child that spins until it is killed (or its parent ends).
pid_t busyProcess()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    }
    return child;
}

void busUnderLoad(benchmark::State &state)
{
    application();
    const std::vector<PlaySegment> pieces = listOf(6);  // 60 s, 1500 frames
    const long frames = 1500;
    const std::string record = kDir + "/playout-record-" + std::to_string(::getpid()) + ".dv";
    for (auto _ : state) {
        velmora::camsim::Options options;
        options.tape = kDir + "/playout_pal10s.dv";
        options.realtime = true;
        options.record = record;
        velmora::camsim::CamSim sim(options);
        if (sim.command("record") != "ok") {
            state.SkipWithError("the camcorder does not record");
            break;
        }
        DVieee1394VideoDevice device;
        if (device.open1394VideoDevice() == 0) {
            state.SkipWithError("no path to the virtual bus");
            break;
        }
        std::vector<pid_t> busy;
        for (int k = 0; k < 3; ++k) {
            busy.push_back(busyProcess());
        }
        DVieee1394VideoDevice::ListCallbacks calls;
        calls.processEvents = [] { QCoreApplication::processEvents(); };
        const double start = processCpuSeconds();
        const DVieee1394VideoDevice::ListResult result = device.transmitList(pieces, calls);
        const double spent = processCpuSeconds() - start;
        for (pid_t child : busy) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        // A safety net: the frames are all sent, the last ones still on
        // their way through the simulator.
        sim.waitFor(
            [frames](const velmora::camsim::State &s) { return s.framesRecorded >= frames; });
        const velmora::camsim::State s = sim.state();
        state.counters["missed_cycles"] = static_cast<double>(s.missedCycles);
        state.counters["frames_sent"] = static_cast<double>(result.frames);
        state.counters["frames_recorded"] = static_cast<double>(s.framesRecorded);
        state.counters["cpu_ms_per_frame"] =
            result.frames > 0 ? spent * 1000.0 / static_cast<double>(result.frames) : 0.0;
        sim.stop();
        std::remove(record.c_str());
        if (result.code != 0) {
            state.SkipWithError("the play-out failed");
        }
    }
}

// The transmitter links libraw1394: run again with the double in its place.
void useTheDouble(char **argv)
{
    const char *path = std::getenv("LD_LIBRARY_PATH");
    if (path && std::strcmp(path, BENCH_VBUS_LIBDIR) == 0) {
        return;
    }
    ::setenv("LD_LIBRARY_PATH", BENCH_VBUS_LIBDIR, 1);
    ::setenv("LD_BIND_NOW", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("bench_playout: execv");
    std::exit(1);
}

}  // namespace

BENCHMARK(playOutCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(busUnderLoad)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    useTheDouble(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
