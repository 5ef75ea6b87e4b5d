// vmdvcap: captures the DV stream of a camcorder or deck on the IEEE 1394
// bus into DV AVI files, with a live preview, still pictures and a remote
// control of the tape transport.
#include "capture/shell/helplauncher.h"
#include "capture/shell/t_cap_window.h"
#include "platform/privilege.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

int main(int argc, char **argv)
{
    setupHelpIds();
    HelpBrowserPID = 0;

    // The bus devices are opened with the rights the program was started
    // with; those rights are then given up for good (a failure ends the
    // program with a message), before the toolkit exists: it refuses to
    // run with raised rights.
    const CaptureBusHandles bus = openCaptureBus();
    dropToRealUser("vmdvcap");

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));

    // The close protocol ends the process itself; the window deletes itself
    // later when it has run, so it is deleted here only if it still exists.
    QPointer<t_cap_window> window = new t_cap_window(nullptr, nullptr, bus);
    window->show();
    const int result = app.exec();
    endHelpBrowser();
    delete window.data();
    return result;
}
