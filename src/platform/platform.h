// The platform layer: one set of names, implemented once for Linux (platform/linux) and once
// for Windows (platform/windows). The rest of the program reaches the desktop only through it.
#pragma once

#include "core/constants.h"

#include <QByteArray>
#include <QFlags>
#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>

namespace pictrove::platform {

// ---- Constants

// The system's name as the info box shows it: "Linux" or "Windows".
extern const QString NAME;
// Appended to the list of missing programs in the dependency warning (empty on Windows).
extern const QString DEPENDENCY_HELP;
// Shown under the hotkeys in the settings dialog (empty on Linux).
extern const QString PRINT_KEY_HINT;
// The screen sources the user can choose here; the first is the default.
using ::pictrove::SCREENSHOT_TOOLS_UI;

// ---- Qt set-up and the desktop

// Prepares Qt before the application object exists (Windows: per-screen high-DPI scaling;
// Linux: nothing).
void configure_qt();

// Whether this process can show a window at all (Linux: an X11 or Wayland display, or a Qt
// platform chosen by QT_QPA_PLATFORM; Windows: always). Without one, creating the widget
// application would end the process.
bool display_available();

// Called once at start, after the application object has its name and desktop file name.
// Linux: the entry through which KWin lets the packaged build take screenshots, and for an
// AppImage the program's own entry and icon (nothing inside a Flatpak). Windows: nothing.
// Failures are logged as warnings; nothing here stops the start.
void ensure_desktop_entry();

// The system programs the user is told about at start: (missing, available) display texts.
std::pair<QStringList, QStringList> check_dependencies();

// ---- Links

enum class LinkScheme {
    Web = 0x1,   // http and https
    File = 0x2,  // file
    Mail = 0x4,  // mailto
};
Q_DECLARE_FLAGS(LinkSchemes, LinkScheme)
Q_DECLARE_OPERATORS_FOR_FLAGS(LinkSchemes)

// The link as it is handed to an opener, or empty when it is no well-formed link of an allowed
// scheme (a web link also needs a host).
QString checked_link(const QString &url, LinkSchemes allowed = LinkScheme::Web);

// Opens a link in the default browser (Linux: xdg-open, then gio; else Qt, else the system's
// opener); true when an opener was started or accepted the link. Links of other schemes than
// `allowed` are refused and logged. Never throws.
bool open_url(const QString &url, LinkSchemes allowed = LinkScheme::Web);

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

// For a process that ends right after the copy (a file action): puts the image on the clipboard
// so that it is still there once the process has ended. Linux: wl-copy under Wayland, else xclip
// with the type image/png, both of which go on serving the image by themselves; Windows: the Qt
// clipboard, whose content the system keeps when the process ends. True only when the image
// outlives the process this way.
bool lasting_image_clipboard(const QImage &image);

// Shows a desktop notification (Linux: the notification service, then notify-send; Windows: a
// balloon on a temporary tray icon). True when it was shown or handed to the desktop.
bool notify_system(const QString &title, const QString &message, int timeout_ms = NOTIFICATION_TIMEOUT_MS);

}  // namespace pictrove::platform
