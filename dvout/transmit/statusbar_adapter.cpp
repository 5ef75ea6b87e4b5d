// The transmitter as the output window drives it: progress in a status bar,
// the application's events run between passes over the ring.
#include "dvout/transmit/DVieee1394VideoDevice.h"

#include <QApplication>
#include <QPointer>
#include <QStatusBar>

int DVieee1394VideoDevice::writeDV_AVI_File(QString name, QStatusBar *statusBar)
{
    // The bar may go while events run during the transmission.
    const QPointer<QStatusBar> bar(statusBar);
    TransmitCallbacks reports;
    reports.progress = [bar](int frames) {
        if (bar) {
            bar->showMessage(progressText(frames));
        }
    };
    reports.processEvents = [] { QApplication::processEvents(); };
    return transmitFile(name, reports);
}
