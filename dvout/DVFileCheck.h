// The validity check of files added to the output program's list: a file
// is kept when the AVI import layer opens it and reports the frame height of
// the selected DV system (576 lines for 625/50, 480 for 525/60). What the
// open tells about a kept file comes back with it, so that nobody opens the
// file again to learn it.
#pragma once

#include "dvout/transmit/ImportedFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace dvfilecheck {

// The import layer's calls, as the check makes them (open, the first
// frame's load, the frame count and close).
using ImportCalls = DVImportCalls;
// The import layer itself.
ImportCalls platformImport();

inline constexpr int kPalHeight = 576;
inline constexpr int kNtscHeight = 480;
int requiredHeight(bool pal);

// How a DV frame carries its sound, from its AAUX source pack (0x50):
// sampling frequency code, quantisation code and the audio mode bits.
struct AudioMode {
    int frequency = 0;     // SMP: 0 48 kHz, 1 44.1 kHz, 2 32 kHz
    int quantisation = 0;  // QU: 0 16 bits, 1 12 bits
    int channels = 0;      // CHN
    bool operator==(const AudioMode &) const = default;
};

// What the check learnt about a file it kept.
struct Facts {
    bool pal = true;                 // 625/50; false: 525/60
    std::optional<AudioMode> audio;  // of the first frame; none without a source pack
    int frames = -1;                 // as the file's index lists them; -1 unknown
    bool operator==(const Facts &) const = default;
};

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
    QList<Facts> facts;   // of each name of `valid`, at the same place
    QString lastInvalid;  // the last name refused (empty when none)
    bool anyInvalid = false;
    // Every distinct name refused, once, in the order first met.
    QList<Refused> refused;
    bool interrupted = false;  // `between` asked to end the check
    int namesChecked = 0;      // of `names`, before an interruption
};

// Checks `names` in order. Each distinct name is opened once, with a record
// of its own; every copy of a refused name is left out, every copy of a kept
// one comes with the facts of that one open. An empty name, and a
// name that could not be stored in a project file as one line or that holds
// a NUL character, is refused without being opened.
// `between` runs after each file that was opened (the caller lets its event
// loop run there); when it returns false the check ends at once, with the
// names checked so far in the result.
Result check(const QStringList &names, int requiredHeight, const ImportCalls &import,
    const std::function<bool()> &between = {});

// The mode of the frame at `frame` (`size` bytes), or nothing when no
// source pack is found in its first two DIF sequences.
std::optional<AudioMode> audioModeOf(const unsigned char *frame, int size);
// "48 kHz, 16 bit" and the like.
QString describe(const AudioMode &mode);

// The part of `path` after its last "/".
QString fileNameOnly(const QString &path);

}  // namespace dvfilecheck
