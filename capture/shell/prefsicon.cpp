/*
 * Turns a built-in XPM text picture into the pixmap shown as a window icon by the settings
 * dialogs.
 */
#include "capture/shell/prefsicon.h"

namespace {

// Three slider tracks with their knobs at different heights.
const char *const prefs_xpm[] = {
    "16 16 5 1",
    "  c None",
    ". c #000000",
    "+ c #808080",
    "@ c #C0C0C0",
    "# c #FFFFFF",
    "                ",
    "  +    +    +   ",
    "  +    +    +   ",
    "  +  .....  +   ",
    "  +  .@@@.  +   ",
    "  +  .###.  +   ",
    ".....  +    +   ",
    ".@@@.  +    +   ",
    ".###.  +    +   ",
    "  +    +  ..... ",
    "  +    +  .@@@. ",
    "  +    +  .###. ",
    "  +    +    +   ",
    "  +    +    +   ",
    "  +    +    +   ",
    "                ",
};

}  // namespace

QPixmap prefsIcon()
{
    // Each call builds a new pixmap, which needs the running GUI application, so no static object
    // may call this.
    return QPixmap(prefs_xpm);
}
