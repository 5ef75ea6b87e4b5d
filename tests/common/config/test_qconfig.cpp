// The store's file format, reader rules, entry access, dollar expansion and
// writer. Files are written and checked as raw bytes.
#include "common/config/qconfig.h"
#include "tests/common/config/config_test_util.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each test puts hand-written bytes into a file in its own temporary directory, opens a QConfig on
// it, and checks either what the store returns or what bytes it leaves behind. The reader, dollar
// expansion and round trip tests run over tables of cases, one store or entry per case. A writable
// store writes its file on sync() and again when it is destroyed, even if nothing was changed, so
// a test that compares bytes must sync or destroy the store first. A read-only store leaves the
// disk alone.
class ConfigFile : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("rc")) const { return dir.filePath(name); }
    // Every call truncates and refills the same "rc" file, so an earlier writable store must be
    // gone before the next call, or its destructor would write over the new contents.
    std::unique_ptr<QConfig> open(const QByteArray &contents, bool readOnly = false)
    {
        writeBytes(path(), contents);
        return std::make_unique<QConfig>(QFile::encodeName(path()).constData(), readOnly);
    }
    // The fixture outlives the test body, so stores held in local variables can still write from
    // their destructors before the directory is removed.
    QTemporaryDir dir;
};

// ---- reader --------------------------------------------------------------

struct ReadCase {
    // Label shown by SCOPED_TRACE when the case fails.
    const char *what;
    const char *file;
    const char *group;  // "" for the default group
    const char *key;
    // The null pointer and "" are different expectations: an entry with an empty value exists, a
    // missing one does not.
    const char *expected;  // nullptr: no such entry
};

// Example of a blank before the bracket: in "x=0\n [G]\nx=1\n" the second line is no group line
// and has no equals sign, so it is dropped. Both x entries land in the default group, where the
// later one wins and x reads as 1. For "k=abc\\t" the escape first becomes a real tab, which
// trimming then removes, leaving "abc".
const ReadCase kReadCases[] = {
    {"later duplicate wins", "a=1\na=2\n", "", "a", "2"},
    {"keys ignore letter case", "Key=x\n", "", "KEY", "x"},
    {"group named twice is one group", "[Capture]\na=1\n[Other]\nz=9\n[capture]\nb=2\n", "CAPTURE",
        "a", "1"},
    {"second section of a group", "[Capture]\na=1\n[Other]\nz=9\n[capture]\nb=2\n", "Capture", "b",
        "2"},
    {"leading blank: no group line", "x=0\n [G]\nx=1\n", "", "x", "1"},
    {"leading blank: group not made", " [G]\nx=1\n", "G", "x", nullptr},
    {"text after the bracket ignored", "[G]trailing\nx=1\n", "G", "x", "1"},
    {"group name not trimmed", "[ G ]\nx=1\n", " G ", "x", "1"},
    {"group line with an equals sign", "[G]=v\nx=1\n", "G", "x", "1"},
    {"blanks around key and value", "  key  =  some value  \n", "", "key", "some value"},
    {"first equals sign splits", "a=b=c\n", "", "a", "b=c"},
    {"escaped tab", "k=a\\tb\n", "", "k", "a\tb"},
    {"escaped backslash", "k=a\\\\b\n", "", "k", "a\\b"},
    {"unknown escape stays", "k=x\\q\n", "", "k", "x\\q"},
    {"trimming follows unescaping", "k=abc\\t\n", "", "k", "abc"},
    {"backslash at the end stays", "k=abc\\\n", "", "k", "abc\\"},
    {"escaped line feed and return", "k=1\\n2\\r3\n", "", "k", "1\n2\r3"},
    {"empty value is present", "key=\n", "", "key", ""},
    {"localized key first", "key[]=A\nkey=B\n", "", "key", "A"},
    {"localized key first, either order", "key=B\nkey[]=A\n", "", "key", "A"},
    {"comment ignored", "#k=v\n", "", "#k", nullptr},
    {"line without equals ignored", "just text\nk=v\n", "", "just text", nullptr},
    {"entries before a group are default", "k=v\n[G]\nk=w\n", "", "k", "v"},
    {"no trailing line feed", "k=v", "", "k", "v"},
    {"carriage return line ends", "k=v\r\n", "", "k", "v"},
};

TEST_F(ConfigFile, ReaderFollowsTheLineRules)
{
    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.what);
        // Read-only, so that the store does not rewrite the case's file when it goes out of scope
        // at the end of each pass.
        auto config = open(c.file, true);
        config->setDollarExpansion(false);
        config->setGroup(QString::fromUtf8(c.group));
        const QString value = config->readEntry(QString::fromUtf8(c.key));
        if (c.expected) {
            // QString compares a null string equal to an empty one, so the comparison below could
            // not tell a missing entry from an empty value.
            EXPECT_FALSE(value.isNull());
            EXPECT_EQ(value, QString::fromUtf8(c.expected));
        } else {
            EXPECT_TRUE(value.isNull()) << value.toStdString();
        }
    }
}

// A default replaces only a missing entry. "key=" counts as present, so hasKey() is true and
// "dflt" is not used.
TEST_F(ConfigFile, EmptyValueIsPresentAndWinsOverTheDefault)
{
    auto config = open("key=\n");
    EXPECT_TRUE(config->hasKey("key"));
    EXPECT_EQ(config->readEntry("key", "dflt"), QString(""));
    EXPECT_FALSE(config->hasKey("other"));
    EXPECT_EQ(config->readEntry("other", "dflt"), QString("dflt"));
    config->setGroup("NoSuchGroup");
    EXPECT_EQ(config->readEntry("key", "dflt"), QString("dflt"));
    // The group is still NoSuchGroup. A missing entry with an empty default reads as a null
    // string, which keeps it distinct from a present but empty value.
    EXPECT_TRUE(config->readEntry("key", "").isNull());
}

// ---- groups and entries --------------------------------------------------

TEST_F(ConfigFile, EmptyGroupNameSelectsTheDefaultGroup)
{
    auto config = open("k=top\n[G]\nk=inner\n");
    config->setGroup("G");
    EXPECT_EQ(config->group(), QString("G"));
    config->setGroup("");
    EXPECT_TRUE(config->group().isEmpty());
    // The default group's name is reported as empty but not null, even though a null name selects
    // it just as well.
    EXPECT_FALSE(config->group().isNull());
    EXPECT_EQ(config->readEntry("k"), QString("top"));
    config->setGroup(QString());
    EXPECT_EQ(config->readEntry("k"), QString("top"));
}

// The key is looked up without regard to case and only its value is replaced, so "Key" keeps its
// spelling in the file. writeEntry() returns the value it replaced, or a null string for a new
// key.
TEST_F(ConfigFile, WriteToAnExistingKeyKeepsItsLetterCase)
{
    auto config = open("Key=x\n");
    EXPECT_EQ(config->writeEntry("key", QString("y")), QString("x"));
    EXPECT_EQ(config->readEntry("KEY"), QString("y"));
    EXPECT_TRUE(config->writeEntry("new", QString("n")).isNull());
    ASSERT_TRUE(config->sync());
    EXPECT_EQ(readBytes(path()), QByteArray("# Velmora Config File\nKey=y\nnew=n\n"));
}

// Duplicates are kept as separate entries with the newest in front. Deleting "a" removes only the
// 2, and the 1 becomes readable again.
TEST_F(ConfigFile, DeleteEntryUncoversAnOlderDuplicate)
{
    auto config = open("a=1\na=2\nk[]=L\nk=P\n[G]\ng=1\n[Empty]\n");
    EXPECT_EQ(config->deleteEntry("a"), QString("2"));
    EXPECT_EQ(config->readEntry("a"), QString("1"));
    // The second argument aims at the localized entry "k[]", which hid the plain "k" until now.
    EXPECT_EQ(config->deleteEntry("k", true), QString("L"));
    EXPECT_EQ(config->readEntry("k"), QString("P"));
    EXPECT_TRUE(config->deleteEntry("nothing").isNull());
    config->setGroup("NoSuchGroup");
    EXPECT_TRUE(config->deleteEntry("a").isNull());

    EXPECT_FALSE(config->deleteGroup("NoSuchGroup"));
    // With false as second argument a group that still has entries is refused. "g" and "G" name
    // the same group, which holds g=1. [Empty] has none and goes, and true removes G together with
    // its entry.
    EXPECT_FALSE(config->deleteGroup("g", false));
    EXPECT_FALSE(config->deleteGroup("G", false));
    EXPECT_TRUE(config->deleteGroup("empty", false));
    EXPECT_TRUE(config->deleteGroup("g", true));
    config->setGroup("G");
    EXPECT_TRUE(config->readEntry("g").isNull());
}

// The iterator visits duplicates too: a=1, b=2 and a=3 give a count of 3. It belongs to the
// caller, hence the unique_ptr, and an unknown group gives a null pointer instead of an empty
// iterator.
TEST_F(ConfigFile, EntryIteratorWalksOneGroup)
{
    auto config = open("top=0\n[G]\na=1\nb=2\na=3\n");
    EXPECT_EQ(config->entryIterator("NoSuchGroup"), nullptr);
    std::unique_ptr<QEntryDictIterator> it(config->entryIterator("g"));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->count(), 3);
    QStringList seen;
    for (QEntryDictEntry *e = it->toFirst(); e; e = ++(*it))
        seen << it->currentKey() + "=" + e->value;
    // The walk follows the table's order, which the test does not rely on.
    seen.sort();
    EXPECT_EQ(seen, QStringList({"a=1", "a=3", "b=2"}));
    EXPECT_TRUE(it->atEnd());
    EXPECT_EQ(it->current(), nullptr);
}

// Reparsing replaces everything in memory with the file's contents: the changed "k" falls back to
// "file" and "fresh" disappears. The selected group survives, so callers need not call setGroup()
// again.
TEST_F(ConfigFile, ReparseDropsUnsyncedChangesAndKeepsTheGroup)
{
    auto config = open("[G]\nk=file\n");
    config->setGroup("G");
    config->writeEntry("k", QString("memory"));
    config->writeEntry("fresh", QString("x"));
    config->reparseConfiguration();
    EXPECT_EQ(config->group(), QString("G"));
    EXPECT_EQ(config->readEntry("k"), QString("file"));
    EXPECT_FALSE(config->hasKey("fresh"));
    config->setGroup("");
    config->writeEntry("d", QString("1"));  // the default group is back
    EXPECT_EQ(config->readEntry("d"), QString("1"));
}

TEST_F(ConfigFile, DirtyFlagsFollowWritesAndRollback)
{
    // Opens up the protected data member, since the flags cannot be seen through the calls used
    // elsewhere in these tests. It has no meta object of its own, so className() below still gives
    // "QConfig".
    struct Probe : QConfig {
        using QConfig::QConfig;
        QConfigData *d() { return data; }
    };
    writeBytes(path(), "a=1\n");
    Probe config(QFile::encodeName(path()).constData());
    EXPECT_FALSE(config.d()->dirty);
    // The third argument says whether the entry is to be kept. With false the store does not count
    // as changed.
    config.writeEntry("b", QString("2"), false);
    EXPECT_FALSE(config.d()->dirty);
    config.writeEntry("a", QString("3"));
    EXPECT_TRUE(config.d()->dirty);
    // Entries outside any group are held in the table under the name "<default>".
    EXPECT_TRUE(config.d()->groups.find("<default>")->find("a")->dirty);
    // rollback(false) clears only the store's flag and leaves the entry marked; rollback(true)
    // clears the entries' flags as well. Neither brings back the old value.
    config.rollback(false);
    EXPECT_FALSE(config.d()->dirty);
    EXPECT_TRUE(config.d()->groups.find("<default>")->find("a")->dirty);
    config.rollback(true);
    EXPECT_FALSE(config.d()->groups.find("<default>")->find("a")->dirty);
    EXPECT_EQ(config.readEntry("a"), QString("3"));  // values are not restored
    EXPECT_STREQ(config.metaObject()->className(), "QConfig");
}

// ---- dollar expansion ----------------------------------------------------

struct DollarCase {
    const char *held;
    const char *expected;
};

// A name consists of letters only: "$NO_SUCH" looks up NO, which is unset, and leaves "_SUCH". A
// "$" before anything that is not a letter or "$" is dropped, but at the very end it stays. Pairs
// are taken from the left, so "$$$HOME" is "$$" giving "$", followed by "$HOME" giving "/home/u".
// "$VMTAIL$HOME" first turns into "a$$HOME", whose pair then shields HOME.
const DollarCase kDollarCases[] = {
    {"$HOME/x", "/home/u/x"}, {"$$HOME", "$HOME"}, {"cost 5$", "cost 5$"}, {"$NO_SUCH", "_SUCH"},
    {"a$-b", "a-b"}, {"$", "$"}, {"$$", "$"}, {"$$$HOME", "$/home/u"}, {"${HOME}", "{HOME}"},
    {"$VMINNER!", "</home/u>!"},  // inserted text is expanded in turn
    {"$VMDOLLARS", "$HOME"},      // "$$" inside a value stays one "$"
    {"$HOMEx", ""},               // the name runs on over letters
    {"pre$HOME", "pre/home/u"},
    {"$VMTAIL$HOME", "a$HOME"},  // a value's last "$" pairs with the text's next one
};

// The variables belong to the whole process, so what SetUp() changes has to be undone in
// TearDown() for later tests. HOME is saved first because it is overwritten with a fixed value the
// tables can name.
class DollarExpansion : public ConfigFile {
protected:
    void SetUp() override
    {
        savedHome = qgetenv("HOME");
        setenv("HOME", "/home/u", 1);
        // Both must be unset for "$NO_SUCH" and "$HOMEx" to expand to nothing for the missing
        // name.
        unsetenv("NO");
        unsetenv("HOMEx");
        setenv("VMINNER", "<$HOME>", 1);
        setenv("VMDOLLARS", "$$HOME", 1);
        setenv("VMTAIL", "a$", 1);
        // A variable that names itself, and below a pair that name each other: expansion would not
        // end without a limit.
        setenv("VMSELF", "x$VMSELF", 1);
        setenv("VMPING", "a$VMPONG", 1);
        setenv("VMPONG", "b$VMPING", 1);
    }
    void TearDown() override
    {
        setenv("HOME", savedHome.constData(), 1);
        for (const char *name : {"VMINNER", "VMDOLLARS", "VMTAIL", "VMSELF", "VMPING", "VMPONG"})
            unsetenv(name);
    }
    QByteArray savedHome;
};

TEST_F(DollarExpansion, ExpandsVariablesOnReading)
{
    auto config = open("");
    for (const DollarCase &c : kDollarCases) {
        SCOPED_TRACE(c.held);
        config->writeEntry("k", QString::fromUtf8(c.held));
        EXPECT_EQ(config->readEntry("k"), QString::fromUtf8(c.expected));
        // The default passes through the same expansion as a held value.
        EXPECT_EQ(
            config->readEntry("absent", QString::fromUtf8(c.held)), QString::fromUtf8(c.expected));
    }
    config->setDollarExpansion(false);
    EXPECT_FALSE(config->isDollarExpansion());
    config->writeEntry("k", QString("$HOME/$$x"));
    EXPECT_EQ(config->readEntry("k"), QString("$HOME/$$x"));
}

// Expansion happens on reading only. The entry keeps "$HOME/x", so syncing does not freeze the
// current home directory into the file.
TEST_F(DollarExpansion, HeldValueKeepsItsReferences)
{
    auto config = open("path=$HOME/x\n");
    EXPECT_EQ(config->readEntry("path"), QString("/home/u/x"));
    ASSERT_TRUE(config->sync());
    EXPECT_EQ(readBytes(path()), QByteArray("# Velmora Config File\npath=$HOME/x\n"));
}

// Values of megabytes expand in one pass (they once took half a minute).
TEST_F(DollarExpansion, LongValues)
{
    auto config = open("");
    config->writeEntry("dollars", QString(2000000, '$'));
    // "$$" pairs do not count towards the substitution limit: all one million of them collapse.
    EXPECT_EQ(config->readEntry("dollars"), QString(1000000, '$'));
    QString homes;
    for (int i = 0; i < 100000; ++i)
        homes += "$HOME:";
    config->writeEntry("homes", homes);
    const QString read = config->readEntry("homes");
    // "$HOME:" has 6 characters and "/home/u:" has 8, so the size is 512 + 99936 * 6 = 600128. The
    // 64 is the limit that SelfReferenceEnds takes from kMaxDollarSubstitutions; if the constant
    // changes, this line has to follow.
    EXPECT_EQ(read.size(), 64 * 8 + (100000 - 64) * 6);  // 64 expanded, the rest as written
    EXPECT_TRUE(read.startsWith("/home/u:/home/u:"));
    EXPECT_TRUE(read.endsWith("$HOME:$HOME:"));
}

TEST_F(DollarExpansion, SelfReferenceEnds)
{
    auto config = open("self=<$VMSELF>\nloop=$VMPING\n");
    const int n = QConfig::kMaxDollarSubstitutions;
    // Each substitution puts one "x" in front; then the rest stays as it is.
    EXPECT_EQ(config->readEntry("self"), "<" + QString(n, 'x') + "$VMSELF>");

    const QString loop = config->readEntry("loop");
    QString expected;
    // VMPING adds "a" and names VMPONG, which adds "b" and names VMPING. With a limit of 2 the
    // result would be "ab$VMPING", with 3 "aba$VMPONG".
    for (int i = 0; i < n; ++i)
        expected += (i % 2 == 0) ? "a" : "b";
    expected += (n % 2 == 0) ? "$VMPING" : "$VMPONG";
    EXPECT_EQ(loop, expected);
}

// ---- writer --------------------------------------------------------------

TEST_F(ConfigFile, RewritesTheFileWithoutCommentsOrBlanks)
{
    // Nothing is changed here, yet sync() still writes the file anew in its own form, without the
    // blanks around the equals sign.
    auto config = open("# comment\n\n   \nkey = v\n");
    ASSERT_TRUE(config->sync());
    EXPECT_EQ(readBytes(path()), QByteArray("# Velmora Config File\nkey=v\n"));
}

TEST_F(ConfigFile, WritesDefaultGroupFirstThenEveryGroup)
{
    auto config = open("[G]\nx=1\n[Empty]\n");
    config->setGroup("");
    config->writeEntry("t", QString("2"));
    // The last argument marks the entry as localized, which the file shows as "loc[]".
    config->writeEntry("loc", QString("L"), true, false, true);
    config.reset();  // the destructor syncs

    // Only the default group's place is fixed; entries and the other groups
    // come in the table's order.
    QList<QByteArray> lines = readBytes(path()).split('\n');
    // One header line, two default entries, three lines for the groups, and the empty piece that
    // split() leaves after the final line feed.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.takeFirst(), QByteArray("# Velmora Config File"));
    EXPECT_EQ(lines.takeLast(), QByteArray());
    QList<QByteArray> defaults = lines.mid(0, 2);
    std::sort(defaults.begin(), defaults.end());
    EXPECT_EQ(defaults, (QList<QByteArray> {"loc[]=L", "t=2"}));
    const QList<QByteArray> groups = lines.mid(2);
    EXPECT_TRUE(groups == (QList<QByteArray> {"[G]", "x=1", "[Empty]"}) ||
        groups == (QList<QByteArray> {"[Empty]", "[G]", "x=1"}))
        << groups.join('|').toStdString();
}

TEST_F(ConfigFile, GroupWithoutEntriesKeepsItsHeader)
{
    auto config = open("[Lonely]\n");
    ASSERT_TRUE(config->sync());
    EXPECT_EQ(readBytes(path()), QByteArray("# Velmora Config File\n[Lonely]\n"));
}

// A write replaces the newest duplicate and leaves the older one. The writer must put the older
// one first, since the reader lets the later line win; in the other order "a" would read as 1
// after the reparse.
TEST_F(ConfigFile, DuplicateKeysSurviveARoundTrip)
{
    auto config = open("a=1\na=2\n");
    EXPECT_EQ(config->readEntry("a"), QString("2"));
    config->writeEntry("a", QString("3"));
    ASSERT_TRUE(config->sync());
    EXPECT_EQ(readBytes(path()), QByteArray("# Velmora Config File\na=1\na=3\n"));
    config->reparseConfiguration();
    EXPECT_EQ(config->readEntry("a"), QString("3"));
}

struct RoundTripCase {
    const char *value;
    const char *line;      // the entry's line as the file must hold it
    const char *readBack;  // what a new store reads
};

// Backslashes are doubled on writing, so the text "a\\nb" does not come back with a line feed in
// it. Blanks at the edges are not protected: "  padded  " reaches the file whole and is trimmed by
// the reader, and the escaped tab and line feed around "edge" are lost the same way.
const RoundTripCase kRoundTrips[] = {
    {"a=b", "k=a=b", "a=b"},
    {"[G]", "k=[G]", "[G]"},
    {"#x", "k=#x", "#x"},
    {"$HOME", "k=$HOME", "$HOME"},
    {"one\ntwo", "k=one\\ntwo", "one\ntwo"},
    {"a\tb", "k=a\\tb", "a\tb"},
    {"a\rb", "k=a\\rb", "a\rb"},
    {"C:\\dir\\", "k=C:\\\\dir\\\\", "C:\\dir\\"},
    {"a\\nb", "k=a\\\\nb", "a\\nb"},
    {"\\", "k=\\\\", "\\"},
    {"x\\q", "k=x\\\\q", "x\\q"},
    {"  padded  ", "k=  padded  ", "padded"},
    {"\tedge\n", "k=\\tedge\\n", "edge"},
    {"\xc3\xa4\xe2\x82\xac", "k=\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},
    {"", "k=", ""},
};

TEST_F(ConfigFile, ValuesReadBackAsWritten)
{
    for (const RoundTripCase &c : kRoundTrips) {
        SCOPED_TRACE(c.line);
        {
            // This store lives in its own block so that its last write is over before the file is
            // checked and read again.
            auto config = open("");
            config->setGroup("Group");
            config->writeEntry("k", QString::fromUtf8(c.value));
            ASSERT_TRUE(config->sync());
        }
        EXPECT_EQ(
            readBytes(path()), QByteArray("# Velmora Config File\n[Group]\n") + c.line + "\n");
        QConfig reread(QFile::encodeName(path()).constData(), true);
        // Otherwise the "$HOME" case would read back as the home directory instead of the text in
        // the file.
        reread.setDollarExpansion(false);
        reread.setGroup("group");
        EXPECT_EQ(reread.readEntry("k"), QString::fromUtf8(c.readBack));
    }
}

// ---- construction and file creation ---------------------------------------

TEST_F(ConfigFile, MissingFileIsCreatedUnlessReadOnly)
{
    const QByteArray created = QFile::encodeName(path("created"));
    const QByteArray untouched = QFile::encodeName(path("untouched"));
    {
        // The constructor creates the file empty; the header line arrives only when the destructor
        // writes.
        QConfig config(created.constData());
        EXPECT_TRUE(QFileInfo::exists(path("created")));
        EXPECT_EQ(readBytes(path("created")), QByteArray());
        QConfig readOnly(untouched.constData(), true);
        EXPECT_FALSE(QFileInfo::exists(path("untouched")));
        readOnly.writeEntry("k", QString("v"));
        // On a read-only store sync() reports success although it writes nothing. A store without
        // any file reports failure instead, see WorksInMemoryAndCannotSync.
        EXPECT_TRUE(readOnly.sync());
    }
    EXPECT_FALSE(QFileInfo::exists(path("untouched")));
    EXPECT_EQ(readBytes(path("created")), QByteArray("# Velmora Config File\n"));
}

TEST_F(ConfigFile, ReadOnlyStoreLeavesAnExistingFileAlone)
{
    const QByteArray original = "# mine\nk = v\n";
    {
        auto config = open(original, true);
        EXPECT_EQ(config->readEntry("k"), QString("v"));
        config->writeEntry("k", QString("changed"));
    }
    // Checked after the store is gone, so neither the changed entry nor a reformatting has reached
    // the file.
    EXPECT_EQ(readBytes(path()), original);
}

TEST(ConfigWithoutFile, WorksInMemoryAndCannotSync)
{
    QConfig config;
    config.writeEntry("k", "v");
    EXPECT_EQ(config.readEntry("k"), QString("v"));
    EXPECT_FALSE(config.sync());
}

}  // namespace
