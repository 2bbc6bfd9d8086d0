// The Wayland capture sources without a compositor: the test process looks like a Wayland
// session, the capture programs are the fakes of tests/fakes/bin on a PATH of the test's own,
// and the private session bus has neither KWin nor the portal.
#include "capture/sources/active_window.h"
#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/portal.h"
#include "capture/sources/sources.h"
#include "capture/wayland_helpers.h"
#include "core/logger.h"
#include "core/png_writer.h"
#include "support/testmain.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using testing::capture_error;
using testing::log_text;
using testing::NO_SOURCE;

namespace {

const QRgb LEFT = qRgb(0x10, 0x80, 0x30);
const QRgb RIGHT = qRgb(0x30, 0x10, 0x90);
const QRgb WINDOW_COLOUR = qRgb(0xff, 0x80, 0x00);

}  // namespace

// Shared pattern: initTestCase() writes one desktop picture and one window picture and hands their
// paths to the fakes. A test then picks the programs on the PATH with install(), may change how
// one acts with behave(), captures, and reads through calls() what was run. init() clears the call
// log and the behaviours before each test, but leaves the installed programs as they are.
class TestWaylandPrograms : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString fake_log;
    QImage desktop_image;  // what the fake programs "see": the screens at twice the density
    QImage window_image;

    // The tests count on this replacing the earlier set: after install({}) a capture has to end in
    // NO_SOURCE.
    void install(const QStringList &programs)
    {
        testing::install_fake_programs(dir.filePath(QStringLiteral("bin")), programs);
    }

    // The behaviour travels through the test's own environment, so it must be set before the
    // capture that starts the program.
    void behave(const char *program, const QByteArray &behaviour) { qputenv(program, behaviour); }

    // One entry per program run: the command name followed by its arguments, separated by blanks.
    QStringList calls() { return testing::fake_program_calls(fake_log); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setup_logging();
        testing::pose_as_wayland_session();
        // Checked here because a failure in initTestCase() stops the run before any test takes a
        // path meant for another platform.
        QVERIFY(is_wayland());

        QRect virt;
        for (const QScreen *screen : QGuiApplication::screens())
            virt = virt.united(screen->geometry());
        // Twice the logical size, so that a mix-up of logical and image pixels shows. Two 800x600
        // screens side by side would give a 1600x600 desktop and a 3200x1200 picture, with the
        // colours meeting at x = 1600.
        desktop_image = QImage(virt.width() * 2, virt.height() * 2, QImage::Format_RGB32);
        desktop_image.fill(LEFT);
        // The painter is a temporary and ends with this statement, so the picture is finished
        // before it is written below.
        QPainter(&desktop_image)
            .fillRect(desktop_image.width() / 2, 0, desktop_image.width() / 2, desktop_image.height(), QColor(RIGHT));
        window_image = QImage(300, 200, QImage::Format_RGB32);
        window_image.fill(WINDOW_COLOUR);
        const QString full_png = dir.filePath(QStringLiteral("desktop.png"));
        const QString window_png = dir.filePath(QStringLiteral("window.png"));
        // PNG is lossless, which is what allows later tests to compare a captured image with these
        // originals for equality.
        QVERIFY(write_png(desktop_image, full_png));
        QVERIFY(write_png(window_image, window_png));
        fake_log = dir.filePath(QStringLiteral("calls.log"));
        testing::fake_programs_deliver(full_png, window_png, fake_log);
    }

    void init()
    {
        // The tests check absolute call counts, so earlier runs must not be in the log. A log that
        // does not exist yet is fine; the result is ignored.
        QFile::remove(fake_log);
        // Cleared before a test and not at its end, because a failed check leaves the test
        // function early and would skip a cleanup there.
        for (const char *name : {"PICTROVE_FAKE_SPECTACLE", "PICTROVE_FAKE_SPECTACLE_WINDOW", "PICTROVE_FAKE_GRIM",
                 "PICTROVE_FAKE_GNOME_SCREENSHOT", "PICTROVE_FAKE_GNOME_SCREENSHOT_WINDOW"})
            qunsetenv(name);
    }

    // Each row gives the installed programs, the preferred source, the kind of capture and the
    // command expected from them. {out} is still the placeholder here: choosing a command does not
    // yet name an output file.
    void program_order_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");  // empty: none
        const QStringList all = {
            QStringLiteral("spectacle"), QStringLiteral("grim"), QStringLiteral("gnome-screenshot")};
        // The values must be streamed in the order in which the columns were added above.
        const auto row = [](const char *name, const QStringList &installed, const char *source, const char *kind,
                             const char *command) {
            QTest::newRow(name) << installed << QString::fromLatin1(source) << QString::fromLatin1(kind)
                                << QString::fromLatin1(command);
        };
        row("auto takes spectacle", all, "Auto", "fullscreen", "spectacle -b -n -f -o {out}");
        row("auto window", all, "Auto", "window", "spectacle -b -n -a -o {out}");
        row("grim preferred", all, "grim", "fullscreen", "grim {out}");
        // A preference is no guarantee: grim offers no window command, so the search goes on and
        // reaches spectacle.
        row("grim has no window capture", all, "grim", "window", "spectacle -b -n -a -o {out}");
        row("gnome-screenshot preferred", all, "gnome-screenshot", "window", "gnome-screenshot -w -f {out}");
        // all[1] and all[2] are grim and gnome-screenshot. With spectacle gone, grim comes next
        // for the full screen.
        row("spectacle missing", {all[1], all[2]}, "Auto", "fullscreen", "grim {out}");
        // KWin is not one of the programs, so as a preference it changes nothing in their order.
        row("KWin preferred uses the table order", {all[1], all[2]}, "KWin", "fullscreen", "grim {out}");
        row("preferred program missing", {all[2]}, "spectacle", "fullscreen", "gnome-screenshot -f {out}");
        // An installed program is not enough: without a window command among the installed ones
        // the result is none.
        row("only grim, window", {all[1]}, "Auto", "window", "");
        row("nothing installed", {}, "Auto", "fullscreen", "");
    }

    void program_order()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, source);
        QFETCH(QString, kind);
        QFETCH(QString, command);
        install(installed);
        const std::optional<QStringList> found = wayland_source(source, kind);
        // No command becomes a null QString, which compares equal to the empty string of the row.
        QCOMPARE(found ? found->join(QLatin1Char(' ')) : QString(), command);
    }

    void kwin_and_portal_choice()
    {
        // The private bus has neither KWin nor the portal.
        install({QStringLiteral("grim")});
        QVERIFY(!use_kwin(AUTO_SOURCE));
        // Naming KWin as the preference is not sufficient; it must also be offered on the bus.
        QVERIFY(!use_kwin(KWIN));
        QVERIFY(!use_kwin(QStringLiteral("grim")));
        // An explicit wish for the portal holds even though none is on the bus. The capture then
        // fails with the portal's message instead of quietly using grim.
        QVERIFY(use_portal(PORTAL));
        QVERIFY(!use_portal(KWIN));
        QVERIFY(!use_portal(QStringLiteral("grim")));
        QVERIFY(!use_portal(AUTO_SOURCE));  // a program is installed
        install({});
        QVERIFY(!use_portal(AUTO_SOURCE));  // no program: the portal would be asked, but it is not there
    }

    void whole_desktop_from_a_program()
    {
        install({QStringLiteral("grim"), QStringLiteral("gnome-screenshot")});
        const QImage image = grab_all_screens();
        QCOMPARE(image, desktop_image);
        const QStringList ran = calls();
        QCOMPARE(ran.size(), 1);
        // The slash shows that {out} was replaced by an absolute path. "grim " is five characters
        // long, so mid(5) below leaves just that path.
        QVERIFY(ran[0].startsWith(QStringLiteral("grim /")));
        const QString out = ran[0].mid(5);
        QVERIFY(out.endsWith(QStringLiteral(".png")));
        QVERIFY2(!QFile::exists(out), "the program's output file is deleted");
        QVERIFY(log_text().contains(QStringLiteral("Bildschirm lesen: grim ") + out));
        QCOMPARE(capture(QStringLiteral("Vollbild")).image, desktop_image);
    }

    void screens_cut_from_one_program_image()
    {
        install({QStringLiteral("spectacle")});
        Desktop desktop(AUTO_SOURCE, true);
        // Without KWin the constructor reads the whole desktop at once into `full`, and pixmap()
        // only cuts from it.
        QVERIFY(!desktop.kwin_screens);
        QCOMPARE(desktop.full, desktop_image);
        QCOMPARE(calls().size(), 1);
        // Image pixels per logical pixel: 2.0 here, since the picture was made twice as wide as
        // the virtual desktop.
        const double scale = double(desktop_image.width()) / desktop.virtual_geometry.width();
        for (QScreen *screen : desktop.screens) {
            const QPixmap pixmap = desktop.pixmap(screen);
            QCOMPARE(pixmap.devicePixelRatio(), scale);
            QCOMPARE(pixmap.size(), screen->geometry().size() * scale);
            const QImage part = pixmap.toImage();
            // With two 800 pixel wide screens the desktop's centre is at x = 799. The screen
            // centres are at 399 and 1199, so the second one must show RIGHT.
            const bool right_half = screen->geometry().center().x() > desktop.virtual_geometry.center().x();
            QCOMPARE(part.pixel(part.width() / 2, part.height() / 2), right_half ? RIGHT : LEFT);
        }
        QCOMPARE(calls().size(), 1);  // one read serves every screen

        // The last screen is used so that an answer which just takes the first one would be
        // noticed when there are several.
        QScreen *last = QGuiApplication::screens().last();
        QCursor::setPos(last, last->geometry().center());
        // Moving the pointer may take effect only after events are processed, hence the retrying
        // comparison.
        QTRY_COMPARE(screen_at_cursor(), last);
        const QImage at_cursor = grab_screen_at_cursor();
        QCOMPARE(at_cursor, Desktop(AUTO_SOURCE, true).pixmap(last).toImage());
        // Comparing two QImages looks at their pixels and not at the device pixel ratio, so that
        // is checked separately.
        QCOMPARE(at_cursor.devicePixelRatio(), scale);
    }

    void program_failures()
    {
        install({QStringLiteral("spectacle"), QStringLiteral("grim")});
        // Exit code 3 with an error text in surrounding blanks: the expected message carries the
        // code and the trimmed text.
        behave("PICTROVE_FAKE_SPECTACLE", "fail:3:  kaputt \n");
        QCOMPARE(capture_error([] { grab_all_screens(); }),
            QStringLiteral("spectacle lieferte kein Bild (Exit-Code 3) kaputt"));
        // A program that exits with 0 but leaves no picture counts as failed too. With no error
        // text, the message ends after the exit code.
        behave("PICTROVE_FAKE_GRIM", "nothing");
        QCOMPARE(capture_error([] { grab_all_screens(QStringLiteral("grim")); }),
            QStringLiteral("grim lieferte kein Bild (Exit-Code 0)"));
        // No fallback to the next program: the failure is the capture's.
        QCOMPARE(calls().size(), 2);
        install({});
        QCOMPARE(capture_error([] { grab_all_screens(); }), NO_SOURCE);
        QCOMPARE(capture_error([] { grab_screen_at_cursor(); }), NO_SOURCE);
        // KWin preferred but not offered: the portal is not asked.
        QCOMPARE(capture_error([] { grab_all_screens(KWIN); }), NO_SOURCE);
    }

    void portal_preferred_fails_with_the_portals_message()
    {
        // Installed on purpose: if a program were tried after the portal, it would show up in
        // calls().
        install({QStringLiteral("spectacle")});
        // Whatever the portal answers here (the bus may start one without a backend, or have
        // none), its message is the capture's, and no program is tried after it.
        const QString message = capture_error([] { grab_all_screens(PORTAL); });
        // The expected text is fetched by asking the portal directly. If that call did not throw,
        // the text would stay empty and the check below would stop the test.
        QString portal_message;
        try {
            portal::screenshot(5000);
        } catch (const portal::PortalError &e) {
            portal_message = e.message();
        }
        QVERIFY(!portal_message.isEmpty());
        QCOMPARE(message, portal_message);
        QVERIFY(calls().isEmpty());
        // Nor is there a window capture through the portal.
        QVERIFY(linux_active_window(PORTAL).isNull());
        QVERIFY(calls().isEmpty());
    }

    void active_window_from_a_program()
    {
        install({QStringLiteral("spectacle"), QStringLiteral("grim")});
        QCOMPARE(grab_active_window(), window_image);
        // Fields 0 to 4 are the program and its four options; the output path after them differs
        // from run to run.
        QCOMPARE(calls().last().section(QLatin1Char(' '), 0, 4), QStringLiteral("spectacle -b -n -a -o"));
        // grim preferred: spectacle's window command is used.
        QCOMPARE(capture(QStringLiteral("Aktuelles Fenster"), {false, nullptr, QStringLiteral("grim"), false}).image,
            window_image);
        QCOMPARE(calls().last().section(QLatin1Char(' '), 0, 4), QStringLiteral("spectacle -b -n -a -o"));
    }

    void active_window_falls_back_to_the_screen_under_the_pointer()
    {
        // The fallback takes the screen under the pointer, so the pointer is fixed before the
        // reference image is made.
        QScreen *first = QGuiApplication::screens().first();
        QCursor::setPos(first, first->geometry().center());
        QTRY_COMPARE(screen_at_cursor(), first);
        // The fakes deliver the same desktop picture whichever of them runs, so this reference
        // holds for grim and for spectacle below.
        const QImage first_screen = [] {
            Desktop desktop(AUTO_SOURCE, true);
            return desktop.pixmap(QGuiApplication::screens().first()).toImage();
        }();

        // Only grim, which has no window capture.
        install({QStringLiteral("grim")});
        // A null image is how grab_active_window() reports that there is no window. It is
        // capture() that turns this into the screen.
        QVERIFY(grab_active_window(QStringLiteral("grim")).isNull());
        CaptureResult result = capture(WINDOW, {false, nullptr, QStringLiteral("grim"), false});
        QCOMPARE(result.action, UPLOAD);
        QCOMPARE(result.image, first_screen);
        QVERIFY(log_text().contains(
            QStringLiteral("Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger")));

        // The window command fails: logged, and the screen is taken instead.
        install({QStringLiteral("spectacle")});
        // Only the window command fails; spectacle's full screen command still works and supplies
        // the fallback image.
        behave("PICTROVE_FAKE_SPECTACLE_WINDOW", "fail:2:kein Fenster");
        result = capture(WINDOW);
        QCOMPARE(result.image, first_screen);
        QVERIFY(log_text().contains(
            QStringLiteral("Fenster nicht lesbar: spectacle lieferte kein Bild (Exit-Code 2) kein Fenster")));
    }

    void programs_that_hang_are_killed()
    {
        install({QStringLiteral("spectacle")});
        behave("PICTROVE_FAKE_SPECTACLE", "hang");
        QElapsedTimer timer;
        timer.start();
        bool program_error = false;
        try {
            grab_all_screens();
        } catch (const CaptureProgramError &e) {
            program_error = true;
            QVERIFY(e.message().startsWith(QStringLiteral("spectacle")));
        }
        QVERIFY(program_error);
        // The lower limit proves that the program was given its whole time, less 100 ms for timer
        // inaccuracy. The upper one leaves 5 seconds for ending it and reporting.
        QVERIFY(timer.elapsed() >= SOURCE_TIMEOUT_S * 1000 - 100);
        QVERIFY(timer.elapsed() < SOURCE_TIMEOUT_S * 1000 + 5000);

        // For the window it only means no window.
        qunsetenv("PICTROVE_FAKE_SPECTACLE");
        behave("PICTROVE_FAKE_SPECTACLE_WINDOW", "hang");
        QVERIFY(grab_active_window().isNull());
        QVERIFY(log_text().contains(QStringLiteral("Fenster nicht lesbar: spectacle")));
    }

    void programs_that_cannot_start()
    {
        install({});
        // An output path of a folder that is not there, and a program that is not executable.
        const QString broken = dir.filePath(QStringLiteral("bin/spectacle"));
        // A newly created file has no execute permission, so the path exists but starting it
        // fails.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program");
        file.close();
        bool program_error = false;
        try {
            // Called directly with the full path, past the search for installed programs, to reach
            // the failed start itself.
            run_source({broken, QStringLiteral("{out}")});
        } catch (const CaptureProgramError &) {
            program_error = true;
        }
        QVERIFY(program_error);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated .moc has to be included after it.
PICTROVE_TEST_MAIN_DISPLAY(TestWaylandPrograms)
#include "test_wayland_programs.moc"
