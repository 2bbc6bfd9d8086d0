// The desktop picture the benchmarks show on the screens, so that grabs, encoders and overlays
// work on realistic content. Needs PICTROVE_SOURCE_DIR (the text in its editor is a source file).
#pragma once

#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSize>
#include <QString>

namespace pictrove::bench {

// A desktop as users have it: a photo-like wallpaper, an editor full of text, a terminal, a
// browser-like window with flat areas and a few icons, at the screen's full pixel density.
inline QImage desktop_picture(const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    const QImage wallpaper(QStringLiteral("/usr/share/wallpapers/Next/contents/images/5120x2880.png"));
    if (!wallpaper.isNull()) {
        p.drawImage(picture.rect(), wallpaper);
    } else {
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, QColor(20, 60, 120));
        gradient.setColorAt(1, QColor(200, 120, 60));
        p.fillRect(picture.rect(), gradient);
    }
    const double k = size.width() / 1920.0;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(int(13 * k));
    QFont sans(QStringLiteral("DejaVu Sans"));
    sans.setPixelSize(int(14 * k));

    auto window = [&](QRectF r, const QColor &body, const QString &title) {
        r = QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k);
        p.fillRect(r.adjusted(4 * k, 4 * k, 4 * k, 4 * k), QColor(0, 0, 0, 60));
        p.fillRect(r, body);
        p.fillRect(QRectF(r.x(), r.y(), r.width(), 30 * k), QColor(48, 52, 60));
        p.setPen(Qt::white);
        p.setFont(sans);
        p.drawText(QRectF(r.x() + 10 * k, r.y(), r.width(), 30 * k), Qt::AlignVCenter, title);
        return r;
    };

    // Editor with source text.
    QRectF editor = window(QRectF(60, 60, 900, 760), QColor(250, 250, 248), QStringLiteral("desktop.cpp — Editor"));
    QFile source(QStringLiteral(PICTROVE_SOURCE_DIR "/src/capture/sources/desktop.cpp"));
    source.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
    p.setFont(mono);
    const double line_height = 17 * k;
    for (int i = 0; i < lines.size() && (i + 3) * line_height < editor.height(); ++i) {
        p.setPen(i % 7 == 0 ? QColor(0, 110, 40) : (i % 5 == 0 ? QColor(160, 30, 120) : QColor(30, 30, 30)));
        p.drawText(QPointF(editor.x() + 50 * k, editor.y() + 30 * k + (i + 1) * line_height), lines[i]);
        p.setPen(QColor(150, 150, 150));
        p.drawText(QPointF(editor.x() + 8 * k, editor.y() + 30 * k + (i + 1) * line_height), QString::number(i + 1));
    }
    // Terminal.
    QRectF terminal = window(QRectF(1000, 520, 820, 420), QColor(30, 32, 36), QStringLiteral("Terminal"));
    p.setFont(mono);
    for (int i = 0; i < 20; ++i) {
        p.setPen(i % 3 == 0 ? QColor(120, 220, 120) : QColor(220, 220, 220));
        p.drawText(QPointF(terminal.x() + 10 * k, terminal.y() + 50 * k + i * line_height),
            QStringLiteral("user@host:~/pictrove$ ls -la build/tests/capture  # %1 files, %2 bytes")
                .arg(i * 3)
                .arg(i * 4096 + 17));
    }
    // Browser-like window: flat areas, buttons, text.
    QRectF browser = window(QRectF(1000, 80, 820, 400), QColor(255, 255, 255), QStringLiteral("Ombrelo — Galerie"));
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 5; ++col) {
            const QRectF tile(browser.x() + (20 + col * 158) * k, browser.y() + (50 + row * 112) * k, 140 * k, 96 * k);
            QLinearGradient g(tile.topLeft(), tile.bottomRight());
            g.setColorAt(0, QColor::fromHsv((row * 5 + col) * 23 % 360, 120, 230));
            g.setColorAt(1, QColor::fromHsv((row * 5 + col) * 23 % 360, 200, 120));
            p.fillRect(tile, g);
        }
    }
    // Task bar.
    p.fillRect(QRectF(0, size.height() - 40 * k, size.width(), 40 * k), QColor(35, 38, 41, 235));
    p.setFont(sans);
    p.setPen(Qt::white);
    p.drawText(QRectF(size.width() - 120 * k, size.height() - 40 * k, 110 * k, 40 * k), Qt::AlignCenter,
        QStringLiteral("22:14"));
    p.end();
    return picture;
}

}  // namespace pictrove::bench
