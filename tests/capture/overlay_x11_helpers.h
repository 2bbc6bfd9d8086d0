// The X11 scene of the overlay tests: every screen shows a picture whose pixels tell their own
// root position, input goes through xdotool, and a selection runs with a script and a watchdog.
#pragma once

#include "capture/overlay/region_selector.h"
#include "capture/sources/screen_grab.h"
#include "overlay_helpers.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace pictrove::testing {

// Shows, on one screen, the coordinate picture of the screen's device pixels in root coordinates:
// a managed window below every other, as a desktop background is.
class CoordinateScreen : public QWidget {
public:
    explicit CoordinateScreen(QScreen *screen)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        const QRect native = screen_grab::native_geometry(screen);
        picture_ = coordinate_picture(native.size(), native.topLeft());
        picture_.setDevicePixelRatio(screen->devicePixelRatio());
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), picture_);
    }

private:
    QImage picture_;
};

// Every screen shows its coordinate picture (no window left a trace on it).
inline bool scene_restored()
{
    QString mismatch;
    const bool restored = eventually([&] {
        for (QScreen *screen : QGuiApplication::screens()) {
            const QRect native = screen_grab::native_geometry(screen);
            const QImage image = screen->grabWindow(0).toImage();
            for (int y = 0; y < image.height(); y += 97) {
                for (int x = 0; x < image.width(); x += 89) {
                    if ((image.pixel(x, y) | 0xff000000u) != coordinate_colour(native.x() + x, native.y() + y)) {
                        mismatch = QStringLiteral("%1 at %2,%3 of %4")
                                       .arg(QColor(image.pixel(x, y)).name())
                                       .arg(x)
                                       .arg(y)
                                       .arg(screen->name());
                        return false;
                    }
                }
            }
        }
        return true;
    });
    if (!restored)
        qWarning("the screen does not show the test's picture: %s", qPrintable(mismatch));
    return restored;
}

// A coordinate picture full screen on every screen, kept in `scene`; returns when the server shows
// it everywhere.
inline void show_coordinate_scene(std::vector<std::unique_ptr<QWidget>> &scene)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        auto patch = std::make_unique<CoordinateScreen>(screen);
        patch->winId();
        patch->windowHandle()->setScreen(screen);
        patch->showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(patch.get()));
        scene.push_back(std::move(patch));
    }
    QVERIFY(scene_restored());
}

// A root position for a logical position on a screen: a device pixel that the overlay maps back to
// that logical pixel (Qt divides by the pixel ratio, the overlay rounds to the nearest pixel).
inline QPoint root_of(QScreen *screen, const QPoint &logical)
{
    const double dpr = screen->devicePixelRatio();
    const QPoint native = screen_grab::native_geometry(screen).topLeft();
    const QPoint local = logical - screen->geometry().topLeft();
    return native + QPoint(int(std::lround(local.x() * dpr)), int(std::lround(local.y() * dpr)));
}

// The server handles test input in order, so no move waits for the pointer to arrive (xdotool's
// "--sync" would wait for ever when the pointer is already there).
inline QStringList move_to(const QPoint &root)
{
    return {QStringLiteral("mousemove"), QString::number(root.x()), QString::number(root.y())};
}

// xdotool arguments for a left-button drag between two root positions, in a few steps.
inline QStringList drag_args(const QPoint &from, const QPoint &to)
{
    QStringList args = move_to(from);
    args << QStringLiteral("mousedown") << QStringLiteral("1");
    for (int i = 1; i <= 3; ++i)
        args << move_to(from + (to - from) * i / 3);
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    return args;
}

// Drags the rectangle `logical` (corners one past its last pixel) out on `screen` and lets the
// overlay take the release.
inline bool drag_out(QScreen *screen, const QRect &logical)
{
    const bool sent = xdotool(drag_args(root_of(screen, logical.topLeft()),
        root_of(screen, logical.topLeft() + QPoint(logical.width(), logical.height()))));
    QTest::qWait(100);
    return sent;
}

inline QList<ScreenOverlay *> shown_overlays()
{
    QList<ScreenOverlay *> overlays;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<ScreenOverlay *>(widget); overlay && overlay->isVisible())
            overlays.append(overlay);
    }
    return overlays;
}

inline ScreenOverlay *overlay_on(QScreen *screen)
{
    for (ScreenOverlay *overlay : shown_overlays()) {
        if (overlay->screen_ref() == screen)
            return overlay;
    }
    return nullptr;
}

inline QRgb root_pixel(const QPoint &root)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect native = screen_grab::native_geometry(screen);
        if (native.contains(root))
            return screen->grabWindow(0, 0, 0, -1, -1).toImage().pixel(root - native.topLeft()) | 0xff000000u;
    }
    return 0;
}

inline int darkened(int value)
{
    return value * (255 - ScreenOverlay::DIM) / 255;
}

inline bool is_dimmed(QRgb seen, QRgb original)
{
    return qAbs(qRed(seen) - darkened(qRed(original))) <= 1 && qAbs(qGreen(seen) - darkened(qGreen(original))) <= 1 &&
        qAbs(qBlue(seen) - darkened(qBlue(original))) <= 1;
}

// What a program prints, run while this process keeps answering the X server (it may own the
// clipboard being read).
inline QByteArray output_of(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    eventually([&] { return process.state() == QProcess::NotRunning; }, 15000);
    return process.readAllStandardOutput();
}

inline QByteArray clipboard(const QString &target)
{
    return output_of(QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
            QStringLiteral("-o")});
}

// Runs a selection; `script` runs once every overlay is on the screen. A selection still
// open after 40 s is cancelled and fails the test.
inline CaptureResult run_selection(const CaptureOptions &options, const std::function<void()> &script,
    const std::function<bool()> &settled = scene_restored)
{
    // The screens show what the test put there (an earlier overlay left no trace).
    [&] { QVERIFY(settled()); }();
    bool timed_out = false;
    QTimer starter;
    starter.setSingleShot(true);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        const bool ready = eventually([&] {
            const QList<ScreenOverlay *> overlays = shown_overlays();
            if (overlays.size() != QGuiApplication::screens().size())
                return false;
            for (ScreenOverlay *overlay : overlays) {
                if (!overlay->windowHandle() || !overlay->windowHandle()->isExposed() || overlay->waiting())
                    return false;
            }
            return true;
        });
        if (ready) {
            // The window manager maps full-screen windows in steps; let it settle.
            QTest::qWait(150);
            script();
        }
    });
    starter.start(0);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timed_out = true;
        for (ScreenOverlay *overlay : shown_overlays())
            overlay->finish(QImage());
    });
    watchdog.start(40000);
    CaptureResult result = RegionSelector::select(options);
    [&] { QVERIFY2(!timed_out, "the selection did not end"); }();
    return result;
}

// The top-left root pixel and the size in pixels that a logical rectangle on `screen` covers.
inline void check_region(const QImage &image, QScreen *screen, const QRect &logical)
{
    const double dpr = screen->devicePixelRatio();
    const QRect local = logical.translated(-screen->geometry().topLeft());
    const QRect picture(
        int(local.x() * dpr), int(local.y() * dpr), int(local.width() * dpr), int(local.height() * dpr));
    QCOMPARE(image.size(), picture.size());
    const QPoint native = screen_grab::native_geometry(screen).topLeft();
    QCOMPARE(coordinate_of(image.pixel(0, 0)), native + picture.topLeft());
    QCOMPARE(coordinate_of(image.pixel(image.width() - 1, image.height() - 1)), native + picture.bottomRight());
}

}  // namespace pictrove::testing
