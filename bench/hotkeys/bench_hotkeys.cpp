// Hotkey latency in a headless desktop, through the real main window (signed in, capture
// replaced by a clock):
//   x11     a key press sent with XTest until the window's capture starts (HotkeyWorker, X11
//           listener), and stop_listener() with the listener running;
//   portal  the portal's Activated signal (the fake portal, asked over D-Bus to emit it) until
//           the capture starts (PortalShortcuts), and stop_listener() with the session open.
// Prints median, 95th percentile and maximum of each, in milliseconds.
#include "core/config.h"
#include "core/logger.h"
#include "service/login.h"
#include "shell/main_window.h"
#include "shell/signed_in.h"
#include "shell/window_hotkeys.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace pictrove;

namespace {

// Split over 10 listener sessions, so each one times ROUNDS / 10 = 5 activations. The division
// drops a remainder, and a value below 10 would time none.
constexpr int ROUNDS = 50;

// Both ends of a sample are read from this one clock, which is what makes captured_at - sent
// meaningful.
QElapsedTimer &clock_()
{
    static QElapsedTimer c;
    return c;
}

// Takes the samples by value, since it sorts them. With an even count the median is the upper of
// the two middle values: index 25 of 50.
void print_row(const char *what, QList<double> ms)
{
    if (ms.isEmpty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.at(ms.size() / 2);
    // 50 samples give int(47.5) = 47, the 48th smallest. With the 10 stop samples the index is 9,
    // so p95 equals the maximum there.
    const double p95 = ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(ms.size() * 0.95)));
    std::printf("%-44s median %7.2f ms   p95 %7.2f ms   max %7.2f ms   (n=%lld)\n", what, median, p95, ms.last(),
        static_cast<long long>(ms.size()));
    std::fflush(stdout);
}

// Keeps this thread's event loop turning while it waits, so that signals and queued calls still
// reach the window. The condition is tested before the deadline, hence at least once even with a
// timeout of 0.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Without WaitForMoreEvents this returns at once when nothing is pending, so the loop
        // polls instead of sleeping and adds little to the measured latency.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Bench {
    // Nanoseconds on clock_(), or -1 while no capture has started since the last reset.
    qint64 captured_at = -1;
    int captures = 0;

    WindowServices services()
    {
        WindowServices s = WindowServices::defaults();
        // Holds `this`, so the Bench has to outlive the windows built from these services. It
        // returns an empty result at once: only the way to the capture is measured, not a grab.
        s.capture = [this](const QString &, bool, Config &, const QString &, bool) {
            captured_at = clock_().nsecsElapsed();
            ++captures;
            return CaptureResult {};
        };
        // Goes to stderr to keep the result rows on stdout free of messages.
        s.warn = [](QWidget *, const QString &title, const QString &text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        };
        s.quit = [] {};
        return s;
    }

    void x11()
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display) {
            std::printf("x11: no display\n");
            return;
        }
        // XTest sends keycodes, which depend on the server's keyboard mapping, so F9 is looked up.
        // It has to stay the same key as the hotkey_0 setting below.
        const KeyCode f9 = XKeysymToKeycode(display, XK_F9);
        Config().set(QStringLiteral("hotkey_0"), QStringLiteral("f9"));
        PictroveWindow window(services());
        HotkeyServices hotkeys = HotkeyServices::defaults();
        hotkeys.system_owns = [] { return false; };
        window.set_hotkey_services(hotkeys);
        QList<double> press, stop;
        for (int round = 0; round < 10; ++round) {
            window.start_listener();
            // Until the listener runs, presses are lost.
            const int before = captures;
            // Warm-up: a full press and release every 100 ms until one starts a capture, for 10 s
            // at most. None of these presses is counted as a sample.
            wait_until(
                [&] {
                    XTestFakeKeyEvent(display, f9, True, 0);
                    XTestFakeKeyEvent(display, f9, False, 0);
                    XFlush(display);
                    return wait_until([&] { return captures > before || window.capturing(); }, 100);
                },
                10000);
            wait_until([&] { return !window.capturing(); }, 5000);
            for (int i = 0; i < ROUNDS / 10; ++i) {
                // Cleared before the press, or the time left by the previous capture would end the
                // wait at once.
                captured_at = -1;
                const qint64 sent = clock_().nsecsElapsed();
                XTestFakeKeyEvent(display, f9, True, 0);
                // Xlib buffers requests. Without the flush the press could stay in this process
                // while the loop waits for its effect.
                XFlush(display);
                // A press that starts no capture within 5 s is left out, which shows as a lower n
                // in the printed row.
                if (wait_until([&] { return captured_at >= 0; }, 5000))
                    press.append((captured_at - sent) / 1e6);
                // Released only after the sample is taken, so that the release stays out of the
                // timing and the next press finds the key up.
                XTestFakeKeyEvent(display, f9, False, 0);
                XFlush(display);
                wait_until([&] { return !window.capturing(); }, 5000);
                QThread::msleep(20);
            }
            // Times the call itself; work it leaves to the event loop is not included. One sample
            // per session makes 10 in all.
            const qint64 stopping = clock_().nsecsElapsed();
            window.stop_listener();
            stop.append((clock_().nsecsElapsed() - stopping) / 1e6);
        }
        XCloseDisplay(display);
        print_row("x11: key press -> capture start", press);
        print_row("x11: stop_listener (HotkeyWorker)", stop);
    }

    // Runs the same sessions as x11(), but triggers them through the fake portal, which has to be
    // on the bus before the window starts listening.
    void portal()
    {
        QProcess fake;
        fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QTemporaryDir dir;
        fake.start(QStringLiteral(FAKE_PORTAL_SHORTCUTS),
            {QStringLiteral("--log"), dir.filePath(QStringLiteral("calls.log")), QStringLiteral("--description"),
                QStringLiteral("F9")});
        QDBusConnection bus = QDBusConnection::sessionBus();
        // start() does not wait for the process to be ready, so the service name on the bus is the
        // sign that it can be called.
        if (!wait_until(
                [&] {
                    return bus.interface()
                        ->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
                        .value();
                },
                10000)) {
            std::printf("portal: the fake portal did not start\n");
            return;
        }
        Config().set(QStringLiteral("hotkey_0"), QStringLiteral("f9"));
        PictroveWindow window(services());
        HotkeyServices hotkeys = HotkeyServices::defaults();
        hotkeys.system_owns = [] { return true; };
        hotkeys.kde_available = [] { return false; };
        window.set_hotkey_services(hotkeys);
        QList<double> activated, stop;
        const auto activate = [&] {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/control"), QStringLiteral("org.pictrove.FakeShortcuts"), QStringLiteral("Activate"));
            call << QStringLiteral("capture-0") << false;
            // Does not wait for a reply, so the thread goes straight on to handle the signal. A
            // sample covers the call's way to the fake portal as well as the signal's way back.
            bus.call(call, QDBus::NoBlock);
        };
        for (int round = 0; round < 10; ++round) {
            window.start_listener();
            // The session is bound once an activation comes through.
            const int before = captures;
            wait_until(
                [&] {
                    activate();
                    return wait_until([&] { return captures > before; }, 100);
                },
                10000);
            wait_until([&] { return !window.capturing(); }, 5000);
            for (int i = 0; i < ROUNDS / 10; ++i) {
                captured_at = -1;
                const qint64 sent = clock_().nsecsElapsed();
                activate();
                if (wait_until([&] { return captured_at >= 0; }, 5000))
                    activated.append((captured_at - sent) / 1e6);
                wait_until([&] { return !window.capturing(); }, 5000);
                QThread::msleep(20);
            }
            const qint64 stopping = clock_().nsecsElapsed();
            window.stop_listener();
            stop.append((clock_().nsecsElapsed() - stopping) / 1e6);
        }
        fake.terminate();
        fake.waitForFinished(3000);
        print_row("portal: Activated -> capture start", activated);
        print_row("portal: stop_listener (PortalShortcuts)", stop);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Has to precede the QApplication, whose constructor chooses the platform plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    clock_().start();
    QTemporaryDir home;
    // Set before the account and the hotkey setting are written, so that they go to a temporary
    // directory that is removed when main() returns.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    setup_logging(LogLevel::Warning);
    if (!testing::sign_in_on_disk()) {
        std::printf("cannot write the account\n");
        return 1;
    }
    // Without arguments both parts run, x11 first. Named parts run in the order given, and unknown
    // names are skipped.
    const QStringList parts = app.arguments().mid(1).isEmpty()
        ? QStringList {QStringLiteral("x11"), QStringLiteral("portal")}
        : app.arguments().mid(1);
    Bench bench;
    for (const QString &part : parts) {
        if (part == QLatin1String("x11"))
            bench.x11();
        else if (part == QLatin1String("portal"))
            bench.portal();
    }
    return 0;
}
