// The capture program's process-wide variables, defined once here; the
// libraries that use them only declare them. The program and the tests of
// those libraries link this file.
#include "capture/shell/helplauncher.h"

// The help launcher's tables and viewer, and the language of the pages.
QMap<int, QString> helpmapenglish;
QMap<int, QString> helpmapgerman;
int vmLanguage = 0;
int HelpBrowserPID = 0;
int pipe_to_HelpBrowser[2] = {-1, -1};
