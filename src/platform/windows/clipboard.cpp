// Clipboard on Windows: the Qt clipboard alone, which Qt hands over to the system when the
// process ends, so that it also survives a short-lived file action.
#include "platform/platform.h"
#include "platform/qt_fallbacks.h"

#include "core/logger.h"

#include <exception>

namespace pictrove::platform {

bool clipboard_fallback(const QString &text)
{
    try {
        if (!ensure_qt_application())
            return false;
        return set_qt_clipboard_text(text);
    } catch (const std::exception &e) {
        get_logger(QStringLiteral("platform"))
            .error(QStringLiteral("Zwischenablage fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool image_clipboard_fallback(const QByteArray &)
{
    // The Qt clipboard copy of ClipboardManager is the only one on Windows.
    try {
        ensure_qt_application();
    } catch (const std::exception &) { }
    return false;
}

bool image_clipboard_fallback_usable()
{
    return false;
}

bool lasting_image_clipboard(const QImage &image)
{
    // Qt hands the clipboard's content over to the system when the process ends.
    try {
        if (image.isNull() || !ensure_qt_application())
            return false;
        return set_qt_clipboard_image(image);
    } catch (const std::exception &e) {
        get_logger(QStringLiteral("platform"))
            .error(QStringLiteral("Zwischenablage fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace pictrove::platform
