/*
 * Shows help pages in a QTextBrowser and keeps history, bookmarks and the location box in step
 * with it. Menus, box and links all lead to a new source in the browser, whose sourceChanged
 * signal sets shownSource and calls textChanged, which updates the title, the box, the completion
 * directory and the history. Menu items draw their ids from one rising counter, and two maps lead
 * from id to location. The lists are read from the user's directory in the constructor and written
 * back in the destructor.
 */
#include "helpview/helpwindow.h"

#include "helpview/helpicons.h"
#include "helpview/helptrace.h"
#include "helpview/listfile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>

namespace {

QString ostrellDir()
{
    return QDir::homePath() + QStringLiteral("/.ostrell");
}

// Reads one string list in the data-stream encoding. A file that does not
// decode is moved aside (name + ".damaged") so that writing the lists at
// close does not destroy what it held; the list then starts empty.
QStringList readStringList(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringList list;
    // A read error counts as damage too, since a partly read list would otherwise replace the full
    // one at close.
    if (file.error() != QFileDevice::NoError || !decodeStringList(bytes, list)) {
        file.close();
        // QFile::rename does not overwrite, so an earlier damaged copy has to go first.
        QFile::remove(path + QStringLiteral(".damaged"));
        QFile::rename(path, path + QStringLiteral(".damaged"));
        helpTrace(QStringLiteral("damaged ") + path);
        return {};
    }
    return list;
}

// Replaces the file as a whole: a failed write leaves the old one in place.
void writeStringList(const QString &path, const QStringList &list)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QDataStream out(&file);
    out << list;
    // Without the commit, QSaveFile discards its temporary file and the old list stays.
    if (out.status() == QDataStream::Ok)
        file.commit();
}

// Menu texts show '&' as a mnemonic marker; a location shows it as it is.
QString menuText(const QString &location)
{
    QString text = location;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A '#' in an absolute path may belong to the file name or start a fragment, and the disk decides.
// "/doc/a.htm#top" becomes a.htm with fragment "top" only if no file has the full name and
// /doc/a.htm exists; otherwise the whole text is taken as the file's path.
QUrl urlOf(const QString &location)
{
    if (location.startsWith(QLatin1Char('/'))) {
        const int hash = location.lastIndexOf(QLatin1Char('#'));
        if (hash > 0 && !QFileInfo::exists(location) && QFileInfo::exists(location.left(hash))) {
            QUrl url = QUrl::fromLocalFile(location.left(hash));
            url.setFragment(location.mid(hash + 1));
            return url;
        }
        return QUrl::fromLocalFile(location);
    }
    return QUrl(location);
}

// The reverse of urlOf for local files: the fragment goes back behind a '#', so history and
// bookmarks can lead to the same spot again. An empty URL gives an empty location, which callers
// take as no page.
QString locationOf(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    if (url.isLocalFile()) {
        QString path = url.toLocalFile();
        if (url.hasFragment())
            path += QLatin1Char('#') + url.fragment();
        return path;
    }
    return url.toString();
}

}  // namespace

// The steps depend on each other. The lists must be read before buildMenus fills the menus from
// them, the browser must exist before menus and tool bar connect to it, and sourceChanged must be
// connected before the first page is shown, or shownSource would miss it.
SQHelpWindow::SQHelpWindow(const QString &home, const QString &firstPage, const QString &searchDir,
    QWidget *parent, const char *name)
    : QMainWindow(parent, Qt::Dialog), homePage(home), searchDirectory(searchDir)
{
    // Closing the window thereby runs the destructor, which is what saves the lists.
    setAttribute(Qt::WA_DeleteOnClose);
    if (name)
        setObjectName(QString::fromLatin1(name));

    // Gives resolveLocation and the completion a directory before any page has been shown.
    setPageDir(homePage);
    historyPaths = readStringList(historyFilePath());
    // The file holds the oldest entry first, so the excess is dropped from the front.
    while (historyPaths.size() > maxHistoryEntries)
        historyPaths.removeFirst();
    bookmarkPaths = readStringList(bookmarksFilePath());

    pageView = new QTextBrowser(this);
    pageView->setObjectName(QStringLiteral("pageView"));
    pageView->setSearchPaths({searchDirectory});
    pageView->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A new document comes with a new source. The browser announces it
    // before its own source() follows, so the location is taken from the
    // notification.
    connect(pageView, &QTextBrowser::sourceChanged, this, [this](const QUrl &source) {
        shownSource =
            source.isRelative() && !shownSource.isEmpty() ? shownSource.resolved(source) : source;
        textChanged();
    });
    setCentralWidget(pageView);
    // The location box does not exist yet, so textChanged stops after the title and the trace
    // line. buildToolBar puts this page into the box itself.
    if (!firstPage.isEmpty())
        showLocation(firstPage);

    connect(pageView, qOverload<const QUrl &>(&QTextBrowser::highlighted), this,
        [this](const QUrl &link) { statusBar()->showMessage(link.toString()); });
    resize(640, 700);

    buildMenus();
    buildToolBar(firstPage);
    pageView->setFocus();
}

SQHelpWindow::~SQHelpWindow()
{
    // The child widgets outlive this part of the window; nothing they do
    // while they go may reach it.
    pageView->disconnect(this);
    if (locationBox) {
        locationBox->removeEventFilter(this);
        if (QLineEdit *editor = locationBox->lineEdit())
            editor->removeEventFilter(this);
    }
    // The map yields its values by rising id, which is the order of adding, so the file again
    // holds the oldest entry first.
    historyPaths = historyById.values();
    writeStringList(historyFilePath(), historyPaths);
    bookmarkPaths = bookmarkById.values();
    writeStringList(bookmarksFilePath(), bookmarkPaths);
    helpTrace(QStringLiteral("saved %1 %2").arg(historyPaths.size()).arg(bookmarkPaths.size()));
}

QString SQHelpWindow::historyFilePath()
{
    return ostrellDir() + QStringLiteral("/history");
}

QString SQHelpWindow::bookmarksFilePath()
{
    return ostrellDir() + QStringLiteral("/bookmarks");
}

QString SQHelpWindow::currentLocation() const
{
    return locationOf(shownSource);
}

// The id is kept twice: in the action, where the menu's triggered handler reads it, and as the key
// in menuItems, through which an item is found again to enable or remove it.
QAction *SQHelpWindow::addMenuItem(QMenu *menu, const QString &text, int id)
{
    QAction *action = menu->addAction(text);
    action->setData(id);
    menuItems.insert(id, action);
    return action;
}

void SQHelpWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction *action = addMenuItem(file, tr("&New Window"), nextItemId++);
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_N));
    connect(action, &QAction::triggered, this, &SQHelpWindow::newWindow);
    action = addMenuItem(file, tr("&Open File"), nextItemId++);
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_O));
    connect(action, &QAction::triggered, this, &SQHelpWindow::openFile);
    file->addSeparator();
    action = addMenuItem(file, tr("&Close"), nextItemId++);
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_Q));
    connect(action, &QAction::triggered, this, &QWidget::close);
    action = addMenuItem(file, tr("E&xit"), nextItemId++);
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_X));
    connect(action, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    QMenu *go = menuBar()->addMenu(tr("&Go"));
    go->setObjectName(QStringLiteral("goMenu"));
    backwardItemId = nextItemId++;
    action = addMenuItem(go, tr("&Backward"), backwardItemId);
    action->setIcon(backIcon());
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_Left));
    connect(action, &QAction::triggered, pageView, &QTextBrowser::backward);
    forwardItemId = nextItemId++;
    action = addMenuItem(go, tr("&Forward"), forwardItemId);
    action->setIcon(forwardIcon());
    action->setShortcut(QKeyCombination(Qt::ALT | Qt::Key_Right));
    connect(action, &QAction::triggered, pageView, &QTextBrowser::forward);
    action = addMenuItem(go, tr("&Home"), nextItemId++);
    action->setIcon(homeIcon());
    connect(action, &QAction::triggered, this, &SQHelpWindow::slotHome);

    historyMenu = menuBar()->addMenu(tr("History"));
    historyMenu->setObjectName(QStringLiteral("historyMenu"));
    for (const QString &location : std::as_const(historyPaths))
        addHistoryItem(location);
    connect(historyMenu, &QMenu::triggered, this,
        [this](QAction *item) { histChosen(item->data().toInt()); });

    bookmarkMenu = menuBar()->addMenu(tr("Bookmarks"));
    bookmarkMenu->setObjectName(QStringLiteral("bookmarkMenu"));
    action = addMenuItem(bookmarkMenu, tr("Add Bookmark"), nextItemId++);
    connect(action, &QAction::triggered, this, &SQHelpWindow::addBookmark);
    bookmarkMenu->addSeparator();
    for (const QString &location : std::as_const(bookmarkPaths))
        addBookmarkItem(location);
    // The menu reports all its items here, "Add Bookmark" included. That item's id is not in
    // bookmarkById, so bookmChosen ignores it.
    connect(bookmarkMenu, &QMenu::triggered, this,
        [this](QAction *item) { bookmChosen(item->data().toInt()); });

    menuBar()->addSeparator();
    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    action = addMenuItem(help, tr("&About ..."), nextItemId++);
    connect(action, &QAction::triggered, this, &SQHelpWindow::about);

    QStringList titles;
    for (QAction *menu : menuBar()->actions())
        if (!menu->isSeparator())
            titles << menu->text();
    helpTrace(QStringLiteral("menus ") + titles.join(QLatin1Char('|')));

    // Both start disabled, as a single page has nothing before or after it; from here on the
    // browser's signals set them.
    setBackwardAvailable(false);
    setForwardAvailable(false);
    connect(pageView, &QTextBrowser::backwardAvailable, this, &SQHelpWindow::setBackwardAvailable);
    connect(pageView, &QTextBrowser::forwardAvailable, this, &SQHelpWindow::setForwardAvailable);
}

void SQHelpWindow::buildToolBar(const QString &firstPage)
{
    QToolBar *toolBar = new QToolBar(tr("Toolbar"), this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    addToolBar(Qt::TopToolBarArea, toolBar);

    toolBackward =
        toolBar->addAction(backIcon(), tr("Backward"), pageView, &QTextBrowser::backward);
    toolBackward->setEnabled(false);
    connect(pageView, &QTextBrowser::backwardAvailable, toolBackward, &QAction::setEnabled);
    toolForward =
        toolBar->addAction(forwardIcon(), tr("Forward"), pageView, &QTextBrowser::forward);
    toolForward->setEnabled(false);
    connect(pageView, &QTextBrowser::forwardAvailable, toolForward, &QAction::setEnabled);
    toolBar->addAction(homeIcon(), tr("Home"), this, &SQHelpWindow::slotHome);
    toolBar->addSeparator();

    locationBox = new QComboBox(toolBar);
    locationBox->setObjectName(QStringLiteral("locationBox"));
    locationBox->setEditable(true);
    locationBox->setInsertPolicy(QComboBox::InsertAtTop);
    locationBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    toolBar->addWidget(locationBox);

    // textActivated reports only choices made by the user, so the setCurrentIndex calls in
    // textChanged do not load the page again.
    connect(locationBox, &QComboBox::textActivated, this, &SQHelpWindow::pathSelected);
    locationBox->addItem(firstPage);
    // Keys can reach the box or the line edit inside it, so both are watched; the destructor takes
    // both filters off again.
    locationBox->installEventFilter(this);
    if (QLineEdit *editor = findChild<QLineEdit *>())
        editor->installEventFilter(this);
}

void SQHelpWindow::showLocation(const QString &location)
{
    pageView->setSource(urlOf(resolveLocation(location)));
}

// Locations typed relative to the page shown are taken from its directory,
// so that history and location box hold one form of each location.
QString SQHelpWindow::resolveLocation(const QString &location) const
{
    // Empty texts, absolute paths and URLs with a scheme stay as they are. Otherwise, with
    // /doc/a/y.htm shown, "../b/x.htm" becomes /doc/b/x.htm.
    if (location.isEmpty() || location.startsWith(QLatin1Char('/')) || !QUrl(location).isRelative())
        return location;
    const QString current = currentLocation();
    const QString base =
        current.isEmpty() ? pageDir.absolutePath() : QFileInfo(current).absolutePath();
    return QDir::cleanPath(base + QLatin1Char('/') + location);
}

void SQHelpWindow::setPageDir(const QString &location)
{
    pageDir = QDir(QFileInfo(location).absolutePath(), QStringLiteral("*.htm*"),
        QDir::Name | QDir::IgnoreCase, QDir::AllEntries);
    // The listing is taken once for each directory set, so completeLocation need not list the
    // directory at every key. The sort by name decides which of several matching pages is offered
    // first.
    pageDirFiles = pageDir.entryList();
}

bool SQHelpWindow::historyHolds(const QString &location) const
{
    for (const QString &held : historyById)
        if (held == location)
            return true;
    return false;
}

void SQHelpWindow::addHistoryItem(const QString &location)
{
    // A location already held keeps its old place and does not become the newest.
    if (historyHolds(location))
        return;
    const int id = nextItemId++;
    addMenuItem(historyMenu, menuText(location), id);
    historyById.insert(id, location);
    helpTrace(QStringLiteral("history ") + location);
    // The history keeps its newest entries, as many during a session as it
    // keeps on reading.
    while (historyById.size() > maxHistoryEntries) {
        // Ids only rise, so the smallest key is the oldest entry.
        const int oldest = historyById.firstKey();
        historyById.remove(oldest);
        // Taken out of menuItems before it is deleted, so that no pointer to the dead action stays
        // there.
        if (QAction *action = menuItems.take(oldest)) {
            historyMenu->removeAction(action);
            delete action;
        }
    }
}

// Unlike the history, bookmarks have neither a bound nor a check for duplicates: adding a page
// twice gives two items.
void SQHelpWindow::addBookmarkItem(const QString &location)
{
    const int id = nextItemId++;
    addMenuItem(bookmarkMenu, menuText(location), id);
    bookmarkById.insert(id, location);
}

void SQHelpWindow::pathSelected(const QString &location)
{
    // Resolved before showLocation changes the page that relative names are taken from.
    // showLocation resolves again, but leaves the absolute result unchanged.
    const QString resolved = resolveLocation(location);
    showLocation(resolved);
    setPageDir(resolved);
    // The box has already inserted the typed text at its top, so for an absolute path textChanged
    // finds it there and returns before it reaches the history. If textChanged did add it,
    // addHistoryItem drops the second call.
    addHistoryItem(resolved);
}

void SQHelpWindow::setBackwardAvailable(bool available)
{
    if (QAction *item = menuItems.value(backwardItemId))
        item->setEnabled(available);
}

void SQHelpWindow::setForwardAvailable(bool available)
{
    if (QAction *item = menuItems.value(forwardItemId))
        item->setEnabled(available);
}

void SQHelpWindow::textChanged()
{
    const QString location = currentLocation();
    const QString title = pageView->documentTitle();
    setWindowTitle(title.isEmpty() ? location : title);
    helpTrace(QStringLiteral("shown ") + location);
    // locationBox is still null while the constructor shows the first page.
    if (location.isEmpty() || !locationBox)
        return;
    setPageDir(location);
    // A known location is selected where it stands, a new one goes on top. Starting from F, a
    // visit to B gives B, F; going back to F selects index 1 and leaves the order and the history
    // alone.
    const int held = locationBox->findText(location, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (held >= 0) {
        locationBox->setCurrentIndex(held);
        return;
    }
    locationBox->insertItem(0, location);
    locationBox->setCurrentIndex(0);
    addHistoryItem(location);
}

void SQHelpWindow::about()
{
    QMessageBox::about(this, tr("About Velmora Help"),
        tr("<h3>Velmora Help</h3>"
           "<p>The help viewer of the Velmora DV suite by Ostrell. It shows the help pages "
           "of the capture program and keeps your history and bookmarks between sessions.</p>"
           "<p>Type a file name into the location box to open another page; the box "
           "completes the names of the pages in the current directory.</p>"
           "<p>Velmora and Ostrell are names of their owner. This program comes with "
           "no warranty of any kind.</p>"));
}

void SQHelpWindow::openFile()
{
    const QString name = QFileDialog::getOpenFileName(this);
    if (!name.isEmpty())
        showLocation(name);
}

void SQHelpWindow::newWindow()
{
    // Without a parent the new window is not destroyed along with this one; WA_DeleteOnClose frees
    // it.
    auto *window = new SQHelpWindow(homePage, currentLocation(), searchDirectory, nullptr, nullptr);
    window->show();
}

void SQHelpWindow::histChosen(int id)
{
    const auto found = historyById.constFind(id);
    if (found != historyById.cend())
        showLocation(found.value());
}

void SQHelpWindow::bookmChosen(int id)
{
    const auto found = bookmarkById.constFind(id);
    if (found != bookmarkById.cend())
        showLocation(found.value());
}

void SQHelpWindow::addBookmark()
{
    const QString location = currentLocation();
    if (!location.isEmpty())
        addBookmarkItem(location);
}

void SQHelpWindow::slotHome()
{
    showLocation(homePage);
}

// Completes the name being typed in the location box from the pages of the
// current page's directory; the completed rest stays selected so that the
// next key overwrites it.
bool SQHelpWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!locationBox || (watched != locationBox && watched != locationBox->lineEdit()) ||
        event->type() != QEvent::KeyPress)
        return false;
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    // Backspace, arrows and other control keys carry no printable character and go on to the
    // editor. A true result swallows the key, because the completed text already contains it.
    if (typed.size() != 1 || !typed.at(0).isPrint())
        return false;
    return completeLocation(typed.at(0));
}

bool SQHelpWindow::completeLocation(QChar typed)
{
    QLineEdit *editor = locationBox->lineEdit();
    if (!editor)
        return false;
    // The selected rest of the last completion goes first, or it would count as typed text.
    if (editor->hasSelectedText())
        editor->del();
    const QString text = editor->text();
    const int cursor = editor->cursorPosition();
    // The prefix is what stands behind the last slash plus the new key, which the editor has not
    // inserted yet. With "/doc/" in the box and 'i' typed it is "i"; if /doc is the page directory
    // and index.htm the first match, the text becomes /doc/index.htm.
    const QString prefix = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1).left(cursor) + typed;

    for (const QString &entry : std::as_const(pageDirFiles)) {
        if (entry.isEmpty() || !entry.startsWith(prefix))
            continue;
        const QString completed = pageDir.canonicalPath() + QLatin1Char('/') + entry;
        editor->setText(completed);
        const int start = qMin(cursor + 1, int(completed.size()));
        // The negative length selects backwards and leaves the cursor at the front of the
        // selection, where the next key belongs. For /doc/index.htm with the cursor at 5 before
        // the key, start is 6 and the call is setSelection(14, -8), which marks "ndex.htm".
        editor->setSelection(int(completed.size()), start - int(completed.size()));
        return true;
    }
    return false;
}
