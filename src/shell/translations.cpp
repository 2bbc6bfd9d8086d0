/*
 * Finds Qt's German texts by trying the folders in order and installs the first translator that
 * loads.
 */
#include "shell/translations.h"

#include "core/logger.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pictrove {

QStringList qt_translation_dirs()
{
    QStringList dirs;
    const QString bundled = QDir(resource_dir()).filePath(QStringLiteral("translations"));
    if (QDir(bundled).exists())
        dirs << bundled;
    // Added unchecked: loading from a missing folder just fails and the search ends there.
    dirs << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return dirs;
}

bool install_qt_translations(QCoreApplication &app)
{
    // The locale's name is joined to the base name: qtbase_de_DE is tried first, then shorter
    // forms such as qtbase_de.
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const QString &dir : qt_translation_dirs()) {
        // The translator belongs to the application and lives as long as it does.
        auto *translator = new QTranslator(&app);
        if (translator->load(german, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            app.installTranslator(translator);
            return true;
        }
        // Otherwise each failed attempt would stay with the application until it ends.
        delete translator;
    }
    get_logger(QStringLiteral("main"))
        .warning(QStringLiteral(
            "Qt-Übersetzungen nicht gefunden, Qt-Dialoge bleiben englisch (Paket qt6-translations-l10n)"));
    return false;
}

}  // namespace pictrove
