// The output program's project file loader. Any bytes either load or are
// refused by their first line, and what loads matches the format read by
// hand: one name per line, a carriage return before the line feed dropped,
// a line cut at its bound, UTF-8 or else Latin-1. The names loaded are
// written and read back unchanged, and a file already in the form the
// program writes comes back byte for byte.
#include "dvout/DVProjectFile.h"
#include "fuzz/fuzz_support.h"

#include <QList>

namespace {

fuzz::InputFile &inputFile()
{
    static fuzz::InputFile file;
    return file;
}

// The lines of a project file as the format defines them: each ended by a
// line feed (the last may lack one), cut at the line bound, then a final
// carriage return dropped.
QList<QByteArray> linesOf(const QByteArray &bytes, bool &canonical)
{
    QList<QByteArray> lines;
    canonical = bytes.endsWith('\n');
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            end = bytes.size();
        }
        QByteArray line = bytes.mid(start, end - start);
        if (line.size() > dvproject::kMaxLineBytes) {
            line.truncate(dvproject::kMaxLineBytes);
            canonical = false;
        }
        if (line.endsWith('\r')) {
            line.chop(1);
            canonical = false;
        }
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

dvproject::ReadResult readBack(const QByteArray &bytes)
{
    inputFile().Write(
        reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    return dvproject::read(QString::fromStdString(inputFile().Path()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const dvproject::ReadResult result = readBack(bytes);

    bool canonical = false;
    const QList<QByteArray> lines = linesOf(bytes, canonical);
    if (lines.isEmpty() || lines.first() != QByteArray(dvproject::kHeader)) {
        FUZZ_CHECK(result.status == dvproject::ReadStatus::NotAProject);
        FUZZ_CHECK(result.names.isEmpty());
        return 0;
    }
    FUZZ_CHECK(result.status == dvproject::ReadStatus::Read);
    FUZZ_CHECK(result.names.size() == lines.size() - 1);
    bool allStorable = true;
    for (qsizetype i = 0; i < result.names.size(); ++i) {
        const QString &name = result.names[i];
        const QByteArray &line = lines[i + 1];
        const bool asUtf8 = name.toUtf8() == line;
        FUZZ_CHECK(asUtf8 || name == QString::fromLatin1(line));
        canonical = canonical && asUtf8;
        allStorable = allStorable && dvproject::storableName(name);
    }

    const QByteArray written = dvproject::compose(result.names);
    if (canonical) {
        FUZZ_CHECK(written == bytes);
    }
    if (allStorable) {
        const dvproject::ReadResult again = readBack(written);
        FUZZ_CHECK(again.status == dvproject::ReadStatus::Read);
        FUZZ_CHECK(again.names == result.names);
    }
    return 0;
}
