#include "capture/shell/t_cap_window.h"

#include "capture/dv/DVieee1394Handler.h"
#include "capture/session/capsettings.h"
#include "capture/session/names.h"
#include "capture/shell/capdevices.h"
#include "capture/shell/capicons.h"
#include "capture/shell/capmenubar.h"
#include "capture/shell/helplauncher.h"
#include "capture/shell/shutdown.h"
#include "capture/shell/t_cap_au_fmt_dialog.h"
#include "capture/shell/t_cap_controller_linux.h"
#include "capture/shell/t_cap_vid_other_dialog.h"
#include "capture/view/capturewindow.h"
#include "capture/view/myframe.h"
#include "common/config/qconfig.h"
#include "common/paths/catalogues.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// How often a termination retries ending the capture and closing while a
// capture is still pending.
constexpr int kTerminateRetryMs = 50;

constexpr const char *kCatalogue = "vmcap_de.qm";
// Room beside the widest tool bar line.
constexpr int kToolBarMargin = 8;
constexpr int kGerman = 2;

QIcon toggleIcon(const char *const *off, const char *const *on)
{
    QIcon icon {QPixmap(off)};
    icon.addPixmap(QPixmap(on), QIcon::Normal, QIcon::On);
    return icon;
}

QToolButton *makeToggleButton(
    QToolBar *bar, const char *name, const QString &text, const QString &group, const QIcon &icon)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(icon);
    button->setText(group);
    button->setToolTip(text);
    button->setCheckable(true);
    bar->addWidget(button);
    return button;
}

}  // namespace

CaptureBusHandles openCaptureBus()
{
    CaptureBusHandles bus;
    bus.receive = DVieee1394Handler::openieee1394(63, 0);
    bus.transport = DVPlayerToolbar::openBus(0);
    return bus;
}

t_cap_window::t_cap_window(QWidget *parent, const char *name)
    : t_cap_window(parent, name, openCaptureBus())
{
}

t_cap_window::t_cap_window(QWidget *parent, const char *name, const CaptureBusHandles &bus)
    : QMainWindow(parent)
{
    setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_DeleteOnClose);
    file_nr = 0;
    controller = nullptr;

    handler = new DVieee1394Handler(bus.receive, 0, 63);
    device_found = handler->handle != nullptr ? 1 : 0;
    if (device_found == 1) {
        player = new DVPlayerToolbar(this, "name", 0, bus.transport);
        giveCaptureKeysPrecedence();
        qDebug("Ostrell DV-Capture::Sending play command to the video device");
        connect(
            player->stopGroup, &QActionGroup::triggered, this, &t_cap_window::slot_disable_preview);
        connect(
            player->windGroup, &QActionGroup::triggered, this, &t_cap_window::slot_enable_preview);
        connect(
            player->playGroup, &QActionGroup::triggered, this, &t_cap_window::slot_enable_preview);
        // Play goes out below, once the bus scan has told which device gets it.
    } else if (bus.transport.handle != nullptr) {
        raw1394_destroy_handle(bus.transport.handle);
    }
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ostrell"));
    loadTranslation();

    set_caption_this(false);
    setWindowIcon(QIcon(QPixmap(CapIcons::camera)));
    setGeometry(50, 50, 750, 580);
    // The window's destroyed() is not connected to slot_destroy: it is
    // emitted when only the QObject part is left, and the slot does nothing.

    buildMenus();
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
    fitToolBars();

    controller = nullptr;
    busy = true;
    frameWidget_ = new myframe(central, "frame");
    // Only the central frame is black: the frame widget and the capture
    // view under it (its "Ready" and capture time line) keep the usual
    // colours instead of inheriting black on black.
    QPalette usual = frameWidget_->palette();
    usual.setBrush(QPalette::Window, QApplication::palette().window());
    frameWidget_->setPalette(usual);
    frameWidget_->setAutoFillBackground(true);
    view = new capturewindow(frameWidget_, "capwindow");
    view->setGeometry(5, 5, 400, 300);
    frameWidget_->set_capturewindow(view);
    frameWidget_->setVisible(device_found == 1);
    view->setVisible(device_found == 1);
    cap_vid_active = cap_fr_active = cap_fr2vid_open = false;

    if (device_found != 1) {
        QMessageBox::warning(this, tr("Ostrell Capture: FATAL ERROR"),
            tr("No VideoCapture Device found!\n\nThe device may be switched off, not connected or "
               "busy,\nor this user may not use the FireWire bus.\nDo not run the program as root: "
               "install the udev rule\nand add the user to the group \"video\" (see the README)."));
        return;
    }
    // Logout, Ctrl+C or kill end a capture in order, as Quit does.
    installTerminationSignals([this] { slot_terminate(); });
    // The names move on in the session; the file tool bar shows them.
    view->session().naming().changed = [this] { showNames(); };
    setUpDevices();
    // With several devices and none chosen yet, no tape is started: the user
    // says which one (two broadcasting on the same channel would mix).
    const bool several = devices->link().target().why == velmora::bus::Target::Why::FirstOfSeveral;
    if (!several) {
        player->slot_play();
    }
    view->start(this, device_found, handler, player);
    if (several) {
        set_message(devices->unavailableText());  // which of them is used, and where to choose
    }
    attachViewMenus();
    menuItem(kIdCaptureFrames)->setEnabled(false);
    controller = new t_cap_controller_linux(view);
    menuItem(kIdPreview)->setChecked(false);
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

// ---- construction --------------------------------------------------------

void t_cap_window::setUpDevices()
{
    CaptureDevices::Hooks hooks;
    hooks.showMessage = [this](const QString &text) { set_message(text); };
    hooks.capturing = [this] {
        return cap_vid_active || cap_fr_active ||
            (view != nullptr &&
                (view->session().capturing() || view->mode == capturewindow::kRetaking));
    };
    hooks.previewing = [this] { return previewRunning(); };
    hooks.stopPreview = [this] {
        if (tool_s_prevover != nullptr && tool_s_prevover->isChecked()) {
            tool_s_prevover->setChecked(false);
        }
    };
    hooks.keepChoice = [this](const QString &guid) {
        if (view != nullptr) {
            view->device_guid = guid;
        }
    };
    devices = new CaptureDevices(
        view->sourceMenu(), player, handler, view->device_guid, std::move(hooks), this);
    devices->start();
}

bool t_cap_window::streamStarting(QString &why)
{
    return devices == nullptr || devices->streamStarting(why);
}

void t_cap_window::streamEnded()
{
    if (devices != nullptr) {
        devices->streamEnded();
    }
}

QString t_cap_window::sourceLost()
{
    return devices != nullptr ? devices->sourceLost() : QString();
}

// German texts when the settings ask for them and the catalogue is
// installed. Loaded before any text of the window is made; the transport
// tool bar, built earlier, keeps its English texts.
void t_cap_window::loadTranslation()
{
    QConfig config(QFile::encodeName(captureSettingsPath(QDir::homePath())).constData());
    config.setGroup(QString::fromLatin1(kCaptureSettingsGroup));
    if (!config.hasKey(QStringLiteral("LANGUAGE")) ||
        config.readNumEntry(QStringLiteral("LANGUAGE"), 0) != kGerman) {
        return;
    }
    // The help pages follow the language of the window.
    vmLanguage = 1;
    // The catalogue lies in the data directory, beside the help pages; a
    // missing or unreadable one leaves the window English.
    velmora::installCatalogues(helpInstallDir(), {QLatin1String(kCatalogue)});
}

QAction *t_cap_window::addItem(
    QMenu *into, const QString &text, int id, const QKeySequence &key, void (t_cap_window::*slot)())
{
    QAction *entry = into->addAction(text);
    entry->setData(id);
    entry->setShortcut(key);
    connect(entry, &QAction::triggered, this, slot);
    menuItems.insert(id, entry);
    return entry;
}

void t_cap_window::buildMenus()
{
    menu = new CapMenuBar(this);
    menu->setObjectName(QStringLiteral("cap_menu"));
    setMenuBar(menu);

    // Created with the bar as parent: their accelerators then work while
    // they are closed.
    menu_file = new QMenu(menu);
    menu_file->setObjectName(QStringLiteral("cap_menu_file"));
    addItem(menu_file, tr("&File name"), kIdFileName, {}, &t_cap_window::slot_n_file);
    menu_file->addSeparator();
    QAction *quit = menu_file->addAction(tr("&Quit"));
    quit->setData(static_cast<int>(kIdQuit));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { close(); });
    menuItems.insert(kIdQuit, quit);

    // The source menu of the window is kept but never shown: the bar
    // shows the capture view's source menu directly.
    menu_src = new QMenu(this);
    menu_src->setObjectName(QStringLiteral("cap_menu_src"));

    menu_cap = new QMenu(menu);
    menu_cap->setObjectName(QStringLiteral("cap_menu_cap"));
    addItem(menu_cap, tr("Capture &Video"), kIdCaptureVideo, QKeySequence(Qt::CTRL | Qt::Key_A),
        &t_cap_window::slot_cap_vid);
    addItem(menu_cap, tr("Capture single &Frame"), kIdCaptureFrame,
        QKeySequence(Qt::CTRL | Qt::Key_B), &t_cap_window::slot_cap_fr);
    addItem(menu_cap, tr("Capture &Multiple frames"), kIdCaptureFrames,
        QKeySequence(Qt::CTRL | Qt::Key_M), &t_cap_window::slot_cap_fr2vid);
    addItem(menu_cap, tr("Stop Capture"), kIdStopCapture, QKeySequence(Qt::CTRL | Qt::Key_E),
        &t_cap_window::slot_cap_stop);
    menu_cap->addSeparator();
    addItem(menu_cap, tr("&Retake damaged parts"), kIdRetake, QKeySequence(Qt::CTRL | Qt::Key_T),
        &t_cap_window::slot_retake);

    menu_set = new QMenu(menu);
    menu_set->setObjectName(QStringLiteral("cap_menu_set"));
    addItem(menu_set, tr("&Preview"), kIdPreview, {}, &t_cap_window::slot_preview)
        ->setCheckable(true);
    menu_set->addSeparator();
    addItem(menu_set, tr("Video &Other settings"), kIdVideoOther, {},
        &t_cap_window::slot_set_vid_other);

    menu_help = new QMenu(menu);
    menu_help->setObjectName(QStringLiteral("cap_menu_help"));
    addItem(menu_help, tr("&Help"), kIdHelp, QKeySequence(Qt::Key_F1), &t_cap_window::slot_help);

    menu->insertMenu(tr("&File"), menu_file);
    menu->insertMenu(tr("&Capture"), menu_cap);
    menu->insertMenu(tr("&Settings"), menu_set);
    menu->insertMenu(tr("&Help"), menu_help);
    connect(menu, &CapMenuBar::activated, this, &t_cap_window::slot_src_menu);
}

// The capture view's menus: file size and language under Settings, its
// (empty) source menu in the bar as "Source" and in the window's own
// source menu as "Source #1".
void t_cap_window::attachViewMenus()
{
    view->fileSizeMenu()->setTitle(tr("MaxFileSize"));
    menu_set->addMenu(view->fileSizeMenu());
    view->languageMenu()->setTitle(tr("Language"));
    menu_set->addMenu(view->languageMenu());
    view->aviTypeMenu()->setTitle(tr("AVI type"));
    menu_set->addMenu(view->aviTypeMenu());
    view->retakesMenu()->setTitle(tr("Retakes"));
    menu_set->addMenu(view->retakesMenu());

    // One menu has one title (QAction::setMenu would take the menu's own
    // entry over): "Source #1" of the window's menu, which is never shown,
    // is a plain entry that only carries its identifier and check mark.
    auto *sourceOne = new QAction(tr("Source #&1"), menu_src);
    sourceOne->setData(static_cast<int>(kIdSourceOne));
    sourceOne->setCheckable(true);
    menu_src->addAction(sourceOne);
    menuItems.insert(kIdSourceOne, sourceOne);

    menu->insertMenu(tr("S&ource"), view->sourceMenu(), kIdSource, 1);
}

// Ctrl+E and Ctrl+B are also the transport tool bar's Fast rewind and Frame
// back. Two actions of one window with one key fire neither, so in this
// window the keys stop and take a still; the tool bar keeps its buttons.
void t_cap_window::giveCaptureKeysPrecedence()
{
    const QKeySequence taken[] = {
        QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::CTRL | Qt::Key_B)};
    for (QAction *action : player->actions()) {
        for (const QKeySequence &key : taken) {
            if (action->shortcut() == key) {
                action->setShortcut(QKeySequence());
            }
        }
    }
}

void t_cap_window::buildToolBars()
{
    auto *fileBar = new QToolBar(tr("Filename"), this);
    fileBar->setObjectName(QStringLiteral("cap_tool_file"));
    tool_f_dlg = new QToolButton(fileBar);
    tool_f_dlg->setObjectName(QStringLiteral("cap_tool_f_dlg"));
    tool_f_dlg->setIcon(QIcon(QPixmap(CapIcons::tool_n_file)));
    tool_f_dlg->setText(tr("Filename"));
    tool_f_dlg->setToolTip(tr("Select capture filename"));
    fileBar->addWidget(tool_f_dlg);
    connect(tool_f_dlg, &QToolButton::clicked, this, &t_cap_window::slot_n_file);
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
    // The capture commands' keys work while a name field has the focus.
    tool_f_path->installEventFilter(this);
    tool_f_name->installEventFilter(this);

    auto *captureBar = new QToolBar(tr("Capture"), this);
    captureBar->setObjectName(QStringLiteral("cap_tool_cap"));
    captureBar->setIconSize(QSize(18, 18));
    tool_c_vid = makeToggleButton(captureBar, "cap_tool_c_vid", tr("Capture video"), tr("Video"),
        toggleIcon(CapIcons::tool_cap_vid_gr, CapIcons::tool_cap_vid));
    tool_c_fr = makeToggleButton(captureBar, "cap_tool_c_fr", tr("Capture single frame"),
        tr("Single Frame"), toggleIcon(CapIcons::tool_cap_fr_gr, CapIcons::tool_cap_fr));
    tool_c_fr2vid = makeToggleButton(captureBar, "cap_tool_c_fr2vid",
        tr("Capture multiple frames to a video file"), tr("Multiple Frames"),
        toggleIcon(CapIcons::tool_cap_fr2vid_gr, CapIcons::tool_cap_fr2vid));
    captureBar->addSeparator();
    tool_c_stop = new QToolButton(captureBar);
    tool_c_stop->setObjectName(QStringLiteral("cap_tool_c_stop"));
    tool_c_stop->setIcon(QIcon(QPixmap(CapIcons::tool_cap_stop)));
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
    tool_s_prevover = new QPushButton(settingsBar);
    tool_s_prevover->setObjectName(QStringLiteral("cap_tool_s_prevover"));
    tool_s_prevover->setCheckable(true);
    tool_s_prevover->setMinimumWidth(80);
    set_caption_tool_s_prevover();
    settingsBar->addWidget(tool_s_prevover);
    connect(tool_s_prevover, &QPushButton::toggled, this, &t_cap_window::slot_prevover);

    // The file bar's line above the capture and settings bars. Lines of the
    // bottom area are stacked from the window's edge upwards in the order
    // they are added.
    addToolBar(Qt::BottomToolBarArea, captureBar);
    addToolBar(Qt::BottomToolBarArea, settingsBar);
    addToolBarBreak(Qt::BottomToolBarArea);
    addToolBar(Qt::BottomToolBarArea, fileBar);
}

// Wide enough for every tool bar line in full: the name field and the
// transport buttons are not hidden behind an extension arrow.
void t_cap_window::fitToolBars()
{
    auto widthOf = [this](const char *name) {
        const auto *bar = findChild<QToolBar *>(QLatin1String(name));
        return bar != nullptr ? bar->sizeHint().width() : 0;
    };
    int widest =
        std::max(widthOf("cap_tool_file"), widthOf("cap_tool_cap") + widthOf("cap_tool_set"));
    if (player != nullptr) {
        widest = std::max(widest, player->sizeHint().width());
    }
    resize(std::max(width(), widest + kToolBarMargin), height());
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
    view->session().naming().advance(keep);
}

void t_cap_window::set_n_last_cap(const QString &name)
{
    if (view != nullptr) {
        view->session().naming().setLastWritten(name);
    }
    n_last_cap = name;
}

void t_cap_window::showNames()
{
    const TakeNaming &names = view->session().naming();
    file_nr = names.number();
    n_last_cap = names.lastWritten();
    tool_f_path->setText(s_xname2os(s_path_of(names.stillName())));
    tool_f_name->setText(s_xname2os(s_name_of(names.stillName())));
}

void t_cap_window::set_message(const QString &text)
{
    message = text;
    statusBar()->showMessage(text);
    // The whole line is the message: the window widens for it as far as the
    // screen allows, and the tip holds it whole for what still does not fit.
    statusBar()->setToolTip(text);
    const int needed = statusBar()->fontMetrics().horizontalAdvance(text) + kStatusMargin;
    growTo(needed, height());
}

// Wider and taller, never smaller, and never past the screen's free area:
// a window that would reach past its right or bottom edge moves back first.
void t_cap_window::growTo(int wantedWidth, int wantedHeight)
{
    int w = std::max(width(), wantedWidth);
    int h = std::max(height(), wantedHeight);
    QPoint at = pos();
    if (const QScreen *screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        w = std::min(w, std::max(width(), room.width()));
        h = std::min(h, std::max(height(), room.height()));
        at.setX(std::max(room.x(), std::min(at.x(), room.x() + room.width() - w)));
        at.setY(std::max(room.y(), std::min(at.y(), room.y() + room.height() - h)));
    }
    if (at != pos()) {
        move(at);
    }
    if (w != width() || h != height()) {
        resize(w, h);
    }
}

void t_cap_window::takeStarted()
{
    tool_s_prevover->setEnabled(false);
}

void t_cap_window::takeEnded()
{
    tool_s_prevover->setEnabled(true);
    cap_vid_active = false;
    set_caption_this(false);
    tool_c_vid->setChecked(false);
    busy = false;
}

void t_cap_window::stillEnded()
{
    cap_fr_active = false;
    busy = false;
    tool_c_fr->setChecked(false);
}

void t_cap_window::requestsDropped(bool takeRequested, bool stillRequested)
{
    if (takeRequested || cap_vid_active) {
        cap_vid_active = false;
        set_caption_this(false);
        tool_c_vid->setChecked(false);
        busy = false;
    }
    if (stillRequested || cap_fr_active) {
        stillEnded();
    }
    tool_s_prevover->setEnabled(true);
}

// The frame widget with the picture and its status lines stays wholly
// inside the black area: the window grows by what is missing.
void t_cap_window::viewResized()
{
    if (central == nullptr || frameWidget_ == nullptr) {
        return;
    }
    const QRect needed = frameWidget_->geometry().adjusted(0, 0, kFrameMargin, kFrameMargin);
    const int missingWidth = std::max(0, needed.right() + 1 - central->width());
    const int missingHeight = std::max(0, needed.bottom() + 1 - central->height());
    if (missingWidth > 0 || missingHeight > 0) {
        growTo(width() + missingWidth, height() + missingHeight);
    }
}

void t_cap_window::quit()
{
    shutdownApp();
}

// Hovering a menu entry or a transport button shows its tip in the status
// bar and clears it on leaving; the capture view's message then comes back
// instead of an empty bar.
// A line edit claims Ctrl+A (select all) and its other editing keys before
// any shortcut sees them. In the name fields the capture commands' keys are
// the window's: after typing a name, Ctrl+A captures, Ctrl+B takes a still,
// Ctrl+E stops. Select all stays on the fields' context menu.
bool t_cap_window::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride &&
        (watched == tool_f_name || watched == tool_f_path)) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        for (const int id : {kIdCaptureVideo, kIdCaptureFrame, kIdStopCapture}) {
            QAction *command = menuItem(id);
            if (command != nullptr && command->shortcut() == pressed) {
                event->ignore();  // not the field's: the shortcut fires
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool t_cap_window::event(QEvent *event)
{
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        statusBar()->showMessage(tip.isEmpty() ? message : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void t_cap_window::set_caption_tool_s_prevover()
{
    if (tool_s_prevover != nullptr) {
        tool_s_prevover->setText(tr("Preview"));
    }
}

// ---- state helpers -------------------------------------------------------

bool t_cap_window::viewIdleStartingOrStopped() const
{
    return view != nullptr &&
        (view->mode == capturewindow::kIdle || view->mode == capturewindow::kStarting ||
            view->mode == capturewindow::kStopped);
}

bool t_cap_window::previewRunning() const
{
    return controller != nullptr && view != nullptr && view->mode != capturewindow::kStopped;
}

// The Preview button and menu entry show whether the grab loop runs, after
// a click that was not carried out.
void t_cap_window::showPreviewState()
{
    const bool on = previewRunning();
    {
        const QSignalBlocker quiet(tool_s_prevover);
        tool_s_prevover->setChecked(on);
    }
    menuItem(kIdPreview)->setChecked(on);
}

void t_cap_window::setPreviewButton(bool on)
{
    tool_s_prevover->setChecked(on);
}

// ---- slots without a trigger ---------------------------------------------

void t_cap_window::slot_about() { }

void t_cap_window::slot_init_vfw()
{
    slot_shutdown();
}

void t_cap_window::slot_init_wdm() { }

void t_cap_window::slot_shutdown() { }

void t_cap_window::slot_destroy()
{
    slot_shutdown();
}

// There is no overlay here (is_overlay() is always false), so this only
// switches the preview on or off.
void t_cap_window::slot_overlay()
{
    if (controller == nullptr || busy) {
        return;
    }
    busy = true;
    const bool overlay = controller->is_overlay();
    if (!overlay) {
        controller->enable_preview(false);
        menuItem(kIdPreview)->setChecked(false);
    }
    controller->enable_overlay(!overlay);
    QPointer<t_cap_window> self(this);
    tool_s_prevover->setChecked(!overlay);
    if (!self || controller == nullptr) {
        return;
    }
    set_caption_this(false);
    busy = false;
}

void t_cap_window::slot_set_fps_spf(bool) { }

void t_cap_window::slot_set_fr_rate(double value)
{
    [[maybe_unused]] static double lastvalue = 0;
    if (!viewIdleStartingOrStopped()) {
        return;
    }
    lastvalue = value;
    if (controller != nullptr && static_cast<float>(value) != 0.0f && controller->is_preview()) {
        controller->enable_preview(true);
    }
}

void t_cap_window::slot_set_vid_disp()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    controller->do_dlg_vid_disp();
    controller->set_win_size();
}

void t_cap_window::slot_set_vid_fmt()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    controller->do_dlg_vid_fmt();
    controller->set_win_size();
}

void t_cap_window::slot_set_vid_src()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    controller->do_dlg_vid_src();
    controller->set_win_size();
}

void t_cap_window::slot_set_vid_vcm()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    controller->do_dlg_vid_vcm();
}

void t_cap_window::slot_set_vo_av()
{
    if (controller != nullptr) {
        controller->enable_au_cap(false);
    }
}

// ---- commands ------------------------------------------------------------

void t_cap_window::slot_help()
{
    OLDisplayHelp(this, 1, false);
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
        tool_c_fr2vid->setChecked(cap_fr2vid_open);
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

void t_cap_window::slot_retake()
{
    if (controller == nullptr || view == nullptr || busy) {
        return;
    }
    view->retakeDamaged();
}

// The file dialog runs while the grab loop waits further up the stack; a
// close asked for meanwhile is carried out once the dialog is gone.
void t_cap_window::slot_n_file()
{
    if (controller == nullptr || view == nullptr || view->mode != capturewindow::kIdle) {
        return;
    }
    const bool preview = controller->is_preview();
    const bool overlay = controller->is_overlay();
    controller->enable_preview(false);
    controller->enable_overlay(false);
    QString chosen;
    {
        const DialogGuard guard(this);
        // The names are numbered afresh, so an existing file is never
        // overwritten: no question about it.
        chosen = QFileDialog::getSaveFileName(this, QString(), controller->n_fr(), QString(),
            nullptr, QFileDialog::DontConfirmOverwrite);
    }
    if (!chosen.isEmpty()) {
        busy = true;
        view->session().naming().choose(chosen);
        busy = false;
    }
    controller->enable_preview(preview);
    controller->enable_overlay(overlay);
    closeIfAskedDuringDialog();
}

void t_cap_window::slot_n_file_name()
{
    if (busy || controller == nullptr) {
        return;
    }
    const QString typed = s_os2xname(tool_f_name->text());
    if (s_name_of(typed).isEmpty()) {
        // Nothing to number: show the name in force again.
        tool_f_name->setText(s_xname2os(s_name_of(controller->n_fr())));
        return;
    }
    busy = true;
    QString dir = s_path_of(typed);
    if (dir.isEmpty()) {
        dir = s_path_of(controller->n_fr());
    }
    view->session().naming().choose(s_name_concat(dir, s_name_of(typed), QStringLiteral("dib")));
    busy = false;
}

void t_cap_window::slot_preview()
{
    // The entry has flipped its check mark already: the new mark is the
    // state asked for. The mark itself follows the preview, not the click.
    QAction *entry = menuItem(kIdPreview);
    const bool wanted = entry->isChecked();
    entry->setChecked(previewRunning());
    if (controller == nullptr || busy || !tool_s_prevover->isEnabled()) {
        return;
    }
    tool_s_prevover->setChecked(wanted);
}

void t_cap_window::slot_prevover(bool)
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        showPreviewState();
        return;
    }
    if (tool_s_prevover->isChecked()) {
        tool_c_vid->setEnabled(true);
        tool_c_fr->setEnabled(true);
        menuItem(kIdPreview)->setChecked(true);
        QPointer<t_cap_window> self(this);
        controller->stop_grabbing(false);
        if (!self || view == nullptr) {
            return;
        }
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
            showPreviewState();
            tool_c_vid->setEnabled(false);
            tool_c_fr->setEnabled(false);
        }
    } else {
        tool_c_vid->setEnabled(false);
        tool_c_fr->setEnabled(false);
        menuItem(kIdPreview)->setChecked(false);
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

void t_cap_window::slot_src_menu(int itemId)
{
    if (controller == nullptr || itemId < kIdSourceOne || itemId > 16) {
        return;
    }
    controller->disconnect_from_driver();
    controller->connect_to_driver(itemId - kIdSourceOne);
    source_nr = itemId - kIdSourceOne;
    if (!controller->is_overlay()) {
        controller->enable_overlay(false);
    }
    if (QAction *sourceOne = menuItem(kIdSourceOne)) {
        sourceOne->setChecked(itemId == kIdSourceOne);
    }
}

// ---- settings dialogs ----------------------------------------------------

void t_cap_window::slot_set_vid_other()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    {
        const DialogGuard guard(this);
        t_cap_vid_other_dialog dialog(this, controller);
        if (dialog.exec() == QDialog::Accepted) {
            dialog.push_params();
        }
    }
    closeIfAskedDuringDialog();
}

void t_cap_window::slot_set_au_fmt()
{
    if (controller == nullptr || !viewIdleStartingOrStopped()) {
        return;
    }
    if (controller->has_dlg_wdm_afmt()) {
        controller->do_dlg_wdm_afmt();
        return;
    }
    {
        const DialogGuard guard(this);
        t_cap_au_fmt_dialog dialog(this, controller);
        if (dialog.exec() == QDialog::Accepted) {
            dialog.push_params();
        }
    }
    closeIfAskedDuringDialog();
}

// ---- closing -------------------------------------------------------------

bool t_cap_window::close(bool)
{
    if (shutDown) {
        return true;
    }
    if (dialogsOpen > 0) {
        closeAfterDialog = true;  // the dialog's slot closes when it is gone
        return true;
    }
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
    // The window only goes through the close protocol: the window
    // manager's close is refused during a capture, as Quit is.
    event->ignore();
    close();
}

void t_cap_window::closeIfAskedDuringDialog()
{
    if (closeAfterDialog && dialogsOpen == 0) {
        closeAfterDialog = false;
        close();
    }
}

// The end of the close protocol. The window itself goes through deferred
// deletion: the caller may still be inside one of its slots.
void t_cap_window::finishShutdown()
{
    shutDown = true;
    if (terminateRetry != nullptr) {
        terminateRetry->stop();
    }
    delete central;
    central = nullptr;
    frameWidget_ = nullptr;
    view = nullptr;
    delete controller;
    controller = nullptr;
    deleteLater();
    shutdownApp();
}

void t_cap_window::slot_terminate()
{
    if (shutDown) {
        return;
    }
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
    if (!closing && !shutDown && view != nullptr) {
        terminateRetry->start(kTerminateRetryMs);
    }
}
