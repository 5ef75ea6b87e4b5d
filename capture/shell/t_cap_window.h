// The capture program's main window: the receiver, the transport tool bar,
// the frame widget with the capture view, the controller, the file, capture
// and settings tool bars, and the operations through which the capture view
// reports back (flags, status bar message, caption, capture names).
#pragma once

#include <QMainWindow>
#include <QString>

class DVPlayerToolbar;
class DVieee1394Handler;
class QFrame;
class QLineEdit;
class QPushButton;
class QToolButton;
class capturewindow;
class myframe;
class t_cap_controller_linux;

class t_cap_window : public QMainWindow {
    Q_OBJECT

public:
    t_cap_window(QWidget *parent, const char *name);
    ~t_cap_window() override;

    // Window caption: the capturing text when `capturing`, else the name.
    void set_caption_this(bool capturing);
    // Advances the capture names to the next free number (the current one
    // first when `keep`) and shows them in the file tool bar.
    void set_next_n_file(bool keep);
    void set_n_last_cap(const QString &name);
    void set_message(const QString &text);
    void set_caption_tool_s_prevover();

    t_cap_controller_linux *controller = nullptr;
    int device_found = 0;
    bool busy = true;
    bool cap_vid_active = false;
    bool cap_fr_active = false;
    bool cap_fr2vid_open = false;
    bool closing = false;
    // Set when the program was asked to end by a signal: the capture ends in
    // order, then the window closes.
    bool terminating = false;
    long file_nr = 0;
    QString n_last_cap;

    QToolButton *tool_f_dlg = nullptr;
    QLineEdit *tool_f_path = nullptr;
    QLineEdit *tool_f_name = nullptr;
    QToolButton *tool_c_vid = nullptr;
    QToolButton *tool_c_fr = nullptr;
    QToolButton *tool_c_fr2vid = nullptr;
    QToolButton *tool_c_stop = nullptr;
    QPushButton *tool_s_prevover = nullptr;

    DVieee1394Handler *receiver() const { return handler; }
    DVPlayerToolbar *transportToolbar() const { return player; }
    capturewindow *captureView() const { return view; }
    myframe *frameWidget() const { return frameWidget_; }

public slots:
    // The close protocol: refused while a capture is pending or running;
    // deferred while the grab loop unwinds; then the program ends.
    bool close(bool unused = false);
    // A termination signal: ends a capture in order, then closes.
    void slot_terminate();

private slots:
    void slot_cap_vid();
    void slot_cap_fr();
    void slot_cap_fr2vid();
    void slot_cap_stop();
    void slot_n_file_name();
    void slot_disable_preview();
    void slot_enable_preview();
    void slot_prevover(bool value);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolBars();
    void finishShutdown();
    bool viewIdleStartingOrStopped() const;
    void setPreviewButton(bool on);

    DVieee1394Handler *handler = nullptr;
    DVPlayerToolbar *player = nullptr;
    QFrame *central = nullptr;
    myframe *frameWidget_ = nullptr;
    capturewindow *view = nullptr;
    class QTimer *terminateRetry = nullptr;
};
