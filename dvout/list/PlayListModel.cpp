/*
 * Wraps each edit of the list in the begin and end calls Qt requires, so views are told before and
 * after the rows change. The rows announced are worked out beforehand and must match what PlayList
 * then does.
 */
#include "dvout/list/PlayListModel.h"

#include <algorithm>

PlayListModel::PlayListModel(QObject *parent) : QAbstractListModel(parent) { }

int PlayListModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list the entries themselves have no children.
    return parent.isValid() ? 0 : entries.size();
}

QVariant PlayListModel::data(const QModelIndex &index, int role) const
{
    if (index.parent().isValid() || !entries.contains(index.row()) || index.column() != 0) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return entries.at(index.row()).name;
    }
    return {};
}

Qt::ItemFlags PlayListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

int PlayListModel::insertAfter(int after, const QList<PlayEntry> &added)
{
    // The same clamp as in PlayList::insertAfter(); the two must change together.
    const int at = std::clamp(after + 1, 0, entries.size());
    if (added.isEmpty()) {
        return at;
    }
    // The last row is inclusive: two entries after row 0 are announced as 1 to 2.
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(added.size()) - 1);
    entries.insertAfter(after, added);
    endInsertRows();
    return at;
}

bool PlayListModel::remove(int row)
{
    if (!entries.contains(row)) {
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row);
    entries.remove(row);
    endRemoveRows();
    return true;
}

int PlayListModel::move(int row, int step)
{
    const int target = entries.moveTarget(row, step);
    // Qt refuses a move onto the same place, so nothing is announced.
    if (target < 0 || target == row) {
        return target;
    }
    // The model's move names the row the entry goes before, as counted
    // before the move: one further down when it moves down.
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), target > row ? target + 1 : target);
    entries.move(row, step);
    endMoveRows();
    return target;
}

void PlayListModel::clear()
{
    beginResetModel();
    entries.clear();
    endResetModel();
}
