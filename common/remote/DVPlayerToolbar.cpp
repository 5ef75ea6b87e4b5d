/*
 * Turns the tape buttons of a tool bar into four-byte AV/C frames and writes them to the chosen
 * node. A static table describes the buttons; the constructor makes one action from each row, puts
 * it into one of six groups and connects it to its slot. Apart from the two frame steps, a slot
 * first sets which groups are enabled; the command then passes through sendCommand,
 * send_dv_command and dv_1394_write, which repeats the write while the node answers busy. The
 * handle, the connected flag and the device number are shared by this path, and setTarget can
 * change all three between commands. Button states follow the commands given, not answers from the
 * device.
 */
#include "common/remote/DVPlayerToolbar.h"

#include "common/remote/DVPlayerIcons.h"
#include "common/remote/FcpWrite.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>

#include <arpa/inet.h>
#include <cstdio>
#include <iterator>
#include <unistd.h>

// One row of the button table. Slot and group are pointers to members, so a single static table
// serves every tool bar; makeAction applies them to its own object.
struct DVPlayerToolbar::Button {
    const char *text;
    const char *menuText;
    const char *statusTip;
    Qt::Key key;  // with Ctrl
    const char *const *icon;
    void (DVPlayerToolbar::*slot)();
    QActionGroup *DVPlayerToolbar::*group;
    int separatorsAfter;  // on the tool bar, before the next button
};

namespace {

// AV/C frame bytes: ctype control, subunit tape recorder/player (ID 0).
constexpr unsigned char kControl = 0x00;
// The subunit type sits in the upper five bits and the ID in the lower three: type 4, ID 0 gives 4
// << 3 | 0 = 0x20.
constexpr unsigned char kTapeSubunit = 0x20;
// Opcodes, the third byte of a frame; the slots supply the fourth, the operand.
constexpr unsigned char kRecord = 0xC2;
constexpr unsigned char kPlay = 0xC3;
constexpr unsigned char kWind = 0xC4;

// fcp::localNode turns this into 0xFFC0 | 63 = 0xFFFF, the broadcast address of the local bus, so
// no particular device needs to be chosen first.
constexpr int kBroadcastDevice = 63;

}  // namespace

// Order in which the actions are created: Play, Stop, Rewind, Fast rewind,
// Forward, Fast forward, Frame forward, Frame back, Pause, Record.
static const int kCreationOrder[] = {3, 2, 0, 1, 5, 4, 8, 6, 7, 9};
// kCreationOrder must hold each index from 0 to 9 exactly once: the constructor fills its
// uninitialised array of actions through it and then reads every element.
static constexpr int kButtonCount = 10;

// The buttons in the order they stand on the tool bar.
const DVPlayerToolbar::Button *DVPlayerToolbar::buttons()
{
    using T = DVPlayerToolbar;
    // A row's position is the index used by kCreationOrder. The texts are only marked for
    // translation here; makeAction looks them up, with the class name as context.
    static const T::Button table[kButtonCount] = {
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Rewind"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Rewind"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Rewind tape"), Qt::Key_R, DVPlayerIcons::back,
            &T::slot_rewind, &T::windGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Fast rewind"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Fast rewind"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Fast rewind tape"), Qt::Key_E,
            DVPlayerIcons::fback, &T::slot_frew, &T::windGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Stop"), QT_TRANSLATE_NOOP("DVPlayerToolbar", "Stop"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Stop playing or winding"), Qt::Key_S,
            DVPlayerIcons::stopp, &T::slot_stop, &T::stopGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Play"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Playback video"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Playback video of DV-Device"), Qt::Key_P,
            DVPlayerIcons::playp, &T::slot_play, &T::playGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Fast forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Wind fast forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Fast wind forward tape"), Qt::Key_G,
            DVPlayerIcons::fforw, &T::slot_ffor, &T::windGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Wind forward tape"), Qt::Key_F,
            DVPlayerIcons::forw, &T::slot_forward, &T::windGroup, 3},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Frame back"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "One frame back"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Go one frame back in pause mode"), Qt::Key_B,
            DVPlayerIcons::fback, &T::slot_oneFrameBack, &T::frameGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Pause"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Pause mode"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Pause playing"), Qt::Key_V, DVPlayerIcons::ppaus,
            &T::slot_pause, &T::pauseGroup, 1},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Frame forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "One frame forward"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Go one frame forward in pause mode"), Qt::Key_N,
            DVPlayerIcons::fforw, &T::slot_oneFrameForward, &T::frameGroup, 3},
        {QT_TRANSLATE_NOOP("DVPlayerToolbar", "Record"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Record video"),
            QT_TRANSLATE_NOOP("DVPlayerToolbar", "Record incoming data on the DV device"),
            Qt::Key_W, DVPlayerIcons::prec, &T::slot_recordVideo, &T::recordGroup, 0},
    };
    return table;
}

// The bus is opened while the arguments are evaluated, so before the QToolBar base is constructed.
DVPlayerToolbar::DVPlayerToolbar(QMainWindow *mainWindow, const char *name, int port)
    : DVPlayerToolbar(mainWindow, name, port, openBus(port))
{
}

DVPlayerToolbar::DVPlayerToolbar(QMainWindow *mainWindow, const char *name, int port, Bus opened)
    : QToolBar(mainWindow), port(port), device(kBroadcastDevice), handle(nullptr), connected(false)
{
    // QMainWindow::saveState and restoreState recognise a tool bar by its object name.
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(tr("Ostrell DV device remote control"));
    if (mainWindow != nullptr) {
        mainWindow->addToolBar(this);
    }

    // The groups must exist before makeAction and applyStates run, as both dereference these
    // pointers. They serve to enable and disable buttons together, so no exclusive choice is
    // wanted.
    for (QActionGroup **group :
        {&windGroup, &stopGroup, &playGroup, &pauseGroup, &frameGroup, &recordGroup}) {
        *group = new QActionGroup(this);
        (*group)->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    }

    QAction *actions[kButtonCount];
    for (int index : kCreationOrder) {
        actions[index] = makeAction(mainWindow, buttons()[index]);
    }
    // The actions go on the bar in table order, whatever order they were created in. A count of 3,
    // as after Forward, adds three separators in a row.
    for (int index = 0; index < kButtonCount; ++index) {
        addAction(actions[index]);
        for (int n = 0; n < buttons()[index].separatorsAfter; ++n) {
            addSeparator();
        }
    }
    // A shortcut works only while a widget showing its action is visible:
    // the window shows them too, so the keys still work once the user has
    // hidden the bar. It is the same action, so a key fires it once.
    if (mainWindow != nullptr) {
        mainWindow->addActions(QList<QAction *>(std::begin(actions), std::end(actions)));
    }

    // Wind, play and record stay enabled, as a new group is, which gives the same picture as the
    // end of slot_stop.
    applyStates({Keep, Off, Keep, Off, Off, Keep});
    setWhatsThis(tr(
        "This is the <b>DV Remote Control</b> Toolbar. It offers the remote control of a DV device. "
        "<b>Note:</b> If the DV device stops automatically after e.g. rewinding, you have to press "
        "the stop button first, before you can press record "));

    setDevice(kBroadcastDevice);
    handle = opened.handle;
    // A handle without a selected port is still stored, so that it gets destroyed later, but it
    // does not count as connected.
    connected = opened.handle != nullptr && opened.portSet;
    if (!connected) {
        std::fprintf(stderr,
            "DVPlayerToolbar::Could not connect to raw1394 device\nRemote control of DV device not available\n");
    }
}

DVPlayerToolbar::~DVPlayerToolbar()
{
    // This also closes a handle that never became connected. Copies obtained through busHandle()
    // are invalid afterwards.
    if (handle != nullptr) {
        raw1394_destroy_handle(handle);
    }
}

QAction *DVPlayerToolbar::makeAction(QMainWindow *mainWindow, const Button &button)
{
    // With a window as owner an action can outlive the tool bar; its connection to the slot ends
    // with the bar, which is the receiver.
    QObject *owner = mainWindow != nullptr ? static_cast<QObject *>(mainWindow) : this;
    auto *action = new QAction(QIcon(QPixmap(button.icon)), tr(button.menuText), owner);
    // The short text labels the tool button and is its tip; menus show the
    // longer one.
    action->setIconText(tr(button.text));
    action->setToolTip(tr(button.text));
    // Qt::Key_R, for example, becomes Ctrl+R.
    action->setShortcut(QKeySequence(Qt::CTRL | button.key));
    action->setStatusTip(tr(button.statusTip));
    connect(action, &QAction::triggered, this, button.slot);
    (this->*button.group)->addAction(action);
    return action;
}

DVPlayerToolbar::Bus DVPlayerToolbar::openBus(int port)
{
    // The caller owns the handle returned. If none can be made, the && chain stops at once and
    // portSet is false.
    raw1394handle_t handle = raw1394_new_handle();
    // The adapters must be listed before one can be chosen. A handle whose
    // port cannot be set is kept (and closed with the tool bar).
    const bool portSet = handle != nullptr && raw1394_get_port_info(handle, nullptr, 0) >= 0 &&
        raw1394_set_port(handle, port) == 0;
    return {handle, portSet};
}

void DVPlayerToolbar::setDevice(int device)
{
    this->device = device;
}

void DVPlayerToolbar::setTarget(int newPort, int newDevice, unsigned int generation)
{
    // Another adapter needs a new handle, and the old one is destroyed here. On the same adapter
    // the handle stays and only takes the new generation, since a write carrying an outdated one
    // fails after a bus reset.
    if (newPort != port) {
        const Bus bus = openBus(newPort);
        if (handle != nullptr) {
            raw1394_destroy_handle(handle);
        }
        handle = bus.handle;
        connected = bus.handle != nullptr && bus.portSet;
        port = newPort;
    } else if (handle != nullptr) {
        raw1394_update_generation(handle, generation);
    }
    setDevice(newDevice);
}

void DVPlayerToolbar::applyStates(const GroupStates &states)
{
    const std::pair<QActionGroup *, GroupState> groups[] = {
        {windGroup, states.wind},
        {stopGroup, states.stop},
        {playGroup, states.play},
        {pauseGroup, states.pause},
        {frameGroup, states.frame},
        {recordGroup, states.record},
    };
    // Keep leaves a group as it is. The values stand in the order wind, stop, play, pause, frame,
    // record, so {Keep, On, Off, On, Keep, Off} enables stop and pause, disables play and record
    // and leaves the other two alone.
    for (const auto &[group, state] : groups) {
        if (state != Keep) {
            group->setEnabled(state == On);
        }
    }
}

void DVPlayerToolbar::sendCommand(unsigned char opcode, unsigned char operand)
{
    // Without this test -1 would be converted to 0xFFFF, and localNode would make the broadcast
    // address of it.
    if (device < 0) {
        return;  // no device to command (none on the bus, the chosen one absent)
    }
    // Play with operand 0x75 gives 0x0020C375: control, tape subunit, opcode, operand.
    const unsigned int frame =
        static_cast<unsigned int>(kControl) << 24 | kTapeSubunit << 16 | opcode << 8 | operand;
    send_dv_command(handle, static_cast<unsigned short>(device), frame);
}

int DVPlayerToolbar::send_dv_command(
    raw1394handle_t handle, unsigned short node, unsigned int command)
{
    // The flag describes the tool bar's own handle, even when the caller passes another one.
    if (!connected) {
        return -1;
    }
    quadlet_t frame = htonl(command);  // the bus carries the first byte first
    return dv_1394_write(handle, fcp::localNode(node), fcp::kCommandRegister, 4, &frame);
}

int DVPlayerToolbar::dv_1394_write(raw1394handle_t handle, unsigned short node,
    unsigned long long address, unsigned int length, quadlet_t *data)
{
    // At most 20 attempts with 19 pauses of 10000 microseconds between them, so a busy node can
    // hold up the calling thread for about 0.19 s of sleep alone. Success is not 0: a complete
    // acknowledge with rcode 0 returns 1 << 16 = 65536, so callers test for a negative value.
    return fcp::repeatWhileBusy(
        [&] {
            // The errcode must be read before any other call on this handle can replace it.
            const int written = raw1394_write(handle, node, address, length, data);
            return std::pair {written, static_cast<int>(raw1394_get_errcode(handle))};
        },
        [] { usleep(fcp::kBusyPauseUs); });
}

void DVPlayerToolbar::slot_play()
{
    qDebug("DVPlayerToolbar::play");
    applyStates({Keep, On, Off, On, Keep, Off});
    sendCommand(kPlay, 0x75);
}

void DVPlayerToolbar::slot_pause()
{
    qDebug("DVPlayerToolbar::pause");
    // No other slot enables the frame group, so stepping becomes available through pause.
    applyStates({On, On, On, Off, On, Off});
    sendCommand(kPlay, 0x7D);
}

void DVPlayerToolbar::slot_stop()
{
    qDebug("DVPlayerToolbar::stop");
    // Stop is disabled before the write, which may wait for a busy node; the idle states follow
    // once it has returned. Only this slot enables record again, so after playing, winding or
    // pausing a stop has to come first.
    applyStates({Keep, Off, Keep, Keep, Keep, Keep});
    sendCommand(kWind, 0x60);
    applyStates({On, Off, On, Off, Off, On});
}

void DVPlayerToolbar::slot_forward()
{
    qDebug("DVPlayerToolbar::forward");
    // The wind group stays as it was, so the direction or speed can be changed without a stop in
    // between.
    applyStates({Keep, On, On, Off, Off, Off});
    sendCommand(kWind, 0x75);
}

void DVPlayerToolbar::slot_rewind()
{
    qDebug("DVPlayerToolbar::rewind");
    applyStates({Keep, On, On, Off, Off, Off});
    sendCommand(kWind, 0x65);
}

void DVPlayerToolbar::slot_ffor()
{
    qDebug("DVPlayerToolbar::ff >>");
    applyStates({Keep, On, On, Off, Off, Off});
    // Fast winding goes out under the play opcode with an operand of its own, unlike slot_forward,
    // which uses kWind.
    sendCommand(kPlay, 0x3F);
}

void DVPlayerToolbar::slot_frew()
{
    qDebug("DVPlayerToolbar::rew <<");
    applyStates({Keep, On, On, Off, Off, Off});
    sendCommand(kPlay, 0x4F);
}

void DVPlayerToolbar::slot_oneFrameForward()
{
    qDebug("DVPlayerToolbar::oneFrameForward");
    // A step leaves all groups alone, so further steps can follow directly.
    sendCommand(kPlay, 0x30);
}

void DVPlayerToolbar::slot_oneFrameBack()
{
    qDebug("DVPlayerToolbar::oneFrameBack");
    sendCommand(kPlay, 0x40);
}

void DVPlayerToolbar::slot_recordVideo()
{
    qDebug("DVPlayerToolbar::recordVideo");
    // Stop is the one button left enabled while recording.
    applyStates({Off, On, Off, Off, Off, Off});
    sendCommand(kRecord, 0x75);
}
