// The viewer program as the capture program runs it: started with a page
// and the read end of the request pipe, fed requests written byte by byte,
// ended the way a session ends it (SIGTERM closes the windows in order).
// What it shows is read from its trace file.
#include "tests/helpview/vmhelp_stage.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vmtest;

namespace {

// Starts the real viewer as a child process on a staged installation and steers it only from
// outside: by arguments, environment, signals and a pipe of page requests. Each request is a
// signal plus a length and path bytes, and what the viewer did is read from the trace file it
// writes. Since the child runs on its own time, tests wait for a trace line before they send more
// or compare results. Ending it with SIGTERM and waiting for the exit comes before any look at the
// saved history and bookmarks.
const QString overview = QStringLiteral("vm_enoverview_of_the_capture_window.htm");
const QString otherSettings = QStringLiteral("vm_enthe_other_video_settings_window.htm");

class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Created before the viewer is started, because the child can only inherit descriptors
        // that are already open.
        ASSERT_EQ(pipe(requestPipe), 0);
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override
    {
        // Dropping the child first kills and reaps a viewer that a failed test left running, so
        // none is still using the pipe when its ends are closed.
        viewer.reset();
        close(requestPipe[0]);
        close(requestPipe[1]);
    }

    QString trace() const { return home.path() + QStringLiteral("/trace"); }
    QString ostrell() const { return home.path() + QStringLiteral("/.ostrell"); }

    void start(const std::vector<std::string> &pageAndFd)
    {
        std::vector<std::string> args = {(install.path() + QStringLiteral("vmhelp")).toStdString()};
        args.insert(args.end(), pageAndFd.begin(), pageAndFd.end());
        // These entries take precedence over variables of the same name in the test's own
        // environment. The installation path loses its trailing slash for VELMORADIR, and the
        // offscreen platform lets the viewer run without a display.
        viewer = std::make_unique<Child>(args,
            std::vector<std::string> {"HOME=" + home.path().toStdString(),
                "VELMORADIR=" + install.path().chopped(1).toStdString(),
                "VMHELP_TRACE=" + trace().toStdString(), "QT_QPA_PLATFORM=offscreen"});
        // A failed spawn leaves the pid at -1, which kill would take to mean every process it may
        // signal, so nothing may be sent after this fails.
        ASSERT_GT(viewer->pid, 0);
    }
    void startOn(const QString &page)
    {
        start({page.toStdString(), std::to_string(requestPipe[0])});
    }

    void send(const QByteArray &request)
    {
        ::kill(viewer->pid, SIGUSR1);
        // The bytes follow the signal, so the viewer can be woken while the pipe is still empty.
        writeFully(requestPipe[1], request);
    }
    void request(const QString &page)
    {
        const QByteArray path = QFile::encodeName(page);
        // The length counts encoded bytes, not characters: in UTF-8 a single "Ω" counts as two.
        send(requestBytes(int32_t(path.size()), path));
    }

    QStringList shown() const { return linesStartingWith(trace(), QStringLiteral("shown ")); }
    bool showing(const QString &page) const
    {
        // The emptiness check has to come first, because constLast may not be called on an empty
        // list.
        return !shown().isEmpty() && shown().constLast() == page;
    }
    bool traced(const QString &line) const { return lines(trace()).contains(line); }

    // Ends the viewer as a logout does; it closes its window and writes
    // history and bookmarks first.
    void endViewer()
    {
        ::kill(viewer->pid, SIGTERM);
        // An exit status of 0 means the viewer left by itself. Had SIGTERM simply killed it,
        // waitForExit would give 128 + 15 = 143.
        EXPECT_EQ(viewer->waitForExit(), 0);
    }

    StagedInstall install;
    QTemporaryDir home;
    int requestPipe[2] = {-1, -1};
    std::unique_ptr<Child> viewer;
};

TEST_F(Viewer, ShowsFirstPageThenRequestsInOrderEachOnceInHistory)
{
    const QString first = install.page(QStringLiteral("english"), overview);
    const QString second = install.page(QStringLiteral("english"), otherSettings);
    const QString third = install.page(QStringLiteral("english"), QStringLiteral("index.htm"));
    startOn(first);
    ASSERT_TRUE(waitUntil([&] { return showing(first); }));
    ASSERT_TRUE(traced(QStringLiteral("start %1 %2").arg(first).arg(requestPipe[0])));

    // Three requests back to back: their signals may merge into one.
    request(second);
    request(third);
    request(second);
    // Waits for the number of pages, the first plus three requests, because the page asked for
    // last was also shown earlier and its name alone would not prove that all requests were
    // handled.
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 4; }))
        << lines(trace()).join('\n').toStdString();
    EXPECT_EQ(shown(), (QStringList {first, second, third, second}));
    EXPECT_EQ(
        linesStartingWith(trace(), QStringLiteral("history ")), (QStringList {second, third}));

    endViewer();
    EXPECT_EQ(readAll(ostrell() + QStringLiteral("/history")), handEncoded({second, third}));
    // An empty list is still four zero bytes, the count. A missing file would read as no bytes at
    // all, so this also proves that the file was written.
    EXPECT_EQ(readAll(ostrell() + QStringLiteral("/bookmarks")), handEncoded({}));
}

// Paths travel in the locale's encoding, so a page whose path has
// characters beyond Latin-1 can be asked for.
TEST_F(Viewer, RequestedPathBeyondLatin1)
{
    const QString first = install.page(QStringLiteral("english"), overview);
    const QString odd = install.page(QStringLiteral("english"), QStringLiteral("Ωδή 見る.htm"));
    // The installation has no such page, so it is added to the temporary copy.
    writeAll(odd, "<html><head><title>Ode</title></head><body>ode</body></html>");
    startOn(first);
    ASSERT_TRUE(waitUntil([&] { return showing(first); }));
    request(odd);
    ASSERT_TRUE(waitUntil([&] { return showing(odd); })) << lines(trace()).join('\n').toStdString();
    endViewer();
}

TEST_F(Viewer, OverlongRequestIsDiscardedAndTheNextOneShown)
{
    const QString first = install.page(QStringLiteral("english"), overview);
    const QString next = install.page(QStringLiteral("english"), otherSettings);
    startOn(first);
    ASSERT_TRUE(waitUntil([&] { return showing(first); }));

    // All 600 announced bytes are really sent. The viewer has to read past them, or the next
    // request's length would be taken from the middle of the "x" bytes.
    send(requestBytes(600, QByteArray(600, 'x')));
    request(next);
    ASSERT_TRUE(waitUntil([&] { return showing(next); }));
    EXPECT_TRUE(traced(QStringLiteral("discarded 600")));
    // 511 bytes is the longest path taken: it is read whole, not discarded.
    const QByteArray longest =
        (install.path() + QString(511 - install.path().size(), QLatin1Char('y'))).toLatin1();
    ASSERT_EQ(longest.size(), 511);
    // No such page exists; the point is that the path arrives complete and that the request after
    // it is still understood.
    send(requestBytes(511, longest));
    request(first);
    ASSERT_TRUE(waitUntil([&] { return showing(first); }));
    EXPECT_TRUE(traced(QStringLiteral("request ") + QString::fromLatin1(longest)));
    endViewer();
}

// Requests that cannot be taken never hold up the window: it still closes
// in order (its event loop runs) and writes its history.
TEST_F(Viewer, BrokenRequestsDoNotBlockTheWindow)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool stopsReading;
    };
    // In the second case 10 of 100 announced bytes arrive, so the viewer waits for 90 more. In the
    // third only two of the four length bytes arrive, and the viewer is ended while the length is
    // still incomplete.
    const Case cases[] = {
        {"negative length", requestBytes(-5, QByteArray()), true},
        // Given up after a few seconds without the rest: the pipe is out of step.
        {"path bytes that never come", requestBytes(100, QByteArray("/only/part")), true},
        {"length cut short", QByteArray("\x10\x00", 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All rounds use the same trace path, so lines left from the round before would satisfy
        // the waits below too early.
        QFile::remove(trace());
        const QString first = install.page(QStringLiteral("english"), overview);
        const QString later = install.page(QStringLiteral("english"), otherSettings);
        startOn(first);
        ASSERT_TRUE(waitUntil([&] { return showing(first); }));
        send(c.bytes);
        // A later request is sent only once reading has stopped. After the cut-off length its
        // first bytes would be taken as the missing half of that length, so that case sends none.
        if (c.stopsReading) {
            ASSERT_TRUE(waitUntil(
                [&] { return !linesStartingWith(trace(), QStringLiteral("stopped ")).isEmpty(); }));
            request(later);
        }
        endViewer();
        EXPECT_FALSE(shown().contains(later));
        EXPECT_TRUE(traced(QStringLiteral("saved 0 0")));
        // Whatever is left in the pipe belongs to no viewer any more.
        fcntl(requestPipe[0], F_SETFL, O_NONBLOCK);
        char drain[1024];
        // The test itself holds the write end open, so a read from the empty pipe would block
        // instead of reporting the end; in non-blocking mode it fails and ends the loop.
        while (read(requestPipe[0], drain, sizeof drain) > 0) { }
        // The mode belongs to the open pipe, not to one process, so it is reset before the next
        // viewer inherits it.
        fcntl(requestPipe[0], F_SETFL, 0);
    }
}

// A number that names no inherited descriptor gives no requests; the
// announcing signal still does no harm.
TEST_F(Viewer, DescriptorNotHandedOverIsNotRead)
{
    const QString first = install.page(QStringLiteral("english"), overview);
    start({first.toStdString(), "57"});
    // SIGUSR1 ends a process that has not arranged to handle it, so the signals below wait until
    // the viewer is up and has traced its menus.
    ASSERT_TRUE(
        waitUntil([&] { return !linesStartingWith(trace(), QStringLiteral("menus ")).isEmpty(); }));
    EXPECT_TRUE(traced(QStringLiteral("start %1 57").arg(first)));
    ::kill(viewer->pid, SIGUSR1);
    ::kill(viewer->pid, SIGUSR1);
    endViewer();
    EXPECT_EQ(shown(), QStringList {first});
}

TEST_F(Viewer, StartedByHandShowsHomePageAndCreatesUserDirectories)
{
    start({});
    const QString homePage = install.page(QStringLiteral("english"), QStringLiteral("index.htm"));
    ASSERT_TRUE(waitUntil([&] { return showing(homePage); }));
    // Without arguments the viewer picks the home page itself and traces 0 as its descriptor
    // number.
    EXPECT_TRUE(traced(QStringLiteral("start %1 0").arg(homePage)));
    for (const char *dir : {"", "/config", "/library", "/library/audio", "/library/video"})
        EXPECT_TRUE(QFileInfo(ostrell() + QLatin1String(dir)).isDir()) << dir;
    EXPECT_TRUE(QFileInfo::exists(ostrell() + QStringLiteral("/vmglobalrc")));
    endViewer();
}

TEST_F(Viewer, GermanOnlyWithLanguageOneAndAllFourCatalogues)
{
    struct Case {
        const char *what;
        QByteArray globalrc;
        const char *removedCatalogue;
        bool german;
    };
    const Case cases[] = {
        {"Language 1, all catalogues", "[Global Velmora Settings]\nLanguage=1\n", nullptr, true},
        {"vmclass_de.qm missing", "[Global Velmora Settings]\nLanguage=1\n", "vmclass_de.qm",
            false},
        {"olclass_de.qm missing", "[Global Velmora Settings]\nLanguage=1\n", "olclass_de.qm",
            false},
        {"3dtext_de.qm missing", "[Global Velmora Settings]\nLanguage=1\n", "3dtext_de.qm", false},
        {"vmhelp_de.qm missing", "[Global Velmora Settings]\nLanguage=1\n", "vmhelp_de.qm", false},
        {"Language 2", "[Global Velmora Settings]\nLanguage=2\n", nullptr, false},
        {"Language in another group", "[Other]\nLanguage=1\n", nullptr, false},
        {"no Language", "[Global Velmora Settings]\n", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh installation for each case, since a catalogue removed in one would otherwise be
        // missing in all later ones.
        StagedInstall staged;
        QDir().mkpath(ostrell());
        writeAll(ostrell() + QStringLiteral("/vmglobalrc"), c.globalrc);
        if (c.removedCatalogue) {
            ASSERT_TRUE(QFile::remove(staged.path() + QLatin1String(c.removedCatalogue)));
        }
        QFile::remove(trace());
        // Spawned here instead of through start(), which would run the program from the fixture's
        // installation and not from this case's copy.
        viewer = std::make_unique<Child>(
            std::vector<std::string> {(staged.path() + QStringLiteral("vmhelp")).toStdString()},
            std::vector<std::string> {"HOME=" + home.path().toStdString(),
                "VELMORADIR=" + staged.path().chopped(1).toStdString(),
                "VMHELP_TRACE=" + trace().toStdString(), "QT_QPA_PLATFORM=offscreen"});
        const QString language = c.german ? QStringLiteral("german") : QStringLiteral("english");
        const QString homePage = staged.page(language, QStringLiteral("index.htm"));
        ASSERT_TRUE(waitUntil(
            [&] { return !linesStartingWith(trace(), QStringLiteral("menus ")).isEmpty(); }));
        // Checked without a further wait, so this relies on the page being traced before the menus
        // line.
        EXPECT_TRUE(showing(homePage)) << lines(trace()).join('\n').toStdString();
        EXPECT_TRUE(traced(QStringLiteral("language %1").arg(c.german ? 1 : 0)));
        EXPECT_TRUE(
            traced(c.german ? QStringLiteral("menus &Datei|&Gehe zu|Verlauf|Lesezeichen|&Hilfe")
                            : QStringLiteral("menus &File|&Go|History|Bookmarks|&Help")));
        endViewer();
    }
}

}  // namespace
