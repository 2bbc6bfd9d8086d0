// Notifications on Windows: a balloon on a temporary tray icon, for processes without a tray
// icon of their own (file actions started from Explorer).
#include "platform/platform.h"
#include "platform/qt_fallbacks.h"

#include "core/logger.h"
#include "core/paths.h"

#include <exception>

namespace pictrove::platform {

// The balloon shows its message as plain text.
QString tray_message_text(const QString &text)
{
    return text;
}

bool notify_system(const QString &title, const QString &message, int timeout_ms)
{
    try {
        if (!ensure_qt_application())
            return false;
        return show_tray_balloon(title, message, timeout_ms, icon_path());
    } catch (const std::exception &e) {
        get_logger(QStringLiteral("platform"))
            .error(QStringLiteral("Benachrichtigung fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace pictrove::platform
