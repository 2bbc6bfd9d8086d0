/*
 * Reads the screens as one image of the whole desktop or one by one, converting logical to
 * physical pixels on the way. A Desktop settles the source in its constructor: a filled `full` is
 * cut up per screen, `kwin_screens` puts off the KWin call until a pixmap is asked for, and with
 * neither each screen is read directly. The whole-desktop grab returns `full` when there is one
 * and otherwise pastes the single screens together.
 */
#include "capture/sources/desktop.h"

#include "capture/sources/capture.h"
#include "capture/sources/portal.h"
#include "capture/sources/screen_grab.h"
#include "capture/sources/sources.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace pictrove {

namespace {

const QString NO_WAYLAND_SOURCE =
    QStringLiteral("Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot.");

// Rounds to the nearest integer, halves to the even neighbour.
int round_even(double value)
{
    // Relies on the default floating-point rounding mode: 2.5 gives 2, 3.5 gives 4.
    return int(std::nearbyint(value));
}

QRect virtual_of(const QList<QScreen *> &screens)
{
    QRect rect;
    for (const QScreen *screen : screens)
        rect = rect.united(screen->geometry());
    return rect;
}

}  // namespace

// Members are initialised in the order the class declares them, so `screens` must stay declared
// ahead of `virtual_geometry`, which is computed from it.
Desktop::Desktop(const QString &source_, bool per_screen)
    : screens(QGuiApplication::screens()), virtual_geometry(virtual_of(screens)), source(source_)
{
    if (!is_wayland() && !in_flatpak())
        return;
    if (use_kwin(source)) {
        if (per_screen) {
            kwin_screens = true;
            return;
        }
        full = kwin_image(QStringLiteral("workspace"), source);
        if (!full.isNull())
            return;
    }
    read_other();
}

void Desktop::read_other()
{
    // The portal ends the search: when it fails, the error goes to the caller and no capture
    // program is tried.
    if (use_portal(source)) {
        try {
            full = portal::screenshot();
        } catch (const portal::PortalError &e) {
            throw CaptureError(e.message());
        }
        return;
    }
    const std::optional<QStringList> arguments = wayland_source(source, FULLSCREEN);
    if (!arguments)
        throw CaptureError(NO_WAYLAND_SOURCE);
    full = run_source(*arguments);
}

QPixmap Desktop::pixmap(QScreen *screen)
{
    if (kwin_screens) {
        const QImage image = kwin_image(QStringLiteral("screen"), source, screen->name());
        if (!image.isNull()) {
            QPixmap pixmap = QPixmap::fromImage(image);
            // The ratio comes from the picture itself: 2880 pixels across 1920 logical ones give
            // 1.5.
            pixmap.setDevicePixelRatio(double(image.width()) / std::max(1, screen->geometry().width()));
            return pixmap;
        }
        // One failure switches KWin off for this object; later screens are cut from `full` without
        // asking it again.
        kwin_screens = false;
        read_other();
    }
    if (full.isNull())
        return screen_pixmap(screen);
    return crop_from_full(full, virtual_geometry, screen->geometry());
}

QPixmap crop_from_full(const QImage &full, const QRect &virtual_geometry, const QRect &screen_geometry)
{
    // The width alone sets the scale for both axes. An image 5760 wide over 3840 logical pixels
    // gives 1.5, so a screen 1920 to the right of the desktop's left edge starts at pixel 2880.
    const double scale = double(full.width()) / std::max(1, virtual_geometry.width());
    const QRect crop(round_even((screen_geometry.x() - virtual_geometry.x()) * scale),
        round_even((screen_geometry.y() - virtual_geometry.y()) * scale), round_even(screen_geometry.width() * scale),
        round_even(screen_geometry.height() * scale));
    QPixmap pixmap = QPixmap::fromImage(full.copy(crop));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QPixmap screen_pixmap(QScreen *screen)
{
    QImage fast = screen_grab::read(screen);
    QPixmap pixmap = fast.isNull() ? screen->grabWindow(0) : QPixmap::fromImage(std::move(fast));
    pixmap.setDevicePixelRatio(screen->devicePixelRatio());
    return pixmap;
}

QImage grab_all_screens(const QString &source)
{
    Desktop desktop(source);
    if (!desktop.full.isNull())
        return desktop.full;

    const QRect virt = desktop.virtual_geometry;
    double scale = 1.0;
    for (const QScreen *screen : desktop.screens)
        scale = std::max(scale, screen->devicePixelRatio());
    QImage image(int(virt.width() * scale), int(virt.height() * scale), QImage::Format_ARGB32);
    if (image.isNull())
        return image;

    QRegion covered;
    QPainter painter;
    for (QScreen *screen : desktop.screens) {
        const QRect geometry = screen->geometry();
        // Subtracting the desktop's origin keeps targets inside the image even when screens have
        // negative coordinates. With ratios 1 and 2 the scale is 2, and a 1920x1080 screen of
        // ratio 1 gets a 3840x2160 target.
        const QRect target(int((geometry.x() - virt.x()) * scale), int((geometry.y() - virt.y()) * scale),
            int(geometry.width() * scale), int(geometry.height() * scale));
        // A screen at the full density is copied straight into place; others are scaled by the
        // painter.
        if (target.size() == screen_grab::native_geometry(screen).size() &&
            screen_grab::read_into(screen, image, target.topLeft())) {
            covered += target;
            continue;
        }
        const QPixmap pixmap = screen_pixmap(screen);
        if (pixmap.isNull())
            continue;
        if (!painter.isActive())
            painter.begin(&image);
        painter.drawPixmap(target, pixmap);
        covered += target;
    }
    // A new QImage holds uninitialised memory, so whatever no screen wrote must be filled: gaps
    // between screens, screens whose grab came back null and edge strips lost to truncation.
    const QRegion uncovered = QRegion(image.rect()) - covered;
    if (!uncovered.isEmpty()) {
        if (!painter.isActive())
            painter.begin(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &rect : uncovered)
            painter.fillRect(rect, Qt::black);
    }
    if (painter.isActive())
        painter.end();
    return image;
}

QScreen *screen_at_cursor()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

QImage grab_screen_at_cursor(const QString &source)
{
    // The screen is picked before the Desktop is built, because building it may already run a
    // capture during which the pointer can move.
    QScreen *screen = screen_at_cursor();
    Desktop desktop(source, true);
    return desktop.pixmap(screen).toImage();
}

void prepare_screen_grab()
{
    screen_grab::prepare();
}

}  // namespace pictrove
