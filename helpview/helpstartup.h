// Start-up of the help viewer: installation directory, per-user
// directories, language and catalogues, command line.
#pragma once

#include <QString>
#include <QtGlobal>

class QConfig;
class QCoreApplication;
class SQHelpWindow;

// The window page requests go to: the first window.
extern SQHelpWindow *CurrentHelpWindow;
// Read end of the request pipe from the command line; 0 when none.
extern int pipe_read_fd;
// The store on HOME/.ostrell/vmglobalrc; lives for the whole run.
extern QConfig *globalProfile;
// 0 English, 1 German.
extern int vmLanguage;

// Discards every message of the toolkit and of the viewer.
void myMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &text);

// Fixes the installation directory (VELMORADIR + "/", else the suite's data
// directory found from the program's own location, common/paths), makes it
// the working directory and creates the per-user directories. The argument
// is not used.
void setVMDir(const char *programPath);
// The installation directory setVMDir fixed, with a trailing slash.
QString vmInstallDir();

// The German catalogues, all four of which must be present in the working
// directory; they are installed in this order.
inline const char *const germanCatalogues[] = {
    "vmclass_de.qm", "olclass_de.qm", "3dtext_de.qm", "vmhelp_de.qm"};

// Opens globalProfile and selects the group "Global Velmora Settings".
void openGlobalProfile();
// Sets vmLanguage from "Language" in globalProfile; German only when the
// value is 1 and every catalogue is present and loads. Installs them.
int chooseLanguage(QCoreApplication &app);

// The descriptor number text names, if that descriptor is open now; else 0.
// Checked before the toolkit opens descriptors of its own, so that a number
// the caller did not hand over cannot name one of those.
int inheritedDescriptor(const char *text);

struct ViewerStart {
    QString homePage;
    QString firstPage;
    QString searchDir;
    int requestFd = 0;
};

// Creates the first window ("sequencer help") and makes it the main window:
// page requests go to it, and closing it closes the other windows too.
SQHelpWindow *openMainWindow(const ViewerStart &start);

// Home page, first page, search directory and request descriptor from the
// arguments left after the toolkit took its own (argv[0] is the program).
ViewerStart viewerStart(int argc, char **argv);
