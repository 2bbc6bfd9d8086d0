// Shared pieces of the region overlay tests: a picture whose every pixel tells where it is, and
// mouse and key input sent to an overlay (Qt events) or through the X server (xdotool).
#pragma once

#include "capture/overlay/screen_overlay.h"
#include "core/config.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace pictrove::testing {

// The colour that encodes a pixel position (up to 4095 × 4095): red and green the low bytes of x
// and y, blue their high nibbles.
inline QRgb coordinate_colour(int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0xf) << 4 | ((y >> 8) & 0xf));
}

// The position a coordinate colour encodes.
inline QPoint coordinate_of(QRgb colour)
{
    return QPoint(qRed(colour) | ((qBlue(colour) >> 4) << 8), qGreen(colour) | ((qBlue(colour) & 0xf) << 8));
}

// A picture of `size` pixels whose pixel (x, y) has the colour of (origin + (x, y)).
inline QImage coordinate_picture(const QSize &size, const QPoint &origin = {})
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = coordinate_colour(origin.x() + x, origin.y() + y);
    }
    return image;
}

// A settings store of the test's own, in `dir`.
inline std::unique_ptr<Config> private_config(const QTemporaryDir &dir)
{
    static int count = 0;
    const QString file = dir.filePath(QStringLiteral("settings-%1.ini").arg(++count));
    return std::make_unique<Config>(std::make_unique<QSettings>(file, QSettings::IniFormat));
}

// A button of the capture toolbar by its text (not the tool buttons of its panel: the text tool
// is called "Text" too).
inline QAbstractButton *toolbar_button(ScreenOverlay *overlay, const QString &text)
{
    const QList<QPushButton *> tools = overlay->panel()->tool_buttons().values();
    for (QAbstractButton *button : overlay->toolbar()->findChildren<QAbstractButton *>()) {
        if (button->text() == text && !tools.contains(button))
            return button;
    }
    qWarning("the toolbar has no button %s", qPrintable(text));
    return nullptr;
}

inline void send_mouse(QWidget *widget, QEvent::Type type, const QPoint &position, Qt::MouseButton button,
    Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(position), QPointF(widget->mapToGlobal(position)), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// A left-button drag from `from` to `to` in a few steps.
inline void drag(
    QWidget *widget, const QPoint &from, const QPoint &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
    for (int i = 1; i <= 4; ++i)
        send_mouse(widget, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton, modifiers);
    send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Mouse input on a window as the window system delivers it: to the widget under the pointer,
// which keeps the mouse from the press to the release, and on to its parents when it ignores an
// event. Positions are in the window's coordinates.
class Pointer {
public:
    explicit Pointer(QWidget *window) : window_(window) { }

    void press(const QPoint &at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        grab_ = widget_at(at);
        buttons_ |= button;
        send(QEvent::MouseButtonPress, at, button, modifiers);
    }
    void move(const QPoint &at, Qt::KeyboardModifiers modifiers = {})
    {
        send(QEvent::MouseMove, at, Qt::NoButton, modifiers);
    }
    void release(const QPoint &at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        buttons_ &= ~button;
        send(QEvent::MouseButtonRelease, at, button, modifiers);
        if (buttons_ == Qt::NoButton)
            grab_.clear();
    }
    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        press(at, button, modifiers);
        release(at, button, modifiers);
    }
    // A left-button drag in a few steps.
    void drag(const QPoint &from, const QPoint &to, Qt::KeyboardModifiers modifiers = {}, int steps = 4)
    {
        press(from, Qt::LeftButton, modifiers);
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * i / steps, modifiers);
        release(to, Qt::LeftButton, modifiers);
    }
    // The centre of a child widget, in the window's coordinates.
    QPoint centre_of(const QWidget *child) const { return child->mapTo(window_, child->rect().center()); }

private:
    QWidget *widget_at(const QPoint &at) const
    {
        QWidget *child = window_->childAt(at);
        return child ? child : window_.data();
    }
    void send(QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
    {
        QWidget *target = grab_ ? grab_.data() : widget_at(at);
        const QPoint local = target->mapFrom(window_, at);
        QMouseEvent event(type, QPointF(local), QPointF(window_->mapToGlobal(at)), button, buttons_, modifiers);
        QApplication::sendEvent(target, &event);
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> grab_;
    Qt::MouseButtons buttons_;
};

inline void send_key(
    QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Runs `check` again and again (events processed between) until it holds or `timeout_ms` pass.
inline bool eventually(const std::function<bool()> &check, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs xdotool with the arguments and waits for it while events are processed.
inline bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    const bool finished = eventually([&] { return process.state() == QProcess::NotRunning; }, 15000);
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        qWarning(
            "xdotool %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAllStandardError().constData());
    return ok;
}

}  // namespace pictrove::testing
