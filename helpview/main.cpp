// vmhelp: the help viewer of the Velmora DV suite. Started by the capture
// program with the page to show and the read end of its request pipe, or by
// hand without arguments on the home page.
#include "helpview/helpstartup.h"
#include "helpview/helptrace.h"
#include "helpview/helpwindow.h"
#include "helpview/pagerequests.h"

#include <QApplication>

namespace {

// Page requests go to the first window; it comes to the front with each.
void showRequestedPage(const QString &path)
{
    if (!CurrentHelpWindow)
        return;
    CurrentHelpWindow->pathSelected(path);
    CurrentHelpWindow->raise();
    CurrentHelpWindow->activateWindow();
}

// Windows still open when the event loop ends write their lists now.
void closeRemainingWindows()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<SQHelpWindow *>(widget))
            delete widget;
}

}  // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(myMessageOutput);
    installViewerSignalHandlers();
    setVMDir(argv[0]);
    const int inheritedFd = argc > 2 ? inheritedDescriptor(argv[2]) : 0;

    QApplication app(argc, argv);
    openGlobalProfile();
    chooseLanguage(app);

    const ViewerStart start = viewerStart(argc, argv);
    pipe_read_fd = start.requestFd;
    helpTrace(QStringLiteral("start %1 %2").arg(start.firstPage).arg(pipe_read_fd));

    openMainWindow(start);

    PageRequestReader requests(pipe_read_fd == inheritedFd ? pipe_read_fd : 0);
    QObject::connect(&requests, &PageRequestReader::pageRequested, &app, showRequestedPage);
    QObject::connect(
        &requests, &PageRequestReader::endRequested, &app, &QApplication::closeAllWindows);

    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    const int result = app.exec();
    closeRemainingWindows();
    return result;
}
