// The output program's process-wide state, defined once in globals.cpp.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

struct LongLoopState {
    bool running = false;                   // a long loop holds the guard
    QList<QPointer<QWidget>> closeWaiting;  // windows to close when it ends
};
extern LongLoopState g_longLoop;
