/*
 * Turns signals and bytes from the request pipe into Qt signals. A handler puts one tag byte in
 * the self-pipe, the event loop wakes takeSignals, and that drains the request pipe through
 * readRequests or announces the end. New data on the request pipe also wakes readRequests
 * directly, so a page can arrive before its signal is handled. The self-pipe is shared by handlers
 * and reader, so installViewerSignalHandlers has to run before a PageRequestReader is constructed.
 */
#include "helpview/pagerequests.h"

#include "helpview/helptrace.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// [0] watched by the event loop, [1] written by the signal handlers.
int signalPipe[2] = {-1, -1};

constexpr char pageByte = 'p';
constexpr char endByte = 'e';

void notifyEventLoop(char byte)
{
    // The handler can interrupt code that is about to inspect errno, and write may change it.
    const int savedErrno = errno;
    if (signalPipe[1] >= 0) {
        // The write end is non-blocking, so a full pipe drops the byte instead of hanging the
        // handler.
        ssize_t ignored = write(signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

void end_signal(int)
{
    notifyEventLoop(endByte);
}

bool install(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(signal, &action, nullptr) == 0;
}

bool descriptorIsOpen(int fd)
{
    return fd > 0 && fcntl(fd, F_GETFD) != -1;
}

}  // namespace

void new_page_signal(int)
{
    notifyEventLoop(pageByte);
}

bool installViewerSignalHandlers()
{
    // A repeated call keeps the existing pipe, and the pipe exists before a handler can write to
    // it.
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    bool ok = install(SIGUSR1, new_page_signal);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ok = install(signal, end_signal) && ok;
    // The capture program starts the viewer with SIGUSR1 blocked, so that a
    // request announced while the viewer was loading waits for the handler.
    sigset_t announce;
    sigemptyset(&announce);
    sigaddset(&announce, SIGUSR1);
    // Unblocking comes last because a pending SIGUSR1 is delivered at once, and its default action
    // ends the process.
    sigprocmask(SIG_UNBLOCK, &announce, nullptr);
    return ok;
}

PageRequestReader::PageRequestReader(int requestFd, QObject *parent) : QObject(parent)
{
    if (signalPipe[0] >= 0) {
        signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signalNotifier, &QSocketNotifier::activated, this, &PageRequestReader::takeSignals);
    }
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(stallMilliseconds);
    connect(stallTimer, &QTimer::timeout, this, &PageRequestReader::giveUpStalled);

    if (!descriptorIsOpen(requestFd))
        return;
    fd = requestFd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    reading = true;
    dataNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(dataNotifier, &QSocketNotifier::activated, this, &PageRequestReader::readRequests);
}

void PageRequestReader::takeSignals()
{
    char bytes[64];
    bool page = false;
    bool end = false;
    ssize_t n;
    // Many tag bytes collapse into two flags, since one readRequests call empties the request
    // pipe.
    while ((n = read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            page = page || bytes[i] == pageByte;
            end = end || bytes[i] == endByte;
        }
    }
    // Pages go first, so requests already in the pipe are emitted before the windows are told to
    // close.
    if (page)
        readRequests();
    if (end)
        emit endRequested();
}

// Never zero while reading, as takeBytes leaves a stage once it is complete; a zero-byte read
// would look like a closed pipe. With 1 length byte pending it returns 3.
qsizetype PageRequestReader::bytesWanted() const
{
    switch (stage) {
    case Stage::Length:
        return 4 - pending.size();
    case Stage::Path:
        return remaining - pending.size();
    case Stage::Discard:
        break;
    }
    return remaining;
}

void PageRequestReader::readRequests()
{
    char buffer[4096];
    while (reading) {
        const size_t wanted = size_t(qMin<qint64>(bytesWanted(), qint64(sizeof buffer)));
        const ssize_t n = read(fd, buffer, wanted);
        if (n > 0) {
            takeBytes(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        stopReading(
            n == 0 ? QStringLiteral("pipe closed") : QString::fromLocal8Bit(strerror(errno)));
    }
    const bool midRequest = stage != Stage::Length || !pending.isEmpty();
    if (reading && midRequest) {
        // takeBytes stops the timer whenever bytes arrive, so the limit runs from the last
        // progress; a wake-up without data does not extend it.
        if (!stallTimer->isActive())
            stallTimer->start();
    } else {
        stallTimer->stop();
    }
}

// Advances through length, path (or discarded surplus) with bytes read; at
// most the bytes the current stage still wants are passed in.
void PageRequestReader::takeBytes(const char *bytes, qsizetype count)
{
    stallTimer->stop();
    if (stage == Stage::Discard) {
        remaining -= count;
        if (remaining == 0)
            stage = Stage::Length;
        return;
    }
    pending.append(bytes, count);
    if (stage == Stage::Length && pending.size() == 4) {
        qint32 length;
        std::memcpy(&length, pending.constData(), sizeof length);
        pending.clear();
        // A length of 600 exceeds 511, so 600 bytes are skipped and the next length is read in
        // step; a length of 0 leaves the stage at Length.
        if (length < 0) {
            stopReading(QStringLiteral("negative length %1").arg(length));
        } else if (length > maxPathBytes) {
            helpTrace(QStringLiteral("discarded %1").arg(length));
            stage = Stage::Discard;
            remaining = length;
        } else if (length == 0) {
            helpTrace(QStringLiteral("discarded 0"));
        } else {
            stage = Stage::Path;
            remaining = length;
        }
        return;
    }
    if (stage == Stage::Path && pending.size() == remaining) {
        const QString path = QFile::decodeName(pending);
        pending.clear();
        // The state is reset before emitting, so a slot that re-enters readRequests finds the
        // reader between requests.
        stage = Stage::Length;
        helpTrace(QStringLiteral("request ") + path);
        emit pageRequested(path);
    }
}

void PageRequestReader::giveUpStalled()
{
    stopReading(QStringLiteral("incomplete request"));
}

// A pipe out of step cannot be brought back in step: whatever comes next
// would be read as a length in the middle of a path.
void PageRequestReader::stopReading(const QString &reason)
{
    reading = false;
    stallTimer->stop();
    // A closed pipe stays readable, so an enabled notifier would keep firing.
    if (dataNotifier)
        dataNotifier->setEnabled(false);
    helpTrace(QStringLiteral("stopped ") + reason);
}
