// The validity check of added files: with a stand-in for the import layer
// (which names are opened, how often, with which record) and with real DV
// AVI files of both systems.
#include "dvout/DVFileCheck.h"
#include "platform/aviimport.h"
#include "tests/dvout/transmit/dv_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace {

// Names containing "pal" open with 576 lines, "ntsc" with 480; the rest
// fail. Every open gets a fresh record, and every record is closed.
struct FakeImport {
    static inline std::map<std::string, int> opens;
    static inline std::set<ImportRecord *> openRecords;
    static inline int closes = 0;

    static int open(const char *path, ImportRecord *record)
    {
        EXPECT_EQ(openRecords.count(record), 0u) << "record still open";
        ++opens[path];
        openRecords.insert(record);
        const std::string name(path);
        record->height = name.find("pal") != std::string::npos ? 576
            : name.find("ntsc") != std::string::npos           ? 480
                                                               : 0;
        return record->height != 0 ? 0x101 : 0x100;  // only the low byte counts
    }
    static void close(ImportRecord *record)
    {
        ++closes;
        openRecords.erase(record);
    }
    static void reset()
    {
        opens.clear();
        openRecords.clear();
        closes = 0;
    }
};

// Loads no frame and lists no frame count: the facts of a kept file are
// then only its system.
const dvfilecheck::ImportCalls kFake {FakeImport::open, nullptr, FakeImport::close};

}  // namespace

TEST(FileCheck, KeepsFilesOfTheSelectedSystemInOrder)
{
    FakeImport::reset();
    const QStringList names {
        "/a/pal1.avi", "/b/ntsc.avi", "/c/pal2.avi", "/d/none.avi", "/c/pal2.avi"};
    const dvfilecheck::Result pal = dvfilecheck::check(names, 576, kFake);
    EXPECT_EQ(pal.valid, (QStringList {"/a/pal1.avi", "/c/pal2.avi", "/c/pal2.avi"}));
    EXPECT_TRUE(pal.anyInvalid);
    EXPECT_EQ(pal.lastInvalid, "/d/none.avi");
    EXPECT_EQ(dvfilecheck::fileNameOnly(pal.lastInvalid), "none.avi");
    EXPECT_TRUE(FakeImport::openRecords.empty());

    const dvfilecheck::Result ntsc = dvfilecheck::check(names, 480, kFake);
    EXPECT_EQ(ntsc.valid, (QStringList {"/b/ntsc.avi"}));
    EXPECT_EQ(ntsc.lastInvalid, "/c/pal2.avi");  // its second copy comes last
    EXPECT_TRUE(FakeImport::openRecords.empty());
}

TEST(FileCheck, AllValidAndNothingToCheck)
{
    FakeImport::reset();
    const dvfilecheck::Result r = dvfilecheck::check({"/pal.avi"}, 576, kFake);
    EXPECT_FALSE(r.anyInvalid);
    EXPECT_TRUE(r.lastInvalid.isEmpty());
    EXPECT_TRUE(dvfilecheck::check({}, 576, kFake).valid.isEmpty());
}

// 100,000 lines of a project: each distinct name is opened once (the empty
// one never), the event step runs once per open.
TEST(FileCheck, EachDistinctNameIsOpenedOnce)
{
    FakeImport::reset();
    QStringList names;
    for (int i = 0; i < 100000; ++i) {
        names.append(i % 3 == 0 ? QString()
                : i % 3 == 1    ? QStringLiteral("/x/pal.avi")
                                : QStringLiteral("/x/gone.avi"));
    }
    int steps = 0;
    const auto started = std::chrono::steady_clock::now();
    const dvfilecheck::Result r = dvfilecheck::check(names, 576, kFake, [&steps] {
        ++steps;
        return true;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.valid.size(), 33333);
    EXPECT_EQ(
        FakeImport::opens, (std::map<std::string, int> {{"/x/pal.avi", 1}, {"/x/gone.avi", 1}}));
    EXPECT_EQ(FakeImport::closes, 2);
    EXPECT_EQ(steps, 2);
    ASSERT_EQ(r.refused.size(), 2) << "each refused name is listed once";
    EXPECT_EQ(r.refused[0].name, QString());
    EXPECT_EQ(r.refused[1].name, "/x/gone.avi");
}

// A name with a line feed, or ending in a carriage return, would come back
// from a project file as other names: refused without being opened.
TEST(FileCheck, NamesThatAProjectFileCannotHoldAreRefused)
{
    FakeImport::reset();
    const dvfilecheck::Result r =
        dvfilecheck::check({"/v/pal\n.avi", "/v/pal.avi\r", "/v/pal.avi"}, 576, kFake);
    EXPECT_EQ(r.valid, (QStringList {"/v/pal.avi"}));
    EXPECT_EQ(r.lastInvalid, "/v/pal.avi\r");
    EXPECT_EQ(FakeImport::opens, (std::map<std::string, int> {{"/v/pal.avi", 1}}));
}

// A name holding a NUL character reaches the import layer cut short at it,
// so another file would be opened in its place: refused without an open.
TEST(FileCheck, NamesWithANulCharacterAreRefused)
{
    FakeImport::reset();
    const QString cut = QStringLiteral("/v/pal.avi") + QChar(0) + QStringLiteral("x");
    const dvfilecheck::Result r = dvfilecheck::check({cut, "/v/pal.avi"}, 576, kFake);
    EXPECT_EQ(r.valid, (QStringList {"/v/pal.avi"}));
    EXPECT_EQ(r.lastInvalid, cut);
    EXPECT_EQ(FakeImport::opens, (std::map<std::string, int> {{"/v/pal.avi", 1}}));
}

TEST(FileCheck, TheEventStepCanEndTheCheck)
{
    FakeImport::reset();
    const dvfilecheck::Result r =
        dvfilecheck::check({"/a/pal.avi", "/b/pal.avi"}, 576, kFake, [] { return false; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(FakeImport::opens.size(), 1u);
    EXPECT_TRUE(FakeImport::openRecords.empty());
    // What was checked before the end is kept.
    EXPECT_EQ(r.valid, QStringList {"/a/pal.avi"});
    EXPECT_EQ(r.namesChecked, 1);
}

// Every refused name comes with its own reason, told apart by what the
// file is: checked against real files of both systems, a raw DV file (no
// AVI), a missing file, a directory, an empty name and one a project file
// cannot hold.
TEST(FileCheck, EachRefusedNameHasItsOwnReason)
{
    using dvfilecheck::Refusal;
    const QString pal =
        QString::fromStdString(dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.04"), 2));
    const QString ntsc =
        QString::fromStdString(dvfix::aviFile(dvfix::dvFile(dvfix::kNtsc, "0.04"), 1));
    const QString rawDv = QString::fromStdString(dvfix::dvFile(dvfix::kPal, "0.04"));
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.avi"));
    struct Case {
        QString name;
        Refusal why;
    };
    const Case cases[] = {
        {ntsc, Refusal::WrongSystem},
        {rawDv, Refusal::NotDv},
        {missing, Refusal::Unreadable},
        {dir.path(), Refusal::Unreadable},
        {QString(), Refusal::EmptyName},
        {pal + QStringLiteral("\n"), Refusal::Unstorable},
    };
    QStringList names {pal};
    for (const Case &c : cases) {
        names << c.name << c.name;
    }
    const dvfilecheck::Result r =
        dvfilecheck::check(names, dvfilecheck::requiredHeight(true), dvfilecheck::platformImport());
    EXPECT_EQ(r.valid, QStringList {pal});
    ASSERT_EQ(r.refused.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        EXPECT_EQ(r.refused[i].name, cases[i].name);
        EXPECT_EQ(r.refused[i].why, cases[i].why);
    }
}

// Through the real import layer: the frame height decides, names reach it
// in the locale's encoding, and a file that is not an AVI is refused.
TEST(FileCheck, RealFilesOfBothSystems)
{
    const std::string palAvi = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.04"), 2);
    const std::string ntscAvi = dvfix::aviFile(dvfix::dvFile(dvfix::kNtsc, "0.04"), 1);
    QTemporaryDir dir;
    const QString unicode = dir.filePath(QStringLiteral("Prüfung-日本.avi"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(palAvi), unicode));
    const QString raw = QString::fromStdString(dvfix::dvFile(dvfix::kPal, "0.04"));

    const QStringList names {
        QString::fromStdString(palAvi), QString::fromStdString(ntscAvi), unicode, raw};
    const auto import = dvfilecheck::platformImport();
    EXPECT_EQ(dvfilecheck::check(names, dvfilecheck::requiredHeight(true), import).valid,
        (QStringList {QString::fromStdString(palAvi), unicode}));
    EXPECT_EQ(dvfilecheck::check(names, dvfilecheck::requiredHeight(false), import).valid,
        (QStringList {QString::fromStdString(ntscAvi)}));
}

// A kept file comes with its facts, learnt by the one open of the check:
// its system, the sound of its first frame and the frames its index lists
// (counted here from the raw DV source). A name kept twice has its facts
// twice.
TEST(FileCheck, KeptFilesComeWithTheirFacts)
{
    struct Case {
        dvfix::System system;
        int type;
    };
    for (const Case &c : {Case {dvfix::kPal, 1}, Case {dvfix::kPal, 2}, Case {dvfix::kNtsc, 2}}) {
        SCOPED_TRACE(
            std::string(c.system.pal ? "PAL" : "NTSC") + " type " + std::to_string(c.type));
        const std::string dv = dvfix::dvFile(c.system, "0.4");
        const QString avi = QString::fromStdString(dvfix::aviFile(dv, c.type));
        const int frames = int(dvfix::framesOf(dv, c.system.frameSize).size());
        ASSERT_GE(frames, 10);
        const dvfilecheck::Result r = dvfilecheck::check(
            {avi, avi}, dvfilecheck::requiredHeight(c.system.pal), dvfilecheck::platformImport());
        ASSERT_EQ(r.valid, (QStringList {avi, avi}));
        ASSERT_EQ(r.facts.size(), 2);
        EXPECT_EQ(r.facts[1], r.facts[0]);
        EXPECT_EQ(r.facts[0].pal, c.system.pal);
        EXPECT_EQ(r.facts[0].frames, frames);
        ASSERT_TRUE(r.facts[0].audio.has_value());
        EXPECT_EQ(dvfilecheck::describe(*r.facts[0].audio), "48 kHz, 16 bit");
    }
    // An import that lists no count and loads no frame: no count, no sound.
    FakeImport::reset();
    const dvfilecheck::Result fake = dvfilecheck::check({"/n/ntsc.avi"}, 480, kFake);
    ASSERT_EQ(fake.facts.size(), 1);
    EXPECT_FALSE(fake.facts[0].pal);
    EXPECT_EQ(fake.facts[0].frames, -1);
    EXPECT_FALSE(fake.facts[0].audio.has_value());
}

// Many more checks than the import layer has readers: every reader is
// given back.
TEST(FileCheck, NoReaderIsLeftOpen)
{
    const std::string palAvi = dvfix::aviFile(dvfix::dvFile(dvfix::kPal, "0.04"), 2);
    for (int i = 0; i < IMPORT_MAX_OPEN_FILES + 10; ++i) {
        ASSERT_EQ(
            dvfilecheck::check({QString::fromStdString(palAvi)}, 576, dvfilecheck::platformImport())
                .valid.size(),
            1)
            << "check " << i;
    }
}
