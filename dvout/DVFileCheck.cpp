#include "dvout/DVFileCheck.h"

#include "dvout/DVProjectFile.h"
#include "platform/aviimport.h"

#include <QFile>
#include <QHash>

#include <memory>

namespace dvfilecheck {

ImportCalls platformImport()
{
    return {importOpen, importClose};
}

int requiredHeight(bool pal)
{
    return pal ? kPalHeight : kNtscHeight;
}

QString fileNameOnly(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {

bool opensWithHeight(const QString &name, int height, const ImportCalls &import)
{
    // A record for this one open: nothing else can overwrite it, and it is
    // closed before the next file is looked at.
    auto record = std::make_unique<ImportRecord>();
    const QByteArray path = QFile::encodeName(name);
    const bool opened = (import.open(path.constData(), record.get()) & 0xFF) != 0;
    const bool valid = opened && record->height == height;
    import.close(record.get());
    return valid;
}

// A NUL would cut the name short on its way to the file system, and
// another file would be opened in its place.
bool reachesTheFileSystemWhole(const QString &name)
{
    return !name.contains(QChar(0));
}

}  // namespace

Result check(const QStringList &names, int height, const ImportCalls &import,
    const std::function<bool()> &between)
{
    Result result;
    QHash<QString, bool> verdicts;
    for (const QString &name : names) {
        auto known = verdicts.constFind(name);
        if (known == verdicts.constEnd()) {
            if (dvproject::storableName(name) && reachesTheFileSystemWhole(name)) {
                known = verdicts.insert(name, opensWithHeight(name, height, import));
                if (between && !between()) {
                    result.interrupted = true;
                    return result;
                }
            } else {
                known = verdicts.insert(name, false);
            }
        }
        if (known.value()) {
            result.valid.append(name);
        } else {
            result.lastInvalid = name;
            result.anyInvalid = true;
        }
    }
    return result;
}

}  // namespace dvfilecheck
