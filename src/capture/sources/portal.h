// Client of the desktop portal's screenshot interface (org.freedesktop.portal.Screenshot).
#pragma once

#include "core/errors.h"

#include <QDBusConnection>
#include <QImage>
#include <QString>

#include <optional>

namespace pictrove::portal {

inline const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString SCREENSHOT = QStringLiteral("org.freedesktop.portal.Screenshot");
inline const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");
inline constexpr int TIMEOUT_MS = 60000;

PICTROVE_USER_ERROR(PortalError);

// A connected session-bus connection, or nothing.
std::optional<QDBusConnection> bus();

// Is the portal service registered on the session bus?
bool available();

// The object path of the request the portal creates for a call from `unique_name` with `token`.
QString request_path(const QString &unique_name, const QString &token);

// The local path of a file URI. Throws PortalError.
QString file_from_uri(const QString &uri);

// A non-interactive capture of all screens. Throws PortalError.
QImage screenshot(int timeout_ms = TIMEOUT_MS);

}  // namespace pictrove::portal
