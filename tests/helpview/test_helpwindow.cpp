// The help window driven in-process: history and bookmarks files (checked
// against bytes encoded by hand), the History menu and location box, the
// caption, navigation state, location completion and New Window.
#include "helpview/helpstartup.h"
#include "helpview/helpwindow.h"
#include "tests/helpview/vmhelp_stage.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

using namespace vmtest;

namespace {

// Runs real help windows inside the test process and compares what they show and save with
// expected values. The fixture gives each test a fresh home directory and a fresh directory of
// small pages, then a test drives a window through its slots, menu actions or key events. Results
// are read from the menus, caption, location box and page view, or from the history and bookmarks
// files. Those files are written when a window closes, so a test must wait for the window to be
// gone before it reads them. Windows alive at the same time share one home directory, and the last
// to close decides what the files hold.
QApplication &application()
{
    // QApplication keeps references to argc and argv, so both must stay valid for as long as the
    // application object lives; locals without static would be gone after the first call.
    static int argc = 1;
    static char name[] = "test_helpwindow";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the toolkit's input devices must not outlive it at exit.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

void page(const QString &path, const QString &title, const QString &body)
{
    // The two-argument form of arg fills both places in one pass, so a "%2" inside a title would
    // not be replaced by the body. An empty title still writes an empty title element, which the
    // caption test relies on for b.htm.
    writeAll(path,
        QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>")
            .arg(title, body)
            .toUtf8());
}

// Locations behind the items of a History or Bookmarks menu, in menu order.
QStringList menuLocations(QMenu *menu)
{
    QStringList locations;
    for (QAction *action : menu->actions()) {
        // Separators and the fixed "Add Bookmark" entry are not locations; skipping them lets one
        // helper serve both menus.
        if (action->isSeparator() || action->text() == QStringLiteral("Add Bookmark"))
            continue;
        // A single ampersand in menu text marks a shortcut letter, so a literal one has to be
        // doubled there. Undoing that turns "Töne && Bilder.htm" back into the stored "Töne &
        // Bilder.htm".
        locations << action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return locations;
}

// Texts are compared exactly, shortcut ampersands included, so "&Go" matches and "Go" does not.
// The result is null when the menu or the item is absent, and callers that trigger it directly
// depend on the item being there.
QAction *menuItem(QMainWindow *window, const QString &menuTitle, const QString &itemText)
{
    for (QAction *menu : window->menuBar()->actions())
        if (menu->text() == menuTitle && menu->menu())
            for (QAction *item : menu->menu()->actions())
                if (item->text() == itemText)
                    return item;
    return nullptr;
}

class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No widget may be created before the application object exists, so this comes ahead of
        // everything else.
        application();
        ASSERT_TRUE(home.isValid() && pages.isValid());
        // Set before a window is opened, so that its history and bookmarks come from this test's
        // own directory and nothing carries over from another test.
        qputenv("HOME", home.path().toLocal8Bit());
        // Tests write history and bookmarks files before opening a window, and writeAll does not
        // create missing directories.
        QDir().mkpath(home.path() + QStringLiteral("/.ostrell"));
        page(at("a.htm"), QStringLiteral("Capture window"),
            QStringLiteral("<a href=\"b.htm\">next</a>"));
        page(at("b.htm"), QString(), QStringLiteral("second page"));
        page(at("index.htm"), QStringLiteral("Contents"), QStringLiteral("home"));
        page(at("intro.html"), QStringLiteral("Intro"), QStringLiteral("intro"));
        writeAll(at("z.txt"), "not a page");
    }
    void TearDown() override
    {
        // Deleting one window can take others with it. A guarded pointer turns null when its
        // window is destroyed, and deleting null does nothing, so no window is deleted twice.
        QList<QPointer<SQHelpWindow>> windows;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<SQHelpWindow *>(widget))
                windows << window;
        for (const QPointer<SQHelpWindow> &window : windows)
            delete window.data();
    }

    QString at(const char *name) const
    {
        return pages.path() + QLatin1Char('/') + QLatin1String(name);
    }
    QString historyFile() const { return home.path() + QStringLiteral("/.ostrell/history"); }
    QString bookmarksFile() const { return home.path() + QStringLiteral("/.ostrell/bookmarks"); }

    SQHelpWindow *open(const QString &first)
    {
        // The index page is passed as the target of Go/Home, while the second argument is the page
        // shown at the start. The tests expect that starting page to stay out of the history.
        auto *window =
            new SQHelpWindow(at("index.htm"), first, pages.path(), nullptr, "sequencer help");
        window->show();
        return window;
    }
    // Closing deletes the window (later, from the event loop), which writes
    // both files.
    static void closeAndWait(SQHelpWindow *window)
    {
        QPointer<SQHelpWindow> guard(window);
        window->close();
        // No event loop is running here, so deferred deletes are delivered explicitly instead of
        // being left to processEvents. The limit of 100 rounds makes a window that never goes away
        // fail the assertion below rather than hang the test.
        for (int i = 0; guard && i < 100; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        // A fatal assertion in a helper returns from the helper only; the calling test goes on
        // with its next line.
        ASSERT_TRUE(guard.isNull());
    }
    static QMenu *history(SQHelpWindow *w)
    {
        return w->findChild<QMenu *>(QStringLiteral("historyMenu"));
    }
    static QMenu *bookmarks(SQHelpWindow *w)
    {
        return w->findChild<QMenu *>(QStringLiteral("bookmarkMenu"));
    }
    static QComboBox *box(SQHelpWindow *w)
    {
        return w->findChild<QComboBox *>(QStringLiteral("locationBox"));
    }

    QTemporaryDir home;
    QTemporaryDir pages;
};

TEST_F(HelpWindow, LongHistoryComesBackAsItsLastTwentyAndIsWrittenBackWithNewPages)
{
    QStringList stored;
    for (int i = 1; i <= 25; ++i)
        stored << QStringLiteral("/opt/Velmora/doc/english/page%1.htm").arg(i);
    // Index 24 is the last of the 25 entries, so this one is among those kept. It covers both a
    // character outside ASCII and the ampersand that menus treat specially.
    stored[24] = QStringLiteral("/opt/Velmora/doc/english/Töne & Bilder.htm");
    writeAll(historyFile(), handEncoded(stored));

    SQHelpWindow *window = open(at("index.htm"));
    // Dropping the first 5 of 25 leaves twenty: page6 to page24, then the entry with the
    // ampersand.
    EXPECT_EQ(menuLocations(history(window)), stored.mid(5));

    // The history is already full with twenty entries, so these two visits push out page6 and
    // page7. What remains is 18 stored entries, starting with page8 at index 7, followed by a.htm
    // and b.htm.
    window->pathSelected(at("a.htm"));
    window->pathSelected(at("b.htm"));
    // New pages push the oldest out: the history stays at twenty.
    const QStringList kept = stored.mid(7) + QStringList {at("a.htm"), at("b.htm")};
    EXPECT_EQ(menuLocations(history(window)), kept);
    closeAndWait(window);
    EXPECT_EQ(readAll(historyFile()), handEncoded(kept));
}

TEST_F(HelpWindow, PageVisitedTwiceIsInHistoryAndLocationBoxOnce)
{
    SQHelpWindow *window = open(at("index.htm"));
    window->pathSelected(at("a.htm"));
    // The same page again, typed into the location box.
    QLineEdit *editor = box(window)->lineEdit();
    editor->setText(at("a.htm"));
    // An editable combo box can add typed text to its list by itself on Return, so this route
    // could produce a second entry that pathSelected alone would not.
    QTest::keyClick(editor, Qt::Key_Return);
    window->pathSelected(at("a.htm"));

    EXPECT_EQ(window->currentLocation(), at("a.htm"));
    EXPECT_EQ(menuLocations(history(window)), QStringList {at("a.htm")});
    int inBox = 0;
    // Each comparison adds 0 or 1, so the sum is the number of entries equal to the page.
    for (int i = 0; i < box(window)->count(); ++i)
        inBox += box(window)->itemText(i) == at("a.htm");
    EXPECT_EQ(inBox, 1);
}

TEST_F(HelpWindow, CaptionLocationHistoryAndBookmarkOfAPage)
{
    SQHelpWindow *window = open(at("index.htm"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Contents"));
    window->pathSelected(at("a.htm"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Capture window"));
    EXPECT_EQ(box(window)->currentText(), at("a.htm"));
    // Only a.htm is listed: index.htm was the starting page and is not recorded as a visit.
    EXPECT_EQ(menuLocations(history(window)), QStringList {at("a.htm")});

    menuItem(window, QStringLiteral("Bookmarks"), QStringLiteral("Add Bookmark"))->trigger();
    EXPECT_EQ(menuLocations(bookmarks(window)), QStringList {at("a.htm")});

    // A page without a title shows its location as caption.
    window->pathSelected(at("b.htm"));
    EXPECT_EQ(window->windowTitle(), at("b.htm"));

    closeAndWait(window);
    EXPECT_EQ(readAll(bookmarksFile()), handEncoded({at("a.htm")}));

    // The next window reads the bookmark back and shows it on demand.
    SQHelpWindow *next = open(at("index.htm"));
    // The bookmark read from the file comes after the fixed entries of the menu, so it is the last
    // action.
    QAction *saved = bookmarks(next)->actions().constLast();
    ASSERT_EQ(saved->text(), at("a.htm"));
    saved->trigger();
    EXPECT_EQ(next->currentLocation(), at("a.htm"));
}

// A page that cannot be read is the browser's to handle: nothing breaks,
// and the request is remembered like any other.
TEST_F(HelpWindow, MissingPageLeavesTheWindowUsable)
{
    SQHelpWindow *window = open(at("a.htm"));
    window->pathSelected(at("missing.htm"));
    EXPECT_TRUE(menuLocations(history(window)).contains(at("missing.htm")));
    window->pathSelected(at("b.htm"));
    EXPECT_EQ(window->currentLocation(), at("b.htm"));
    // Moving on to another page neither drops the failed request from the history nor records it a
    // second time.
    EXPECT_EQ(menuLocations(history(window)).count(at("missing.htm")), 1);
}

TEST_F(HelpWindow, HistoryItemShowsItsPageAndUnknownIdsDoNothing)
{
    // Written before the window is opened, because the stored lists are read when a window is
    // created.
    writeAll(historyFile(), handEncoded({at("a.htm"), at("b.htm")}));
    SQHelpWindow *window = open(at("index.htm"));
    // History entries stand at the start of the menu in file order, so index 1 is the second
    // stored page, b.htm.
    history(window)->actions().at(1)->trigger();
    EXPECT_EQ(window->currentLocation(), at("b.htm"));
    // Neither number belongs to a menu entry, so both calls must leave the current page as it is.
    window->histChosen(-1);
    window->bookmChosen(12345);
    EXPECT_EQ(window->currentLocation(), at("b.htm"));
}

TEST_F(HelpWindow, DamagedHistoryFileIsKeptAsideAndReplaced)
{
    // Cut short; and a count of 2^31 - 1 entries in a file of 12 bytes,
    // which must be found out before anything is reserved for it.
    const QByteArray huge = QByteArray::fromHex("7fffffff") + handEncoded({"ab"}).mid(4);
    // The 20 bytes kept are the count 2, the first string's length and six UTF-16 units of its
    // text (4 + 4 + 12), so the data ends inside the first path.
    for (const QByteArray &damaged : {handEncoded({at("a.htm"), at("b.htm")}).left(20), huge}) {
        writeAll(historyFile(), damaged);
        SQHelpWindow *window = open(at("index.htm"));
        EXPECT_TRUE(menuLocations(history(window)).isEmpty());
        // Checked while the window is still open: the damaged file is set aside on loading, not on
        // closing. In the second round a copy from the first is already there and has to give way
        // to the new bytes.
        EXPECT_EQ(readAll(historyFile() + QStringLiteral(".damaged")), damaged);
        window->pathSelected(at("a.htm"));
        closeAndWait(window);
        EXPECT_EQ(readAll(historyFile()), handEncoded({at("a.htm")}));
    }
}

TEST_F(HelpWindow, BackwardAndForwardFollowTheBrowser)
{
    SQHelpWindow *window = open(at("a.htm"));
    QAction *menuBack = menuItem(window, QStringLiteral("&Go"), QStringLiteral("&Backward"));
    QAction *menuForward = menuItem(window, QStringLiteral("&Go"), QStringLiteral("&Forward"));
    QToolBar *toolBar = window->findChild<QToolBar *>(QStringLiteral("toolBar"));
    // The buttons are taken by position, so the text checks below make sure that a reordered
    // toolbar fails clearly instead of testing the wrong action.
    QAction *toolBack = toolBar->actions().at(0);
    QAction *toolForward = toolBar->actions().at(1);
    ASSERT_TRUE(menuBack && menuForward);
    ASSERT_EQ(toolBack->text(), QStringLiteral("Backward"));
    ASSERT_EQ(toolForward->text(), QStringLiteral("Forward"));
    for (QAction *a : {menuBack, menuForward, toolBack, toolForward})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

    // Following the link on the page.
    QTextBrowser *browser = window->findChild<QTextBrowser *>(QStringLiteral("pageView"));
    // The relative address resolves against the page being shown. The call goes to the browser
    // directly, past pathSelected, so the window has to learn of the move from the browser itself.
    browser->setSource(QUrl(QStringLiteral("b.htm")));
    EXPECT_EQ(window->currentLocation(), at("b.htm"));
    EXPECT_TRUE(menuBack->isEnabled() && toolBack->isEnabled());
    EXPECT_FALSE(menuForward->isEnabled() || toolForward->isEnabled());

    // Only one step was taken, so going back uses up the backward history and leaves one page
    // ahead: the enabled states swap.
    menuBack->trigger();
    EXPECT_EQ(window->currentLocation(), at("a.htm"));
    EXPECT_TRUE(menuForward->isEnabled() && toolForward->isEnabled());
    EXPECT_FALSE(menuBack->isEnabled() || toolBack->isEnabled());
}

TEST_F(HelpWindow, MenusCarryTheirAcceleratorsAndHome)
{
    SQHelpWindow *window = open(at("a.htm"));
    QStringList titles;
    for (QAction *menu : window->menuBar()->actions())
        if (!menu->isSeparator())
            titles << menu->text();
    EXPECT_EQ(titles, (QStringList {"&File", "&Go", "History", "Bookmarks", "&Help"}));

    // An empty key string stands for an item without a shortcut, since an empty key sequence
    // converts to an empty string.
    const struct {
        const char *menu, *item, *keys;
    } rows[] = {{"&File", "&New Window", "Alt+N"}, {"&File", "&Open File", "Alt+O"},
        {"&File", "&Close", "Alt+Q"}, {"&File", "E&xit", "Alt+X"}, {"&Go", "&Backward", "Alt+Left"},
        {"&Go", "&Forward", "Alt+Right"}, {"&Go", "&Home", ""}, {"&Help", "&About ...", ""}};
    for (const auto &row : rows) {
        QAction *item = menuItem(window, QLatin1String(row.menu), QLatin1String(row.item));
        ASSERT_TRUE(item) << row.item;
        EXPECT_EQ(item->shortcut().toString(QKeySequence::PortableText), QLatin1String(row.keys))
            << row.item;
    }
    menuItem(window, QStringLiteral("&Go"), QStringLiteral("&Home"))->trigger();
    EXPECT_EQ(window->currentLocation(), at("index.htm"));
}

TEST_F(HelpWindow, OpenFileCancelledChangesNothing)
{
    SQHelpWindow *window = open(at("a.htm"));
    bool dialogSeen = false;
    // Triggering Open File blocks while its modal dialog is up. The timer is therefore queued
    // first and fires from the dialog's own event loop, where it can close the dialog; without it
    // the test would wait for a user.
    QTimer::singleShot(0, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            dialogSeen = true;
            dialog->close();
        }
    });
    menuItem(window, QStringLiteral("&File"), QStringLiteral("&Open File"))->trigger();
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(window->currentLocation(), at("a.htm"));
    EXPECT_TRUE(menuLocations(history(window)).isEmpty());
}

TEST_F(HelpWindow, NewWindowOpensOnTheCurrentPageWithItsOwnMenus)
{
    SQHelpWindow *window = open(at("index.htm"));
    window->pathSelected(at("a.htm"));
    menuItem(window, QStringLiteral("&File"), QStringLiteral("&New Window"))->trigger();

    SQHelpWindow *second = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *w = qobject_cast<SQHelpWindow *>(widget); w && w != window)
            second = w;
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->currentLocation(), at("a.htm"));
    // Each window keeps its own list: b.htm appears only in the second window's history, and
    // a.htm, where that window started, only in the first's.
    second->pathSelected(at("b.htm"));
    EXPECT_EQ(menuLocations(history(window)), QStringList {at("a.htm")});
    EXPECT_EQ(menuLocations(history(second)), QStringList {at("b.htm")});
}

// The first window is the main window: closing it ends the viewer, and the
// other windows close with it, each writing the lists in turn.
TEST_F(HelpWindow, ClosingTheMainWindowClosesTheOthers)
{
    writeAll(bookmarksFile(), handEncoded({at("b.htm")}));
    SQHelpWindow *main = openMainWindow({at("index.htm"), at("a.htm"), pages.path(), 0});
    EXPECT_EQ(CurrentHelpWindow, main);
    EXPECT_EQ(main->objectName(), QStringLiteral("sequencer help"));
    menuItem(main, QStringLiteral("&File"), QStringLiteral("&New Window"))->trigger();
    QPointer<SQHelpWindow> other;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *w = qobject_cast<SQHelpWindow *>(widget); w && w != main)
            other = w;
    ASSERT_TRUE(other);
    // Gives the two windows different histories: the main window has none, the other has b.htm.
    // The file read at the end thus shows which of them wrote last.
    other->pathSelected(at("b.htm"));

    closeAndWait(main);
    EXPECT_EQ(CurrentHelpWindow, nullptr);
    // The main window being gone does not mean the other one is yet; its deferred delete may need
    // further rounds.
    for (int i = 0; other && i < 100; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(other.isNull());
    // The other window closed last: its lists decide the files.
    EXPECT_EQ(readAll(historyFile()), handEncoded({at("b.htm")}));
    EXPECT_EQ(readAll(bookmarksFile()), handEncoded({at("b.htm")}));
}

// Completion from the pages of the current page's directory: after each
// key, the editor text and the selected (completed) rest.
TEST_F(HelpWindow, LocationBoxCompletesPageNames)
{
    SQHelpWindow *window = open(at("a.htm"));
    QLineEdit *editor = box(window)->lineEdit();
    // The completed text is expected with symbolic links resolved, which matters where the
    // temporary directory is reached through one.
    const QString dir = QDir(pages.path()).canonicalPath() + QLatin1Char('/');
    const struct {
        char key;
        QString text, selected;
    } steps[] = {
        {'i', dir + "index.htm", "ndex.htm"}, {'n', dir + "index.htm", "dex.htm"},
        {'t', dir + "intro.html", "ro.html"},
        {'x', dir + "intx", ""},  // no page starts so: the key is typed as usual
    };
    editor->setText(dir);
    editor->setCursorPosition(int(dir.size()));
    // The steps build on each other, as a typed key replaces the selected rest. After "i" the rest
    // "ndex.htm" is selected; "n" leaves "in", which still completes to index.htm, and "t" leaves
    // "int", which only intro.html fits.
    for (const auto &step : steps) {
        QTest::keyClick(editor, step.key);
        EXPECT_EQ(editor->text(), step.text) << step.key;
        EXPECT_EQ(editor->selectedText(), step.selected) << step.key;
    }

    // 'z.txt' is not a page; non-printable keys go through unchanged.
    editor->setText(dir);
    editor->setCursorPosition(int(dir.size()));
    QTest::keyClick(editor, 'z');
    EXPECT_EQ(editor->text(), dir + "z");
    QTest::keyClick(editor, Qt::Key_Left);
    // Typing "z" put the cursor one past the directory text; Left moves it back by one and must
    // not start a completion.
    EXPECT_EQ(editor->cursorPosition(), int(dir.size()));
    EXPECT_EQ(editor->text(), dir + "z");

    // Return takes the text in the box as the location to show.
    editor->setText(dir + "intro.html");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(window->currentLocation(), dir + "intro.html");
    EXPECT_TRUE(menuLocations(history(window)).contains(dir + "intro.html"));
}

}  // namespace
