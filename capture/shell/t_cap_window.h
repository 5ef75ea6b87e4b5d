// The capture program's main window: the receiver, the transport tool bar,
// the frame widget with the capture view, the controller, the menus, the
// file, capture and settings tool bars. The capture view reports back
// through CaptureViewHost (flags, status bar message, caption, room for the
// picture); the names come from its session.
#pragma once

#include "capture/view/CaptureViewHost.h"
#include "common/remote/DVPlayerToolbar.h"

#include <QHash>
#include <QMainWindow>
#include <QString>

#include <libraw1394/raw1394.h>

class CapMenuBar;
class CaptureDevices;
class DVieee1394Handler;
class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class capturewindow;
class myframe;
class t_cap_controller_linux;

// The bus handles the program opens with the rights it was started with,
// before it gives them up and before the toolkit exists: the receiver's
// (null when no device could be opened) and the transport tool bar's.
struct CaptureBusHandles {
    raw1394handle_t receive = nullptr;
    DVPlayerToolbar::Bus transport {nullptr, false};
};

// Opens both on port 0, receiving channel 63.
CaptureBusHandles openCaptureBus();

class t_cap_window : public QMainWindow, public CaptureViewHost {
    Q_OBJECT

public:
    // Menu identifiers.
    enum MenuId {
        kIdSource = 2,
        kIdFileName = 4,
        kIdQuit = 6,
        kIdSourceOne = 7,
        kIdCaptureVideo = 27,
        kIdCaptureFrame = 28,
        kIdCaptureFrames = 29,
        kIdStopCapture = 30,
        kIdPreview = 31,
        kIdRetake = 32,
        kIdVideoOther = 38,
        kIdHelp = 101,
    };

    // Opens the bus itself.
    t_cap_window(QWidget *parent, const char *name);
    // Takes over handles the program's entry opened; the window owns them.
    t_cap_window(QWidget *parent, const char *name, const CaptureBusHandles &bus);
    ~t_cap_window() override;

    // Window caption: the capturing text when `capturing`, else the name.
    void set_caption_this(bool capturing);
    // Advances the capture names to the next free number (the current one
    // first when `keep`) and shows them in the file tool bar.
    void set_next_n_file(bool keep);
    void set_n_last_cap(const QString &name);
    void set_message(const QString &text);
    void set_caption_tool_s_prevover();

    // CaptureViewHost
    void showMessage(const QString &text) override { set_message(text); }
    void takeStarted() override;
    void takeEnded() override;
    void stillEnded() override;
    void requestsDropped(bool takeRequested, bool stillRequested) override;
    void viewResized() override;
    void quit() override;
    bool streamStarting(QString &why) override;
    void streamEnded() override;
    QString sourceLost() override;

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
    // The source chosen last (menu identifier minus 7).
    int source_nr = 0;

    QToolButton *tool_f_dlg = nullptr;
    QLineEdit *tool_f_path = nullptr;
    QLineEdit *tool_f_name = nullptr;
    QToolButton *tool_c_vid = nullptr;
    QToolButton *tool_c_fr = nullptr;
    QToolButton *tool_c_fr2vid = nullptr;
    QToolButton *tool_c_stop = nullptr;
    QPushButton *tool_s_prevover = nullptr;

    CapMenuBar *menu = nullptr;
    QMenu *menu_file = nullptr;
    QMenu *menu_src = nullptr;
    QMenu *menu_cap = nullptr;
    QMenu *menu_set = nullptr;
    QMenu *menu_help = nullptr;

    // The window's own menu entry with identifier `id`, or null.
    QAction *menuItem(int id) const { return menuItems.value(id); }

    DVieee1394Handler *receiver() const { return handler; }
    CaptureDevices *busDevices() const { return devices; }
    DVPlayerToolbar *transportToolbar() const { return player; }
    capturewindow *captureView() const { return view; }
    myframe *frameWidget() const { return frameWidget_; }

public slots:
    // The close protocol: refused while a capture is pending or running;
    // deferred while the grab loop unwinds; then the program ends.
    bool close(bool unused = false);

private slots:
    void slot_about();
    void slot_help();
    void slot_init_vfw();
    void slot_init_wdm();
    void slot_shutdown();
    void slot_cap_vid();
    void slot_cap_fr();
    void slot_cap_fr2vid();
    void slot_cap_stop();
    // Retakes the damaged stretches of the last take (the view carries it out).
    void slot_retake();
    void slot_n_file();
    void slot_n_file_name();
    void slot_overlay();
    void slot_preview();
    void slot_disable_preview();
    void slot_enable_preview();
    void slot_prevover(bool value);
    void slot_set_fps_spf(bool value);
    void slot_set_fr_rate(double value);
    void slot_set_au_fmt();
    void slot_set_vid_disp();
    void slot_set_vid_fmt();
    void slot_set_vid_other();
    void slot_set_vid_src();
    void slot_set_vid_vcm();
    void slot_set_vo_av();
    void slot_src_menu(int itemId);
    void slot_destroy();

public slots:
    // A termination signal: ends a capture in order, then closes.
    void slot_terminate();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadTranslation();
    void setUpDevices();
    void buildMenus();
    QAction *addItem(QMenu *into, const QString &text, int id, const QKeySequence &key,
        void (t_cap_window::*slot)());
    void buildToolBars();
    void fitToolBars();
    void attachViewMenus();
    void giveCaptureKeysPrecedence();
    void finishShutdown();
    void closeIfAskedDuringDialog();
    bool viewIdleStartingOrStopped() const;
    bool previewRunning() const;
    void showPreviewState();
    void setPreviewButton(bool on);
    void showNames();
    void growTo(int wantedWidth, int wantedHeight);

    // Room around the status bar's text and below and right of the frame
    // widget, in pixels.
    static constexpr int kStatusMargin = 40;
    static constexpr int kFrameMargin = 5;

    DVieee1394Handler *handler = nullptr;
    DVPlayerToolbar *player = nullptr;
    CaptureDevices *devices = nullptr;
    QFrame *central = nullptr;
    myframe *frameWidget_ = nullptr;
    capturewindow *view = nullptr;
    class QTimer *terminateRetry = nullptr;
    QHash<int, QAction *> menuItems;
    // The capture view's last message, shown again after a hover tip.
    QString message;

    // A modal dialog of the window runs: a close waits until it is gone.
    struct DialogGuard {
        explicit DialogGuard(t_cap_window *window) : window(window) { ++window->dialogsOpen; }
        ~DialogGuard() { --window->dialogsOpen; }
        DialogGuard(const DialogGuard &) = delete;
        DialogGuard &operator=(const DialogGuard &) = delete;
        t_cap_window *window;
    };
    int dialogsOpen = 0;
    bool closeAfterDialog = false;
    // The close protocol has ended the program; the window awaits deletion.
    bool shutDown = false;
};
