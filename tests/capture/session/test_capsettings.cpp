// The capture settings read from and written to the store: defaults, the
// clamps that keep the program working, and what is written back.
#include "capture/session/capsettings.h"

#include "common/config/qconfig.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Holds one settings file in a temporary directory that goes away with the object, so a new Store
// starts with no file at all. path is built from dir, and members are initialised in the order
// they are declared, so dir has to stay first.
struct Store {
    QTemporaryDir dir;
    QString path = dir.path() + "/vmdvcaprc";

    // Opening with WriteOnly empties the file first, so a second call replaces the text. A failed
    // ASSERT leaves just this helper, not the test that called it.
    void write(const QString &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // ASSERT macros need a function returning void, so a failed open is reported with EXPECT and
    // the text then comes back empty.
    QString text() const
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }
    // Builds a new QConfig on each call, so the values come from the file and not from an object
    // that wrote them. "/home/u" is the directory that the default save path starts with.
    CaptureSettings read() const
    {
        QConfig config(QFile::encodeName(path).constData());
        config.setGroup("DVCapture");
        return readCaptureSettings(config, "/home/u");
    }
};

TEST(CaptureSettingsStore, MissingFileGivesTheDefaults)
{
    Store store;
    const CaptureSettings s = store.read();
    EXPECT_EQ(s.savePath, "/home/u/capture0000");
    EXPECT_TRUE(s.preview);
    EXPECT_EQ(s.language, 1);
    EXPECT_EQ(s.displaySize, 160);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.device, 63);
    EXPECT_EQ(s.maxFileUnits, 200);
    // One unit is 10000000 bytes, so the default of 200 units is 2000000000 bytes.
    EXPECT_EQ(splitSizeBytes(s.maxFileUnits), 2000000000u);
    EXPECT_FALSE(s.autoSplit);
    EXPECT_EQ(s.aviType, 2);
    EXPECT_EQ(s.retakes, 2);
}

TEST(CaptureSettingsStore, ValuesThatWouldNotWorkAreClamped)
{
    // A row puts one key into the file and expects the other fields at their defaults. The last
    // two members default to 2, so rows about other keys leave them out.
    struct Case {
        const char *line;
        long displaySize;
        long maxFileUnits;
        const char *savePath;
        long aviType = 2;
        long retakes = 2;
    } cases[] = {
        {"DISPLAYSIZE=0", 80, 200, "/home/u/capture0000"},
        {"DISPLAYSIZE=-5", 80, 200, "/home/u/capture0000"},
        {"DISPLAYSIZE=5000", 720, 200, "/home/u/capture0000"},
        {"MAXVIDEOFILESIZE=-3", 160, 0, "/home/u/capture0000"},
        {"SAVEPATH=", 160, 200, "/home/u/capture0000"},
        {"MAXVIDEOFILESIZE=500", 160, 500, "/home/u/capture0000"},
        {"AVITYPE=1", 160, 200, "/home/u/capture0000", 1},
        {"AVITYPE=0", 160, 200, "/home/u/capture0000", 2},
        {"AVITYPE=7", 160, 200, "/home/u/capture0000", 2},
        {"AVITYPE=one", 160, 200, "/home/u/capture0000", 2},
        {"RETAKES=0", 160, 200, "/home/u/capture0000", 2, 1},
        {"RETAKES=3", 160, 200, "/home/u/capture0000", 2, 3},
        {"RETAKES=99", 160, 200, "/home/u/capture0000", 2, 5},
    };
    // A new Store for each row keeps a key of one row from reaching the next.
    for (const Case &c : cases) {
        Store store;
        store.write(QString("[DVCapture]\n%1\n").arg(c.line));
        const CaptureSettings s = store.read();
        EXPECT_EQ(s.displaySize, c.displaySize) << c.line;
        EXPECT_EQ(s.maxFileUnits, c.maxFileUnits) << c.line;
        EXPECT_EQ(s.savePath, c.savePath) << c.line;
        EXPECT_EQ(s.aviType, c.aviType) << c.line;
        EXPECT_EQ(s.retakes, c.retakes) << c.line;
    }
}

// Values of 430 and more wrap in 32 bits.
TEST(CaptureSettingsStore, SplitSizeHoldsLargeValues)
{
    EXPECT_EQ(splitSizeBytes(0), 0u);
    EXPECT_EQ(splitSizeBytes(1), 10000000u);
    // 430 units are 4300000000 bytes, just over the 4294967295 that 32 bits hold; 429 units would
    // still fit.
    EXPECT_EQ(splitSizeBytes(430), 4300000000u);
    EXPECT_EQ(splitSizeBytes(500), 5000000000u);
    EXPECT_EQ(splitSizeBytes(-1), 0u);
}

TEST(CaptureSettingsStore, WritesTheNineKeysAndReadsThemBack)
{
    Store store;
    CaptureSettings s;
    // A "$" is doubled in the file, so "$HOME" is stored as "$$HOME" and "$$" as "$$$$". Reading
    // has to halve them again and must not put a variable's value in their place.
    s.savePath = "/data/$HOME/take$$0003";
    s.preview = false;
    s.language = 2;
    s.displaySize = 300;
    s.port = 1;
    s.device = 7;
    s.maxFileUnits = 500;
    s.autoSplit = true;
    s.aviType = 1;
    s.deviceGuid = "0A4F570000D50002";
    s.retakes = 4;
    {
        // The block ends the writing QConfig before the file is looked at, so the checks below
        // depend on what reached the disk.
        QConfig config(QFile::encodeName(store.path).constData());
        config.setGroup("DVCapture");
        EXPECT_TRUE(writeCaptureSettings(config, s));
    }
    const QString text = store.text();
    // The store keeps its own order in the file: every key is there.
    for (const char *key : {"SAVEPATH=/data/$$HOME/take$$$$0003", "PREVIEW=false", "LANGUAGE=2",
             "DISPLAYSIZE=300", "IEEE1394PORT=1", "IEEE1394DEVICE=7", "MAXVIDEOFILESIZE=500",
             "AUTOSPLIT=true", "AVITYPE=1", "IEEE1394GUID=0A4F570000D50002", "RETAKES=4"}) {
        EXPECT_TRUE(text.contains(key)) << key << " in\n" << text.toStdString();
    }
    const CaptureSettings back = store.read();
    EXPECT_EQ(back.savePath, s.savePath);
    EXPECT_FALSE(back.preview);
    EXPECT_EQ(back.language, 2);
    EXPECT_EQ(back.displaySize, 300);
    EXPECT_EQ(back.maxFileUnits, 500);
    EXPECT_TRUE(back.autoSplit);
    EXPECT_EQ(back.aviType, 1);
    EXPECT_EQ(back.deviceGuid, s.deviceGuid);
    EXPECT_EQ(back.retakes, 4);
}

}  // namespace
