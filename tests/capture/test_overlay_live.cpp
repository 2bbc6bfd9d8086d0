// Live region selection under a real compositor (Debian's picom or xcompmgr on the headless X
// server): the overlay lets the desktop show through while the user selects, and the screen is
// read only after every overlay has gone.
#include "capture/overlay/region_selector.h"
#include "core/logger.h"
#include "editor/canvas.h"
#include "editor/marks.h"
#include "overlay_x11_helpers.h"
#include "support/testmain.h"
#include "wayland_helpers.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// True once a compositing manager owns the screen's selection.
bool compositor_running()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
    return owned;
}

// The seen colour is the original behind black of the given alpha (each channel within one).
bool behind_veil(QRgb seen, QRgb original, int alpha)
{
    auto channel = [alpha](int value) { return value * (255 - alpha) / 255; };
    return qAbs(qRed(seen) - channel(qRed(original))) <= 1 && qAbs(qGreen(seen) - channel(qGreen(original))) <= 1 &&
        qAbs(qBlue(seen) - channel(qBlue(original))) <= 1;
}

}  // namespace

class TestOverlayLive : public QObject {
    Q_OBJECT

    QProcess compositor_;
    std::vector<std::unique_ptr<QWidget>> scene_;

private slots:
    void initTestCase()
    {
        setup_logging();
        const QString program = QStringLiteral(COMPOSITOR);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("the compositor is not installed (./dev deps)");
        QStringList args;
        if (program == QLatin1String("picom"))
            args << QStringLiteral("--config") << QStringLiteral("/dev/null") << QStringLiteral("--backend")
                 << QStringLiteral("xrender");
        compositor_.start(program, args);
        QVERIFY(compositor_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(compositor_running(), 15000);
        show_coordinate_scene(scene_);
    }

    void cleanupTestCase()
    {
        scene_.clear();
        compositor_.terminate();
        if (!compositor_.waitForFinished(5000))
            compositor_.kill();
    }

    void the_desktop_shows_through_and_is_read_after_the_release()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area(QPoint(300, 200), QSize(160, 90));
        const QPoint inside = area.center();
        const QPoint outside(900, 700);
        QRgb clear_seen = 0, inside_seen = 0, outside_seen = 0;
        CaptureOptions options;
        options.live = true;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(xdotool(move_to(outside + QPoint(5, 5))));
            QTest::qWait(200);
            clear_seen = root_pixel(outside);
            QStringList press = move_to(area.topLeft());
            press << QStringLiteral("mousedown") << QStringLiteral("1") << move_to(inside)
                  << move_to(area.topLeft() + QPoint(area.width(), area.height()));
            QVERIFY(xdotool(press));
            QTest::qWait(200);
            inside_seen = root_pixel(inside);
            outside_seen = root_pixel(outside);
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        });
        // Before the press: the desktop under a veil of alpha 1; while dragging the selection is
        // clear and the rest dimmed.
        QVERIFY2(behind_veil(clear_seen, coordinate_colour(outside.x(), outside.y()), 1),
            qPrintable(QColor(clear_seen).name()));
        QCOMPARE(inside_seen, coordinate_colour(inside.x(), inside.y()));
        QVERIFY2(behind_veil(outside_seen, coordinate_colour(outside.x(), outside.y()), ScreenOverlay::DIM),
            qPrintable(QColor(outside_seen).name()));
        // The image was read with every overlay gone: the border is not in it.
        check_region(result.image, screen, area);
        QVERIFY(log_text().contains(QStringLiteral("Bereich live gelesen in ")));
    }

    // Annotated in place on the live screen: the desktop shows through the canvas, and the text
    // still being typed at the confirmation is committed and laid onto the screen as read then.
    void an_annotated_selection_is_read_at_confirmation()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area(QPoint(500, 400), QSize(160, 70));
        CaptureOptions options;
        options.live = true;
        options.annotate = true;
        QRgb through_seen = 0;
        const QPoint through = area.topLeft() + QPoint(150, 10);
        marks::MarkList drawn;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, area));
            QPointer<ScreenOverlay> overlay = overlay_on(screen);
            QVERIFY(overlay && overlay->canvas());
            // The right handle drags the selection wider.
            const QPoint handle(area.x() + area.width() + 4, area.center().y());
            QVERIFY(xdotool(drag_args(handle, handle + QPoint(30, 0))));
            QTest::qWait(100);
            // A text typed and left open; the copy key ends it all.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("t")}));
            QVERIFY(
                xdotool(move_to(area.topLeft() + QPoint(10, 10)) << QStringLiteral("click") << QStringLiteral("1")));
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("Hallo")}));
            QTRY_VERIFY(
                overlay->canvas()->text_input() && overlay->canvas()->text_input()->text == QStringLiteral("Hallo"));
            QTest::qWait(200);
            through_seen = root_pixel(through);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
            QVERIFY(overlay);
            drawn = overlay->canvas()->marks();
        });
        QCOMPARE(result.action, COPY);
        QCOMPARE(through_seen, coordinate_colour(through.x(), through.y()));
        QCOMPARE(drawn.size(), 1);
        QCOMPARE(std::get<marks::TextMark>(drawn.first()).text, QStringLiteral("Hallo"));
        const QRect read = area.adjusted(0, 0, 30, 0);
        QCOMPARE(result.image.size(), read.size());
        QCOMPARE(result.image.convertToFormat(QImage::Format_RGB32),
            marks::render(coordinate_picture(read.size(), read.topLeft()), drawn)
                .convertToFormat(QImage::Format_RGB32));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        skip_all(QStringLiteral("no X display (run inside tests/session/run-headless)"));
    if (QStandardPaths::findExecutable(QStringLiteral(COMPOSITOR)).isEmpty())
        skip_all(QStringLiteral(COMPOSITOR " is not installed (./dev deps)"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        skip_all(QStringLiteral("xdotool is not installed (./dev deps)"));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestOverlayLive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay_live.moc"
