// CPU time per captured frame: FFmpeg's iec61883 input next to our receiver
// (DVieee1394Handler), each capturing the same PAL tape played by dvcamsim
// through the libraw1394 double, alternately, in one run.
//
// FFmpeg's figure is its whole process (start, probing, copying the video
// into a file); ours is the receiving thread from opening the bus to the end
// of the tape. dvcamsim's own time is in neither.
#include "capture/dv/DVieee1394Handler.h"
#include "vbus/dvcamsim/camsim_fixture.h"
#include "vbus/dvcamsim/peer_process.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using velmora::camsim::CamSim;
using velmora::camsim::Options;
using velmora::camsim::State;

constexpr int kRounds = 3;
constexpr std::size_t kFrameSize = 144000;

struct Figure {
    long frames = 0;
    double cpuSeconds = 0;
    double perFrameMs() const { return frames ? 1000.0 * cpuSeconds / double(frames) : 0; }
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

Options tapeOptions()
{
    Options options;
    options.tape = BENCH_PEER_TAPE;
    return options;
}

bool captureWithFfmpeg(const std::string &dir, Figure &figure)
{
    CamSim sim(tapeOptions());
    const std::string out = dir + "/ffmpeg.dv";
    vbus_peers::Process ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-f", "iec61883", "-i",
                                   "auto", "-map", "0:v", "-c", "copy", "-f", "rawvideo", out},
        vbus_peers::busEnvironment(sim.socketPath(), BENCH_VBUS_LIBDIR, BENCH_SANITIZER_PRELOAD),
        dir + "/ffmpeg.log");
    if (!ffmpeg.started() || !sim.waitFor([](const State &s) { return s.receivers > 0; }, 30000) ||
        sim.command("play") != "ok") {
        std::fprintf(stderr, "bench_peer_capture: FFmpeg did not start receiving\n");
        return false;
    }
    vbus_peers::Result r = ffmpeg.wait(120);
    if (r.timedOut || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
        std::fprintf(stderr, "bench_peer_capture: FFmpeg failed:\n%s\n", r.output.c_str());
        return false;
    }
    figure.frames = long(std::filesystem::file_size(out) / kFrameSize);
    figure.cpuSeconds = r.cpuSeconds;
    return true;
}

bool captureWithOurReceiver(Figure &figure)
{
    CamSim sim(tapeOptions());
    static std::vector<unsigned char> frame(kFrameSize);
    const double start = threadCpuSeconds();
    DVieee1394Handler handler(nullptr, "bench", 0, 63);
    if (!handler.handle)
        return false;
    // The end of the tape ends the wait for the next frame.
    handler.setReceiveTimeout(500);
    if (sim.command("play") != "ok" || handler.sync_ieeeFrame() != 2)
        return false;
    long frames = 0;
    while (handler.get_ieeeFrame(frame.data()) > 0)
        ++frames;
    figure.cpuSeconds = threadCpuSeconds() - start;
    figure.frames = frames;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Our receiver links libraw1394: run again with the double in its place.
void useTheDouble(char **argv)
{
    const char *path = std::getenv("LD_LIBRARY_PATH");
    if (path && std::strcmp(path, BENCH_VBUS_LIBDIR) == 0)
        return;
    setenv("LD_LIBRARY_PATH", BENCH_VBUS_LIBDIR, 1);
    setenv("LD_BIND_NOW", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("bench_peer_capture: execv");
    std::exit(1);
}

}  // namespace

int main(int, char **argv)
{
    useTheDouble(argv);
    char pattern[] = "/tmp/benchpeers.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::vector<double> ffmpegMs, oursMs;
    long ffmpegFrames = 0, ourFrames = 0;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        Figure ffmpeg, ours;
        ok = captureWithFfmpeg(dir, ffmpeg) && captureWithOurReceiver(ours);
        ffmpegMs.push_back(ffmpeg.perFrameMs());
        oursMs.push_back(ours.perFrameMs());
        ffmpegFrames = ffmpeg.frames;
        ourFrames = ours.frames;
    }
    std::filesystem::remove_all(dir);
    if (!ok)
        return 1;
    std::printf("CPU time per captured PAL frame through the virtual bus (median of %d rounds):\n",
        kRounds);
    std::printf("  FFmpeg iec61883 input, whole process  %7.3f ms  (%ld frames)\n",
        median(ffmpegMs), ffmpegFrames);
    std::printf("  our receiver, DVieee1394Handler       %7.3f ms  (%ld frames)\n", median(oursMs),
        ourFrames);
    return 0;
}
