// vmdv2avi --merge: several passes of one tape (DV AVI files of either type
// or raw DV streams) merged into one best copy (capture/merge), written as
// a DV AVI file with its tape-health report.
#pragma once

#include <string>
#include <vector>

// The name of file `index` of a series written to `output`: OUTPUT.avi,
// then OUTPUT-001.avi, OUTPUT-002.avi, ...
std::string OutputFileName(const std::string &output, int index);

// Merges `passes` into `output` (and OUTPUT-001.avi, ... past the AVI size
// limit) of AVI type `type` (0: the first pass's type, 2 for a raw DV
// stream), and writes OUTPUT.dvrescue.xml beside it. Everything is written
// under temporary names in the output's directory and renamed into place
// at the end; a failure removes them again. Bad input (a pass missing or
// not DV, passes of different systems, fewer than two passes, an output
// that is one of the passes) is refused before anything is written.
// Prints the merge's summary. Returns the exit status: 0 or 1.
int MergePassFiles(const std::string &output, const std::vector<std::string> &passes, int type);
