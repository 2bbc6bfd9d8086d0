// Client of KWin's screenshot interface (org.kde.KWin.ScreenShot2).
#pragma once

#include "core/errors.h"

#include <QImage>
#include <QString>

#include <optional>

namespace pictrove::kwin {

inline const QString SERVICE = QStringLiteral("org.kde.KWin");
inline const QString PATH = QStringLiteral("/org/kde/KWin/ScreenShot2");
inline const QString INTERFACE = QStringLiteral("org.kde.KWin.ScreenShot2");
inline constexpr int READ_TIMEOUT_S = 10;

PICTROVE_USER_ERROR(KWinError);

// Does KWin offer the interface here?
bool available();

// kind: "workspace", "screen" (with the Qt screen name) or "window". The image is in physical
// pixels. Throws KWinError.
QImage capture(const QString &kind = QStringLiteral("workspace"), const QString &screen = {});

// The desktop entry that authorises the program to use the interface.
QString desktop_entry(const QString &executable, const std::optional<QString> &icon = std::nullopt);

// The running program's executable, symlinks resolved, or nothing.
std::optional<QString> running_executable();

}  // namespace pictrove::kwin
