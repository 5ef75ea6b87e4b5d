/*
 * Turns drags on the frame's right and bottom borders into width requests to the capture view. A
 * press picks the axis, moves pass on a width while an axis is set, and the release clears both.
 */
#include "capture/view/myframe.h"

#include "capture/view/capturewindow.h"

#include <QMouseEvent>

myframe::myframe(QWidget *parent, const char *name) : QFrame(parent)
{
    setObjectName(QString::fromLatin1(name));
    setFrameStyle(kNormalStyle);
    setLineWidth(5);
    setMinimumSize(80, 60);
}

void myframe::set_capturewindow(capturewindow *capture)
{
    view = capture;
}

void myframe::mousePressEvent(QMouseEvent *event)
{
    if (view == nullptr || view->mode != capturewindow::kIdle) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // The right border is tested first, so a press in the corner resizes by width.
    if (at.x() > width() - kBorder) {
        setFrameStyle(kResizingStyle);
        resizingWidth = true;
        setCursor(Qt::SizeHorCursor);
    } else if (at.y() > height() - kBorder) {
        setFrameStyle(kResizingStyle);
        resizingHeight = true;
        setCursor(Qt::SizeVerCursor);
    }
}

void myframe::mouseMoveEvent(QMouseEvent *event)
{
    if (view == nullptr) {
        return;
    }
    const QPoint at = event->position().toPoint();
    if (resizingWidth) {
        view->newWindowSize(at.x());
    } else if (resizingHeight) {
        // The view takes only a width, so the height is converted: y 308 less a status height of
        // 20, at 720 x 576, gives 288 * 720 / 576 = 360.
        view->newWindowSize(
            (at.y() - view->statusHeight()) * view->frame_width / view->frame_height);
    }
}

void myframe::mouseReleaseEvent(QMouseEvent *)
{
    setFrameStyle(kNormalStyle);
    resizingWidth = false;
    resizingHeight = false;
    setCursor(Qt::ArrowCursor);
}
