// The German catalogues of the window programs: one loader for all of them.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

enum class CatalogueLoad {
    Installed,         // every catalogue loaded and installed now
    AlreadyInstalled,  // installed before in this process: nothing done
    Missing,           // a catalogue file is not there: nothing installed
    Unreadable,        // a catalogue is there but does not load: nothing installed
    NoApplication,     // no QCoreApplication to install them in
};

// Loads the catalogues files (names such as "vmcap_de.qm") from dir and
// installs them in the application, all or none: a program is never left
// half translated. Each translator is a child of the application named
// after its file without ".qm", so that a second call does not install a
// catalogue twice.
CatalogueLoad installCatalogues(const QString &dir, const QStringList &files);

}  // namespace velmora
