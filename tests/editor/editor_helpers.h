// Pictures and comparisons shared by the editor's tests.
//
// PICTROVE_UPDATE_REFERENCES=1 rewrites the pictures in reference/ from the current rendering;
// look at every changed picture before committing it.
#pragma once

#include "core/config.h"
#include "theme/theme.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pictrove::testing {

inline const QString REFERENCE_DIR = QStringLiteral(PICTROVE_TEST_SOURCE_DIR "/editor/reference");
inline const QString OUTPUT_DIR = QStringLiteral(PICTROVE_TEST_BINARY_DIR "/tests/editor/rendered");

// Fresh, empty settings stores, each an INI file of its own in a private folder.
class Stores {
public:
    std::unique_ptr<Config> fresh()
    {
        const QString path = dir_.filePath(QStringLiteral("settings-%1.ini").arg(++count_));
        return std::make_unique<Config>(std::make_unique<QSettings>(path, QSettings::IniFormat));
    }
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

// The bundled Chivo fonts as the application font, as the program uses them.
inline bool use_bundled_fonts()
{
    if (!theme::load_fonts(QStringLiteral(PICTROVE_TEST_SOURCE_DIR "/../resources/fonts")))
        return false;
    QFont font(theme::FONT_FAMILY);
    font.setPointSize(9);
    QGuiApplication::setFont(font);
    return true;
}

// An opaque picture with gradients and a checker pattern, so that every redaction mode shows.
inline QImage test_image(int width = 160, int height = 100)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool checker = ((x / 10) + (y / 10)) % 2 == 0;
            image.setPixel(
                x, y, qRgb(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), checker ? 200 : 60));
        }
    }
    return image;
}

inline QFont pixel_font(int pixels, bool bold = false, bool italic = false)
{
    QFont font(theme::FONT_FAMILY);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

inline int channel_difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
        std::abs(qAlpha(a) - qAlpha(b))});
}

// Pixels of `image` inside `rect` that differ from `other` by more than `threshold`.
inline int differing_pixels(const QImage &image, const QImage &other, const QRect &rect, int threshold = 0)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (channel_difference(image.pixel(x, y), other.pixel(x, y)) > threshold)
                ++count;
        }
    }
    return count;
}

// Compares with the reviewed picture; the tolerance only covers antialiasing (a few edge
// pixels, small colour steps). Every mark must show: the picture is not the bare test image.
inline void compare_with_reference(const QString &name, const QImage &rendered)
{
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    const QString path = REFERENCE_DIR + QLatin1Char('/') + name + QStringLiteral(".png");
    if (qEnvironmentVariableIntValue("PICTROVE_UPDATE_REFERENCES") == 1) {
        QDir().mkpath(REFERENCE_DIR);
        QVERIFY(actual.save(path));
        return;
    }
    const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!expected.isNull(), qPrintable(QStringLiteral("no reference picture ") + path));
    QCOMPARE(actual.size(), expected.size());
    const int strong = differing_pixels(actual, expected, actual.rect(), 48);
    const int allowed = actual.width() * actual.height() / 200;  // 0.5 %
    if (strong > allowed) {
        QDir().mkpath(OUTPUT_DIR);
        actual.save(OUTPUT_DIR + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    QVERIFY2(strong <= allowed,
        qPrintable(QStringLiteral("%1: %2 pixels differ from the reference (allowed %3), rendering saved in %4")
                       .arg(name)
                       .arg(strong)
                       .arg(allowed)
                       .arg(OUTPUT_DIR)));
    QVERIFY(differing_pixels(actual, test_image(actual.width(), actual.height()), actual.rect(), 48) > 50);
}

}  // namespace pictrove::testing
