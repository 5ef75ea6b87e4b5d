/*
 * Cuts file names into path, name and extension, joins them again, formats numbers and finds the
 * next free capture number. The helpers that fetch or exchange a part go through s_name_split and
 * s_name_concat, which both normalize the slashes. The numbering builds on the two groups: it
 * splits the name, takes the digits off its end, then counts up and asks the disk until a number
 * is free.
 */
#include "capture/session/names.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString kSlash = QStringLiteral("/");
const QString kDot = QStringLiteral(".");

// The program's and the system's separator and extension dot.
const QString kXnameSeparator = QStringLiteral("/");
const QString kXnameDot = QStringLiteral(".");
const QString kOsSeparator = QStringLiteral("/");
const QString kOsDot = QStringLiteral(".");

QString hexMagnitude(long n)
{
    // The magnitude as unsigned, so that the most negative value works too.
    const unsigned long magnitude =
        n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    return QString::number(magnitude, 16);
}

QString zeroFilled(const QString &digits, long width)
{
    if (width <= digits.size())
        return digits;
    return QString(static_cast<qsizetype>(width - digits.size()), QLatin1Char('0')) + digits;
}

QString replaceEvery(const QString &text, const QString &from, const QString &to)
{
    QString result = text;
    qsizetype at = result.indexOf(from);
    while (at >= 0) {
        result.replace(at, from.size(), to);
        // The search goes on behind the character just put in. This matters when only one of the
        // two pairs in translateName differs: the other is replaced by itself, and a search from
        // the same place would never end.
        at = result.indexOf(from, at + 1);
    }
    return result;
}

QString translateName(const QString &name, const QString &fromSeparator, const QString &toSeparator,
    const QString &fromDot, const QString &toDot)
{
    if (fromSeparator == toSeparator && fromDot == toDot)
        return name;
    return replaceEvery(replaceEvery(name, fromSeparator, toSeparator), fromDot, toDot);
}

// Whatever extension the candidate has is exchanged for the test, so stills and takes share one
// sequence: an existing capture0003.avi makes 3 taken for capture0003.dib too.
bool captureFileExists(const QString &candidate)
{
    return QFileInfo::exists(s_replace_ext(candidate, QStringLiteral("dib"))) ||
        QFileInfo::exists(s_replace_ext(candidate, QStringLiteral("avi")));
}

}  // namespace

// ---- numbers -------------------------------------------------------------

QString s_num(long n)
{
    return QString::number(n);
}

QString s_hex(long n)
{
    return (n < 0 ? QStringLiteral("$-") : QStringLiteral("$")) + hexMagnitude(n);
}

QString s_znum(long n, long width)
{
    return zeroFilled(s_num(n), width);
}

QString s_zhex(long n, long width)
{
    // The sign counts toward the width and lands behind the zeros: -255 at width 6 gives "-ff",
    // then "$000-ff".
    const QString digits = (n < 0 ? QStringLiteral("-") : QString()) + hexMagnitude(n);
    return QStringLiteral("$") + zeroFilled(digits, width);
}

QString s_znum_lim(long n, long width)
{
    const QString text = s_znum(n, width);
    // 12345 at width 4 has five characters and becomes "####"; a negative width gives an empty
    // text.
    if (text.size() > width)
        return QString(static_cast<qsizetype>(std::max(width, 0L)), QLatin1Char('#'));
    return text;
}

void s_strnum_split(QString &s, long &n)
{
    if (s.isEmpty() || !s.back().isNumber())
        return;
    qsizetype start = s.size() - 1;
    while (start > 0 && s.at(start - 1).isNumber())
        --start;
    bool ok = false;
    // A run beyond the int range, such as 3000000000, gives 0, and its digits are still cut off.
    const int value = s.mid(start).toInt(&ok);
    n = ok ? value : 0;
    s.truncate(start);
}

// ---- names ---------------------------------------------------------------

QString s_name_normalize(const QString &name)
{
    QString result = name;
    for (;;) {
        // Working from the end, each pass removes one slash: "dir///x", "dir//x", "dir/x". The
        // test below also catches -1, when no pair is left.
        const qsizetype at = result.lastIndexOf(QStringLiteral("//"));
        if (at <= 1)
            return result;
        result.remove(at, 1);
    }
}

void s_name_split(const QString &full, QString &path, QString &name, QString &ext)
{
    QString rest = s_name_normalize(full);
    const qsizetype slash = rest.lastIndexOf(kSlash);
    if (slash < 0) {
        path.clear();
    } else {
        path = rest.left(slash + 1);
        rest = rest.mid(slash + 1);
    }

    // Searched after the directory is cut off, so that a dot in a directory name starts no
    // extension: "a.b/take" has none.
    const qsizetype dot = rest.lastIndexOf(kDot);
    if (dot < 0) {
        ext.clear();
        name = rest;
    } else {
        ext = rest.mid(dot + 1);
        if (ext.isEmpty())
            ext = kDot;
        name = rest.left(dot);
    }
}

QString s_name_concat(const QString &path, const QString &name, const QString &ext)
{
    QString result = path;
    // A path from s_name_split already ends in "/"; the second one added here is taken out by the
    // normalizing below: "dir/" and "take" give "dir//take", then "dir/take".
    if (!path.isEmpty() && path != kSlash)
        result += kSlash;
    result += name;
    if (!ext.isEmpty() && ext != kDot)
        result += kDot;
    result += ext;
    return s_name_normalize(result);
}

QString s_path_of(const QString &full)
{
    QString path, name, ext;
    s_name_split(full, path, name, ext);
    return path;
}

QString s_name_of(const QString &full)
{
    QString path, name, ext;
    s_name_split(full, path, name, ext);
    return name;
}

QString s_ext_of(const QString &full)
{
    QString path, name, ext;
    s_name_split(full, path, name, ext);
    return ext;
}

QString s_xname_of(const QString &full)
{
    QString path, name, ext;
    s_name_split(full, path, name, ext);
    return s_name_concat(QString(), name, ext);
}

QString s_ext_concat(const QString &name, const QString &ext)
{
    return s_name_concat(QString(), name, ext);
}

QString s_dir_concat(const QString &dir, const QString &name)
{
    return s_name_concat(dir, name, QString());
}

QString s_replace_ext(const QString &full, const QString &ext)
{
    QString path, name, oldExt;
    s_name_split(full, path, name, oldExt);
    return s_name_concat(path, name, ext);
}

QString s_default_ext(const QString &full, const QString &ext)
{
    QString path, name, oldExt;
    s_name_split(full, path, name, oldExt);
    // A name ending in a dot counts as having no extension: "take." with "avi" gives "take.avi".
    if (!oldExt.isEmpty() && oldExt != kDot)
        return full;
    return s_name_concat(path, name, ext);
}

void s_xname_next_nr(QString &xname, long *nr, bool keep)
{
    long k = nr ? *nr : 0;
    QString path, base, ext;
    s_name_split(xname, path, base, ext);
    // Digits at the end of the name win over *nr, which counts only for a name without them.
    s_strnum_split(base, k);
    // Offsets the ++k that opens the loop: from 3, keep tries 3 first, otherwise 4 is the first.
    if (keep)
        --k;
    do {
        ++k;
        xname = s_name_concat(path, base + s_znum(k, 4), ext);
    } while (captureFileExists(xname));
    if (nr)
        *nr = k;
}

QString s_xname2os(const QString &xname)
{
    return translateName(xname, kXnameSeparator, kOsSeparator, kXnameDot, kOsDot);
}

QString s_os2xname(const QString &osname)
{
    return translateName(osname, kOsSeparator, kXnameSeparator, kOsDot, kXnameDot);
}
