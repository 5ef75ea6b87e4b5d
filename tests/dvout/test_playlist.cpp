// The list of files as plain data and through its model: one table of
// edits, applied to a PlayList and to a PlayListModel watched by Qt's own
// model tester and by persistent indexes (which follow an entry only when
// the model announces its changes correctly).
#include "dvout/list/PlayList.h"
#include "dvout/list/PlayListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include <climits>
#include <map>

namespace {

// An entry whose facts are told apart by its name, so that a fact that
// stayed behind in an edit shows.
PlayEntry entry(const QString &name)
{
    dvfilecheck::Facts facts;
    facts.pal = name.size() % 2 == 0;
    facts.frames = 100 + name.front().unicode();
    facts.audio = dvfilecheck::AudioMode {static_cast<int>(name.size() % 3), 0, 1};
    return {name, facts};
}

QList<PlayEntry> entries(const QStringList &names)
{
    QList<PlayEntry> all;
    for (const QString &name : names) {
        all.append(entry(name));
    }
    return all;
}

enum class Op { Insert, Remove, Move };

struct Case {
    const char *what;
    QStringList start;
    Op op;
    int row;            // after which to insert; to remove; to move
    int step;           // of a move
    QStringList added;  // by an insert
    QStringList after;
    int result;  // the row returned (a removal: 1 done, 0 not)
};

const QStringList abc {"a", "b", "c"};

const Case kCases[] = {
    {"insert at the top", abc, Op::Insert, -1, 0, {"x", "y"}, {"x", "y", "a", "b", "c"}, 0},
    {"insert below the top", abc, Op::Insert, -7, 0, {"x"}, {"x", "a", "b", "c"}, 0},
    {"insert after the first", abc, Op::Insert, 0, 0, {"x", "y"}, {"a", "x", "y", "b", "c"}, 1},
    {"insert after the last", abc, Op::Insert, 2, 0, {"x"}, {"a", "b", "c", "x"}, 3},
    {"insert past the end", abc, Op::Insert, 9, 0, {"x"}, {"a", "b", "c", "x"}, 3},
    {"insert nothing", abc, Op::Insert, 1, 0, {}, abc, 2},
    {"insert into an empty list", {}, Op::Insert, -1, 0, {"x"}, {"x"}, 0},
    {"insert a name twice", abc, Op::Insert, 1, 0, {"b"}, {"a", "b", "b", "c"}, 2},
    {"remove the middle", abc, Op::Remove, 1, 0, {}, {"a", "c"}, 1},
    {"remove the last", abc, Op::Remove, 2, 0, {}, {"a", "b"}, 1},
    {"remove the only one", {"a"}, Op::Remove, 0, 0, {}, {}, 1},
    {"remove past the end", abc, Op::Remove, 3, 0, {}, abc, 0},
    {"remove row -1", abc, Op::Remove, -1, 0, {}, abc, 0},
    {"remove from an empty list", {}, Op::Remove, 0, 0, {}, {}, 0},
    {"move up", abc, Op::Move, 1, -1, {}, {"b", "a", "c"}, 0},
    {"move down", abc, Op::Move, 1, 1, {}, {"a", "c", "b"}, 2},
    {"move the last up", abc, Op::Move, 2, -1, {}, {"a", "c", "b"}, 1},
    {"move the first down", abc, Op::Move, 0, 1, {}, {"b", "a", "c"}, 1},
    {"move the first up", abc, Op::Move, 0, -1, {}, abc, 0},
    {"move the last down", abc, Op::Move, 2, 1, {}, abc, 2},
    {"move far down stops at the end", abc, Op::Move, 0, 5, {}, {"b", "c", "a"}, 2},
    {"move by INT_MIN stops at the top", abc, Op::Move, 2, INT_MIN, {}, {"c", "a", "b"}, 0},
    {"move by INT_MAX stops at the end", abc, Op::Move, 1, INT_MAX, {}, {"a", "c", "b"}, 2},
    {"move no entry", abc, Op::Move, 3, -1, {}, abc, -1},
    {"move the only one", {"a"}, Op::Move, 0, 1, {}, {"a"}, 0},
};

template <typename List> int apply(List &list, const Case &c)
{
    switch (c.op) {
    case Op::Insert:
        return list.insertAfter(c.row, entries(c.added));
    case Op::Remove:
        return list.remove(c.row) ? 1 : 0;
    case Op::Move:
        return list.move(c.row, c.step);
    }
    return -2;
}

void expectEntries(const PlayList &list, const QStringList &names)
{
    EXPECT_EQ(list.names(), names);
    ASSERT_EQ(list.size(), names.size());
    for (int row = 0; row < list.size(); ++row) {
        EXPECT_EQ(list.at(row), entry(names[row])) << "facts of row " << row;
    }
}

TEST(PlayList, Edits)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        PlayList list;
        list.insertAfter(-1, entries(c.start));
        EXPECT_EQ(apply(list, c), c.result);
        expectEntries(list, c.after);
    }
}

// The same edits through the model: the rows it shows are the list's, and
// each entry that stays is still found by the persistent index it had.
TEST(PlayListModel, EditsAsAViewSeesThem)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        PlayListModel model;
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.insertAfter(-1, entries(c.start));
        std::map<QString, QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) {
            kept.emplace(c.start[row], QPersistentModelIndex(model.index(row)));
        }
        EXPECT_EQ(apply(model, c), c.result);
        expectEntries(model.list(), c.after);
        ASSERT_EQ(model.rowCount(), c.after.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.index(row).data().toString(), c.after[row]);
        }
        for (const auto &[name, index] : kept) {
            if (c.after.contains(name)) {
                ASSERT_TRUE(index.isValid()) << name.toStdString();
                EXPECT_EQ(index.data().toString(), name);
            } else {
                EXPECT_FALSE(index.isValid()) << name.toStdString() << " was removed";
            }
        }
    }
}

TEST(PlayListModel, ClearEmptiesTheView)
{
    PlayListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.insertAfter(-1, entries(abc));
    const QPersistentModelIndex first(model.index(0));
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.list().isEmpty());
    EXPECT_FALSE(first.isValid());
}

// The frames from a row to the end, known only when every entry's are.
TEST(PlayList, TotalFrames)
{
    struct Total {
        std::vector<int> counts;
        int from;
        std::optional<long> total;
    };
    const Total totals[] = {
        {{10, 20, 30}, 0, 60},
        {{10, 20, 30}, 1, 50},
        {{10, 20, 30}, 3, 0},
        {{10, 20, 30}, 4, std::nullopt},
        {{10, 20, 30}, -1, std::nullopt},
        {{10, -1, 30}, 0, std::nullopt},
        {{10, -1, 30}, 2, 30},
        {{0, 0}, 0, 0},
        {{}, 0, 0},
        {{2000000000, 2000000000}, 0, 4000000000L},
    };
    for (const Total &t : totals) {
        PlayList list;
        for (int frames : t.counts) {
            PlayEntry e = entry(QStringLiteral("f"));
            e.facts.frames = frames;
            list.insertAfter(list.size() - 1, {e});
        }
        EXPECT_EQ(list.totalFrames(t.from), t.total) << "from " << t.from;
    }
}

}  // namespace
