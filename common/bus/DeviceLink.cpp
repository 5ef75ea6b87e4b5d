/*
 * Keeps a list of devices, a target and at most one plug connection in step with the buses. A bus
 * reset reaches rescan() through a socket notifier or through poll(); it replaces the list,
 * chooses the target anew and hands the old one to follow(), which mends the connection and emits
 * the target signals. Connecting and releasing open a handle of their own on the port concerned.
 * The connection is remembered with its own port and GUID, apart from the target, so it can be
 * found again after the target has changed.
 */
#include "common/bus/DeviceLink.h"

#include "common/bus/BusWatch.h"

#include <QSocketNotifier>

#include <libraw1394/raw1394.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::bus {

namespace {

// A handle on one port for the length of one plug operation.
class PortHandle {
public:
    // Leaves get() null on failure, with the reason in `why`; callers must test it before use.
    PortHandle(int port, std::string &why)
    {
        handle_ = raw1394_new_handle();
        if (handle_ == nullptr) {
            why = std::string("libraw1394 has no handle: ") + std::strerror(errno);
            return;
        }
        // libraw1394 wants the port information read before a port is set; the null buffer of size
        // 0 means that no port details are fetched.
        if (raw1394_get_port_info(handle_, nullptr, 0) < 0 || raw1394_set_port(handle_, port) < 0) {
            // The text is built before the handle is destroyed, since that call may change errno.
            why = "port " + std::to_string(port) + " cannot be opened: " + std::strerror(errno);
            raw1394_destroy_handle(handle_);
            handle_ = nullptr;
        }
    }
    ~PortHandle()
    {
        if (handle_ != nullptr) {
            raw1394_destroy_handle(handle_);
        }
    }
    // A copy would destroy the same handle a second time.
    PortHandle(const PortHandle &) = delete;
    PortHandle &operator=(const PortHandle &) = delete;
    raw1394handle_t get() const { return handle_; }

private:
    raw1394handle_t handle_ = nullptr;
};

// Compares in list order and leaves out node numbers, so a device that only moved to another node
// does not count as a changed list.
bool sameDevices(const std::vector<BusDevice> &a, const std::vector<BusDevice> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].guid != b[i].guid || a[i].vendorName != b[i].vendorName ||
            a[i].modelName != b[i].modelName) {
            return false;
        }
    }
    return true;
}

// The reason counts as well as the device: when a second device appears, the same one can go from
// OnlyDevice to FirstOfSeveral, and its commands then go to its own node instead of 63.
bool sameTarget(const Target &a, const Target &b)
{
    if (a.why != b.why || a.device.has_value() != b.device.has_value()) {
        return false;
    }
    return !a.device ||
        (a.device->guid == b.device->guid && a.device->port == b.device->port &&
            a.device->nodeId == b.device->nodeId);
}

}  // namespace

QString deviceText(const BusDevice &device)
{
    return QString::fromStdString(describeDevice(device));
}

DeviceLink::DeviceLink(std::optional<std::uint64_t> chosen, QObject *parent)
    : QObject(parent), chosen_(chosen)
{
}

DeviceLink::~DeviceLink()
{
    release();
}

// The first scan runs inside this call, so signals must be connected beforehand to catch its
// results. Watching begins before the scan, so that a reset during the scan is not missed.
void DeviceLink::start()
{
    std::string why;
    std::unique_ptr<BusAccess> access = openRaw1394Access();
    const int ports = access ? access->portCount(why) : -1;
    if (ports > 0) {
        watchPorts(ports);
    }
    rescan();
}

void DeviceLink::watchPorts(int ports)
{
    for (int port = 0; port < ports; ++port) {
        std::string why;
        Watch entry;
        entry.watch = BusWatch::open(port, why);
        if (!entry.watch) {
            std::fprintf(stderr, "DeviceLink::port %d is not watched: %s\n", port, why.c_str());
            continue;
        }
        entry.notifier = new QSocketNotifier(entry.watch->fd(), QSocketNotifier::Read, this);
        // The lambda keeps the port number, not a pointer to the entry, because the entries move
        // when the vector grows.
        connect(entry.notifier, &QSocketNotifier::activated, this, [this, port] { onWatch(port); });
        watches_.push_back(std::move(entry));
    }
}

void DeviceLink::onWatch(int port)
{
    for (Watch &entry : watches_) {
        if (entry.watch->port() != port) {
            continue;
        }
        // Events are handled before lost() is asked, so a bus that goes away during this call is
        // noticed at once.
        const bool reset = entry.watch->handleEvents();
        if (entry.watch->lost()) {
            // The bus went away under us (the controller, or the virtual
            // bus, is gone): stop watching it rather than spin.
            entry.notifier->setEnabled(false);
        }
        if (reset || entry.watch->lost()) {
            rescan();
        }
        return;
    }
}

// However many resets are taken from however many ports, they lead to one rescan at the end. The
// limit of eight rounds a port keeps a bus that resets continually from holding the caller here.
void DeviceLink::poll()
{
    bool reset = false;
    for (Watch &entry : watches_) {
        // A disabled notifier marks a bus already found lost; without this skip every call would
        // rescan because of it.
        if (!entry.notifier->isEnabled()) {
            continue;
        }
        // Takes what waits without blocking; resets come one by one.
        for (int round = 0; round < 8 && entry.watch->handleEvents(); ++round) {
            reset = true;
        }
        if (entry.watch->lost()) {
            entry.notifier->setEnabled(false);
            reset = true;
        }
    }
    if (reset) {
        rescan();
    }
}

void DeviceLink::rescan()
{
    std::vector<BusDevice> found;
    // Without access to the buses `found` stays empty, so devices known before count as gone.
    if (std::unique_ptr<BusAccess> access = openRaw1394Access()) {
        BusScan scan = scanBus(*access);
        for (const BusProblem &problem : scan.problems) {
            std::fprintf(stderr, "DeviceLink::%s\n", problem.message.c_str());
        }
        found = dvDevices(scan.devices);
    }
    const bool listChanged = !sameDevices(found, devices_);
    devices_ = std::move(found);
    // follow() needs the old target to tell what changed, so it is copied before being
    // overwritten. Both the list and the target are new by the time any signal goes out.
    const Target before = target_;
    target_ = chooseTarget(devices_, chosen_);
    if (listChanged) {
        emit devicesChanged();
    }
    follow(before);
}

// Works on the list of the latest scan and leaves the connection alone. targetLeft and
// targetArrived are not emitted here, as they report what a scan found.
void DeviceLink::choose(std::optional<std::uint64_t> guid)
{
    chosen_ = guid;
    const Target before = target_;
    target_ = chooseTarget(devices_, chosen_);
    if (!sameTarget(before, target_)) {
        emit targetChanged();
    }
}

// After a scan: the connection follows its device to its new node or is
// gone with it, and the program hears what changed.
void DeviceLink::follow(const Target &before)
{
    if (connection_) {
        const BusDevice *device = nullptr;
        for (const BusDevice &candidate : devices_) {
            // The port must match too: the plug and its channel belong to one bus, so the same
            // device on another port does not continue this connection.
            if (candidate.guid == connectionGuid_ && candidate.port == connectionPort_) {
                device = &candidate;
            }
        }
        std::string why;
        if (device == nullptr) {
            connection_.reset();  // nothing to release on a device that is gone
        } else {
            PortHandle handle(connectionPort_, why);
            std::unique_ptr<PlugAccess> access =
                handle.get() != nullptr ? raw1394PlugAccess(handle.get()) : nullptr;
            // restorePlug() also writes the new node ID into the connection, which release() needs
            // later. After a failure the connection stays recorded, so the next rescan tries
            // again.
            if (!access || !restorePlug(*access, *connection_, device->nodeId, why)) {
                std::fprintf(stderr, "DeviceLink::The connection to %s is not restored: %s\n",
                    describeDevice(*device).c_str(), why.c_str());
            }
        }
    }
    // An unchanged target still completes the first scan. If that scan found nothing, a device
    // that turns up later is therefore announced as arrived.
    if (sameTarget(before, target_)) {
        scanned_ = true;
        return;
    }
    emit targetChanged();
    if (!scanned_) {
        scanned_ = true;  // what the first scan finds neither came nor left
        return;
    }
    const bool wasThere = before.device.has_value();
    const bool isThere = target_.device.has_value();
    if (wasThere && (!isThere || target_.device->guid != before.device->guid)) {
        // A different target does not mean that the old device left. If A was the only device and
        // B now comes before it in the list, B becomes the target and is announced, but A is still
        // present and no departure is reported.
        bool gone = true;
        for (const BusDevice &device : devices_) {
            gone = gone && device.guid != before.device->guid;
        }
        if (gone) {
            emit targetLeft(deviceText(*before.device));
        }
    }
    if (isThere && (!wasThere || target_.device->guid != before.device->guid)) {
        emit targetArrived(deviceText(*target_.device));
    }
}

unsigned int DeviceLink::generation(int port) const
{
    for (const Watch &entry : watches_) {
        if (entry.watch->port() == port) {
            return entry.watch->generation();
        }
    }
    return 0;
}

bool DeviceLink::connectOutput(int &channel, std::string &why)
{
    return connectPlug(PlugKind::Output, channel, why);
}

bool DeviceLink::connectInput(int channel, std::string &why)
{
    return connectPlug(PlugKind::Input, channel, why);
}

bool DeviceLink::connectPlug(PlugKind kind, int &channel, std::string &why)
{
    // Only one connection can be recorded, so the old one is ended first; it is gone even if the
    // new one then fails.
    release();
    if (!target_.device) {
        why = "no device";
        return false;
    }
    const BusDevice device = *target_.device;
    PortHandle handle(device.port, why);
    if (handle.get() == nullptr) {
        return false;
    }
    std::unique_ptr<PlugAccess> access = raw1394PlugAccess(handle.get());
    // A device without connection management answers no plug register:
    // it sends (and listens) on the broadcast channel by itself.
    std::uint32_t plug = 0;
    const std::uint32_t plugOffset = kind == PlugKind::Output ? kOutputPlug0 : kInputPlug0;
    std::string unread;
    if (!access->readQuadlet(device.nodeId, plugOffset, plug, unread)) {
        std::fprintf(stderr, "DeviceLink::%s has no plug register (%s): not connected\n",
            describeDevice(device).c_str(), unread.c_str());
        // connected() stays false here, which is how a caller can tell this success from a real
        // connection.
        return true;
    }
    // The qualified name is needed because the member function of the same name hides the free
    // one. For an output plug `channel` is only a preference, and the channel actually obtained is
    // passed back below.
    ConnectResult result = velmora::bus::connectPlug(*access, device.nodeId, kind, channel);
    if (!result.connection) {
        why = result.error;
        return false;
    }
    connection_ = result.connection;
    connectionPort_ = device.port;
    connectionGuid_ = device.guid;
    channel = connection_->channel;
    return true;
}

// Uses the port and node stored with the connection, not those of the current target. The record
// is cleared before the bus is touched, so a failure is only logged and a second call does
// nothing.
void DeviceLink::release()
{
    if (!connection_) {
        return;
    }
    const PlugConnection connection = *connection_;
    connection_.reset();
    std::string why;
    PortHandle handle(connectionPort_, why);
    std::unique_ptr<PlugAccess> access =
        handle.get() != nullptr ? raw1394PlugAccess(handle.get()) : nullptr;
    if (!access || !disconnectPlug(*access, connection, why)) {
        std::fprintf(stderr, "DeviceLink::The connection is not released: %s\n", why.c_str());
    }
}

}  // namespace velmora::bus
