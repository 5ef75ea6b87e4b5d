/*
 * Keeps a tree of chunks and lists as a flat vector in which entries refer to their enclosing list
 * by index, and moves it to and from disk. Adding an entry computes its file position and enlarges
 * its ancestors, so chunk data can be written immediately while list headers wait for WriteRIFF,
 * which writes those marked as out of date. Parsing runs the other way: ParseRIFF adds a root,
 * then ParseList and ParseChunk call each other and rebuild the entries through the same adding
 * step. Failed system calls and range checks mostly pass through fail_neg, which throws with the
 * errno set beforehand.
 */
#include "capture/riff/riff.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::string failureText(const char *unit, int line, const char *result)
{
    const char *format = "exception in %s, line %d: function returned %s";
    // The first call only measures. The second may write size + 1 bytes because a std::string has
    // room for the terminator after its last character.
    const int size = std::snprintf(nullptr, 0, format, unit, line, result);
    std::string text(static_cast<size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, format, unit, line, result);
    return text;
}

uint32_t readLE32(const unsigned char *p)
{
    // The top byte is widened first, since shifting a value of 128 or more by 24 would overflow a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLE32(unsigned char *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}

// Four characters of a code for the dump; four blanks for 0.
struct FourChars {
    char c[4];
    explicit FourChars(FOURCC code)
    {
        for (int i = 0; i < 4; ++i) {
            c[i] = code == 0 ? ' ' : static_cast<char>((code >> (8 * i)) & 0xFF);
        }
    }
};

}  // namespace

int real_fail_neg(int value, const char *unit, int line)
{
    if (value < 0) {
        // Taken before the message is built, because formatting and allocation may change errno.
        const int savedErrno = errno;
        throw RIFFError(failureText(unit, line, std::to_string(value).c_str()), savedErrno);
    }
    return value;
}

const void *real_fail_null(const void *pointer, const char *unit, int line)
{
    if (pointer == nullptr) {
        const int savedErrno = errno;
        throw RIFFError(failureText(unit, line, "NULL"), savedErrno);
    }
    return pointer;
}

// Reads exactly four bytes and needs no terminator. "RIFF" gives 0x46464952, with the first letter
// in the lowest byte.
FOURCC make_fourcc(const char *s)
{
    return readLE32(reinterpret_cast<const unsigned char *>(s));
}

RIFFFile::RIFFFile() : fd(-1) { }

RIFFFile::RIFFFile(const std::string &path) : RIFFFile(path, OpenMode::Keep) { }

RIFFFile::RIFFFile(const std::string &path, OpenMode mode) : fd(-1)
{
    int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    if (mode == OpenMode::Truncate) {
        flags |= O_TRUNC;
    }
    fd = fail_neg(::open(path.c_str(), flags, 0644));
}

RIFFFile::~RIFFFile()
{
    if (fd != -1) {
        ::close(fd);
    }
}

void RIFFFile::CheckRoom(int list, int64_t bytes) const
{
    // Growing a list grows all lists around it, so the check climbs to the root. It runs before
    // the directory is touched, so a refused entry leaves the lengths as they were.
    for (int i = list; i != -1; i = directory[i].list) {
        const RIFFDirEntry &ancestor = directory[i];
        if (int64_t(ancestor.offset) + ancestor.length + bytes > kRIFFMaxFileSize) {
            errno = EFBIG;
            fail_neg(-EFBIG);
        }
    }
}

int RIFFFile::AddDirectoryEntry(FOURCC type, FOURCC name, int length, int list)
{
    if (length < 0) {
        errno = EINVAL;
        fail_neg(-EINVAL);
    }
    RIFFDirEntry entry(type, name, length, 0, list);
    if (list != -1) {
        CheckRoom(list, int64_t(length) + 8);
        RIFFDirEntry &parent = directory[list];
        // Must precede the loop below, which enlarges the parent. With an empty root, a list of
        // length 4 gets offset 8 and the root grows to 12; a chunk of 10 inside that list then
        // gets 8 + 4 + 8 = 20, the list grows to 22 and the root to 30. Entries already present
        // are not moved, so a list can grow only while it is still the last thing in its
        // ancestors.
        entry.offset = parent.offset + parent.length + 8;
        for (int i = list; i != -1; i = directory[i].list) {
            directory[i].length += length + 8;
            directory[i].header_written = 0;
        }
    }
    directory.push_back(entry);
    return DirectorySize() - 1;
}

void RIFFFile::DropEntriesFrom(int first)
{
    // Goes from the back because an entry's ancestors have lower indexes and must still be there
    // when their lengths are reduced.
    while (DirectorySize() > first) {
        const RIFFDirEntry &entry = directory.back();
        for (int i = entry.list; i != -1; i = directory[i].list) {
            directory[i].length -= entry.length + 8;
            directory[i].header_written = 0;
        }
        directory.pop_back();
    }
}

bool RIFFFile::TruncateToDirectory()
{
    return fd != -1 && ::ftruncate(fd, GetFileSize()) == 0;
}

void RIFFFile::SetDirectoryEntry(int i, FOURCC type, FOURCC name, int length, int offset, int list)
{
    directory[i] = RIFFDirEntry(type, name, length, offset, list);
}

void RIFFFile::SetDirectoryEntry(int i, RIFFDirEntry entry)
{
    // Clears the mark whatever the caller's copy held, so the next WriteRIFF writes the new
    // header. The lengths of enclosing lists are not adjusted here.
    entry.header_written = 0;
    directory[i] = entry;
}

void RIFFFile::GetDirectoryEntry(
    int i, FOURCC &type, FOURCC &name, int &length, int &offset, int &list) const
{
    const RIFFDirEntry &entry = directory[i];
    type = entry.type;
    name = entry.name;
    length = entry.length;
    offset = entry.offset;
    list = entry.list;
}

RIFFDirEntry RIFFFile::GetDirectoryEntry(int i) const
{
    return directory[i];
}

int RIFFFile::GetFileSize() const
{
    // The root has offset 0 and no header of its own on disk, so its length is also the position
    // where the file ends.
    return directory.empty() ? 0 : directory[0].length;
}

void RIFFFile::PrintDirectoryEntry(int i)
{
    const RIFFDirEntry &entry = directory[i];
    const FourChars type(entry.type);
    const FourChars name(entry.name);
    const FourChars list(entry.list == -1 ? 0 : directory[entry.list].name);
    std::printf("type: %c%c%c%c name: %c%c%c%c length: 0x%8.8x offset: 0x%8.8x list: %c%c%c%c\n",
        type.c[0], type.c[1], type.c[2], type.c[3], name.c[0], name.c[1], name.c[2], name.c[3],
        static_cast<unsigned>(entry.length), static_cast<unsigned>(entry.offset), list.c[0],
        list.c[1], list.c[2], list.c[3]);
    PrintDirectoryEntryData(entry);
}

void RIFFFile::PrintDirectoryEntryData(const RIFFDirEntry &) { }

void RIFFFile::PrintDirectory()
{
    for (int i = 0; i < DirectorySize(); ++i) {
        PrintDirectoryEntry(i);
    }
}

int RIFFFile::FindDirectoryEntry(FOURCC type) const
{
    for (int i = 0; i < DirectorySize(); ++i) {
        if (directory[i].type == type) {
            return i;
        }
    }
    return -1;
}

namespace {

void checkPosition(int64_t position)
{
    if (position < 0 || position > kRIFFMaxFileSize) {
        errno = EINVAL;
        fail_neg(-EINVAL);
    }
}

}  // namespace

void RIFFFile::SeekTo(int64_t position)
{
    checkPosition(position);
    // The check above keeps the position within 32 bits, so the cast cannot turn a valid result
    // negative.
    fail_neg(static_cast<int>(::lseek(fd, position, SEEK_SET)));
}

int64_t RIFFFile::Tell()
{
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    // Only the sign is passed on, as fail_neg takes an int and an off_t may be wider.
    fail_neg(position < 0 ? -1 : 0);
    return position;
}

// A read that ends early (the file is shorter than its chunks claim) fails
// like any other read, so that parsing a damaged file cannot loop.
void RIFFFile::ReadFully(void *data, int length)
{
    auto *p = static_cast<unsigned char *>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, p, length);
        // End of file is not an error to read(), which leaves errno alone, so a reason is set
        // before the failure is raised.
        if (got == 0) {
            errno = EIO;
        }
        fail_neg(got <= 0 ? -1 : 0);
        p += got;
        length -= static_cast<int>(got);
    }
}

namespace {

// Writes every byte of the vector at the given position, continuing after
// partial writes. Writes name their place, so no seek is needed before them
// (one system call a chunk while capturing).
int writeAllAt(int fd, iovec *iov, int count, int64_t position)
{
    checkPosition(position);
    while (count > 0) {
        const ssize_t written = ::pwritev(fd, iov, count, position);
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return -1;
        }
        position += written;
        size_t left = static_cast<size_t>(written);
        // Steps over the buffers that went out whole, then trims the one cut short. With a header
        // of 8 and data of 100, a write of 50 leaves 42 after the header, so the next pass starts
        // 42 bytes into the data with 58 to go.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return 0;
}

}  // namespace

void RIFFFile::WriteChunk(int i, const void *data)
{
    RIFFDirEntry &entry = directory[i];
    if (int64_t(entry.offset) + entry.length > kRIFFMaxFileSize) {
        errno = EFBIG;
        fail_neg(-EFBIG);
    }
    unsigned char header[8];
    putLE32(header, entry.type);
    putLE32(header + 4, static_cast<uint32_t>(entry.length));
    // Header and data go out together, starting 8 bytes before the data's offset. The data must
    // hold entry.length bytes; for an empty chunk only the header is passed.
    iovec iov[2] = {
        {header, sizeof header}, {const_cast<void *>(data), static_cast<size_t>(entry.length)}};
    fail_neg(writeAllAt(fd, iov, entry.length > 0 ? 2 : 1, int64_t(entry.offset) - 8));
    entry.header_written = 1;
}

void RIFFFile::WriteHeader(const RIFFDirEntry &entry)
{
    unsigned char header[12];
    putLE32(header, entry.type);
    putLE32(header + 4, static_cast<uint32_t>(entry.length));
    putLE32(header + 8, entry.name);
    // A list's type follows its length and is written too. A chunk has name 0 and gets 8 bytes,
    // since 12 would overwrite the start of its data.
    iovec iov[1] = {{header, entry.name != 0 ? 12u : 8u}};
    fail_neg(writeAllAt(fd, iov, 1, int64_t(entry.offset) - 8));
}

void RIFFFile::WriteRIFF()
{
    // Starts at 1 because the root has no header on disk: its place would be position -8, which
    // the position check refuses.
    for (int i = 1; i < DirectorySize(); ++i) {
        if (directory[i].header_written == 0) {
            WriteHeader(directory[i]);
            directory[i].header_written = 1;
        }
    }
}

void RIFFFile::ReadChunk(int i, void *data)
{
    ReadEntry(directory[i], data);
}

void RIFFFile::ReadEntry(const RIFFDirEntry &entry, void *data)
{
    // Reading moves the descriptor's position, unlike the positioned writes, so a read during
    // parsing would disturb where the parser continues.
    SeekTo(entry.offset);
    ReadFully(data, entry.length);
}

void RIFFFile::ParseRIFF()
{
    // The root starts with length 0 and grows as parsed entries are added beneath it.
    const int root = AddDirectoryEntry(make_fourcc("FILE"), make_fourcc("FILE"), 0, -1);
    ParseList(root);
}

namespace {

// A length field as the directory keeps it: rounded up to even, and at most
// what a signed 32-bit length can hold.
int evenLength(uint32_t stored)
{
    // A stored 5 becomes 6, which counts the pad byte as data. The sum is made in 64 bits, so
    // 0xFFFFFFFF is refused instead of wrapping to 0.
    const int64_t length = int64_t(stored) + (stored & 1);
    if (length > kRIFFMaxFileSize) {
        errno = EFBIG;
        fail_neg(-EFBIG);
    }
    return static_cast<int>(length);
}

}  // namespace

void RIFFFile::ParseList(int list)
{
    unsigned char header[8];
    ReadFully(header, 8);
    const int length = evenLength(readLE32(header + 4));
    // Taken before the list type is read, because the stored length includes those four bytes.
    const int64_t start = Tell();
    unsigned char name[4];
    ReadFully(name, 4);
    // Entered with 4, the list type alone; the children add the rest. A stored 16 holding one
    // chunk of 4 bytes grows back as 4 + 8 + 4, whereas entering 16 here would count the chunk
    // twice.
    const int index = AddDirectoryEntry(readLE32(header), readLE32(name), 4, list);
    // Every pass reads at least one header, so a damaged length ends in a
    // failed read rather than a loop.
    while (Tell() < start + length) {
        ParseChunk(index);
    }
}

void RIFFFile::ParseChunk(int list)
{
    unsigned char header[8];
    ReadFully(header, 4);
    const FOURCC type = readLE32(header);
    if (type == make_fourcc("LIST")) {
        // Steps back over the four characters, since ParseList reads the whole header itself.
        fail_neg(static_cast<int>(::lseek(fd, -4, SEEK_CUR) < 0 ? -1 : 0));
        ParseList(list);
        return;
    }
    ReadFully(header + 4, 4);
    const int length = evenLength(readLE32(header + 4));
    // A chunk that runs past the end of the file fails before it enters the
    // directory, so that nothing later (the dump, a reader) takes its
    // claimed length for data that is there.
    struct stat status;
    fail_neg(::fstat(fd, &status));
    if (Tell() + length > status.st_size) {
        errno = EIO;
        fail_neg(-EIO);
    }
    AddDirectoryEntry(type, 0, length, list);
    // Skips the data without reading it, leaving the position at the next header for the loop in
    // ParseList.
    fail_neg(::lseek(fd, length, SEEK_CUR) < 0 ? -1 : 0);
}
