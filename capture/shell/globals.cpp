// The capture program's process-wide variables, defined once here; the
// libraries that use them only declare them. The program and the tests of
// those libraries link this file.
#include "capture/riff/aviseries.h"
#include "capture/shell/helplauncher.h"
#include "capture/view/capturewindow.h"

// The help launcher's tables and viewer, and the language of the pages.
QMap<int, QString> helpmapenglish;
QMap<int, QString> helpmapgerman;
int vmLanguage = 0;
int HelpBrowserPID = 0;
int pipe_to_HelpBrowser[2] = {-1, -1};

// The frame being received, the open capture files and the capture view.
Frame *frame = nullptr;
AVIFileSeries *g_avi = nullptr;
capturewindow *cw = nullptr;
