/*
 * Ends the process in a fixed order and turns termination signals into calls on the GUI thread. A
 * signal handler writes to a pipe, a socket notifier drains it in the event loop, and the stored
 * handler then runs as ordinary code.
 */
#include "capture/shell/shutdown.h"

#include "capture/shell/helplauncher.h"
#include "capture/view/capturewindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::function<void(int)> &exitHook()
{
    static std::function<void(int)> hook;
    return hook;
}

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // If the pipe is full the write fails, which loses nothing: the unread bytes already wake the
    // notifier.
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void shutdownApp()
{
    if (cw != nullptr) {
        cw->finishOpenCapture(QString());
    }
    endHelpBrowser();
    exitProcess(0);
}

void exitProcess(int status)
{
    if (exitHook()) {
        exitHook()(status);
        return;
    }
    std::exit(status);
}

void setExitHook(std::function<void(int)> hook)
{
    exitHook() = std::move(hook);
}

void installTerminationSignals(std::function<void()> handler)
{
    static QPointer<QSocketNotifier> notifier;
    static std::function<void()> current;
    current = std::move(handler);
    // The notifier belongs to the application object; once that is gone the QPointer is null, and
    // a later call makes a new notifier on the same pipe.
    if (notifier != nullptr || QCoreApplication::instance() == nullptr) {
        return;
    }
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Reading until the non-blocking pipe is empty merges several pending signals into one
        // handler call.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
        if (current) {
            current();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}
