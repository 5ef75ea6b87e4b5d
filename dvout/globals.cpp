// The process-wide state of the output program.
#include "dvout/globals.h"

LongLoopState g_longLoop;
