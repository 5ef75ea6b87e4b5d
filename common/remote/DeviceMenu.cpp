/*
 * Keeps a menu of devices in step with a DeviceLink and reports what the user picks. Changes of
 * the link lead to refresh, which corrects the check marks at once and queues a rebuild if the
 * list of GUIDs differs from the one shown. A pick is only emitted as a signal; the link is not
 * changed here.
 */
#include "common/remote/DeviceMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

using velmora::bus::BusDevice;

DeviceMenu::DeviceMenu(QMenu *menu, velmora::bus::DeviceLink *link)
    : QObject(menu), menu_(menu), link_(link)
{
    connect(menu_, &QMenu::triggered, this, &DeviceMenu::entryTriggered);
    connect(link_, &velmora::bus::DeviceLink::devicesChanged, this, &DeviceMenu::refresh);
    connect(link_, &velmora::bus::DeviceLink::targetChanged, this, &DeviceMenu::refresh);
    rebuild();
}

// The GUIDs the entries stand for, in their order ("Automatic" as none).
std::vector<std::optional<std::uint64_t>> DeviceMenu::wanted() const
{
    std::vector<std::optional<std::uint64_t>> guids {std::nullopt};
    const std::optional<std::uint64_t> chosen = link_->chosen();
    bool chosenListed = false;
    for (const BusDevice &device : link_->devices()) {
        guids.push_back(device.guid);
        chosenListed = chosenListed || chosen == device.guid;
    }
    // With devices A and B on the bus and C chosen, the list is none, A, B, C, so the choice stays
    // visible.
    if (chosen && !chosenListed) {
        guids.push_back(chosen);
    }
    return guids;
}

void DeviceMenu::refresh()
{
    if (wanted() != shown_) {
        // Not now: this may run inside the triggered signal of an entry
        // that a rebuild would delete under the menu's feet.
        QMetaObject::invokeMethod(this, &DeviceMenu::rebuild, Qt::QueuedConnection);
    }
    const std::optional<std::uint64_t> chosen = link_->chosen();
    for (QAction *entry : menu_->actions()) {
        if (entry->isCheckable()) {
            // "Automatic" yields no GUID, which equals an empty choice and gets the mark then.
            entry->setChecked(guidOf(entry) == chosen);
        }
    }
}

std::optional<std::uint64_t> DeviceMenu::guidOf(const QAction *entry)
{
    // Only "Automatic" has no data among the checkable entries, so even a GUID of 0 stays distinct
    // from it.
    if (!entry->data().isValid()) {
        return std::nullopt;
    }
    return entry->data().toULongLong();
}

void DeviceMenu::rebuild()
{
    menu_->clear();
    // Read afresh, since the devices may have changed again while the call was queued.
    shown_ = wanted();
    auto *group = new QActionGroup(menu_);
    const std::optional<std::uint64_t> chosen = link_->chosen();
    for (const std::optional<std::uint64_t> &guid : shown_) {
        QString text = tr("&Automatic");
        if (guid) {
            // This text remains only if the loop finds no such device.
            text = tr("%1 (not on the bus)")
                       .arg(QString::fromStdString(velmora::bus::guidText(*guid)));
            for (const BusDevice &device : link_->devices()) {
                if (device.guid == *guid) {
                    text = velmora::bus::deviceText(device);
                }
            }
        }
        QAction *entry = menu_->addAction(text);
        if (guid) {
            entry->setData(QVariant::fromValue<qulonglong>(*guid));
        }
        entry->setCheckable(true);
        entry->setChecked(guid == chosen);
        group->addAction(entry);
        if (!guid) {
            menu_->addSeparator();
        }
    }
    if (link_->devices().empty()) {
        menu_->addAction(tr("No DV device on the bus"))->setEnabled(false);
    }
}

void DeviceMenu::entryTriggered(QAction *entry)
{
    // Passes over the disabled notice and the separator.
    if (!entry->isCheckable()) {
        return;
    }
    emit picked(guidOf(entry));
}
