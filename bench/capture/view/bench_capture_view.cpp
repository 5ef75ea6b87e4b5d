// CPU time per frame of the grab loop (take the frame from the receiver,
// extract its audio and write it to a type-2 file, decode at half size and
// scale to the preview width, draw), with and without the live picture, the
// frames per second of the whole capture through the virtual bus, and the
// resident memory over 10,000 frames.
//
// The real main window and capture view run on the offscreen platform; the
// simulated camcorder pauses on one frame so the stream does not end. The
// CPU time is this process's (user + system), so it includes the bus
// double's socket reads but not the camcorder's work.
#include "capture/dv/DVieee1394Handler.h"
#include "capture/dv/Frame.h"
#include "capture/riff/riff.h"
#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"
#include "vbus/dvcamsim/camsim_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Sample {
    double cpu;
    qint64 wallMs;
    int frames;
};

// One take of `frames` frames after `warmup`, measured between the two.
struct Take {
    bool preview;
    int warmup;
    int frames;
    std::vector<int> memoryAt;  // frame numbers at which to read the resident size
};

struct Result {
    Sample sample {};
    std::vector<long> memoryKiB;
};

Result capture(t_cap_window *w, const Take &take)
{
    capturewindow *view = w->captureView();
    w->controller->show_preview(take.preview);
    Result result;
    Sample start {};
    QElapsedTimer wall;
    std::size_t nextMemory = 0;
    int phase = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        switch (phase) {
        case 0:
            if (view->isGrabbing() && view->mode == capturewindow::kIdle) {
                w->tool_c_vid->click();
                phase = 1;
            }
            break;
        case 1:
            if (view->frames_captured >= take.warmup) {
                start = {cpuSeconds(), 0, view->frames_captured};
                wall.start();
                phase = 2;
            }
            break;
        case 2:
            if (nextMemory < take.memoryAt.size() &&
                view->frames_captured >= take.memoryAt[nextMemory]) {
                result.memoryKiB.push_back(residentKiB());
                ++nextMemory;
            }
            if (view->frames_captured >= take.warmup + take.frames) {
                result.sample = {
                    cpuSeconds() - start.cpu, wall.elapsed(), view->frames_captured - start.frames};
                w->tool_c_stop->click();
                phase = 3;
            }
            break;
        case 3:
            if (view->mode == capturewindow::kIdle && !w->busy) {
                w->tool_s_prevover->click();
                phase = 4;
                timer.stop();
            }
            break;
        }
    });
    timer.start();
    w->tool_s_prevover->click();
    return result;
}

void report(const char *what, const Sample &s)
{
    const double perFrameMs = 1000.0 * s.cpu / s.frames;
    std::printf("%-34s %6d frames  %7.3f ms CPU/frame (%5.1f%% of 40 ms)  %7.1f frames/s\n", what,
        s.frames, perFrameMs, perFrameMs / 40.0 * 100.0, 1000.0 * s.frames / s.wallMs);
}

// The capture view's library links libraw1394: the double must come first
// on the library path, which only takes effect when the program starts.
void runWithTheBusDouble(char **argv)
{
    const QByteArray path = qgetenv("LD_LIBRARY_PATH");
    if (path.startsWith(BENCH_VBUS_LIBDIR)) {
        return;
    }
    qputenv("LD_LIBRARY_PATH", QByteArray(BENCH_VBUS_LIBDIR) + (path.isEmpty() ? "" : ":" + path));
    qputenv("LD_BIND_NOW", "1");
    execv("/proc/self/exe", argv);
    std::perror("bench_capture_view: execv");
    std::exit(1);
}

}  // namespace

// `--frames N` measures N frames per take instead (for a run under an
// instruction counter, which is many times slower).
int main(int argc, char **argv)
{
    runWithTheBusDouble(argv);
    int frames = 0;
    if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) {
        frames = std::atoi(argv[2]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    setExitHook([](int) {});

    velmora::camsim::Options options;
    options.tape = BENCH_CAPTURE_TAPE;
    velmora::camsim::CamSim sim(options);
    auto *window = new t_cap_window(nullptr, nullptr);
    if (window->controller == nullptr) {
        std::fprintf(stderr, "bench_capture_view: no device\n");
        return 1;
    }
    sim.command("pause");  // one frame over and over: the stream never ends
    window->show();

    // The receiver alone, for comparison: what taking the frames from the
    // bus costs before the grab loop does anything with them.
    {
        DVieee1394Handler *receiver = window->receiver();
        receiver->sync_ieeeFrame();
        const int count = frames > 0 ? frames : 1000;
        QElapsedTimer wall;
        wall.start();
        const double cpu = cpuSeconds();
        for (int i = 0; i < count; ++i) {
            receiver->get_ieeeFrame(frame->data);
        }
        report("receiver alone", {cpuSeconds() - cpu, wall.elapsed(), count});
    }

    const Result smallPreview = capture(window, {true, 50, frames > 0 ? frames : 1000, {}});
    report("grab loop, preview 160 px", smallPreview.sample);
    window->captureView()->requested_size = 360;
    const Result withPreview = capture(window, {true, 50, frames > 0 ? frames : 1000, {}});
    report("grab loop, preview 360 px", withPreview.sample);
    const Result noPreview = frames > 0 ? capture(window, {false, 50, frames, {}})
                                        : capture(window, {false, 50, 10000, {1000, 5000, 10000}});
    report("grab loop, no preview", noPreview.sample);
    if (noPreview.memoryKiB.size() == 3) {
        // The type-2 writer keeps two 16-byte index entries and two chunk
        // directory entries a frame until the file is completed (vectors
        // that grow by doubling, so up to twice that is resident).
        const long indexKiB = 9000 * long(2 * 16 + 2 * sizeof(RIFFDirEntry)) / 1024;
        std::printf("resident memory at frame 1000 / 5000 / 10000: %ld / %ld / %ld KiB "
                    "(growth %ld KiB; the file's index and chunk directory %ld KiB)\n",
            noPreview.memoryKiB[0], noPreview.memoryKiB[1], noPreview.memoryKiB[2],
            noPreview.memoryKiB[2] - noPreview.memoryKiB[0], indexKiB);
    }
    delete window;
    return 0;
}
