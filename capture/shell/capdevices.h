// The capture window's side of the devices on the bus: the Source menu
// that lists them, the choice kept in the settings, the transport tool bar
// and the receiver pointed at the chosen device, its output plug connected
// while the capture view receives, and what the status bar says when the
// device leaves or comes.
#pragma once

#include "common/bus/DeviceLink.h"
#include "common/remote/DeviceMenu.h"

#include <QObject>
#include <QString>

#include <functional>

class DVPlayerToolbar;
class DVieee1394Handler;
class QMenu;

class CaptureDevices : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void(const QString &)> showMessage;
        // A take or a still runs: the device must not change now.
        std::function<bool()> capturing;
        // The preview runs: a new choice switches it off first.
        std::function<bool()> previewing;
        std::function<void()> stopPreview;
        // The choice changed: the settings keep it ("" for automatic).
        std::function<void(const QString &guid)> keepChoice;
    };

    // `menu` is filled with the devices; `chosenGuid` is the kept choice.
    CaptureDevices(QMenu *menu, DVPlayerToolbar *toolbar, DVieee1394Handler *receiver,
        const QString &chosenGuid, Hooks hooks, QObject *parent = nullptr);

    // Scans, points the tool bar at the target and fills the menu.
    void start();
    // A line for the status bar when there is no device to use or the
    // choice among several was made for the user; else an empty text.
    QString unavailableText() const;

    // For the capture view (CaptureViewHost).
    bool streamStarting(QString &why);
    void streamEnded();
    QString sourceLost();

    velmora::bus::DeviceLink &link() { return link_; }
    // Whether the tool bar has a device to command (the program sends Play
    // at the start only then).
    bool hasTarget() const { return link_.target().device.has_value(); }

private:
    void applyTarget();
    void choose(std::optional<std::uint64_t> guid);

    QMenu *menuToFill_;
    DeviceMenu *menu_ = nullptr;  // made once the bus was scanned
    DVPlayerToolbar *toolbar_;
    DVieee1394Handler *receiver_;
    Hooks hooks_;
    velmora::bus::DeviceLink link_;
    QString lost_;  // the device that left the bus, until it or another is there
};
