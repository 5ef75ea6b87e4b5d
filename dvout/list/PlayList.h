// The output program's list of files, as plain data: each entry is a file
// name with the facts its check found (system, sound, frame count). Edits
// are the window's (insert after a row, remove, move up and down); no
// widgets, no model signals (PlayListModel shows a list in a view).
#pragma once

#include "dvout/DVFileCheck.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct PlayEntry {
    QString name;
    dvfilecheck::Facts facts;
    bool operator==(const PlayEntry &) const = default;
};

class PlayList {
public:
    int size() const { return static_cast<int>(rows.size()); }
    bool isEmpty() const { return rows.isEmpty(); }
    // Entry `row`; the caller keeps 0 <= row < size().
    const PlayEntry &at(int row) const { return rows.at(row); }
    bool contains(int row) const { return row >= 0 && row < size(); }
    QStringList names() const;

    // Inserts `added` after row `after`; at the top when `after` is below 0,
    // at the end when it is past the last row. Returns the row of the first
    // inserted entry.
    int insertAfter(int after, const QList<PlayEntry> &added);
    // Removes entry `row`; false (nothing changed) when there is none.
    bool remove(int row);
    // Moves entry `row` by `step` rows, stopping at either end. Returns the
    // row it stands on afterwards; -1 (nothing changed) when there is no
    // entry `row`.
    int move(int row, int step);
    // The row `move(row, step)` would move to (-1 when there is no entry
    // `row`), for a caller that has to announce the move first.
    int moveTarget(int row, int step) const;
    void clear() { rows.clear(); }

    // The frames of the entries from row `from` to the last, when every one
    // of them has a known count; nothing when one does not (or `from` is no
    // row).
    std::optional<long> totalFrames(int from = 0) const;

private:
    QList<PlayEntry> rows;
};
