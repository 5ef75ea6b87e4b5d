// A PlayList shown in a view: one row a file, its name as the row's text.
// The list is edited through the model only, so that every view hears of
// each change (rows inserted, removed, moved, the list emptied).
#pragma once

#include "dvout/list/PlayList.h"

#include <QAbstractListModel>

class PlayListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit PlayListModel(QObject *parent = nullptr);

    const PlayList &list() const { return entries; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The edits of PlayList, with the same results.
    int insertAfter(int after, const QList<PlayEntry> &added);
    bool remove(int row);
    int move(int row, int step);
    void clear();

private:
    PlayList entries;
};
