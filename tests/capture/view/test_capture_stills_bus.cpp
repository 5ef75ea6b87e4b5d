// Still pictures taken through the real main window's single-frame button
// while the grab loop runs against the simulated camcorder, paused on a known
// frame of its tape; FFmpeg's decode of that tape frame is the reference.
// And the video settings dialog run on the real window: its preview choice
// is what the settings file holds after the program closed.
#include "capture_harness.h"

#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_vid_other_dialog.h"
#include "capture/shell/t_cap_window.h"
#include "capture/view/capturewindow.h"
#include "tests/platform/dv_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <cerrno>
#include <cmath>
#include <cstring>

using namespace capture_test;

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
        uint32_t(b[at + 3]) << 24;
}

// The pixels of an uncompressed 24-bit BMP of width x height, top row first,
// blue, green, red; empty (with a failure) when the header says otherwise.
std::vector<uint8_t> bmpPixels(const QString &name, int width, int height)
{
    const std::vector<uint8_t> bmp = dvfixtures::readFile(QFile::encodeName(name).toStdString());
    std::vector<uint8_t> pixels;
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        ADD_FAILURE() << "no BMP: " << name.toStdString();
        return pixels;
    }
    EXPECT_EQ(int32_t(le32(bmp, 18)), width);
    EXPECT_EQ(int32_t(le32(bmp, 22)), height);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
    EXPECT_EQ(le32(bmp, 30), 0u);
    const size_t offset = le32(bmp, 10), rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
    if (::testing::Test::HasFailure() || offset + rowBytes * size_t(height) > bmp.size())
        return pixels;
    for (int row = height - 1; row >= 0; --row) {
        auto start = bmp.begin() + long(offset + rowBytes * size_t(row));
        pixels.insert(pixels.end(), start, start + width * 3);
    }
    return pixels;
}

// FFmpeg's picture of frame `index` of the tape at width x height.
std::vector<uint8_t> ffmpegFrame(
    const std::string &tape, long index, const QString &scratch, int width, int height)
{
    const std::string dv = QFile::encodeName(scratch + "/reference.dv").toStdString();
    const std::string raw = QFile::encodeName(scratch + "/reference.bgr").toStdString();
    dvfixtures::writeFile(dv, dvfixtures::dvFrames(tape).at(size_t(index)));
    const Command c =
        run("ffmpeg -nostdin -v error -y -i '" + dv + "' -vf scale=" + std::to_string(width) + ":" +
            std::to_string(height) + " -pix_fmt bgr24 -f rawvideo '" + raw + "'");
    EXPECT_EQ(c.status, 0) << c.err;
    return dvfixtures::readFile(raw);
}

double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t at = 0; at < a.size(); ++at)
        sum += std::abs(int(a[at]) - int(b[at]));
    return sum / double(a.size());
}

Script::Step previewRunning(capturewindow *view, std::function<void()> action = {})
{
    return when([view] { return view->isGrabbing() && view->mode == capturewindow::kIdle; },
        std::move(action));
}

// The still is done: the view idle again and the window's flags reset.
Script::Step stillDone(t_cap_window *w, capturewindow *view, std::function<void()> action = {})
{
    return when(
        [w, view] { return view->mode == capturewindow::kIdle && !w->busy; }, std::move(action));
}

// Pauses the camcorder and waits until the frames sent before the pause
// have passed: from then on every frame the view gets is the paused one.
std::vector<Script::Step> pausedOnAFrame(velmora::camsim::CamSim &sim, long &paused)
{
    auto sentAtPause = std::make_shared<long>(0);
    return {[&sim, &paused, sentAtPause] {
                // Some frames in, so that the still is not the tape's first.
                const auto state = sim.state();
                if (state.framesSent < 12)
                    return false;
                EXPECT_EQ(sim.command("pause"), "ok");
                const auto after = sim.state();
                paused = after.position;
                *sentAtPause = after.framesSent;
                return true;
            },
        when([&sim, sentAtPause] { return sim.state().framesSent > *sentAtPause + 25; })};
}

struct System {
    const char *name;
    const char *tape;
    int width, height;
};

void PrintTo(const System &s, std::ostream *out)
{
    *out << s.name;
}

class StillFromTheCamcorder : public ::testing::TestWithParam<System> { };

TEST_P(StillFromTheCamcorder, FullSizeBmpOfThePausedFrameUnderConsecutiveNumbers)
{
    const System s = GetParam();
    ScratchHome home;
    long paused = -1;
    QString firstMessage;
    {
        Rig rig(tapeOptions(s.tape));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        ASSERT_EQ(w->tool_f_name->text(), "capture0000");
        std::vector<Script::Step> steps = {previewRunning(view)};
        for (auto &step : pausedOnAFrame(rig.sim, paused))
            steps.push_back(std::move(step));
        steps.push_back(when([] { return true; },
            [&] {
                w->tool_c_fr->click();
                EXPECT_TRUE(w->busy);
                EXPECT_TRUE(w->cap_fr_active);
                EXPECT_TRUE(w->tool_c_fr->isChecked());
            }));
        steps.push_back(stillDone(w, view, [&] {
            firstMessage = w->statusBar()->currentMessage();
            EXPECT_FALSE(w->cap_fr_active);
            EXPECT_FALSE(w->tool_c_fr->isChecked());
            EXPECT_EQ(w->n_last_cap, home.path() + "/capture0000.bmp");
            EXPECT_EQ(w->tool_f_name->text(), "capture0001");
            w->tool_c_fr->click();
        }));
        steps.push_back(stillDone(w, view, [&] { w->tool_s_prevover->click(); }));
        ASSERT_TRUE(runWithPreview(w, steps));
        EXPECT_EQ(w->n_last_cap, home.path() + "/capture0001.bmp");
        EXPECT_EQ(w->tool_f_name->text(), "capture0002");
        EXPECT_EQ(view->session().naming().stillName(), home.path() + "/capture0002");
        EXPECT_EQ(view->session().naming().videoName(), home.path() + "/capture0002.avi");
    }
    EXPECT_EQ(
        firstMessage, QStringLiteral("Picture saved with %1x%2 pixels").arg(s.width).arg(s.height));
    ASSERT_GE(paused, 12);
    const std::vector<uint8_t> reference =
        ffmpegFrame(s.tape, paused, home.path(), s.width, s.height);
    for (const char *still : {"/capture0000.bmp", "/capture0001.bmp"}) {
        const double difference =
            meanDifference(bmpPixels(home.path() + still, s.width, s.height), reference);
        std::printf("%s %s: mean absolute difference %.4f against tape frame %ld\n", s.name, still,
            difference, paused);
        EXPECT_LT(difference, 1.0) << still;
    }
    // Another frame of the tape differs clearly: the comparison can tell.
    EXPECT_GT(meanDifference(bmpPixels(home.path() + "/capture0000.bmp", s.width, s.height),
                  ffmpegFrame(s.tape, paused + 1, home.path(), s.width, s.height)),
        2.0);
}

INSTANTIATE_TEST_SUITE_P(Systems, StillFromTheCamcorder,
    ::testing::Values(
        System {"PAL", CAPTURE_PAL_TAPE, 720, 576}, System {"NTSC", CAPTURE_NTSC_TAPE, 640, 480}),
    [](const auto &info) { return std::string(info.param.name); });

// A picture never replaces a file: a ".bmp" that is there at the start is
// passed over by the names, one that appears while the preview runs by the
// save itself.
TEST(StillNames, ExistingPicturesAreNeverOverwritten)
{
    ScratchHome home;
    auto writeMarker = [&](const char *name) {
        QFile file(home.path() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("older picture");
    };
    writeMarker("/capture0001.bmp");
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        ASSERT_TRUE(runWithPreview(w,
            {previewRunning(view, [&] { w->tool_c_fr->click(); }),
                stillDone(w, view,
                    [&] {
                        EXPECT_EQ(w->n_last_cap, home.path() + "/capture0000.bmp");
                        EXPECT_EQ(w->tool_f_name->text(), "capture0002");
                        writeMarker("/capture0002.bmp");
                        w->tool_c_fr->click();
                    }),
                stillDone(w, view, [&] { w->tool_s_prevover->click(); })}));
        EXPECT_EQ(w->n_last_cap, home.path() + "/capture0003.bmp");
        EXPECT_EQ(w->tool_f_name->text(), "capture0004");
    }
    for (const char *older : {"/capture0001.bmp", "/capture0002.bmp"}) {
        QFile file(home.path() + older);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("older picture")) << older;
    }
    EXPECT_EQ(bmpPixels(home.path() + "/capture0003.bmp", 720, 576).size(), 720u * 576u * 3u);
}

// A directory that does not exist: the failure is reported with the name,
// nothing is written, the view goes back to idle and the names move on.
TEST(StillNames, MissingDirectoryIsReportedAndTheNamesAdvance)
{
    QTemporaryDir elsewhere;
    const QString missing = elsewhere.path() + "/gone";
    ScratchHome home(
        ScratchHome::Keys {{"SAVEPATH", QFile::encodeName(missing + "/take0004").toStdString()}});
    QString message;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        capturewindow *view = rig.view;
        ASSERT_EQ(w->tool_f_name->text(), "take0004");
        ASSERT_TRUE(runWithPreview(
            w, {previewRunning(view, [&] { w->tool_c_fr->click(); }), stillDone(w, view, [&] {
                    message = w->statusBar()->currentMessage();
                    EXPECT_FALSE(w->cap_fr_active);
                    EXPECT_FALSE(w->tool_c_fr->isChecked());
                    EXPECT_TRUE(view->isGrabbing());
                    w->tool_s_prevover->click();
                })}));
        EXPECT_EQ(view->mode, capturewindow::kStopped);
        EXPECT_EQ(w->tool_f_name->text(), "take0005");
        EXPECT_EQ(home.exits(), 0);
    }
    // The message says why.
    EXPECT_EQ(message,
        "Picture save failed: " + missing + "/take0004.bmp (" + std::strerror(ENOENT) + ")");
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The window's protocol for its settings dialog: a new dialog for each use,
// run modally, its values handed to the controller only when accepted.
int runVideoSettings(t_cap_window *w, const std::function<void(t_cap_vid_other_dialog &)> &user)
{
    t_cap_vid_other_dialog dialog(w, w->controller);
    QTimer::singleShot(0, &dialog, [&] { user(dialog); });
    const int result = dialog.exec();
    if (result == QDialog::Accepted)
        dialog.push_params();
    return result;
}

void choosePreview(t_cap_vid_other_dialog &dialog, const char *text)
{
    QComboBox *preview = dialog.findChildren<QComboBox *>("cap_vid_vo_av").value(1);
    ASSERT_TRUE(preview);
    preview->setCurrentIndex(preview->findText(text));
    ASSERT_EQ(preview->currentText(), text);
}

// Clicks a button of the dialog; a missing button is a failure, and the
// dialog is rejected so that its exec() still returns.
void pressButton(t_cap_vid_other_dialog &dialog, const char *name)
{
    auto *button = dialog.findChild<QPushButton *>(name);
    if (!button) {
        ADD_FAILURE() << "no button " << name;
        dialog.reject();
        return;
    }
    button->click();
}

TEST(VideoSettings, PreviewChoiceIsKeptInTheSettingsAfterAClose)
{
    ScratchHome home;
    {
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        t_cap_window *w = rig.window;
        EXPECT_EQ(runVideoSettings(w,
                      [](t_cap_vid_other_dialog &d) {
                          choosePreview(d, "Don't show Preview");
                          pressButton(d, "cap_vid_cancel");
                      }),
            QDialog::Rejected);
        EXPECT_TRUE(rig.view->preview);
        EXPECT_EQ(runVideoSettings(w,
                      [](t_cap_vid_other_dialog &d) {
                          choosePreview(d, "Don't show Preview");
                          pressButton(d, "cap_vid_ok");
                      }),
            QDialog::Accepted);
        EXPECT_FALSE(rig.view->preview);
        EXPECT_FALSE(w->controller->is_showing_preview());
        // The values the dialog does not show go back unchanged.
        EXPECT_EQ(w->controller->max_fr(), 324000u);
        rig.window->close();
        EXPECT_EQ(home.exits(), 1);
    }
    EXPECT_NE(home.settingsText().find("PREVIEW=false"), std::string::npos) << home.settingsText();
    {
        // The next start shows the choice.
        Rig rig(tapeOptions(CAPTURE_PAL_TAPE));
        EXPECT_FALSE(rig.view->preview);
        runVideoSettings(rig.window, [](t_cap_vid_other_dialog &d) {
            const auto boxes = d.findChildren<QComboBox *>("cap_vid_vo_av");
            EXPECT_EQ(boxes.size(), 2);
            if (boxes.size() == 2) {
                EXPECT_EQ(boxes[1]->currentText(), "Don't show Preview");
            }
            d.reject();
        });
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Test discovery runs this program during the build, without the
    // test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
