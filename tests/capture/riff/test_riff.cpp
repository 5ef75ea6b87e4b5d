// The chunk directory: placement of chunks and lists, header writing,
// parsing, the failure exception, and the 32-bit size limit.
#include "capture/riff/riff.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// FILE_ marks the directory's root entry, which stands for the whole file. It exists only in
// memory: a written file starts directly with the RIFF header.
const FOURCC FILE_ = make_fourcc("FILE");
const FOURCC RIFF = make_fourcc("RIFF");
const FOURCC LIST = make_fourcc("LIST");

// A directory without a file, as the writers start theirs.
struct Directory : RIFFFile {
    // The initializers run in declaration order, so the root must stay declared before riff, which
    // takes its index as parent. The list index -1 means "no parent".
    int root = AddDirectoryEntry(FILE_, FILE_, 0, -1);
    int riff = AddDirectoryEntry(RIFF, make_fourcc("AVI "), 4, root);
};

// Matches the whole text but accepts any line number, so edits to the unit under test do not break
// the callers. The value is the one the failed call returned, for example -1 from an open.
void expectFailureText(const RIFFError &e, const char *unit, int value)
{
    const std::string pattern = std::string("exception in ") + unit +
        ", line [0-9]+: function returned " + std::to_string(value);
    EXPECT_TRUE(std::regex_match(e.what(), std::regex(pattern))) << e.what();
}

}  // namespace

TEST(RIFFDirectory, PlacesChunksAtTheEndOfTheirListAndGrowsAncestors)
{
    // An entry's offset is that of its data, 8 bytes behind the start of its header. The RIFF
    // header fills bytes 0 to 7, its data starts at 8, and the 4-byte list name makes the file 12
    // bytes long.
    Directory d;
    EXPECT_EQ(d.GetDirectoryEntry(d.riff).offset, 8);
    EXPECT_EQ(d.GetFileSize(), 12);
    const int hdrl = d.AddDirectoryEntry(LIST, make_fourcc("hdrl"), 4, d.riff);
    EXPECT_EQ(d.GetDirectoryEntry(hdrl).offset, 20);

    // The chunk goes behind what "hdrl" already holds: 20 + 4 for the list name + 8 for the header
    // = 32. Its 8 + 56 = 64 bytes are added to "hdrl" (4 + 64 = 68), to RIFF and to the root, so
    // one addition changes every ancestor.
    const int avih = d.AddDirectoryEntry(make_fourcc("avih"), 0, 56, hdrl);
    const RIFFDirEntry chunk = d.GetDirectoryEntry(avih);
    EXPECT_EQ(chunk.offset, 32);
    EXPECT_EQ(chunk.list, hdrl);
    EXPECT_EQ(chunk.header_written, 0);
    EXPECT_EQ(d.GetDirectoryEntry(hdrl).length, 68);
    EXPECT_EQ(d.GetDirectoryEntry(d.riff).length, 4 + 12 + 64);
    EXPECT_EQ(d.GetFileSize(), 12 + 12 + 64);

    // A sibling list after "hdrl" starts right after its last child.
    const int movi = d.AddDirectoryEntry(LIST, make_fourcc("movi"), 4, d.riff);
    EXPECT_EQ(d.GetDirectoryEntry(movi).offset, 88 + 8);
    EXPECT_EQ(d.GetFileSize(), 100);

    FOURCC type = 0, name = 0;
    int length = 0, offset = 0, list = 0;
    // This overload hands out the same entry through reference parameters, so it must agree with
    // the one returning a struct.
    d.GetDirectoryEntry(movi, type, name, length, offset, list);
    EXPECT_EQ(type, LIST);
    EXPECT_EQ(name, make_fourcc("movi"));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(offset, 96);
    EXPECT_EQ(list, d.riff);
}

TEST(RIFFDirectory, FindSetAndEmptyDirectory)
{
    RIFFFile empty;
    EXPECT_EQ(empty.GetFileSize(), 0);
    EXPECT_EQ(empty.FindDirectoryEntry(RIFF), -1);

    Directory d;
    // With two chunks of the same type, the search returns the one added first.
    const int first = d.AddDirectoryEntry(make_fourcc("JUNK"), 0, 2, d.riff);
    d.AddDirectoryEntry(make_fourcc("JUNK"), 0, 2, d.riff);
    EXPECT_EQ(d.FindDirectoryEntry(make_fourcc("JUNK")), first);
    EXPECT_EQ(d.FindDirectoryEntry(make_fourcc("none")), -1);
    // The first character sits in the lowest byte ('R' is 0x52), so on a little-endian machine the
    // code lies in memory in file order.
    EXPECT_EQ(make_fourcc("RIFF"), 0x46464952u);

    RIFFDirEntry e = d.GetDirectoryEntry(first);
    // Setting an entry clears header_written even when the caller passes 1, because a header on
    // disk may no longer match the changed entry. The overload with single values does the same.
    e.header_written = 1;
    d.SetDirectoryEntry(first, e);
    EXPECT_EQ(d.GetDirectoryEntry(first).header_written, 0);
    d.SetDirectoryEntry(first, make_fourcc("abcd"), 0, 6, 40, d.riff);
    EXPECT_EQ(d.GetDirectoryEntry(first).length, 6);
    EXPECT_EQ(d.GetDirectoryEntry(first).header_written, 0);
}

// WriteRIFF writes every list header with its final length, never the root,
// and again after a later addition to a list.
TEST(RIFFFile, WriteRIFFWritesListHeadersWithFinalLengths)
{
    ScratchDir dir;
    const fs::path path = dir / "f.riff";
    {
        RIFFFile f(path.string());
        const int root = f.AddDirectoryEntry(FILE_, FILE_, 0, -1);
        const int riff = f.AddDirectoryEntry(RIFF, make_fourcc("TEST"), 4, root);
        const int data = f.AddDirectoryEntry(make_fourcc("data"), 0, 4, riff);
        f.WriteChunk(data, "abcd");
        f.WriteRIFF();
        // Read while the writer is still open, so the data must have reached the file by now: 8 +
        // 4 for the RIFF header and name, 8 + 4 for "data".
        EXPECT_EQ(ReadBytes(path).size(), 24u);
        // Growing the list after its header was written makes that header stale. The second
        // WriteRIFF must replace the length 16 with 26, which is 4 + 12 + 10.
        const int more = f.AddDirectoryEntry(make_fourcc("more"), 0, 2, riff);
        f.WriteChunk(more, "xy");
        f.WriteRIFF();
    }
    Layout want(36);
    want.Code("RIFF")
        .U32(26)
        .Code("TEST")
        .Code("data")
        .U32(4)
        .Code("abcd")
        .Code("more")
        .U32(2)
        .Code("xy\0\0");
    // Code writes four characters at a time, so "xy" was padded with two zeros. The real file ends
    // after "xy", at 24 + 8 + 2 = 34 bytes.
    want.bytes.resize(34);
    EXPECT_EQ(FirstDifference(ReadBytes(path), want.bytes), -1);
}

// The parser rebuilds the directory from the file; odd lengths are rounded
// up and parsing goes on at the next even position.
TEST(RIFFFile, ParsesNestedListsAndOddLengths)
{
    ScratchDir dir;
    const fs::path path = dir / "p.riff";
    Layout file(60);
    file.Code("RIFF")
        .U32(52)
        .Code("TEST")
        .Code("odd ")
        .U32(7)
        .Code("1234")
        .Code("567\0")  // 7 data bytes and a pad byte
        .Code("LIST")
        .U32(16)
        .Code("sub ")
        .Code("in  ")
        .U32(4)
        .Code("wxyz")
        .Code("last")
        .U32(0);
    WriteBytes(path, file.bytes);

    RIFFFile f(path.string());
    f.ParseRIFF();
    ASSERT_EQ(f.DirectorySize(), 6);
    struct Want {
        const char *type;
        int length;
        int offset;
        int list;
    };
    // Entries come in file order, a list before its children, and the last column is the parent's
    // index. The length 7 is recorded as 8, so the next header is read at 20 + 8 = 28 and the LIST
    // data starts at 36. "last" has no data, and its offset is the end of the file.
    const Want want[] = {{"FILE", 60, 0, -1}, {"RIFF", 52, 8, 0}, {"odd ", 8, 20, 1},
        {"LIST", 16, 36, 1}, {"in  ", 4, 48, 3}, {"last", 0, 60, 1}};
    for (int i = 0; i < 6; ++i) {
        const RIFFDirEntry e = f.GetDirectoryEntry(i);
        EXPECT_EQ(e.type, make_fourcc(want[i].type)) << i;
        EXPECT_EQ(e.length, want[i].length) << i;
        EXPECT_EQ(e.offset, want[i].offset) << i;
        EXPECT_EQ(e.list, want[i].list) << i;
    }
    char data[4];
    f.ReadChunk(4, data);
    EXPECT_EQ(std::string(data, 4), "wxyz");

    testing::internal::CaptureStdout();
    f.PrintDirectory();
    const std::string dump = testing::internal::GetCapturedStdout();
    // The root has no parent, so its list column is blank. Below, a plain chunk with name 0
    // likewise shows four blanks as its name.
    EXPECT_NE(dump.find("type: FILE name: FILE length: 0x0000003c offset: 0x00000000 list:     \n"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("type: in   name:      length: 0x00000004 offset: 0x00000030 list: sub \n"),
        std::string::npos)
        << dump;
}

// Damaged files end in the failure exception, never in a loop or a huge
// directory.
TEST(RIFFFile, DamagedFilesFailInsteadOfLooping)
{
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
    };
    // Each case claims more than its bytes hold. The first RIFF list announces 1000 bytes where 16
    // follow its header; 0xFFFFFFF0 would be -16 as a signed 32-bit length and could send a parser
    // backwards; the empty file lacks even a first header.
    const Case cases[] = {
        {"list longer than the file",
            Layout(24)
                .Code("RIFF")
                .U32(1000)
                .Code("TEST")
                .Code("data")
                .U32(4)
                .U8(0x61)
                .U8(0x62)
                .bytes},
        {"chunk longer than the file",
            Layout(20).Code("RIFF").U32(12).Code("TEST").Code("data").U32(100).bytes},
        {"chunk length beyond 2^31",
            Layout(28).Code("RIFF").U32(20).Code("TEST").Code("data").U32(0xFFFFFFF0u).bytes},
        {"empty file", {}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const fs::path path = dir / "bad.riff";
        WriteBytes(path, c.bytes);
        RIFFFile f(path.string());
        EXPECT_THROW(f.ParseRIFF(), RIFFError) << c.what;
        // No case contains more than a root, one RIFF list and one chunk, so a larger directory
        // would mean that the parser kept inventing entries.
        EXPECT_LT(f.DirectorySize(), 5) << c.what;
        // No chunk the file does not hold enters the directory: a dump or
        // reader would take its length for data.
        for (int i = 1; i < f.DirectorySize(); ++i) {
            const RIFFDirEntry e = f.GetDirectoryEntry(i);
            // Name 0 picks out plain chunks. Lists are left out because a damaged list may stay in
            // the directory with the length it claims.
            if (e.name == 0) {
                EXPECT_LE(size_t(e.offset) + size_t(e.length), c.bytes.size()) << c.what;
            }
        }
    }
}

TEST(RIFFFailure, TypedExceptionWithTheFailureText)
{
    // Values of zero and above, and non-null pointers, pass through unchanged, which lets a call
    // be wrapped in the check and its result still be used.
    EXPECT_EQ(real_fail_neg(5, "unit.cpp", 7), 5);
    EXPECT_EQ(real_fail_neg(0, "unit.cpp", 7), 0);
    int x = 0;
    EXPECT_EQ(real_fail_null(&x, "unit.cpp", 7), &x);
    try {
        real_fail_neg(-3, "unit.cpp", 42);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        // Caught as std::runtime_error, so callers that do not know RIFFError can still handle the
        // failure.
        EXPECT_STREQ(e.what(), "exception in unit.cpp, line 42: function returned -3");
    }
    try {
        real_fail_null(nullptr, "riff.cpp", 9);
        FAIL() << "no exception";
    } catch (const RIFFError &e) {
        EXPECT_STREQ(e.what(), "exception in riff.cpp, line 9: function returned NULL");
    }
    // Texts of two failures stay apart: nothing is shared between them.
    try {
        real_fail_neg(-1, "a.cpp", 1);
    } catch (const RIFFError &first) {
        try {
            real_fail_neg(-2, "b.cpp", 2);
        } catch (const RIFFError &) {
        }
        EXPECT_STREQ(first.what(), "exception in a.cpp, line 1: function returned -1");
    }
}

TEST(RIFFFailure, FailedOpenAndWriteWithoutFileThrow)
{
    // The parent directory does not exist, so the open fails even though it may create files. The
    // text carries the -1 that was returned, and system_error keeps the errno.
    try {
        RIFFFile f("/nonexistent-velmora-dir/x.riff");
        FAIL() << "no exception";
    } catch (const RIFFError &e) {
        expectFailureText(e, "riff.cpp", -1);
        EXPECT_EQ(e.system_error, ENOENT);
    }
    // Entries can be placed without an open file; only writing a chunk needs one.
    Directory noFile;
    const int chunk = noFile.AddDirectoryEntry(make_fourcc("data"), 0, 2, noFile.riff);
    EXPECT_THROW(noFile.WriteChunk(chunk, "ab"), RIFFError);
}

// Offsets and lengths are signed 32-bit: the last byte a file may hold is
// at 2^31 - 2. An addition beyond fails and leaves the directory as it was.
TEST(RIFFDirectory, RefusesToGrowBeyondTwoGigabytes)
{
    Directory d;
    const int movi = d.AddDirectoryEntry(LIST, make_fourcc("movi"), 4, d.riff);
    // The largest data length that still fits: 8 bytes go to the chunk's own header, and the file
    // already holds 24. One byte more would make the size 2^31.
    const int room = INT32_MAX - d.GetFileSize() - 8;
    try {
        d.AddDirectoryEntry(make_fourcc("big "), 0, room + 1, movi);
        FAIL() << "no exception";
    } catch (const RIFFError &e) {
        expectFailureText(e, "riff.cpp", -EFBIG);
    }
    // The limit has to be checked before the entry is added and before any ancestor grows;
    // otherwise the lengths here would already include the refused chunk.
    EXPECT_EQ(d.DirectorySize(), 3);
    EXPECT_EQ(d.GetDirectoryEntry(movi).length, 4);
    EXPECT_EQ(d.GetFileSize(), 24);

    d.AddDirectoryEntry(make_fourcc("big "), 0, room, movi);
    EXPECT_EQ(d.GetFileSize(), INT32_MAX);
    // Even an empty chunk needs 8 bytes for its header, so a full file refuses it in any list.
    EXPECT_THROW(d.AddDirectoryEntry(make_fourcc("more"), 0, 0, d.riff), RIFFError);
    EXPECT_EQ(d.GetFileSize(), INT32_MAX);
    EXPECT_EQ(d.DirectorySize(), 4);
}

// A chunk placed (by hand) across the limit is not written at all: on a
// 64-bit system the seek would succeed and the file grow past 2^31.
TEST(RIFFFile, WriteAcrossTheLimitFailsWithoutWriting)
{
    ScratchDir dir;
    const fs::path path = dir / "edge.riff";
    RIFFFile f(path.string());
    const int root = f.AddDirectoryEntry(FILE_, FILE_, 0, -1);
    const int chunk = f.AddDirectoryEntry(make_fourcc("data"), 0, 16, root);
    // Setting an entry does not check the limit, which is how the chunk gets there: its 16 bytes
    // would start at 2^31 - 9 and end 8 bytes too far.
    f.SetDirectoryEntry(chunk, make_fourcc("data"), 0, 16, INT32_MAX - 8, root);
    EXPECT_THROW(f.WriteChunk(chunk, "0123456789abcdef"), RIFFError);
    // Size 0 shows that the header was held back too. Writing it ahead of the check would leave a
    // sparse file of almost 2^31 bytes.
    EXPECT_EQ(fs::file_size(path), 0u);
}

// The parser's open keeps an existing file; any path length works.
TEST(RIFFFile, OpenKeepsContentAndTakesLongPaths)
{
    ScratchDir dir;
    fs::path deep = dir.Path();
    for (int i = 0; i < 8; ++i) {
        // Eight names of 60 characters with their separators, plus the file name, give 515
        // characters before the scratch directory is counted, while each single name stays within
        // usual file system limits.
        deep /= std::string(60, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    const fs::path path = deep / "file-with-a-long-name.riff";
    ASSERT_GT(path.string().size(), 500u);
    WriteBytes(path, Layout(20).Code("RIFF").U32(12).Code("TEST").Code("zero").U32(0).bytes);
    {
        RIFFFile f(path.string());
        f.ParseRIFF();
        EXPECT_EQ(f.DirectorySize(), 3);
    }
    // Neither opening nor parsing may truncate or extend the file.
    EXPECT_EQ(fs::file_size(path), 20u);

    const fs::path created = deep / "new.riff";
    {
        RIFFFile f(created.string());
    }
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process: a file created by another thread in between would get the wrong permissions.
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    // The expected mode follows the user's mask: 022 gives 0644, 077 gives 0600.
    EXPECT_EQ(
        static_cast<int>(fs::status(created).permissions() & fs::perms::all), 0644 & ~umaskNow);
}
