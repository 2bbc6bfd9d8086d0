// The Qt-only ways of the platform layer: what Windows uses for its clipboard and notifications,
// written against Qt alone so that it runs (and is tested) on every system.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QString>

namespace pictrove::platform {

// The single argument of an application object made by the layer itself.
inline const QString APP_TITLE = QStringLiteral("Pictrove Desktop");

// The longest a balloon keeps its caller waiting.
inline constexpr int BALLOON_MAX_WAIT_MS = 4000;

// The running Qt application, or, for a process that has none (a call from Explorer), one made
// here after configure_qt and kept until the process ends. Null when the running application
// has no GUI.
QGuiApplication *ensure_qt_application();

// Sets the Qt clipboard's text, lets Qt process pending events and reads it back: true when the
// clipboard holds the text.
bool set_qt_clipboard_text(const QString &text);

// The same with an image: true when the clipboard holds an image afterwards.
bool set_qt_clipboard_image(const QImage &image);

// Shows the message as an information balloon on a temporary tray icon with the icon file and
// waits for the time-out, at most BALLOON_MAX_WAIT_MS, in a local event loop. False when the
// system has no tray.
bool show_tray_balloon(const QString &title, const QString &message, int timeout_ms, const QString &icon_file);

}  // namespace pictrove::platform
