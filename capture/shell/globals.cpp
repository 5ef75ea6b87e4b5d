// The capture program's process-wide objects; libraries only declare them.
#include "capture/riff/avi.h"
#include "capture/view/capturewindow.h"

Frame *frame = nullptr;
AVIFile *g_avi = nullptr;
capturewindow *cw = nullptr;
