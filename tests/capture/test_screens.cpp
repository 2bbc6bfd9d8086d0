// Reading the screens of the headless X11 desktop: known content is shown on every screen and
// the grabs are checked pixel by pixel, in every screen layout (one screen, two monitors with an
// uncovered strip, a scaled screen, and two monitors of different pixel density).
#include "capture/sources/active_window.h"
#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/screen_grab.h"
#include "capture/sources/sources.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/process.h"
#include "fakes/window/test_window.h"
#include "support/testmain.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <vector>

using namespace pictrove;

namespace {

// Picked by screen index modulo the list size, so a fourth screen would get the first colour
// again. The scene and the checks must use the same rule.
const QList<QRgb> SCREEN_COLOURS = {qRgb(0xd0, 0x20, 0x20), qRgb(0x20, 0xa0, 0x40), qRgb(0x20, 0x40, 0xd0)};
const QRgb MARKER = qRgb(0xf0, 0xe0, 0x10);
// Lies under the screen patches and shows in the framebuffer where no screen reaches. Finding it
// in a composed picture means uncovered area was copied instead of left black.
const QRgb UNDERNEATH = qRgb(0xff, 0x00, 0xff);
const QRgb WINDOW_COLOUR = qRgb(0xff, 0x80, 0x00);
// At density 2 it covers image pixels 200 to 299 in both directions.
const QRect MARKER_RECT(100, 100, 50, 50);  // logical, on every screen

// A plain window of one colour, with the marker square when asked.
class Patch : public QWidget {
public:
    Patch(QRgb colour, bool marker, Qt::WindowFlags flags) : QWidget(nullptr, flags), colour_(colour), marker_(marker)
    {
        // Tells Qt not to clear the background before painting. It obliges paintEvent to fill the
        // whole widget, which its first fillRect does.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(colour_));
        if (marker_)
            p.fillRect(MARKER_RECT, QColor(MARKER));
    }

private:
    QRgb colour_;
    bool marker_;
};

// Bypassing the window manager keeps it from moving, resizing or decorating these windows, so they
// cover exactly the geometry they are given.
const Qt::WindowFlags OVERLAY_FLAGS =
    Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;

// Forces alpha to 255, so that comparisons with the qRgb constants look at colour alone.
QRgb at(const QImage &image, int x, int y)
{
    return image.pixel(x, y) | 0xff000000u;
}

// The rectangle of a screen in the composed desktop image.
QRect composed_rect(const QScreen *screen, const QRect &virt, double scale)
{
    // Positions are taken relative to the top left of the virtual desktop, which need not be 0,0,
    // and then scaled. A screen 1920 to the right of it starts at image column 3840 when the scale
    // is 2.
    const QRect g = screen->geometry();
    return QRect(int((g.x() - virt.x()) * scale), int((g.y() - virt.y()) * scale), int(g.width() * scale),
        int(g.height() * scale));
}

QRect virtual_rect()
{
    QRect rect;
    // Uniting with a null rectangle returns the other one, so the first screen sets the start and
    // 0,0 is not pulled in.
    for (const QScreen *screen : QGuiApplication::screens())
        rect = rect.united(screen->geometry());
    return rect;
}

double highest_dpr()
{
    double scale = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        scale = std::max(scale, screen->devicePixelRatio());
    return scale;
}

// Reads the whole log afresh on each call, so messages written since the last call are included. A
// file that cannot be opened gives an empty text, and the searches in it then fail.
QString log_text()
{
    QFile file(log_path());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Checks one screen's picture (in its own pixels, `dpr` image pixels per logical pixel).
void check_screen_picture(const QImage &image, int index, double dpr, const QPoint &origin = {})
{
    const QRgb colour = SCREEN_COLOURS[index % SCREEN_COLOURS.size()];
    QCOMPARE(at(image, origin.x() + 1, origin.y() + 1), colour);
    // QRect's centre rounds down: 100 to 149 gives 124, which becomes image pixel 248 at density
    // 2.
    const QPoint marker = origin + QPoint(int(MARKER_RECT.center().x() * dpr), int(MARKER_RECT.center().y() * dpr));
    QCOMPARE(at(image, marker.x(), marker.y()), MARKER);
    // The marker's edges land on the expected image pixels.
    const int left = origin.x() + int(MARKER_RECT.left() * dpr);
    QCOMPARE(at(image, left, marker.y()), MARKER);
    // Together with the line before, this fixes the edge to one pixel: at density 2, column 200 is
    // marker and column 199 still background. A picture scaled or shifted slightly wrong fails
    // here.
    QCOMPARE(at(image, left - 1, marker.y()), colour);
}

}  // namespace

// The tests share one scene, built once before the first of them and removed after the last. A
// test that hides it has to show it again.
class TestScreens : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QWidget>> scene;

    // Builds the scene from the bottom up: the backdrop across the virtual desktop first, then one
    // patch per screen. Each window is awaited before the next is shown, so that the later ones
    // end up on top.
    void show_scene()
    {
        scene.clear();
        // Beneath everything, so that a part of the desktop no screen covers is not black.
        auto under = std::make_unique<Patch>(UNDERNEATH, false, OVERLAY_FLAGS);
        under->setGeometry(virtual_rect());
        under->show();
        QVERIFY(QTest::qWaitForWindowExposed(under.get()));
        scene.push_back(std::move(under));
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            auto patch = std::make_unique<Patch>(SCREEN_COLOURS[i % SCREEN_COLOURS.size()], true, OVERLAY_FLAGS);
            // The screen is set before the geometry, so the window belongs to the right screen and
            // its density from the start.
            patch->setScreen(screens[i]);
            patch->setGeometry(screens[i]->geometry());
            patch->show();
            QVERIFY(QTest::qWaitForWindowExposed(patch.get()));
            scene.push_back(std::move(patch));
        }
        // Wait until the server shows the last screen's colour.
        QScreen *last = screens.last();
        const QRgb colour = SCREEN_COLOURS[(screens.size() - 1) % SCREEN_COLOURS.size()];
        // An exposed window may not have reached the server's framebuffer yet. The screen itself
        // is therefore polled, for up to 5 seconds, until the patch shown last appears.
        QTRY_COMPARE_WITH_TIMEOUT(at(last->grabWindow(0).toImage(), 1, 1), colour, 5000);
        QTest::qWait(100);
    }

private slots:
    void initTestCase()
    {
        // Comes before any capture, since later tests look for messages in the log file.
        setup_logging();
        QVERIFY(QGuiApplication::platformName() == QLatin1String("xcb"));
        // The variable names the layout the desktop was started with. "dual" means two screens and
        // anything else one, so a wrongly started session fails here and not in some pixel check
        // later.
        const QByteArray layout = qgetenv("PICTROVE_HEADLESS_SCREENS");
        const int expected_screens = layout == "dual" ? 2 : 1;
        QCOMPARE(QGuiApplication::screens().size(), expected_screens);
        if (layout == "scaled")
            QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
#ifdef PICTROVE_MIXED_DPR
        // The order matters: main() gives the first screen density 1 and the second density 2.
        QCOMPARE(QGuiApplication::screens().at(0)->devicePixelRatio(), 1.0);
        QCOMPARE(QGuiApplication::screens().at(1)->devicePixelRatio(), 2.0);
#endif
        show_scene();
    }

    void shared_memory_grab_equals_qt_grab()
    {
        for (QScreen *screen : QGuiApplication::screens()) {
            const QImage fast = screen_grab::read(screen);
            // A null image means the fast path could not serve. Without this check the comparison
            // with Qt would fail with a less telling message.
            QVERIFY2(!fast.isNull(), "Xvfb offers MIT-SHM, so the fast grab must serve");
            const QImage qt = screen->grabWindow(0).toImage();
            QCOMPARE(fast.size(), qt.size());
            QCOMPARE(fast.format(), qt.format());
            QVERIFY2(fast == qt, qPrintable(screen->name()));
            QCOMPARE(fast.pixel(0, 0) >> 24, 0xffu);
        }
    }

    void screen_pixmaps_carry_pixels_and_density()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            QScreen *screen = screens[i];
            const QPixmap pixmap = screen_pixmap(screen);
            QCOMPARE(pixmap.devicePixelRatio(), screen->devicePixelRatio());
            // The pixel size divided by the density must give back the logical size: a screen 960
            // wide at density 2 needs a pixmap 1920 pixels wide.
            QCOMPARE(pixmap.deviceIndependentSize().toSize(), screen->geometry().size());
            check_screen_picture(pixmap.toImage(), i, screen->devicePixelRatio());

            // With the fast grab off, the same function has to take its other path. The switch is
            // global, so it goes back on at once, before the comparisons that could end the test.
            screen_grab::set_enabled(false);
            const QPixmap by_qt = screen_pixmap(screen);
            screen_grab::set_enabled(true);
            QCOMPARE(by_qt.devicePixelRatio(), pixmap.devicePixelRatio());
            QVERIFY(by_qt.toImage() == pixmap.toImage());
        }
    }

    void desktop_reads_each_screen_on_demand()
    {
        Desktop desktop(AUTO_SOURCE, true);
        QCOMPARE(desktop.screens, QGuiApplication::screens());
        QCOMPARE(desktop.virtual_geometry, virtual_rect());
        // Creating the object composes no full picture; the pixels are asked for screen by screen
        // in the loop below.
        QVERIFY(desktop.full.isNull());
        QVERIFY(!desktop.kwin_screens);
        for (int i = 0; i < desktop.screens.size(); ++i) {
            const QPixmap pixmap = desktop.pixmap(desktop.screens[i]);
            QCOMPARE(pixmap.devicePixelRatio(), desktop.screens[i]->devicePixelRatio());
            check_screen_picture(pixmap.toImage(), i, pixmap.devicePixelRatio());
        }
    }

    void whole_desktop_is_composed_at_the_highest_density()
    {
        const QRect virt = virtual_rect();
        const double scale = highest_dpr();
        // Both ways of reading the screens must pass the same checks. The last round leaves the
        // fast grab off, which is why it is switched on again after the loop.
        for (const bool fast : {true, false}) {
            screen_grab::set_enabled(fast);
            const QImage image = grab_all_screens();
            QCOMPARE(image.format(), QImage::Format_ARGB32);
            // With densities 1 and 2 side by side the whole picture is made at 2, so the screen of
            // density 1 is enlarged.
            QCOMPARE(image.size(), QSize(int(virt.width() * scale), int(virt.height() * scale)));
            QRegion covered;
            const QList<QScreen *> screens = QGuiApplication::screens();
            for (int i = 0; i < screens.size(); ++i) {
                const QRect target = composed_rect(screens[i], virt, scale);
                covered += target;
                // Every screen lands at the composed density: the marker scales with it.
                check_screen_picture(image, i, scale, target.topLeft());
            }
            // What no screen covers is black, though the framebuffer shows another colour there.
            const QRegion uncovered = QRegion(image.rect()) - covered;
            // Makes sure that the loop below has something to check in this layout; with an empty
            // region it would pass without testing a pixel.
            if (qgetenv("PICTROVE_HEADLESS_SCREENS") == "dual")
                QVERIFY(!uncovered.isEmpty());
            for (const QRect &rect : uncovered) {
                // Compared without at(), so alpha counts: qRgb(0, 0, 0) is opaque black, and a
                // transparent pixel would fail.
                QCOMPARE(image.pixel(rect.center()), qRgb(0, 0, 0));
                QCOMPARE(image.pixel(rect.topLeft()), qRgb(0, 0, 0));
                QCOMPARE(image.pixel(rect.bottomRight()), qRgb(0, 0, 0));
            }
        }
        screen_grab::set_enabled(true);
        // The two sides of == may be evaluated in either order. The lambda switches the fast grab
        // back on before it returns, so the left side uses it either way.
        QVERIFY(grab_all_screens() == ([] {
            screen_grab::set_enabled(false);
            QImage by_qt = grab_all_screens();
            screen_grab::set_enabled(true);
            return by_qt;
        })());
    }

    void the_screen_under_the_pointer_is_grabbed()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            QCursor::setPos(screens[i], screens[i]->geometry().center());
            // Moving the pointer is a request to the X server, so the new position is awaited
            // before anything depends on it.
            QTRY_COMPARE(QGuiApplication::screenAt(QCursor::pos()), screens[i]);
            QCOMPARE(screen_at_cursor(), screens[i]);
            const QImage image = grab_screen_at_cursor();
            QCOMPARE(image.devicePixelRatio(), screens[i]->devicePixelRatio());
            check_screen_picture(image, i, screens[i]->devicePixelRatio());
            // An area capture without the overlay falls back to the same screen.
            const CaptureResult area = capture(QStringLiteral("Bereich auswählen"));
            QCOMPARE(area.action, UPLOAD);
            // Two separate grabs can be compared for equality because the scene does not change
            // between them.
            QVERIFY(area.image == image);
        }
    }

    void full_screen_mode_returns_the_whole_desktop()
    {
        const CaptureResult result = capture(QStringLiteral("Vollbild"));
        QCOMPARE(result.action, UPLOAD);
        QVERIFY(result.image == grab_all_screens());
        // The displayed name and the constant must lead to the same mode.
        QVERIFY(capture(FULLSCREEN).image == result.image);
    }

    void the_active_window_is_cut_from_the_desktop()
    {
        if (find_program(QStringLiteral("xdotool")).isEmpty())
            testing::skip_all(QStringLiteral("xdotool is not installed (./dev deps)"));
        // The patches stay on top of normal windows and would cover the one to be grabbed.
        for (auto &w : scene)
            w->hide();
        // xdotool prints the window id in decimal, the form QString::number() produces for the
        // comparison further down.
        const auto active_window = [] {
            return QString::fromLatin1(
                run_program(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, 5000).out.trimmed());
        };

        // Another program's window, active.
        QTemporaryDir dir;
        const QString ready = dir.filePath(QStringLiteral("ready"));
        QProcess other;
        other.start(QStringLiteral(TEST_WINDOW), {QStringLiteral("--window"), ready});
        QVERIFY(other.waitForStarted(5000));
        // A failing check returns from the test at once; the guard makes sure that the other
        // program does not outlive it.
        auto stop_other = qScopeGuard([&] {
            other.kill();
            other.waitForFinished(5000);
        });
        // The program is handed this path and its file serves as the signal that it is ready. That
        // alone does not make its window active, so the title of the active window is awaited
        // next.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(run_program(QStringLiteral("xdotool"),
                                      {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}, 5000)
                                                          .out.trimmed()),
            QStringLiteral("pictrove-test-window"), 10000);
        QTest::qWait(200);

        const QImage image = grab_active_window();
        // The window at the density of the composed desktop, its four quarters in place.
        const double scale = highest_dpr();
        QCOMPARE(image.size(), QSize(int(testing::WINDOW_WIDTH * scale), int(testing::WINDOW_HEIGHT * scale)));
        QCOMPARE(at(image, 1, 1), testing::WINDOW_QUARTERS[0]);
        // Each sample lies a pixel inside its corner, in the order top left, top right, bottom
        // left, bottom right.
        QCOMPARE(at(image, image.width() - 2, 1), testing::WINDOW_QUARTERS[1]);
        QCOMPARE(at(image, 1, image.height() - 2), testing::WINDOW_QUARTERS[2]);
        QCOMPARE(at(image, image.width() - 2, image.height() - 2), testing::WINDOW_QUARTERS[3]);

        const CaptureResult result = capture(QStringLiteral("Aktuelles Fenster"));
        QCOMPARE(result.action, UPLOAD);
        QVERIFY(result.image == image);
        // The program is ended by hand because its window must be gone before the next part, while
        // the guard would act at the end of the test. Dismissing the guard avoids a second kill.
        stop_other.dismiss();
        other.kill();
        other.waitForFinished(5000);

        // The program's own window never counts (hidden for a capture, it can stay the active
        // one and would come out black): the screen under the pointer is taken instead.
        Patch own(WINDOW_COLOUR, false, Qt::Window);
        own.resize(400, 300);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        own.activateWindow();
        own.raise();
        QTRY_COMPARE_WITH_TIMEOUT(active_window(), QString::number(own.winId()), 5000);
        QVERIFY(is_own_window(own.winId()));
        QVERIFY(grab_active_window().isNull());
        // Puts the pointer on a known screen, so that the fallback and the direct grab below read
        // the same one.
        QCursor::setPos(QGuiApplication::primaryScreen(), QGuiApplication::primaryScreen()->geometry().center());
        QTRY_COMPARE(screen_at_cursor(), QGuiApplication::primaryScreen());
        const CaptureResult own_result = capture(WINDOW);
        QVERIFY(own_result.image == grab_screen_at_cursor());
        QVERIFY(log_text().contains(QStringLiteral("Das aktive Fenster gehört zu Pictrove selbst, es zählt nicht")));

        // Without xdotool the window cannot be found: the screen under the pointer is taken.
        QTemporaryDir empty;
        // An empty directory as PATH makes the lookup of xdotool fail even where it is installed.
        // The old value is put back right after the capture.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(empty.path()));
        QVERIFY(grab_active_window().isNull());
        const CaptureResult fallback = capture(WINDOW);
        qputenv("PATH", path);
        QVERIFY(fallback.image == grab_screen_at_cursor());
        QVERIFY(log_text().contains(
            QStringLiteral("Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger")));
        own.hide();
        for (auto &w : scene)
            w->show();
    }

    void cleanupTestCase()
    {
        // Widgets have to be destroyed while the application object still exists, so this does not
        // wait for the test object's end.
        scene.clear();
    }
};

#ifdef PICTROVE_MIXED_DPR
// Two monitors of pixel density 1 and 2 side by side.
int main(int argc, char **argv)
{
    // Checked before the application is created, because the xcb platform aborts the process when
    // it finds no display.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        pictrove::testing::skip_all(QStringLiteral("no X display (run inside tests/session/run-headless)"));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // One factor per screen, in screen order. Qt reads both variables while the application
    // starts, so they have to be set before it is constructed.
    qputenv("QT_SCREEN_SCALE_FACTORS", "1;2");
    QApplication app(argc, argv);
    TestScreens tc;
    return QTest::qExec(&tc, argc, argv);
}
#else
PICTROVE_TEST_MAIN_DISPLAY(TestScreens)
#endif
#include "test_screens.moc"
