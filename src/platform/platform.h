// The platform layer: one set of names, implemented once for Linux (platform/linux) and once
// for Windows (platform/windows). The rest of the program reaches the desktop only through it.
#pragma once

#include "core/constants.h"

#include <QByteArray>
#include <QString>

namespace pictrove::platform {

// ---- Qt set-up

// Prepares Qt before the application object exists (Windows: per-screen high-DPI scaling;
// Linux: nothing).
void configure_qt();

// ---- Clipboard and notifications
// None of these throws: each reports failure by its result. They block the calling thread for
// a bounded time (Klipper 2 s, wl-copy 5 s, each X11 tool 2 s, the notification service 3 s,
// the Windows balloon up to 4 s).

// Whether the clipboard fallbacks may run on a thread other than the UI thread (Linux: they
// talk to D-Bus and child processes only; Windows: they use Qt's clipboard).
#ifdef Q_OS_WIN
inline constexpr bool CLIPBOARD_FALLBACKS_ANY_THREAD = false;
#else
inline constexpr bool CLIPBOARD_FALLBACKS_ANY_THREAD = true;
#endif

// Puts the text on the clipboard by the desktop's own ways (Linux: Klipper, wl-copy, xclip or
// xsel; Windows: the Qt clipboard, which survives the process). True when one way worked.
bool clipboard_fallback(const QString &text);

// Hands PNG bytes to the clipboard outside Qt (Linux under Wayland: wl-copy, which keeps serving
// the image without focus and after the program ends; Windows: never). True when handed over.
bool image_clipboard_fallback(const QByteArray &png);

// Whether image_clipboard_fallback has a way at all right now, so that callers can skip
// encoding an image nobody will take.
bool image_clipboard_fallback_usable();

// Shows a desktop notification (Linux: the notification service, then notify-send; Windows: a
// balloon on a temporary tray icon). True when it was shown or handed to the desktop.
bool notify_system(const QString &title, const QString &message, int timeout_ms = NOTIFICATION_TIMEOUT_MS);

}  // namespace pictrove::platform
