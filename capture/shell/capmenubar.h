// The capture window's menu bar. Every entry carries a numeric identifier
// in its action's data; the bar reports each entry chosen in it or in any
// menu below it, however it was added and however deep, exactly once as
// activated(id): by mouse, keys, accelerator or QAction::trigger().
#pragma once

#include <QMenuBar>
#include <QSet>

class QAction;
class QMenu;

class CapMenuBar : public QMenuBar {
    Q_OBJECT

public:
    explicit CapMenuBar(QWidget *parent);
    ~CapMenuBar() override;

    // Puts `menu` into the bar under `title` before position `index` (at
    // the end when out of range), with identifier `id`, and reports its
    // entries from then on, also those added later.
    QAction *insertMenu(const QString &title, QMenu *menu, int id = -1, int index = -1);

    // Reports the entries of `menu` and of its menus, also those added
    // later. Menus that are put into the bar are watched already.
    void watch(QMenu *menu);

signals:
    // An entry was chosen; entries without an identifier report -1.
    void activated(int id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchAction(QAction *action);

    QSet<QMenu *> menus;
    QSet<QAction *> entries;
};
