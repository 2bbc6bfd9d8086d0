// The order of the Wayland capture sources with KWin and the portal on the bus: the test looks
// like a Wayland session, talks to the fake KWin and the fake portal on a private bus and has the
// fake capture programs on its PATH.
#include "capture/sources/active_window.h"
#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/kwin_screenshot.h"
#include "capture/sources/portal.h"
#include "capture/sources/sources.h"
#include "capture/wayland_helpers.h"
#include "core/logger.h"
#include "core/png_writer.h"
#include "fakes/kwin/fake_kwin.h"
#include "support/private_bus.h"
#include "support/testmain.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace pictrove;
using testing::capture_error;
using testing::log_text;

namespace {

// The fake portal's control interface, used to configure its answers; captures do not go through
// it.
const QString PORTAL_CONTROL = QStringLiteral("org.pictrove.FakePortal");

QImage solid(const QSize &size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

}  // namespace

// The tests build on each other and need their declared order. kwin_workspace_first() starts the
// fake KWin, which runs until kwin_preferred_but_not_offered() stops it and starts the fake portal
// for the tests after it. The fakes keep their configured behaviour between tests, as init()
// resets only the program log and the installed programs.
class TestWaylandSources : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared before the two children, so that it is destroyed after them: they are connected to
    // this bus.
    std::unique_ptr<testing::PrivateBus> bus;
    std::unique_ptr<testing::Child> fake_kwin;
    std::unique_ptr<testing::Child> fake_portal;
    // It serves as both the desktop and the window picture, at one image pixel per logical pixel.
    QImage program_image;  // what the fake capture programs deliver
    QString program_log;
    // The bounding rectangle of all screens in logical coordinates; its top left corner need not
    // be 0,0.
    QRect virt;

    // The address is passed explicitly, so a fake joins the private bus and not the session bus of
    // the user running the tests.
    QProcessEnvironment bus_env()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        return env;
    }

    void start_kwin()
    {
        fake_kwin = std::make_unique<testing::Child>(
            QStringLiteral(FAKE_KWIN), QStringList {}, bus_env(), dir.filePath(QStringLiteral("fake_kwin.log")));
        // start() returns an error text, so an empty string means success.
        QCOMPARE(fake_kwin->start(), QString());
        // A started process is not yet a usable service: only once it owns the name can calls
        // reach it. If it never does, its log is the failure message.
        QVERIFY2(bus->wait_for_owner(kwin::SERVICE, 10000), qPrintable(fake_kwin->log()));
    }

    void start_portal()
    {
        fake_portal = std::make_unique<testing::Child>(
            QStringLiteral(FAKE_PORTAL), QStringList {}, bus_env(), dir.filePath(QStringLiteral("fake_portal.log")));
        QCOMPARE(fake_portal->start(), QString());
        QVERIFY2(bus->wait_for_owner(portal::SERVICE, 10000), qPrintable(fake_portal->log()));
    }

    // Ending the process is not enough. The bus has to have dropped the name too, or a check that
    // follows could still find the service.
    void stop(std::unique_ptr<testing::Child> &child, const QString &service)
    {
        child.reset();
        QVERIFY(testing::wait_for([&] { return !bus->has_owner(service); }, 5000));
    }

    void control(const QString &service, const QString &interface, const QVariantMap &behaviour)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/control"), interface, QStringLiteral("Configure"));
        call << behaviour;
        // This call blocks until the fake has replied, so the new behaviour is in force before the
        // next capture.
        const QDBusMessage reply = bus->connection().call(call);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    void kwin_behaves(const QVariantMap &behaviour)
    {
        control(kwin::SERVICE, testing::FAKE_KWIN_CONTROL_INTERFACE, behaviour);
    }

    // The fake's record of its latest capture request: the method, its arguments and a running
    // count under "captures".
    QVariantMap kwin_last_call()
    {
        const QDBusReply<QVariantMap> reply = bus->connection().call(QDBusMessage::createMethodCall(kwin::SERVICE,
            testing::FAKE_KWIN_CONTROL_PATH, testing::FAKE_KWIN_CONTROL_INTERFACE, QStringLiteral("LastCall")));
        return reply.value();
    }

    // The portal answers with a fresh file of `image` (it deletes the file it hands over).
    void portal_answers(const QImage &image)
    {
        // The blank in the name is deliberate: the path must survive being sent as a URI and
        // turned back into a file name.
        const QString path = dir.filePath(QStringLiteral("portal shot.png"));
        QVERIFY(write_png(image, path));
        control(portal::SERVICE, PORTAL_CONTROL, {{QStringLiteral("uri"), QUrl::fromLocalFile(path).toString()}});
    }

    void install(const QStringList &programs)
    {
        testing::install_fake_programs(dir.filePath(QStringLiteral("bin")), programs);
    }

    int program_calls() { return int(testing::fake_program_calls(program_log).size()); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setup_logging();
        // Inside Flatpak the portal is used whatever the preference, so an inherited value would
        // upset the source order tested here.
        qunsetenv("FLATPAK_ID");
        testing::pose_as_wayland_session();
        for (const QScreen *screen : QGuiApplication::screens())
            virt = virt.united(screen->geometry());
        bus = std::make_unique<testing::PrivateBus>(dir.path());
        QCOMPARE(bus->start(), QString());
        // Must be in place before the code under test first connects to the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());

        // Exactly the logical size of the desktop, so images cut from it have a pixel ratio of 1.0
        // and can be told from the doubled KWin and portal images.
        program_image = solid(virt.size(), qRgb(0x40, 0x90, 0x20));
        const QString png = dir.filePath(QStringLiteral("program.png"));
        QVERIFY(write_png(program_image, png));
        program_log = dir.filePath(QStringLiteral("programs.log"));
        testing::fake_programs_deliver(png, png, program_log);
    }

    void init()
    {
        QFile::remove(program_log);
        // The usual state of a test; those that need fewer programs call install() again.
        install({QStringLiteral("spectacle"), QStringLiteral("grim")});
    }

    void cleanupTestCase()
    {
        // The children go first, while their bus is still running.
        fake_kwin.reset();
        fake_portal.reset();
        bus.reset();
    }

    void kwin_workspace_first()
    {
        // Left running for the tests that follow.
        start_kwin();
        QVERIFY(use_kwin(AUTO_SOURCE));
        QVERIFY(use_kwin(KWIN));
        QVERIFY(!use_kwin(QStringLiteral("grim")));
        // A size that belongs to no screen or program picture, so the result can only have come
        // from KWin.
        kwin_behaves({{QStringLiteral("width"), 80}, {QStringLiteral("height"), 30}});
        const QImage image = grab_all_screens();
        QCOMPARE(image.size(), QSize(80, 30));
        QCOMPARE(image.pixel(7, 3), testing::fake_kwin_pixel(7, 3));
        QCOMPARE(kwin_last_call().value(QStringLiteral("method")).toString(), QStringLiteral("CaptureWorkspace"));
        // Programs are installed, but KWin comes before them under "Auto".
        QCOMPARE(program_calls(), 0);
    }

    void kwin_per_screen_then_one_image_after_a_failure()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        // One screen has to succeed and another one fail within the same Desktop.
        QVERIFY(screens.size() >= 2);
        Desktop desktop(AUTO_SOURCE, true);
        QVERIFY(desktop.kwin_screens);
        // With KWin nothing is captured up front; each pixmap() call asks for its own screen.
        QVERIFY(desktop.full.isNull());

        // The first screen comes from KWin at twice its logical width.
        const QSize first_size = screens[0]->geometry().size() * 2;
        kwin_behaves({{QStringLiteral("width"), first_size.width()}, {QStringLiteral("height"), first_size.height()}});
        const QPixmap first = desktop.pixmap(screens[0]);
        QCOMPARE(kwin_last_call().value(QStringLiteral("method")).toString(), QStringLiteral("CaptureScreen"));
        QCOMPARE(kwin_last_call().value(QStringLiteral("screen")).toString(), screens[0]->name());
        QCOMPARE(first.devicePixelRatio(), 2.0);
        QCOMPARE(first.toImage().pixel(5, 9), testing::fake_kwin_pixel(5, 9));
        // Kept to show below exactly how many more requests KWin received.
        const int captures = kwin_last_call().value(QStringLiteral("captures")).toInt();

        // The next screen fails: it and every later one are cut from one program image.
        kwin_behaves({{QStringLiteral("error_name"), QStringLiteral("org.kde.KWin.ScreenShot2.Error.Failed")},
            {QStringLiteral("error_text"), QStringLiteral("Ausgabe verschwunden")}});
        const QPixmap second = desktop.pixmap(screens[1]);
        // The failure switches this Desktop over for good: the flag is cleared and `full` now
        // holds the program's picture.
        QVERIFY(!desktop.kwin_screens);
        QCOMPARE(desktop.full, program_image);
        QCOMPARE(program_calls(), 1);
        // Within one Desktop the densities can differ: the first screen came from KWin at 2.0,
        // this one is cut from the program's picture at 1.0.
        QCOMPARE(second.devicePixelRatio(), 1.0);
        // Screen positions are relative to the desktop, image positions start at 0,0. If the
        // desktop began at x = -800, a screen at x = 0 would be cut from x = 800.
        QCOMPARE(second.toImage(), program_image.copy(screens[1]->geometry().translated(-virt.topLeft())));
        QVERIFY(log_text().contains(QStringLiteral(
            "KWin direkt nicht moeglich, nehme die naechste Quelle: KWin lehnt ab: Ausgabe verschwunden")));
        // No more questions to KWin, no second program run.
        desktop.pixmap(screens[0]);
        // The one added request is the failed one for the second screen. Asking for the first
        // screen again did not reach KWin.
        QCOMPARE(kwin_last_call().value(QStringLiteral("captures")).toInt(), captures + 1);
        QCOMPARE(program_calls(), 1);
        // Back to normal behaviour, since the same fake serves the next tests.
        kwin_behaves({});
    }

    void kwin_preferred_fails_with_kwins_message()
    {
        // This error name gets a message of Pictrove's own, while for Error.Failed above KWin's
        // text was passed on.
        kwin_behaves({{QStringLiteral("error_name"), QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized")},
            {QStringLiteral("error_text"), QStringLiteral("The process is not authorized to take a screenshot")}});
        const QString refused =
            QStringLiteral("KWin erlaubt Pictrove die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).");
        QCOMPARE(capture_error([] { grab_all_screens(KWIN); }), refused);
        QCOMPARE(capture_error([] { grab_screen_at_cursor(KWIN); }), refused);
        // With KWin preferred, a refused window capture throws as well. A failing program would
        // only give a null image here.
        QCOMPARE(capture_error([] { grab_active_window(KWIN); }), refused);
        QCOMPARE(program_calls(), 0);
        // With "Auto" the refusal is logged and the next source serves.
        QCOMPARE(grab_all_screens(), program_image);
        QCOMPARE(program_calls(), 1);
        kwin_behaves({});
    }

    void kwin_active_window_with_decoration()
    {
        kwin_behaves({{QStringLiteral("width"), 30}, {QStringLiteral("height"), 20}});
        const QImage window = grab_active_window();
        QCOMPARE(window.size(), QSize(30, 20));
        const QVariantMap call = kwin_last_call();
        QCOMPARE(call.value(QStringLiteral("method")).toString(), QStringLiteral("CaptureActiveWindow"));
        // A map nested inside a D-Bus reply arrives as a QDBusArgument and must be unpacked before
        // its entries can be read.
        const QVariantMap options =
            qdbus_cast<QVariantMap>(call.value(QStringLiteral("options")).value<QDBusArgument>());
        QCOMPARE(options.value(QStringLiteral("include-decoration")).toBool(), true);
        QCOMPARE(program_calls(), 0);
        // A failing window capture under "Auto": a program's window command.
        kwin_behaves({{QStringLiteral("error_name"), QStringLiteral("org.kde.KWin.ScreenShot2.Error.Failed")},
            {QStringLiteral("error_text"), QStringLiteral("kein aktives Fenster")}});
        // Unlike the refusal with KWin preferred, this one does not end the capture.
        QCOMPARE(grab_active_window(), program_image);
        QCOMPARE(program_calls(), 1);
        kwin_behaves({});
    }

    void kwin_preferred_but_not_offered()
    {
        stop(fake_kwin, kwin::SERVICE);
        // Started only now, so that the KWin tests ran without a portal; it stays for the
        // remaining tests.
        start_portal();
        QVERIFY(!use_kwin(KWIN));
        // The portal is not asked for "KWin": the first installed program serves, or nothing.
        install({QStringLiteral("grim")});
        QCOMPARE(grab_all_screens(KWIN), program_image);
        install({});
        // The portal is running and could deliver, yet the error is that there is no source.
        QCOMPARE(capture_error([] { grab_all_screens(KWIN); }), testing::NO_SOURCE);
    }

    void portal_when_no_program_is_installed()
    {
        install({});
        QVERIFY(use_portal(AUTO_SOURCE));
        // Twice the logical size, so the ratio of 2.0 below must come from the image itself.
        const QImage portal_image = solid(virt.size() * 2, qRgb(0x90, 0x20, 0x70));
        portal_answers(portal_image);
        QCOMPARE(grab_all_screens(), portal_image);
        // The region overlay's screens are cut from one portal image, at its density.
        portal_answers(portal_image);
        // One answer is enough for the whole loop: the constructor reads the image once and the
        // screens are cut from it.
        Desktop desktop(AUTO_SOURCE, true);
        QCOMPARE(desktop.full, portal_image);
        for (QScreen *screen : desktop.screens) {
            const QPixmap pixmap = desktop.pixmap(screen);
            QCOMPARE(pixmap.devicePixelRatio(), 2.0);
            QCOMPARE(pixmap.size(), screen->geometry().size() * 2);
        }
        // No window capture through the portal: the screen under the pointer instead.
        QVERIFY(grab_active_window().isNull());
        // The previous file was used up by the Desktop above, so the fallback capture needs a new
        // one.
        portal_answers(portal_image);
        QCOMPARE(capture(WINDOW).image.size(), QGuiApplication::screens().first()->geometry().size() * 2);
    }

    void portal_preferred_and_its_failures()
    {
        install({QStringLiteral("spectacle")});
        QVERIFY(!use_portal(AUTO_SOURCE));  // a program is installed
        QVERIFY(use_portal(PORTAL));
        const QImage portal_image = solid(virt.size(), qRgb(0x10, 0x20, 0x30));
        portal_answers(portal_image);
        QCOMPARE(grab_all_screens(PORTAL), portal_image);
        QCOMPARE(program_calls(), 0);
        // The suffix makes the value unsigned, and D-Bus keeps signed and unsigned integers apart.
        // With code 1 the capture is reported as declined.
        control(portal::SERVICE, PORTAL_CONTROL, {{QStringLiteral("code"), 1u}});
        QCOMPARE(capture_error([] { grab_all_screens(PORTAL); }),
            QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
        QCOMPARE(program_calls(), 0);  // no further fallback
        // Inside Flatpak the portal is used whatever the preference.
        qputenv("FLATPAK_ID", "org.example.Pictrove");
        // grim is not even installed here; the variable alone decides.
        QVERIFY(use_portal(QStringLiteral("grim")));
        QVERIFY(!use_kwin(AUTO_SOURCE));
        portal_answers(portal_image);
        QCOMPARE(grab_all_screens(QStringLiteral("grim")), portal_image);
        // init() does not clear this variable, so the test has to.
        qunsetenv("FLATPAK_ID");
    }
};

PICTROVE_TEST_MAIN_DISPLAY(TestWaylandSources)
#include "test_wayland_sources.moc"
