// The Linux desktop entries written at start: KWin's permission entry and, for an AppImage, the
// program's own entry with its icon.
#pragma once

#include "core/constants.h"

#include <QString>

#include <functional>
#include <optional>

namespace pictrove::platform {

// The hidden entry through which KWin lets the program take screenshots.
inline const QString KWIN_ENTRY = APP_ID + QStringLiteral("-screenshot.desktop");

// What the set-up depends on beyond the environment (FLATPAK_ID, APPIMAGE,
// XDG_CURRENT_DESKTOP, XDG_DATA_HOME), so that a test can play the packaged build.
struct DesktopSetup {
    bool packaged = PACKAGED;
    // The executable as KWin sees it; nothing when it is unknown.
    std::optional<QString> executable;
    // The icon file that is installed for the entries.
    QString icon_source;
    // Called once when an entry was written: KDE's application cache is rebuilt.
    std::function<void()> rebuild_cache;

    static DesktopSetup live();
};

void ensure_desktop_entry(const DesktopSetup &setup);

// "applications" in the XDG data folder.
QString applications_dir();

// The program's entry for the AppImage at `appimage`. Throws DesktopFileError for a path that
// cannot stand in an entry.
QString program_entry(const QString &appimage, const std::optional<QString> &icon);

// Copies the icon into the XDG icon theme folder when it is missing there or differs; the
// installed icon's path, or nothing.
std::optional<QString> install_icon(const QString &source);

// Starts KDE's cache builder (kbuildsycoca6 or kbuildsycoca5) detached, without waiting for it.
void rebuild_application_cache();

}  // namespace pictrove::platform
