#include "capture/shell/t_cap_window.h"

#include "capture/dv/DVieee1394Handler.h"
#include "capture/shell/names.h"
#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/view/capturewindow.h"
#include "capture/view/myframe.h"
#include "common/remote/DVPlayerToolbar.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// How often a termination retries ending the capture and closing while a
// capture is still pending.
constexpr int kTerminateRetryMs = 50;
// Bound on the numbers skipped because a still picture uses them.
constexpr int kMaxPictureSkips = 10000;

QToolButton *makeToggleButton(
    QToolBar *bar, const char *name, const QString &text, const QString &group)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(group);
    button->setToolTip(text);
    button->setCheckable(true);
    bar->addWidget(button);
    return button;
}

}  // namespace

t_cap_window::t_cap_window(QWidget *parent, const char *name) : QMainWindow(parent)
{
    setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_DeleteOnClose);
    file_nr = 0;
    controller = nullptr;

    handler = new DVieee1394Handler(this, "name", 0, 63);
    device_found = handler->handle != nullptr ? 1 : 0;
    if (device_found == 1) {
        player = new DVPlayerToolbar(this, "name", 0);
        qDebug("Ostrell DV-Capture::Sending play command to the video device");
        connect(
            player->stopGroup, &QActionGroup::triggered, this, &t_cap_window::slot_disable_preview);
        connect(
            player->windGroup, &QActionGroup::triggered, this, &t_cap_window::slot_enable_preview);
        connect(
            player->playGroup, &QActionGroup::triggered, this, &t_cap_window::slot_enable_preview);
        player->slot_play();
    }
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ostrell"));

    set_caption_this(false);
    setGeometry(50, 50, 750, 580);
    buildToolBars();

    statusBar()->setObjectName(QStringLiteral("cap_status"));
    central = new QFrame(this);
    central->setObjectName(QStringLiteral("cap_main"));
    central->setMinimumSize(260, 180);
    central->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    central->setAutoFillBackground(true);
    QPalette black = central->palette();
    black.setColor(QPalette::Window, Qt::black);
    central->setPalette(black);
    closing = false;
    resize(400, 350);
    setCentralWidget(central);

    controller = nullptr;
    busy = true;
    frameWidget_ = new myframe(central, "frame");
    view = new capturewindow(frameWidget_, "capwindow");
    view->setGeometry(5, 5, 400, 300);
    frameWidget_->set_capturewindow(view);
    frameWidget_->setVisible(device_found == 1);
    view->setVisible(device_found == 1);
    cap_vid_active = cap_fr_active = cap_fr2vid_open = false;

    if (device_found != 1) {
        QMessageBox::warning(this, QStringLiteral("Ostrell Capture: FATAL ERROR"),
            tr("No VideoCapture Device found!\n\nThe device may be busy or\nthe program does not "
               "have\nroot rights at startup.\nThe root rights will be given up after\n"
               "initialisation of the video device!"));
        return;
    }
    // Logout, Ctrl+C or kill end a capture in order, as Quit does.
    installTerminationSignals([this] { slot_terminate(); });
    view->start(this, device_found, handler, player);
    controller = new t_cap_controller_linux(view);
    setPreviewButton(false);
    set_caption_tool_s_prevover();
    set_next_n_file(true);
    busy = false;
    tool_c_vid->setEnabled(false);
    tool_c_fr->setEnabled(false);
}

t_cap_window::~t_cap_window()
{
    if (device_found == 1) {
        installTerminationSignals({});
    }
    delete controller;
    controller = nullptr;
    // The receiver is not a child of the window; it outlives the capture
    // view, which is deleted with the window's central frame.
    delete central;
    central = nullptr;
    view = nullptr;
    delete handler;
}

void t_cap_window::buildToolBars()
{
    auto *fileBar = new QToolBar(tr("Filename"), this);
    fileBar->setObjectName(QStringLiteral("cap_tool_file"));
    addToolBar(Qt::BottomToolBarArea, fileBar);
    tool_f_dlg = new QToolButton(fileBar);
    tool_f_dlg->setObjectName(QStringLiteral("cap_tool_f_dlg"));
    tool_f_dlg->setText(tr("Filename"));
    tool_f_dlg->setToolTip(tr("Select capture filename"));
    fileBar->addWidget(tool_f_dlg);
    tool_f_path = new QLineEdit(fileBar);
    tool_f_path->setObjectName(QStringLiteral("cap_tool_f_path"));
    tool_f_path->setEnabled(false);
    tool_f_path->setMinimumWidth(240);
    fileBar->addWidget(tool_f_path);
    tool_f_name = new QLineEdit(fileBar);
    tool_f_name->setObjectName(QStringLiteral("cap_tool_f_path"));
    tool_f_name->setMinimumWidth(120);
    fileBar->addWidget(tool_f_name);
    connect(tool_f_name, &QLineEdit::returnPressed, this, &t_cap_window::slot_n_file_name);

    addToolBarBreak(Qt::BottomToolBarArea);
    auto *captureBar = new QToolBar(tr("Capture"), this);
    captureBar->setObjectName(QStringLiteral("cap_tool_cap"));
    addToolBar(Qt::BottomToolBarArea, captureBar);
    tool_c_vid = makeToggleButton(captureBar, "cap_tool_c_vid", tr("Capture video"), tr("Video"));
    tool_c_fr = makeToggleButton(
        captureBar, "cap_tool_c_fr", tr("Capture single frame"), tr("Single Frame"));
    tool_c_fr2vid = makeToggleButton(captureBar, "cap_tool_c_fr2vid",
        tr("Capture multiple frames to a video file"), tr("Multiple Frames"));
    captureBar->addSeparator();
    tool_c_stop = new QToolButton(captureBar);
    tool_c_stop->setObjectName(QStringLiteral("cap_tool_c_stop"));
    tool_c_stop->setText(tr("Stop"));
    tool_c_stop->setToolTip(tr("End capture"));
    captureBar->addWidget(tool_c_stop);
    captureBar->addSeparator();
    connect(tool_c_vid, &QToolButton::clicked, this, &t_cap_window::slot_cap_vid);
    connect(tool_c_fr, &QToolButton::clicked, this, &t_cap_window::slot_cap_fr);
    connect(tool_c_fr2vid, &QToolButton::clicked, this, &t_cap_window::slot_cap_fr2vid);
    connect(tool_c_stop, &QToolButton::clicked, this, &t_cap_window::slot_cap_stop);
    tool_c_fr2vid->setEnabled(false);

    auto *settingsBar = new QToolBar(tr("Settings"), this);
    settingsBar->setObjectName(QStringLiteral("cap_tool_set"));
    addToolBar(Qt::BottomToolBarArea, settingsBar);
    tool_s_prevover = new QPushButton(settingsBar);
    tool_s_prevover->setObjectName(QStringLiteral("cap_tool_s_prevover"));
    tool_s_prevover->setCheckable(true);
    tool_s_prevover->setMinimumWidth(80);
    set_caption_tool_s_prevover();
    settingsBar->addWidget(tool_s_prevover);
    connect(tool_s_prevover, &QPushButton::toggled, this, &t_cap_window::slot_prevover);
}

// ---- what the capture view reports --------------------------------------

void t_cap_window::set_caption_this(bool capturing)
{
    setWindowTitle(capturing ? tr("Ostrell Capture - klick on stop or on the videoframe to stop "
                                  "capturing")
                             : tr("Ostrell DV-Capture"));
}

void t_cap_window::set_next_n_file(bool keep)
{
    if (controller == nullptr) {
        return;
    }
    QString s = s_replace_ext(controller->n_fr(), QString());
    s_xname_next_nr(s, &file_nr, keep);
    // A still picture is saved as ".bmp": its number is taken too.
    for (int skips = 0;
         QFile::exists(s_replace_ext(s, QStringLiteral("bmp"))) && skips < kMaxPictureSkips;
         ++skips) {
        s_xname_next_nr(s, &file_nr, false);
    }
    tool_f_path->setText(s_xname2os(s_path_of(s)));
    tool_f_name->setText(s_xname2os(s_name_of(s)));
    controller->set_n_fr(s);
    controller->set_n_vid(s_replace_ext(s, QStringLiteral("avi")));
}

void t_cap_window::set_n_last_cap(const QString &name)
{
    n_last_cap = name;
}

void t_cap_window::set_message(const QString &text)
{
    statusBar()->showMessage(text);
}

void t_cap_window::set_caption_tool_s_prevover()
{
    if (tool_s_prevover != nullptr) {
        tool_s_prevover->setText(tr("Preview"));
    }
}

// ---- commands ------------------------------------------------------------

bool t_cap_window::viewIdleStartingOrStopped() const
{
    return view != nullptr &&
        (view->mode == capturewindow::kIdle || view->mode == capturewindow::kStarting ||
            view->mode == capturewindow::kStopped);
}

void t_cap_window::slot_cap_vid()
{
    if (controller == nullptr || view->mode != capturewindow::kIdle || busy) {
        tool_c_vid->setChecked(cap_vid_active);
        return;
    }
    busy = true;
    cap_vid_active = true;
    set_caption_this(true);
    tool_c_vid->setChecked(true);
    controller->cap_vid_to_file();
}

void t_cap_window::slot_cap_fr()
{
    if (controller == nullptr || view->mode != capturewindow::kIdle || busy) {
        tool_c_fr->setChecked(cap_fr_active);
        return;
    }
    busy = true;
    cap_fr_active = true;
    tool_c_fr->setChecked(true);
    controller->cap_fr_to_file();
}

// Multiple-frame capture does not exist here; its button stays disabled.
void t_cap_window::slot_cap_fr2vid()
{
    if (controller == nullptr || view->mode != capturewindow::kIdle || busy) {
        return;
    }
    busy = true;
    tool_c_fr2vid->setChecked(true);
    if (cap_fr2vid_open) {
        controller->cap_vid_fr_grab();
    } else {
        cap_fr2vid_open = true;
        controller->cap_vid_fr_open();
    }
    busy = false;
}

void t_cap_window::slot_cap_stop()
{
    if (controller != nullptr) {
        controller->end_cap_vid();
    }
}

void t_cap_window::slot_n_file_name()
{
    if (busy || controller == nullptr) {
        return;
    }
    busy = true;
    const QString typed = s_os2xname(tool_f_name->text());
    QString dir = s_path_of(typed);
    if (dir.isEmpty()) {
        dir = s_path_of(controller->n_fr());
    }
    controller->set_n_fr(s_name_concat(dir, s_name_of(typed), QStringLiteral("dib")));
    file_nr = 0;
    set_next_n_file(true);
    busy = false;
}

void t_cap_window::setPreviewButton(bool on)
{
    tool_s_prevover->setChecked(on);
}

void t_cap_window::slot_prevover(bool)
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    if (tool_s_prevover->isChecked()) {
        tool_c_vid->setEnabled(true);
        tool_c_fr->setEnabled(true);
        controller->stop_grabbing(false);
        if (view->isGrabbing()) {
            return;  // the loop further up the stack goes on
        }
        if (closing) {
            finishShutdown();
            return;
        }
        if (view->mode == capturewindow::kStopped && tool_s_prevover->isChecked()) {
            // The loop ended by itself (the device stopped sending): show
            // the preview as off without asking the view again.
            const QSignalBlocker quiet(tool_s_prevover);
            tool_s_prevover->setChecked(false);
            tool_c_vid->setEnabled(false);
            tool_c_fr->setEnabled(false);
        }
    } else {
        tool_c_vid->setEnabled(false);
        tool_c_fr->setEnabled(false);
        controller->stop_grabbing(true);
    }
    set_caption_tool_s_prevover();
}

void t_cap_window::slot_disable_preview()
{
    if (controller == nullptr || busy) {
        return;
    }
    slot_cap_stop();
    setPreviewButton(false);
    tool_s_prevover->setEnabled(false);
}

void t_cap_window::slot_enable_preview()
{
    tool_s_prevover->setEnabled(true);
}

// ---- closing -------------------------------------------------------------

bool t_cap_window::close(bool)
{
    if (device_found == 1 && view != nullptr) {
        if (!view->close(true)) {
            return true;
        }
        closing = true;
        if (view->mode != capturewindow::kStopped || view->isGrabbing()) {
            return true;  // slot_prevover finishes once the loop has unwound
        }
    }
    finishShutdown();
    return true;
}

void t_cap_window::closeEvent(QCloseEvent *event)
{
    event->ignore();
    close();
}

void t_cap_window::finishShutdown()
{
    if (terminateRetry != nullptr) {
        terminateRetry->stop();
    }
    delete central;
    central = nullptr;
    frameWidget_ = nullptr;
    view = nullptr;
    delete controller;
    controller = nullptr;
    shutdownApp();
}

void t_cap_window::slot_terminate()
{
    terminating = true;
    if (terminateRetry == nullptr) {
        terminateRetry = new QTimer(this);
        connect(terminateRetry, &QTimer::timeout, this, [this] {
            if (closing || view == nullptr) {
                terminateRetry->stop();
                return;
            }
            slot_cap_stop();
            close();
        });
    }
    slot_cap_stop();
    close();
    if (!closing && view != nullptr) {
        terminateRetry->start(kTerminateRetryMs);
    }
}
