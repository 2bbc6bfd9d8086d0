// Client of KWin's screenshot interface (org.kde.KWin.ScreenShot2).
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>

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

// Limits beyond which a reply describes no image a screen can produce.
inline constexpr qint64 MAX_SIDE = 65536;
inline constexpr qint64 MAX_IMAGE_BYTES = qint64(1) << 30;

// The image that a capture reply ("type", "width", "height", "stride", "format") describes, built
// over the bytes from the pipe (`received`: how many bytes arrived in all, when more than `data`
// holds). A reply that describes no image that can be built safely from the bytes (no or a
// negative size, a format Qt cannot build over bare bytes, rows shorter than a row of pixels,
// absurd sizes) counts as an incomplete image. Throws KWinError.
QImage image_from_reply(const QVariantMap &info, const QByteArray &data, qint64 received = -1);

}  // namespace pictrove::kwin
