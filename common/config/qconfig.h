// QConfig: the settings store of every Velmora program.
//
// One text file of named groups holding lines "key=value". A program builds
// the path of its file, constructs a store on it, selects a group, reads
// entries with defaults and writes entries back; sync() (or the destructor)
// rewrites the whole file from memory. Keys and group names compare without
// regard to letter case; values are text, and the typed accessors below turn
// numbers, booleans, lists, geometry, fonts and colours into text and back.
#pragma once

#include "common/config/qconfigdict.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <utility>
#include <vector>

class QColor;
class QFile;
class QFont;
class QPoint;
class QRect;
class QSize;

// A list of 8-bit (Latin-1) strings, the element type of list entries.
using QStrList = QList<QByteArray>;

struct QEntryDictEntry {
    QString value;  // escapes already undone
    bool dirty = false;
    bool global = false;
    bool localized = false;  // written under the key with the locale tag
};

using QEntryDict = QConfigDict<QEntryDictEntry>;
using QGroupDict = QConfigDict<QEntryDict>;

// Walks the entries of one group as they stood when the iterator was made;
// it must not outlive changes to that group.
class QEntryDictIterator {
public:
    explicit QEntryDictIterator(const QEntryDict &dict);

    int count() const { return static_cast<int>(items_.size()); }
    bool atEnd() const { return pos_ >= items_.size(); }
    QEntryDictEntry *toFirst();
    QEntryDictEntry *current() const;
    QString currentKey() const;     // null at the end
    QEntryDictEntry *operator++();  // the next entry, null past the last

private:
    std::vector<std::pair<QString, QEntryDictEntry *>> items_;
    std::size_t pos_ = 0;
};

struct QConfigData {
    QString fileName;       // null when the store has no file
    QString currentGroup;   // "<default>" at construction
    QString localeTag;      // placed into localized keys; stays empty
    bool dirty = false;     // set by every persistent write
    bool readOnly = false;  // the file is never created or written
    bool dollarExpansion = true;
    QGroupDict groups;
};

class QConfig : public QObject {
    Q_OBJECT

public:
    explicit QConfig(const char *fileName = nullptr);
    QConfig(const char *fileName, bool readOnly);
    ~QConfig() override;

    virtual void parseConfigFiles();
    virtual void parseOneConfigFile(QFile &file, QGroupDict *groups, bool global);
    // Writes the whole store through a new file that replaces the old one
    // only once it is complete; false when the file could not be written.
    virtual bool writeConfigFile(QFile &file, bool global);
    virtual void rollback(bool deep = true);
    // Rewrites the file from memory; false when that failed (the old file
    // then stays as it was).
    virtual bool sync();
    virtual void reparseConfiguration();

    void setGroup(const QString &name);
    QString group() const;

    QString readEntry(const QString &key, const QString &defaultValue = QString()) const;
    QString writeEntry(const QString &key, const QString &value, bool persistent = true,
        bool global = false, bool localized = false);
    // Keeps a string literal from choosing the bool overload.
    QString writeEntry(const QString &key, const char *value, bool persistent = true,
        bool global = false, bool localized = false);
    bool hasKey(const QString &key) const;
    QString deleteEntry(const QString &key, bool localized = false);
    bool deleteGroup(const QString &name, bool deep = true);
    QEntryDictIterator *entryIterator(const QString &name);

    void setDollarExpansion(bool on = true);
    bool isDollarExpansion() const;

    // Typed reads: each falls back to its default for a missing entry.
    int readListEntry(const QString &key, QStrList &list, char separator = ',') const;
    int readNumEntry(const QString &key, int defaultValue = 0) const;
    unsigned int readUnsignedNumEntry(const QString &key, unsigned int defaultValue = 0) const;
    long readLongNumEntry(const QString &key, long defaultValue = 0) const;
    unsigned long readUnsignedLongNumEntry(
        const QString &key, unsigned long defaultValue = 0) const;
    double readDoubleNumEntry(const QString &key, double defaultValue = 0.0) const;
    bool readBoolEntry(const QString &key, bool defaultValue = false) const;
    QFont readFontEntry(const QString &key, const QFont *defaultValue = nullptr) const;
    QRect readRectEntry(const QString &key, const QRect *defaultValue = nullptr) const;
    QPoint readPointEntry(const QString &key, const QPoint *defaultValue = nullptr) const;
    QSize readSizeEntry(const QString &key, const QSize *defaultValue = nullptr) const;
    QColor readColorEntry(const QString &key, const QColor *defaultValue = nullptr) const;

    // Typed writes: they end in the string writeEntry with the same flags.
    void writeEntry(const QString &key, const QStrList &list, char separator,
        bool persistent = true, bool global = false, bool localized = false);
    QString writeEntry(const QString &key, int value, bool persistent = true, bool global = false,
        bool localized = false);
    QString writeEntry(const QString &key, unsigned int value, bool persistent = true,
        bool global = false, bool localized = false);
    QString writeEntry(const QString &key, long value, bool persistent = true, bool global = false,
        bool localized = false);
    QString writeEntry(const QString &key, unsigned long value, bool persistent = true,
        bool global = false, bool localized = false);
    QString writeEntry(const QString &key, double value, bool persistent = true,
        bool global = false, bool localized = false);
    QString writeEntry(const QString &key, bool value, bool persistent = true, bool global = false,
        bool localized = false);
    QString writeEntry(const QString &key, const QFont &value, bool persistent = true,
        bool global = false, bool localized = false);
    void writeEntry(const QString &key, const QRect &value, bool persistent = true,
        bool global = false, bool localized = false);
    void writeEntry(const QString &key, const QPoint &value, bool persistent = true,
        bool global = false, bool localized = false);
    void writeEntry(const QString &key, const QSize &value, bool persistent = true,
        bool global = false, bool localized = false);
    void writeEntry(const QString &key, const QColor &value, bool persistent = true,
        bool global = false, bool localized = false);

    // Undoes the escapes \n, \t, \r and \\ of a stored value; any other
    // backslash stays with the character after it.
    static QString printableToString(const QString &text);
    // The writer's counterpart: escapes line feed, tab, carriage return and
    // backslash so that every value reads back as it was written.
    static QString stringToPrintable(const QString &text);

    // Replaces $NAME by the environment variable NAME and "$$" by "$".
    // Inserted text is expanded in turn, up to a bound on the number of
    // substitutions, so that self-referring variables end.
    static QString expandDollars(const QString &text);
    static constexpr int kMaxDollarSubstitutions = 64;

    static const QString &defaultGroupName();

protected:
    QConfigData *data;

private:
    void init(const char *fileName, bool readOnly);
    QString localizedKey(const QString &key) const;
    QString composeFile() const;
    void appendGroup(QString &out, const QEntryDict &entries) const;
};
