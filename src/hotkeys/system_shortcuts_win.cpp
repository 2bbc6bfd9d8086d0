// Windows has neither KDE's shortcut service nor the desktop portal: the program's own keyboard
// hook delivers the hotkeys there.
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_shortcuts.h"

#include <QDBusConnection>

namespace pictrove::kglobalaccel {

QHash<QString, QString> methods(QDBusConnection &)
{
    return {};
}

bool available()
{
    return false;
}

std::optional<QString> read_key(const QString &, const QString &, const QString &)
{
    return std::nullopt;
}

bool set_key(const QString &, const QString &, const QString &, const QString &)
{
    return false;
}

}  // namespace pictrove::kglobalaccel

namespace pictrove::portal_shortcuts {

bool available()
{
    return false;
}

void PortalShortcuts::run()
{
    emit failed(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: kein Portal unter Windows"));
}

}  // namespace pictrove::portal_shortcuts
