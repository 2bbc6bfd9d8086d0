// The region selection in the headless X11 desktop with real input through xdotool: every
// screen shows a picture whose pixels tell their own position, so that each captured pixel can be
// checked against the screen. Built once per screen layout (one screen, two monitors, a screen
// at device pixel ratio 2, and one at 1.25 through QT_SCREEN_SCALE_FACTORS).
#include "capture/overlay/region_selector.h"
#include "capture/overlay/screen_overlay.h"
#include "capture/sources/screen_grab.h"
#include "core/logger.h"
#include "editor/canvas.h"
#include "editor/marks.h"
#include "editor/tools.h"
#include "fakes/window/test_window.h"
#include "ocr/ocr.h"
#include "overlay_x11_helpers.h"
#include "support/testmain.h"
#include "theme/theme.h"
#include "wayland_helpers.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Selects areas with real pointer and key events and compares the returned image with colours
// computed from pixel positions. A test hands run_selection a lambda that sends input while the
// selection is open; what later checks need from the overlay or the screen is stored in locals
// outside that lambda. Positions are kept in Qt's logical coordinates and pass through root_of to
// become the X root pixels xdotool needs. The coordinate scene is shown once at the start and
// shared by the tests, and LAYOUT, read from the environment, decides which screen count and ratio
// are expected and which tests are skipped.
const QByteArray LAYOUT = qgetenv("PICTROVE_HEADLESS_SCREENS");

// With one screen this is the primary one. With two it is a screen whose origin is not 0,0, so a
// forgotten screen offset shows up as wrong pixels.
QScreen *last_screen()
{
    return QGuiApplication::screens().last();
}

bool click_on(QScreen *screen, const QWidget *widget)
{
    // A null widget, for instance a button that was not found, gives false, so the caller's
    // QVERIFY reports it instead of a null pointer being used.
    if (!widget)
        return false;
    return xdotool(move_to(root_of(screen, widget->mapToGlobal(widget->rect().center())))
        << QStringLiteral("click") << QStringLiteral("1"));
}

// With the keys of the tools: a rectangle dragged out on the area, a text typed and committed.
void draw_rectangle_and_text(QScreen *screen, const QRect &held)
{
    // The single-letter keys choose the tool for the next press on the area: r for the rectangle,
    // t for the text. The key must therefore come before the drag or the click it belongs to.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("r")}));
    QVERIFY(xdotool(
        drag_args(root_of(screen, held.topLeft() + QPoint(20, 15)), root_of(screen, held.topLeft() + QPoint(90, 65)))));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("t")}));
    // The click lands at x 110, to the right of the rectangle that ends at x 90, so the text
    // starts on free ground and does not touch the shape drawn before.
    QVERIFY(xdotool(
        move_to(root_of(screen, held.topLeft() + QPoint(110, 40))) << QStringLiteral("click") << QStringLiteral("1")));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("Hallo")}));
    // Return commits the typed text as a mark. The caller relies on this: it expects two marks and
    // no text input left open.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTest::qWait(100);
}

// The image of an annotated area: the screen's pixels under it with the marks burnt in.
void check_annotated(const QImage &image, QScreen *screen, const QRect &logical, const marks::MarkList &drawn)
{
    // The area is first made relative to its screen, then scaled and cut to whole pixels. At 1.25,
    // an area at 120,90 of 240×140 gives x 150, y 112 (from 112.5), width 300 and height 175.
    const double dpr = screen->devicePixelRatio();
    const QRect local = logical.translated(-screen->geometry().topLeft());
    const QRect picture(
        int(local.x() * dpr), int(local.y() * dpr), int(local.width() * dpr), int(local.height() * dpr));
    // The expected background is computed, not grabbed: the picture starts at the screen's native
    // origin plus the area's offset in device pixels, and the coordinate colours follow from that
    // root position.
    const QImage screen_part =
        coordinate_picture(picture.size(), screen_grab::native_geometry(screen).topLeft() + picture.topLeft());
    QCOMPARE(image.size(), picture.size());
    // Both sides are brought to RGB32, so that a different pixel format or alpha channel does not
    // count as a difference; only the colours are compared.
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32),
        marks::render(screen_part, drawn).convertToFormat(QImage::Format_RGB32));
    // Guards against an empty comparison: if no mark had been drawn, the rendered expectation
    // would equal the bare screen and the check above would pass without proving anything.
    QVERIFY(image.convertToFormat(QImage::Format_RGB32) != screen_part);
}

}  // namespace

// QTest runs the slots in the order they are declared and takes the rows of a test from the slot
// of the same name ending in _data. The scene lives as long as this object, so the order matters:
// the test that removes a monitor comes last and puts it back.
class TestOverlayX11 : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QWidget>> scene_;
    // Holds the private configuration and the file by which the test window reports that it is
    // ready. The directory is deleted together with the test object.
    QTemporaryDir dir_;

private slots:
    // Checks the conditions the other tests build on. When one fails, QTest runs none of the test
    // functions, which is clearer than a row of wrong pixels.
    void initTestCase()
    {
        setup_logging();
        QVERIFY(dir_.isValid());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Only the "dual" layout has two screens; any other value, an unset variable included,
        // must come with exactly one.
        QCOMPARE(QGuiApplication::screens().size(), LAYOUT == "dual" ? 2 : 1);
#ifdef PICTROVE_SCALE_125
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.25);
#endif
        if (LAYOUT == "scaled")
            QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        // Comes after the checks and before the first selection, since the expected colours hold
        // only while this scene covers the screens.
        show_coordinate_scene(scene_);
    }

    void select_a_region_on_the_last_screen()
    {
        QScreen *screen = last_screen();
        // The right and bottom edges of a QRect are inclusive, so the drag has to end at the
        // top-left plus the full size. Here 40,60 plus 100,50 gives 140,110, while the last point
        // inside is 139,109.
        const QRect logical(screen->geometry().topLeft() + QPoint(40, 60), QSize(100, 50));
        const QPoint from = root_of(screen, logical.topLeft());
        const QPoint to = root_of(screen, logical.topLeft() + QPoint(100, 50));
        QRgb other_screen_seen = 0;
        QRgb inside_seen = 0;
        QRgb outside_seen = 0;
        // With two monitors this point lies on the screen without the selection; with one it is
        // simply a second point outside the area. In both cases it has to be veiled.
        const QPoint other_probe = root_of(QGuiApplication::screens().first(),
            QGuiApplication::screens().first()->geometry().topLeft() + QPoint(700, 700));
        const QPoint inside_probe = root_of(screen, logical.topLeft() + QPoint(50, 25));
        const QPoint outside_probe = root_of(screen, logical.topLeft() + QPoint(300, 300));
        const CaptureResult result = run_selection({}, [&] {
            // The button goes down and stays down. The stop halfway gives the drag a real movement
            // between its two ends, and the missing mouseup keeps the selection unfinished while
            // the screen is probed.
            QStringList press = move_to(from);
            press << QStringLiteral("mousedown") << QStringLiteral("1") << move_to(from + (to - from) / 2)
                  << move_to(to);
            QVERIFY(xdotool(press));
            // While dragging: the selection undimmed, everything else veiled, on every screen.
            QTest::qWait(200);
            // The probes are read before the release, because without annotation the release ends
            // the selection and the veil is gone.
            inside_seen = root_pixel(inside_probe);
            outside_seen = root_pixel(outside_probe);
            other_screen_seen = root_pixel(other_probe);
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        });
        QVERIFY(!result.image.isNull());
        QCOMPARE(result.action, UPLOAD);
        check_region(result.image, screen, logical);
        // Decoding the colour has to give back the probe's own position. That proves two things at
        // once: the inside of the selection is not dimmed, and the frozen picture is not shifted
        // against the screen.
        QCOMPARE(coordinate_of(inside_seen), inside_probe);
        QVERIFY2(is_dimmed(outside_seen, coordinate_colour(outside_probe.x(), outside_probe.y())),
            qPrintable(QColor(outside_seen).name()));
        QVERIFY2(is_dimmed(other_screen_seen, coordinate_colour(other_probe.x(), other_probe.y())),
            qPrintable(QColor(other_screen_seen).name()));
        // The duration differs from run to run, so only its form is checked: digits, the unit and
        // the end of the line.
        QVERIFY(log_text().contains(QRegularExpression(QStringLiteral("Bildschirm eingefroren in \\d+ ms\n"))));
    }

    void picture_pixels_are_truncated()
    {
        // The first device pixel of logical 3 at 1.25 is 4 (3.2 logical); picture x = 3 × 1.25 → 3.
        QScreen *screen = QGuiApplication::primaryScreen();
        // The area ends at 3 + 97 = 100 and 3 + 47 = 50. The drag's end is written as that plain
        // point without the screen's offset, so it fits only with the primary screen at 0,0.
        const QRect logical(screen->geometry().topLeft() + QPoint(3, 3), QSize(97, 47));
        const CaptureResult result = run_selection({},
            [&] { QVERIFY(xdotool(drag_args(root_of(screen, logical.topLeft()), root_of(screen, QPoint(100, 50))))); });
        check_region(result.image, screen, logical);
    }

    void a_tiny_drag_is_discarded_and_the_next_counts()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect logical(QPoint(200, 120), QSize(80, 40));
        const CaptureResult result = run_selection({}, [&] {
            // Two wide but 100 high: one short side is enough for the drag to be dropped. The
            // selection must stay open afterwards, otherwise the second drag would have nothing to
            // act on.
            QVERIFY(drag_out(screen, QRect(50, 50, 2, 100)));
            QVERIFY(drag_out(screen, logical));
        });
        check_region(result.image, screen, logical);
    }

    void escape_and_right_click_cancel_data()
    {
        // Each row is one complete argument list for xdotool, so that a single test body can play
        // keys, clicks and mixed sequences.
        QTest::addColumn<QStringList>("input");
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QPoint at = screen->geometry().topLeft() + QPoint(300, 300);
        QTest::newRow("escape") << QStringList {QStringLiteral("key"), QStringLiteral("Escape")};
        QTest::newRow("right click") << (move_to(at) << QStringLiteral("click") << QStringLiteral("3"));
        // Escape arrives while the button is still down. The mouseup at the end belongs to the
        // row: without it the X server would keep the button pressed into the next test.
        QTest::newRow("escape while dragging") << (move_to(at)
            << QStringLiteral("mousedown") << QStringLiteral("1") << move_to(at + QPoint(90, 90))
            << QStringLiteral("key") << QStringLiteral("Escape") << QStringLiteral("mouseup") << QStringLiteral("1"));
    }

    void escape_and_right_click_cancel()
    {
        QFETCH(QStringList, input);
        const CaptureResult result = run_selection({}, [&] { QVERIFY(xdotool(input)); });
        // A cancelled selection is told from a finished one by its null image.
        QVERIFY(result.image.isNull());
    }

    void every_handle_resizes_data()
    {
        QTest::addColumn<QString>("handle");
        QTest::addColumn<QPoint>("delta");
        // The four deltas are used twice, by index modulo 4. The corners come first and are all
        // pulled outwards; of the edges that follow, "b" gets 24,-16 and is pulled up into the
        // area, so shrinking is covered too.
        const QPoint deltas[] = {QPoint(-20, -12), QPoint(24, -16), QPoint(-28, 20), QPoint(32, 24)};
        int i = 0;
        for (const char *name : {"lt", "rt", "lb", "rb", "t", "b", "l", "r"})
            QTest::newRow(name) << QString::fromLatin1(name) << deltas[i++ % 4];
    }

    void every_handle_resizes()
    {
        QFETCH(QString, handle);
        QFETCH(QPoint, delta);
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect held(QPoint(400, 300), QSize(200, 160));
        QRect handle_rect;
        for (const auto &entry : overlay::handle_rects(held, screen->geometry().size())) {
            if (entry.first == handle)
                handle_rect = entry.second;
        }
        // Grabbing the centre is valid only if the hit test agrees with the rectangles handed out,
        // so edges_at must name the same handle at that point before the drag is sent.
        const QPoint grab = handle_rect.center();
        QCOMPARE(overlay::edges_at(held, screen->geometry().size(), grab), handle);
        // The expected area comes from the overlay's own resize function. The test thus shows that
        // real input leads to the same result as the calculation, for the same grab point and
        // delta.
        const QRect expected = overlay::resized(handle, grab, held, grab + delta, screen->geometry().size());
        CaptureOptions options;
        // With annotate set, releasing the button keeps the area open for handles, marks and keys.
        // The selection then has to be ended by an action, here ctrl+Return for the upload.
        options.annotate = true;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, held));
            QVERIFY(xdotool(drag_args(root_of(screen, grab), root_of(screen, grab + delta))));
            // Runs the event loop so that the drag is handled before the key ends the selection.
            QTest::qWait(100);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        });
        // If the calculation returned the area unchanged, a drag without any effect would pass the
        // check below; this rules that out.
        QVERIFY(expected != held);
        check_region(result.image, screen, expected);
        QCOMPARE(result.action, UPLOAD);
    }

    void keys_and_the_drag_modifier_move_and_resize()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect held(QPoint(400, 300), QSize(120, 80));
        CaptureOptions options;
        options.annotate = true;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, held));
            // Arrows move by one, with Ctrl by ten; Shift+arrows move the right and bottom edges.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right"), QStringLiteral("Right"),
                QStringLiteral("ctrl+Down"), QStringLiteral("shift+Right"), QStringLiteral("shift+ctrl+Up")}));
            // Alt held: a drag inside moves the area.
            const QPoint inside = held.center();
            // The grab point is the centre of the original area, 459,339. After the keys the area
            // covers 402 to 522 by 310 to 379, so the point still lies inside. Alt is released at
            // the end, or the following ctrl+Return would arrive with Alt held.
            QStringList alt_drag {QStringLiteral("keydown"), QStringLiteral("alt")};
            alt_drag << drag_args(root_of(screen, inside), root_of(screen, inside + QPoint(-40, 24)))
                     << QStringLiteral("keyup") << QStringLiteral("alt");
            QVERIFY(xdotool(alt_drag));
            QTest::qWait(100);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        });
        // 400,300 120×80 → right 2, down 10 → width 121, height 70 → moved by (−40, 24).
        check_region(result.image, screen, QRect(QPoint(362, 334), QSize(121, 70)));
    }

    void copy_puts_the_image_on_the_clipboard_first()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect held(QPoint(100, 100), QSize(64, 48));
        CaptureOptions options;
        options.annotate = true;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, held));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        });
        QCOMPARE(result.action, COPY);
        check_region(result.image, screen, held);
        // PNG is lossless, so the picture read back from the clipboard can be compared pixel for
        // pixel with the returned one.
        const QImage pasted = QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG");
        QCOMPARE(pasted.size(), result.image.size());
        QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), result.image.convertToFormat(QImage::Format_RGB32));
    }

    void annotate_in_place_and_end_with_each_action_data()
    {
        // The first word of "how" picks the way to trigger the action: "key" with a key
        // combination, "button" with a toolbar label. The row "menu" has no second word and takes
        // the remaining branch.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("action");
        QTest::newRow("upload key") << QStringLiteral("key ctrl+Return") << UPLOAD;
        QTest::newRow("upload button") << QStringLiteral("button Hochladen") << UPLOAD;
        QTest::newRow("copy button") << QStringLiteral("button Kopieren") << COPY;
        QTest::newRow("save key") << QStringLiteral("key ctrl+s") << SAVE;
        QTest::newRow("save button") << QStringLiteral("button Speichern") << SAVE;
        QTest::newRow("save as key") << QStringLiteral("key ctrl+shift+s") << SAVE_AS;
        QTest::newRow("save as menu") << QStringLiteral("menu") << SAVE_AS;
        QTest::newRow("text button") << QStringLiteral("button Text") << OCR;
        QTest::newRow("text key") << QStringLiteral("key o") << OCR;
    }

    // A rectangle drawn and a text typed on the area, then one of the capture's actions: the image
    // is the screen's pixels under the area with both marks burnt in.
    void annotate_in_place_and_end_with_each_action()
    {
        QFETCH(QString, how);
        QFETCH(QString, action);
        // Only the two text rows depend on installed text recognition; the others run without it.
        if (action == OCR && !ocr::available())
            QSKIP("no text recognition installed (./dev deps)");
        QScreen *screen = last_screen();
        const QRect held(screen->geometry().topLeft() + QPoint(120, 90), QSize(240, 140));
        CaptureOptions options;
        options.annotate = true;
        marks::MarkList drawn;
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, held));
            ScreenOverlay *overlay = overlay_on(screen);
            QVERIFY(overlay && overlay->canvas());
            draw_rectangle_and_text(screen, held);
            // The marks appear once the events have been handled, so the count is polled. Two are
            // expected: the rectangle, then the text.
            QTRY_COMPARE(overlay->canvas()->mark_count(), 2);
            // An input still open could take the plain "o" of the text key row as a letter instead
            // of a command.
            QVERIFY(!overlay->canvas()->text_input());
            // Copied while the selection is open; the checks after it render this list again onto
            // the expected background.
            drawn = overlay->canvas()->marks();
            const QStringList words = how.split(QLatin1Char(' '));
            if (words.first() == QLatin1String("key")) {
                QVERIFY(xdotool({QStringLiteral("key"), words.last()}));
            } else if (words.first() == QLatin1String("button")) {
                QVERIFY(click_on(screen, toolbar_button(overlay, words.last())));
            } else {
                // The menu part of "Speichern", then its second entry. The menu runs a loop of its
                // own until it is closed: its entry is clicked from within that loop.
                auto *save = qobject_cast<QToolButton *>(toolbar_button(overlay, QStringLiteral("Speichern")));
                QVERIFY(save);
                QMenu *menu = save->menu();
                QTimer entry_click;
                entry_click.setInterval(50);
                // Polls every 50 ms and does nothing until the menu is visible, since its entries
                // can only be clicked once it has a place on the screen.
                QObject::connect(&entry_click, &QTimer::timeout, [&] {
                    if (!menu->isVisible())
                        return;
                    // Stopped before the wait, because qWait runs the event loop: the timer would
                    // fire again in there and click a second time.
                    entry_click.stop();
                    QTest::qWait(100);
                    const QRect entry = menu->actionGeometry(menu->actions().at(1));
                    QVERIFY(xdotool(move_to(root_of(menu->screen(), menu->mapToGlobal(entry.center())))
                        << QStringLiteral("click") << QStringLiteral("1")));
                });
                entry_click.start();
                // Four pixels from the right edge hits the button's menu part; its centre, as
                // click_on uses it, would trigger the plain save.
                QVERIFY(
                    xdotool(move_to(root_of(screen, save->mapToGlobal(QPoint(save->width() - 4, save->height() / 2))))
                        << QStringLiteral("click") << QStringLiteral("1")));
            }
        });
        QCOMPARE(result.action, action);
        check_annotated(result.image, screen, held, drawn);
        // The order of the marks is the order of drawing: the first must be the shape and the last
        // the text.
        const auto *shape = std::get_if<marks::Shape>(&drawn.first());
        QVERIFY(shape);
        // The middle of the rectangle's top edge, in picture pixels. The outline runs along it, so
        // this pixel must have the pure mark colour. This check does not depend on marks::render,
        // on which the comparison above rests.
        const QPoint on_edge(int(shape->rect.center().x()), int(std::lround(shape->rect.top())));
        QCOMPARE(QColor(result.image.pixel(on_edge)), QColor(QStringLiteral("#ff3b30")));
        QCOMPARE(std::get<marks::TextMark>(drawn.last()).text, QStringLiteral("Hallo"));
        if (action == COPY) {
            const QImage pasted = QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG");
            QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32), result.image.convertToFormat(QImage::Format_RGB32));
        }
    }

    void marks_stay_on_the_screen_while_the_area_is_resized_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("resized") << false;
        QTest::newRow("resized, then moved") << true;
    }

    // A redaction on an annotated area: resizing by the handles keeps it on the same screen
    // pixels, at every pixel ratio; moving carries it along with the area.
    void marks_stay_on_the_screen_while_the_area_is_resized()
    {
        QFETCH(bool, move);
        auto config = private_config(dir_);
        // Redaction is preset as the tool, so a drag on the area draws one without a key. Blackout
        // gives plain black, which lets the expected colour of a hidden pixel be stated exactly.
        config->set(QStringLiteral("editor/tool"), editor::REDACT);
        config->set(QStringLiteral("editor/redact_mode"), marks::BLACKOUT);
        QScreen *screen = last_screen();
        const QPoint corner = screen->geometry().topLeft();
        // Odd values make the edges fall between device pixels at a fractional ratio: 201 × 1.25 =
        // 251.25. Rounding that differs between the steps would show up here.
        const QRect held(corner + QPoint(201, 153), QSize(301, 203));
        const QPoint native = screen_grab::native_geometry(screen).topLeft();
        CaptureOptions options;
        options.annotate = true;
        // Only the raw pointer is passed on; config stays owned by this function and has to live
        // until the selection has ended.
        options.config = config.get();
        QRect hidden;        // root pixels
        QPoint shift;        // of the area's picture origin by the move
        QPoint area_origin;  // the root pixel of the area's first picture pixel at the end
        const CaptureResult result = run_selection(options, [&] {
            QVERIFY(drag_out(screen, held));
            ScreenOverlay *overlay = overlay_on(screen);
            QVERIFY(overlay && overlay->canvas());
            QVERIFY(xdotool(drag_args(
                root_of(screen, held.topLeft() + QPoint(41, 37)), root_of(screen, held.topLeft() + QPoint(133, 101)))));
            QTRY_COMPARE(overlay->canvas()->mark_count(), 1);
            // Computed anew at each call from the current selection, so the same lambda gives the
            // origin before and after a resize or a move.
            const auto origin = [&] { return native + overlay->source_rect(overlay->selection()).topLeft(); };
            // The mark's rectangle counts from the area's picture. Adding the origin of this
            // moment fixes it in root pixels, before any resizing changes that origin.
            hidden = std::get<marks::Redaction>(overlay->canvas()->marks().first()).rect.translated(origin());
            // The left, the top and the bottom-right handle, by odd amounts out and in.
            const auto handle = [&](const QString &name) {
                // The handles travel with the selection, so their places are looked up again for
                // each drag. They count from the screen's corner, which is added to get global
                // logical coordinates.
                for (const auto &entry : overlay->handle_rects()) {
                    if (entry.first == name)
                        return entry.second.center() + corner;
                }
                return QPoint();
            };
            for (const auto &[name, delta] : {std::pair {QStringLiteral("l"), QPoint(-13, 0)},
                     std::pair {QStringLiteral("t"), QPoint(0, 7)}, std::pair {QStringLiteral("rb"), QPoint(17, 11)},
                     std::pair {QStringLiteral("lt"), QPoint(9, -5)}}) {
                const QPoint from = handle(name);
                QVERIFY(xdotool(drag_args(root_of(screen, from), root_of(screen, from + delta))));
                QTest::qWait(100);
            }
            // The drags add up per edge: left -13 + 9 = -4, top 7 - 5 = 2, right 17 and bottom 11.
            // Written with two corner points, because a size would have to follow from all four
            // edges.
            QCOMPARE(overlay->selection().translated(corner),
                QRect(QPoint(held.x() - 4, held.y() + 2), QPoint(held.right() + 17, held.bottom() + 11)));
            if (move) {
                const QPoint before = origin();
                const QPoint inside = overlay->selection().center() + corner;
                QStringList alt_drag {QStringLiteral("keydown"), QStringLiteral("alt")};
                alt_drag << drag_args(root_of(screen, inside), root_of(screen, inside + QPoint(-31, 23)))
                         << QStringLiteral("keyup") << QStringLiteral("alt");
                QVERIFY(xdotool(alt_drag));
                QTest::qWait(100);
                // Measured from the two origins instead of derived from the drag: at 1.25, 31
                // logical pixels are 38.75 device pixels, and the cut to whole ones depends on
                // where the area stood.
                shift = origin() - before;
                QVERIFY(!shift.isNull());
            }
            // Read before the key below ends the selection; the loop over the picture needs it to
            // turn picture pixels into root pixels.
            area_origin = origin();
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")}));
        });
        QVERIFY(!result.image.isNull());
        // Every pixel is the screen's, except exactly the pixels the redaction hid (moved along
        // with the area when it was moved).
        const QRect black = hidden.translated(shift);
        const QImage image = result.image.convertToFormat(QImage::Format_RGB32);
        int blacks = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QPoint root = area_origin + QPoint(x, y);
                const QRgb expected = black.contains(root) ? qRgb(0, 0, 0) : coordinate_colour(root.x(), root.y());
                // Adds one for each pixel inside the redaction, as the bool counts as 0 or 1.
                blacks += black.contains(root);
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("root pixel %1,%2").arg(root.x()).arg(root.y())));
            }
        }
        // The loop sees only pixels that are in the picture. The full count proves that the whole
        // redaction is among them and none of it was cut off by the resizing or the move.
        QCOMPARE(blacks, black.width() * black.height());
    }

    void toolbar_is_placed_inside_the_screen_data()
    {
        QTest::addColumn<QRect>("area");  // on the last screen
        QTest::addColumn<QString>("side");
        // The sizes of 100000 mean "up to the edge" and are cut to the screen in the test, so the
        // rows fit any layout. Room under the area puts the toolbar below, none under it above,
        // and none on either side inside.
        QTest::newRow("small in the middle") << QRect(300, 200, 160, 100) << overlay::BELOW;
        QTest::newRow("reaching the bottom") << QRect(300, 600, 400, 100000) << overlay::ABOVE;
        QTest::newRow("the whole screen") << QRect(0, 0, 100000, 100000) << overlay::INSIDE;
    }

    void toolbar_is_placed_inside_the_screen()
    {
        QFETCH(QRect, area);
        QFETCH(QString, side);
        QScreen *screen = last_screen();
        // On a screen 1024 high, the row starting at y 600 becomes 424 high and ends exactly at
        // the bottom edge.
        const QRect logical = area.intersected(QRect(QPoint(0, 0), screen->geometry().size()));
        QRect placed;
        QString placed_side;
        QRgb background = 0;
        CaptureOptions options;
        options.annotate = true;
        run_selection(options, [&] {
            QVERIFY(drag_out(screen, logical.translated(screen->geometry().topLeft())));
            ScreenOverlay *overlay = overlay_on(screen);
            QVERIFY(overlay && overlay->toolbar());
            QTest::qWait(200);
            // Position, side and colour are stored while the overlay is open and compared after
            // Escape has closed it.
            placed = overlay->toolbar()->geometry();
            placed_side = overlay->toolbar_side();
            // The frame's own background, between its border and the tools, on the screen.
            const QPoint probe = overlay->toolbar()->mapToGlobal(QPoint(4, placed.height() / 2));
            background = root_pixel(root_of(screen, probe));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        });
        QCOMPARE(placed_side, side);
        // The toolbar has to keep eight logical pixels of distance from each screen edge, also
        // when it sits inside the area.
        QVERIFY(QRect(QPoint(0, 0), screen->geometry().size()).adjusted(8, 8, -8, -8).contains(placed));
        QCOMPARE(QColor(background), QColor(theme::BLACK));
    }

    void magnifier_shows_the_pixel_and_copies_its_colour()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QPoint pointer(100, 50);
        const double dpr = screen->devicePixelRatio();
        // Cut to whole pixels as in the captured picture: at 1.25 the pointer at 100,50 stands for
        // the pixel 125,62. No screen origin is added, so the primary screen has to start at root
        // pixel 0,0.
        const QPoint pixel(int(pointer.x() * dpr), int(pointer.y() * dpr));
        const QRgb colour = coordinate_colour(pixel.x(), pixel.y());
        QRgb centre_seen = 0;
        QByteArray hex, rgb;
        QRect window;
        int count = 0, zoom = 0;
        run_selection({}, [&] {
            // Only a move, no button: the magnifier has to appear before any drag begins.
            QVERIFY(xdotool(move_to(root_of(screen, pointer))));
            ScreenOverlay *overlay = overlay_on(screen);
            QVERIFY(overlay);
            QTRY_VERIFY(!overlay->magnifier_rect().isEmpty());
            QTest::qWait(100);
            window = overlay->magnifier_rect();
            count = overlay->magnifier_pixel_count();
            zoom = overlay->magnifier_zoom();
            // The centre cell, drawn on the screen: the pixel under the pointer.
            const QPoint grid(window.x() + 6 + (window.width() - 12 - count * zoom) / 2, window.y() + 6);
            // count / 2 whole cells lie left of and above the centre one. With 11 cells of 10
            // pixels, for example, the probe is at 5 × 10 + 4 = 54 across and 5 × 10 + 2 = 52
            // down, well within the centre cell.
            const QPoint cell = grid + QPoint(count / 2 * zoom + zoom / 2 - 1, count / 2 * zoom + 2);
            centre_seen = root_pixel(root_of(screen, cell));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("c")}));
            // The feedback tells that the key has been handled; reading the clipboard earlier
            // could return its old content.
            QTRY_VERIFY(!overlay->copied_feedback().isEmpty());
            hex = clipboard(QStringLiteral("UTF8_STRING"));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("shift+c")}));
            // The feedback of the first copy may still be showing, so waiting for a non-empty text
            // would not do; it has to start with the new form.
            QTRY_VERIFY(overlay->copied_feedback().startsWith(QStringLiteral("rgb(")));
            rgb = clipboard(QStringLiteral("UTF8_STRING"));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        });
        // The magnifier stands 18 logical pixels right of and below the pointer, so it does not
        // cover the pixel it shows.
        QCOMPARE(window.topLeft(), pointer + QPoint(18, 18));
        QCOMPARE(centre_seen, colour);
        QCOMPARE(QString::fromUtf8(hex), QColor(colour).name().toUpper());
        QCOMPARE(QString::fromUtf8(rgb),
            QStringLiteral("rgb(%1, %2, %3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)));
    }

    void a_window_of_known_colours_is_captured_as_it_shows()
    {
#ifdef PICTROVE_SCALE_125
        QSKIP("checked once, in the single-screen layout");
#endif
        if (LAYOUT != "single")
            QSKIP("checked once, in the single-screen layout");
        const QString ready = dir_.filePath(QStringLiteral("window.ready"));
        QProcess window;
        window.start(QStringLiteral(TEST_WINDOW), {QStringLiteral("--window"), ready});
        QVERIFY(window.waitForStarted());
        // Runs on every way out, a failed check included, so no window is left on the screen for
        // later tests. Waiting after the kill lets the process end before its QProcess is
        // destroyed.
        auto stop = qScopeGuard([&] {
            window.kill();
            window.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 15000);
        // Where the window manager put it: the first pixel of its top-left quarter.
        QRect rect;
        // The lambda is called in place, so each poll takes a fresh grab of the root window and
        // searches it line by line until the window is found.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                for (int y = 0; y < screen.height(); ++y) {
                    for (int x = 0; x < screen.width(); ++x) {
                        if ((screen.pixel(x, y) | 0xff000000u) == WINDOW_QUARTERS[0]) {
                            rect = QRect(x, y, WINDOW_WIDTH, WINDOW_HEIGHT);
                            // One pixel of the first colour is not enough: the far corner at the
                            // known size must show the fourth colour. A window still being painted
                            // or moved fails this and is looked for again.
                            return (screen.pixel(rect.bottomRight()) | 0xff000000u) == WINDOW_QUARTERS[3];
                        }
                    }
                }
                return false;
            }(),
            15000);
        // The drag ends at the top-left plus the full size, one past the last pixel, so that the
        // selection covers the window exactly.
        const CaptureResult result = run_selection(
            {},
            [&] { QVERIFY(xdotool(drag_args(rect.topLeft(), rect.topLeft() + QPoint(rect.width(), rect.height())))); },
            [&] {
                // Holds when the first and the last pixel show the window's colours and the pixel
                // diagonally beyond does not, so rect ends exactly at the window's corner.
                return eventually([&] {
                    return root_pixel(rect.topLeft()) == WINDOW_QUARTERS[0] &&
                        root_pixel(rect.bottomRight()) == WINDOW_QUARTERS[3] &&
                        root_pixel(rect.bottomRight() + QPoint(1, 1)) != WINDOW_QUARTERS[3];
                });
            });
        QCOMPARE(result.image.size(), rect.size());
        const int w = WINDOW_WIDTH / 2, h = WINDOW_HEIGHT / 2;
        // The centres in the order of the quarters: top left, top right, bottom left, bottom
        // right. The corner pixels checked afterwards would reveal a shift by a single pixel,
        // which the centres cannot.
        const QPoint centres[4] = {{w / 2, h / 2}, {w + w / 2, h / 2}, {w / 2, h + h / 2}, {w + w / 2, h + h / 2}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(result.image.pixel(centres[i]) | 0xff000000u, WINDOW_QUARTERS[i]);
        QCOMPARE(result.image.pixel(0, 0) | 0xff000000u, WINDOW_QUARTERS[0]);
        QCOMPARE(result.image.pixel(rect.width() - 1, rect.height() - 1) | 0xff000000u, WINDOW_QUARTERS[3]);
    }

    void a_drag_into_the_next_screen_ends_at_the_border()
    {
        if (LAYOUT != "dual")
            QSKIP("needs two monitors");
        QScreen *left = QGuiApplication::screens().first();
        const CaptureResult result =
            run_selection({}, [&] { QVERIFY(xdotool(drag_args(QPoint(1800, 500), QPoint(2100, 600)))); });
        // The left monitor ends at x 1919, so the drag to 2100 is cut there. Downwards nothing is
        // cut: the end at 600 is exclusive and gives 599 as the last row.
        check_region(result.image, left, QRect(QPoint(1800, 500), QPoint(1919, 599)));
    }

    void a_removed_screen_cancels_the_selection()
    {
        if (LAYOUT != "dual")
            QSKIP("needs two monitors");
        const CaptureResult result = run_selection({}, [&] {
            QVERIFY(xdotool(drag_args(QPoint(2000, 100), QPoint(2050, 150)).mid(0, 5)));  // a drag begun
            QProcess xrandr;
            xrandr.start(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
            QVERIFY(xrandr.waitForFinished());
            QCOMPARE(xrandr.exitCode(), 0);
            // The change reaches Qt as an event, so the screen count is polled while the selection
            // is still open; that is the moment at which it has to cancel itself.
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, 10000);
        });
        QVERIFY(result.image.isNull());
        QVERIFY(log_text().contains(QStringLiteral("Bildschirm entfernt, Bereichsauswahl abgebrochen")));
        // The drag was never finished, so its button is released here, after the selection has
        // gone.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // Puts the monitor back as 1280×1024 pixels at 1920,0, bound to no output, and then waits
        // until Qt knows both screens again.
        QProcess::execute(QStringLiteral("xrandr"),
            {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"), QStringLiteral("1280/338x1024/270+1920+0"),
                QStringLiteral("none")});
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
    }
};

int main(int argc, char **argv)
{
    // Checked before QApplication is built, because the xcb platform aborts the program when it
    // has no display to connect to.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        skip_all(QStringLiteral("no X display (run inside tests/session/run-headless)"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        skip_all(QStringLiteral("xdotool or xclip is not installed (./dev deps)"));
    // Qt reads these variables while QApplication is being constructed, so they have to be set
    // before it.
    qputenv("QT_QPA_PLATFORM", "xcb");
#ifdef PICTROVE_SCALE_125
    qputenv("QT_SCREEN_SCALE_FACTORS", "1.25");
#endif
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first: its widgets must not outlive
    // QApplication.
    TestOverlayX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay_x11.moc"
