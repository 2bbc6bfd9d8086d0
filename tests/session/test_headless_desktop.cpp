// The headless desktop offers what the integration tests rely on.
#include "support/testmain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

// Confirms that the desktop the process runs in has the expected screens, tray, bus services and
// window manager. The expected screen layout comes from an environment variable, and the other
// checks question the running session directly. The tests do not depend on one another.
class HeadlessDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void screens_match_the_layout()
    {
        // Unset means "single", and an unknown value is checked as "single" too.
        const QString layout = qEnvironmentVariable("PICTROVE_HEADLESS_SCREENS", QStringLiteral("single"));
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (layout == QStringLiteral("dual")) {
            QCOMPARE(screens.size(), 2);
            QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1920, 1080));
            QCOMPARE(screens[1]->geometry(), QRect(1920, 0, 1280, 1024));
            // The list includes the screen itself, so 2 means that both share one virtual desktop.
            QCOMPARE(screens[0]->virtualSiblings().size(), 2);
        } else if (layout == QStringLiteral("scaled")) {
            QCOMPARE(screens.size(), 1);
            QCOMPARE(screens[0]->devicePixelRatio(), 2.0);
            // Geometry is in device-independent pixels: 1920 x 1080 at a ratio of 2 is 3840 x 2160
            // physical pixels.
            QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1920, 1080));
        } else {
            QCOMPARE(screens.size(), 1);
            QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1920, 1080));
            QCOMPARE(screens[0]->devicePixelRatio(), 1.0);
        }
    }

    void tray_is_available() { QVERIFY(QSystemTrayIcon::isSystemTrayAvailable()); }

    void session_services_answer()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no session bus");
        QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));
        // The address must lie in this session's runtime folder, which ties the bus to it.
        QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    }

    void window_manager_reports_the_active_window()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("headless-active-window"));
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        const qulonglong expected = window.winId();
        // Activation is asynchronous, so xdotool is started anew on each poll. Output that is no
        // number converts to 0 and does not match.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QProcess xdotool;
                xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
                xdotool.waitForFinished(5000);
                return xdotool.readAllStandardOutput().trimmed().toULongLong() == expected;
            }(),
            5000);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(HeadlessDesktopTest)
#include "test_headless_desktop.moc"
