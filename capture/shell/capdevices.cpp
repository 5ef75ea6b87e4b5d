/*
 * Keeps the tool bar, the receiver and the capture view in step with the device that the bus link
 * has as its target. start() comes first: it starts the link and builds the menu whose picks reach
 * choose(). The capture view calls streamStarting() to connect the device and then set the
 * receiver listening, and streamEnded() to give the connection back. lost_ ties the parts
 * together: the link's signals set and clear it, a new choice clears it, and streamStarting() and
 * sourceLost() report from it.
 */
#include "capture/shell/capdevices.h"

#include "capture/dv/DVieee1394Handler.h"
#include "common/remote/DVPlayerToolbar.h"

using velmora::bus::BusDevice;
using velmora::bus::Target;

CaptureDevices::CaptureDevices(QMenu *menu, DVPlayerToolbar *toolbar, DVieee1394Handler *receiver,
    const QString &chosenGuid, Hooks hooks, QObject *parent)
    : QObject(parent), menuToFill_(menu), toolbar_(toolbar), receiver_(receiver),
      hooks_(std::move(hooks)), link_(velmora::bus::parseGuid(chosenGuid.toStdString()))
{
    // Connected before start() sets the link going, so that its first signals are not missed.
    connect(&link_, &velmora::bus::DeviceLink::targetChanged, this, &CaptureDevices::applyTarget);
    connect(&link_, &velmora::bus::DeviceLink::targetLeft, this, [this](const QString &device) {
        lost_ = device;
        hooks_.showMessage(tr("%1 has left the bus.").arg(device));
    });
    connect(&link_, &velmora::bus::DeviceLink::targetArrived, this, [this](const QString &device) {
        lost_.clear();
        hooks_.showMessage(tr("%1 is ready: switch the preview on.").arg(device));
        // As at the start: the device plays, so that DV data flows.
        if (toolbar_ != nullptr) {
            toolbar_->slot_play();
        }
    });
}

void CaptureDevices::start()
{
    link_.start();
    applyTarget();
    menu_ = new DeviceMenu(menuToFill_, &link_);
    connect(menu_, &DeviceMenu::picked, this, &CaptureDevices::choose);
}

QString CaptureDevices::unavailableText() const
{
    const Target &target = link_.target();
    switch (target.why) {
    case Target::Why::NoDevice:
        return tr("No DV device on the bus: connect a camcorder or deck and switch it on.");
    case Target::Why::ChosenAbsent:
        return tr("The chosen device %1 is not on the bus: switch it on, or choose another one in "
                  "the Source menu.")
            .arg(QString::fromStdString(velmora::bus::guidText(link_.chosen().value_or(0))));
    case Target::Why::FirstOfSeveral:
        return tr("%1 DV devices on the bus: using %2. Choose in the Source menu.")
            .arg(link_.devices().size())
            .arg(velmora::bus::deviceText(*target.device));
    default:
        return {};
    }
}

void CaptureDevices::applyTarget()
{
    if (toolbar_ == nullptr) {
        return;
    }
    const Target &target = link_.target();
    // Without a device the tool bar still gets a call, with port 0, so that the earlier target is
    // replaced.
    const int port = target.device ? target.device->port : 0;
    toolbar_->setTarget(port, target.commandNode(), link_.generation(port));
}

void CaptureDevices::choose(std::optional<std::uint64_t> guid)
{
    if (hooks_.capturing()) {
        // Refused: the marks show the device in use again.
        hooks_.showMessage(tr("The device cannot be changed during a capture."));
        menu_->refresh();
        return;
    }
    // Automatic is an empty optional, so picking it twice also ends here, with a running preview
    // left alone.
    if (guid == link_.chosen()) {
        return;
    }
    // Stopped before link_.choose(), while the link still has the old device as its target.
    if (hooks_.previewing()) {
        hooks_.stopPreview();  // the next preview receives from the new device
    }
    lost_.clear();
    link_.choose(guid);
    hooks_.keepChoice(guid ? QString::fromStdString(velmora::bus::guidText(*guid)) : QString());
    // This text wins over "Using %1.": when the first of several devices is taken there is a
    // target too, yet the user should learn that others can be chosen.
    const QString unavailable = unavailableText();
    if (!unavailable.isEmpty()) {
        hooks_.showMessage(unavailable);
    } else if (const auto &device = link_.target().device) {
        hooks_.showMessage(tr("Using %1.").arg(velmora::bus::deviceText(*device)));
    }
}

bool CaptureDevices::streamStarting(QString &why)
{
    const Target &target = link_.target();
    if (!target.device) {
        // A device that left is named in preference to the general text about the bus.
        why = !lost_.isEmpty() ? tr("%1 has left the bus.").arg(lost_) : unavailableText();
        return false;
    }
    // A device without a connection sends on 63; a new connection asks for
    // it first, so that the receiver stays where it listens.
    int channel = velmora::bus::kBroadcastChannel;
    std::string failure;
    if (!link_.connectOutput(channel, failure)) {
        why = tr("Cannot connect to %1: %2")
                  .arg(velmora::bus::deviceText(*target.device), QString::fromStdString(failure));
        return false;
    }
    // A null receiver skips this step, and the start still succeeds.
    if (receiver_ != nullptr && !receiver_->listen(target.device->port, channel)) {
        // Undoes the connection made above, so that a failed start does not hold on to it.
        link_.release();
        why = tr("Cannot receive channel %1 of port %2.").arg(channel).arg(target.device->port);
        return false;
    }
    return true;
}

void CaptureDevices::streamEnded()
{
    link_.release();
}

QString CaptureDevices::sourceLost()
{
    // Polled first, so that a departure the poll reports through targetLeft is already in lost_
    // when it is read.
    link_.poll();
    return lost_.isEmpty() ? QString() : tr("%1 has left the bus.").arg(lost_);
}
