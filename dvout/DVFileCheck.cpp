#include "dvout/DVFileCheck.h"

#include "dvout/DVProjectFile.h"
#include "platform/aviimport.h"

#include <QFile>
#include <QHash>

#include <memory>
#include <optional>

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

// Empty when the file is of the wanted system, else why not.
std::optional<Refusal> verdictOf(const QString &name, int height, const ImportCalls &import)
{
    // A record for this one open: nothing else can overwrite it, and it is
    // closed before the next file is looked at.
    auto record = std::make_unique<ImportRecord>();
    const QByteArray path = QFile::encodeName(name);
    const bool opened = (import.open(path.constData(), record.get()) & 0xFF) != 0;
    const int found = record->height;
    import.close(record.get());
    if (opened) {
        if (found == height) {
            return std::nullopt;
        }
        return found == kPalHeight || found == kNtscHeight ? Refusal::WrongSystem : Refusal::NotDv;
    }
    // The import layer does not say why: a file that opens for reading is
    // there and readable, so it is not DV.
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? Refusal::NotDv : Refusal::Unreadable;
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
    QHash<QString, std::optional<Refusal>> verdicts;
    for (const QString &name : names) {
        auto known = verdicts.constFind(name);
        bool opened = false;
        if (known == verdicts.constEnd()) {
            std::optional<Refusal> verdict;
            if (name.isEmpty()) {
                verdict = Refusal::EmptyName;
            } else if (!dvproject::storableName(name) || !reachesTheFileSystemWhole(name)) {
                verdict = Refusal::Unstorable;
            } else {
                verdict = verdictOf(name, height, import);
                opened = true;
            }
            known = verdicts.insert(name, verdict);
            if (verdict) {
                result.refused.append({name, *verdict});
            }
        }
        if (!known.value()) {
            result.valid.append(name);
        } else {
            result.lastInvalid = name;
            result.anyInvalid = true;
        }
        ++result.namesChecked;
        if (opened && between && !between()) {
            result.interrupted = true;
            return result;
        }
    }
    return result;
}

}  // namespace dvfilecheck
