/*
 * Fixes the installation directory, opens the user's settings, picks the language and creates the
 * first help window. The order matters: setVMDir comes first, because the catalogues and page
 * paths are taken from the working directory it enters, and the settings file lies in a directory
 * it creates. openGlobalProfile must precede chooseLanguage, which reads globalProfile, and
 * viewerStart must follow it, since vmLanguage selects the German or English pages. The
 * ViewerStart it returns then goes to openMainWindow.
 */
#include "helpview/helpstartup.h"

#include "common/config/qconfig.h"
#include "common/paths/catalogues.h"
#include "common/paths/paths.h"
#include "helpview/helptrace.h"
#include "helpview/helpwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString installDir;

QString homeDir()
{
    const char *home = std::getenv("HOME");
    return home ? QString::fromLocal8Bit(home) : QDir::homePath();
}

// A descriptor number as the command line gives it; 0 for anything else.
int descriptorArgument(const char *text)
{
    if (!text || !*text)
        return 0;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number. The end pointer catches trailing text: "7" gives 7, "7x" gives 0.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX)
        return 0;
    return int(value);
}

}  // namespace

int inheritedDescriptor(const char *text)
{
    const int fd = descriptorArgument(text);
    // F_GETFD fails on a number that is not open. Descriptor 0 is refused because 0 stands for
    // none.
    return fd > 0 && fcntl(fd, F_GETFD) != -1 ? fd : 0;
}

void myMessageOutput(QtMsgType, const QMessageLogContext &, const QString &) { }

QString vmInstallDir()
{
    return installDir;
}

void setVMDir(const char *)
{
    const char *fromEnvironment = std::getenv("VELMORADIR");
    installDir = fromEnvironment ? QString::fromLocal8Bit(fromEnvironment) + QLatin1Char('/')
                                 : velmora::dataDir();
    qDebug("Velmora HelpBrowser is using %s as install dir", qPrintable(installDir));
    if (chdir(QFile::encodeName(installDir).constData()) != 0)
        helpTrace(QStringLiteral("cannot enter ") + installDir);

    const QByteArray home = QFile::encodeName(homeDir());
    // Parents stand before their children because mkdir creates one level only. A directory that
    // already exists just makes its call fail, which is ignored.
    for (const char *dir : {"/.ostrell", "/.ostrell/config", "/.ostrell/library",
             "/.ostrell/library/audio", "/.ostrell/library/video"})
        mkdir((home + dir).constData(), 0755);
}

void openGlobalProfile()
{
    const QByteArray path = QFile::encodeName(homeDir() + QStringLiteral("/.ostrell/vmglobalrc"));
    globalProfile = new QConfig(path.constData());
    globalProfile->setGroup(QStringLiteral("Global Velmora Settings"));
}

int chooseLanguage(QCoreApplication &)
{
    vmLanguage = 0;
    const bool germanWanted = globalProfile && globalProfile->hasKey(QStringLiteral("Language")) &&
        globalProfile->readNumEntry(QStringLiteral("Language"), 0) == 1;
    if (germanWanted) {
        QStringList catalogues;
        for (const char *catalogue : germanCatalogues)
            catalogues << QString::fromLatin1(catalogue);
        // All or none: a catalogue missing or not loading leaves the viewer
        // in English rather than half translated.
        using velmora::CatalogueLoad;
        const CatalogueLoad load = velmora::installCatalogues(QStringLiteral("./"), catalogues);
        if (load == CatalogueLoad::Installed || load == CatalogueLoad::AlreadyInstalled)
            vmLanguage = 1;
    }
    helpTrace(QStringLiteral("language %1").arg(vmLanguage));
    return vmLanguage;
}

ViewerStart viewerStart(int argc, char **argv)
{
    ViewerStart start;
    const QString workDir = QDir::currentPath();
    start.homePage = workDir +
        (vmLanguage == 1 ? QStringLiteral("/doc/german/index.htm")
                         : QStringLiteral("/doc/english/index.htm"));
    start.searchDir =
        vmLanguage == 1 ? QStringLiteral("./doc/german") : QStringLiteral("./doc/english");
    if (argc > 1) {
        // A relative page name is resolved against the working directory, which is the
        // installation directory once setVMDir has entered it.
        start.firstPage = QDir(workDir).absoluteFilePath(QString::fromLocal8Bit(argv[1]));
        start.requestFd = argc > 2 ? descriptorArgument(argv[2]) : 0;
    } else {
        start.firstPage = start.homePage;
    }
    return start;
}

SQHelpWindow *openMainWindow(const ViewerStart &start)
{
    auto *window = new SQHelpWindow(
        start.homePage, start.firstPage, start.searchDir, nullptr, "sequencer help");
    CurrentHelpWindow = window;
    // Clearing the pointer keeps later users from reaching a deleted window. Closing the others is
    // queued so that it runs from the event loop, after this window's destruction has finished.
    QObject::connect(window, &QObject::destroyed, qApp, [] {
        CurrentHelpWindow = nullptr;
        QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
    });
    window->show();
    return window;
}
