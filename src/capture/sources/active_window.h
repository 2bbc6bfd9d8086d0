// The picture of the active window.
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>

#include <optional>

namespace pictrove {

// The foreground window, or null when it cannot be determined.
QImage grab_active_window(const QString &source = QStringLiteral("Auto"));

// Linux: KWin or a capture program under Wayland and inside Flatpak, xdotool's geometry cut
// from the whole desktop under X11.
QImage linux_active_window(const QString &source = QStringLiteral("Auto"));

// The window rectangle from the output of "xdotool getactivewindow getwindowgeometry --shell"
// (lines "KEY=VALUE"; X, Y, WIDTH and HEIGHT must all be integers), or nothing.
std::optional<QRect> parse_window_geometry(const QString &output);
// The window id of the same output (the line "WINDOW=..."), or nothing.
std::optional<quint64> parse_window_id(const QString &output);

// Whether a native window id is one of this program's own windows. Those never count as the
// active window: a main window just hidden for the capture can stay the window manager's
// active one, and its picture would be black.
bool is_own_window(quint64 id);

// A window's rectangle in physical pixels: left, top, right, bottom (right and bottom exclusive).
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Windows: the visible frame of the foreground window (without the invisible resize border
// and shadow), or nothing, also when it is one of the program's own; always nothing elsewhere.
std::optional<WindowRect> foreground_window_rect();

// A screen as the window system places it: its top-left unchanged, its size in physical pixels.
struct NativeScreen {
    QRect geometry;  // logical
    double device_pixel_ratio = 1.0;
    QRect native() const;
};

// Windows: the foreground window's frame cut from the grab of the screen that holds its centre,
// or null. Elsewhere null, as there is no foreground window rectangle.
QImage foreground_window_image();

// The index of the first screen whose native rectangle holds the window's centre (halves
// rounded down), or nothing.
std::optional<int> screen_of_window(const WindowRect &window, const QList<NativeScreen> &screens);

// The window's part of the grab of its screen (whose native top-left is `origin`), or a null
// image when nothing of it lies on the grab.
QImage cut_window(const QImage &screen_grab, const QPoint &origin, const WindowRect &window);

}  // namespace pictrove
