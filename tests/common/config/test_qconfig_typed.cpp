// Typed entries: numbers, booleans, lists, geometry, fonts and colours, each
// checked against the entry text written by hand.
#include "common/config/qconfig.h"
#include "tests/common/config/config_test_util.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <climits>
#include <memory>

namespace {

// Typed values are checked against text in both directions, never just against each other. For
// writing, a typed writeEntry() is followed by text(), which brings the entry back from the file
// as plain text. For reading, the test stores hand-written text as a string and calls the typed
// reader on it. SetUp() gives each test a writable store on an empty file with group "T" selected,
// and text() looks in that same group.
class TypedEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeBytes(dir.filePath("rc"), "");
        config = std::make_unique<QConfig>(QFile::encodeName(dir.filePath("rc")).constData());
        config->setGroup("T");
    }
    // Syncs first, because the second store sees only what is on disk. That store is read-only so
    // that it does not rewrite the file, and does not expand dollars, so the entry comes back as
    // it was written. File escapes are already undone in the result.
    QString text(const char *key) const
    {
        EXPECT_TRUE(config->sync());
        QConfig plain(QFile::encodeName(dir.filePath("rc")).constData(), true);
        plain.setGroup("T");
        plain.setDollarExpansion(false);
        return plain.readEntry(key);
    }
    QTemporaryDir dir;
    // Declared after the directory and so destroyed before it: the store's destructor still writes
    // its file.
    std::unique_ptr<QConfig> config;
};

// ---- numbers and booleans ------------------------------------------------

struct NumberCase {
    const char *text;  // nullptr: no entry
    // Only a missing entry gives the default; text that is no number, or is out of range, gives 0.
    // "4294967295" does not fit an int and reads as 0 here, but as itself in the wider types. "on"
    // and "true" count as 1 in this reader and not in the other number readers.
    int asInt;
    // Negative text gives 0 and does not wrap around: "-12" reads as 0.
    unsigned int asUnsigned;
    long asLong;
    unsigned long asUnsignedLong;
    double asDouble;
    // Follows the int reading, true when that is not 0. So "29.97" and "4294967295" are false, and
    // a missing entry gives the default.
    bool asBool;
};

// Defaults used for every read: 77, 78u, 79L, 80UL, 8.5, true.
const NumberCase kNumbers[] = {
    {nullptr, 77, 78u, 79, 80, 8.5, true},
    {"on", 1, 0, 0, 0, 0.0, true},
    {"true", 1, 0, 0, 0, 0.0, true},
    {"12abc", 0, 0, 0, 0, 0.0, false},
    {"yes", 0, 0, 0, 0, 0.0, false},
    {"off", 0, 0, 0, 0, 0.0, false},
    {"false", 0, 0, 0, 0, 0.0, false},
    {"", 0, 0, 0, 0, 0.0, false},
    {"2", 2, 2, 2, 2, 2.0, true},
    {"0", 0, 0, 0, 0, 0.0, false},
    {"-12", -12, 0, -12, 0, -12.0, true},
    {"+7", 7, 7, 7, 7, 7.0, true},
    {" 42 ", 42, 42, 42, 42, 42.0, true},
    {"29.97", 0, 0, 0, 0, 29.97, false},
    {"1e-07", 0, 0, 0, 0, 1e-07, false},
    {"4294967295", 0, 4294967295u, 4294967295L, 4294967295UL, 4294967295.0, false},
    {"-9223372036854775808", 0, 0, LONG_MIN, 0, -9223372036854775808.0, false},
    {"18446744073709551615", 0, 0, 0, ULONG_MAX, 18446744073709551615.0, false},
};

TEST_F(TypedEntries, NumbersAndBooleansReadWithTheirFallbacks)
{
    for (const NumberCase &c : kNumbers) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        // Clears the previous case's value, or the case without an entry would read that instead
        // of the defaults.
        config->deleteEntry("n");
        if (c.text)
            config->writeEntry("n", QString::fromLatin1(c.text));
        EXPECT_EQ(config->readNumEntry("n", 77), c.asInt);
        EXPECT_EQ(config->readUnsignedNumEntry("n", 78u), c.asUnsigned);
        EXPECT_EQ(config->readLongNumEntry("n", 79), c.asLong);
        EXPECT_EQ(config->readUnsignedLongNumEntry("n", 80), c.asUnsignedLong);
        EXPECT_DOUBLE_EQ(config->readDoubleNumEntry("n", 8.5), c.asDouble);
        EXPECT_EQ(config->readBoolEntry("n", true), c.asBool);
    }
}

TEST_F(TypedEntries, NumbersAreWrittenAsTheirText)
{
    struct DoubleCase {
        double value;
        const char *text;
    };
    // Doubles are written with six significant digits and change to an exponent from 1e+06
    // upwards. Digits beyond that are lost: 1234567 is stored as 1.23457e+06, which is 1234570.
    const DoubleCase doubles[] = {
        {29.97, "29.97"},
        {0.0000001, "1e-07"},
        {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},
        {123456.0, "123456"},
        {1e6, "1e+06"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {1.0 / 3.0, "0.333333"},
    };
    for (const DoubleCase &c : doubles) {
        config->writeEntry("d", c.value);
        EXPECT_EQ(text("d"), QString(c.text)) << c.text;
    }

    EXPECT_TRUE(config->writeEntry("i", -12).isNull());
    EXPECT_EQ(config->writeEntry("i", 5), QString("-12"));  // the previous value
    EXPECT_EQ(text("i"), QString("5"));
    config->writeEntry("u", 42u);
    EXPECT_EQ(text("u"), QString("42"));
    config->writeEntry("l", LONG_MIN);
    EXPECT_EQ(text("l"), QString("-9223372036854775808"));
    config->writeEntry("ul", ULONG_MAX);
    EXPECT_EQ(text("ul"), QString("18446744073709551615"));
    config->writeEntry("b", true);
    EXPECT_EQ(text("b"), QString("true"));
    EXPECT_EQ(config->writeEntry("b", false), QString("true"));
    EXPECT_EQ(text("b"), QString("false"));
    // Needs an overload of its own: C++ prefers turning a char pointer into bool over building a
    // QString from it, so the entry would otherwise become "true".
    config->writeEntry("s", "literal");  // a string literal stays a string
    EXPECT_EQ(text("s"), QString("literal"));
}

TEST_F(TypedEntries, FlagsPassThroughAndReadsSeeTheLocalizedKey)
{
    // The trailing flags mean the same as for strings; the last one stores the entry as "n[]".
    config->writeEntry("n", 5, true, false, true);
    EXPECT_EQ(text("n[]"), QString("5"));
    config->writeEntry("n", 9);
    EXPECT_EQ(config->readNumEntry("n"), 5);  // the localized entry comes first

    setenv("VMNUMBER", "31", 1);
    config->writeEntry("e", "$VMNUMBER");
    // Dollar expansion comes before the number is parsed, so the reader sees "31".
    EXPECT_EQ(config->readNumEntry("e"), 31);
    unsetenv("VMNUMBER");
}

// ---- lists ---------------------------------------------------------------

struct ListCase {
    QStrList elements;
    char separator;
    const char *text;
};

// Each element is followed by a separator, the last one included, which is how a list holding one
// empty string (",") differs from an empty list (""). {"a", "b,c", ""} becomes "a," then "b\\,c,"
// then ",". Only the separator in use and the backslash are escaped, so with ';' the comma in
// "c,d" stays bare.
TEST_F(TypedEntries, ListsEscapeTheirSeparatorAndReadBackWhole)
{
    const ListCase cases[] = {
        {{"a", "b,c", ""}, ',', "a,b\\,c,,"}, {{"x\\y"}, ',', "x\\\\y,"}, {{""}, ',', ","},
        {{"", ""}, ',', ",,"}, {{"a;b", "c,d"}, ';', "a\\;b;c,d;"},
        {{"\xe4\xff", "#[="}, ',', "\xe4\xff,#[=,"},  // 8-bit and file syntax characters

    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.text);
        config->writeEntry("list", c.elements, c.separator);
        EXPECT_EQ(text("list"), QString::fromLatin1(c.text));
        QStrList back;
        EXPECT_EQ(config->readListEntry("list", back, c.separator), c.elements.size());
        EXPECT_EQ(back, c.elements);
    }
}

TEST_F(TypedEntries, ListTextsSplitAtUnescapedSeparators)
{
    struct SplitCase {
        const char *text;
        QStrList elements;
    };
    // The final separator may be missing, and one at the end does not add another element: "a,,b,"
    // has three, not four. A backslash makes the next character literal, whatever it is, so "\\q"
    // is "q"; with nothing after it, the backslash itself stays.
    const SplitCase cases[] = {
        {"a,b", {"a", "b"}},
        {"a,,b,", {"a", "", "b"}},
        {"a\\,b", {"a,b"}},
        {"\\q\\\\", {"q\\"}},
        {"a\\", {"a\\"}},
        {",", {""}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.text);
        config->writeEntry("list", QString::fromLatin1(c.text));
        // Starts filled to show that a list that is found replaces the caller's elements and is
        // not appended to them.
        QStrList list {"stale"};
        EXPECT_EQ(config->readListEntry("list", list, ','), c.elements.size());
        EXPECT_EQ(list, c.elements);
    }
}

// An empty list and a missing one look alike to the caller: the count is 0 and the list is left as
// it was, so defaults can be put into it beforehand.
TEST_F(TypedEntries, EmptyOrMissingListLeavesTheCallersList)
{
    config->writeEntry("list", QStrList {}, ',');
    EXPECT_EQ(text("list"), QString(""));
    QStrList list {"kept"};
    EXPECT_EQ(config->readListEntry("list", list, ','), 0);
    EXPECT_EQ(config->readListEntry("missing", list, ','), 0);
    EXPECT_EQ(list, QStrList {"kept"});
}

// ---- geometry ------------------------------------------------------------

TEST_F(TypedEntries, GeometryEntries)
{
    // QRect's corners are inclusive, so the width is 649 - 10 + 1 = 640 and the height 499 - 20 +
    // 1 = 480. The entry holds position and size, not the two corners.
    const QRect rect(QPoint(10, 20), QPoint(649, 499));
    config->writeEntry("r", rect);
    EXPECT_EQ(text("r"), QString("10,20,640,480,"));
    EXPECT_EQ(config->readRectEntry("r"), rect);

    const QRect fallback(1, 1, 5, 5);
    EXPECT_EQ(config->readRectEntry("missing", &fallback), fallback);
    EXPECT_TRUE(config->readRectEntry("missing").isNull());
    config->writeEntry("r3", "1,2,3");
    // The fallback is for missing entries only. A present entry with the wrong count of numbers,
    // three here, gives a null rectangle.
    EXPECT_EQ(config->readRectEntry("r3", &fallback), QRect(QPoint(0, 0), QPoint(-1, -1)));
    config->writeEntry("bad", "x,2,3,4");
    // A field that is no number reads as 0 and the others still count.
    EXPECT_EQ(config->readRectEntry("bad"), QRect(0, 2, 3, 4));
    config->writeEntry("empty", "");
    EXPECT_TRUE(config->readRectEntry("empty", &fallback).isNull());

    config->writeEntry("p", QPoint(5, 7));
    EXPECT_EQ(text("p"), QString("5,7,"));
    EXPECT_EQ(config->readPointEntry("p"), QPoint(5, 7));
    const QPoint pointFallback(3, 3);
    EXPECT_EQ(config->readPointEntry("missing", &pointFallback), pointFallback);
    EXPECT_EQ(config->readPointEntry("missing"), QPoint(0, 0));
    // Three numbers are as wrong for a point as too few are for a rectangle, and give the origin.
    EXPECT_EQ(config->readPointEntry("r3", &pointFallback), QPoint(0, 0));

    config->writeEntry("s", QSize(720, 576));
    EXPECT_EQ(text("s"), QString("720,576,"));
    EXPECT_EQ(config->readSizeEntry("s"), QSize(720, 576));
    const QSize sizeFallback(4, 4);
    EXPECT_EQ(config->readSizeEntry("missing", &sizeFallback), sizeFallback);
    EXPECT_EQ(config->readSizeEntry("missing"), QSize(-1, -1));
    // A size entry with the wrong count gives (-1, -1), the same as an invalid QSize.
    EXPECT_EQ(config->readSizeEntry("r3", &sizeFallback), QSize(-1, -1));
}

// ---- colours -------------------------------------------------------------

TEST_F(TypedEntries, ColourEntries)
{
    const QColor orange(255, 128, 0);
    const QColor fallback(1, 2, 3);
    struct ColourCase {
        const char *text;  // nullptr: no entry
        QColor withDefault;
        QColor withoutDefault;
    };
    // Unlike the geometry readers, this one uses the fallback for an empty or too short entry too.
    // "x,128,0" has its three fields and is therefore accepted, with 0 for red.
    const ColourCase cases[] = {
        {"#ff8000", orange, orange},
        {"255,128,0", orange, orange},
        {" 255 , 128 , 0", orange, orange},
        {"255,128", fallback, QColor()},
        {"", fallback, QColor()},
        {nullptr, fallback, QColor()},
        {"x,128,0", QColor(0, 128, 0), QColor(0, 128, 0)},
    };
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(absent)");
        config->deleteEntry("c");
        if (c.text)
            config->writeEntry("c", QString::fromLatin1(c.text));
        EXPECT_EQ(config->readColorEntry("c", &fallback), c.withDefault);
        EXPECT_EQ(config->readColorEntry("c"), c.withoutDefault);
    }

    config->writeEntry("w", orange);
    EXPECT_EQ(text("w"), QString("255,128,0"));
    config->writeEntry("w", QColor());
    // An invalid colour is stored as black, so it does not read back as invalid.
    EXPECT_EQ(text("w"), QString("0,0,0"));
}

// ---- fonts ---------------------------------------------------------------

TEST_F(TypedEntries, FontEntries)
{
    // The fields are family, point size, style hint, weight and a number made of flags: 9 turns on
    // italic and fixed pitch, and the 6 further down underline and strike-out.
    config->writeEntry("f", "Mono,10,0,75,9");
    const QFont mono = config->readFontEntry("f");
    EXPECT_EQ(mono.family(), QString("Mono"));
    EXPECT_EQ(mono.pointSize(), 10);
    EXPECT_EQ(mono.weight(), QFont::Bold);  // 75 on the stored scale
    EXPECT_TRUE(mono.italic());
    EXPECT_TRUE(mono.fixedPitch());
    EXPECT_FALSE(mono.underline());
    EXPECT_FALSE(mono.strikeOut());

    QFont sans("Sans", 12);
    sans.setStyleHint(QFont::Serif);
    sans.setUnderline(true);
    sans.setStrikeOut(true);
    config->writeEntry("w", sans);
    // A normal weight is stored as 50, on the same scale on which 75 is bold, and is turned back
    // into QFont::Normal on reading.
    EXPECT_EQ(text("w"), QString("Sans,12,%1,50,6").arg(int(QFont::Serif)));
    const QFont back = config->readFontEntry("w");
    EXPECT_EQ(back.family(), QString("Sans"));
    EXPECT_EQ(back.pointSize(), 12);
    EXPECT_EQ(back.styleHint(), QFont::Serif);
    EXPECT_EQ(back.weight(), QFont::Normal);
    EXPECT_TRUE(back.underline());
    EXPECT_TRUE(back.strikeOut());
    EXPECT_FALSE(back.italic());

    const QFont fallback("Fallback", 7);
    EXPECT_EQ(config->readFontEntry("missing", &fallback), fallback);
    EXPECT_EQ(config->readFontEntry("missing"), QFont());
    config->writeEntry("short", "Serif,14");
    // A font entry with missing fields gives the whole fallback. Without one, the fields that end
    // in a comma are used: "Serif," supplies the family, while 14 has no comma after it and the
    // size stays the default.
    EXPECT_EQ(config->readFontEntry("short", &fallback), fallback);
    const QFont partial = config->readFontEntry("short");
    EXPECT_EQ(partial.family(), QString("Serif"));
    EXPECT_EQ(partial.pointSize(), QFont().pointSize());  // its comma is missing
}

}  // namespace
