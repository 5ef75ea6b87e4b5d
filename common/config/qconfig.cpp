// The string layer of the store: construction, parsing, entry access and
// dollar expansion. The writer lives in qconfig_write.cpp, the typed
// accessors in qconfig_typed.cpp.
#include "common/config/qconfig.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The bracket has to be in the very first column. A line such as "[ab" without a closing bracket
// is not a header, and parseOneConfigFile goes on to test it as a comment or an entry.
bool isGroupLine(const QString &line)
{
    return line.startsWith(QLatin1Char('[')) && line.indexOf(QLatin1Char(']'), 1) > 0;
}

QString groupNameOf(const QString &line)
{
    // Relies on isGroupLine having accepted the line, so a closing bracket exists. For "[ab] x"
    // close is 3 and mid(1, 2) yields "ab"; whatever follows the bracket is ignored.
    const int close = line.indexOf(QLatin1Char(']'), 1);
    return line.mid(1, close - 1);
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber();
}

}  // namespace

// ---- iterator ------------------------------------------------------------

QEntryDictIterator::QEntryDictIterator(const QEntryDict &dict) : items_(dict.items()) { }

QEntryDictEntry *QEntryDictIterator::toFirst()
{
    pos_ = 0;
    return current();
}

QEntryDictEntry *QEntryDictIterator::current() const
{
    return atEnd() ? nullptr : items_[pos_].second;
}

QString QEntryDictIterator::currentKey() const
{
    return atEnd() ? QString() : items_[pos_].first;
}

QEntryDictEntry *QEntryDictIterator::operator++()
{
    // At the end the position stays put, so further increments keep returning null.
    if (!atEnd())
        ++pos_;
    return current();
}

// ---- construction --------------------------------------------------------

const QString &QConfig::defaultGroupName()
{
    // A function-local static is built on first use, so the name is ready even for a store
    // constructed during static initialization.
    static const QString name = QStringLiteral("<default>");
    return name;
}

QConfig::QConfig(const char *fileName) : QObject(nullptr)
{
    init(fileName, false);
}

QConfig::QConfig(const char *fileName, bool readOnly) : QObject(nullptr)
{
    init(fileName, readOnly);
}

void QConfig::init(const char *fileName, bool readOnly)
{
    data = new QConfigData;
    data->currentGroup = defaultGroupName();
    data->localeTag = QLatin1String("");
    // The default group exists before any parsing, so a store without a file can be read and
    // written at once.
    data->groups.insert(defaultGroupName(), new QEntryDict);

    if (fileName) {
        data->fileName = QFile::decodeName(fileName);
        if (!readOnly && !QFile::exists(data->fileName)) {
            QFile create(data->fileName);
            if (create.open(QIODevice::WriteOnly))
                create.close();
        }
    }
    // Has to be set before parsing, because parseConfigFiles picks its open mode from it. That
    // call is virtual, but during construction it runs QConfig's own version, not a subclass's
    // override.
    data->readOnly = readOnly;
    parseConfigFiles();
}

QConfig::~QConfig()
{
    // Must come before data is deleted, since sync writes from it. An override of sync in a
    // subclass is not reached from here; a subclass that needs its own has to call it in its own
    // destructor.
    if (!data->readOnly)
        sync();
    delete data;
}

// ---- parsing -------------------------------------------------------------

void QConfig::parseConfigFiles()
{
    if (data->fileName.isEmpty())
        return;
    QFile file(data->fileName);
    const QIODevice::OpenMode mode = data->readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite;
    // A file that cannot be opened is not reported; the store simply goes on with the groups it
    // already has.
    if (!file.open(mode))
        return;
    parseOneConfigFile(file, nullptr, false);
    file.close();
}

void QConfig::parseOneConfigFile(QFile &file, QGroupDict *groups, bool global)
{
    if (!file.isOpen())
        return;
    if (!groups)
        groups = &data->groups;

    // Entries that stand before the first group header land in the default group, which is created
    // here in case the caller passed a dictionary without it.
    QEntryDict *current = groups->find(defaultGroupName());
    if (!current) {
        current = new QEntryDict;
        groups->insert(defaultGroupName(), current);
    }

    // The caller may hand over a file that was already read from, so reading restarts at the top.
    // Sequential devices cannot seek and are read from where they stand.
    if (!file.isSequential())
        file.seek(0);
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        if (isGroupLine(line)) {
            const QString name = groupNameOf(line);
            // A header that names a known group continues it, so a group split over several places
            // in the file ends up as one.
            current = groups->find(name);
            if (!current) {
                current = new QEntryDict;
                groups->insert(name, current);
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // The first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". Lines
        // without one are skipped and leave nothing in memory.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        auto *entry = new QEntryDictEntry;
        entry->value = printableToString(line.mid(eq + 1)).trimmed();
        entry->global = global;
        current->insert(line.left(eq).trimmed(), entry);
    }
}

QString QConfig::printableToString(const QString &text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('n'))
            result += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            result += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            result += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        else {
            result += c;
            result += next;
        }
        // Steps over the character after the backslash, so that it is not examined again. Two
        // backslashes followed by n thus become one backslash and an n, not a backslash and a line
        // feed.
        ++i;
    }
    return result;
}

// Values must fit on one line, because the parser reads line by line. The backslash itself is
// escaped too; otherwise a value holding a literal backslash and n would come back as a line feed.
QString QConfig::stringToPrintable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\n'))
            result += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            result += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            result += QLatin1String("\\r");
        else if (c == QLatin1Char('\\'))
            result += QLatin1String("\\\\");
        else
            result += c;
    }
    return result;
}

void QConfig::reparseConfiguration()
{
    // Entries written but not yet synced are lost here. The selected group stays selected even if
    // the file no longer has it: reads then give their defaults, and the next writeEntry creates
    // it again.
    data->groups.clear();
    data->groups.insert(defaultGroupName(), new QEntryDict);
    parseConfigFiles();
}

void QConfig::rollback(bool deep)
{
    // Only the dirty marks are cleared; the values keep what was last written to them.
    data->dirty = false;
    if (!deep)
        return;
    for (const auto &group : data->groups.items()) {
        for (const auto &entry : group.second->items())
            entry.second->dirty = false;
    }
}

// ---- groups and entries --------------------------------------------------

void QConfig::setGroup(const QString &name)
{
    data->currentGroup = name.isEmpty() ? defaultGroupName() : name;
}

QString QConfig::group() const
{
    // The default group is reported as an empty name, which setGroup maps back, so a caller can
    // save group() and restore it later.
    if (data->currentGroup == defaultGroupName())
        return QLatin1String("");
    return data->currentGroup;
}

QString QConfig::localizedKey(const QString &key) const
{
    return key + QLatin1Char('[') + data->localeTag + QLatin1Char(']');
}

// The key with the locale tag wins over the plain key. Expansion runs last and on whatever was
// chosen, so a default containing "$NAME" is expanded as well, while the stored value stays
// unexpanded.
QString QConfig::readEntry(const QString &key, const QString &defaultValue) const
{
    QString result;
    const QEntryDict *entries = data->groups.find(data->currentGroup);
    if (!entries) {
        if (!defaultValue.isEmpty())
            result = defaultValue;
    } else if (const QEntryDictEntry *entry = entries->find(localizedKey(key))) {
        result = entry->value;
    } else if (const QEntryDictEntry *plain = entries->find(key)) {
        result = plain->value;
    } else {
        result = defaultValue;
    }
    if (data->dollarExpansion)
        result = expandDollars(result);
    return result;
}

QString QConfig::writeEntry(
    const QString &key, const QString &value, bool persistent, bool global, bool localized)
{
    QEntryDict *entries = data->groups.find(data->currentGroup);
    if (!entries) {
        entries = new QEntryDict;
        data->groups.insert(data->currentGroup, entries);
    }
    const QString effectiveKey = localized ? localizedKey(key) : key;

    // The value replaced is returned as stored, without dollar expansion. A write that is not
    // persistent changes the value but does not clear a dirty mark left by an earlier one.
    if (QEntryDictEntry *entry = entries->find(effectiveKey)) {
        const QString previous = entry->value;
        entry->value = value;
        entry->global = global;
        entry->localized = localized;
        if (persistent) {
            entry->dirty = true;
            data->dirty = true;
        }
        return previous;
    }

    auto *entry = new QEntryDictEntry;
    entry->value = value;
    entry->dirty = persistent;
    entry->global = global;
    entry->localized = localized;
    entries->insert(effectiveKey, entry);
    if (persistent)
        data->dirty = true;
    return QString();
}

QString QConfig::writeEntry(
    const QString &key, const char *value, bool persistent, bool global, bool localized)
{
    return writeEntry(key, QString::fromUtf8(value), persistent, global, localized);
}

bool QConfig::hasKey(const QString &key) const
{
    // Depends on null and empty being different: a missing key gives back the null default, while
    // an entry with an empty, non-null value counts as present.
    return !readEntry(key, QString()).isNull();
}

QString QConfig::deleteEntry(const QString &key, bool localized)
{
    QEntryDict *entries = data->groups.find(data->currentGroup);
    if (!entries)
        return QString();
    const QString effectiveKey = localized ? localizedKey(key) : key;
    const QEntryDictEntry *entry = entries->find(effectiveKey);
    if (!entry)
        return QString();
    // Copied before the removal, so the result does not depend on the entry once it has left the
    // dictionary.
    const QString value = entry->value;
    entries->remove(effectiveKey);
    return value;
}

bool QConfig::deleteGroup(const QString &name, bool deep)
{
    const QEntryDict *entries = data->groups.find(name);
    if (!entries)
        return false;
    // Without deep, a group that still has entries is left alone and the call returns false.
    if (!entries->isEmpty() && !deep)
        return false;
    return data->groups.remove(name);
}

QEntryDictIterator *QConfig::entryIterator(const QString &name)
{
    const QEntryDict *entries = data->groups.find(name);
    // The iterator is allocated for the caller, who has to delete it; a group that does not exist
    // gives null.
    return entries ? new QEntryDictIterator(*entries) : nullptr;
}

void QConfig::setDollarExpansion(bool on)
{
    // Values are stored unexpanded and readEntry checks this flag on each call, so a change also
    // affects entries loaded earlier.
    data->dollarExpansion = on;
}

bool QConfig::isDollarExpansion() const
{
    return data->dollarExpansion;
}

// ---- dollar expansion ----------------------------------------------------

// One pass over the text. What is still to be scanned is kept last
// character first, so that taking the next character and putting a
// variable's value in front of the rest (it is expanded in turn) cost only
// the characters they move: the work grows with the text and the values
// inserted, never with their product.
QString QConfig::expandDollars(const QString &text)
{
    if (!text.contains(QLatin1Char('$')))
        return text;
    std::u16string pending(
        reinterpret_cast<const char16_t *>(text.utf16()), static_cast<size_t>(text.size()));
    std::reverse(pending.begin(), pending.end());
    QString out;
    out.reserve(text.size());
    int substitutions = 0;
    while (!pending.empty()) {
        const QChar c(pending.back());
        if (c != QLatin1Char('$') || pending.size() < 2) {
            out += c;
            pending.pop_back();
            continue;
        }
        // The single dollar goes straight to the output and not back into pending, so it cannot
        // begin a variable name.
        if (QChar(pending[pending.size() - 2]) == QLatin1Char('$')) {
            out += c;  // "$$" stands for one "$"
            pending.resize(pending.size() - 2);
            continue;
        }
        // Names consist of letters and digits, so "$A_B" looks up A and keeps "_B". The bound in
        // the loop keeps the index from dropping below zero when the name runs to the end of the
        // text.
        size_t nameLength = 0;
        while (nameLength + 1 < pending.size() &&
            isNameChar(QChar(pending[pending.size() - 2 - nameLength])))
            ++nameLength;
        QString name;
        name.reserve(static_cast<qsizetype>(nameLength));
        for (size_t i = 0; i < nameLength; ++i)
            name += QChar(pending[pending.size() - 2 - i]);
        const QByteArray encodedName = name.toLocal8Bit();
        const char *value = name.isEmpty() ? nullptr : std::getenv(encodedName.constData());
        // A variable that refers to itself would never end, so the
        // substitutions per value are bounded and the rest of the text is
        // left as it stands.
        if (value && substitutions == kMaxDollarSubstitutions)
            break;
        // Removes the dollar and the name even when there is no value, so an unset variable
        // vanishes and "$-5" becomes "-5". Such removals only shorten the text and need no bound.
        pending.resize(pending.size() - 1 - nameLength);
        if (value) {
            ++substitutions;
            const QString inserted = QString::fromLocal8Bit(value);
            pending.append(reinterpret_cast<const char16_t *>(inserted.utf16()),
                static_cast<size_t>(inserted.size()));
            // The appended value is turned round to match the rest. With V set to "12", "$V-" is
            // held as "-V$", is cut to "-", grows to "-12" and becomes "-21", from whose end 1, 2
            // and the dash are then taken.
            std::reverse(pending.end() - inserted.size(), pending.end());
        }
    }
    // Pending is empty here unless the bound was reached. In that case it still begins with the
    // dollar of the variable that was refused, and is put back into reading order unexpanded.
    std::reverse(pending.begin(), pending.end());
    out.append(QStringView(pending.data(), static_cast<qsizetype>(pending.size())));
    return out;
}
