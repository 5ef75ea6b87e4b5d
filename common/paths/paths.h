// Where the suite's programs and their data lie. Every directory is given
// with a trailing slash.
//
// An installation is found from the running program itself: the data lie at
// a fixed place relative to the programs' directory (share/velmora beside
// bin, or the programs' own directory in the single-directory layout), so
// an installed tree works wherever it was unpacked. Only when nothing is
// there (a program run from its build folder) do the directories compiled
// in at configure time count.
#pragma once

#include <QString>

namespace velmora {

// The directory of the running program (from /proc/self/exe); empty when
// the system does not say.
QString runningProgramDir();

// The data directory (help pages in doc/, catalogues) that belongs to
// programs in programDir: the data directory relative to it when that holds
// the help pages, else the compiled-in one.
QString dataDirFor(const QString &programDir);

// The data directory of the running program.
QString dataDir();

// The path of the suite's program name that belongs to programs in
// programDir: beside them when it is there, else in the compiled-in
// program directory.
QString programPathFor(const QString &programDir, const QString &name);

// The path of the suite's program name for the running program.
QString programPath(const QString &name);

// The compiled-in directories.
QString compiledInDataDir();
QString compiledInProgramDir();

}  // namespace velmora
