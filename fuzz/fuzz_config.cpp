// The configuration reader on any file: every entry read through every typed
// read with dollar expansion, and every value written back and read again
// unchanged.
#include "common/config/qconfig.h"
#include "fuzz/fuzz_support.h"

#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

fuzz::InputFile *input;
QTemporaryDir *scratch;

// Group and key names as the file spells them; the reader decides what they
// mean, the harness only needs names to ask for.
std::vector<std::pair<QString, QString>> namesIn(const QByteArray &bytes)
{
    std::vector<std::pair<QString, QString>> names;
    QString group;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            group = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
        } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0) {
            names.emplace_back(group, line.left(eq).trimmed());
        }
        if (names.size() >= 64) {
            break;
        }
    }
    return names;
}

void readEveryWay(QConfig &config, const QString &key)
{
    config.readEntry(key);
    QStrList list;
    config.readListEntry(key, list);
    config.readListEntry(key, list, ';');
    config.readNumEntry(key, -1);
    config.readUnsignedNumEntry(key, 7);
    config.readLongNumEntry(key, -1);
    config.readUnsignedLongNumEntry(key, 7);
    config.readDoubleNumEntry(key, 0.5);
    config.readBoolEntry(key, true);
    config.readFontEntry(key);
    config.readRectEntry(key);
    config.readPointEntry(key);
    config.readSizeEntry(key);
    config.readColorEntry(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", "/home/fuzz", 1);
    setenv("VMSELF", "x$VMSELF", 1);
    setenv("VMDOLLARS", "$$HOME", 1);
    new QGuiApplication(*argc, *argv);
    input = new fuzz::InputFile;
    // The copy is written and synced with every input: in memory, where
    // the disk does not set the pace.
    const QString shm = QStringLiteral("/dev/shm");
    scratch = QFileInfo(shm).isWritable()
        ? new QTemporaryDir(shm + QStringLiteral("/velmora-fuzz-config-XXXXXX"))
        : new QTemporaryDir;
    // libFuzzer ends a timed run through exit(): remove the scratch folder
    // then, or every run would leave one behind.
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input->Write(data, size);
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto names = namesIn(bytes);

    QConfig config(input->Path().c_str(), true);
    std::vector<QString> held;  // as stored, without expansion
    for (const auto &[group, key] : names) {
        config.setGroup(group);
        readEveryWay(config, key);
        config.setDollarExpansion(false);
        held.push_back(config.readEntry(key));
        config.setDollarExpansion(true);
    }

    // What is written is read back as it was written.
    const QString copyPath = scratch->filePath(QStringLiteral("copy"));
    QFile::remove(copyPath);
    {
        QConfig copy(copyPath.toLocal8Bit().constData());
        for (size_t i = 0; i < names.size(); ++i) {
            copy.setGroup(names[i].first);
            copy.writeEntry(names[i].second, held[i]);
        }
        copy.sync();
    }
    QConfig reread(copyPath.toLocal8Bit().constData(), true);
    reread.setDollarExpansion(false);
    for (size_t i = names.size(); i-- > 0;) {
        // A later entry of the same name replaced an earlier one: compare
        // each name with its last value only.
        bool later = false;
        for (size_t j = i + 1; j < names.size(); ++j) {
            // Names are compared without regard to case.
            later = later ||
                (names[j].first.toCaseFolded() == names[i].first.toCaseFolded() &&
                    names[j].second.toCaseFolded() == names[i].second.toCaseFolded());
        }
        if (later) {
            continue;
        }
        reread.setGroup(names[i].first);
        FUZZ_CHECK(reread.readEntry(names[i].second) == held[i]);
    }
    return 0;
}
