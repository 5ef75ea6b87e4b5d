// The output program's project file (".dvout"): a header line, then one
// path a line, in play-out order, each line ended by a line feed.
//
// Files are written in UTF-8 through a new file that replaces the old one
// only once it is complete. On reading, a line that is not valid UTF-8 is
// taken as Latin-1 (what older versions of the program wrote); only regular
// files are read, and no line is held beyond a bound, so a FIFO, a device or
// a huge file without line ends neither blocks nor fills the memory.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dvproject {

// The first line, exactly (52 bytes).
inline constexpr char kHeader[] = "# Filelist for Velmora DV Out for Linux. DO NOT EDIT";

// Longer than any path the system accepts (PATH_MAX is 4096 bytes), so a
// line cut at this length still names no file that could be opened.
inline constexpr qint64 kMaxLineBytes = 16384;

enum class ReadStatus {
    Read,         // header matched; `names` holds the entries
    CannotOpen,   // missing, unreadable, or not a regular file
    NotAProject,  // first line is not the header
};

struct ReadResult {
    ReadStatus status = ReadStatus::CannotOpen;
    QStringList names;
};

// Reads the project file `fileName`. A line feed ends a line; a carriage
// return right before it is dropped as well. An empty line is an empty name.
ReadResult read(const QString &fileName);

// The file's bytes for `entries` (the header line and one line per entry).
QByteArray compose(const QStringList &entries);

// Writes `entries` to `fileName` through a temporary file renamed over it;
// false (and the old file as it was) when anything failed.
bool write(const QString &fileName, const QStringList &entries);

// A line of a project file as text: UTF-8 when it is valid UTF-8, else
// Latin-1.
QString decodeLine(const QByteArray &line);

// Whether `name` can be stored as one line and read back unchanged: no line
// feed, no final carriage return, at most kMaxLineBytes bytes in UTF-8.
bool storableName(const QString &name);

}  // namespace dvproject
