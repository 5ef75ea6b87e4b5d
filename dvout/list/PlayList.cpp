/*
 * Edits a plain list of files by row number, bringing out-of-range positions to the nearest end or
 * refusing them. move() gets its target from moveTarget(), so an announced move and the real one
 * agree.
 */
#include "dvout/list/PlayList.h"

#include <algorithm>

QStringList PlayList::names() const
{
    QStringList all;
    all.reserve(rows.size());
    for (const PlayEntry &entry : rows) {
        all.append(entry.name);
    }
    return all;
}

int PlayList::insertAfter(int after, const QList<PlayEntry> &added)
{
    // With 3 rows, an `after` of -5 gives 0 and 9 gives 3, the end.
    const int at = std::clamp(after + 1, 0, size());
    for (qsizetype k = 0; k < added.size(); ++k) {
        rows.insert(at + k, added[k]);
    }
    return at;
}

bool PlayList::remove(int row)
{
    if (!contains(row)) {
        return false;
    }
    rows.removeAt(row);
    return true;
}

int PlayList::moveTarget(int row, int step) const
{
    if (!contains(row)) {
        return -1;
    }
    // In long arithmetic: a step near the int range must not wrap.
    return static_cast<int>(
        std::clamp<long long>(static_cast<long long>(row) + step, 0, size() - 1));
}

int PlayList::move(int row, int step)
{
    const int target = moveTarget(row, step);
    if (target >= 0 && target != row) {
        rows.move(row, target);
    }
    return target;
}

std::optional<long> PlayList::totalFrames(int from) const
{
    // `from` equal to size() is accepted and totals 0 frames.
    if (from < 0 || from > size()) {
        return std::nullopt;
    }
    long total = 0;
    for (int row = from; row < size(); ++row) {
        const int frames = rows[row].facts.frames;
        // A negative count means unknown, and one such entry makes the total unknown.
        if (frames < 0) {
            return std::nullopt;
        }
        total += frames;
    }
    return total;
}
