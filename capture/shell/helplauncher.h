// Context help of the capture program: turns a help id into the path of an
// HTML page and shows it in the help viewer vmhelp. The first request starts
// the viewer; later requests go to the running viewer as SIGUSR1 followed by
// a page request on a pipe (a 32-bit length in host byte order, then the
// path's Latin-1 bytes). A viewer that has ended is started again.
#pragma once

#include <QMap>
#include <QString>

class QWidget;

// Help id to page file name, English and German.
extern QMap<int, QString> helpmapenglish;
extern QMap<int, QString> helpmapgerman;
// 1 selects the German pages, any other value the English ones.
extern int vmLanguage;
// Process id of the viewer last started; 0 while none is recorded.
extern int HelpBrowserPID;
// The request pipe: [0] read end (handed to every viewer), [1] write end.
// Both are -1 until the first request creates the pipe.
extern int pipe_to_HelpBrowser[2];

// The longest path a viewer takes in one request (it reads into 512 bytes
// including the terminating zero).
constexpr int maxHelpRequestPath = 511;

// Fills both help tables. Called first thing in main.
void setupHelpIds();

// Shows the page for helpId. The parent is not used; popup help does not
// exist and is reported, then handled as an ordinary request.
void OLDisplayHelp(QWidget *parent, int helpId, bool popup);

// At program end: kills and reaps a viewer that still runs, only reaps one
// that has ended. Afterwards HelpBrowserPID is 0.
void endHelpBrowser();

// The directory in which the pages are looked for (with a trailing slash):
// the suite's data directory (common/paths), the viewer being taken from the
// suite's programs. setHelpInstallDir takes both from one directory that
// holds the viewer and doc/ (tests point it at a staged copy).
QString helpInstallDir();
void setHelpInstallDir(const QString &dir);

// The page path for an id in the current language, as OLDisplayHelp builds
// it (an unknown id yields the language directory and is added to the table
// with an empty page name).
QString helpPagePath(int helpId);

// The default style sheet that rich text of the capture program uses; the
// launcher sets it up on every request (head hidden, dl and dt as blocks).
QString richTextDefaultStyleSheet();
