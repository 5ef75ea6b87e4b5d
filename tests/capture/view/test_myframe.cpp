// The frame widget and the picture's mouse and keys, without a bus: the
// border resizes the preview within its limits, dragging the picture moves
// the frame widget but not beyond its parent's top-left corner, and a click
// or Escape during a capture asks it to stop.
#include "capture/view/capturewindow.h"
#include "capture/view/myframe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Puts a myframe holding a capturewindow inside a shown parent widget and feeds both with
// synthesized mouse and key events. The tests read the outcome from the widgets' geometry, the
// frame style and the view's mode. HOME names a temporary directory while the widgets live, and
// SetUp leaves the view idle at a requested width of 200.
struct FrameWidgetTest : ::testing::Test {
    QTemporaryDir home;
    // Read while the fixture is constructed, before SetUp replaces HOME.
    QByteArray previousHome = qgetenv("HOME");
    std::unique_ptr<QWidget> parent;
    myframe *frameWidget = nullptr;
    capturewindow *view = nullptr;

    void SetUp() override
    {
        qputenv("HOME", home.path().toLocal8Bit());
        parent = std::make_unique<QWidget>();
        parent->resize(800, 600);
        frameWidget = new myframe(parent.get(), "frame");
        view = new capturewindow(frameWidget, "capwindow");
        view->move(5, 5);
        frameWidget->set_capturewindow(view);
        frameWidget->move(100, 100);
        view->mode = capturewindow::kIdle;
        view->newWindowSize(200);
        parent->show();
    }
    void TearDown() override
    {
        // Takes the frame and the view with it as Qt children, while HOME still names the
        // temporary directory.
        parent.reset();
        qputenv("HOME", previousHome);
    }

    void dragBorder(QPoint from, QPoint to)
    {
        QTest::mousePress(frameWidget, Qt::LeftButton, {}, from);
        EXPECT_EQ(frameWidget->frameStyle(), myframe::kResizingStyle);
        // Built by hand so that the move carries the held left button, which marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, to, frameWidget->mapToGlobal(to), Qt::LeftButton,
            Qt::LeftButton, {});
        QApplication::sendEvent(frameWidget, &move);
        QTest::mouseRelease(frameWidget, Qt::LeftButton, {}, to);
        EXPECT_EQ(frameWidget->frameStyle(), myframe::kNormalStyle);
    }
};

// The picture takes the width dragged to, within its limits; the view is
// never narrower than its status lines.
TEST_F(FrameWidgetTest, RightBorderResizesWithinLimits)
{
    ASSERT_EQ(view->requested_size, 200);
    // Pairs of pointer x and expected picture width: 50 is raised to 80, 300 is taken as it is,
    // 900 is cut to 360.
    const std::pair<int, int> drags[] = {{50, 80}, {300, 300}, {900, 360}};
    for (const auto &[x, width] : drags) {
        dragBorder(QPoint(frameWidget->width() - 3, 20), QPoint(x, 20));
        EXPECT_EQ(view->requested_size, width) << x;
        EXPECT_EQ(view->width(), std::max(width, view->statusWidth())) << x;
        EXPECT_EQ(frameWidget->width(), view->width() + 10) << x;
        EXPECT_EQ(view->height(), width * 576 / 720 + view->statusHeight()) << x;
    }
}

TEST_F(FrameWidgetTest, BottomBorderResizesByHeight)
{
    // The status lines' height is not part of the picture, so it is added to the 240 rows wanted.
    dragBorder(QPoint(20, frameWidget->height() - 3), QPoint(20, 240 + view->statusHeight()));
    EXPECT_EQ(view->requested_size, 300);  // 240 x 720 / 576
}

TEST_F(FrameWidgetTest, DraggingThePictureMovesTheFrameNotBeyondTheCorner)
{
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(50, 50));
    const QPoint start = view->mapToGlobal(QPoint(50, 50));
    auto moveTo = [&](QPoint global) {
        // The view moves along with the frame, so the local position is worked out anew from the
        // global one for each move.
        QMouseEvent move(QEvent::MouseMove, view->mapFromGlobal(global), global, Qt::LeftButton,
            Qt::LeftButton, {});
        QApplication::sendEvent(view, &move);
    };
    moveTo(start + QPoint(30, 40));
    EXPECT_EQ(frameWidget->pos(), QPoint(130, 140));
    // Unclamped, this would put the frame at 100 - 500 = -400 on both axes.
    moveTo(start + QPoint(-500, -500));
    EXPECT_EQ(frameWidget->pos(), QPoint(0, 0));
    EXPECT_EQ(frameWidget->width(), view->width() + 10);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(50, 50));
}

TEST_F(FrameWidgetTest, ClickOrEscapeDuringACaptureAsksToStop)
{
    view->mode = capturewindow::kCapturing;
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(view->mode, capturewindow::kStopRequested);
    const QPoint before = frameWidget->pos();
    EXPECT_EQ(before, QPoint(100, 100));

    view->mode = capturewindow::kCapturing;
    // Cleared so that the 1 expected below comes from the key press and not from the earlier
    // click.
    view->state_changed = 0;
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->mode, capturewindow::kStopRequested);
    EXPECT_EQ(view->state_changed, 1);

    // While capturing the border does nothing.
    view->mode = capturewindow::kCapturing;
    // The same spot starts a resize in dragBorder when the view is idle.
    QTest::mousePress(frameWidget, Qt::LeftButton, {}, QPoint(frameWidget->width() - 3, 20));
    EXPECT_EQ(frameWidget->frameStyle(), myframe::kNormalStyle);
}

}  // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin; a value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
