// Where the programs find their data and each other, and the loader of the
// German catalogues. The directory trees are built here as an installation
// would lay them out; the catalogues are the viewer's, built with it, and
// a translation is read back through the application to see that they are
// in use.
#include "common/paths/catalogues.h"
#include "common/paths/paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

// An installed tree: programs in bin/, the data where the build says they
// lie relative to the programs.
struct Tree {
    QTemporaryDir root;
    QString programs = root.path() + QStringLiteral("/bin/");
    QString data =
        QDir::cleanPath(programs + QStringLiteral(DATA_FROM_PROGRAMS)) + QLatin1Char('/');

    Tree() { QDir().mkpath(programs); }
    void addPages() { QDir().mkpath(data + QStringLiteral("doc/english")); }
    void addProgram(const QString &name, QFile::Permissions permissions)
    {
        QFile file(programs + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    }
};

TEST(Paths, DataDirectoryBesideTheProgramsOnlyWhenItHoldsThePages)
{
    Tree tree;
    ASSERT_TRUE(tree.root.isValid());
    // Before the pages are there (a build folder) the compiled-in one counts,
    // even when the directory itself exists.
    QDir().mkpath(tree.data);
    EXPECT_EQ(velmora::dataDirFor(tree.programs), velmora::compiledInDataDir());
    tree.addPages();
    EXPECT_EQ(velmora::dataDirFor(tree.programs), tree.data);
    EXPECT_EQ(velmora::dataDirFor(tree.programs.chopped(1)), tree.data);  // without its slash
    EXPECT_EQ(velmora::dataDirFor(QString()), velmora::compiledInDataDir());
    EXPECT_TRUE(velmora::compiledInDataDir().endsWith(QLatin1Char('/')));
}

TEST(Paths, AProgramBesideTheRunningOneWhenItIsThereAndExecutable)
{
    const QString vmhelp = QStringLiteral("vmhelp");
    const QString compiledIn = velmora::compiledInProgramDir() + vmhelp;
    struct Case {
        const char *what;
        bool present;
        QFile::Permissions permissions;
        bool beside;
    };
    const Case cases[] = {
        {"absent", false, {}, false},
        {"not executable", true, QFile::ReadOwner | QFile::WriteOwner, false},
        {"executable", true, QFile::ReadOwner | QFile::ExeOwner, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        ASSERT_TRUE(tree.root.isValid());
        if (c.present)
            tree.addProgram(vmhelp, c.permissions);
        EXPECT_EQ(velmora::programPathFor(tree.programs, vmhelp),
            c.beside ? tree.programs + vmhelp : compiledIn);
    }
}

TEST(Paths, TheRunningProgramsDirectoryIsTheTestsOwn)
{
    EXPECT_EQ(velmora::runningProgramDir(),
        QFileInfo(QStringLiteral(VELMORA_BINARY_DIR "/tests/common/paths/")).canonicalFilePath() +
            QLatin1Char('/'));
}

const QStringList viewerCatalogues = {QStringLiteral("vmclass_de.qm"),
    QStringLiteral("olclass_de.qm"), QStringLiteral("3dtext_de.qm"),
    QStringLiteral("vmhelp_de.qm")};

// The catalogues as an installation holds them, in a directory of their own
// that a case may spoil.
struct CatalogueDir {
    QTemporaryDir dir;
    CatalogueDir()
    {
        for (const QString &file : viewerCatalogues)
            QFile::copy(QStringLiteral(VMHELP_QM_DIR "/") + file, path() + file);
    }
    QString path() const { return dir.path() + QLatin1Char('/'); }
};

QString viewerFileMenu()
{
    return QCoreApplication::translate("SQHelpWindow", "&File");
}

TEST(Catalogues, AllOrNone)
{
    int argc = 1;
    char name[] = "test_paths";
    char *argv[] = {name, nullptr};
    struct Case {
        const char *what;
        void (*spoil)(const QString &dir);
        velmora::CatalogueLoad result;
        const char *fileMenu;
    };
    const Case cases[] = {
        {"all there", [](const QString &) {}, velmora::CatalogueLoad::Installed, "&Datei"},
        {"one missing", [](const QString &dir) { QFile::remove(dir + "3dtext_de.qm"); },
            velmora::CatalogueLoad::Missing, "&File"},
        {"one not a catalogue",
            [](const QString &dir) {
                QFile file(dir + "olclass_de.qm");
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write("not a catalogue");
            },
            velmora::CatalogueLoad::Unreadable, "&File"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueDir catalogues;
        ASSERT_TRUE(catalogues.dir.isValid());
        c.spoil(catalogues.path());
        QCoreApplication app(argc, argv);
        EXPECT_EQ(velmora::installCatalogues(catalogues.path(), viewerCatalogues), c.result);
        EXPECT_EQ(viewerFileMenu(), QLatin1String(c.fileMenu));
        // Nothing half loaded stays behind.
        EXPECT_EQ(app.findChildren<QTranslator *>().size(),
            c.result == velmora::CatalogueLoad::Installed ? viewerCatalogues.size() : 0);
    }
}

TEST(Catalogues, ASecondLoadInstallsNothingMore)
{
    int argc = 1;
    char name[] = "test_paths";
    char *argv[] = {name, nullptr};
    CatalogueDir catalogues;
    ASSERT_TRUE(catalogues.dir.isValid());
    QCoreApplication app(argc, argv);
    ASSERT_EQ(velmora::installCatalogues(catalogues.path(), viewerCatalogues),
        velmora::CatalogueLoad::Installed);
    EXPECT_EQ(velmora::installCatalogues(catalogues.path(), viewerCatalogues),
        velmora::CatalogueLoad::AlreadyInstalled);
    EXPECT_EQ(app.findChildren<QTranslator *>().size(), viewerCatalogues.size());
}

TEST(Catalogues, WithoutAnApplicationNothingIsLoaded)
{
    CatalogueDir catalogues;
    ASSERT_TRUE(catalogues.dir.isValid());
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(velmora::installCatalogues(catalogues.path(), viewerCatalogues),
        velmora::CatalogueLoad::NoApplication);
}

}  // namespace
