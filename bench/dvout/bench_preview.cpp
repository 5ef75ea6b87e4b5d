// Cost of one frame of the output window's preview playback against the
// 40 ms frame period: the real window on the offscreen platform plays a
// 10-second file (250 frames of camera-like noise) into its preview; each
// frame is read through the AVI import layer, decoded at half size, reduced
// and repainted.
#include "dvout/DVPreview.h"
#include "dvout/DVWrite.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

const std::string kDir = BENCH_DIR;

std::string palAvi()
{
    const std::string dv = kDir + "/preview_pal10s.dv";
    const std::string avi = kDir + "/preview_pal10s.avi";
    struct stat st { };
    if (::stat(avi.c_str(), &st) != 0) {
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "testsrc2=size=720x576:rate=25:duration=10,noise=alls=40:allf=t "
                                 "-pix_fmt yuv420p -c:v dvvideo -f dv '" +
            dv + "' && ffmpeg -nostdin -v error -y -i '" + dv + "' -c copy '" + avi + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "bench_preview: cannot make %s\n", avi.c_str());
            std::exit(1);
        }
    }
    return avi;
}

void previewPlayback(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    DVWriteDialogs &d = DVWrite::dialogs();
    const QString file = QString::fromStdString(palAvi());
    d.openFiles = [file](QWidget *, const QString &, const QString &, const QString &) {
        return QStringList {file};
    };
    d.inform = [](QWidget *, const QString &, const QString &) {};
    d.askSave = [](QWidget *, const QString &, const QString &) { return QMessageBox::No; };

    auto *window = new DVWrite();
    window->findChild<QPushButton *>(QStringLiteral("add"))->click();
    auto *list = window->findChild<QListView *>(QStringLiteral("file list"));
    auto *preview = window->findChild<DVPreview *>();
    auto *play = window->findChild<QPushButton *>(QStringLiteral("preview"));

    long frames = 0;
    for (auto _ : state) {
        list->setCurrentIndex(list->model()->index(0, 0));
        const int before = preview->paintCount();
        play->click();
        frames += preview->paintCount() - before;
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames));
    // Seconds per thousand frames: milliseconds per frame.
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(frames) / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

BENCHMARK(previewPlayback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
