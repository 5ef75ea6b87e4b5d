// What the capture view tells the window it lives in. The view shows the
// picture and runs the takes; the window owns the menus, tool bars and the
// status bar, and implements this to follow the view.
#pragma once

#include <QString>

class CaptureViewHost {
public:
    virtual ~CaptureViewHost() = default;

    // A line for the status bar (an instruction, a result, a failure).
    virtual void showMessage(const QString &text) = 0;
    // A take began: the preview switch is locked until it ends.
    virtual void takeStarted() = 0;
    // The take ended: the capture command is up again.
    virtual void takeEnded() = 0;
    // The still picture was taken: the still command is up again.
    virtual void stillEnded() = 0;
    // The view stopped with requests pending (a take or a still asked for
    // and not carried out): every command that is down comes up again.
    virtual void requestsDropped(bool takeRequested, bool stillRequested) = 0;
    // The picture area changed its size: the window makes room for it.
    virtual void viewResized() = 0;
    // The program ends now (the view was closed for good).
    virtual void quit() = 0;

    // The view is about to receive (the preview, a take): the window gets
    // the stream flowing (connects the device's output plug, tunes the
    // receiver). False, with a line for the status bar, when there is
    // nothing to receive from.
    virtual bool streamStarting(QString &why)
    {
        (void)why;
        return true;
    }
    // The view has stopped receiving: the window may let the stream go.
    virtual void streamEnded() { }
    // Why the frames stopped when the device has left the bus; empty while
    // it is there.
    virtual QString sourceLost() { return {}; }
};
