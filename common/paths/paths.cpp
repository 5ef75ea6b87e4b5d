/*
 * Locates data and programs by starting from the executable's own directory and falling back to
 * paths fixed at build time. The functions without a directory argument pass runningProgramDir()
 * to their counterparts ending in For, which make the choice.
 */
#include "common/paths/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace velmora {

namespace {

// An empty path stays empty, since a lone slash would name the root directory.
QString withTrailingSlash(const QString &dir)
{
    return dir.isEmpty() || dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

}  // namespace

QString compiledInDataDir()
{
    return withTrailingSlash(QStringLiteral(VELMORA_DATA_DIR));
}

QString compiledInProgramDir()
{
    return withTrailingSlash(QStringLiteral(VELMORA_PROGRAM_DIR));
}

QString runningProgramDir()
{
    // Before any QCoreApplication exists (the viewer fixes its directory
    // first thing), so not applicationDirPath().
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the returned length bounds the text.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return QString();
    return withTrailingSlash(
        QFileInfo(QFile::decodeName(QByteArray(buffer, int(length)))).absolutePath());
}

QString dataDirFor(const QString &programDir)
{
    if (!programDir.isEmpty()) {
        // cleanPath drops a trailing slash, hence the second withTrailingSlash around it.
        const QString beside = withTrailingSlash(QDir::cleanPath(
            withTrailingSlash(programDir) + QStringLiteral(VELMORA_DATA_FROM_PROGRAMS)));
        // The help pages mark an installation; a build folder has none.
        if (QFileInfo(beside + QStringLiteral("doc")).isDir())
            return beside;
    }
    return compiledInDataDir();
}

QString dataDir()
{
    return dataDirFor(runningProgramDir());
}

QString programPathFor(const QString &programDir, const QString &name)
{
    if (!programDir.isEmpty()) {
        const QFileInfo beside(withTrailingSlash(programDir) + name);
        if (beside.isFile() && beside.isExecutable())
            return beside.filePath();
    }
    // Returned without a check, so the program may not exist there.
    return compiledInProgramDir() + name;
}

QString programPath(const QString &name)
{
    return programPathFor(runningProgramDir(), name);
}

}  // namespace velmora
