// The viewer's side of the page requests: SIGUSR1 announces a request, the
// request itself (a 32-bit length in host byte order and that many bytes of
// path in the locale's encoding) comes on the pipe whose read end the command line names.
//
// The signal handlers only write one byte to a self-pipe; everything else
// happens in the event loop. The request pipe is read without blocking as
// its bytes arrive, so requests whose signals merged into one are all taken,
// in order, and a sender that stops half-way never blocks the window.
#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
class QTimer;

// The SIGUSR1 handler: takes one page request (hands it to the event loop).
void new_page_signal(int signal);

// Installs new_page_signal for SIGUSR1 (every signal blocked while it runs,
// no flags) and a handler for SIGTERM, SIGINT and SIGHUP that closes the
// windows in an orderly way, so that history and bookmarks are written.
// Then unblocks SIGUSR1, which the capture program blocks for the viewers it
// starts. Returns false when the self-pipe could not be made.
bool installViewerSignalHandlers();

class PageRequestReader : public QObject {
    Q_OBJECT

public:
    // The longest path a request may carry; the viewer's buffer holds it and
    // the terminating zero.
    static constexpr int maxPathBytes = 511;
    // How long a request begun on the pipe may stay incomplete before the
    // reader takes the pipe for out of step and stops reading it.
    static constexpr int stallMilliseconds = 5000;

    // requestFd 0 (or an invalid descriptor) means there are no requests.
    explicit PageRequestReader(int requestFd, QObject *parent = nullptr);

    bool isReading() const { return reading; }

signals:
    void pageRequested(const QString &path);
    void endRequested();

private slots:
    void takeSignals();
    void readRequests();
    void giveUpStalled();

private:
    void stopReading(const QString &reason);
    void takeBytes(const char *bytes, qsizetype count);
    qsizetype bytesWanted() const;

    int fd = -1;
    bool reading = false;
    QSocketNotifier *dataNotifier = nullptr;
    QSocketNotifier *signalNotifier = nullptr;
    QTimer *stallTimer = nullptr;

    enum class Stage { Length, Path, Discard };
    Stage stage = Stage::Length;
    QByteArray pending;
    qint64 remaining = 0;
};
