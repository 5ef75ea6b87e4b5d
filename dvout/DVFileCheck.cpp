#include "dvout/DVFileCheck.h"

#include "dvout/DVProjectFile.h"
#include "platform/aviimport.h"

#include <QFile>
#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace dvfilecheck {

ImportCalls platformImport()
{
    return DVImportCalls::platform();
}

int requiredHeight(bool pal)
{
    return pal ? kPalHeight : kNtscHeight;
}

std::optional<AudioMode> audioModeOf(const unsigned char *frame, int size)
{
    // Nine audio blocks a DIF sequence (150 blocks of 80 bytes), the first
    // at block 6 and then every 16th; the pack fills bytes 3 to 7.
    constexpr int kBlock = 80;
    constexpr int kSequence = 150 * kBlock;
    for (int sequence = 0; sequence < 2; ++sequence) {
        for (int k = 0; k < 9; ++k) {
            const int at = sequence * kSequence + (6 + 16 * k) * kBlock + 3;
            if (at + 5 > size) {
                return std::nullopt;
            }
            const unsigned char *pack = frame + at;
            if (pack[0] == 0x50) {
                return AudioMode {(pack[4] >> 3) & 7, pack[4] & 7, (pack[2] >> 5) & 3};
            }
        }
    }
    return std::nullopt;
}

QString describe(const AudioMode &mode)
{
    static const char *const frequencies[] = {"48 kHz", "44.1 kHz", "32 kHz"};
    const QString frequency = mode.frequency >= 0 && mode.frequency < 3
        ? QString::fromLatin1(frequencies[mode.frequency])
        : QStringLiteral("SMP %1").arg(mode.frequency);
    const QString bits = mode.quantisation == 0 ? QStringLiteral("16 bit")
        : mode.quantisation == 1                ? QStringLiteral("12 bit")
                                                : QStringLiteral("QU %1").arg(mode.quantisation);
    return QStringLiteral("%1, %2").arg(frequency, bits);
}

QString fileNameOnly(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {

// What the check learns of one name: why it is refused, or its facts.
struct Verdict {
    std::optional<Refusal> refusal;
    Facts facts;
};

Verdict verdictOf(const QString &name, int height, const ImportCalls &import)
{
    // A record for this one open: nothing else can overwrite it, and it is
    // closed before the next file is looked at.
    std::optional<ImportedFile> file;
    file.emplace(import, name);
    if (file->opened()) {
        const int found = file->height();
        if (found != height) {
            return {
                found == kPalHeight || found == kNtscHeight ? Refusal::WrongSystem : Refusal::NotDv,
                {}};
        }
        // The layer has read the first frame to open the file: its sound
        // costs a copy, not a read.
        std::vector<unsigned char> frame(IMPORT_PAL_FRAME_SIZE);
        const int size = file->load(frame.data(), 0);
        Facts facts;
        facts.pal = found == kPalHeight;
        facts.audio =
            size >= IMPORT_NTSC_FRAME_SIZE ? audioModeOf(frame.data(), size) : std::nullopt;
        facts.frames = file->frameCount();
        return {std::nullopt, facts};
    }
    file.reset();
    // The import layer does not say why: a file that opens for reading is
    // there and readable, so it is not DV.
    QFile plain(name);
    return {plain.open(QIODevice::ReadOnly) ? Refusal::NotDv : Refusal::Unreadable, {}};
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
    QHash<QString, Verdict> verdicts;
    for (const QString &name : names) {
        auto known = verdicts.constFind(name);
        bool opened = false;
        if (known == verdicts.constEnd()) {
            Verdict verdict;
            if (name.isEmpty()) {
                verdict.refusal = Refusal::EmptyName;
            } else if (!dvproject::storableName(name) || !reachesTheFileSystemWhole(name)) {
                verdict.refusal = Refusal::Unstorable;
            } else {
                verdict = verdictOf(name, height, import);
                opened = true;
            }
            known = verdicts.insert(name, verdict);
            if (verdict.refusal) {
                result.refused.append({name, *verdict.refusal});
            }
        }
        if (!known.value().refusal) {
            result.valid.append(name);
            result.facts.append(known.value().facts);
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
