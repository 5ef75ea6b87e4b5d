#include "helpview/helpstartup.h"

#include "common/config/qconfig.h"
#include "helpview/helptrace.h"
#include "helpview/helpwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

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
    // The build may hand the compiled-in directory over without its slash.
    static const QString compiledIn = QStringLiteral(VELMORA_INSTALL_DIR);
    installDir = fromEnvironment ? QString::fromLocal8Bit(fromEnvironment) + QLatin1Char('/')
        : compiledIn.endsWith(QLatin1Char('/')) ? compiledIn
                                                : compiledIn + QLatin1Char('/');
    qDebug("Velmora HelpBrowser is using %s as install dir", qPrintable(installDir));
    if (chdir(QFile::encodeName(installDir).constData()) != 0)
        helpTrace(QStringLiteral("cannot enter ") + installDir);

    const QByteArray home = QFile::encodeName(homeDir());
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

int chooseLanguage(QCoreApplication &app)
{
    vmLanguage = 0;
    const bool germanWanted = globalProfile && globalProfile->hasKey(QStringLiteral("Language")) &&
        globalProfile->readNumEntry(QStringLiteral("Language"), 0) == 1;
    if (germanWanted) {
        bool allPresent = true;
        for (const char *catalogue : germanCatalogues)
            allPresent = allPresent && QFileInfo::exists(QString::fromLatin1(catalogue));
        if (allPresent) {
            QList<QTranslator *> loaded;
            for (const char *catalogue : germanCatalogues) {
                auto *translator = new QTranslator(&app);
                if (!translator->load(QString::fromLatin1(catalogue), QStringLiteral(".")))
                    break;
                loaded.append(translator);
            }
            // A catalogue that exists but does not load leaves the viewer in
            // English rather than half translated.
            if (loaded.size() == int(std::size(germanCatalogues))) {
                for (QTranslator *translator : std::as_const(loaded))
                    app.installTranslator(translator);
                vmLanguage = 1;
            }
        }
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
    QObject::connect(window, &QObject::destroyed, qApp, [] {
        CurrentHelpWindow = nullptr;
        QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
    });
    window->show();
    return window;
}
