// Writing the store's file.
//
// The new contents go to a temporary file beside the file that is finally
// written (the target of a symbolic link, so that the link keeps pointing
// where it pointed), which is renamed over the old file only once it has been
// written and flushed completely. A failure at any step removes the
// temporary file, leaves the old file whole and is reported as false.
#include "common/config/qconfig.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxSymlinkDepth = 40;

// Follows symbolic links to the path that a write finally lands on; an empty
// string for a loop or an overlong chain.
QString finalTargetOf(const QString &path)
{
    QString current = path;
    for (int depth = 0; depth < kMaxSymlinkDepth; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return QString();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Device files, pipes and the like are written where they are: renaming a
// regular file over them would replace them.
bool writeInPlace(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    return (::close(fd) == 0) && written;
}

// A new file in the directory of path; its name does not grow with the
// name of the file it will replace.
int createTemporaryBeside(const QByteArray &path, QByteArray &tempPath)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray() : path.left(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath =
            dir + ".qconfig-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool replaceAtomically(const QByteArray &path, const QByteArray &bytes)
{
    struct stat old { };
    const bool hadFile = ::stat(path.constData(), &old) == 0;
    // A file the store could not have read and written stays untouched, as
    // a write in place would have left it.
    if (hadFile && ::access(path.constData(), R_OK | W_OK) != 0)
        return false;

    QByteArray tempPath;
    const int fd = createTemporaryBeside(path, tempPath);
    if (fd < 0)
        return false;

    bool ok = true;
    if (hadFile) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        // Keeps the owner when a privileged process writes a user's file;
        // an unprivileged one cannot and need not.
        if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0)
            ok = false;
    }
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(tempPath.constData());
    return ok;
}

}  // namespace

bool QConfig::sync()
{
    if (data->readOnly)
        return true;
    if (data->fileName.isEmpty())
        return false;
    QFile file(data->fileName);
    return writeConfigFile(file, false);
}

bool QConfig::writeConfigFile(QFile &file, bool global)
{
    Q_UNUSED(global);
    if (data->readOnly)
        return true;

    const QString target = finalTargetOf(file.fileName());
    if (target.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(target);
    const QByteArray bytes = composeFile().toUtf8();

    struct stat st { };
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return writeInPlace(path, bytes);
    return replaceAtomically(path, bytes);
}

QString QConfig::composeFile() const
{
    QString out = QStringLiteral("# Velmora Config File\n");
    if (const QEntryDict *defaults = data->groups.find(defaultGroupName()))
        appendGroup(out, *defaults);
    for (const auto &group : data->groups.items()) {
        if (group.first == defaultGroupName())
            continue;
        out += QLatin1Char('[') + group.first + QLatin1String("]\n");
        appendGroup(out, *group.second);
    }
    return out;
}

void QConfig::appendGroup(QString &out, const QEntryDict &entries) const
{
    for (const auto &item : entries.items()) {
        const QString &key = item.first;
        const QEntryDictEntry &entry = *item.second;
        out += key;
        if (entry.localized && !key.endsWith(QLatin1Char(']')))
            out += QLatin1Char('[') + data->localeTag + QLatin1Char(']');
        out += QLatin1Char('=') + stringToPrintable(entry.value) + QLatin1Char('\n');
    }
}
