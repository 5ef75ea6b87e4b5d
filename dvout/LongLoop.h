// The one guard of the output program's long loops (play-out, preview
// playback, validity check). They run inside a slot and let the event loop
// run between steps, so any slot can be entered again from inside them.
// While a loop holds the guard, every window refuses to start another loop,
// to open a dialog, to make a new window and to close; a close asked for in
// that time is carried out once the loop has ended.
//
// The guard is process-wide: a second window must not start transmitting
// on the same channel while the first one plays out.
#pragma once

#include <QPointer>
#include <QWidget>

class LongLoop {
public:
    // Takes the guard when it is free; acquired() says whether it was.
    LongLoop();
    // Gives the guard back, then closes the windows whose close waited.
    ~LongLoop();
    LongLoop(const LongLoop &) = delete;
    LongLoop &operator=(const LongLoop &) = delete;

    bool acquired() const { return owner; }

    // Whether any loop holds the guard now.
    static bool running();
    // Closes `window` once the running loop has ended.
    static void closeWhenDone(QWidget *window);

private:
    bool owner = false;
};
