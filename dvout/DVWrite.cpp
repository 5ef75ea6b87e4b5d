/*
 * Runs the play-out window: it keeps a list of checked DV files, shows their first frames,
 * previews them in step with a clock and sends them out over IEEE 1394. Names from the file dialog
 * or a project file wait in pendingFiles until insertValidFiles() has checked them and put them
 * into the list model, from which saving, preview and play-out take them. The check, the preview,
 * the play-out and the mastering dialog each hold a LongLoop while events run, and isBusy() turns
 * other work away meanwhile. Stop and Escape only set flags; the running loop sees them and ends
 * itself.
 */
#include "dvout/DVWrite.h"

#include "common/bus/DeviceLink.h"
#include "common/config/qconfig.h"
#include "common/paths/catalogues.h"
#include "common/paths/paths.h"
#include "common/remote/DVPlayerIcons.h"
#include "common/remote/DeviceMenu.h"
#include "dvout/DVFileCheck.h"
#include "dvout/DVPreview.h"
#include "dvout/DVProjectFile.h"
#include "dvout/DVWriteIcons.h"
#include "dvout/LongLoop.h"
#include "dvout/list/PlayListModel.h"
#include "dvout/master/LeaderFrames.h"
#include "dvout/transmit/DVieee1394VideoDevice.h"
#include "platform/aviimport.h"
#include "platform/dvdecode.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Set once in the constructor, before loadTranslation() and readConfig() look up their keys in it.
const char kGroup[] = "DVOUT";
const char kCatalogue[] = "vmdvout_de.qm";

// An icon as an image that rich texts can show (What's This texts).
QString imageTag(const char *const *xpm)
{
    // The PNG bytes go into the tag itself as base64, so the rich text needs no image file when it
    // is shown.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QPixmap(xpm).save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\">")
        .arg(QString::fromLatin1(png.toBase64()));
}

// The settings store expands "$NAME" on reading; "$$" reads back as "$".
QString protectDollars(QString text)
{
    // /video/$old goes to the file as /video/$$old and comes back as it was; stored bare, $old
    // would be replaced on reading and the path would point elsewhere.
    return text.replace(QLatin1Char('$'), QLatin1String("$$"));
}

// The button belongs to `parent`; the caller only places it in a layout and connects it.
QPushButton *iconButton(QWidget *parent, const char *const *xpm, const QString &tip)
{
    auto *button = new QPushButton(parent);
    button->setIcon(QIcon(QPixmap(xpm)));
    button->setToolTip(tip);
    return button;
}

}  // namespace

// The window opens its boxes through these function members and not by direct calls, so that a
// caller of DVWrite::dialogs() can put others in their place and drive the window without a box on
// the screen.
DVWriteDialogs DVWriteDialogs::standard()
{
    DVWriteDialogs d;
    d.openFiles = [](QWidget *parent, const QString &caption, const QString &start,
                      const QString &filter) {
        return QFileDialog::getOpenFileNames(parent, caption, start, filter);
    };
    d.openProject = [](QWidget *parent, const QString &start, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, QString(), start, filter);
    };
    d.saveProject = [](QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter) {
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    };
    d.askSave = [](QWidget *parent, const QString &caption, const QString &text) {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::NoButton, parent);
        QPushButton *yes = box.addButton(DVWrite::tr("Yes"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(DVWrite::tr("No"), QMessageBox::NoRole);
        QPushButton *cancel = box.addButton(DVWrite::tr("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        // The buttons have texts of their own, for which exec() returns no standard button code;
        // the answer is found by comparing clickedButton() with the pointers kept above.
        box.exec();
        if (box.clickedButton() == yes) {
            return QMessageBox::Yes;
        }
        if (box.clickedButton() == cancel) {
            return QMessageBox::Cancel;
        }
        return QMessageBox::No;
    };
    d.inform = [](QWidget *parent, const QString &caption, const QString &text) {
        QMessageBox::about(parent, caption, text);
    };
    d.confirm = [](QWidget *parent, const QString &caption, const QString &text) {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
        QPushButton *yes = box.addButton(DVWrite::tr("Yes"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(DVWrite::tr("No"), QMessageBox::NoRole);
        // Enter and Escape both lead to No. switchFormat() empties the list on a yes, so that
        // answer has to be chosen on purpose.
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
    d.mastering = [](QWidget *parent, const Mastering &current) -> std::optional<Mastering> {
        MasteringDialog dialog(current, parent);
        // A dialog that was not accepted gives nothing back, and chooseMastering() then leaves the
        // settings as they are.
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.choice();
    };
    return d;
}

// One set of dialogs serves every window. It is handed out by reference, so a function replaced in
// it stays replaced until it is set again.
DVWriteDialogs &DVWrite::dialogs()
{
    static DVWriteDialogs current = DVWriteDialogs::standard();
    return current;
}

// The constructor makes the directory before it opens this file, and tests whether the file exists
// to recognise a first start.
QString DVWrite::settingsFileName()
{
    return QDir::homePath() + QStringLiteral("/.ostrell/vmdvoutrc");
}

// The answer is not tied to one window: a loop started in one window makes the others refuse as
// well, since it runs the event loop they all share.
bool DVWrite::isBusy()
{
    return LongLoop::running();
}

// Both functions must count from the same origin, because slot_play_to_widget() adds frame periods
// to what now() gave and passes the sum to waitUntil(). The steady clock serves both, so a change
// of the system time cannot stall or rush the preview.
DVWrite::PreviewClock DVWrite::PreviewClock::standard()
{
    PreviewClock clock;
    clock.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    clock.waitUntil = [](std::chrono::nanoseconds until) {
        // Events keep running while the frame waits for its time, so Stop
        // and Escape reach the loop at once.
        using namespace std::chrono;
        // Events run at least once, even when the time has already passed. After that the thread
        // sleeps for 2 ms at most between rounds, so a wait of 40 ms handles events up to about
        // twenty times. Those events can delete the window, which the caller has to test for
        // afterwards.
        for (;;) {
            QCoreApplication::processEvents();
            const nanoseconds left = until - steady_clock::now().time_since_epoch();
            if (left <= nanoseconds::zero()) {
                return;
            }
            std::this_thread::sleep_for(std::min<nanoseconds>(left, milliseconds(2)));
        }
    };
    return clock;
}

DVWrite::PreviewClock &DVWrite::previewClock()
{
    static PreviewClock current = PreviewClock::standard();
    return current;
}

std::chrono::nanoseconds DVWrite::framePeriod(bool pal)
{
    using namespace std::chrono;
    // 25 frames a second make 40 ms each. The 525/60 system runs at 30000/1001 frames a second, so
    // a frame lasts 1001000000 / 30 = 33366666 ns; the integer division drops less than one
    // nanosecond a frame.
    return pal ? nanoseconds(milliseconds(40)) : nanoseconds(1001000000LL / 30);
}

// The label itself holds the notice, with no copy beside it; closeEvent() reads the text back here
// to add its own line below.
QString DVWrite::notice() const
{
    return noticeLabel->text();
}

QString DVWrite::closeRefusedText()
{
    return tr("The window was not closed: a play-out, preview or check was running. Stop it, "
              "then close again.");
}

// The outcome of a long loop, and a close refused while it ran: both stay.
void DVWrite::finishNotice(QStringList lines)
{
    // closeEvent() has shown the refusal already, but the outcome set below replaces the whole
    // notice. The flag brings the line back once and is then used up, so the next loop starts
    // without it.
    if (closeRefused) {
        lines.append(closeRefusedText());
        closeRefused = false;
    }
    setNotice(lines.join(QLatin1Char('\n')));
}

// An empty text hides the label, so that it takes no room below the preview.
void DVWrite::setNotice(const QString &text)
{
    noticeLabel->setText(text);
    noticeLabel->setVisible(!text.isEmpty());
}

// The bus handle is opened while the argument is evaluated, before the other constructor's body
// can open the transmitter, which keeps the order described there.
DVWrite::DVWrite() : DVWrite(DVPlayerToolbar::openBus(0), nullptr) { }

// The order of the steps matters: the settings come before the translation, the translation before
// the menus and buttons get their texts, and the widgets before readConfig(), which sets check
// marks. A caller may pass in a transmitter that is already open; with null the window makes and
// opens its own.
DVWrite::DVWrite(DVPlayerToolbar::Bus bus, std::unique_ptr<DVieee1394VideoDevice> opened)
    : QMainWindow(nullptr)
{
    setObjectName(QStringLiteral("dvout window"));
    // An accepted close deletes the window, so the ones made by newDoc() need no owner. It is also
    // why each method that lets events run during a long loop holds a QPointer to the window and
    // tests it before touching a member.
    setAttribute(Qt::WA_DeleteOnClose);

    // The remote control's bus handle first, then the transmitter: once the
    // transmitter has opened its path, the process has the user's rights.
    remote = new DVPlayerToolbar(this, "file operations", 0, bus);
    transmitter = std::move(opened);
    if (!transmitter) {
        transmitter = std::make_unique<DVieee1394VideoDevice>();
        transmitter->open1394VideoDevice();
    }

    // The settings file can only be created in a directory that exists; mkpath() changes nothing
    // when it is there already.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ostrell"));
    const QString settings = settingsFileName();
    // The file is first written from closeEvent(), so its absence stands for a first start. The
    // test comes before the settings store is opened on that name.
    if (!QFile::exists(settings)) {
        dialogs().inform(this, tr("Velmora DVOUT for Linux - Configuration hints"),
            tr("No configuration file was found, so this seems to be the first start of "
               "Velmora DV Out.<br><br>Please choose in the menu <b>Settings - DV Format</b> "
               "whether your DV device is a <b>PAL</b> or an <b>NTSC</b> device.<br><br>If the "
               "DV device cannot be reached over the IEEE 1394 (FireWire) bus, "
               "<b>Help - FireWire hints</b> tells you what to check."));
    }
    config = std::make_unique<QConfig>(QFile::encodeName(settings).constData());
    config->setGroup(QString::fromLatin1(kGroup));
    loadTranslation();

    buildFileToolBar();
    buildMenus();
    buildCentralArea();
    addToolBar(Qt::BottomToolBarArea, remote);

    // Connected only after buildCentralArea() has called setModel(): setting a model gives the
    // view a new selection model, and a connection to the former one would report nothing.
    connect(fileList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex &current) {
            // rowsQuiet is set while the code itself moves the current row or changes the list. It
            // then shows the right entry on its own, and loading a frame here as well would open
            // files for rows that are only passed through.
            if (!rowsQuiet) {
                displayImage(current.isValid() ? current.row() : -1);
            }
        });
    // Sender and receiver live in one thread, so the signal is a direct call and paintImage() runs
    // while the paint event is still open. Delivered later, it would find isPainting() false and
    // ask for yet another repaint.
    connect(preview, &DVPreview::paintme, this, &DVWrite::paintImage);

    statusBar()->showMessage(tr("Ready"), 2000);
    setWindowTitle(tr("Ostrell DV Out for Linux"));
    resize(450, 600);
    show();
    adjustSize();

    // Needs the menu items, whose marks it sets, and must come before setUpDevices(), which starts
    // the link with the device named in deviceGuid.
    readConfig();
    setUpDevices();
    centralWidget()->setMinimumSize(370, 320);
}

// --- the device on the bus ----------------------------------------------------

void DVWrite::setUpDevices()
{
    link = new velmora::bus::DeviceLink(velmora::bus::parseGuid(deviceGuid.toStdString()), this);
    connect(link, &velmora::bus::DeviceLink::targetChanged, this, &DVWrite::applyTarget);
    connect(link, &velmora::bus::DeviceLink::targetLeft, this, [this](const QString &device) {
        statusBar()->showMessage(tr("%1 has left the bus.").arg(device));
        // A stop already asked for is left alone: the play-out is ending anyway, and a device lost
        // after the user's Stop must not be reported as the reason. slot_play_stop() sets
        // stopRequested, so a second report changes nothing either.
        if (playingOut && !stopRequested) {
            // The play-out stops where it is and says so when it has.
            deviceLeft = device;
            slot_play_stop();
        }
    });
    connect(link, &velmora::bus::DeviceLink::targetArrived, this, [this](const QString &device) {
        statusBar()->showMessage(tr("%1 is ready.").arg(device), 3000);
    });
    link->start();
    // Gives the remote control its first target directly, without waiting for a targetChanged
    // signal.
    applyTarget();
    devices = new DeviceMenu(deviceMenu, link);
    connect(devices, &DeviceMenu::picked, this, &DVWrite::chooseDevice);
    if (link->target().why == velmora::bus::Target::Why::NoDevice) {
        statusBar()->showMessage(
            tr("No DV device on the bus: connect a camcorder or deck and switch it on."));
    }
}

// Points the remote control at the device the link has settled on, with port 0 when there is none.
// The generation is passed along because a bus reset can renumber the nodes, so a node number only
// means something together with the generation it was read in.
void DVWrite::applyTarget()
{
    const velmora::bus::Target &target = link->target();
    const int port = target.device ? target.device->port : 0;
    remote->setTarget(port, target.commandNode(), link->generation(port));
}

void DVWrite::chooseDevice(std::optional<std::uint64_t> guid)
{
    // A refused pick leaves the link and deviceGuid untouched. The menu is refreshed because the
    // user has just clicked another entry in it.
    if (isBusy()) {
        statusBar()->showMessage(tr("The device cannot be changed during a play-out."), 3000);
        devices->refresh();
        return;
    }
    link->choose(guid);
    // Kept as text for writeConfig(), which stores it on closing. Without a GUID the text is empty
    // and no particular device is asked for.
    deviceGuid = guid ? QString::fromStdString(velmora::bus::guidText(*guid)) : QString();
    if (const auto &device = link->target().device) {
        statusBar()->showMessage(
            tr("Playing out to %1.").arg(velmora::bus::deviceText(*device)), 3000);
    } else if (guid) {
        statusBar()->showMessage(tr("The chosen device is not on the bus."), 3000);
    }
}

// Connects the target's input plug to the channel the stream goes out on.
// Without a device on the bus the stream goes out all the same, as it
// always has; a chosen device that is not there stops the play-out.
bool DVWrite::connectDevice()
{
    // On each false return the reason is already in the status bar, so the caller simply leaves. A
    // true return does not prove that there is a device: with none on the bus and none chosen, the
    // play-out goes ahead unconnected.
    const velmora::bus::Target &target = link->target();
    if (target.why == velmora::bus::Target::Why::ChosenAbsent) {
        statusBar()->showMessage(tr("Play-out not started: the chosen device is not on the bus."));
        return false;
    }
    if (!target.device) {
        return true;
    }
    // Once made, the connection stays until link->release(), which slot_play_to_DV() must call on
    // every later way out as long as the window exists.
    std::string why;
    if (!link->connectInput(velmora::bus::kBroadcastChannel, why)) {
        statusBar()->showMessage(
            tr("Play-out not started: cannot connect to %1: %2")
                .arg(velmora::bus::deviceText(*target.device), QString::fromStdString(why)));
        return false;
    }
    return true;
}

// The bus path is closed here explicitly. The link, the remote control and the widgets are
// children of the window and go only after this body, with its base class.
DVWrite::~DVWrite()
{
    if (transmitter) {
        transmitter->close1394VideoDevice();
    }
}

// German texts, when the settings ask for them and the catalogue is
// installed; loaded once for the whole program, before any text is built.
void DVWrite::loadTranslation()
{
    // 2 is the value slot_german() sets. It gets here only after writeConfig() has stored it and a
    // window built later reads it, so a change of language does not touch the texts on screen.
    if (!config->hasKey(QStringLiteral("LANGUAGE")) ||
        config->readNumEntry(QStringLiteral("LANGUAGE"), 0) != 2) {
        return;
    }
    // A missing or unreadable catalogue leaves the window English.
    velmora::installCatalogues(velmora::dataDir(), {QLatin1String(kCatalogue)});
}

void DVWrite::buildFileToolBar()
{
    auto *tools = new QToolBar(tr("File Operations"), this);
    // buildMenus() finds the bar by this name and takes its first two actions by position for
    // their help texts, so Open and Save must stay first and in this order.
    tools->setObjectName(QStringLiteral("file tools"));
    addToolBar(Qt::TopToolBarArea, tools);

    QAction *open = tools->addAction(
        QIcon(QPixmap(DVWriteIcons::fileopen)), tr("Open Project File"), this, &DVWrite::choose);
    open->setWhatsThis(
        tr("<p>%1 Click this button to open a <em>new project file</em>. <br>You can also select "
           "the <b>Open</b> command from the <b>File</b> menu.</p>")
            .arg(imageTag(DVWriteIcons::fileopen)));
    QAction *save = tools->addAction(
        QIcon(QPixmap(DVWriteIcons::filesave)), tr("Save Project to File"), this, &DVWrite::save);
    save->setWhatsThis(
        tr("<p>Click this button to save the project you are editing. You will be prompted for "
           "a file name.\nYou can also select the <b>Save</b> command from the <b>File</b> "
           "menu.</p>"));
    // The toolkit gives this button Shift+F1, which the Help menu's entry
    // holds: with the key on both, neither would work.
    QAction *whatsThis = QWhatsThis::createAction(tools);
    // Cleared here so that the key belongs to the Help menu's action alone.
    whatsThis->setShortcut(QKeySequence());
    tools->addAction(whatsThis);
}

void DVWrite::buildMenus()
{
    // buildFileToolBar() must have run before, or there is no bar to ask for its actions.
    QToolBar *tools = findChild<QToolBar *>(QStringLiteral("file tools"));
    const QList<QAction *> toolActions = tools->actions();

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"), this, &DVWrite::newDoc);
    QAction *open = file->addAction(
        QIcon(QPixmap(DVWriteIcons::fileopen)), QStringLiteral("&Open..."), this, &DVWrite::choose);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setWhatsThis(toolActions.value(0)->whatsThis());
    QAction *save = file->addAction(
        QIcon(QPixmap(DVWriteIcons::filesave)), QStringLiteral("&Save"), this, &DVWrite::save);
    save->setWhatsThis(toolActions.value(1)->whatsThis());
    QAction *saveAs = file->addAction(QStringLiteral("Save &As..."), this, &DVWrite::saveAs);
    saveAs->setWhatsThis(toolActions.value(1)->whatsThis());
    // Both separators show, one above the other.
    file->setSeparatorsCollapsible(false);
    file->addSeparator();
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    QAction *quit = file->addAction(QStringLiteral("&Quit"), this, &DVWrite::quitAll);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *settings = menuBar()->addMenu(QStringLiteral("&Settings"));
    formatMenu = settings->addMenu(tr("DV Format"));
    palItem = formatMenu->addAction(QStringLiteral("&Pal"), this, &DVWrite::slot_PAL);
    ntscItem = formatMenu->addAction(QStringLiteral("&NTSC"), this, &DVWrite::slot_NTSC);
    languageMenu = settings->addMenu(tr("Language"));
    deviceMenu = settings->addMenu(tr("DV Device"));
    settings->addAction(tr("&Mastering..."), this, &DVWrite::chooseMastering);
    englishItem = languageMenu->addAction(tr("English"), this, &DVWrite::slot_english);
    germanItem = languageMenu->addAction(tr("German"), this, &DVWrite::slot_german);
    // The items are checkable one by one, without an action group that would keep a pair
    // exclusive. So showFormat() and the language slots set both marks of their pair.
    for (QAction *item : {palItem, ntscItem, englishItem, germanItem}) {
        item->setCheckable(true);
    }

    menuBar()->addSeparator();

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("FireWire hints"), this, &DVWrite::firewireInstall);
    QAction *about = help->addAction(QStringLiteral("&About"), this, &DVWrite::about);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    help->addSeparator();
    QAction *whatsThis =
        help->addAction(QStringLiteral("What's &This"), [] { QWhatsThis::enterWhatsThisMode(); });
    whatsThis->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
}

// Builds the three rows of the window and connects the buttons last, when every widget exists. The
// list model, the list view, the preview and the notice label are kept in members, since the other
// methods work through them.
void DVWrite::buildCentralArea()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central area"));
    setCentralWidget(central);
    auto *rows = new QVBoxLayout(central);
    rows->setContentsMargins(10, 10, 10, 10);

    // Row 1: the list buttons and the file list.
    auto *listRow = new QHBoxLayout;
    rows->addLayout(listRow);
    auto *listButtons = new QVBoxLayout;
    listRow->addLayout(listButtons);

    QPushButton *add = iconButton(central, DVWriteIcons::fileopen, tr("Add file"));
    add->setObjectName(QStringLiteral("add"));
    add->setWhatsThis(
        tr("Click this button to add one or more files to the file list. You can also press "
           "<b>Insert</b> on the keyboard. Files that are not valid DV files are removed from "
           "the list again. Only PAL or only NTSC files are accepted: if valid files are "
           "removed, switch the format under <b>Settings, DV Format</b>."));
    QPushButton *up = iconButton(central, DVWriteIcons::up, tr("Move up (CTRL+U)"));
    up->setObjectName(QStringLiteral("move up"));
    up->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    up->setWhatsThis(tr("Click this button to change the position of a file in the "
                        "filelistbox.The file is moved one position up"));
    auto *remove = new QPushButton(QStringLiteral("R"), central);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setToolTip(tr("Remove File(DEL)"));
    remove->setWhatsThis(tr("Click this button to remove a file from the list.You can also "
                            "press <b>Delete</b> on the keyboard"));
    QPushButton *down = iconButton(central, DVWriteIcons::down, tr("Move down(CTRL+D)"));
    down->setObjectName(QStringLiteral("move down"));
    down->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    down->setWhatsThis(tr("Click this button to change the position of a file in the "
                          "filelistbox.The file is moved one position down"));
    for (QPushButton *button : {add, up, remove, down}) {
        listButtons->addWidget(button);
    }
    listButtons->addStretch();

    listModel = new PlayListModel(this);
    fileList = new QListView(central);
    fileList->setObjectName(QStringLiteral("file list"));
    fileList->setModel(listModel);
    // Removing, moving, previewing and playing out all start from the one current row, so the view
    // never has several rows selected.
    fileList->setSelectionMode(QAbstractItemView::SingleSelection);
    fileList->setWhatsThis(
        tr("This is the list of the files to play out. Files are added at the selected "
           "position with the Add button %1 or the <b>Insert</b> key. Selecting a file shows "
           "its first frame in the preview; the Preview button %2 shows the file frame by "
           "frame, without sound and not timed, and Stop %3 or <b>Esc</b> ends it. The cursor "
           "keys move through the list, <b>Insert</b> adds and <b>Delete</b> removes a file.")
            .arg(imageTag(DVWriteIcons::fileopen), imageTag(DVPlayerIcons::playp),
                imageTag(DVPlayerIcons::stopp)));
    listRow->addWidget(fileList, 1);

    // Row 2: the play buttons and the preview.
    auto *playRow = new QHBoxLayout;
    rows->addLayout(playRow);
    auto *playButtons = new QVBoxLayout;
    playRow->addLayout(playButtons);

    QPushButton *play = iconButton(central, DVWriteIcons::camera, tr("Playback on DV-Device"));
    play->setObjectName(QStringLiteral("play out"));
    play->setWhatsThis(
        tr("Click this button to play the files from the selected one to the last file of the "
           "list on the DV device. <b>Stop</b> or <b>Esc</b> stops the playback. This button "
           "does not start the recording of the DV device: press the Record button %1 of the "
           "remote control for that. The DV device must support the DV format chosen under "
           "<b>Settings, DV Format</b>.")
            .arg(imageTag(DVPlayerIcons::prec)));
    QPushButton *show = iconButton(central, DVPlayerIcons::playp, tr("Show preview"));
    show->setObjectName(QStringLiteral("preview"));
    show->setWhatsThis(
        tr("Click this button to play the files from the one selected in the list to the last "
           "file of the list in the preview, without sound and not timed: a short overview of "
           "whether the right files are chosen and in the right order. <b>Stop</b> or "
           "<b>Esc</b> ends it."));
    QPushButton *stop = iconButton(central, DVPlayerIcons::stopp, tr("Stop play/record "));
    stop->setObjectName(QStringLiteral("stop"));
    stop->setWhatsThis(
        tr("Click this button to  <b>stop the playback</b> on the <b>DV</b> device or the "
           "playback of the <b>preview frame</b>. If this application has the keyboad focus, "
           "you may press the  <b>Esc</b>-Key to stop playback, too."));
    for (QPushButton *button : {play, show, stop}) {
        playButtons->addWidget(button);
    }
    playButtons->addStretch();

    auto *frame = new QFrame(central);
    frame->setObjectName(QStringLiteral("preview frame"));
    // The preview area of 180 by 144 plus the frame line of 5 pixels on each side gives 190 by
    // 154. 180 by 144 is a 720 by 576 picture at a quarter of its width and height, the size
    // beginPreviewFile() makes.
    frame->setFixedSize(190, 154);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(5);
    preview = new DVPreview(frame);
    preview->setObjectName(QStringLiteral("preview widget"));
    preview->setGeometry(5, 5, 180, 144);
    preview->setFixedSize(180, 144);
    preview->setWhatsThis(
        tr("Selecting a file in the file list shows its first frame here. The Preview button "
           "%1 plays the file without sound and not timed, one frame after the other, until "
           "Stop %2 or <b>Esc</b>.")
            .arg(imageTag(DVPlayerIcons::playp), imageTag(DVPlayerIcons::stopp)));
    playRow->addWidget(frame);
    playRow->addStretch();

    // Row 3: what stays to be read after it happened.
    noticeLabel = new QLabel(central);
    noticeLabel->setObjectName(QStringLiteral("notice"));
    noticeLabel->setWordWrap(true);
    // File names are shown here. As plain text, a name with angle brackets in it appears as it is
    // written and is not taken for markup.
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeLabel->hide();
    rows->addWidget(noticeLabel);

    connect(add, &QPushButton::clicked, this, &DVWrite::slot_fileOpenTop);
    connect(up, &QPushButton::clicked, this, &DVWrite::slot_fileup);
    connect(remove, &QPushButton::clicked, this, &DVWrite::slot_remove);
    connect(down, &QPushButton::clicked, this, &DVWrite::slot_filedown);
    connect(play, &QPushButton::clicked, this, &DVWrite::slot_play_to_DV);
    connect(show, &QPushButton::clicked, this, &DVWrite::slot_play_to_widget);
    connect(stop, &QPushButton::clicked, this, &DVWrite::slot_play_stop);
}

// Fills the members from the settings, with a default for each key that is missing: PAL, English
// and the home directory as the start of both file dialogs.
void DVWrite::readConfig()
{
    const QString home = QDir::homePath();
    lastProjectPath = config->readEntry(QStringLiteral("LASTSAVEPATH"), home);
    lastFilePath = config->readEntry(QStringLiteral("LASTFILEPATH"), home);
    language = config->readNumEntry(QStringLiteral("LANGUAGE"), 0);
    dvMode = config->readNumEntry(QStringLiteral("DVMODE"), 1);
    ieee1394Port = config->readNumEntry(QStringLiteral("IEEE1394PORT"), 63);
    ieee1394Device = config->readNumEntry(QStringLiteral("IEEE1394DEVICE"), 0);
    deviceGuid = config->readEntry(QStringLiteral("IEEE1394GUID")).trimmed();
    mastering = Mastering::read(*config);
    // The menu slots are used so that the check marks follow. The list is still empty at this
    // point, so switchFormat() sets the mode without a question. A value other than 1 ends as
    // NTSC: a stored 5 becomes dvMode 0.
    if (dvMode == 1) {
        slot_PAL();
    } else {
        slot_NTSC();
    }
    if (language != 0) {
        slot_german();
    } else {
        slot_english();
    }
}

void DVWrite::writeConfig()
{
    // Paths may hold any character, a dollar sign included, so both go through protectDollars();
    // stored bare, they could come back changed.
    config->writeEntry(QStringLiteral("LASTSAVEPATH"), protectDollars(lastProjectPath));
    config->writeEntry(QStringLiteral("LASTFILEPATH"), protectDollars(lastFilePath));
    config->writeEntry(QStringLiteral("LANGUAGE"), language);
    config->writeEntry(QStringLiteral("DVMODE"), dvMode);
    config->writeEntry(QStringLiteral("IEEE1394PORT"), ieee1394Port);
    config->writeEntry(QStringLiteral("IEEE1394DEVICE"), ieee1394Device);
    config->writeEntry(QStringLiteral("IEEE1394GUID"), deviceGuid);
    mastering.write(*config);
    config->sync();
}

// The names in play-out order, which is also the order in which save() writes them.
QStringList DVWrite::entries() const
{
    return listModel->list().names();
}

// -1 means that no row is current, as in an empty list; callers test for it before they use the
// value as an index.
int DVWrite::currentRow() const
{
    const QModelIndex current = fileList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// As a click on the row would, but the preview is the caller's to show.
void DVWrite::setCurrentRowQuietly(int row)
{
    // The rollback restores the former value instead of setting false, so a call made inside a
    // block that is already quiet leaves it quiet.
    const QScopedValueRollback quiet(rowsQuiet, true);
    fileList->selectionModel()->setCurrentIndex(
        listModel->index(row), QItemSelectionModel::ClearAndSelect);
}

// --- DV format and language -------------------------------------------------

void DVWrite::slot_PAL()
{
    switchFormat(1);
}

void DVWrite::slot_NTSC()
{
    switchFormat(0);
}

// The check marks show the format in force (a checkable item has flipped
// its own mark before its slot runs).
void DVWrite::showFormat()
{
    palItem->setChecked(dvMode != 0);
    ntscItem->setChecked(dvMode == 0);
}

// The files of the list were checked for the format in force: a switch
// empties the list, and only after the user has agreed. The emptied list
// belongs to no project file any more, so that a later save asks for a
// name instead of writing the empty list over the project.
void DVWrite::switchFormat(int mode)
{
    // With the same format or an empty list nothing can be lost, so no question is asked.
    // showFormat() has to run even when the mode stays: a click on Pal while PAL is in force has
    // just removed its mark.
    if (mode == dvMode || listModel->list().isEmpty()) {
        dvMode = mode;
        showFormat();
        return;
    }
    if (isBusy()) {
        showFormat();
        statusBar()->showMessage(
            tr("The DV format cannot be changed while files are checked or played."), 3000);
        return;
    }
    const bool agreed = dialogs().confirm(this, tr("Velmora DVOUT"),
        tr("The files of the list were checked for %1. Switching to %2 empties the list. "
           "Empty the list and switch?")
            .arg(dvMode != 0 ? QStringLiteral("PAL") : QStringLiteral("NTSC"),
                mode != 0 ? QStringLiteral("PAL") : QStringLiteral("NTSC")));
    if (!agreed) {
        showFormat();
        return;
    }
    // Nothing changes before the agreement, so a No needs only the marks put back.
    listModel->clear();
    dvMode = mode;
    showFormat();
    projectFileName.clear();
    // The emptied list holds nothing worth saving, so a close right after the switch asks no
    // question.
    modified = false;
    setWindowTitle(tr("Ostrell DV Out for Linux"));
    // With a null picture paintImage() draws nothing, so the frame of the former format disappears
    // at the next paint.
    previewImage = QImage();
    preview->update();
}

// Changes only the stored choice and the two marks; texts already built stay as they are.
void DVWrite::slot_english()
{
    language = 0;
    englishItem->setChecked(true);
    germanItem->setChecked(false);
}

void DVWrite::slot_german()
{
    language = 2;
    germanItem->setChecked(true);
    englishItem->setChecked(false);
}

// --- windows and boxes ------------------------------------------------------

void DVWrite::newDoc()
{
    if (isBusy()) {
        return;
    }
    auto *window = new DVWrite();
    window->show();
}

// File, Quit. The toolkit's closeAllWindows stops at the first window that
// refuses: while a long loop runs every window does, so each one is asked
// here, refuses and says why.
void DVWrite::quitAll()
{
    if (!isBusy()) {
        QApplication::closeAllWindows();
        return;
    }
    // A copy of the widget list. close() is refused by each window here, so none of them goes away
    // during the walk.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // The cast passes over other top-level widgets, such as menus, and a window that is not
        // visible is not asked.
        if (qobject_cast<DVWrite *>(window) != nullptr && window->isVisible()) {
            window->close();
        }
    }
}

void DVWrite::about()
{
    if (isBusy()) {
        return;
    }
    dialogs().inform(this, tr("Velmora DVOUT for Linux"),
        tr("<b>Velmora DV Out for Linux</b><br><br>Records DV files onto a DV device (camcorder "
           "or deck) connected to this computer over the IEEE 1394 (FireWire) bus.<br><br>More "
           "information: https://www.ostrell.com/"));
}

void DVWrite::firewireInstall()
{
    if (isBusy()) {
        return;
    }
    dialogs().inform(this, tr("Velmora DVOUT for Linux - FIREWIRE Installation hints"),
        tr("<p>Velmora DV Out reaches the DV device through the kernel's IEEE 1394 stack "
           "(the firewire-core, firewire-ohci modules) and libraw1394 2.x.</p>"
           "<p><b>Device files:</b> the bus appears as <tt>/dev/fw0</tt>, <tt>/dev/fw1</tt>, "
           "... (one for the card, one for each device on the bus). Remote control and "
           "play-out need read and write access to them. Rather than running the program as "
           "root, give your user that access with a udev rule, e.g. in "
           "<tt>/etc/udev/rules.d/60-velmora-firewire.rules</tt>:<br>"
           "<tt>SUBSYSTEM==\"firewire\", GROUP=\"video\", MODE=\"0660\"</tt><br>"
           "then add yourself to the group <tt>video</tt>, reload the rules "
           "(<tt>udevadm control --reload; udevadm trigger</tt>) and log in again.</p>"
           "<p><b>Modules:</b> they are normally loaded on demand when the card is found; "
           "else load them by hand with <tt>modprobe firewire-ohci</tt>. A kernel built "
           "without modules needs IEEE 1394 (FireWire) support built in.</p>"
           "<p>If the remote control does not work, check that the device is switched on, in "
           "VCR mode, and listed by the kernel (<tt>dmesg | grep firewire</tt>).</p>"));
}

// --- the list ---------------------------------------------------------------

void DVWrite::slot_fileOpenTop()
{
    if (isBusy()) {
        return;
    }
    // The names only wait in pendingFiles here; nothing reaches the list before insertValidFiles()
    // has checked them.
    pendingFiles = dialogs().openFiles(
        this, tr("Select one or more files"), lastFilePath, tr("DV Files (*.avi *.AVI)"));
    if (pendingFiles.isEmpty()) {
        return;
    }
    insertValidFiles(currentRow());
}

// Takes pendingFiles through the check and puts what passed behind row `current`. The file dialog
// and load() share this one way in, so each entry of the list has passed the check for the format
// in force and carries the facts learnt there.
void DVWrite::insertValidFiles(int current)
{
    if (pendingFiles.isEmpty()) {
        return;
    }
    LongLoop guard;
    // When another loop holds the guard, nothing is checked and the list stays as it was.
    if (!guard.acquired()) {
        return;
    }
    statusBar()->showMessage(tr("Ckecking validity of files ... "));
    setNotice(QString());
    // Cleared before the first events run: a Stop from an earlier loop must not end this check,
    // while one pressed from here on counts.
    stopRequested = false;
    // Should the window go all the same, the check ends without touching it.
    QPointer<DVWrite> self(this);
    // Lets the message and the cleared notice be drawn before the first file is opened, since the
    // check gives events a turn only after a file.
    QCoreApplication::processEvents();
    if (!self) {
        return;
    }

    const dvfilecheck::Result checked = dvfilecheck::check(pendingFiles,
        dvfilecheck::requiredHeight(dvMode != 0), dvfilecheck::platformImport(), [&self, this] {
            // `self` is tested before stopRequested because these events can delete the window,
            // and its member must not be read after that.
            QCoreApplication::processEvents();
            // Stop and Escape end the check; what was checked is kept.
            return !self.isNull() && !stopRequested;
        });
    if (!self) {
        return;
    }
    // The count is taken before pendingFiles shrinks to the names that passed; the line about a
    // stopped check needs both numbers, as in "after 3 of 10 names".
    const int asked = static_cast<int>(pendingFiles.size());
    pendingFiles = checked.valid;

    QStringList lines;
    for (const dvfilecheck::Refused &refused : checked.refused) {
        lines.append(refusalText(refused.name, static_cast<int>(refused.why)));
    }
    if (checked.interrupted) {
        lines.append(tr("The check was stopped after %1 of %2 names; the rest were not added.")
                         .arg(checked.namesChecked)
                         .arg(asked));
    }
    // Called even without lines, as it also brings back the note about a close refused during the
    // check.
    finishNotice(lines);
    if (checked.interrupted) {
        statusBar()->showMessage(tr("Check stopped"));
    } else if (!checked.refused.isEmpty()) {
        // `refused` lists each distinct name once, so a bad file that was picked or listed five
        // times counts as one here.
        statusBar()->showMessage(tr("%n file(s) not added to the list (see below).", nullptr,
            static_cast<int>(checked.refused.size())));
    } else {
        statusBar()->showMessage(tr("All files are Avi DV Files"));
    }
    // Nothing passed: the list, the current row and `modified` stay as they were.
    if (pendingFiles.isEmpty()) {
        return;
    }

    modified = true;
    QList<PlayEntry> added;
    // `valid` and `facts` run in step, so entry k takes the facts at k. They stay with the entry
    // in the list, so no file has to be opened again for its frame count.
    for (qsizetype k = 0; k < checked.valid.size(); ++k) {
        added.append({checked.valid[k], checked.facts.value(k)});
    }
    int at = 0;
    {
        // With row 2 current the new files follow directly after it, from row 3 on; with no
        // current row they go to the front. The view may move its current row while rows are
        // inserted, which is kept quiet until showEntry() below.
        const QScopedValueRollback quiet(rowsQuiet, true);
        // After row `current`; before the first row when that is current.
        at = listModel->insertAfter(current > 0 ? current : -1, added);
    }
    // This is a whole file name and not a directory; the next file dialog starts in the directory
    // that holds it.
    lastFilePath = listModel->list().at(at).name;
    // displayImage() would return at once, because the guard of this method makes isBusy() true.
    // So the entry is shown directly.
    showEntry(at);
}

// One refused name, with what is wrong with it.
QString DVWrite::refusalText(const QString &name, int why) const
{
    // `why` is a dvfilecheck::Refusal passed as a number. Only the last part of the path is shown,
    // to keep the notice lines short.
    const QString file = dvfilecheck::fileNameOnly(name);
    switch (static_cast<dvfilecheck::Refusal>(why)) {
    case dvfilecheck::Refusal::EmptyName:
        return tr("(empty name): no file is named");
    case dvfilecheck::Refusal::Unstorable:
        return tr("%1: the name cannot be kept in a project file").arg(file);
    case dvfilecheck::Refusal::Unreadable:
        return tr("%1: cannot be read (missing, or no permission)").arg(file);
    case dvfilecheck::Refusal::NotDv:
        return tr("%1: not a DV AVI file").arg(file);
    case dvfilecheck::Refusal::WrongSystem:
        // Names the format in force, not that of the file: with PAL set, a 480-line file is
        // reported as "not PAL".
        return tr("%1: not %2 but the other DV format (see Settings, DV Format)")
            .arg(file, dvMode != 0 ? QStringLiteral("PAL") : QStringLiteral("NTSC"));
    }
    // Reached only by a number outside the enum; the name alone is shown then.
    return file;
}

void DVWrite::slot_remove()
{
    if (isBusy() || listModel->list().isEmpty()) {
        return;
    }
    const int row = currentRow();
    if (row < 0) {
        return;
    }
    {
        const QScopedValueRollback quiet(rowsQuiet, true);
        // As the row goes, the view picks another current row by itself. rowsQuiet keeps that from
        // loading a frame before the removal is finished.
        listModel->remove(row);
    }
    modified = true;
    // The entry that took its place (or the new last one) is current now.
    showEntry(currentRow());
}

void DVWrite::moveCurrent(int step)
{
    if (isBusy() || listModel->list().size() < 2) {
        return;
    }
    const int row = currentRow();
    // Only the upper end is caught here. A step down from the last row goes on to move(), and the
    // row it returns tells whether the entry has moved.
    if (row < 0 || (step < 0 && row == 0)) {
        return;
    }
    int target = row;
    {
        const QScopedValueRollback quiet(rowsQuiet, true);
        target = listModel->move(row, step);
    }
    // An entry that stayed where it was leaves `modified` alone, so pressing the button at the end
    // of the list does not cause a question on closing.
    if (target != row) {
        modified = true;
    }
    showEntry(target);
}

void DVWrite::slot_filedown()
{
    moveCurrent(1);
}

void DVWrite::slot_fileup()
{
    moveCurrent(-1);
}

// --- project files ----------------------------------------------------------

void DVWrite::choose()
{
    if (isBusy()) {
        return;
    }
    const QString name = dialogs().openProject(this, lastProjectPath, tr("DV Filelist (*.dvout)"));
    if (name.isEmpty()) {
        statusBar()->showMessage(tr("Loading aborted"), 2000);
        return;
    }
    load(name);
}

void DVWrite::load(const QString &fileName)
{
    if (isBusy()) {
        return;
    }
    // Remembered before the file is read, so the next project dialog starts there even when this
    // one turns out not to be a project.
    lastProjectPath = fileName;
    const dvproject::ReadResult project = dvproject::read(fileName);
    if (project.status == dvproject::ReadStatus::CannotOpen) {
        return;
    }
    pendingFiles.clear();
    if (project.status == dvproject::ReadStatus::NotAProject) {
        statusBar()->showMessage(tr("Selected file is not a valid project file"), 3000);
        return;
    }
    // Loaded into an empty list, the list is that project: Save writes to
    // it, and nothing has changed unless a file was refused.
    const bool wasEmpty = listModel->list().isEmpty();
    pendingFiles = project.names;
    insertValidFiles(currentRow());
    if (wasEmpty && !listModel->list().isEmpty()) {
        projectFileName = fileName;
        setWindowTitle(fileName);
        // insertValidFiles() has set `modified`; the comparison takes that back when every name
        // came through in its order. Of five names with one refused, four are left, the lists
        // differ, and a close asks whether to save. Loaded into a list that already had entries,
        // the project only adds to it, and the list keeps its own file name.
        modified = entries() != project.names;
    }
}

// True only when the file has been written. closeEvent() relies on this to keep a window whose
// list could not be saved.
bool DVWrite::save()
{
    if (isBusy()) {
        return false;
    }
    if (projectFileName.isEmpty()) {
        // saveAs() sets the name and calls save() again, which then finds it set, so the two call
        // each other once at most. Without a name from the dialog, saveAs() ends with false.
        return saveAs();
    }
    if (!dvproject::write(projectFileName, entries())) {
        statusBar()->showMessage(tr("Could not write to %1").arg(projectFileName), 2000);
        return false;
    }
    lastProjectPath = projectFileName;
    // Cleared only after the write has succeeded, so a failed save still leads to the question on
    // closing.
    modified = false;
    setWindowTitle(projectFileName);
    statusBar()->showMessage(tr("File %1 saved").arg(projectFileName), 3000);
    return true;
}

bool DVWrite::saveAs()
{
    if (isBusy()) {
        return false;
    }
    const QString name = dialogs().saveProject(
        this, tr("Select DV filelist file"), lastProjectPath, tr("DV Filelist (*.dvout)"));
    if (name.isEmpty()) {
        statusBar()->showMessage(tr("Saving aborted"), 2000);
        return false;
    }
    projectFileName = name;
    return save();
}

// --- play-out ---------------------------------------------------------------

// "m:ss" for `frames` frames at the system's frame rate.
QString DVWrite::playTime(long frames, bool pal)
{
    // 1500 PAL frames last 60000 ms and give "1:00". 1800 NTSC frames last 60059 ms and give
    // "1:00" too, as the part of a second is cut off. Minutes are not turned into hours: an hour
    // and a half reads "90:00".
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(frames * framePeriod(pal)).count();
    const long long seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// `file` counts from 1, while `played` and `total` are frames of the whole play-out and not of
// that file. In PAL, 100 frames played of 250 read "0:04 played, 0:06 remaining". Without a total
// the time remaining is left out.
QString DVWrite::progressLine(int file, int count, long played, std::optional<long> total, bool pal)
{
    if (!total) {
        return tr("File %1 of %2, %3 played").arg(file).arg(count).arg(playTime(played, pal));
    }
    // An index that lists fewer frames than the file gives counts down to
    // nothing, not below.
    return tr("File %1 of %2, %3 played, %4 remaining")
        .arg(file)
        .arg(count)
        .arg(playTime(played, pal), playTime(std::max(0L, *total - played), pal));
}

// A deck records one audio mode on a tape: a list whose files differ is
// refused before anything goes out, with each file that differs from the
// first named. The DV format was checked as the files were added. `sound`
// is the list's mode (nothing when its files carry no sound).
bool DVWrite::oneAudioMode(const QStringList &names, std::optional<dvfilecheck::AudioMode> &sound)
{
    std::optional<dvfilecheck::AudioMode> first;
    QStringList differ;
    for (const QString &name : names) {
        const ImportedFile file(DVImportCalls::platform(), name);
        // The first frame stands for the file's sound. It goes into the buffer the preview also
        // uses, which the caller's LongLoop keeps the preview away from.
        const int size = file.load(frameData.data(), 0);
        // An NTSC frame is the smaller of the two DV frame sizes, so anything shorter is not a
        // whole frame of either system.
        if (size < IMPORT_NTSC_FRAME_SIZE) {
            continue;  // the play-out names what it cannot open
        }
        const std::optional<dvfilecheck::AudioMode> mode =
            dvfilecheck::audioModeOf(frameData.data(), size);
        const QString shown = mode ? dvfilecheck::describe(*mode) : tr("no sound");
        if (!first) {
            // The mode {-1, -1, -1} stands for a file without sound. It equals no real mode, so a
            // silent file among files with sound counts as different, while two silent files
            // match.
            first = mode.value_or(dvfilecheck::AudioMode {-1, -1, -1});
            sound = mode;
            differ.append(
                tr("%1: %2 (the first file)").arg(dvfilecheck::fileNameOnly(name), shown));
        } else if (mode.value_or(dvfilecheck::AudioMode {-1, -1, -1}) != *first) {
            differ.append(tr("%1: %2").arg(dvfilecheck::fileNameOnly(name), shown));
        }
    }
    // The first file that could be read adds its line as the reference, so a single line means no
    // difference and a second one means that some file departs from it. With no readable file the
    // list is empty and passes as well.
    if (differ.size() <= 1) {
        return true;
    }
    const QString text = tr("Play-out refused: the files differ in their sound, and a deck "
                            "records one audio mode on a tape.");
    statusBar()->showMessage(text);
    differ.prepend(text);
    finishNotice(differ);
    return false;
}

namespace {

// The sampling rate of a leader's sound: the list's, 48 kHz when the list
// has none.
int sampleRateOf(const std::optional<dvfilecheck::AudioMode> &sound)
{
    // The codes are those of AudioMode::frequency; code 0 and any other value end at 48000 below.
    if (sound && sound->frequency == 1) {
        return 44100;
    }
    if (sound && sound->frequency == 2) {
        return 32000;
    }
    return 48000;
}

}  // namespace

// Plays the list from the selected entry to the last as one transmission,
// with the leader before it and the trailer after it that the mastering
// settings ask for: the stream runs on from piece to piece without a break.
// When the deck is to record by itself, it is sent Record as the first
// frame goes out and Stop once the last has gone. The entry being played is
// highlighted; the result stays in the notice line.
void DVWrite::slot_play_to_DV()
{
    const int first = currentRow();
    if (isBusy() || !listModel->list().contains(first)) {
        return;
    }
    // Held until the slot returns, over the sound check as well as the transmission. isBusy() had
    // to be asked before, since the guard itself makes it true.
    LongLoop guard;
    // names[0] is list row `first`, so a file's row is its index plus `first`. With row 2 selected
    // in a list of five, names holds rows 2 to 4.
    const QStringList names = entries().mid(first);
    std::optional<dvfilecheck::AudioMode> sound;
    if (!oneAudioMode(names, sound)) {
        return;
    }
    const bool pal = dvMode != 0;
    const Mastering plan = mastering;
    std::vector<PlaySegment> pieces;
    long givenFrames = 0;  // of the leader and the trailer
    // Adds one piece made of generated frames instead of a file. After false the refusal is
    // already on screen and the slot only has to return; nothing has been connected or sent by
    // then.
    const auto given = [&](leader::Picture picture, int seconds) {
        // The sound takes the sampling rate found in the list, so that the leader does not bring a
        // second rate onto the tape.
        leader::Frames made = leader::make(picture, pal, sampleRateOf(sound));
        if (made.frames.empty()) {
            const QString text = tr("Play-out refused: the frames of the leader or trailer "
                                    "cannot be made (%1).")
                                     .arg(made.error);
            statusBar()->showMessage(text);
            finishNotice({text});
            return false;
        }
        // The last member, `repeat`, is the number of frames the piece sends in all, which is how
        // givenFrames and the time shown for it use it. A file's piece has 0 there and its name in
        // front.
        pieces.push_back({QString(), std::move(made.frames), Mastering::framesOf(seconds, pal)});
        givenFrames += pieces.back().repeat;
        return true;
    };
    if (plan.leader != Mastering::Leader::None &&
        !given(
            plan.leader == Mastering::Leader::Bars ? leader::Picture::Bars : leader::Picture::Black,
            plan.leaderSeconds)) {
        return;
    }
    // 1 with a leader, 0 without. With a leader, three files and a trailer, piece 0 is the leader,
    // 1 to 3 are the files and 4 is the trailer; fileOf() turns these into -1, 0 to 2 and 3.
    const int firstFile = static_cast<int>(pieces.size());
    const int count = static_cast<int>(names.size());
    for (const QString &name : names) {
        pieces.push_back({name, {}, 0});
    }
    if (plan.trailer == Mastering::Trailer::Black &&
        !given(leader::Picture::Black, plan.trailerSeconds)) {
        return;
    }
    // The file of piece `k`, from 0; -1 for the leader, `count` for the
    // trailer.
    const auto fileOf = [firstFile, count](int k) { return std::clamp(k - firstFile, -1, count); };
    const auto pieceName = [&](int k) {
        const int file = fileOf(k);
        if (file < 0) {
            return tr("the leader");
        }
        if (file >= count) {
            return tr("the trailer");
        }
        return dvfilecheck::fileNameOnly(names[file]);
    };

    // Connected only when the files agree and all the pieces are ready, so the refusals above have
    // no connection to undo.
    if (!connectDevice()) {
        return;
    }
    // connectDevice() also succeeds with no device on the bus, so a deck that is to record needs a
    // test of its own. The connection just made is released before leaving.
    if (plan.deckRecords && (!remote->isConnected() || remote->deviceNode() < 0)) {
        const QString text = tr("Play-out refused: there is no device to put into record (see "
                                "Settings, DV Device and Mastering).");
        statusBar()->showMessage(text);
        finishNotice({text});
        link->release();
        return;
    }
    QPointer<DVWrite> self(this);
    stopRequested = false;
    // Emptied before playingOut is set, because from then on the targetLeft handler may write to
    // it. A name left from an earlier play-out would be reported as the reason for the end of this
    // one.
    deviceLeft.clear();
    setNotice(QString());
    playingOut = true;

    int playing = -1;  // the piece going out
    bool recordSent = false;
    DVieee1394VideoDevice::ListCallbacks calls;
    // These callbacks run inside transmitList(), so the locals they use by reference are still
    // there. The window may not be, so its members are touched only after the test of `self`.
    calls.segmentStarted = [&, self](int piece) {
        playing = piece;
        if (!self) {
            return;
        }
        // This callback comes for each piece, but Record is sent for the first one only, be it the
        // leader or a file.
        if (plan.deckRecords && !recordSent) {
            // The first frame is packed and not yet queued: the deck is in
            // record before it arrives.
            remote->slot_recordVideo();
            recordSent = true;
        }
        const int file = fileOf(piece);
        // The leader and the trailer have no row in the list, so the highlight stays where it is
        // and only the message changes.
        if (file < 0 || file >= count) {
            statusBar()->showMessage(
                tr("Playing %1 (%2)")
                    .arg(pieceName(piece))
                    .arg(playTime(pieces[static_cast<size_t>(piece)].repeat, pal)));
            return;
        }
        setCurrentRowQuietly(first + file);
        statusBar()->showMessage(
            tr("Playing file %1 of %2: %3").arg(file + 1).arg(count).arg(pieceName(piece)));
    };
    // Every frame the play-out sends, when the index of each file told its
    // count; the time remaining counts down from it.
    std::optional<long> total = listModel->list().totalFrames(first);
    // The list counts only the files from row `first` on. The leader and the trailer are added so
    // that the time remaining reaches zero at the end of the trailer and not before it.
    if (total) {
        *total += givenFrames;
    }
    calls.progress = [&, self](long frames) {
        if (!self || playing < 0) {
            return;
        }
        const int file = fileOf(playing);
        if (file >= 0 && file < count) {
            statusBar()->showMessage(progressLine(file + 1, count, frames, total, pal));
        } else if (total) {
            statusBar()->showMessage(tr("Playing %1, %2 played, %3 remaining")
                                         .arg(pieceName(playing), playTime(frames, pal),
                                             playTime(std::max(0L, *total - frames), pal)));
        } else {
            statusBar()->showMessage(
                tr("Playing %1, %2 played").arg(pieceName(playing), playTime(frames, pal)));
        }
    };
    // The slot does not return before the end of the transmission, so Stop, Escape, a refused
    // close and the report of a lost device all come in through here.
    calls.processEvents = [] { QCoreApplication::processEvents(); };
    const DVieee1394VideoDevice::ListResult result = transmitter->transmitList(pieces, calls);
    if (!self) {
        return;
    }
    // This holds after a stop or a failure too: a deck that was put into record must not run on
    // when the stream has ended.
    if (recordSent) {
        remote->slot_stop();  // everything queued has gone out
    }
    playingOut = false;
    link->release();

    // A segment below 0 names no piece, and the text stays empty.
    const QString where = result.segment >= 0 ? pieceName(result.segment) : QString();
    const int whereFile = fileOf(result.segment);
    QStringList lines;
    // The first match wins, so the order counts. A device that leaves ends the play-out through
    // slot_play_stop(), just as the user does; it is therefore tested before result.stopped, or
    // the user would be named as the cause.
    if (result.code == DVieee1394VideoDevice::kBusFailed) {
        // The bus or the device went while the file went out: what
        // follows would not arrive either.
        const DVieee1394VideoDevice::Failure failure =
            transmitter->failure().value_or(DVieee1394VideoDevice::Failure {});
        lines.append(
            tr("Play-out failed at frame %1 of %2: the bus refused the %3 request (%4).")
                .arg(failure.frame)
                .arg(where, failure.request, QString::fromLocal8Bit(std::strerror(failure.error))));
    } else if (result.code == -2) {
        lines.append(tr("Play-out failed: the IEEE 1394 bus cannot be reached (see Help, FireWire "
                        "hints)"));
    } else if (!deviceLeft.isEmpty()) {
        lines.append(tr("%1 has left the bus: the play-out stopped after frame %2 of %3.")
                         .arg(deviceLeft)
                         .arg(result.frameInSegment)
                         .arg(where));
    } else if (result.frames == 0) {
        lines.append(tr("Play-out failed: none of the files could be sent"));
    } else if (result.stopped && whereFile >= 0 && whereFile < count) {
        lines.append(tr("Play-out stopped by the user in %1 (file %2 of %3) after %4 of the list.")
                         .arg(where)
                         .arg(whereFile + 1)
                         .arg(count)
                         .arg(playTime(result.frames, pal)));
    } else if (result.stopped) {
        // Stopped in the leader or the trailer, where there is no file number to give.
        lines.append(tr("Play-out stopped by the user in %1 after %2 of the play-out.")
                         .arg(where, playTime(result.frames, pal)));
    } else {
        lines.append(tr("Play-out done: %1 frames sent (%2).")
                         .arg(result.frames)
                         .arg(playTime(result.frames, pal)));
    }
    if (recordSent) {
        lines.append(
            tr("The deck was sent Record before the first frame and Stop after the last."));
    }
    for (int piece : result.unopened) {
        lines.append(tr("%1: could not be opened, left out").arg(pieceName(piece)));
    }
    // Frames counted from 1, as the lines above count them.
    for (const DVieee1394VideoDevice::DamagedFrame &damaged : result.damaged) {
        lines.append(tr("%1: frame %2 was damaged; the frame before it was sent in its place")
                         .arg(pieceName(damaged.segment))
                         .arg(damaged.frame + 1));
    }
    // Each branch above has added one line, so there is a first one. The status bar shows this
    // outcome alone, the notice the details below it as well.
    statusBar()->showMessage(lines.first());
    finishNotice(lines);
}

void DVWrite::chooseMastering()
{
    if (isBusy()) {
        statusBar()->showMessage(
            tr("The mastering cannot be changed while files are checked or played."), 3000);
        return;
    }
    LongLoop guard;  // a close waits while the dialog is open
    const std::optional<Mastering> chosen = dialogs().mastering(this, mastering);
    // Nothing comes back from a cancelled dialog. A new choice holds from the next play-out on and
    // is stored by writeConfig() when the window closes.
    if (chosen) {
        mastering = *chosen;
    }
}

// Asks nothing about what is running: the check and the preview look at stopRequested, the
// transmission is told through the transmitter. The loops end at their next look, not inside this
// call. A flag set while nothing runs is cleared at the start of the next loop.
void DVWrite::slot_play_stop()
{
    stopRequested = true;
    transmitter->stopWritingAviFile();
}

// --- preview ----------------------------------------------------------------

bool DVWrite::previewSizeFits(int width, int height)
{
    // The picture is a quarter of the frame in each direction, so a side below 4 would leave no
    // pixel: 3 / 4 is 0. The upper limits protect the fixed buffers that the frame is decoded
    // through.
    return width / 4 > 0 && height / 4 > 0 && width <= kPreviewMaxWidth &&
        height <= kPreviewMaxHeight;
}

// Takes the file opened for the preview and makes the picture for its frame
// size; false (nothing changed) when it could not be opened or its frames
// would not fit the buffers.
bool DVWrite::beginPreviewFile(const ImportedFile &file)
{
    if (!file.opened() || !previewSizeFits(file.width(), file.height())) {
        return false;
    }
    frameWidth = file.width();
    frameHeight = file.height();
    // Only borrowed: the file is a local of the caller, which has to set previewFile back to null
    // before that local goes out of scope.
    previewFile = &file;
    previewImage = QImage(frameWidth / 4, frameHeight / 4, QImage::Format_RGB32);
    // A new QImage has undefined pixels; black is what shows until a frame has been copied in.
    previewImage.fill(Qt::black);
    return true;
}

// The way in for a row the user has selected. Code that holds the guard itself calls showEntry()
// instead, since this test would stop it.
void DVWrite::displayImage(int index)
{
    if (isBusy()) {
        return;
    }
    showEntry(index);
}

// Makes entry `index` current and shows its first frame; the busy test is
// the caller's.
void DVWrite::showEntry(int index)
{
    if (!listModel->list().contains(index)) {
        return;
    }
    if (currentRow() != index) {
        setCurrentRowQuietly(index);
    }
    const ImportedFile file(DVImportCalls::platform(), listModel->list().at(index).name);
    if (beginPreviewFile(file)) {
        displayFrame(0);
    }
    // Done whether or not the file could be used, as `file` ends with this method and loadFrame()
    // must not reach it later.
    previewFile = nullptr;
}

int DVWrite::displayFrame(int frameIndex)
{
    const int delivered = loadFrame(frameIndex);
    if (delivered != 0) {
        showLoadedFrame();
    }
    return delivered;
}

// Leaves the frame in frameData and returns its size, or 0 when no file is set or less than an
// NTSC frame, the smaller of the two, was delivered. The preview loop takes 0 as the end of the
// file.
int DVWrite::loadFrame(int frameIndex)
{
    const int delivered = previewFile ? previewFile->load(frameData.data(), frameIndex) : 0;
    return delivered < IMPORT_NTSC_FRAME_SIZE ? 0 : delivered;
}

void DVWrite::showLoadedFrame()
{
    // The size follows from the format in force, which fits because the files of the list were
    // checked for it.
    const int frameSize = dvMode != 0 ? IMPORT_PAL_FRAME_SIZE : IMPORT_NTSC_FRAME_SIZE;
    DecompressBuffer_DV(frameData.data(), frameSize, bgrData.data(), (frameWidth * 3) / 2,
        frameWidth / 2, frameHeight / 2, 0, DV_FOURCC_BGR3, 0, 0);
    // The count is in source bytes taken, three a pixel, although the picture stores four: 180 *
    // 144 * 3 = 77760.
    copy_frame_to_image(previewImage.bits(), bgrData.data(),
        (frameWidth / 4) * (frameHeight / 4) * 3, frameWidth / 2);
    paintImage();
}

// Every second pixel of every second line of the half-size picture: the
// source advances two pixels a step and skips a line at each line end.
int DVWrite::copy_frame_to_image(
    unsigned char *imageBits, unsigned char *bgr, int count, int halfWidth)
{
    const int sourceLine = halfWidth * 3;
    int source = 0;
    for (int copied = 0; copied < count; copied += 3) {
        // Blue, green and red lie in this order in a 32-bit pixel on a little-endian machine, so
        // they are copied as they come; the fourth byte is left alone.
        imageBits[0] = bgr[source];
        imageBits[1] = bgr[source + 1];
        imageBits[2] = bgr[source + 2];
        imageBits += 4;
        source += 6;
        if (source % sourceLine == 0) {
            source += sourceLine;
        }
    }
    return 0;
}

// Painting happens in the preview's paint event only: from there (through
// paintme) the picture is drawn; from anywhere else the preview is
// repainted at once, so that playback shows every frame.
void DVWrite::paintImage()
{
    // repaint() runs the preview's paint event before it returns. That event emits paintme() and
    // enters this method a second time, now with isPainting() true, and the drawing below takes
    // place.
    if (!preview->isPainting()) {
        preview->repaint();
        return;
    }
    // There is no picture before the first file has been shown, nor after a format switch has
    // emptied the list.
    if (previewImage.isNull()) {
        return;
    }
    QPainter painter(preview);
    // Centred in the preview: a 720 by 480 frame gives a picture of 180 by 120, drawn at 0, 12 in
    // the area of 180 by 144.
    painter.drawImage((preview->width() - previewImage.width()) / 2,
        (preview->height() - previewImage.height()) / 2, previewImage);
}

void DVWrite::slot_play_to_widget()
{
    int row = currentRow();
    if (isBusy() || !listModel->list().contains(row)) {
        return;
    }
    LongLoop guard;
    QPointer<DVWrite> self(this);
    stopRequested = false;
    const PreviewClock clock = previewClock();
    const std::chrono::nanoseconds period = framePeriod(dvMode != 0);
    // Set when the first frame has been loaded, and once for the whole list, so the next file
    // carries on in the same rhythm instead of starting a new count.
    std::optional<std::chrono::nanoseconds> started;
    long long shown = 0;
    while (listModel->list().contains(row) && !stopRequested) {
        setCurrentRowQuietly(row);
        const ImportedFile file(DVImportCalls::platform(), listModel->list().at(row).name);
        if (beginPreviewFile(file)) {
            // Each frame is shown at its time on the system's clock, counted
            // from the first frame shown (no drift from rounding).
            for (int frame = 0; !stopRequested && loadFrame(frame) != 0; ++frame) {
                if (!started) {
                    started = clock.now();
                }
                // `shown` counts on across files: in PAL frame 50 is due 2 seconds after the
                // first, whichever file it is from. The frame is loaded before the wait, so
                // loading uses up waiting time instead of adding to it. When the preview falls
                // behind, the due time has passed and it catches up without leaving out a frame.
                clock.waitUntil(*started + shown * period);
                // The wait ran events, and the window may have been deleted by one of them.
                if (!self) {
                    return;
                }
                // A Stop that came during the wait ends the file before the frame just loaded is
                // shown.
                if (stopRequested) {
                    break;
                }
                showLoadedFrame();
                ++shown;
                QCoreApplication::processEvents();
                if (!self) {
                    return;
                }
            }
        }
        previewFile = nullptr;
        // A file that cannot be opened, or that gives no frame, is passed over and the next row
        // follows.
        ++row;
    }
}

// --- keys and closing -------------------------------------------------------

void DVWrite::keyPressEvent(QKeyEvent *event)
{
    // Handled before the busy test, because stopping a running loop is what the key is for; Delete
    // and Insert change the list and have to wait until the loop has ended.
    if (event->key() == Qt::Key_Escape) {
        slot_play_stop();
    }
    if (isBusy()) {
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        slot_remove();
    } else if (event->key() == Qt::Key_Insert) {
        slot_fileOpenTop();
    }
}

void DVWrite::closeEvent(QCloseEvent *event)
{
    if (isBusy()) {
        // Refused, and no more: carried out later it would quit without a
        // question at whatever Stop comes next.
        statusBar()->showMessage(tr("Status is playing: Stop playing before quitting"), 2000);
        closeRefused = true;
        setNotice(notice().isEmpty() ? closeRefusedText()
                                     : notice() + QLatin1Char('\n') + closeRefusedText());
        event->ignore();
        return;
    }
    // The settings are stored before the question about the list, so they are kept even when the
    // close is then cancelled.
    writeConfig();
    if (!modified) {
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer = dialogs().askSave(
        this, tr("Velmora DVOUT"), tr("Do you want to save the changes to the document?"));
    if (answer == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    // save() runs only after a Yes, and asks for a name when the list has none. A No passes by
    // here, and the window closes without its changes.
    if (answer == QMessageBox::Yes && !save()) {
        // Nothing was saved (the name dialog was cancelled or the write
        // failed): the list stays.
        event->ignore();
        return;
    }
    event->accept();
}
