// The capture program's process-wide objects; libraries only declare them.
#include "capture/riff/aviseries.h"
#include "capture/view/capturewindow.h"

Frame *frame = nullptr;
AVIFileSeries *g_avi = nullptr;
capturewindow *cw = nullptr;
