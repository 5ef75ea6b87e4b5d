#include "capture/shell/capmenubar.h"

#include <QAction>
#include <QActionEvent>
#include <QMenu>

CapMenuBar::CapMenuBar(QWidget *parent) : QMenuBar(parent) { }

// The menus below the bar are its children and outlive its members: they
// must not report their end to the sets any more.
CapMenuBar::~CapMenuBar()
{
    for (QMenu *menu : std::as_const(menus)) {
        disconnect(menu, nullptr, this, nullptr);
    }
    for (QAction *action : std::as_const(entries)) {
        disconnect(action, nullptr, this, nullptr);
    }
}

QAction *CapMenuBar::insertMenu(const QString &title, QMenu *menu, int id, int index)
{
    menu->setTitle(title);
    const QList<QAction *> present = actions();
    QAction *entry = index >= 0 && index < present.size()
        ? QMenuBar::insertMenu(present.at(index), menu)
        : addMenu(menu);
    entry->setData(id);
    watch(menu);
    return entry;
}

void CapMenuBar::watch(QMenu *menu)
{
    if (menu == nullptr || menus.contains(menu)) {
        return;
    }
    menus.insert(menu);
    connect(menu, &QObject::destroyed, this, [this, menu] { menus.remove(menu); });
    menu->installEventFilter(this);
    for (QAction *action : menu->actions()) {
        watchAction(action);
    }
}

// Each entry is connected on its own rather than through the menus'
// triggered() signals: a menu passes those on to the bar only when it was
// opened from it, so an accelerator or trigger() in a menu that was added
// as a finished object would go unreported, and nested menus would report
// one choice several times.
void CapMenuBar::watchAction(QAction *action)
{
    if (action->menu() != nullptr) {
        watch(action->menu());
        return;
    }
    if (action->isSeparator() || entries.contains(action)) {
        return;
    }
    entries.insert(action);
    connect(action, &QObject::destroyed, this, [this, action] { entries.remove(action); });
    connect(action, &QAction::triggered, this, [this, action] {
        bool numbered = false;
        const int id = action->data().toInt(&numbered);
        emit activated(numbered ? id : -1);
    });
}

bool CapMenuBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged) {
        if (QAction *action = static_cast<QActionEvent *>(event)->action()) {
            watchAction(action);
        }
    }
    return QMenuBar::eventFilter(watched, event);
}
