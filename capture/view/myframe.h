// The frame widget around the capture view: dragging its right or bottom
// border resizes the preview; the view inside moves it when the picture is
// dragged.
#pragma once

#include <QFrame>

class capturewindow;

class myframe : public QFrame {
public:
    static constexpr int kNormalStyle = QFrame::Panel | QFrame::Raised;    // 34
    static constexpr int kResizingStyle = QFrame::Panel | QFrame::Sunken;  // 50
    static constexpr int kBorder = 10;

    myframe(QWidget *parent, const char *name);

    void set_capturewindow(capturewindow *view);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    capturewindow *view = nullptr;
    bool resizingWidth = false;
    bool resizingHeight = false;
};
