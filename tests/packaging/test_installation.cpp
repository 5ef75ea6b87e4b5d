// `cmake --install` into a scratch DESTDIR: every program, help page and
// catalogue lands where the programs look for it (the compiled-in
// installation directory), and the desktop entries, their icon and the udev
// rule land where the desktop and udev read them.
#include "capture/shell/helplauncher.h"
#include "helpview/helpstartup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

namespace {

const QString installDir = QStringLiteral(VELMORA_INSTALL_DIR);

// The window programs, each with its desktop entry and German catalogue.
struct WindowProgram {
    const char *name;
    const char *catalogue;
};
const WindowProgram windowPrograms[] = {
    {"vmdvout", "vmdvout_de.qm"},
#ifdef VELMORA_HAS_VMDVCAP
    {"vmdvcap", "vmcap_de.qm"},
#endif
};

struct ProcessResult {
    int status = -1;
    QString output;
};

ProcessResult runProcess(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

class Installation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        stage = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(stage->isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), stage->path());
        const ProcessResult install = runProcess(QStringLiteral("cmake"),
            {QStringLiteral("--install"), QStringLiteral(VELMORA_BINARY_DIR)}, environment);
        ASSERT_EQ(install.status, 0) << install.output.toStdString();
    }
    static void TearDownTestSuite() { stage.reset(); }

    void TearDown() override
    {
        setHelpInstallDir(installDir);
        vmLanguage = 0;
    }

    // Where a file the programs know by an absolute path lies in the stage.
    static QString staged(const QString &absolutePath) { return stage->path() + absolutePath; }

    static std::unique_ptr<QTemporaryDir> stage;
};
std::unique_ptr<QTemporaryDir> Installation::stage;

TEST_F(Installation, ProgramsAreInTheInstallationDirectory)
{
    QStringList programs {QStringLiteral("vmhelp"), QStringLiteral("bin/vmdv2avi")};
    for (const WindowProgram &program : windowPrograms)
        programs << QString::fromLatin1(program.name);
    // The capture program starts the viewer from here.
    setHelpInstallDir(staged(installDir));
    EXPECT_EQ(
        helpInstallDir() + QStringLiteral("vmhelp"), staged(installDir + QStringLiteral("vmhelp")));
    for (const QString &program : programs) {
        const QFileInfo file(staged(installDir + program));
        EXPECT_TRUE(file.isFile() && file.isExecutable()) << program.toStdString();
    }
}

TEST_F(Installation, EveryHelpPageIsWhereTheLauncherAndTheViewerLook)
{
    setHelpInstallDir(staged(installDir));
    setupHelpIds();
    for (int language : {0, 1}) {
        vmLanguage = language;
        const QList<int> ids = (language == 1 ? helpmapgerman : helpmapenglish).keys();
        ASSERT_FALSE(ids.isEmpty());
        for (int id : ids) {
            const QString page = helpPagePath(id);
            EXPECT_TRUE(QFileInfo(page).isFile()) << "help id " << id << ": " << page.toStdString();
        }
    }
    // The viewer's home pages, relative to its installation directory.
    for (const char *home : {"doc/english/index.htm", "doc/german/index.htm"})
        EXPECT_TRUE(QFileInfo(staged(installDir + QLatin1String(home))).isFile()) << home;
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
        EXPECT_TRUE(translator.load(catalogue, staged(installDir))) << catalogue.toStdString();
        EXPECT_FALSE(translator.isEmpty()) << catalogue.toStdString();
    }
}

TEST_F(Installation, DesktopEntriesAreValidAndStartTheInstalledPrograms)
{
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate (desktop-file-utils) is missing";
    const QString prefix = QStringLiteral(VELMORA_DESKTOP_PREFIX);
    for (const WindowProgram &program : windowPrograms) {
        SCOPED_TRACE(program.name);
        const QString entry = staged(prefix + QStringLiteral("/share/applications/velmora-") +
            QLatin1String(program.name) + QStringLiteral(".desktop"));
        const ProcessResult validation = runProcess(validator, {entry});
        EXPECT_EQ(validation.status, 0) << validation.output.toStdString();
        EXPECT_TRUE(validation.output.isEmpty()) << validation.output.toStdString();

        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        const auto exec = QRegularExpression(
            QStringLiteral("^Exec=\"([^\"]*)\"$"), QRegularExpression::MultilineOption)
                              .match(text);
        ASSERT_TRUE(exec.hasMatch()) << text.toStdString();
        EXPECT_EQ(exec.captured(1), installDir + QLatin1String(program.name));
        EXPECT_TRUE(QFileInfo(staged(exec.captured(1))).isExecutable());

        const auto icon =
            QRegularExpression(QStringLiteral("^Icon=(.+)$"), QRegularExpression::MultilineOption)
                .match(text);
        ASSERT_TRUE(icon.hasMatch());
        QFile svg(staged(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/") +
            icon.captured(1) + QStringLiteral(".svg")));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << svg.fileName().toStdString();
        EXPECT_TRUE(svg.readAll().contains("<svg"));
    }
}

TEST_F(Installation, UdevRuleIsInstalledWhereUdevReadsIt)
{
    const QString rule = staged(
        QStringLiteral(VELMORA_UDEV_RULES_DIR) + QStringLiteral("/60-velmora-firewire.rules"));
    ASSERT_TRUE(QFileInfo(rule).isFile()) << rule.toStdString();
    // udevadm checks rule files only from systemd 253 on ("verify").
    const QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    if (udevadm.isEmpty() ||
        runProcess(udevadm, {QStringLiteral("verify"), QStringLiteral("--help")}).status != 0)
        GTEST_SKIP() << "no udevadm verify here: the rule's syntax is not checked";
    const ProcessResult verify = runProcess(udevadm, {QStringLiteral("verify"), rule});
    EXPECT_EQ(verify.status, 0) << verify.output.toStdString();
}

}  // namespace
