// vmdv2avi --report: the tape-health report of a DV AVI file of either type
// or of a raw DV stream, in DVRescue's XML format (capture/health), with a
// summary for people.
#pragma once

#include <string>

// Reads `input` (a DV AVI file, found by its frame chunks, or a raw DV
// stream; "-" is a raw DV stream on standard input) and writes its report
// to `report`: "" for the default (the input's name with ".dvrescue.xml"
// added; standard output for standard input), "-" for standard output. The
// summary goes to standard output, or to standard error when the report
// does. Never writes over the input. Returns the exit status: 0 when the
// report was written, 1 when the input or the report failed (a message on
// standard error; the frames read before a broken input are reported).
int WriteTapeReport(const std::string &input, const std::string &report);
