// The controller over a capture view: fixed answers, forwarded values and
// requests, and its arithmetic.
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/view/capturewindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// These tests drive a t_cap_controller_linux that sits on a real capturewindow, then check both
// the controller's getters and the view's own fields. The fixture builds a new pair for each test,
// with HOME set to a temporary directory meanwhile. Where a test needs the view in a certain
// state, it writes the mode field directly and then looks at what the next request makes of it.
struct ControllerTest : ::testing::Test {
    QTemporaryDir home;
    QByteArray previousHome = qgetenv("HOME");
    std::unique_ptr<capturewindow> view;
    std::unique_ptr<t_cap_controller_linux> controller;

    void SetUp() override
    {
        // HOME changes before the view is built, so the view's constructor already sees the
        // temporary directory.
        qputenv("HOME", home.path().toLocal8Bit());
        view = std::make_unique<capturewindow>(nullptr, "capwindow");
        controller = std::make_unique<t_cap_controller_linux>(view.get());
    }
    void TearDown() override
    {
        // The controller was given a plain pointer to the view, so it must go first.
        controller.reset();
        view.reset();
        qputenv("HOME", previousHome);
    }
};

TEST_F(ControllerTest, FixedAnswers)
{
    // Building the view must also have set the global cw to it.
    EXPECT_EQ(cw, view.get());
    EXPECT_TRUE(controller->is_preview());
    EXPECT_FALSE(controller->has_overlay());
    EXPECT_FALSE(controller->is_overlay());
    EXPECT_FALSE(controller->is_av_sync());
    EXPECT_FALSE(controller->is_au_cap());
    EXPECT_FALSE(controller->has_dlg_wdm_afmt());
    EXPECT_TRUE(controller->has_dlg_vid_fmt());
    EXPECT_TRUE(controller->has_dlg_vid_src());
    EXPECT_FALSE(controller->has_dlg_vid_disp());
    EXPECT_TRUE(controller->has_dlg_vid_vcm());
    EXPECT_EQ(controller->connect_to_canvas(), 0);
    EXPECT_EQ(controller->connect_to_driver(3), 0);
    EXPECT_EQ(controller->disconnect_from_driver(), 0);
}

TEST_F(ControllerTest, ValuesReachTheViewAtOnce)
{
    controller->set_n_fr("/x/take0003");
    controller->set_n_vid("/x/take0003.avi");
    EXPECT_EQ(view->session().naming().stillName(), "/x/take0003");
    EXPECT_EQ(controller->n_fr(), "/x/take0003");
    EXPECT_EQ(controller->n_vid(), "/x/take0003.avi");
    controller->show_preview(false);
    EXPECT_FALSE(view->preview);
    EXPECT_FALSE(controller->is_showing_preview());
    controller->set_max_fr(1234);
    EXPECT_EQ(controller->max_fr(), 1234u);
}

TEST_F(ControllerTest, AudioBlockSizeAndFramePeriod)
{
    controller->set_au_sample(16);
    controller->set_au_channels(2);
    // The block size is in bytes: 16 bits are 2 bytes, times 2 channels gives 4.
    EXPECT_EQ(view->audio_block_size, 4u);
    controller->set_au_sample(8);
    EXPECT_EQ(view->audio_block_size, 2u);
    controller->set_au_sample(12);
    // Whole bytes per sample come first: 12 / 8 = 1, times 2 channels = 2. Multiplying first would
    // give 3.
    EXPECT_EQ(view->audio_block_size, 2u);
    controller->set_au_rate(32000);
    EXPECT_EQ(controller->au_rate(), 32000u);
    EXPECT_EQ(controller->au_sample(), 12u);
    EXPECT_EQ(controller->au_channels(), 2u);

    EXPECT_EQ(view->frame_period_ms, 40);
    // Microseconds become milliseconds by division that drops the rest, so 33366 gives 33 and 999
    // gives 0.
    const std::pair<unsigned long, long> periods[] = {{40000, 40}, {33366, 33}, {999, 0}};
    for (const auto &[microseconds, ms] : periods) {
        controller->set_fr_rate(microseconds);
        EXPECT_EQ(view->frame_period_ms, ms) << microseconds;
    }
}

// Requests change the view's state only in the state each one expects.
TEST_F(ControllerTest, RequestsFollowTheViewsStates)
{
    view->mode = capturewindow::kIdle;
    // Ending a capture that was not started must leave an idle view idle.
    controller->end_cap_vid();
    EXPECT_EQ(view->mode, capturewindow::kIdle);
    controller->cap_vid_to_file();
    EXPECT_EQ(view->mode, capturewindow::kCaptureRequested);
    EXPECT_EQ(view->state_changed, 1);
    // A still request neither replaces a pending video capture nor, below, disturbs a running one.
    controller->cap_fr_to_file();
    EXPECT_EQ(view->mode, capturewindow::kCaptureRequested);
    view->mode = capturewindow::kCapturing;
    controller->cap_fr_to_file();
    EXPECT_EQ(view->mode, capturewindow::kCapturing);
    // The view refuses to close while it captures.
    EXPECT_FALSE(view->close(true));
    controller->end_cap_vid();
    EXPECT_EQ(view->mode, capturewindow::kStopRequested);
    view->mode = capturewindow::kIdle;
    controller->stop_grabbing(true);
    EXPECT_EQ(view->mode, capturewindow::kStopped);
}

// The picture width stays between 80 and half the decode width, before the
// first frame too.
TEST_F(ControllerTest, PreviewWidthIsKeptInRange)
{
    // The upper bound is half of 720, so 1000 is cut to 360, and 50 is raised to 80. The height
    // keeps the 720 by 576 shape: a width of 200 gives 160, plus the status height.
    const std::pair<int, int> widths[] = {{50, 80}, {200, 200}, {1000, 360}};
    for (const auto &[asked, got] : widths) {
        view->newWindowSize(asked);
        EXPECT_EQ(view->requested_size, got) << asked;
        EXPECT_EQ(view->height(), got * 576 / 720 + view->statusHeight()) << asked;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A platform already chosen in the environment is kept. The choice must be made before
    // QApplication is constructed, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
