// A program's link to its DV device on the IEEE 1394 buses: the devices
// found (rescanned after every bus reset), the target among them
// (DeviceChoice.h), and the plug connection a capture or a play-out holds to
// it. It follows the target by GUID when node numbers change, restores the
// connection after a bus reset, and tells when the target leaves or comes.
//
// It knows no widgets and says nothing to the user itself: the programs turn
// its signals into their own (translated) messages. Handles are opened
// anew for each scan and each plug operation, so that they always carry the
// bus's current generation.
#pragma once

#include "common/bus/BusScan.h"
#include "common/bus/DeviceChoice.h"
#include "common/bus/PlugConnection.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace velmora::bus {

class BusWatch;

// describeDevice (DeviceChoice.h) as the programs show it.
QString deviceText(const BusDevice &device);

class DeviceLink : public QObject {
    Q_OBJECT

public:
    explicit DeviceLink(
        std::optional<std::uint64_t> chosen = std::nullopt, QObject *parent = nullptr);
    ~DeviceLink() override;

    // Watches every port for bus resets and scans. Without a FireWire
    // controller there is nothing to watch and no device.
    void start();

    const std::vector<BusDevice> &devices() const { return devices_; }
    const Target &target() const { return target_; }
    std::optional<std::uint64_t> chosen() const { return chosen_; }
    // A new choice (none: automatic); emits targetChanged when the target
    // differs. A connection held to the old target stays until released.
    void choose(std::optional<std::uint64_t> guid);

    // Handles the bus resets that are waiting, now (a loop that does not
    // return to the event loop calls this to learn whether its device is
    // still there). Rescans when there was one.
    void poll();
    // Scans the buses again and follows the target.
    void rescan();

    // Connects the target's output plug (capture) or input plug (play-out,
    // on `channel`). On success `channel` is the connection's channel. When
    // the target answers no plug register at all (a device without
    // connection management), nothing is connected, `channel` stays and the
    // call succeeds. False with `why` otherwise.
    bool connectOutput(int &channel, std::string &why);
    bool connectInput(int channel, std::string &why);
    // Releases the connection held (nothing when none), also when the
    // target has changed since.
    void release();
    bool connected() const { return connection_.has_value(); }
    // The generation of `port`'s bus after its latest reset (0: not
    // watched), for handles that never see the resets themselves.
    unsigned int generation(int port) const;
    const std::optional<PlugConnection> &connection() const { return connection_; }

signals:
    // The list of devices changed (one came, one went, a name changed).
    void devicesChanged();
    // The target changed: another device, none any more, one again, or its
    // node number moved.
    void targetChanged();
    // (These two not for what the first scan finds.)
    // The device that was the target has left the bus (its connection, if
    // any, is gone with it).
    void targetLeft(const QString &description);
    // The device of the choice (or the only device) is there after it was
    // not.
    void targetArrived(const QString &description);

private:
    void watchPorts(int ports);
    void onWatch(int port);
    bool connectPlug(PlugKind kind, int &channel, std::string &why);
    void follow(const Target &before);

    std::optional<std::uint64_t> chosen_;
    std::vector<BusDevice> devices_;
    Target target_;
    bool scanned_ = false;  // the first scan is done
    std::optional<PlugConnection> connection_;
    int connectionPort_ = 0;
    std::uint64_t connectionGuid_ = 0;
    struct Watch {
        std::unique_ptr<BusWatch> watch;
        QSocketNotifier *notifier = nullptr;
    };
    std::vector<Watch> watches_;
};

}  // namespace velmora::bus
