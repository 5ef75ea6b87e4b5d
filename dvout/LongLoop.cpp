/*
 * Takes and gives back the one process-wide guard in g_longLoop. An instance made while it is
 * taken owns nothing and leaves it alone when destroyed.
 */
#include "dvout/LongLoop.h"

#include "dvout/globals.h"

LongLoop::LongLoop()
{
    if (!g_longLoop.running) {
        g_longLoop.running = true;
        owner = true;
    }
}

LongLoop::~LongLoop()
{
    if (!owner) {
        return;
    }
    g_longLoop.running = false;
    // Moved out first, since a close handler may append to the list during the iteration.
    const QList<QPointer<QWidget>> waiting = std::move(g_longLoop.closeWaiting);
    g_longLoop.closeWaiting.clear();
    for (const QPointer<QWidget> &window : waiting) {
        if (window && !g_longLoop.running) {
            window->close();
        }
    }
}

bool LongLoop::running()
{
    return g_longLoop.running;
}

void LongLoop::closeWhenDone(QWidget *window)
{
    for (const QPointer<QWidget> &waiting : g_longLoop.closeWaiting) {
        if (waiting == window) {
            return;
        }
    }
    g_longLoop.closeWaiting.append(window);
}
