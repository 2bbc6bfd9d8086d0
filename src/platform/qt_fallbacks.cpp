/*
 * Gives the clipboard and tray functions a Qt application to run on and confirms each clipboard
 * write by reading it back. A caller first makes sure of the application, since the clipboard
 * functions use QGuiApplication without a check; only the balloon tests for one itself and
 * declines. All of it runs on the thread of the caller, which the balloon holds in a local event
 * loop.
 */
#include "platform/qt_fallbacks.h"

#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace pictrove::platform {

QGuiApplication *ensure_qt_application()
{
    // Qt allows one application object per process, so an existing one is never replaced; the cast
    // turns one without a GUI into null.
    if (QCoreApplication *existing = QCoreApplication::instance())
        return qobject_cast<QGuiApplication *>(existing);
    // QApplication keeps references to argc and argv, so both must live as long as it does. Being
    // set up before the application, the name is also destroyed after it.
    static int argc = 1;
    static QByteArray name = APP_TITLE.toUtf8();
    static char *argv[] = {name.data(), nullptr};
    // The scale rounding policy only takes effect when it is set before the application is
    // constructed.
    configure_qt();
    // Destroyed at exit, after everything Qt set up while constructing it; on Windows that is
    // when Qt hands the clipboard's content over to the system.
    static std::unique_ptr<QApplication> own = std::make_unique<QApplication>(argc, argv);
    return own.get();
}

bool set_qt_clipboard_text(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    QCoreApplication::processEvents();
    return clipboard->text(QClipboard::Clipboard) == text;
}

bool set_qt_clipboard_image(const QImage &image)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setImage(image, QClipboard::Clipboard);
    QCoreApplication::processEvents();
    // Only presence is checked here; the pixels are not compared as the text is above.
    return !clipboard->image(QClipboard::Clipboard).isNull();
}

bool show_tray_balloon(const QString &title, const QString &message, int timeout_ms, const QString &icon_file)
{
    // A tray icon needs the widget application.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    QSystemTrayIcon tray {QIcon(icon_file)};
    tray.show();
    tray.showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
    QEventLoop loop;
    // The icon is local, so returning at once would take the balloon away with it. A time-out of
    // 10000 waits 4000 ms, a negative one 0.
    QTimer::singleShot(std::clamp(timeout_ms, 0, BALLOON_MAX_WAIT_MS), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    tray.hide();
    return true;
}

}  // namespace pictrove::platform
