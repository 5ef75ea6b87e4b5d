/*
 * Installs a set of translation files in passes, each finished for all files before the next
 * starts: look for translators already present by object name, check that the files exist, load
 * them, and only then install.
 */
#include "common/paths/catalogues.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QTranslator>

namespace velmora {

namespace {

QString objectNameOf(const QString &file)
{
    return file.endsWith(QStringLiteral(".qm")) ? file.chopped(3) : file;
}

}  // namespace

CatalogueLoad installCatalogues(const QString &dir, const QStringList &files)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr)
        return CatalogueLoad::NoApplication;
    // An empty list starts as false, passes through every loop and ends as Installed.
    bool allInstalled = !files.isEmpty();
    for (const QString &file : files)
        allInstalled = allInstalled && app->findChild<QTranslator *>(objectNameOf(file)) != nullptr;
    if (allInstalled)
        return CatalogueLoad::AlreadyInstalled;

    const QString directory =
        dir.isEmpty() || dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QString &file : files) {
        if (!QFileInfo(directory + file).isFile())
            return CatalogueLoad::Missing;
    }
    QList<QTranslator *> loaded;
    for (const QString &file : files) {
        auto *translator = new QTranslator(app);
        translator->setObjectName(objectNameOf(file));
        // Appended before loading, so that the cleanup also deletes the translator that failed.
        loaded.append(translator);
        if (!translator->load(file, directory)) {
            qDeleteAll(loaded);
            return CatalogueLoad::Unreadable;
        }
    }
    // Qt asks the translator installed last first, so later files take precedence.
    for (QTranslator *translator : std::as_const(loaded))
        QCoreApplication::installTranslator(translator);
    return CatalogueLoad::Installed;
}

}  // namespace velmora
