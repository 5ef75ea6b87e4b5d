// The chunk directory of one RIFF file: every chunk and list with its final
// length, placed at the end of its enclosing list as it is added, so that the
// writers can put chunk data on disk at once and the list headers at the end.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A failed file operation of the RIFF/AVI layer. what() is
// "exception in <unit>, line <n>: function returned <value>".
class RIFFError : public std::runtime_error {
public:
    RIFFError(const std::string &text, int systemError)
        : std::runtime_error(text), system_error(systemError)
    {
    }

    // errno at the moment of the failure: the system's reason for a failed
    // call, or the one this layer sets for its own checks (EFBIG beyond the
    // 32-bit size, EIO for a file shorter than its chunks). For callers that
    // want to say more than the text.
    int system_error;
};

// Returns value unchanged when it is not negative, else throws RIFFError.
int real_fail_neg(int value, const char *unit, int line);
// Returns pointer unchanged when it is not null, else throws RIFFError.
const void *real_fail_null(const void *pointer, const char *unit, int line);

#define fail_neg(value) real_fail_neg((value), __FILE_NAME__, __LINE__)
#define fail_null(pointer) real_fail_null((pointer), __FILE_NAME__, __LINE__)

using FOURCC = uint32_t;

// The code whose little-endian bytes are the four characters, so that
// writing the value stores the code as text.
FOURCC make_fourcc(const char *s);

// Largest file position a RIFF file may reach: offsets and lengths are
// signed 32-bit.
constexpr int64_t kRIFFMaxFileSize = INT32_MAX;

struct RIFFDirEntry {
    FOURCC type;  // "RIFF", "LIST" or a chunk id
    FOURCC name;  // list type of "RIFF"/"LIST" entries, 0 for chunks
    int length;   // data length as written in the chunk header
    int offset;   // file position of the data (of the list type for lists)
    int list;     // directory index of the enclosing list, -1 for the root
    int header_written;

    RIFFDirEntry() = default;
    RIFFDirEntry(FOURCC t, FOURCC n, int len, int off, int l)
        : type(t), name(n), length(len), offset(off), list(l), header_written(0)
    {
    }
};

class RIFFFile {
public:
    RIFFFile();
    // Opens (creating it with mode 0644 if missing) without truncating: the
    // way to parse an existing file.
    explicit RIFFFile(const std::string &path);
    virtual ~RIFFFile();

    RIFFFile(const RIFFFile &) = delete;
    RIFFFile &operator=(const RIFFFile &) = delete;

    virtual int AddDirectoryEntry(FOURCC type, FOURCC name, int length, int list);
    virtual void SetDirectoryEntry(
        int i, FOURCC type, FOURCC name, int length, int offset, int list);
    virtual void SetDirectoryEntry(int i, RIFFDirEntry entry);
    virtual void GetDirectoryEntry(
        int i, FOURCC &type, FOURCC &name, int &length, int &offset, int &list) const;
    virtual RIFFDirEntry GetDirectoryEntry(int i) const;
    virtual int GetFileSize() const;
    // Debugging dump to standard output (subclasses read chunks back, hence
    // not const).
    virtual void PrintDirectoryEntry(int i);
    virtual void PrintDirectoryEntryData(const RIFFDirEntry &entry);
    virtual void PrintDirectory();
    virtual int FindDirectoryEntry(FOURCC type) const;
    virtual void ParseChunk(int list);
    virtual void ParseList(int list);
    virtual void ParseRIFF();
    virtual void ReadChunk(int i, void *data);
    virtual void WriteChunk(int i, const void *data);
    virtual void WriteRIFF();

    int DirectorySize() const { return static_cast<int>(directory.size()); }

protected:
    enum class OpenMode { Keep, Truncate };
    RIFFFile(const std::string &path, OpenMode mode);

    // Fails through fail_neg when `bytes` more at the end of `list` would
    // carry that list or any of its ancestors beyond kRIFFMaxFileSize.
    void CheckRoom(int list, int64_t bytes) const;
    // Reads the data of `entry` (which need not be in the directory).
    void ReadEntry(const RIFFDirEntry &entry, void *data);
    // Takes the entries from `first` on out of the directory again, the
    // reverse of adding them: their ancestors shrink and get their headers
    // rewritten. For dropping chunks whose writing failed.
    void DropEntriesFrom(int first);
    // Cuts the file back to the end the directory gives it, removing what a
    // failed write left beyond it. Returns false when that fails.
    bool TruncateToDirectory();

    int fd;
    std::vector<RIFFDirEntry> directory;

private:
    void WriteHeader(const RIFFDirEntry &entry);
    void ReadFully(void *data, int length);
    void SeekTo(int64_t position);
    int64_t Tell();
};
