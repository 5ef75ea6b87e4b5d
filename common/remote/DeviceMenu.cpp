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
    refresh();
}

void DeviceMenu::refresh()
{
    menu_->clear();
    auto *group = new QActionGroup(menu_);
    const std::optional<std::uint64_t> chosen = link_->chosen();
    auto add = [&](const QString &text, std::optional<std::uint64_t> guid) {
        QAction *entry = menu_->addAction(text);
        if (guid) {
            entry->setData(QVariant::fromValue<qulonglong>(*guid));
        }
        entry->setCheckable(true);
        entry->setChecked(guid == chosen);
        group->addAction(entry);
        return entry;
    };
    add(tr("&Automatic"), std::nullopt);
    menu_->addSeparator();
    bool chosenListed = false;
    for (const BusDevice &device : link_->devices()) {
        add(QString::fromStdString(velmora::bus::describeDevice(device)), device.guid);
        chosenListed = chosenListed || chosen == device.guid;
    }
    if (chosen && !chosenListed) {
        add(tr("%1 (not on the bus)").arg(QString::fromStdString(velmora::bus::guidText(*chosen))),
            chosen);
    }
    if (link_->devices().empty()) {
        menu_->addAction(tr("No DV device on the bus"))->setEnabled(false);
    }
}

void DeviceMenu::entryTriggered(QAction *entry)
{
    if (!entry->isCheckable()) {
        return;
    }
    std::optional<std::uint64_t> guid;
    if (entry->data().isValid()) {
        guid = entry->data().toULongLong();
    }
    emit picked(guid);
}
