// Qt's own texts in German: the buttons of message boxes ("Ja", "Nein"), the file dialog
// ("Suchen in", "Öffnen", "Abbrechen"), the context menus of text fields.
#pragma once

#include <QString>

class QCoreApplication;

namespace pictrove {

// Where Qt's translations are looked for: the packaged build's own folder first (when it has
// one), then Qt's installed translations.
QStringList qt_translation_dirs();

// Loads Qt's German translations into the application; false (logged) when none is installed.
// The program's own texts are German already, so the system's language does not matter.
bool install_qt_translations(QCoreApplication &app);

}  // namespace pictrove
