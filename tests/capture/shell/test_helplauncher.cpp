// The help launcher against a stand-in viewer that records its arguments
// and the raw request bytes, and against the real viewer staged in a
// temporary installation directory.
#include "capture/shell/helplauncher.h"
#include "tests/helpview/vmhelp_stage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtGlobal>

using namespace vmtest;

namespace {

QStringList debugMessages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugMessages << text;
}

const QString overview = QStringLiteral("vm_enoverview_of_the_capture_window.htm");
const QString otherSettings = QStringLiteral("vm_enthe_other_video_settings_window.htm");
const QString otherSettingsGerman = QStringLiteral("vm_desonstige_videoformateinstellunge.htm");

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installDir.isValid());
        fakeInstall = installDir.path() + QLatin1Char('/');
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(FAKE_VMHELP), fakeInstall + QStringLiteral("vmhelp")));
        QFile::setPermissions(
            fakeInstall + QStringLiteral("vmhelp"), QFile::ReadOwner | QFile::ExeOwner);
        qputenv("FAKE_VMHELP_LOG", log().toLocal8Bit());
        qunsetenv("FAKE_VMHELP_MODE");
        setHelpInstallDir(fakeInstall);
        vmLanguage = 0;
        setupHelpIds();
        debugMessages.clear();
        qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        endHelpBrowser();
        qInstallMessageHandler(nullptr);
        setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));
    }

    QString log() const { return installDir.path() + QStringLiteral("/fake.log"); }
    QString page(const QString &language, const QString &name) const
    {
        return fakeInstall + QStringLiteral("doc/") + language + QLatin1Char('/') + name;
    }
    QStringList argsLogged() const { return linesStartingWith(log(), QStringLiteral("args ")); }
    QStringList requestsLogged() const
    {
        return linesStartingWith(log(), QStringLiteral("request "));
    }
    // A viewer is ready once it has set up its signal handling.
    void waitReady(int viewers)
    {
        ASSERT_TRUE(waitUntil(
            [&] { return linesStartingWith(log(), QStringLiteral("ready ")).size() == viewers; }));
    }
    // Ends the viewer as a user closing it would; it stays unreaped for the
    // launcher to find.
    static void viewerEnds(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return isZombie(pid); }));
    }
    QString expectedArgs(const QString &pagePath) const
    {
        return fakeInstall + QStringLiteral("vmhelp ") + pagePath + QLatin1Char(' ') +
            QString::number(pipe_to_HelpBrowser[0]);
    }

    // A directory name beyond Latin-1: paths go to the viewer in the
    // locale's encoding.
    QTemporaryDir installDir {QDir::tempPath() + QStringLiteral("/velmora-Ωδή-見る-XXXXXX")};
    QString fakeInstall;
};

TEST_F(Launcher, PagePathsForKnownAndUnknownIds)
{
    EXPECT_EQ(helpPagePath(1), page(QStringLiteral("english"), overview));
    EXPECT_EQ(helpPagePath(4), page(QStringLiteral("english"), otherSettings));
    vmLanguage = 1;
    EXPECT_EQ(helpPagePath(1),
        page(QStringLiteral("german"), QStringLiteral("vm_develmora_videocapture_hauptfens.htm")));
    EXPECT_EQ(helpPagePath(4), page(QStringLiteral("german"), otherSettingsGerman));
    vmLanguage = 0;
    EXPECT_TRUE(debugMessages.isEmpty());

    EXPECT_EQ(helpPagePath(2), fakeInstall + QStringLiteral("doc/english/"));
    EXPECT_EQ(debugMessages, QStringList {QStringLiteral("No help entry for id 2")});
    EXPECT_TRUE(helpmapenglish.contains(2));
    EXPECT_TRUE(helpmapenglish.value(2).isEmpty());
}

TEST(LauncherDefaults, ViewerAndPagesUnderTheInstallationDirectory)
{
    // The build's installation directory, with its slash however it was given.
    QString compiledIn = QStringLiteral(VELMORA_INSTALL_DIR);
    if (!compiledIn.endsWith(QLatin1Char('/')))
        compiledIn += QLatin1Char('/');
    EXPECT_EQ(helpInstallDir(), compiledIn);
    setupHelpIds();
    EXPECT_EQ(helpPagePath(1), compiledIn + QStringLiteral("doc/english/") + overview);
}

// Every help id opens a page of the source tree in both languages, and every
// link of every page leads to a page (and anchor) that exists.
TEST(HelpPages, EveryIdHasAPageInBothLanguagesAndEveryLinkResolves)
{
    const QString docDir = QStringLiteral(VMHELP_DOC_DIR);
    setHelpInstallDir(QFileInfo(docDir).path() + QLatin1Char('/'));
    setupHelpIds();
    EXPECT_EQ(helpmapenglish.keys(), (QList<int> {1, 4}));
    EXPECT_EQ(helpmapgerman.keys(), (QList<int> {1, 4}));
    for (int language : {0, 1}) {
        vmLanguage = language;
        for (int id : helpmapenglish.keys()) {
            EXPECT_TRUE(QFileInfo(helpPagePath(id)).isFile()) << helpPagePath(id).toStdString();
        }
    }
    vmLanguage = 0;
    setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));

    const QRegularExpression title(QStringLiteral("<title>[^<]+</title>"));
    const QRegularExpression link(QStringLiteral("href=\"([^\"#:]*)(?:#([^\"]*))?\""));
    for (const char *language : {"english", "german"}) {
        const QDir dir(docDir + QLatin1Char('/') + QLatin1String(language));
        const QStringList pages = dir.entryList({QStringLiteral("*.htm")}, QDir::Files);
        EXPECT_GE(pages.size(), 3) << language;
        for (const QString &page : pages) {
            SCOPED_TRACE(page.toStdString());
            const QString text = QString::fromUtf8(readAll(dir.filePath(page)));
            EXPECT_TRUE(title.match(text).hasMatch());
            for (auto it = link.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QString target = m.captured(1).isEmpty() ? page : m.captured(1);
                ASSERT_TRUE(QFileInfo(dir.filePath(target)).isFile()) << target.toStdString();
                if (!m.captured(2).isEmpty()) {
                    const QString targetText = QString::fromUtf8(readAll(dir.filePath(target)));
                    EXPECT_TRUE(
                        targetText.contains(QStringLiteral("name=\"%1\"").arg(m.captured(2))))
                        << target.toStdString() << "#" << m.captured(2).toStdString();
                }
            }
        }
    }
}

TEST_F(Launcher, StartsTheViewerThenSendsSignalAndLengthPrefixedPath)
{
    OLDisplayHelp(nullptr, 1, false);
    ASSERT_GT(HelpBrowserPID, 0);
    const pid_t first = HelpBrowserPID;
    waitReady(1);
    EXPECT_EQ(argsLogged(), QStringList {expectedArgs(page(QStringLiteral("english"), overview))});

    OLDisplayHelp(nullptr, 4, false);
    const QByteArray path = QFile::encodeName(page(QStringLiteral("english"), otherSettings));
    ASSERT_TRUE(waitUntil([&] { return requestsLogged().size() == 1; }));
    EXPECT_EQ(requestsLogged().constFirst(), hexOf(requestBytes(int32_t(path.size()), path)));
    EXPECT_EQ(HelpBrowserPID, first);
    // The request's length is that of the path, 4 bytes in host order:
    // with the usual installation directory it would be 65.
    EXPECT_EQ(QByteArray("/opt/Velmora/doc/english/").size() + otherSettings.size(), 65);

    // Popup help does not exist: it is reported and the page shown as usual.
    OLDisplayHelp(nullptr, 1, true);
    ASSERT_TRUE(waitUntil([&] { return requestsLogged().size() == 2; }));
    EXPECT_TRUE(debugMessages.contains(
        QStringLiteral("Sorry, not implemented: Popup help in OLDisplayHelp")));
    EXPECT_TRUE(richTextDefaultStyleSheet().contains(QStringLiteral("head { display: none }")));
}

TEST_F(Launcher, ClosedViewerIsReplacedOnTheSamePipe)
{
    OLDisplayHelp(nullptr, 1, false);
    const pid_t first = HelpBrowserPID;
    const int readEnd = pipe_to_HelpBrowser[0];
    waitReady(1);
    viewerEnds(first);

    OLDisplayHelp(nullptr, 4, false);
    ASSERT_GT(HelpBrowserPID, 0);
    EXPECT_NE(HelpBrowserPID, first);
    EXPECT_TRUE(isGone(first));
    waitReady(2);
    EXPECT_EQ(pipe_to_HelpBrowser[0], readEnd);
    EXPECT_EQ(argsLogged(),
        (QStringList {expectedArgs(page(QStringLiteral("english"), overview)),
            expectedArgs(page(QStringLiteral("english"), otherSettings))}));
    EXPECT_TRUE(requestsLogged().isEmpty());
    EXPECT_FALSE(
        debugMessages.contains(QStringLiteral("Velmora::Error in HelpBrowser handling.\n")));
}

// A request written while the viewer no longer read stays in the pipe; the
// next viewer must not take it for its own.
TEST_F(Launcher, NextViewerDoesNotGetTheRequestsOfAnEndedOne)
{
    qputenv("FAKE_VMHELP_MODE", "deaf");
    OLDisplayHelp(nullptr, 1, false);
    const pid_t deaf = HelpBrowserPID;
    waitReady(1);
    vmLanguage = 1;
    OLDisplayHelp(nullptr, 4, false);  // left unread in the pipe
    vmLanguage = 0;
    viewerEnds(deaf);

    qunsetenv("FAKE_VMHELP_MODE");
    OLDisplayHelp(nullptr, 1, false);
    waitReady(2);
    OLDisplayHelp(nullptr, 4, false);
    const QByteArray path = QFile::encodeName(page(QStringLiteral("english"), otherSettings));
    ASSERT_TRUE(waitUntil([&] { return !requestsLogged().isEmpty(); }));
    EXPECT_EQ(requestsLogged(), QStringList {hexOf(requestBytes(int32_t(path.size()), path))});
}

// A viewer that stops reading fills the pipe; the capture program must not
// hang in the write but report the request it could not send.
TEST_F(Launcher, FullPipeIsReportedInsteadOfBlocking)
{
    qputenv("FAKE_VMHELP_MODE", "deaf");
    OLDisplayHelp(nullptr, 1, false);
    waitReady(1);
    auto refused = [] {
        return std::any_of(debugMessages.cbegin(), debugMessages.cend(), [](const QString &m) {
            return m.startsWith(QStringLiteral("Velmora::HelpBrowser does not take page requests"));
        });
    };
    int sent = 0;
    while (!refused() && sent < 100000) {
        OLDisplayHelp(nullptr, 4, false);
        ++sent;
    }
    EXPECT_TRUE(refused());
    // A pipe holds at least 4096 bytes: dozens of requests went in first.
    EXPECT_GT(sent, 4096 / (4 + int(helpPagePath(4).size())));
}

TEST_F(Launcher, PathTooLongForTheViewerIsReportedNotSent)
{
    OLDisplayHelp(nullptr, 1, false);
    waitReady(1);
    const QString longDir =
        QStringLiteral("/") + QString(480, QLatin1Char('d')) + QStringLiteral("/");
    setHelpInstallDir(longDir);
    OLDisplayHelp(nullptr, 4, false);  // 480 + 2 + 53 bytes
    EXPECT_TRUE(std::any_of(debugMessages.cbegin(), debugMessages.cend(),
        [](const QString &m) { return m.contains(QStringLiteral("too long")); }));

    setHelpInstallDir(fakeInstall);
    OLDisplayHelp(nullptr, 1, false);
    const QByteArray path = QFile::encodeName(page(QStringLiteral("english"), overview));
    ASSERT_TRUE(waitUntil([&] { return !requestsLogged().isEmpty(); }));
    EXPECT_EQ(requestsLogged(), QStringList {hexOf(requestBytes(int32_t(path.size()), path))});
}

TEST_F(Launcher, ViewerThatCannotBeExecutedIsTriedAgain)
{
    QTemporaryDir empty;
    setHelpInstallDir(empty.path());
    OLDisplayHelp(nullptr, 1, false);
    const pid_t failed = HelpBrowserPID;
    ASSERT_GT(failed, 0);
    ASSERT_TRUE(waitUntil([&] { return isZombie(failed); }));

    setHelpInstallDir(fakeInstall);
    OLDisplayHelp(nullptr, 1, false);
    EXPECT_NE(HelpBrowserPID, failed);
    EXPECT_TRUE(isGone(failed));
    waitReady(1);
}

TEST_F(Launcher, ExitKillsARunningViewerAndReapsAnEndedOne)
{
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "ended");
        OLDisplayHelp(nullptr, 1, false);
        const pid_t viewer = HelpBrowserPID;
        ASSERT_GT(viewer, 0);
        if (!running)
            viewerEnds(viewer);
        endHelpBrowser();
        EXPECT_EQ(HelpBrowserPID, 0);
        EXPECT_TRUE(isGone(viewer));
        endHelpBrowser();  // nothing left to end
    }
}

// The real viewer, installed in a temporary directory with a home of its
// own; its trace file tells what it shows. The environment is put back
// however the test ends.
struct RealViewerSession {
    StagedInstall install;
    QTemporaryDir home;
    QString trace = home.path() + QStringLiteral("/trace");

    RealViewerSession()
    {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("VELMORADIR", install.path().chopped(1).toLocal8Bit());
        qputenv("VMHELP_TRACE", trace.toLocal8Bit());
        setHelpInstallDir(install.path());
    }
    ~RealViewerSession()
    {
        qunsetenv("VMHELP_TRACE");
        qunsetenv("VELMORADIR");
    }
    QStringList shown() const { return linesStartingWith(trace, QStringLiteral("shown ")); }
};

// A second request can come while the viewer just started is still loading
// (a double click on a help button): its announcing signal must not end the
// viewer before it could take it.
TEST_F(Launcher, RequestRightAfterTheStartReachesTheViewer)
{
    RealViewerSession session;
    const StagedInstall &install = session.install;
    auto shown = [&] { return session.shown(); };

    OLDisplayHelp(nullptr, 1, false);
    const pid_t viewer = HelpBrowserPID;
    OLDisplayHelp(nullptr, 4, false);  // at once, no waiting for the viewer
    const QString page1 = install.page(QStringLiteral("english"), overview);
    const QString page4 = install.page(QStringLiteral("english"), otherSettings);
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 2 || isZombie(viewer); }));
    EXPECT_FALSE(isZombie(viewer));
    EXPECT_EQ(shown(), (QStringList {page1, page4}));
    EXPECT_EQ(HelpBrowserPID, viewer);

    endHelpBrowser();
}

// The real viewer, installed in a temporary directory, driven through the
// launcher; its trace file tells what it shows.
TEST_F(Launcher, RealViewerShowsPagesIsRestartedAndEndedAtExit)
{
    RealViewerSession session;
    const StagedInstall &install = session.install;
    const QTemporaryDir &home = session.home;
    auto shown = [&] { return session.shown(); };
    auto ready = [&] { return linesStartingWith(session.trace, QStringLiteral("menus ")).size(); };

    OLDisplayHelp(nullptr, 1, false);
    const pid_t first = HelpBrowserPID;
    const QString page1 = install.page(QStringLiteral("english"), overview);
    const QString page4 = install.page(QStringLiteral("english"), otherSettings);
    ASSERT_TRUE(waitUntil([&] { return ready() == 1; }));
    EXPECT_EQ(shown(), QStringList {page1});

    OLDisplayHelp(nullptr, 4, false);
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
    EXPECT_EQ(shown().constLast(), page4);

    viewerEnds(first);  // the user closes it
    EXPECT_EQ(readAll(home.path() + QStringLiteral("/.ostrell/history")), handEncoded({page4}));
    OLDisplayHelp(nullptr, 1, false);
    const pid_t second = HelpBrowserPID;
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitUntil([&] { return ready() == 2; }));
    EXPECT_EQ(shown().constLast(), page1);

    endHelpBrowser();
    EXPECT_TRUE(isGone(second));
}

}  // namespace
