// The capture window and the devices on the virtual bus: the Source menu,
// the chosen camcorder among several, the output plug connection while the
// picture runs, and camcorders that leave and join the bus.
#include "tests/capture/view/capture_harness.h"

#include "capture/shell/capdevices.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

using namespace capture_test;
using velmora::camsim::State;

namespace {

std::string fileIn(const ScratchHome &home, const char *name)
{
    return QFile::encodeName(home.path()).toStdString() + "/" + name;
}

bool grabbingIdle(capturewindow *view)
{
    return view->isGrabbing() && view->mode == capturewindow::kIdle;
}

// The steps of one take of at least `frames` frames in a running preview.
std::vector<Script::Step> takeOf(t_cap_window *w, capturewindow *view, int frames,
    std::function<void()> whileCapturing = {})
{
    return {when([=] { return grabbingIdle(view) && !w->busy; }, [=] { w->tool_c_vid->click(); }),
        when(
            [=] {
                return view->mode == capturewindow::kCapturing && view->frames_captured >= frames;
            },
            [=] {
                if (whileCapturing) {
                    whileCapturing();
                }
                w->tool_c_stop->click();
            })};
}

QStringList entries(QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator()) {
            out << action->text() + (action->isChecked() ? " [x]" : "");
        }
    }
    return out;
}

}  // namespace

TEST(CaptureDevices, ACamcorderThatSendsOnlyWhenConnectedIsCapturedThroughItsOutputPlug)
{
    ScratchHome home;
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.extraArguments = {"--no-broadcast"};
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    EXPECT_EQ(entries(view->sourceMenu()),
        (QStringList {"&Automatic [x]", "Ostrell dvcamsim DV camcorder (0A4F570000D50001)"}));

    std::string opcrWhileCapturing;
    std::vector<Script::Step> steps =
        takeOf(w, view, 20, [&] { opcrWhileCapturing = rig.sim.state().raw["opcr"]; });
    steps.push_back(
        when([&] { return grabbingIdle(view) && !w->busy; }, [&] { w->tool_s_prevover->click(); }));
    EXPECT_TRUE(runWithPreview(w, steps));
    // Online, one point-to-point connection on channel 63, while capturing;
    // none once the picture has stopped.
    EXPECT_EQ(opcrWhileCapturing, "813F007A");
    const State after = rig.sim.state();
    EXPECT_EQ(after.raw.at("opcr"), "803F007A");
    EXPECT_EQ(after.raw.at("output_channel"), "-1");

    const std::vector<std::string> frames = videoHashes(fileIn(home, "capture0000.avi"));
    EXPECT_GE(frames.size(), 20u);
    EXPECT_GE(findRun(videoHashes(CAPTURE_PAL_TAPE), frames), 0)
        << "the captured frames are not a contiguous run of the tape";
}

int main(int argc, char **argv)
{
    // Test discovery runs this program during the build, without the
    // test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
