// A line-per-event trace of what the viewer shows, for tests and for
// diagnosing a viewer that runs detached: when the environment variable
// VMHELP_TRACE names a file, each event is appended to it as one line.
// Without the variable nothing is written.
#pragma once

#include <QString>

void helpTrace(const QString &line);
