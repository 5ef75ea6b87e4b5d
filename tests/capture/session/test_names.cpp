// Name and number helpers: tables of names and the parts they must give,
// and the capture numbering against real files in a temporary directory.
#include "capture/session/names.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in QString's own
// namespace. Inside the unnamed namespace below it would not be found, and failures would print
// the string in a less readable form.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// ---- numbers -------------------------------------------------------------

struct FormatCase {
    // One signature for the four formatters, so that a single table can drive them. The two that
    // take no width are wrapped below and ignore the second argument.
    QString (*format)(long, long);
    const char *what;
    long n;
    long width;
    const char *expected;
};

QString num(long n, long)
{
    return s_num(n);
}
QString hex(long n, long)
{
    return s_hex(n);
}

// The width counts the digits and the sign but not the "$", and zeros go in front of the sign: -5
// in width 4 is "00-5". A number that is too long stays whole, except in s_znum_lim, which fills
// the width with "#": -50 needs three places, so width 2 gives "##". LONG_MAX and LONG_MIN are
// expected with the values of a 64-bit long.
const FormatCase kFormats[] = {
    {num, "s_num", 0, 0, "0"},
    {num, "s_num", -12, 0, "-12"},
    {num, "s_num", LONG_MAX, 0, "9223372036854775807"},
    {hex, "s_hex", 255, 0, "$ff"},
    {hex, "s_hex", 0, 0, "$0"},
    {hex, "s_hex", -255, 0, "$-ff"},
    {hex, "s_hex", LONG_MIN, 0, "$-8000000000000000"},
    {s_znum, "s_znum", 7, 4, "0007"},
    {s_znum, "s_znum", 12345, 4, "12345"},
    {s_znum, "s_znum", -5, 4, "00-5"},
    {s_znum, "s_znum", 5, 0, "5"},
    {s_znum, "s_znum", 5, -3, "5"},
    {s_zhex, "s_zhex", 255, 4, "$00ff"},
    {s_zhex, "s_zhex", 255, 1, "$ff"},
    {s_zhex, "s_zhex", 0x12345, 4, "$12345"},
    {s_zhex, "s_zhex", -1, 4, "$00-1"},
    {s_znum_lim, "s_znum_lim", 12345, 4, "####"},
    {s_znum_lim, "s_znum_lim", 123, 4, "0123"},
    {s_znum_lim, "s_znum_lim", 9999, 4, "9999"},
    {s_znum_lim, "s_znum_lim", -50, 2, "##"},
    {s_znum_lim, "s_znum_lim", 1, 0, ""},
    {s_znum_lim, "s_znum_lim", 1, -2, ""},
};

TEST(Names, NumberFormatting)
{
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(
            std::string(c.what) + "(" + std::to_string(c.n) + ", " + std::to_string(c.width) + ")");
        EXPECT_EQ(c.format(c.n, c.width), QString(c.expected));
    }
}

TEST(Names, TrailingNumberSplit)
{
    struct SplitCase {
        const char *in;
        const char *rest;
        long number;  // 99 stands for "left as it was"
    };
    // Digits count only at the very end, so "a1b2" loses just the 2. Digits that go beyond
    // 2147483647 are still cut off, but the number becomes 0.
    const SplitCase cases[] = {
        {"123", "", 123},
        {"take", "take", 99},
        {"", "", 99},
        {"take0041", "take", 41},
        {"a1b2", "a1b", 2},
        {"007", "", 7},
        {"x2147483647", "x", 2147483647},
        {"x2147483648", "x", 0},  // does not fit 32 bits
        {"x99999999999999999999", "x", 0},
        {"take 5", "take ", 5},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.in);
        QString s = c.in;
        // No input contains 99, so finding it afterwards proves that the number was not touched.
        long n = 99;
        s_strnum_split(s, n);
        EXPECT_EQ(s, QString(c.rest));
        EXPECT_EQ(n, c.number);
    }
}

// ---- names ---------------------------------------------------------------

TEST(Names, NormalizeKeepsADoubledSlashAtTheStart)
{
    // The rows follow one rule: a slash that comes after another is dropped from the fourth
    // character on. In "a///b" the slashes at positions 1 and 2 stay and the one at 3 goes, while
    // in "/a//b" the second of the pair is already at 3.
    const std::pair<const char *, const char *> cases[] = {
        {"a//b", "a//b"},
        {"//host/x", "//host/x"},
        {"/a//b", "/a/b"},
        {"a///b", "a//b"},
        {"/a///b//", "/a/b/"},
        {"ab////", "ab/"},
        {"///", "///"},
        {"", ""},
        {"plain", "plain"},
        {"/x//y//z", "/x/y/z"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(s_name_normalize(in), QString(out)) << in;
}

// Used in both directions: full is the input when a name is split and the expected result when one
// is joined.
struct PartsCase {
    const char *full;
    const char *path;
    const char *name;
    const char *ext;
};

// The path keeps its final slash and comes out normalised. The extension begins after the last dot
// of the last part, so the dot in "dir.old/take" does not count. A dot at the very end gives the
// extension ".", which keeps "take." distinct from "take".
const PartsCase kParts[] = {
    {"/home/u/take.avi", "/home/u/", "take", "avi"},
    {"take", "", "take", ""},
    {"take.", "", "take", "."},
    {"a.b.", "", "a.b", "."},
    {".cfg", "", "", "cfg"},
    {"a.b.c", "", "a.b", "c"},
    {"dir/", "dir/", "", ""},
    {"dir.old/take", "dir.old/", "take", ""},
    {"/home//u///take.avi", "/home/u/", "take", "avi"},
    {"/", "/", "", ""},
    {"", "", "", ""},
    {"//host/take.dv", "//host/", "take", "dv"},
};

TEST(Names, SplitCutsPathNameAndExtension)
{
    for (const PartsCase &c : kParts) {
        SCOPED_TRACE(c.full);
        // Filled beforehand so that a part which should be empty has to be cleared by the call.
        QString path = "stale", name = "stale", ext = "stale";
        s_name_split(c.full, path, name, ext);
        EXPECT_EQ(path, QString(c.path));
        EXPECT_EQ(name, QString(c.name));
        EXPECT_EQ(ext, QString(c.ext));
        // The functions for a single part must agree with the full split on the same input.
        EXPECT_EQ(s_path_of(c.full), QString(c.path));
        EXPECT_EQ(s_name_of(c.full), QString(c.name));
        EXPECT_EQ(s_ext_of(c.full), QString(c.ext));
    }
}

TEST(Names, ConcatJoinsAndNormalizes)
{
    // A directory may come with or without its final slash, and an empty one adds none. The
    // extension "." gives back the bare dot that splitting reports for "take.".
    const PartsCase cases[] = {
        // full is the expected result here
        {"/home/u/take0001.avi", "/home/u/", "take0001", "avi"},
        {"/home/u/take0001.avi", "/home/u", "take0001", "avi"},
        {"take", "", "take", ""},
        {"/take", "/", "take", ""},
        {".avi", "", "", "avi"},
        {"take.", "", "take", "."},
        {"a//take.avi", "a/", "take", "avi"},  // a one-letter directory keeps "//"
        {"x/take.", "x", "take", "."},
        {"", "", "", ""},
    };
    for (const PartsCase &c : cases) {
        SCOPED_TRACE(std::string(c.path) + "|" + c.name + "|" + c.ext);
        EXPECT_EQ(s_name_concat(c.path, c.name, c.ext), QString(c.full));
    }
}

TEST(Names, DerivedNameOperations)
{
    struct DerivedCase {
        // Worked out while the table is built, so functions with different parameters fit in one
        // list.
        QString result;
        const char *expected;
    };
    // Replacing touches only the last extension, an empty one removes it, and "." leaves a bare
    // dot. The default is added when there is no extension, and a bare dot counts as none. A name
    // that receives one is normalised on the way: "/x//y//take" becomes "/x/y/take.bmp".
    const DerivedCase cases[] = {
        {s_xname_of("/x/take.avi"), "take.avi"},
        {s_xname_of("/x/take."), "take."},
        {s_xname_of("/x/"), ""},
        {s_ext_concat("take", "avi"), "take.avi"},
        {s_ext_concat("take", ""), "take"},
        {s_dir_concat("/x/", "take"), "/x/take"},
        {s_dir_concat("", "take.avi"), "take.avi"},
        {s_replace_ext("/x/take.avi", ""), "/x/take"},
        {s_replace_ext("/x/take", "dib"), "/x/take.dib"},
        {s_replace_ext("/x/take.old.avi", "dib"), "/x/take.old.dib"},
        {s_replace_ext("/x/take", "."), "/x/take."},
        {s_default_ext("take.avi", "bmp"), "take.avi"},
        {s_default_ext("/x//y//take.avi", "bmp"), "/x//y//take.avi"},  // unchanged, not normalised
        {s_default_ext("take.", "bmp"), "take.bmp"},
        {s_default_ext("take", "bmp"), "take.bmp"},
        {s_default_ext("/x//y//take", "bmp"), "/x/y/take.bmp"},
        {s_default_ext("dir.old/take", "bmp"), "dir.old/take.bmp"},
    };
    for (const DerivedCase &c : cases)
        EXPECT_EQ(c.result, QString(c.expected));
}

TEST(Names, SystemFormIsTheProgramsForm)
{
    // Both conversions must hand the name back as it was, so neither the doubled slash nor the
    // backslash may be changed.
    for (const char *name : {"", "/home/u/take0001.avi", "a//b", "C:\\x.y", ".."}) {
        EXPECT_EQ(s_xname2os(name), QString(name));
        EXPECT_EQ(s_os2xname(name), QString(name));
    }
}

// ---- capture numbering ---------------------------------------------------

struct NextCase {
    const char *what;
    std::vector<const char *> existing;  // files made in the case's directory
    const char *xname;                   // relative to that directory
    long nr;                             // -1: a null pointer is passed
    // With keep the search starts at the current number itself, without it at the one above.
    bool keep;
    const char *expected;
    // Stays -1 in the rows that pass a null pointer, because nothing can be written back there.
    long expectedNr;
};

// The name's own digits decide where the search starts, and the held number serves when there are
// none. Numbers with a .dib or .avi file are passed over: from "take0006" without keep, 7 is taken
// by take0007.dib, so 8 is the answer. An extension in the name is carried over but not looked
// for, which is why take0001.bmp gives way to take0001.dib.
const NextCase kNext[] = {
    {"fresh start keeps 0", {}, "capture", 0, true, "capture0000", 0},
    {"taken .dib skipped", {"capture0000.dib"}, "capture", 0, true, "capture0001", 1},
    {"taken .dib and .avi skipped", {"capture0000.dib", "capture0001.avi"}, "capture", 0, true,
        "capture0002", 2},
    {"without keep one above", {}, "capture", 0, false, "capture0001", 1},
    {"held number used without digits", {}, "capture", 7, false, "capture0008", 8},
    {"own digits win over the held number", {}, "take0041", 500, false, "take0042", 42},
    {"keep offers the current number", {}, "take0041", 500, true, "take0041", 41},
    {"keep moves on when taken", {"take0041.avi"}, "take0041", 0, true, "take0042", 42},
    {"null number from zero", {}, "capture", -1, true, "capture0000", -1},
    {"null number from own digits", {"take0007.dib"}, "take0006", -1, false, "take0008", -1},
    {"five digits after 9999", {}, "take9999", 0, false, "take10000", 10000},
    {"taken 9999 leads to 10000", {"take9999.avi"}, "take9998", 0, false, "take10000", 10000},
    {"bare digits", {}, "0042", 0, false, "0043", 43},
    {"own extension kept, not tested", {"take0001.bmp", "take0001.dib"}, "take0001.bmp", 0, true,
        "take0002.bmp", 2},
    {"other extensions do not count", {"take0001.bmp", "take0001.wav", "take0001"}, "take0001", 0,
        true, "take0001", 1},
};

TEST(Names, NextNumberSkipsTakenCaptureFiles)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    int index = 0;
    for (const NextCase &c : kNext) {
        SCOPED_TRACE(c.what);
        // Each case has a directory of its own, so files of one do not take numbers from another.
        // The final slash keeps the directory's digits apart from the name's.
        const QString dir = root.filePath(QString::number(index++)) + "/";
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const char *name : c.existing) {
            // Only the file's existence matters, so it stays empty.
            QFile file(dir + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QString xname = dir + c.xname;
        long nr = c.nr;
        // Changes xname in place, and nr too when a pointer to it is passed.
        s_xname_next_nr(xname, c.nr < 0 ? nullptr : &nr, c.keep);
        EXPECT_EQ(xname, dir + c.expected);
        EXPECT_EQ(nr, c.expectedNr);
    }
}

TEST(Names, NextNumberRunsOnThroughManyTakenFiles)
{
    QTemporaryDir root;
    const QString dir = root.path() + "/";
    // Makes 14 files, odd numbers as .avi and even ones as .dib, so a search that missed either
    // kind would stop too early. The run also crosses from four digits to five, where width 4 no
    // longer pads.
    for (int k = 9990; k <= 10003; ++k) {
        QFile file(dir + "take" + s_znum(k, 4) + (k % 2 ? ".avi" : ".dib"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QString xname = dir + "take9990";
    long nr = 0;
    // With keep the search tries 9990 first and must go through the whole run to 10004, the first
    // free number.
    s_xname_next_nr(xname, &nr, true);
    EXPECT_EQ(xname, dir + "take10004");
    EXPECT_EQ(nr, 10004);
}

}  // namespace
