/*
 * Takes a picture of the window that is active on the desktop, by a different route for each
 * platform. Under Wayland or in Flatpak a capture source delivers the window itself; under X11
 * xdotool names the window and its rectangle, which is then cut out of a picture of all screens.
 * On Windows the screen holding the window's centre is grabbed and the window cut from it. When a
 * step finds no usable window, the result is a null image.
 */
#include "capture/sources/active_window.h"

#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/screen_grab.h"
#include "capture/sources/sources.h"
#include "core/logger.h"
#include "core/process.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("capture"));
    return logger;
}

// Division rounding towards minus infinity.
int floor_div(int value, int divisor)
{
    // C++ division cuts towards zero, so a negative quotient with a remainder needs one less: -3 /
    // 2 gives -1 and becomes -2, while -4 / 2 stays -2.
    const int q = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

// Where a window (in the window system's pixels) lies in the composed desktop image. The screen
// that holds the window's centre gives the scale, so that a window on a screen of lower density
// than the composed image is enlarged with it; at one density for all screens this is the
// window's position relative to the desktop's top-left.
QRect window_in_desktop(const QRect &window, const QList<QScreen *> &screens)
{
    // The union of the logical geometries gives the desktop's top-left, and the highest pixel
    // ratio (at least 1) gives the density of the composed image.
    QRect virt;
    double scale = 1.0;
    for (const QScreen *screen : screens) {
        virt = virt.united(screen->geometry());
        scale = std::max(scale, screen->devicePixelRatio());
    }
    for (const QScreen *screen : screens) {
        const QRect native = screen_grab::native_geometry(screen);
        if (!native.contains(window.center()))
            continue;
        const QRect g = screen->geometry();
        // Worked example: the scale is 2, the desktop starts at 0, and the window's screen has
        // ratio 1, logical x 1920 and native x 3840. The factor is 2, so a window at native x 3940
        // with width 500 lands at 1920 * 2 + 100 * 2 = 4040 with width 1000.
        const double factor = scale / screen->devicePixelRatio();
        const double x = (g.x() - virt.x()) * scale + (window.x() - native.x()) * factor;
        const double y = (g.y() - virt.y()) * scale + (window.y() - native.y()) * factor;
        return QRect(int(x), int(y), int(window.width() * factor), int(window.height() * factor));
    }
    // No screen holds the centre, so there is no factor to apply and the window is just shifted.
    return window.translated(-virt.topLeft());
}

QImage wayland_active_window(const QString &source)
{
    // KWin is tried first, and a null picture from it falls through to the other sources.
    if (use_kwin(source)) {
        QImage image = kwin_image(QStringLiteral("window"), source);
        if (!image.isNull())
            return image;
    }
    if (use_portal(source))
        return {};
    const std::optional<QStringList> arguments = wayland_source(source, QStringLiteral("window"));
    if (!arguments)
        return {};
    // A source that fails counts as no window: the error is logged and not passed on.
    try {
        return run_source(*arguments);
    } catch (const CaptureError &e) {
        log().warning(QStringLiteral("Fenster nicht lesbar: %1").arg(e.message()));
        return {};
    }
}

QImage x11_active_window(const QString &source)
{
    const QProcessEnvironment env = clean_subprocess_env();
    const QString xdotool = find_program(QStringLiteral("xdotool"), env);
    if (xdotool.isEmpty())
        return {};
    // One call chains the commands, and --shell prints KEY=value lines for the two parsers. The
    // timeout constant is in seconds, run_program gets milliseconds.
    const ProcessResult result = run_program(xdotool,
        {QStringLiteral("getactivewindow"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")},
        XDOTOOL_TIMEOUT_S * 1000, env);
    // The exit code is not looked at; output without a complete geometry ends the attempt below.
    if (!result.started || result.timed_out)
        return {};
    const QString output = QString::fromLocal8Bit(result.out);
    std::optional<QRect> window = parse_window_geometry(output);
    if (!window)
        return {};
    // Under a window manager that puts a frame around the window, xdotool adds the frame's
    // offset to the position once more; the server knows where the contents really are.
    if (const std::optional<quint64> id = parse_window_id(output)) {
        if (is_own_window(*id)) {
            log().info(QStringLiteral("Das aktive Fenster gehört zu Pictrove selbst, es zählt nicht"));
            return {};
        }
        // Only the position is corrected, the size stays as xdotool gave it. If the server reports
        // no origin, xdotool's position is kept.
        if (const std::optional<QPoint> origin = screen_grab::window_origin(*id))
            window->moveTopLeft(*origin);
    }
    const QImage desktop = grab_all_screens(source);
    // Parts of the window beyond the desktop's edges are clipped away.
    const QRect part = window_in_desktop(*window, QGuiApplication::screens()).intersected(desktop.rect());
    if (!part.isValid() || part.isEmpty())
        return {};
    return desktop.copy(part);
}

}  // namespace

QImage grab_active_window(const QString &source)
{
#if defined(Q_OS_LINUX)
    return linux_active_window(source);
#elif defined(Q_OS_WIN)
    Q_UNUSED(source);
    return foreground_window_image();
#else
    Q_UNUSED(source);
    return {};
#endif
}

QImage linux_active_window(const QString &source)
{
    // In Flatpak the Wayland route is taken under X11 as well, so xdotool is not used there.
    if (is_wayland() || in_flatpak())
        return wayland_active_window(source);
    return x11_active_window(source);
}

bool is_own_window(quint64 id)
{
    // Zero stands for no window and must not match one of ours.
    if (id == 0)
        return false;
    for (QWindow *window : QGuiApplication::allWindows()) {
        // Only windows that exist in the window system; asking others for their id would
        // create them.
        if (window->handle() && quint64(window->winId()) == id)
            return true;
    }
    return false;
}

std::optional<QRect> parse_window_geometry(const QString &output)
{
    // Lines may come in any order, and those without "=" are skipped. All four keys must be
    // present as whole numbers: X=10, Y=20, WIDTH=300 and HEIGHT=200 give a rectangle at (10, 20)
    // of 300 x 200. A size of zero or less is not refused here; the caller's intersection with the
    // desktop sorts it out.
    QMap<QString, QString> values;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    int numbers[4];
    const char *keys[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (int i = 0; i < 4; ++i) {
        const auto it = values.constFind(QLatin1String(keys[i]));
        if (it == values.cend())
            return std::nullopt;
        bool ok = false;
        numbers[i] = it->toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::optional<quint64> parse_window_id(const QString &output)
{
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("WINDOW"))
            continue;
        bool ok = false;
        const quint64 id = line.mid(eq + 1).trimmed().toULongLong(&ok);
        // The first WINDOW line decides; if its value is not a number, no later line is tried.
        return ok ? std::optional<quint64>(id) : std::nullopt;
    }
    return std::nullopt;
}

QRect NativeScreen::native() const
{
    // Only the size is scaled, the top-left is taken over unchanged: 1280 x 720 at (1920, 0) with
    // ratio 1.5 becomes 1920 x 1080 at (1920, 0).
    return QRect(geometry.topLeft(),
        QSize(int(geometry.width() * device_pixel_ratio), int(geometry.height() * device_pixel_ratio)));
}

std::optional<int> screen_of_window(const WindowRect &window, const QList<NativeScreen> &screens)
{
    // Rounding down matters for screens left of or above the origin. A window from -1 to 0 has its
    // centre at -1, on the left screen; cutting towards zero would give 0 and pick the neighbour.
    const QPoint centre(floor_div(window.left + window.right, 2), floor_div(window.top + window.bottom, 2));
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].native().contains(centre))
            return i;
    }
    return std::nullopt;
}

QImage cut_window(const QImage &screen_grab, const QPoint &origin, const WindowRect &window)
{
    // Right and bottom are exclusive, so the differences are the size. With the screen's origin at
    // (1920, 0), a window from 1900 to 2400 starts at -20 with width 500, and the intersection
    // leaves 480 pixels from 0 on.
    const QRect rect(
        window.left - origin.x(), window.top - origin.y(), window.right - window.left, window.bottom - window.top);
    const QRect part = rect.intersected(screen_grab.rect());
    if (!part.isValid())
        return {};
    return screen_grab.copy(part);
}

QImage foreground_window_image()
{
    const std::optional<WindowRect> window = foreground_window_rect();
    if (!window)
        return {};
    // The list is kept so that an index into natives also fits screens.
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<NativeScreen> natives;
    for (const QScreen *screen : screens)
        natives.append({screen->geometry(), screen->devicePixelRatio()});
    const std::optional<int> index = screen_of_window(*window, natives);
    if (!index)
        return {};
    // Window 0 means the whole screen. Since a single screen is grabbed, whatever part of the
    // window reaches onto another one is missing from the result.
    const QPixmap grab = screens[*index]->grabWindow(0);
    return cut_window(grab.toImage(), natives[*index].native().topLeft(), *window);
}

}  // namespace pictrove
