// Starting with the desktop session: an autostart entry on Linux, a Run value in the registry on
// Windows. None of the operations throws; failures are logged and give false.
#pragma once

#include "platform/qt_fallbacks.h"

#include <QString>

#include <atomic>

namespace pictrove::platform {

// Linux: in the autostart folder of the XDG configuration folder; the legacy file was left by
// the program's predecessor and counts as autostart being on.
inline const QString AUTOSTART_FILE_NAME = QStringLiteral("pictrove-desktop.desktop");
inline const QString LEGACY_AUTOSTART_FILE_NAME = QStringLiteral("ombrelo-screenshot-uploader.desktop");
// Linux: the copy of the AppImage that autostart starts, in ~/.local/bin.
inline const QString APPIMAGE_COPY_NAME = QStringLiteral("pictrove-desktop.AppImage");

// Windows: the value under HKEY_CURRENT_USER that holds the quoted launch command.
inline const QString RUN_KEY = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString VALUE_NAME = APP_TITLE;

class AutostartManager {
public:
    static bool is_autostart_enabled();
    // `cancelled` (optional) stops a copy of the AppImage under way; the switch then fails.
    static bool enable_autostart(const std::atomic_bool *cancelled = nullptr);
    static bool disable_autostart();
    static bool toggle_autostart(bool enabled, const std::atomic_bool *cancelled = nullptr);
    // When autostart is on, writes it again, so that it points at the build that runs now (on
    // Linux this also brings a newer AppImage into the copy). May take as long as that copy.
    static void refresh(const std::atomic_bool *cancelled = nullptr);

    // Linux: the autostart folder (created when asked for), the two files and the AppImage copy.
    static QString autostart_dir();
    static QString autostart_file();
    static QString legacy_file();
    static QString appimage_copy();
};

}  // namespace pictrove::platform
