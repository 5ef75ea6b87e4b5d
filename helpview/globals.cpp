// The help viewer's process-wide variables, defined once here; the libraries
// that use them only declare them. The program and the tests of those
// libraries link this file.
#include "helpview/helpstartup.h"

SQHelpWindow *CurrentHelpWindow = nullptr;
int pipe_read_fd = 0;
QConfig *globalProfile = nullptr;
int vmLanguage = 0;
