// The fast way of reading a screen where the platform has one (MIT-SHM on X11). Used by the
// desktop unit; every function answers false or a null image when there is no fast way, and
// the caller then asks Qt.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

class QScreen;

namespace pictrove::screen_grab {

// The screen's rectangle in device pixels of the window system: its top-left unchanged, its
// size multiplied by the device pixel ratio.
QRect native_geometry(const QScreen *screen);

// Copies the device pixels of `screen` into `target` (RGB32 or ARGB32, large enough) with its
// top-left at `at`, every pixel opaque. False when the fast way is not available.
bool read_into(QScreen *screen, QImage &target, const QPoint &at);

// The device pixels of `screen` as an RGB32 image, or a null image.
QImage read(QScreen *screen);

// Sets up what the fast way keeps between captures (the shared memory segment), so that the
// first capture does not pay for it.
void prepare();

// X11: the top-left of a window's contents in root coordinates, asked of the server; nothing
// when it cannot be asked (no X11 connection, no such window).
std::optional<QPoint> window_origin(quint64 window);

// For tests and measurements: switch the fast way off (Qt's grab only) or on again.
void set_enabled(bool enabled);
bool enabled();

}  // namespace pictrove::screen_grab
