// vmdvout: plays an ordered list of DV AVI files out to a DV device on the
// IEEE 1394 bus.
#include "common/remote/DVPlayerToolbar.h"
#include "dvout/DVWrite.h"
#include "dvout/transmit/DVieee1394VideoDevice.h"

#include <QApplication>
#include <QStyleFactory>

#include <csignal>
#include <memory>

int main(int argc, char **argv)
{
    // The bus devices are opened with the rights the program was started
    // with; the transmitter then drops to the real user, before the toolkit
    // exists.
    const DVPlayerToolbar::Bus bus = DVPlayerToolbar::openBus(0);
    auto transmitter = std::make_unique<DVieee1394VideoDevice>();
    transmitter->open1394VideoDevice();

    // A write past the file size limit fails with an error the program
    // reports, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));

    auto *window = new DVWrite(bus, std::move(transmitter));
    window->show();

    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
    return app.exec();
}
