// How the capture program ends: shutdownApp completes an open capture file,
// ends a help viewer that still runs and ends the process with status 0.
// The final exit goes through a hook that in-process tests replace.
#pragma once

#include <functional>

// Completes an open capture, ends the help viewer, then exitProcess(0).
void shutdownApp();

// Ends the process with `status` through the current hook (std::exit by
// default). When a test's hook returns, so does the caller.
void exitProcess(int status);
// Replaces the hook; an empty function puts std::exit back.
void setExitHook(std::function<void(int)> hook);

// SIGTERM, SIGINT and SIGHUP, from the moment this is called, reach
// `handler` on the GUI thread through a self-pipe (the signal handler only
// writes one byte). A later call replaces the handler; an empty one makes
// the signals do nothing. Needs the application object.
void installTerminationSignals(std::function<void()> handler);
