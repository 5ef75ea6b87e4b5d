// Typed entries: every read starts from readEntry (current group, localized
// key first, dollar expansion) and every write ends in the string writeEntry
// with its flags passed through.
#include "common/config/qconfig.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace {

// The match is exact: case counts and blanks are not trimmed, so "True" or " on" is no true word
// and falls through to the number conversion in the callers, which gives 0.
bool isTrueWord(const QString &text)
{
    return text == QLatin1String("true") || text == QLatin1String("on");
}

// A decimal integer with optional blanks around it and an optional sign;
// anything else counts as 0.
int toIntOrZero(const QString &text)
{
    // A number outside the range of int also clears ok, so "3000000000" becomes 0 and is not cut
    // down to some other value.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// The unsigned twin of toIntOrZero. A minus sign makes the conversion fail, so "-1" gives 0 and
// does not wrap around to a huge number.
unsigned int toUIntOrZero(const QString &text)
{
    bool ok = false;
    const unsigned int value = text.trimmed().toUInt(&ok);
    return ok ? value : 0;
}

// The list elements as the separator walk cuts them; see readListEntry.
QStrList splitList(const QByteArray &text, char separator)
{
    QStrList list;
    QByteArray element;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // A backslash makes the next character part of the element, whatever it is. One that ends
        // the text has nothing to protect and is kept as an ordinary character.
        if (c == '\\' && i + 1 < text.size()) {
            element += text.at(++i);
        } else if (c == separator) {
            list.append(element);
            element.clear();
        } else {
            element += c;
        }
    }
    // For "a,b," the loop has already appended both elements, and the empty rest must not become a
    // third. For "a,b" the b is still pending here and is added, so lists without the closing
    // separator read the same.
    if (!text.endsWith(separator))
        list.append(element);
    return list;
}

// The inverse of splitList: separators and backslashes inside an element get a backslash in front,
// and every element is closed by a separator, the last one too. The elements "a,b" and "c" become
// a\,b,c, and a single empty element becomes one separator, which keeps it apart from an empty
// list.
QByteArray joinList(const QStrList &list, char separator)
{
    QByteArray text;
    for (const QByteArray &element : list) {
        for (char c : element) {
            if (c == separator || c == '\\')
                text += '\\';
            text += c;
        }
        text += separator;
    }
    return text;
}

// Gives the stored form of the geometry types: 10 and 20 become "10,20,", with the closing comma
// that joinList adds.
QString numberList(std::initializer_list<int> numbers)
{
    QStrList list;
    for (int n : numbers)
        list.append(QByteArray::number(n));
    return QString::fromLatin1(joinList(list, ','));
}

// Qt 3 kept font weights on a scale of 0 to 99 (normal 50, bold 75); the
// stored texts keep that scale.
int legacyWeightOf(const QFont &font)
{
    // The 0 to 99 scale is reached through a deprecated call; the push and pop confine the
    // silenced warning to this one function.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return font.legacyWeight();
    QT_WARNING_POP
}

void setLegacyWeight(QFont &font, int weight)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    font.setLegacyWeight(weight);
    QT_WARNING_POP
}

// Numbers beyond the toolkit's hints mean no particular style.
QFont::StyleHint styleHintOf(unsigned int number)
{
    // Fantasy has the highest number in Qt's enumeration, so this single comparison keeps a stray
    // stored number from being cast to a value the enumeration lacks. The argument is unsigned and
    // needs no lower bound.
    return number <= QFont::Fantasy ? static_cast<QFont::StyleHint>(number) : QFont::AnyStyle;
}

// Bits of the last field of a stored font; italic and underlined together are stored as 3. The
// values are part of the file format, so renumbering them would change the meaning of existing
// entries.
enum FontFlag : unsigned int {
    kItalic = 0x01,
    kUnderline = 0x02,
    kStrikeOut = 0x04,
    kFixedPitch = 0x08,
    kRawMode = 0x20,  // no longer a font property; neither set nor written
};

}  // namespace

// ---- lists ---------------------------------------------------------------

int QConfig::readListEntry(const QString &key, QStrList &list, char separator) const
{
    // A missing key and an empty text both return 0 and leave the caller's list as it was. Callers
    // that must tell the two apart ask hasKey again, as the geometry readers do.
    if (!hasKey(key))
        return 0;
    const QString text = readEntry(key);
    if (text.isEmpty())
        return 0;
    // Elements are byte strings, converted as Latin-1 here and in the list writeEntry; both sides
    // have to keep the same encoding.
    list = splitList(text.toLatin1(), separator);
    return static_cast<int>(list.size());
}

void QConfig::writeEntry(const QString &key, const QStrList &list, char separator, bool persistent,
    bool global, bool localized)
{
    writeEntry(key, QString::fromLatin1(joinList(list, separator)), persistent, global, localized);
}

// ---- numbers and booleans ------------------------------------------------

int QConfig::readNumEntry(const QString &key, int defaultValue) const
{
    const QString text = readEntry(key);
    // Null selects the default. A text that is empty but not null goes on to the conversion and
    // yields 0, as does any text that is neither a number nor a true word.
    if (text.isNull())
        return defaultValue;
    if (isTrueWord(text))
        return 1;
    return toIntOrZero(text);
}

unsigned int QConfig::readUnsignedNumEntry(const QString &key, unsigned int defaultValue) const
{
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue;
    return toUIntOrZero(text);
}

long QConfig::readLongNumEntry(const QString &key, long defaultValue) const
{
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue;
    // Converted here and not through toIntOrZero, which would turn values beyond int into 0 even
    // where long is wider.
    bool ok = false;
    const long value = text.trimmed().toLong(&ok);
    return ok ? value : 0;
}

unsigned long QConfig::readUnsignedLongNumEntry(
    const QString &key, unsigned long defaultValue) const
{
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue;
    bool ok = false;
    const unsigned long value = text.trimmed().toULong(&ok);
    return ok ? value : 0;
}

double QConfig::readDoubleNumEntry(const QString &key, double defaultValue) const
{
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

bool QConfig::readBoolEntry(const QString &key, bool defaultValue) const
{
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue;
    if (isTrueWord(text))
        return true;
    // Any number but zero is true, "-1" and "2" included. Words such as "false", "off" or "yes"
    // are no numbers, become 0 and so read as false.
    return toIntOrZero(text) != 0;
}

QString QConfig::writeEntry(
    const QString &key, int value, bool persistent, bool global, bool localized)
{
    return writeEntry(key, QString::number(value), persistent, global, localized);
}

QString QConfig::writeEntry(
    const QString &key, unsigned int value, bool persistent, bool global, bool localized)
{
    return writeEntry(key, QString::number(value), persistent, global, localized);
}

QString QConfig::writeEntry(
    const QString &key, long value, bool persistent, bool global, bool localized)
{
    return writeEntry(key, QString::number(value), persistent, global, localized);
}

QString QConfig::writeEntry(
    const QString &key, unsigned long value, bool persistent, bool global, bool localized)
{
    return writeEntry(key, QString::number(value), persistent, global, localized);
}

QString QConfig::writeEntry(
    const QString &key, double value, bool persistent, bool global, bool localized)
{
    // Six significant digits are kept: 3.14159265 is stored as 3.14159, so a value read back can
    // differ from the one written.
    return writeEntry(key, QString::number(value, 'g', 6), persistent, global, localized);
}

QString QConfig::writeEntry(
    const QString &key, bool value, bool persistent, bool global, bool localized)
{
    return writeEntry(
        key, QString::fromLatin1(value ? "true" : "false"), persistent, global, localized);
}

// ---- geometry ------------------------------------------------------------

QRect QConfig::readRectEntry(const QString &key, const QRect *defaultValue) const
{
    QStrList list;
    // A count of 0 alone does not mean a missing key, since an empty entry gives it too. The
    // default is for the missing key; an empty entry goes on to the size check and gives a null
    // rectangle.
    if (readListEntry(key, list, ',') == 0 && !hasKey(key))
        return defaultValue ? *defaultValue : QRect();
    // A wrong number of elements gives QRect(), not the caller's default. An element that is no
    // number counts as 0 and does not spoil the others.
    if (list.size() != 4)
        return QRect();
    return QRect(toIntOrZero(QString::fromLatin1(list[0])),
        toIntOrZero(QString::fromLatin1(list[1])), toIntOrZero(QString::fromLatin1(list[2])),
        toIntOrZero(QString::fromLatin1(list[3])));
}

QPoint QConfig::readPointEntry(const QString &key, const QPoint *defaultValue) const
{
    QStrList list;
    if (readListEntry(key, list, ',') == 0 && !hasKey(key))
        return defaultValue ? *defaultValue : QPoint();
    // Both "5,7," and "5,7" have two elements and give the point (5, 7); "5" has one and gives (0,
    // 0).
    if (list.size() != 2)
        return QPoint();
    return QPoint(
        toIntOrZero(QString::fromLatin1(list[0])), toIntOrZero(QString::fromLatin1(list[1])));
}

QSize QConfig::readSizeEntry(const QString &key, const QSize *defaultValue) const
{
    QStrList list;
    if (readListEntry(key, list, ',') == 0 && !hasKey(key))
        return defaultValue ? *defaultValue : QSize();
    // QSize() is -1 by -1, so a malformed entry stays distinguishable from a stored size of 0 by
    // 0.
    if (list.size() != 2)
        return QSize();
    return QSize(
        toIntOrZero(QString::fromLatin1(list[0])), toIntOrZero(QString::fromLatin1(list[1])));
}

void QConfig::writeEntry(
    const QString &key, const QRect &value, bool persistent, bool global, bool localized)
{
    // Width and height are stored, not the right and bottom edges, in the order in which
    // readRectEntry hands them to the QRect constructor.
    writeEntry(key, numberList({value.left(), value.top(), value.width(), value.height()}),
        persistent, global, localized);
}

void QConfig::writeEntry(
    const QString &key, const QPoint &value, bool persistent, bool global, bool localized)
{
    writeEntry(key, numberList({value.x(), value.y()}), persistent, global, localized);
}

void QConfig::writeEntry(
    const QString &key, const QSize &value, bool persistent, bool global, bool localized)
{
    writeEntry(key, numberList({value.width(), value.height()}), persistent, global, localized);
}

// ---- fonts ---------------------------------------------------------------

QFont QConfig::readFontEntry(const QString &key, const QFont *defaultValue) const
{
    QFont font;
    const QString text = readEntry(key);
    if (text.isNull())
        return defaultValue ? *defaultValue : font;

    // Each field is applied as soon as the comma after it is found; a
    // missing comma ends the parse with the default when one is given.
    const auto missingComma = [&] { return defaultValue ? *defaultValue : font; };
    // The text has five fields: family, point size, style hint, weight, flags. Without a default,
    // a text that breaks off keeps what was applied before: "Helvetica,12" sets the family, but
    // the 12 has no comma after it and is not used.
    qsizetype start = 0;
    qsizetype comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return missingComma();
    font.setFamily(text.mid(start, comma - start));

    start = comma + 1;
    comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return missingComma();
    const int pointSize = toIntOrZero(text.mid(start, comma - start));
    // QFont reports a point size of -1 when its size was set in pixels, and the writer stores that
    // number. Such an entry leaves the application's default size in place.
    if (pointSize > 0)
        font.setPointSize(pointSize);

    start = comma + 1;
    comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return missingComma();
    font.setStyleHint(styleHintOf(toUIntOrZero(text.mid(start, comma - start))));

    start = comma + 1;
    comma = text.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return missingComma();
    setLegacyWeight(font, static_cast<int>(toUIntOrZero(text.mid(start, comma - start))));

    // The flags are everything after the fourth comma, so a further comma would make the field no
    // number and switch all four properties off. Unknown bits are ignored.
    const unsigned int flags = toUIntOrZero(text.mid(comma + 1));
    font.setItalic(flags & kItalic);
    font.setUnderline(flags & kUnderline);
    font.setStrikeOut(flags & kStrikeOut);
    font.setFixedPitch(flags & kFixedPitch);
    return font;
}

QString QConfig::writeEntry(
    const QString &key, const QFont &value, bool persistent, bool global, bool localized)
{
    unsigned int flags = 0;
    if (value.italic())
        flags |= kItalic;
    if (value.underline())
        flags |= kUnderline;
    if (value.strikeOut())
        flags |= kStrikeOut;
    if (value.fixedPitch())
        flags |= kFixedPitch;
    // The field order must match readFontEntry, which knows the fields by position alone. A normal
    // 12 point Helvetica with no particular style is stored as "Helvetica,12,5,50,0".
    const QString text = value.family() + QLatin1Char(',') + QString::number(value.pointSize()) +
        QLatin1Char(',') + QString::number(static_cast<int>(value.styleHint())) + QLatin1Char(',') +
        QString::number(legacyWeightOf(value)) + QLatin1Char(',') + QString::number(flags);
    return writeEntry(key, text, persistent, global, localized);
}

// ---- colours -------------------------------------------------------------

QColor QConfig::readColorEntry(const QString &key, const QColor *defaultValue) const
{
    const QColor fallback = defaultValue ? *defaultValue : QColor();
    const QString text = readEntry(key);
    if (text.isEmpty())
        return fallback;
    // A text with a leading # that does not parse gives an invalid colour, not the fallback.
    if (text.startsWith(QLatin1Char('#')))
        return QColor::fromString(text);

    const qsizetype first = text.indexOf(QLatin1Char(','));
    if (first < 0)
        return fallback;
    const qsizetype second = text.indexOf(QLatin1Char(','), first + 1);
    if (second < 0)
        return fallback;
    // For "255,128,0" the commas are at 3 and 7, so green is the three characters from position 4.
    // A component outside 0 to 255 makes the QColor invalid; the fallback is not used for it.
    const int red = toIntOrZero(text.left(first));
    const int green = toIntOrZero(text.mid(first + 1, second - first - 1));
    const int blue = toIntOrZero(text.mid(second + 1));
    return QColor(red, green, blue);
}

void QConfig::writeEntry(
    const QString &key, const QColor &value, bool persistent, bool global, bool localized)
{
    // An invalid colour is stored as "0,0,0" and reads back as valid black. The alpha channel is
    // not stored.
    const QRgb rgb = value.isValid() ? value.rgb() : 0;
    // No closing comma here, unlike the lists: readColorEntry takes all that follows the second
    // comma as blue, and "0," would not be a number.
    writeEntry(key, QStringLiteral("%1,%2,%3").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb)),
        persistent, global, localized);
}
