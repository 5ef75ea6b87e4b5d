#include "dvout/DVProjectFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvproject {

namespace {

// Reads one line of at most kMaxLineBytes bytes (without its line end);
// the rest of a longer line is skipped. False at the end of the file.
class LineReader {
public:
    explicit LineReader(QFile &file) : file(file) { }

    bool next(QByteArray &line)
    {
        line.clear();
        if (file.atEnd()) {
            return false;
        }
        bool ended = false;
        while (!ended && !file.atEnd()) {
            char chunk[4096];
            const qint64 got = file.readLine(chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            qint64 length = got;
            if (chunk[length - 1] == '\n') {
                ended = true;
                --length;
            }
            const qint64 room = kMaxLineBytes - line.size();
            line.append(chunk, static_cast<int>(std::min(length, std::max<qint64>(room, 0))));
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        return true;
    }

private:
    QFile &file;
};

// Opens without blocking (a FIFO with no writer would block an ordinary
// open) and keeps the descriptor only for a regular file.
bool openRegular(QFile &file, const QString &fileName)
{
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace

QString decodeLine(const QByteArray &line)
{
    // A byte order mark at the start of a line is part of the name: the
    // decoder would otherwise drop it, and the name would be another file's.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(line);
    if (!utf8.hasError()) {
        return text;
    }
    return QString::fromLatin1(line);
}

bool storableName(const QString &name)
{
    // A longer line is cut on reading.
    return !name.contains(QLatin1Char('\n')) && !name.endsWith(QLatin1Char('\r')) &&
        name.toUtf8().size() <= kMaxLineBytes;
}

ReadResult read(const QString &fileName)
{
    ReadResult result;
    QFile file;
    if (!openRegular(file, fileName)) {
        return result;
    }
    LineReader lines(file);
    QByteArray line;
    if (!lines.next(line) || line != QByteArray(kHeader)) {
        result.status = ReadStatus::NotAProject;
        return result;
    }
    while (lines.next(line)) {
        result.names.append(decodeLine(line));
    }
    result.status = ReadStatus::Read;
    return result;
}

QByteArray compose(const QStringList &entries)
{
    QByteArray bytes(kHeader);
    bytes.append('\n');
    for (const QString &entry : entries) {
        bytes.append(entry.toUtf8());
        bytes.append('\n');
    }
    return bytes;
}

bool write(const QString &fileName, const QStringList &entries)
{
    // Unbuffered, so that a short write (a full disk, the file size limit)
    // shows in write()'s result: a buffered one can reach the disk only
    // when the file is committed, where a short write goes unnoticed.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray bytes = compose(entries);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace dvproject
