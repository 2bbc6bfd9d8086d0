// Program-wide constants.
#pragma once

#include <QString>
#include <QStringList>

#include "core/build_config.h"

namespace pictrove {

inline const QString APP_NAME = QStringLiteral("Pictrove Desktop");
inline const QString APP_ORGANIZATION = QStringLiteral("Pictrove");
inline const QString APP_VERSION = QStringLiteral("1.2.0");
inline const QString NOTIFICATION_APP_NAME = APP_NAME;

// The service's domain, from which the organisation domain and the application id derive.
inline const QString SERVICE_DOMAIN = QStringLiteral(PICTROVE_SERVICE_DOMAIN);
inline const QString DEFAULT_SERVER = QStringLiteral(PICTROVE_DEFAULT_SERVER_URL);
inline const QString UPDATE_SERVER = QStringLiteral(PICTROVE_UPDATE_SERVER_URL);
inline constexpr bool PACKAGED = PICTROVE_PACKAGED_BUILD != 0;

inline const QString ORGANIZATION_DOMAIN = SERVICE_DOMAIN;
// Reverse-domain application id: the service's domain labels reversed, then "Pictrove".
inline const QString APP_ID = QStringLiteral(PICTROVE_APP_ID_TEXT);

inline const QString SETTINGS_ORG = QStringLiteral("Pictrove");
inline const QString SETTINGS_APP = QStringLiteral("Pictrove Desktop");
inline const QString LEGACY_SETTINGS_ORG = QStringLiteral("Ombrelo");
inline const QString LEGACY_SETTINGS_APP = QStringLiteral("DeruvuzovaVuvidezi");

inline constexpr int AUTO_START_DELAY_MS = 1000;
inline constexpr int NOTIFICATION_TIMEOUT_MS = 10000;
inline const QString SCREENSHOT_EXTENSION = QStringLiteral(".png");

// Stored capture mode values: area, full screen, active window.
inline const QStringList SCREENSHOT_MODES_UI = {
    QStringLiteral("Bereich auswählen"),
    QStringLiteral("Vollbild"),
    QStringLiteral("Aktuelles Fenster"),
};

inline const QString DEFAULT_SCREENSHOT_TOOL = QStringLiteral("Auto");

// The screen sources the user can choose on this platform; the first is the default.
#ifdef Q_OS_WIN
inline const QStringList SCREENSHOT_TOOLS_UI = {QStringLiteral("Auto")};
#else
inline const QStringList SCREENSHOT_TOOLS_UI = {
    QStringLiteral("Auto"),
    QStringLiteral("KWin"),
    QStringLiteral("Portal"),
    QStringLiteral("spectacle"),
    QStringLiteral("grim"),
    QStringLiteral("gnome-screenshot"),
};
#endif

inline const QString DEFAULT_FILENAME_PATTERN = QStringLiteral("Pictrove_<yyyy><MM><dd>_<hh><mm><ss>.png");
inline const QString NOTIFICATION_ICON = QStringLiteral("camera-photo");
inline const QString NOTIFICATION_URGENCY = QStringLiteral("normal");

// Single-instance lock file name.
inline const QString LOCK_FILE_NAME = QStringLiteral("pictrove-desktop.lock");

}  // namespace pictrove
