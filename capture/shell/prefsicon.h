// The 16 x 16 "prefs" picture of the capture program's settings dialogs:
// three vertical sliders.
#pragma once

#include <QPixmap>

QPixmap prefsIcon();
