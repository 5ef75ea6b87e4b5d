#include "capture/shell/helplauncher.h"

#include "common/paths/paths.h"

#include <QByteArray>
#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

QString withTrailingSlash(const QString &dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

// The pages lie in the suite's data directory, the viewer among the suite's
// programs; setHelpInstallDir points both at one directory.
QString installDir = velmora::dataDir();
QString viewerProgram = velmora::programPath(QStringLiteral("vmhelp"));
QString styleSheet;

// Rich text of this process lays out definition lists as blocks and never
// shows a document head. Each rule replaces the earlier one of its element.
// Paragraphs and list items never nest in themselves: the HTML parser of the
// toolkit closes an open p or li when the next one starts.
void setUpRichTextStyleSheet()
{
    styleSheet = QStringLiteral("head { display: none }\n"
                                "dl { display: block }\n"
                                "dl dt { display: block }\n");
}

bool requestPipeExists()
{
    return pipe_to_HelpBrowser[0] >= 0 && pipe_to_HelpBrowser[1] >= 0;
}

// The pipe lives for the whole run; every viewer inherits its read end. The
// write end is kept from the viewers (close-on-exec) and never blocks: a
// viewer that stopped reading must not hang the capture program.
bool createRequestPipe()
{
    int fds[2];
    if (pipe(fds) != 0) {
        qDebug("Velmora::Cannot create the HelpBrowser pipe: %s", strerror(errno));
        return false;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    pipe_to_HelpBrowser[0] = fds[0];
    pipe_to_HelpBrowser[1] = fds[1];
    return true;
}

// Requests written to a viewer that ended before it read them would reach
// the next viewer ahead of its own requests. No viewer runs now, so what is
// still in the pipe is stale: read it out.
void drainStaleRequests()
{
    const int fd = pipe_to_HelpBrowser[0];
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    fcntl(fd, F_SETFL, flags);
}

// Forks and execs the viewer on the page. Everything the child needs is
// built before the fork: between fork and execv the child only calls
// async-signal-safe functions.
void startHelpBrowser(const QString &page)
{
    drainStaleRequests();
    const std::string program = viewerProgram.toLocal8Bit().toStdString();
    const std::string firstPage = page.toLocal8Bit().toStdString();
    const std::string readEnd = std::to_string(pipe_to_HelpBrowser[0]);
    std::vector<char *> argv = {const_cast<char *>(program.c_str()),
        const_cast<char *>(firstPage.c_str()), const_cast<char *>(readEnd.c_str()), nullptr};

    // The viewer starts with SIGUSR1 blocked and unblocks it once its handler
    // is in place: a request sent while it is still loading (a second click
    // on a help button) then waits for it instead of ending it.
    sigset_t announce, saved;
    sigemptyset(&announce);
    sigaddset(&announce, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &announce, &saved);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(1);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        // Never record 0 or a negative id: waitpid and kill would take it
        // for a process group or for every process.
        HelpBrowserPID = 0;
        qDebug("Velmora::Cannot start HelpBrowser: %s", strerror(errno));
        return;
    }
    HelpBrowserPID = pid;
}

// SIGUSR1 announces the request; the request itself goes out in one write,
// which the pipe keeps whole (it is far below PIPE_BUF).
void sendPageRequest(const QString &page)
{
    // In the locale's encoding, as file names go to the system: the viewer
    // decodes it the same way.
    const QByteArray path = QFile::encodeName(page);
    if (path.size() > maxHelpRequestPath) {
        qDebug("Velmora::Help page path of %d bytes is too long for HelpBrowser (at most %d): %s",
            int(path.size()), maxHelpRequestPath, path.constData());
        return;
    }
    const qint32 length = qint32(path.size());
    QByteArray request(reinterpret_cast<const char *>(&length), sizeof length);
    request += path;

    kill(HelpBrowserPID, SIGUSR1);
    ssize_t written;
    do {
        written = write(pipe_to_HelpBrowser[1], request.constData(), size_t(request.size()));
    } while (written < 0 && errno == EINTR);
    if (written != request.size())
        qDebug("Velmora::HelpBrowser does not take page requests: %s", path.constData());
}

}  // namespace

QString helpInstallDir()
{
    return installDir;
}

void setHelpInstallDir(const QString &dir)
{
    installDir = withTrailingSlash(dir);
    viewerProgram = installDir + QStringLiteral("vmhelp");
}

QString richTextDefaultStyleSheet()
{
    return styleSheet;
}

void setupHelpIds()
{
    helpmapenglish[1] = QStringLiteral("vm_enoverview_of_the_capture_window.htm");
    helpmapgerman[1] = QStringLiteral("vm_develmora_videocapture_hauptfens.htm");
    helpmapenglish[4] = QStringLiteral("vm_enthe_other_video_settings_window.htm");
    helpmapgerman[4] = QStringLiteral("vm_desonstige_videoformateinstellunge.htm");
}

QString helpPagePath(int helpId)
{
    const bool german = vmLanguage == 1;
    QMap<int, QString> &table = german ? helpmapgerman : helpmapenglish;
    if (!table.contains(helpId)) {
        table.insert(helpId, QString());
        qDebug("No help entry for id %d", helpId);
    }
    return installDir + QStringLiteral("doc/") +
        (german ? QStringLiteral("german/") : QStringLiteral("english/")) + table.value(helpId);
}

void OLDisplayHelp(QWidget * /*parent*/, int helpId, bool popup)
{
    if (popup)
        qDebug("Sorry, not implemented: Popup help in OLDisplayHelp");
    setUpRichTextStyleSheet();
    const QString page = helpPagePath(helpId);

    if (!requestPipeExists()) {
        if (!createRequestPipe())
            return;
    }
    if (HelpBrowserPID == 0) {
        startHelpBrowser(page);
        return;
    }

    const pid_t result = waitpid(HelpBrowserPID, nullptr, WNOHANG);
    if (result == 0) {
        sendPageRequest(page);
        return;
    }
    if (result != HelpBrowserPID) {
        qDebug("Velmora::Error in HelpBrowser handling.\n");
        qDebug("Velmora::Creating new HelpBrowser window\n");
    }
    // The recorded viewer is gone; its id must not be used again.
    HelpBrowserPID = 0;
    startHelpBrowser(page);
}

void endHelpBrowser()
{
    if (HelpBrowserPID == 0)
        return;
    if (waitpid(HelpBrowserPID, nullptr, WNOHANG) == 0) {
        kill(HelpBrowserPID, SIGKILL);
        while (waitpid(HelpBrowserPID, nullptr, 0) < 0 && errno == EINTR) { }
    }
    HelpBrowserPID = 0;
}
