// The pure parts of the capture sources: modes, the window geometry from xdotool, the Windows
// foreground window's screen and cut, the cut of one screen from a whole-desktop image, and the
// reading of a portal's Response.
#include "capture/sources/active_window.h"
#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/portal.h"
#include "capture/sources/portal_response.h"
#include "capture/sources/sources.h"
#include "support/testmain.h"

#include <QDBusVariant>
#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

using namespace pictrove;

// Feeds the capture code's pure functions fixed inputs and compares the exact results, without
// grabbing a real screen. Most tests are table driven: a slot ending in `_data` fills rows and the
// slot of the same name runs once per row, fetching its columns by name. The optional types are
// declared as meta types because they travel through those columns. Two tests touch state of the
// whole process, the region selection callback and the environment variables, and reset it at
// their end so that later tests start clean.
Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<quint64>)

class TestCaptureLogic : public QObject {
    Q_OBJECT

private slots:
    void modes_and_labels()
    {
        // A label shown to the user is translated to its mode value through UI_MODES, while a
        // string that is already a value, such as "window", comes back unchanged.
        QCOMPARE(mode_value(QStringLiteral("Bereich auswählen")), AREA);
        QCOMPARE(mode_value(QStringLiteral("Vollbild")), FULLSCREEN);
        QCOMPARE(mode_value(QStringLiteral("Aktuelles Fenster")), WINDOW);
        QCOMPARE(mode_value(QStringLiteral("window")), WINDOW);
        // The comparison respects case: "vollbild" is not the label "Vollbild", so it is returned
        // as it stands.
        QCOMPARE(mode_value(QStringLiteral("vollbild")), QStringLiteral("vollbild"));
        QStringList labels;
        for (const auto &[label, value] : UI_MODES)
            labels << label;
        // The lists are compared element by element, so the order of UI_MODES is part of what is
        // held here, not only its content.
        QCOMPARE(labels,
            QStringList({QStringLiteral("Bereich auswählen"), QStringLiteral("Vollbild"),
                QStringLiteral("Aktuelles Fenster")}));
    }

    // Installs a callback in place of the real overlay and checks that capture() hands it the
    // options untouched and returns its result as it is.
    void region_selection_takes_every_other_mode()
    {
        QList<CaptureOptions> calls;
        QImage picked(10, 10, QImage::Format_ARGB32);
        picked.fill(Qt::red);
        set_region_selection([&](const CaptureOptions &options) {
            calls << options;
            return CaptureResult {picked, COPY};
        });
        QVERIFY(has_region_selection());
        // The options only carry the pointer. Its address is compared further down and the
        // callback doesn't read through it, so the address of a plain int is enough.
        int config_marker = 0;
        CaptureOptions options;
        options.annotate = true;
        options.config = reinterpret_cast<Config *>(&config_marker);
        options.source = QStringLiteral("grim");
        options.live = true;
        const CaptureResult area = capture(QStringLiteral("Bereich auswählen"), options);
        QCOMPARE(area.action, COPY);
        QCOMPARE(area.image, picked);
        // A mode that is neither a label nor a full-screen or window value opens the selection.
        QCOMPARE(capture(QStringLiteral("irgendwas")).action, COPY);
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls[0].annotate && calls[0].live);
        QCOMPARE(calls[0].config, options.config);
        QCOMPARE(calls[0].source, QStringLiteral("grim"));
        // The second call passed no options, so the callback received the defaults, whose source
        // is AUTO_SOURCE.
        QCOMPARE(calls[1].source, AUTO_SOURCE);
        // An empty function removes the callback. It refers to locals of this method and must not
        // stay installed once they are gone.
        set_region_selection({});
        QVERIFY(!has_region_selection());
    }

    void window_geometry_from_xdotool_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<QRect>>("rect");
        QTest::addColumn<std::optional<quint64>>("id");
        QTest::newRow("complete") << QStringLiteral("WINDOW=8388637\nX=665\nY=417\nWIDTH=400\nHEIGHT=300\nSCREEN=0\n")
                                  << std::optional<QRect>(QRect(665, 417, 400, 300)) << std::optional<quint64>(8388637);
        // A window partly left of the screen has a negative X, and blanks around a number are
        // accepted. Without a WINDOW line there is no id, yet the rectangle is still read.
        QTest::newRow("negative and blanks") << QStringLiteral("X=-5\nY= 7 \nWIDTH=10\nHEIGHT=20")
                                             << std::optional<QRect>(QRect(-5, 7, 10, 20)) << std::optional<quint64>();
        // The value of X becomes "1=2", which is not a number, so the whole rectangle is dropped
        // instead of using 1.
        QTest::newRow("split at the first =")
            << QStringLiteral("X=1=2\nY=0\nWIDTH=1\nHEIGHT=1") << std::optional<QRect>() << std::optional<quint64>();
        // X, Y, WIDTH and HEIGHT are all required; three of them give no rectangle, not one with a
        // height of 0.
        QTest::newRow("height missing") << QStringLiteral("X=1\nY=2\nWIDTH=3\n") << std::optional<QRect>()
                                        << std::optional<quint64>();
        QTest::newRow("not a number") << QStringLiteral("WINDOW=x\nX=1\nY=2\nWIDTH=abc\nHEIGHT=4")
                                      << std::optional<QRect>() << std::optional<quint64>();
        QTest::newRow("error text") << QStringLiteral("XGetWindowProperty failed") << std::optional<QRect>()
                                    << std::optional<quint64>();
    }

    // Both parsers read the same text independently, so one can succeed where the other finds
    // nothing.
    void window_geometry_from_xdotool()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<QRect>, rect);
        QFETCH(std::optional<quint64>, id);
        QCOMPARE(parse_window_geometry(output), rect);
        QCOMPARE(parse_window_id(output), id);
    }

    void foreground_window_screen_data()
    {
        QTest::addColumn<QList<int>>("window");  // left, top, right, bottom
        QTest::addColumn<std::optional<int>>("screen");
        // The middle of the window decides: (10 + 110) / 2 = 60 and (10 + 60) / 2 = 35 lie on the
        // first screen.
        QTest::newRow("first screen") << QList<int> {10, 10, 110, 60} << std::optional<int>(0);
        // The second screen is scaled: its native rectangle is twice its logical size.
        QTest::newRow("second screen, native part") << QList<int> {3000, 100, 3400, 300} << std::optional<int>(1);
        // The middle is (1918 + 1921) / 2 = 1919.5. Rounded down to 1919 it is the last column of
        // the first screen; rounded up it would be on the second.
        QTest::newRow("centre rounds down") << QList<int> {1918, 0, 1921, 10} << std::optional<int>(0);
        QTest::newRow("centre on no screen") << QList<int> {-500, -500, -100, -100} << std::optional<int>();
        // The middle -1.5 ends up left of column 0, where there is no screen.
        QTest::newRow("negative centre rounds down") << QList<int> {-3, 0, 0, 10} << std::optional<int>();
    }

    void foreground_window_screen()
    {
        QFETCH(QList<int>, window);
        QFETCH(std::optional<int>, screen);
        const QList<NativeScreen> screens = {{QRect(0, 0, 1920, 1080), 1.0}, {QRect(1920, 0, 1280, 720), 2.0}};
        // Only the size is multiplied by the scale, the top-left stays. The window middle x = 3200
        // in the second row is therefore inside 1920 to 4479, though the logical rectangle already
        // ends at 3199.
        QCOMPARE(screens[1].native(), QRect(1920, 0, 2560, 1440));
        QCOMPARE(screen_of_window({window[0], window[1], window[2], window[3]}, screens), screen);
    }

    void foreground_window_cut()
    {
        QImage grab(200, 100, QImage::Format_RGB32);
        grab.fill(Qt::blue);
        // The painter is a temporary and ends with this statement, so the image is finished before
        // it is cut.
        QPainter(&grab).fillRect(QRect(50, 20, 30, 40), Qt::green);
        // The window's frame, with the screen's native top-left at (1000, 0).
        const QImage part = cut_window(grab, QPoint(1000, 0), {1050, 20, 1080, 60});
        // The frame is taken relative to the screen's origin: 1050 - 1000 = 50 to 1080 - 1000 =
        // 80, with right and bottom exclusive, which gives 30 × 40.
        QCOMPARE(part.size(), QSize(30, 40));
        // The first and the last pixel are both green, so the cut is not off by one on either
        // side.
        QCOMPARE(part.pixel(0, 0), qRgb(0, 255, 0));
        QCOMPARE(part.pixel(29, 39), qRgb(0, 255, 0));
        // Partly off the grab: only the part on it.
        QCOMPARE(cut_window(grab, QPoint(1000, 0), {1180, 90, 1300, 200}).size(), QSize(20, 10));
        // Relative to the origin this frame ends at x = -900. Nothing of it is on the grab, and
        // the result is a null image.
        QVERIFY(cut_window(grab, QPoint(1000, 0), {0, 0, 100, 100}).isNull());
    }

    void screen_cut_from_the_whole_desktop_data()
    {
        QTest::addColumn<QRect>("virt");
        QTest::addColumn<int>("full_width");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<double>("dpr");
        QTest::newRow("same density") << QRect(0, 0, 3200, 1080) << 3200 << QRect(1920, 0, 1280, 1024)
                                      << QRect(1920, 0, 1280, 1024) << 1.0;
        // The scale comes from the image width over the desktop width, 6400 / 3200 = 2, and
        // applies to position and size alike.
        QTest::newRow("twice the density")
            << QRect(0, 0, 3200, 1080) << 6400 << QRect(1920, 0, 1280, 1024) << QRect(3840, 0, 2560, 2048) << 2.0;
        // The desktop's own origin is subtracted before scaling: (0 + 100) × 2 = 200 and (-50 +
        // 50) × 2 = 0.
        QTest::newRow("virtual desktop not at the origin")
            << QRect(-100, -50, 200, 100) << 400 << QRect(0, -50, 100, 100) << QRect(200, 0, 200, 200) << 2.0;
        // Scale 1.5: 1.5 rounds to 2, 4.5 to 4 (halves go to the even neighbour).
        QTest::newRow("halves to even") << QRect(0, 0, 4, 4) << 6 << QRect(1, 3, 1, 1) << QRect(2, 4, 2, 2) << 1.5;
        // Here x is 3 × 1.5 = 4.5 and becomes 4, while y and both sides are 1.5 and become 2.
        QTest::newRow("halves to even, lower")
            << QRect(0, 0, 4, 4) << 6 << QRect(3, 1, 1, 1) << QRect(4, 2, 2, 2) << 1.5;
    }

    void screen_cut_from_the_whole_desktop()
    {
        QFETCH(QRect, virt);
        QFETCH(int, full_width);
        QFETCH(QRect, screen);
        QFETCH(QRect, crop);
        QFETCH(double, dpr);
        const double scale = double(full_width) / virt.width();
        QImage full(full_width, int(virt.height() * scale), QImage::Format_RGB32);
        // Every pixel encodes its position, with the low byte of x in red, the low byte of y in
        // green and the next bits of x in blue, so a cut shifted by one pixel no longer compares
        // equal.
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x)
                full.setPixel(x, y, qRgb(x & 255, y & 255, (x >> 8) & 255));
        const QPixmap pixmap = crop_from_full(full, virt, screen);
        QCOMPARE(pixmap.devicePixelRatio(), dpr);
        QCOMPARE(pixmap.size(), crop.size());
        QImage want = full.copy(crop);
        want.setDevicePixelRatio(dpr);
        QCOMPARE(pixmap.toImage(), want);
    }

    void wayland_and_flatpak_from_the_environment_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("x11") << QByteArray("x11") << QByteArray() << false;
        // The session type is recognised whatever its case.
        QTest::newRow("session type") << QByteArray("Wayland") << QByteArray() << true;
        // An empty session type decides nothing; the presence of a display name is then enough.
        QTest::newRow("display only") << QByteArray("") << QByteArray("wayland-0") << true;
        QTest::newRow("nothing") << QByteArray() << QByteArray() << false;
    }

    void wayland_and_flatpak_from_the_environment()
    {
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, display);
        QFETCH(bool, wayland);
        // Both variables are written for every row, so the session the tests run in can't
        // influence the answer.
        qputenv("XDG_SESSION_TYPE", session);
        qputenv("WAYLAND_DISPLAY", display);
        QCOMPARE(is_wayland(), wayland);
        // A variable that is set but empty counts as not being inside Flatpak.
        qputenv("FLATPAK_ID", "");
        QVERIFY(!in_flatpak());
        qputenv("FLATPAK_ID", "org.example.App");
        QVERIFY(in_flatpak());
        // Inside Flatpak KWin is never used, the portal always.
        QVERIFY(!use_kwin(KWIN));
        QVERIFY(use_portal(QStringLiteral("spectacle")));
        qunsetenv("FLATPAK_ID");
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("WAYLAND_DISPLAY");
    }

    // Only a whole number in the range of codes is a code; anything else is another failure, so
    // that no value can turn into 0 (success) on its way to an int.
    void portal_response_code_data()
    {
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<int>("code");
        // Rows with a refusing or malformed code carry a usable file as well, so the exception
        // they expect comes from the code and not from a missing address.
        const QVariantMap uri {{QStringLiteral("uri"), QStringLiteral("file:///tmp/a.png")}};
        QTest::newRow("success") << QVariantList {0u, uri} << 0;
        QTest::newRow("refused") << QVariantList {1u, uri} << 1;
        QTest::newRow("no arguments") << QVariantList {} << 2;
        // Cut to 32 bits this number would be 0 and pass for success, hence the check of the range
        // before the conversion.
        QTest::newRow("2^32 as a 64-bit number") << QVariantList {qlonglong(1) << 32, uri} << 2;
        QTest::newRow("2^32 unsigned") << QVariantList {qulonglong(1) << 32, uri} << 2;
        QTest::newRow("negative") << QVariantList {-1, uri} << 2;
        // Converted to an integer, 0.4 would also end as 0.
        QTest::newRow("a fraction") << QVariantList {0.4, uri} << 2;
        QTest::newRow("a text") << QVariantList {QStringLiteral("0"), uri} << 2;
        // D-Bus may deliver the number inside a variant, which is unwrapped before its type is
        // judged.
        QTest::newRow("wrapped in a variant") << QVariantList {QVariant::fromValue(QDBusVariant(0u)), uri} << 0;
    }

    void portal_response_code()
    {
        QFETCH(QVariantList, arguments);
        QFETCH(int, code);
        const portal::detail::Response response = portal::detail::parse_response(arguments);
        QCOMPARE(response.code, code);
        // Only code 0 yields a path, made from the file address; any other code makes
        // response_file() throw.
        if (code == 0) {
            QCOMPARE(portal::detail::response_file(response), QStringLiteral("/tmp/a.png"));
        } else {
            QVERIFY_THROWS_EXCEPTION(portal::PortalError, portal::detail::response_file(response));
        }
    }

    void portal_response_results()
    {
        using portal::detail::parse_response;
        // A second argument that is not a map leaves the results empty.
        QCOMPARE(parse_response({0u, QStringLiteral("file:///tmp/a.png")}).results, QVariantMap());
        const QVariantMap wrapped {
            {QStringLiteral("uri"), QVariant::fromValue(QDBusVariant(QStringLiteral("file:///tmp/b%20c.png")))}};
        QCOMPARE(portal::detail::response_file(parse_response({0u, wrapped})), QStringLiteral("/tmp/b c.png"));
        // No response at all is treated like a failed one and throws.
        QVERIFY_THROWS_EXCEPTION(portal::PortalError, portal::detail::response_file(std::nullopt));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestCaptureLogic)
#include "test_capture_logic.moc"
