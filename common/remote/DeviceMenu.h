// The menu of the DV devices on the bus, for both DV programs: "Automatic"
// (the only device, or the first of several), then each device as "vendor
// model (GUID)", and the chosen one with a check mark, also while it is not
// on the bus.
#pragma once

#include "common/bus/DeviceLink.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

class QAction;
class QMenu;

class DeviceMenu : public QObject {
    Q_OBJECT

public:
    // Fills `menu` now and whenever the link's devices or target change.
    DeviceMenu(QMenu *menu, velmora::bus::DeviceLink *link);

    // Shows the marks of the link's choice again (after a refused choice),
    // and the entries anew, soon, when the devices have changed.
    void refresh();

signals:
    // An entry was picked: a device's GUID, or none for "Automatic".
    void picked(std::optional<std::uint64_t> guid);

private:
    void entryTriggered(QAction *entry);
    void rebuild();
    std::vector<std::optional<std::uint64_t>> wanted() const;
    static std::optional<std::uint64_t> guidOf(const QAction *entry);

    QMenu *menu_;
    velmora::bus::DeviceLink *link_;
    std::vector<std::optional<std::uint64_t>> shown_;  // what the entries stand for
};
