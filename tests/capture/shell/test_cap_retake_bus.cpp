// "Retake damaged parts" in the capture window, on a worn tape in a deck
// that stamps track numbers: a take with the preview running, then the
// retakes through the transport tool bar, the take's file rewritten with
// the merged frames and its report.
#include "tests/capture/view/capture_harness.h"

#include "capture/health/frame_health.h"
#include "capture/merge/merge.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"
#include "tests/support/support.h"
#include "vbus/dvcamsim/TrackNumber.h"
#include "vbus/dvcamsim/WornTape.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <string>
#include <vector>

using namespace capture_test;

namespace {

constexpr int kFrameSize = 144000;
constexpr const char *kWorn = "11,0.04";  // damage that comes and goes

bool grabbingIdle(capturewindow *view)
{
    return view->isGrabbing() && view->mode == capturewindow::kIdle;
}

std::string md5Of(const unsigned char *bytes, std::size_t size)
{
    return QCryptographicHash::hash(
        QByteArrayView(bytes, static_cast<qsizetype>(size)), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

}  // namespace

// Three passes hold every frame of this worn tape whole somewhere: after the
// retakes the take's file equals the tape frame for frame, its report lists
// no damaged frame and names the passes, and the deck is stopped. Asked for
// while the preview runs, the loop carries the retakes out; with the
// preview off, the menu entry runs them itself.
class CaptureRetake : public ::testing::TestWithParam<bool> { };

TEST_P(CaptureRetake, RetakesOnAWornTapeLeaveTheTakeEqualToTheTape)
{
    const bool previewRuns = GetParam();
    dvcamsim::WornOptions worn;
    std::string error;
    ASSERT_TRUE(dvcamsim::parseWornOptions(kWorn, ',', worn, error)) << error;
    const dvcamsim::WornTape model(worn);
    const std::vector<std::vector<unsigned char>> tape = testsupport::DvFrames(CAPTURE_PAL_TAPE);
    for (long f = 0; f < static_cast<long>(tape.size()); ++f) {
        ASSERT_FALSE(model.damage(f, 1, true).any() && model.damage(f, 2, true).any() &&
            model.damage(f, 3, true).any())
            << "tape frame " << f << " is damaged on all three passes: choose another seed";
    }

    ScratchHome home(ScratchHome::Keys {{"MAXVIDEOFILESIZE", "0"}});
    velmora::camsim::Options options = tapeOptions(CAPTURE_PAL_TAPE);
    options.worn = kWorn;
    options.deck = true;
    options.abst = true;
    Rig rig(options);
    t_cap_window *w = rig.window;
    capturewindow *view = rig.view;
    EXPECT_EQ(view->retakes, 2);

    QStringList messages;
    QObject::connect(w->statusBar(), &QStatusBar::messageChanged,
        [&](const QString &text) { messages << text; });
    std::vector<Script::Step> steps {
        when([=] { return grabbingIdle(view) && !w->busy; }, [=] { w->tool_c_vid->click(); }),
        when(
            [=] { return view->mode == capturewindow::kCapturing && view->frames_captured >= 180; },
            [=] { w->tool_c_stop->click(); }),
    };
    if (previewRuns) {
        steps.push_back(when([=] { return grabbingIdle(view) && !w->busy; },
            [=] { w->menuItem(t_cap_window::kIdRetake)->trigger(); }));
        steps.push_back(when([=] { return view->mode == capturewindow::kRetaking; }));
    } else {
        steps.push_back(when(
            [=] { return grabbingIdle(view) && !w->busy; }, [=] { w->tool_s_prevover->click(); }));
    }
    EXPECT_TRUE(runWithPreview(w, steps, 120000));
    if (!previewRuns) {
        ASSERT_EQ(view->mode, capturewindow::kStopped);
        ASSERT_FALSE(view->isGrabbing());
        w->menuItem(t_cap_window::kIdRetake)->trigger();  // returns when the retakes are done
    }
    ASSERT_EQ(view->mode, capturewindow::kStopped);
    EXPECT_FALSE(view->isGrabbing());

    const QString result = messages.isEmpty() ? QString() : messages.back();
    EXPECT_TRUE(result.startsWith("Retakes done.")) << result.toStdString();
    EXPECT_TRUE(result.contains(", 0 after.")) << result.toStdString();
    EXPECT_TRUE(messages.filter("Retaking stretch 1 of").size() > 0)
        << messages.join('\n').toStdString();
    EXPECT_TRUE(
        rig.sim.waitFor([](const velmora::camsim::State &s) { return s.transport == "stopped"; }));

    // The file, frame by frame, against the tape with its track numbers.
    const std::string file = QFile::encodeName(home.path()).toStdString() + "/capture0000.avi";
    const std::vector<std::string> hashes = testsupport::FrameMd5s(file);
    velmora::merge::OpenedPass opened = velmora::merge::openPassFile(file);
    ASSERT_TRUE(opened.ok()) << opened.error;
    ASSERT_EQ(opened.pass->count(), hashes.size());
    ASSERT_GE(hashes.size(), 180u);
    std::vector<unsigned char> bytes(kFrameSize);
    long previous = -1;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        ASSERT_EQ(opened.pass->read(i, bytes.data()), kFrameSize);
        const FrameHealth health = analyseFrame(bytes.data(), kFrameSize);
        ASSERT_TRUE(health.absoluteTrack.has_value()) << i;
        const long f = static_cast<long>(*health.absoluteTrack / 12);
        ASSERT_LT(f, static_cast<long>(tape.size()));
        EXPECT_EQ(f, previous < 0 ? f : previous + 1) << "frame " << i;
        previous = f;
        std::vector<unsigned char> clean = tape[static_cast<std::size_t>(f)];
        dvcamsim::stampTrackNumbers(clean.data(), clean.size(), static_cast<uint32_t>(f * 12));
        EXPECT_EQ(hashes[i], md5Of(clean.data(), clean.size())) << "tape frame " << f;
    }
    const std::vector<unsigned char> report = testsupport::ReadBytes(file + ".dvrescue.xml");
    const std::string text(report.begin(), report.end());
    EXPECT_EQ(text.find("<dseq"), std::string::npos) << "a damaged frame is listed";
    EXPECT_NE(text.find("pass 2 is retake 1 of stretch 1"), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- from pass"), std::string::npos);
    w->menuItem(t_cap_window::kIdQuit)->trigger();  // Quit writes the settings
    EXPECT_NE(home.settingsText().find("RETAKES=2"), std::string::npos) << home.settingsText();
}

INSTANTIATE_TEST_SUITE_P(Preview, CaptureRetake, ::testing::Bool(),
    [](const auto &info) { return info.param ? "Running" : "Off"; });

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
