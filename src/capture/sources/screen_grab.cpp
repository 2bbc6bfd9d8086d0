/*
 * Converts a screen's geometry to device pixels and wraps the platform's read_into() so that
 * callers need not allocate the image.
 */
#include "capture/sources/screen_grab.h"

#include <QScreen>

namespace pictrove::screen_grab {

QRect native_geometry(const QScreen *screen)
{
    const QRect geometry = screen->geometry();
    const qreal dpr = screen->devicePixelRatio();
    // At a ratio of 1.5, 1280 by 720 becomes 1920 by 1080.
    return QRect(geometry.topLeft(), QSize(qRound(geometry.width() * dpr), qRound(geometry.height() * dpr)));
}

QImage read(QScreen *screen)
{
    if (!screen || !enabled())
        return {};
    QImage image(native_geometry(screen).size(), QImage::Format_RGB32);
    if (image.isNull() || !read_into(screen, image, QPoint(0, 0)))
        return {};
    return image;
}

}  // namespace pictrove::screen_grab
