// The transport remote control: a tool bar whose buttons send AV/C tape
// transport commands to a DV camcorder or deck over the IEEE 1394 bus.
#pragma once

#include <QToolBar>

#include <libraw1394/raw1394.h>

class QAction;
class QActionGroup;
class QMainWindow;

class DVPlayerToolbar : public QToolBar {
    Q_OBJECT

public:
    // Builds the tool bar in `mainWindow` (its actions belong to that window
    // and are added to it, so their accelerators work anywhere in it, also
    // while the bar is hidden) and opens adapter `port`.
    DVPlayerToolbar(QMainWindow *mainWindow, const char *name, int port);

    // A libraw1394 handle and whether adapter `port` could be selected on it.
    struct Bus {
        raw1394handle_t handle;
        bool portSet;
    };
    // Makes a handle and selects the adapter: what a program started with
    // root rights does before it gives them up and before the toolkit's
    // application object exists.
    static Bus openBus(int port);
    // Takes over a bus opened earlier with openBus.
    DVPlayerToolbar(QMainWindow *mainWindow, const char *name, int port, Bus opened);

    ~DVPlayerToolbar() override;

    // Node number of the device later commands go to (63 from the start;
    // -1: none, the buttons send nothing).
    void setDevice(int device);
    // The device later commands go to: node number `device` on adapter
    // `port` (the bus opened anew when the adapter differs), with the bus's
    // generation after its latest reset, which a write must carry.
    void setTarget(int port, int device, unsigned int generation);

    // Sends one AV/C frame (first byte most significant) to the FCP command
    // register of node `node` on the local bus. -1 when not connected.
    int send_dv_command(raw1394handle_t handle, unsigned short node, unsigned int command);

    // Writes `length` bytes to `address` of node `node`, again while the node
    // answers busy. Returns the errcode when the write was accepted, a
    // negative library code unchanged, -1 otherwise.
    int dv_1394_write(raw1394handle_t handle, unsigned short node, unsigned long long address,
        unsigned int length, quadlet_t *data);

    bool isConnected() const { return connected; }
    int deviceNode() const { return device; }
    raw1394handle_t busHandle() const { return handle; }

    // Sets of buttons that are enabled and disabled together; users may
    // connect to their triggered() signals.
    QActionGroup *windGroup;
    QActionGroup *stopGroup;
    QActionGroup *playGroup;
    QActionGroup *pauseGroup;
    QActionGroup *frameGroup;
    QActionGroup *recordGroup;

public slots:
    void slot_play();
    void slot_pause();
    void slot_stop();
    void slot_forward();
    void slot_rewind();
    void slot_ffor();
    void slot_frew();
    void slot_oneFrameForward();
    void slot_oneFrameBack();
    void slot_recordVideo();

private:
    struct Button;
    enum GroupState : signed char { Off = 0, On = 1, Keep = -1 };
    struct GroupStates {
        GroupState wind, stop, play, pause, frame, record;
    };

    static const Button *buttons();
    QAction *makeAction(QMainWindow *mainWindow, const Button &button);
    void applyStates(const GroupStates &states);
    void sendCommand(unsigned char opcode, unsigned char operand);

    int port;
    int device;
    raw1394handle_t handle;
    bool connected;
};
