// What the fake KWin (fake_kwin) and the tests that drive it share.
//
// fake_kwin owns "org.kde.KWin" on the session bus and serves "org.kde.KWin.ScreenShot2" at
// "/org/kde/KWin/ScreenShot2" (property "Version", CaptureWorkspace, CaptureScreen,
// CaptureActiveWindow). Each capture writes the pixels of fake_kwin_image() row by row into the
// passed descriptor after the reply has gone out. Tests steer it through "org.pictrove.FakeKWin"
// at "/control":
//   Configure(a{sv})  the behaviour of the following calls, keys:
//     "width", "height", "format", "stride"  the image written (default 64x48, format 6, rows
//                                             padded by 16 bytes)
//     "reply"      a{sv} merged over the reply that describes that image (hostile values)
//     "omit"       as: keys left out of the reply ("stride")
//     "write"      at most this many bytes are written (-1: all)
//     "hold"       b: keep the pipe open after writing (never closes it)
//     "answer"     b: false: never answer the call
//     "error_name", "error_text"  answer with this error instead
//     "no_version" b: the Version property is missing
//   LastCall() -> a{sv}  "method", "screen", "options" of the last capture; "captures" and
//                        "probes" count the captures and the Version queries so far
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace pictrove::testing {

inline const QString FAKE_KWIN_CONTROL_INTERFACE = QStringLiteral("org.pictrove.FakeKWin");
inline const QString FAKE_KWIN_CONTROL_PATH = QStringLiteral("/control");

// A picture in which every pixel differs from its neighbours, fully opaque.
inline QRgb fake_kwin_pixel(int x, int y)
{
    return qRgb((x * 37 + y * 3 + 1) & 0xff, (y * 29 + x + 11) & 0xff, (x * y + 5) & 0xff);
}

inline QImage fake_kwin_image(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, fake_kwin_pixel(x, y));
    return image.convertToFormat(format);
}

}  // namespace pictrove::testing
