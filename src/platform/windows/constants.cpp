/*
 * Supplies the Windows display texts of the platform layer; only the Print key hint gives the user
 * advice.
 */
#include "platform/platform.h"

namespace pictrove::platform {

const QString NAME = QStringLiteral("Windows");

const QString DEPENDENCY_HELP;

const QString PRINT_KEY_HINT =
    QStringLiteral("Windows 11 belegt die Druck-Taste mit dem Snipping Tool. Abschalten unter Einstellungen > "
                   "Barrierefreiheit > Tastatur.");

}  // namespace pictrove::platform
