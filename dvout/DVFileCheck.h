// The validity check of files added to the output program's list: a file
// is kept when the AVI import layer opens it and reports the frame height of
// the selected DV system (576 lines for 625/50, 480 for 525/60).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct ImportRecord;

namespace dvfilecheck {

// The import layer's open and close, as the check makes them.
struct ImportCalls {
    int (*open)(const char *path, ImportRecord *record);
    void (*close)(ImportRecord *record);
};
// The import layer itself.
ImportCalls platformImport();

inline constexpr int kPalHeight = 576;
inline constexpr int kNtscHeight = 480;
int requiredHeight(bool pal);

// Why a name was refused.
enum class Refusal {
    EmptyName,    // an empty line of a project, or an empty name
    Unstorable,   // a line feed, a final carriage return or a NUL in the name
    Unreadable,   // the file is missing or cannot be read
    NotDv,        // readable, but not an AVI file with DV video
    WrongSystem,  // DV of the other system (625/50 against 525/60)
};

struct Refused {
    QString name;
    Refusal why = Refusal::NotDv;
};

struct Result {
    QStringList valid;    // the names that passed, in their order
    QString lastInvalid;  // the last name refused (empty when none)
    bool anyInvalid = false;
    // Every distinct name refused, once, in the order first met.
    QList<Refused> refused;
    bool interrupted = false;  // `between` asked to end the check
    int namesChecked = 0;      // of `names`, before an interruption
};

// Checks `names` in order. Each distinct name is opened once, with a record
// of its own; every copy of a refused name is left out. An empty name, and a
// name that could not be stored in a project file as one line or that holds
// a NUL character, is refused without being opened.
// `between` runs after each file that was opened (the caller lets its event
// loop run there); when it returns false the check ends at once, with the
// names checked so far in the result.
Result check(const QStringList &names, int requiredHeight, const ImportCalls &import,
    const std::function<bool()> &between = {});

// The part of `path` after its last "/".
QString fileNameOnly(const QString &path);

}  // namespace dvfilecheck
