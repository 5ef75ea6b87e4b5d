// `cmake --install` into a scratch DESTDIR: every program, help page,
// catalogue and manual page lands where the layout puts it, the installed
// programs find their data from their own location (so the staged tree
// works where it lies, as a moved installation would), and the desktop
// entries, their icon, the AppStream metadata and the udev rule land where
// the desktop and udev read them, each accepted by its validator.
#include "capture/shell/helplauncher.h"
#include "common/paths/paths.h"
#include "helpview/helpstartup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <memory>

namespace {

// One real install fills a temporary directory that the tests share, and each test then inspects
// that tree through staged(), which puts the directory in front of an absolute installed path. The
// constants below are those absolute paths, each ending in a slash so that a file name can be
// appended directly. Tools whose merged output and exit code are enough run through runProcess();
// the viewer and man are started directly because their tests need more control. The help
// directory and language are process-wide, so the fixture resets them after each test.
const QString programDir = QStringLiteral(INSTALLED_PROGRAM_DIR "/");
const QString toolDir = QStringLiteral(INSTALLED_TOOL_DIR "/");
const QString dataDir = QStringLiteral(INSTALLED_DATA_DIR "/");
const QString desktopShare = QStringLiteral(INSTALLED_DESKTOP_SHARE "/");
const QString manDir = QStringLiteral(INSTALLED_MAN_DIR "/");

// The window programs, each with its desktop entry, AppStream id and German
// catalogue.
struct WindowProgram {
    // File name of the program and also the stem of its desktop entry: "vmdvout" gives
    // "velmora-vmdvout.desktop".
    const char *name;
    // The AppStream id without the ".metainfo.xml" ending, which the metadata test appends.
    const char *metainfo;
    // The complete file name, stored because it can't be derived from the program's: vmdvcap goes
    // with vmcap_de.qm.
    const char *catalogue;
};
const WindowProgram windowPrograms[] = {
    {"vmdvout", "com.ostrell.velmora.output", "vmdvout_de.qm"},
#ifdef VELMORA_HAS_VMDVCAP
    {"vmdvcap", "com.ostrell.velmora.capture", "vmcap_de.qm"},
#endif
};

struct ProcessResult {
    // Stays -1 when the program did not start, ran out of time or crashed, so a comparison with 0
    // fails in each of these cases.
    int status = -1;
    QString output;
};

// Blocks for up to two minutes. The environment given replaces the inherited one entirely, so
// callers that want to change one variable start from systemEnvironment().
ProcessResult runProcess(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Complaints on standard error end up in the same text as normal output, so one string serves
    // for the failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessResult result;
    // Also false when the program could not be started at all, not just after the time limit.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // kill() only sends the request; this wait collects the child before the QProcess is
        // destroyed.
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    // An exit code means something only after a normal exit, so a crash is mapped to -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// Records a failure for a missing tool but can't end the test from here, since a fatal assertion
// needs a function returning void. Callers must check for the empty path themselves.
QString requiredTool(const char *name, const char *package)
{
    const QString path = QStandardPaths::findExecutable(QLatin1String(name));
    EXPECT_FALSE(path.isEmpty()) << name << " (" << package << ") is missing";
    return path;
}

class Installation : public ::testing::Test {
protected:
    // Runs once for the whole suite. The install step does not build anything, so the build tree
    // must be complete beforehand.
    static void SetUpTestSuite()
    {
        stage = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(stage->isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of each absolute install path: with a stage of /tmp/x,
        // /usr/bin/vmhelp would land in /tmp/x/usr/bin/vmhelp. staged() forms the same
        // concatenation.
        environment.insert(QStringLiteral("DESTDIR"), stage->path());
        const ProcessResult install = runProcess(QStringLiteral("cmake"),
            {QStringLiteral("--install"), QStringLiteral(VELMORA_BINARY_DIR)}, environment);
        ASSERT_EQ(install.status, 0) << install.output.toStdString();
    }
    static void TearDownTestSuite() { stage.reset(); }

    // Runs even after a fatal assertion, so a failed help page test can't leave its staged
    // directory or German setting to the next test.
    void TearDown() override
    {
        setHelpInstallDir(QStringLiteral(VELMORA_INSTALL_DIR));
        vmLanguage = 0;
    }

    // Where a file the programs know by an absolute path lies in the stage.
    static QString staged(const QString &absolutePath) { return stage->path() + absolutePath; }

    // Static because googletest creates a new fixture object for each test, while the installed
    // tree has to outlive them.
    static std::unique_ptr<QTemporaryDir> stage;
};
std::unique_ptr<QTemporaryDir> Installation::stage;

TEST_F(Installation, ProgramsAreInstalledAndFindTheDataBesideThem)
{
    QStringList programs {
        programDir + QStringLiteral("vmhelp"), toolDir + QStringLiteral("vmdv2avi")};
    for (const WindowProgram &program : windowPrograms)
        programs << programDir + QLatin1String(program.name);
    for (const QString &program : programs) {
        // Directories usually count as executable too, hence the additional test for a regular
        // file.
        const QFileInfo file(staged(program));
        EXPECT_TRUE(file.isFile() && file.isExecutable()) << program.toStdString();
    }
    // The stage lies elsewhere than the compiled-in directories: found from
    // the programs' directory, not from those.
    ASSERT_NE(staged(dataDir), velmora::compiledInDataDir());
    // The comparison is textual, so the result must carry the trailing slash as well.
    EXPECT_EQ(velmora::dataDirFor(staged(programDir)), staged(dataDir));
    EXPECT_EQ(velmora::programPathFor(staged(programDir), QStringLiteral("vmhelp")),
        staged(programDir + QStringLiteral("vmhelp")));
}

TEST_F(Installation, TheStagedViewerShowsItsHomePageWithoutBeingTold)
{
    // No VELMORADIR: the viewer finds the pages from its own location.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString trace = home.path() + QStringLiteral("/trace");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VELMORADIR"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("VMHELP_TRACE"), trace);
    // Lets the viewer run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    viewer.start(staged(programDir + QStringLiteral("vmhelp")), {});
    ASSERT_TRUE(viewer.waitForStarted());

    // The complete trace line expected, with the path inside the stage; a page found in the
    // compiled-in directory would not match.
    const QString expected =
        QStringLiteral("shown ") + staged(dataDir) + QStringLiteral("doc/english/index.htm");
    bool shown = false;
    QElapsedTimer waited;
    waited.start();
    // A safety net only: the page shows within a second or two.
    while (!shown && waited.elapsed() < 60000 && viewer.state() == QProcess::Running) {
        // Opened anew in each round, since the viewer may not have created it yet. Whole lines are
        // compared, so a half-written one does not count.
        QFile file(trace);
        shown = file.open(QIODevice::ReadOnly) &&
            QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n')).contains(expected);
        if (!shown)
            QThread::msleep(50);
    }
    viewer.terminate();  // ends like a logout: the windows close in order
    ASSERT_TRUE(viewer.waitForFinished(30000));
    // Read again after the viewer has ended, so that the failure message shows the whole trace.
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(shown) << "trace:\n" << file.readAll().toStdString();
    // On Unix, terminate() sends SIGTERM, whose default action would count as a crash; a normal
    // exit with code 0 shows that the viewer shut itself down.
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
}

TEST_F(Installation, EveryHelpPageIsWhereTheLauncherAndTheViewerLook)
{
    // The launcher's lookup runs inside this test process, which is not in the stage, so it has to
    // be pointed there.
    setHelpInstallDir(staged(dataDir));
    setupHelpIds();
    for (int language : {0, 1}) {
        vmLanguage = language;
        const QList<int> ids = (language == 1 ? helpmapgerman : helpmapenglish).keys();
        // With an empty map the loop below would check nothing and still pass.
        ASSERT_FALSE(ids.isEmpty());
        for (int id : ids) {
            const QString page = helpPagePath(id);
            EXPECT_TRUE(QFileInfo(page).isFile()) << "help id " << id << ": " << page.toStdString();
        }
    }
    // The viewer's home pages, relative to its data directory.
    for (const char *home : {"doc/english/index.htm", "doc/german/index.htm"})
        EXPECT_TRUE(QFileInfo(staged(dataDir + QLatin1String(home))).isFile()) << home;
}

TEST_F(Installation, EveryGermanCatalogueIsInstalledAndLoads)
{
    QStringList catalogues;
    for (const char *catalogue : germanCatalogues)
        catalogues << QString::fromLatin1(catalogue);
    for (const WindowProgram &program : windowPrograms)
        catalogues << QString::fromLatin1(program.catalogue);
    for (const QString &catalogue : catalogues) {
        QTranslator translator;
        EXPECT_TRUE(translator.load(catalogue, staged(dataDir))) << catalogue.toStdString();
        // A catalogue must also hold translations, not merely be readable.
        EXPECT_FALSE(translator.isEmpty()) << catalogue.toStdString();
    }
}

TEST_F(Installation, DesktopEntriesAndMetadataAreValidAndStartTheInstalledPrograms)
{
    const QString validator = requiredTool("desktop-file-validate", "desktop-file-utils");
    const QString appstream = requiredTool("appstreamcli", "appstream");
    // Without both tools the checks below would only repeat the same failure for each program.
    ASSERT_FALSE(validator.isEmpty() || appstream.isEmpty());
    for (const WindowProgram &program : windowPrograms) {
        SCOPED_TRACE(program.name);
        // Used twice: as the entry's file name and as the id the metadata must name.
        const QString desktopId =
            QStringLiteral("velmora-") + QLatin1String(program.name) + QStringLiteral(".desktop");
        const QString entry = staged(desktopShare + QStringLiteral("applications/") + desktopId);
        const ProcessResult validation = runProcess(validator, {entry});
        EXPECT_EQ(validation.status, 0) << validation.output.toStdString();
        // The validator can print warnings and still exit with 0, so its output has to be empty
        // too.
        EXPECT_TRUE(validation.output.isEmpty()) << validation.output.toStdString();

        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        // Matches only a quoted path with nothing after it, so an entry with arguments or field
        // codes such as %f fails. The multiline option lets ^ and $ match at each line of the
        // file.
        const auto exec = QRegularExpression(
            QStringLiteral("^Exec=\"([^\"]*)\"$"), QRegularExpression::MultilineOption)
                              .match(text);
        ASSERT_TRUE(exec.hasMatch()) << text.toStdString();
        // The entry must hold the final path, without the stage; staged() is added only to look at
        // the file itself.
        EXPECT_EQ(exec.captured(1), programDir + QLatin1String(program.name));
        EXPECT_TRUE(QFileInfo(staged(exec.captured(1))).isExecutable());

        // An icon is named without directory or ending, and the theme lookup supplies both; the
        // path below spells out the scalable hicolor location.
        const auto icon =
            QRegularExpression(QStringLiteral("^Icon=(.+)$"), QRegularExpression::MultilineOption)
                .match(text);
        ASSERT_TRUE(icon.hasMatch());
        QFile svg(staged(desktopShare + QStringLiteral("icons/hicolor/scalable/apps/") +
            icon.captured(1) + QStringLiteral(".svg")));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << svg.fileName().toStdString();
        EXPECT_TRUE(svg.readAll().contains("<svg"));

        // The metadata names the entry as what launches the program.
        const QString metainfo = staged(desktopShare + QStringLiteral("metainfo/") +
            QLatin1String(program.metainfo) + QStringLiteral(".metainfo.xml"));
        // --no-net keeps the result independent of a network connection, as no web address is
        // looked up.
        const ProcessResult check = runProcess(
            appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        EXPECT_EQ(check.status, 0) << check.output.toStdString();
        QFile xml(metainfo);
        ASSERT_TRUE(xml.open(QIODevice::ReadOnly)) << metainfo.toStdString();
        EXPECT_TRUE(xml.readAll().contains(
            (QStringLiteral("<launchable type=\"desktop-id\">") + desktopId).toUtf8()));
    }
}

TEST_F(Installation, EveryProgramHasAManualPageManReadsWithoutWarnings)
{
    const QString man = requiredTool("man", "man-db");
    ASSERT_FALSE(man.isEmpty());
    // A fixed width and an untranslated UTF-8 locale make the rendered text the same for every
    // tester, so the English headings can be searched for.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const char *program : {"vmdvcap", "vmdvout", "vmhelp", "vmdv2avi"}) {
        SCOPED_TRACE(program);
        const QString page = staged(manDir + QLatin1String(program) + QStringLiteral(".1.gz"));
        ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
        // Not runProcess(), which would mix the streams: warnings arrive on standard error and the
        // page on standard output.
        QProcess reader;
        reader.setProcessEnvironment(environment);
        // -l reads the given file instead of searching the manual path, where an already installed
        // page could be found.
        reader.start(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), page});
        ASSERT_TRUE(reader.waitForFinished(60000));
        EXPECT_EQ(reader.exitCode(), 0);
        EXPECT_EQ(reader.readAllStandardError(), QByteArray());
        // Section headings stand alone at the left margin, so each is matched as a whole line; the
        // same word inside a paragraph does not count.
        const QString text = QString::fromUtf8(reader.readAllStandardOutput());
        // What a reader of any of the pages looks for.
        for (const char *section :
            {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_TRUE(text.contains(QRegularExpression(
                QStringLiteral("^") + QLatin1String(section) + QStringLiteral("$"),
                QRegularExpression::MultilineOption)))
                << section;
        EXPECT_TRUE(text.contains(QLatin1String(program)));
    }
}

TEST_F(Installation, UdevRuleIsInstalledWhereUdevReadsIt)
{
    const QString rule =
        staged(QStringLiteral(INSTALLED_UDEV_RULES_DIR "/60-velmora-firewire.rules"));
    ASSERT_TRUE(QFileInfo(rule).isFile()) << rule.toStdString();
    // udevadm checks rule files only from systemd 253 on ("verify").
    const QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    // The help request serves as a probe: a udevadm that doesn't know "verify" exits with an
    // error. The skip comes after the check for the file, which therefore holds on every system.
    if (udevadm.isEmpty() ||
        runProcess(udevadm, {QStringLiteral("verify"), QStringLiteral("--help")}).status != 0)
        GTEST_SKIP() << "no udevadm verify here: the rule's syntax is not checked";
    const ProcessResult verify = runProcess(udevadm, {QStringLiteral("verify"), rule});
    EXPECT_EQ(verify.status, 0) << verify.output.toStdString();
}

}  // namespace
