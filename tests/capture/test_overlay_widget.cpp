// The region overlay as a widget on the offscreen platform, with Qt input events: the selection
// and its end, keys, the magnifier's settings, painting and partial repaints, the held selection
// with handles and keys, the live read, the show-settle-read order, and the group rules (only
// the first result counts, failures end the selection with a capture error).
#include "capture/overlay/region_selector.h"
#include "capture/overlay/screen_overlay.h"
#include "core/config.h"
#include "core/logger.h"
#include "editor/canvas.h"
#include "editor/marks.h"
#include "editor/panel_widgets.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"
#include "overlay_helpers.h"
#include "support/testmain.h"
#include "wayland_helpers.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <stdexcept>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Runs the overlay and its selector in one process and judges them by what they emit, paint, store
// and log. A frozen overlay gets a picture whose colours encode their own coordinates, so a pixel
// of the result tells where it was cut from. Synthetic events go in, and the outcome arrives
// through the `finished` signal or as the return value of RegionSelector::select(). That call
// blocks until the selection ends, so its tests queue their input with timers first. Overlays of
// one selection share a group; live and deferred tests also replace the screen reader, which
// cleanup() resets after each test.
QScreen *screen()
{
    return QGuiApplication::primaryScreen();
}

// One picture pixel per logical pixel, so widget positions and picture positions are the same
// numbers in the tests that use it.
QPixmap screen_picture()
{
    return QPixmap::fromImage(coordinate_picture(screen()->geometry().size()));
}

// Collects the areas an overlay paints.
class PaintWatcher : public QObject {
public:
    // Watches the widget from outside through an event filter; the watcher must outlive the events
    // it is to record.
    explicit PaintWatcher(QWidget *widget) { widget->installEventFilter(this); }
    // In order of painting, so last() is the most recent repaint.
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The region of the paint event is the area Qt asks to have redrawn, which may consist of
        // several rectangles.
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        // The event is passed on, so the widget still paints normally.
        return false;
    }
};

// QCOMPARE also tells image formats apart. Bringing both sides to one format without alpha leaves
// only the colours to compare.
QImage as_rgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Ends a selection that a failed step left waiting, so that the test fails instead of hanging.
void end_stuck_selection(ScreenOverlay *overlay)
{
    // The overlay is the timer's context: if it is destroyed first, as after a normal end, the
    // callback is dropped.
    QTimer::singleShot(30000, overlay, [overlay] {
        QTest::qFail("the selection did not end", __FILE__, __LINE__);
        // A null image ends the selection as cancelled, which lets the blocked select() return.
        overlay->finish(QImage());
    });
}

// Qt Test calls the private slots one by one, with initTestCase() before the first and cleanup()
// after each. The temporary directory serves the tests that need a private configuration, and the
// helpers in front of the slots build overlays in the state a test starts from.
class TestOverlayWidget : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // A frozen overlay on the coordinate picture, shown.
    ScreenOverlay *shown_overlay(OverlayOptions options = {})
    {
        // The caller gets a plain pointer and does not delete it; cleanup() closes the overlays
        // that are still open.
        auto *overlay = new ScreenOverlay(screen(), options, screen_picture());
        overlay->show_on_screen();
        // QVERIFY leaves the surrounding function with a bare return, which a function returning a
        // pointer does not allow. The lambda takes that return; a failure is recorded and the
        // overlay is still handed back.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(overlay)); }();
        return overlay;
    }

    // `second` joins the group of `first`, as the overlays of one selection share one.
    static void join_group(ScreenOverlay *first, ScreenOverlay *second)
    {
        // Both directions are needed: the group's list lets the first overlay reach the second,
        // and the second must give up the group it had for the shared one.
        first->group()->overlays.append(second);
        second->set_group(first->group());
    }

    // A shown overlay with annotation on, on which `area` has been dragged out.
    ScreenOverlay *annotated_overlay(const QRect &area, OverlayOptions options = {})
    {
        // The options are a copy, so switching annotation on does not reach the caller.
        options.annotate = true;
        ScreenOverlay *overlay = shown_overlay(options);
        // The end of a drag is exclusive, so dragging by exactly width and height gives a
        // selection equal to `area`.
        Pointer(overlay).drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()));
        return overlay;
    }

private slots:
    void initTestCase()
    {
        // The environment is fixed to an X11 session outside Flatpak, so that the results don't
        // depend on where the tests are run.
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("FLATPAK_ID");
        setup_logging();
        QVERIFY(dir_.isValid());
    }

    void cleanup()
    {
        // The readers installed by the tests refer to their local variables, so none may remain
        // once a test has returned.
        set_screen_reader({});
        // Tests may leave overlays open, also when a check fails halfway; closing them here keeps
        // them out of the next test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        // Deferred deletions normally wait for the event loop. Delivering them now makes the
        // closed overlays really go before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void release_returns_the_region_at_once()
    {
        ScreenOverlay *overlay = shown_overlay();
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        // A click and a 2 pixel drag leave no selection; the next drag counts.
        drag(overlay, QPoint(50, 50), QPoint(50, 50));
        // One side too small is enough to drop a selection: this drag is 40 high but only 2 wide.
        drag(overlay, QPoint(50, 50), QPoint(52, 90));
        QVERIFY(overlay->selection().isEmpty());
        QCOMPARE(finished.count(), 0);
        // Dragged from the bottom right to the top left; the region still begins at the smaller
        // coordinates.
        drag(overlay, QPoint(110, 70), QPoint(10, 20));
        QCOMPARE(finished.count(), 1);
        // The signal's first argument is the cut image.
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(100, 50));
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(10, 20));
        // The last pixel is (109, 69), since the corner (110, 70) itself is excluded.
        QCOMPARE(coordinate_of(image.pixel(99, 49)), QPoint(109, 69));
        // A plain release counts as an upload, without any action having been chosen.
        QCOMPARE(overlay->action(), UPLOAD);
    }

    void a_drag_beyond_the_screen_is_clipped()
    {
        ScreenOverlay *overlay = shown_overlay();
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        const QSize size = overlay->size();
        // The release lies 300 and 90 pixels outside. The corner is held at the screen's size, so
        // 40 × 30 pixels remain.
        drag(overlay, QPoint(size.width() - 40, size.height() - 30), QPoint(size.width() + 300, size.height() + 90));
        QCOMPARE(finished.count(), 1);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(40, 30));
        // The very last pixel of the screen is included.
        QCOMPARE(coordinate_of(image.pixel(39, 29)), QPoint(size.width() - 1, size.height() - 1));
    }

    void cancel_by_right_click_and_escape_data()
    {
        // Selects the branch of the test: 0 sends a right press, 1 only Escape, 2 Escape during an
        // unfinished drag.
        QTest::addColumn<int>("how");
        QTest::newRow("right click") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("escape with shift while dragging") << 2;
    }

    void cancel_by_right_click_and_escape()
    {
        QFETCH(int, how);
        ScreenOverlay *overlay = shown_overlay();
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        if (how == 0) {
            send_mouse(overlay, QEvent::MouseButtonPress, QPoint(30, 30), Qt::RightButton, Qt::RightButton);
        } else if (how == 1) {
            send_key(overlay, Qt::Key_Escape);
        } else {
            send_mouse(overlay, QEvent::MouseButtonPress, QPoint(30, 30), Qt::LeftButton, Qt::LeftButton);
            send_mouse(overlay, QEvent::MouseMove, QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
            // The modifier must not keep Escape from cancelling, nor must the mouse button that is
            // still held.
            send_key(overlay, Qt::Key_Escape, Qt::ShiftModifier);
        }
        QCOMPARE(finished.count(), 1);
        // A cancelled selection is reported as well, once and with a null image, so that whoever
        // waits for it can go on.
        QVERIFY(finished.at(0).at(0).value<QImage>().isNull());
    }

    void magnifier_settings_follow_the_keys_and_the_wheel()
    {
        auto config = private_config(dir_);
        // 34 is even and is therefore loaded as 35, while the zoom of 40 is accepted although it
        // is not one of the steps.
        config->set(QStringLiteral("magnifier_pixel_count"), 34);
        config->set(QStringLiteral("magnifier_zoom"), 40);
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *first = shown_overlay(options);
        // The second overlay stays hidden; being in the group is enough to receive the changes.
        ScreenOverlay *second = new ScreenOverlay(screen(), options, screen_picture());
        join_group(first, second);
        QCOMPARE(first->magnifier_pixel_count(), 35);
        QCOMPARE(first->magnifier_zoom(), 40);

        // With Ctrl the key changes the zoom. From 40 a step up leads to 32, the largest step.
        send_key(first, Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"));
        QCOMPARE(first->magnifier_zoom(), 32);
        QCOMPARE(second->magnifier_zoom(), 32);
        // The new value is stored at once and not only when the selection ends.
        QCOMPARE(config->number(QStringLiteral("magnifier_zoom")), 32);
        // Without Ctrl the same keys change the number of pixels shown, by two per step.
        send_key(first, Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
        QCOMPARE(first->magnifier_pixel_count(), 33);
        // "=" acts like "+", and the step reaches the other overlay too.
        send_key(first, Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="));
        QCOMPARE(second->magnifier_pixel_count(), 35);
        QCOMPARE(config->number(QStringLiteral("magnifier_pixel_count")), 35);

        // The wheel: grid steps, with Ctrl zoom steps; never beyond 5 … 35.
        auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            // Only the vertical angle is filled in, 120 being one notch of a usual wheel.
            QWheelEvent event(QPointF(100, 100), QPointF(first->mapToGlobal(QPoint(100, 100))), QPoint(),
                QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(first, &event);
            // Tells whether the overlay used the event or left it to others.
            return event.isAccepted();
        };
        // At the upper limit the event is still taken, although the count stays at 35.
        QVERIFY(wheel(120, Qt::NoModifier));
        QCOMPARE(first->magnifier_pixel_count(), 35);
        // From 35 down to 5 takes 15 steps of two; the other five must change nothing.
        for (int i = 0; i < 20; ++i)
            wheel(-120, Qt::NoModifier);
        QCOMPARE(first->magnifier_pixel_count(), 5);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(first->magnifier_zoom(), 24);

        // The letter works with Shift as well.
        send_key(first, Qt::Key_M, Qt::ShiftModifier, QStringLiteral("M"));
        QVERIFY(!first->show_magnifier());
        QVERIFY(!second->show_magnifier());
        // The configuration is read back as text, hence the comparison with a string.
        QCOMPARE(config->get(QStringLiteral("show_magnifier")).toString(), QStringLiteral("false"));
        // Hidden, the wheel passes on.
        QVERIFY(!wheel(120, Qt::NoModifier));
        // A hidden magnifier must not be changed unseen, so the count is still 5.
        QCOMPARE(first->magnifier_pixel_count(), 5);
        send_key(first, Qt::Key_M);
        QVERIFY(first->show_magnifier());

        // A new overlay reads what was stored.
        ScreenOverlay *third = new ScreenOverlay(screen(), options, screen_picture());
        // A count of 5 and a zoom of 24 are what the wheel left behind, taken here from the
        // configuration and not from the group.
        QCOMPARE(third->magnifier_pixel_count(), 5);
        QCOMPARE(third->magnifier_zoom(), 24);
        QVERIFY(third->show_magnifier());
    }

    void key_map_entries_act_in_the_overlay()
    {
        auto config = private_config(dir_);
        // The key map has to be filled before the overlay is created from these options.
        config->set(QStringLiteral("keys/cancel"), QStringLiteral("Q"));
        config->set(QStringLiteral("keys/toggle_magnifier"), QStringLiteral("L"));
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = shown_overlay(options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        send_key(overlay, Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
        // The reassigned letter hides the magnifier, just as the default key does elsewhere.
        QVERIFY(!overlay->show_magnifier());
        send_key(overlay, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        // "Q" now does what cancelling needs, so one result is reported.
        QCOMPARE(finished.count(), 1);
    }

    void colour_copy_shows_its_feedback_for_a_while()
    {
        ScreenOverlay *overlay = shown_overlay();
        // The overlay copies the colour under the last pointer position it was told, so a move
        // comes first.
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 200), Qt::NoButton, Qt::NoButton);
        // With Shift the decimal form is copied, without it the hexadecimal one.
        send_key(overlay, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"));
        const QRgb under = coordinate_colour(300, 200);
        QCOMPARE(overlay->copied_feedback(),
            QStringLiteral("rgb(%1, %2, %3)").arg(qRed(under)).arg(qGreen(under)).arg(qBlue(under)));
        // Also with the magnifier hidden, and the middle button copies the hex form.
        send_key(overlay, Qt::Key_M);
        // The new copy replaces the text of the first while that is still showing.
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(300, 200), Qt::MiddleButton, Qt::MiddleButton);
        QCOMPARE(overlay->copied_feedback(), QColor(under).name().toUpper());
        // The feedback disappears by itself after its time, without further input.
        QTRY_VERIFY_WITH_TIMEOUT(overlay->copied_feedback().isEmpty(), 5000);

        // A feedback still pending when its overlay goes is never delivered.
        QPointer<ScreenOverlay> gone = shown_overlay();
        send_mouse(gone, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
        send_key(gone, Qt::Key_C);
        QVERIFY(!gone->copied_feedback().isEmpty());
        // Closing also destroys the overlay, which the guarded pointer shows by becoming null.
        gone->close();
        QTRY_VERIFY(gone.isNull());
        // Waits beyond the full display time, so that a timer outliving the overlay would fire
        // during this test.
        QTest::qWait(ScreenOverlay::FEEDBACK_MS + 200);
    }

    void the_colour_is_read_under_the_pointer_of_a_scaled_screen()
    {
        // At 2 picture pixels per logical pixel the window system reports half positions.
        QImage picture = coordinate_picture(screen()->geometry().size() * 2);
        // The ratio tells the overlay that two picture pixels make one logical pixel; without it
        // the picture would count as twice the screen.
        picture.setDevicePixelRatio(2);
        auto *overlay = new ScreenOverlay(screen(), OverlayOptions(), QPixmap::fromImage(picture));
        overlay->show_on_screen();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        const QPointF at(150.5, 100.5);
        // The event is built by hand because it has to carry the half position.
        QMouseEvent move(QEvent::MouseMove, at, overlay->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &move);
        send_key(overlay, Qt::Key_C);
        // 150.5 × 2 = 301 and 100.5 × 2 = 201. A pointer cut to whole logical pixels would read
        // (300, 200) instead.
        QCOMPARE(overlay->copied_feedback(), QColor(coordinate_colour(301, 201)).name().toUpper());
    }

    void magnifier_shows_blocks_of_the_picture()
    {
        auto config = private_config(dir_);
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = shown_overlay(options);
        const QPoint pointer(200, 150);
        send_mouse(overlay, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        // grab() paints the widget at once, so the magnifier's rectangle asked for afterwards
        // belongs to this picture.
        QImage shot = overlay->grab().toImage();
        const QRect window = overlay->magnifier_rect();
        // In the middle of the screen the window opens 18 pixels right of and below the pointer.
        QCOMPARE(window.topLeft(), pointer + QPoint(18, 18));
        const int n = overlay->magnifier_pixel_count();
        const int z = overlay->magnifier_zoom();
        // The grid lies 6 pixels inside the frame. Whatever width is left after both margins and n
        // cells of z pixels is split evenly, which centres it.
        const QPoint grid(window.x() + 6 + (window.width() - 12 - n * z) / 2, window.y() + 6);
        // n is odd, so n / 2 whole cells lie before the middle one; with n = 15 these are 7.
        const QPoint centre = grid + QPoint(n / 2 * z, n / 2 * z);
        // Two pixels into the cell, clear of the grid line on its border.
        QCOMPARE(shot.pixel(centre + QPoint(2, 2)), coordinate_colour(200, 150));
        // The cell left of the centre shows the pixel left of it; grid lines darken cell borders.
        QCOMPARE(shot.pixel(centre + QPoint(2 - z, 2)), coordinate_colour(199, 150));
        // The first column of the left cell carries the grid line and therefore differs from the
        // plain colour.
        QVERIFY(shot.pixel(centre + QPoint(-z, 2)) != coordinate_colour(199, 150));

        // On the picture's first column the cells left of the centre stay dark.
        send_mouse(overlay, QEvent::MouseMove, QPoint(0, 150), Qt::NoButton, Qt::NoButton);
        shot = overlay->grab().toImage();
        // The rectangle is asked for again, because the magnifier moved with the pointer.
        const QRect edge_window = overlay->magnifier_rect();
        const QPoint edge_grid(edge_window.x() + 6 + (edge_window.width() - 12 - n * z) / 2, edge_window.y() + 6);
        const QPoint edge_centre = edge_grid + QPoint(n / 2 * z, n / 2 * z);
        QCOMPARE(shot.pixel(edge_centre + QPoint(2, 2)), coordinate_colour(0, 150));
        // There is no picture left of column 0, so these cells keep the dark filling instead of
        // repeating the first column.
        QCOMPARE(QColor(shot.pixel(edge_centre + QPoint(2 - z, 2))), QColor(20, 20, 20));

        // Zoom 2: no grid lines, every block shows its pixel.
        config->set(QStringLiteral("magnifier_zoom"), 2);
        // The zoom is read when an overlay is created, so the changed setting needs a new one.
        ScreenOverlay *plain = shown_overlay(options);
        send_mouse(plain, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        shot = plain->grab().toImage();
        const QRect small = plain->magnifier_rect();
        // The same layout as before, with cells of 2 pixels.
        const QPoint small_grid(small.x() + 6 + (small.width() - 12 - n * 2) / 2, small.y() + 6);
        // At 2 pixels per cell the offset (2, 2) is cell (1, 1), one right of and below the first.
        // The first shows the picture at 200 - n / 2, hence the + 1.
        QCOMPARE(shot.pixel(small_grid + QPoint(2, 2)), coordinate_colour(200 - n / 2 + 1, 150 - n / 2 + 1));
        // An offset of 4 is cell 2 horizontally, still in row 1.
        QCOMPARE(shot.pixel(small_grid + QPoint(4, 2)), coordinate_colour(200 - n / 2 + 2, 150 - n / 2 + 1));
    }

    void banner_veil_and_size_label()
    {
        ScreenOverlay *overlay = shown_overlay();
        send_key(overlay, Qt::Key_M);  // no magnifier in the way
        QImage shot = overlay->grab().toImage();
        // No selection: the picture unchanged away from the banner, the banner at the top centre.
        QCOMPARE(shot.pixel(300, 300), coordinate_colour(300, 300));
        // The middle of the banner is only required to be dark, with a brightness below 60 of 255.
        QVERIFY(QColor(shot.pixel(overlay->width() / 2, 30)).value() < 60);

        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        // The button is not released, because a release would end the selection before it can be
        // looked at.
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::LeftButton);
        shot = overlay->grab().toImage();
        // Inside the selection undimmed, outside veiled with alpha 45 black, the border in the accent.
        QCOMPARE(shot.pixel(200, 200), coordinate_colour(200, 200));
        const QColor outside(coordinate_colour(400, 400));
        const QColor veiled(shot.pixel(400, 400));
        // Black at alpha 45 leaves (255 - 45) / 255 = 210 / 255 of a channel; one step of rounding
        // is allowed.
        QVERIFY(qAbs(veiled.red() - outside.red() * 210 / 255) <= 1);
        QVERIFY(qAbs(veiled.green() - outside.green() * 210 / 255) <= 1);
        QCOMPARE(QColor(shot.pixel(100, 180)), QColor(ACCENT));
        // The selection runs from 100 to 300 exclusive, so the border's right line is in column
        // 299, inside the selection.
        QCOMPARE(QColor(shot.pixel(299, 180)), QColor(ACCENT));
        // The banner is gone from this screen.
        const QColor banner_spot(shot.pixel(overlay->width() / 2, 30));
        QVERIFY(
            qAbs(banner_spot.green() - QColor(coordinate_colour(overlay->width() / 2, 30)).green() * 210 / 255) <= 1);
    }

    // Repainting a whole screen for every pointer movement is costly, so the overlay invalidates
    // only what differs. The test reads the painted regions to hold it to that.
    void pointer_moves_repaint_only_what_changes()
    {
        ScreenOverlay *overlay = shown_overlay();
        PaintWatcher watcher(overlay);
        send_mouse(overlay, QEvent::MouseMove, QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        // Paint events arrive through the event loop, so the result is waited for.
        QTRY_VERIFY(!watcher.regions.isEmpty());
        // The rectangle is known only once the magnifier has been painted.
        QTRY_VERIFY(!overlay->magnifier_rect().isEmpty());
        // Stands for the untouched rest of the screen: a region containing it means a full
        // repaint.
        const QPoint far_corner(overlay->width() - 5, overlay->height() - 5);
        // Earlier paints are dropped, so that last() can only come from the next move.
        watcher.regions.clear();
        const QRect last = overlay->magnifier_rect();
        send_mouse(overlay, QEvent::MouseMove, QPoint(204, 203), Qt::NoButton, Qt::NoButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        // Exactly where the magnifier was and where it is now.
        const QRegion moved = watcher.regions.last();
        const QRect now = overlay->magnifier_rect();
        QVERIFY(now != last);
        // Both rectangles are widened by 2 pixels on each side. Leaving out the old one would
        // leave traces of the magnifier behind.
        QCOMPARE(moved, QRegion(last.adjusted(-2, -2, 2, 2)) + QRegion(now.adjusted(-2, -2, 2, 2)));
        QVERIFY(!moved.contains(far_corner));

        // Dragging: the first frame with a selection repaints everything (the veil appears), later
        // moves only the changed strips, borders, label and magnifier.
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        send_mouse(overlay, QEvent::MouseMove, QPoint(400, 300), Qt::NoButton, Qt::LeftButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        QTRY_VERIFY(watcher.regions.last().contains(far_corner));
        // Forgets the full repaint of the first drag frame, which would otherwise satisfy the wait
        // below.
        watcher.regions.clear();
        send_mouse(overlay, QEvent::MouseMove, QPoint(405, 302), Qt::NoButton, Qt::LeftButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        // The selection grew by only 5 and 2 pixels, far away from this corner.
        QVERIFY2(!watcher.regions.last().contains(far_corner), "a drag move repaints the change only");
        QVERIFY(!watcher.regions.last().contains(QPoint(110, 110)));  // inside both selections
        const QImage shot = overlay->grab().toImage();
        // Column 402 lies between the old right edge at 400 and the new one at 405.
        QCOMPARE(shot.pixel(402, 250), coordinate_colour(402, 250));  // newly inside: undimmed
    }

    void annotating_lays_the_canvas_over_the_selection_data()
    {
        QTest::addColumn<bool>("text_recognition");
        // Both variants run through the same checks and differ only in the button and the key for
        // the recognition.
        QTest::newRow("with text recognition") << true;
        QTest::newRow("without text recognition") << false;
    }

    void annotating_lays_the_canvas_over_the_selection()
    {
        QFETCH(bool, text_recognition);
        OverlayOptions options;
        options.text_recognition = text_recognition;
        // The helper drags the area out; with annotation on, the release holds the selection
        // instead of ending it.
        ScreenOverlay *overlay = annotated_overlay(QRect(200, 150, 200, 150), options);
        QVERIFY(overlay->annotating());
        editor::Canvas *canvas = overlay->canvas();
        QVERIFY(canvas);
        // The canvas covers the selection exactly, so its positions are screen positions minus the
        // selection's corner.
        QCOMPARE(canvas->geometry(), QRect(200, 150, 200, 150));
        QCOMPARE(canvas->base().pixel(0, 0), coordinate_colour(200, 150));
        // The last pixel is 200 + 199 = 399 and 150 + 149 = 299, so the cut has the full size.
        QCOMPARE(canvas->base().pixel(199, 149), coordinate_colour(399, 299));
        QCOMPARE(canvas->live(), false);
        // Bottom to top: canvas, handles, toolbar.
        const QObjectList children = overlay->children();
        // Siblings are stacked in the order of the child list, later ones on top. Handles under
        // the canvas could not be grabbed where they lie inside it.
        QVERIFY(children.indexOf(canvas) < children.indexOf(overlay->handles()));
        const QWidgetList stacked = [&] {
            QWidgetList list;
            // The child list may also hold objects that are not widgets, which have no place in
            // the stacking.
            for (QObject *child : overlay->children()) {
                if (auto *widget = qobject_cast<QWidget *>(child))
                    list.append(widget);
            }
            return list;
        }();
        QCOMPARE(stacked.last(), overlay->toolbar());
        QCOMPARE(overlay->toolbar()->objectName(), QStringLiteral("captureToolbar"));
        QVERIFY(overlay->toolbar()->isVisible());
        QVERIFY(overlay->panel()->compact());
        QCOMPARE(overlay->hint(), overlay->panel()->hint_text());
        // The canvas needs the keyboard for typing and shortcuts. The focus may only arrive with
        // the window's activation, so it is waited for.
        QTRY_COMPARE(QApplication::focusWidget(), canvas);

        // The capture's buttons after the tool buttons, "Speichern" at the end of the second row.
        QStringList top;
        QHBoxLayout *row = overlay->panel()->top_row();
        for (int i = 0; i < row->count(); ++i) {
            // Entries of the row that are not buttons give a null pointer here and are skipped.
            if (auto *button = qobject_cast<QAbstractButton *>(row->itemAt(i)->widget()))
                top << button->text();
        }
        QStringList expected = {QStringLiteral("Abbrechen"), QStringLiteral("Kopieren")};
        if (text_recognition)
            expected << QStringLiteral("Text");
        expected << QStringLiteral("Hochladen");
        QCOMPARE(top, expected);
        QHBoxLayout *bottom = overlay->panel()->bottom_row();
        // The last entry of the second row is taken by position, which also holds the button to
        // the end of the row.
        auto *save = qobject_cast<QToolButton *>(bottom->itemAt(bottom->count() - 1)->widget());
        QVERIFY(save);
        QCOMPARE(save->text(), QStringLiteral("Speichern"));
        // In this mode a click on the button saves at once, and only its arrow opens the menu.
        QCOMPARE(save->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(save->menu()->actions().size(), 2);
        QCOMPARE(save->menu()->actions().at(0)->text(), QStringLiteral("Lokal speichern"));
        QCOMPARE(save->menu()->actions().at(1)->text(), QStringLiteral("Speichern unter …"));
        QCOMPARE(save->toolTip(), QStringLiteral("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
        QCOMPARE(
            toolbar_button(overlay, QStringLiteral("Abbrechen"))->toolTip(), QStringLiteral("Esc oder Rechtsklick"));
        QCOMPARE(toolbar_button(overlay, QStringLiteral("Kopieren"))->toolTip(),
            QStringLiteral("In die Zwischenablage, ohne Hochladen (Strg+C)"));
        QAbstractButton *upload = toolbar_button(overlay, QStringLiteral("Hochladen"));
        QCOMPARE(upload->objectName(), QStringLiteral("primaryButton"));
        // The text comes from the panel's key map, so it is compared with that and not with a
        // fixed string.
        QCOMPARE(upload->toolTip(), overlay->panel()->key_label(QStringLiteral("upload")));
        if (text_recognition)
            QCOMPARE(toolbar_button(overlay, QStringLiteral("Text"))->toolTip(),
                QStringLiteral("Text erkennen und kopieren, ohne Hochladen (O)"));
        // A click on a button must not take the keyboard focus from the canvas.
        for (const QString &text : expected)
            QCOMPARE(toolbar_button(overlay, text)->focusPolicy(), Qt::NoFocus);
        QCOMPARE(save->focusPolicy(), Qt::NoFocus);
        // The recognition key exists only with the recognition.
        bool ocr_key = false;
        // Looks for the key among the panel's shortcuts: without the recognition it must be
        // missing altogether and not merely do nothing.
        for (QShortcut *shortcut : overlay->panel()->shortcuts())
            ocr_key = ocr_key || shortcut->key() == QKeySequence(QStringLiteral("O"));
        QCOMPARE(ocr_key, text_recognition);
    }

    void toolbar_stays_on_the_screen_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QString>("side");
        QTest::newRow("small in the middle: below") << QRect(200, 150, 200, 100) << overlay::BELOW;
        // The sizes of 10000 are cut to the real screen in the test, so the rows need not know its
        // height.
        QTest::newRow("reaching the bottom: above") << QRect(200, 500, 300, 10000) << overlay::ABOVE;
        QTest::newRow("the whole screen: inside, icons only") << QRect(0, 0, 10000, 10000) << overlay::INSIDE;
    }

    void toolbar_stays_on_the_screen()
    {
        QFETCH(QRect, selection);
        QFETCH(QString, side);
        const QRect chosen = selection.intersected(QRect(QPoint(0, 0), screen()->geometry().size()));
        ScreenOverlay *overlay = annotated_overlay(chosen);
        // The selection made by the drag has to match first, as the positions below are computed
        // from it.
        QCOMPARE(overlay->selection(), chosen);
        QFrame *toolbar = overlay->toolbar();
        QCOMPARE(overlay->toolbar_side(), side);
        // Whatever the side, the toolbar keeps 8 pixels from the screen's borders.
        QVERIFY(overlay->rect().adjusted(8, 8, -8, -8).contains(toolbar->geometry()));
        // Left-aligned with the selection as far as the screen allows.
        const int x = std::min(chosen.x(), overlay->width() - toolbar->width() - 8);
        // The 16 pixels of distance leave room for the handles, which sit outside the selection's
        // edge.
        if (side == overlay::BELOW)
            QCOMPARE(toolbar->pos(), QPoint(x, chosen.y() + chosen.height() + 16));
        if (side == overlay::ABOVE)
            QCOMPARE(toolbar->pos(), QPoint(x, chosen.y() - 16 - toolbar->height()));
        // A toolbar inside covers part of the selection, so it is reduced to icons and put in the
        // bottom-left corner.
        if (side == overlay::INSIDE) {
            QVERIFY(overlay->panel()->icon_only());
            QCOMPARE(toolbar->pos(), QPoint(8, overlay->height() - toolbar->height() - 8));
        }
        // Another tool changes the toolbar's width; it stays on its side.
        const int width = toolbar->width();
        overlay->panel()->select_tool(editor::ARROW);
        // The layout follows the change of tool later, through the event loop. Only then is the
        // new position meaningful.
        QTRY_VERIFY(toolbar->width() != width);
        QCOMPARE(overlay->toolbar_side(), side);
        QVERIFY(overlay->rect().adjusted(8, 8, -8, -8).contains(toolbar->geometry()));
    }

    // Follows one rectangle through a chain of resizes and moves. Resizing must keep it on the
    // same screen pixels, so its canvas position changes; moving the area takes it along, so its
    // canvas position stays. Each step starts from the selection the step before has left.
    void drawing_survives_resizing_and_moving()
    {
        ScreenOverlay *overlay = annotated_overlay(QRect(200, 150, 200, 150));
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        Pointer pointer(overlay);
        editor::Canvas *canvas = overlay->canvas();
        // Keys of the magnifier do nothing now.
        send_key(overlay, Qt::Key_M);
        QVERIFY(overlay->show_magnifier());

        // A plain drag inside draws (a rectangle).
        overlay->panel()->select_tool(editor::RECT);
        pointer.drag(QPoint(250, 180), QPoint(300, 220));
        QCOMPARE(canvas->mark_count(), 1);
        // Reads the mark again at each call, since resizing changes its stored position.
        const auto rect_of = [&] { return std::get<marks::Shape>(canvas->marks().first()).rect; };
        // In canvas positions: 250 - 200 = 50 and 180 - 150 = 30, with the size of the drag.
        QCOMPARE(rect_of(), QRectF(50, 30, 50, 40));

        // The bottom-right handle (just outside the corner) widens the selection; the left handle
        // moves the left edge; the rectangle stays on the same screen pixels.
        pointer.drag(QPoint(403, 303), QPoint(433, 323));
        // The drag went by 30 and 20, which is added to 200 × 150 while the top-left stays.
        QCOMPARE(overlay->selection(), QRect(200, 150, 230, 170));
        pointer.drag(QPoint(195, 200), QPoint(175, 200));
        // The left edge moved from 200 to 180, and the width grew by the same 20.
        QCOMPARE(overlay->selection(), QRect(180, 150, 250, 170));
        QCOMPARE(canvas->geometry(), QRect(180, 150, 250, 170));
        // The canvas now begins 20 pixels further left, so 50 becomes 70 and the rectangle stays
        // at screen column 250.
        QCOMPARE(rect_of(), QRectF(70, 30, 50, 40));
        // The left edge dragged past the right one stops at a width of 8.
        pointer.drag(QPoint(175, 200), QPoint(700, 200));
        // The right edge stands at 180 + 250 = 430, and 430 - 8 = 422.
        QCOMPARE(overlay->selection(), QRect(422, 150, 8, 170));
        // The position becomes -172, outside the canvas. The mark is kept all the same and not cut
        // to the visible part.
        QCOMPARE(rect_of(), QRectF(250 - 422, 30, 50, 40));
        // Back by 418 - 196 = 222, from 422 to 200, which brings the rectangle into view again
        // unchanged.
        pointer.drag(QPoint(418, 200), QPoint(196, 200));
        QCOMPARE(overlay->selection(), QRect(200, 150, 230, 170));
        QCOMPARE(rect_of(), QRectF(50, 30, 50, 40));

        // With Alt a drag inside moves the area, and the drawing goes along.
        pointer.drag(QPoint(300, 250), QPoint(270, 240), Qt::AltModifier);
        // Alt turns the drag into a move by (-30, -10) with the size kept, and no second mark is
        // drawn.
        QCOMPARE(overlay->selection(), QRect(170, 140, 230, 170));
        QCOMPARE(canvas->geometry().topLeft(), QPoint(170, 140));
        QCOMPARE(canvas->mark_count(), 1);
        QCOMPARE(rect_of(), QRectF(50, 30, 50, 40));
        // Arrows (reaching the overlay from the canvas) move, with Ctrl by ten; Shift+arrows move
        // the right or bottom edge.
        send_key(canvas, Qt::Key_Right);
        send_key(canvas, Qt::Key_Down, Qt::ControlModifier);
        // One to the right and ten down, from (170, 140).
        QCOMPARE(overlay->selection(), QRect(171, 150, 230, 170));
        send_key(canvas, Qt::Key_Right, Qt::ShiftModifier);
        send_key(canvas, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier);
        // Shift moves the far edges: the right one by 1 to a width of 231, the bottom one up by 10
        // to a height of 160.
        QCOMPARE(overlay->selection(), QRect(171, 150, 231, 160));
        // Moving into the corner keeps the area whole on the screen.
        for (int i = 0; i < 200; ++i)
            send_key(canvas, Qt::Key_Left, Qt::ControlModifier);
        // 200 steps of 10 are far more than the 171 pixels available; the rest is ignored and the
        // size is kept.
        QCOMPARE(overlay->selection().topLeft(), QPoint(0, 150));

        // Copied beforehand, because the next call ends the selection.
        const marks::MarkList drawn = canvas->marks();
        overlay->copy();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(overlay->action(), COPY);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(231, 160));
        // The screen's pixels under the area with the rectangle burnt in.
        QCOMPARE(as_rgb(image), as_rgb(marks::render(coordinate_picture(QSize(231, 160), QPoint(0, 150)), drawn)));
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(0, 150));
        // The rectangle starts at x = 50 and spans y = 30 to 70, so this pixel is on its left
        // line.
        QCOMPARE(QColor(image.pixel(50, 50)), QColor(QStringLiteral("#ff3b30")));
    }

    void edges_near_a_screen_border_reach_into_the_canvas()
    {
        const int right = screen()->geometry().width();
        ScreenOverlay *overlay = annotated_overlay(QRect(right - 100, 100, 100, 100));
        Pointer pointer(overlay);
        editor::Canvas *canvas = overlay->canvas();
        // The rightmost min(10, width ÷ 4) pixels show the resize pointer.
        pointer.move(QPoint(right - 5, 150));
        // The selection touches the right border and is 100 wide, so the band is min(10, 25) = 10
        // pixels, and 5 from the border is within it.
        QVERIFY(overlay->edge_hover());
        QCOMPARE(canvas->cursor().shape(), Qt::SizeHorCursor);
        pointer.move(QPoint(right - 50, 150));
        QVERIFY(!overlay->edge_hover());
        // Further inside the canvas has its drawing cursor back.
        QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);
        // A plain drag there resizes and draws nothing.
        pointer.drag(QPoint(right - 5, 150), QPoint(right - 45, 150));
        // The right edge follows by 40, from a width of 100 to 60, and the left edge stays.
        QCOMPARE(overlay->selection(), QRect(right - 100, 100, 60, 100));
        QCOMPARE(canvas->mark_count(), 0);
        // With the drag modifier the same drag moves the area.
        pointer.drag(QPoint(right - 45, 150), QPoint(right - 85, 150), Qt::AltModifier);
        // The whole area moved by 40 to the left, with its width of 60 unchanged.
        QCOMPARE(overlay->selection(), QRect(right - 140, 100, 60, 100));
        QCOMPARE(canvas->mark_count(), 0);
        // A drag in the middle draws.
        pointer.drag(QPoint(right - 120, 120), QPoint(right - 100, 150));
        // The area now covers right - 140 to right - 80, so this drag lies well inside it.
        QCOMPARE(canvas->mark_count(), 1);
    }

    void escape_in_an_open_list_of_the_toolbar_only_closes_the_list()
    {
        auto config = private_config(dir_);
        // The text tool is chosen in advance, because its settings contain the list of fonts that
        // is opened here.
        config->set(QStringLiteral("editor/tool"), editor::TEXT);
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = annotated_overlay(QRect(200, 150, 400, 300), options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        auto *fonts = overlay->toolbar()->findChild<QComboBox *>();
        QVERIFY(fonts);
        fonts->showPopup();
        // While the list is open it is the application's active popup, which is what the test
        // waits for.
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWindow *popup = QApplication::activePopupWidget()->windowHandle();
        QVERIFY(popup);
        // As the window system delivers the key: to the popup's window.
        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // Leaves time for a key that is passed on late to reach the overlay, which must not
        // cancel.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        QVERIFY(overlay->annotating());
        // Afterwards the cancel key acts as usual.
        QShortcut *cancel = nullptr;
        // The shortcut is found by its key and triggered directly, which does not depend on which
        // window has the focus.
        for (QShortcut *shortcut : overlay->panel()->shortcuts()) {
            if (shortcut->key() == QKeySequence(Qt::Key_Escape))
                cancel = shortcut;
        }
        QVERIFY(cancel);
        emit cancel->activated();
        // Only this second Escape ends the selection.
        QCOMPARE(finished.count(), 1);
    }

    void right_click_on_the_canvas_cancels()
    {
        ScreenOverlay *overlay = annotated_overlay(QRect(100, 100, 200, 200));
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        // The canvas lies under the pointer here and not the bare overlay, so the click has to be
        // handled there too.
        Pointer(overlay).click(QPoint(200, 200), Qt::RightButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).value<QImage>().isNull());
    }

    void toolbar_buttons_end_with_their_action_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::newRow("Hochladen") << QStringLiteral("Hochladen") << UPLOAD;
        QTest::newRow("Kopieren") << QStringLiteral("Kopieren") << COPY;
        QTest::newRow("Speichern") << QStringLiteral("Speichern") << SAVE;
        QTest::newRow("Speichern unter") << QStringLiteral("Speichern unter …") << SAVE_AS;
        QTest::newRow("Text") << QStringLiteral("Text") << OCR;
        // The empty action stands for cancelling, where a null image is expected instead of a
        // finished one.
        QTest::newRow("Abbrechen") << QStringLiteral("Abbrechen") << QString();
    }

    void toolbar_buttons_end_with_their_action()
    {
        QFETCH(QString, button);
        QFETCH(QString, action);
        OverlayOptions options;
        // Without this the toolbar has no "Text" button for its row to click.
        options.text_recognition = true;
        ScreenOverlay *overlay = annotated_overlay(QRect(100, 100, 200, 100), options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        Pointer pointer(overlay);
        pointer.drag(QPoint(120, 120), QPoint(160, 150));  // a pen stroke
        // Copied before the button ends the selection; the expected image is rendered from it.
        const marks::MarkList drawn = overlay->canvas()->marks();
        QCOMPARE(drawn.size(), 1);
        // This action has no button of its own. It is the second entry in the menu of "Speichern".
        if (button == QStringLiteral("Speichern unter …")) {
            auto *save = qobject_cast<QToolButton *>(toolbar_button(overlay, QStringLiteral("Speichern")));
            save->menu()->actions().at(1)->trigger();
        } else {
            // Clicks at the button's position, so a button covered by something else would not
            // react.
            pointer.click(pointer.centre_of(toolbar_button(overlay, button)));
        }
        QCOMPARE(finished.count(), 1);
        const QImage image = finished.at(0).at(0).value<QImage>();
        // For a cancelled selection there is no image to compare, so the test ends here.
        if (action.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(overlay->action(), action);
        // Whatever the action, the image is the same: the area's pixels with the stroke burnt in.
        QCOMPARE(as_rgb(image), as_rgb(marks::render(coordinate_picture(QSize(200, 100), QPoint(100, 100)), drawn)));
    }

    void the_save_keys_win_over_the_key_map_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("action");
        // The type is written out, since a single modifier is an enum value and would not match
        // the column's type.
        QTest::newRow("Ctrl+S") << Qt::KeyboardModifiers(Qt::ControlModifier) << SAVE;
        QTest::newRow("Ctrl+Shift+S") << (Qt::ControlModifier | Qt::ShiftModifier) << SAVE_AS;
    }

    void the_save_keys_win_over_the_key_map()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, action);
        auto config = private_config(dir_);
        // The user's key map gives the save keys to other actions on purpose. Were it to win, COPY
        // or UPLOAD would be reported, or nothing if both claims cancelled each other out.
        config->set(QStringLiteral("keys/copy"), QStringLiteral("Ctrl+S"));
        config->set(QStringLiteral("keys/upload"), QStringLiteral("Ctrl+Shift+S"));
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = annotated_overlay(QRect(100, 100, 200, 100), options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        // Shortcuts only act in the active window, so the key has to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(overlay));
        QTest::keyClick(overlay->canvas(), Qt::Key_S, modifiers);
        // One press gives one result, so the key is not handled twice.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(overlay->action(), action);
    }

    void tool_settings_are_saved_at_confirmation_not_at_cancel()
    {
        auto config = private_config(dir_);
        OverlayOptions options;
        options.config = config.get();
        // Cancelling has to come first, while nothing is stored yet; after a confirmation the
        // empty value could no longer be observed.
        for (const bool confirm : {false, true}) {
            ScreenOverlay *overlay = annotated_overlay(QRect(100, 100, 200, 100), options);
            overlay->panel()->select_tool(editor::ARROW);
            overlay->panel()->arrow_width()->setValue(17);
            confirm ? overlay->confirm() : overlay->finish(QImage());
            // After cancelling, the entry is still unset and reads as an empty string.
            QCOMPARE(config->get(QStringLiteral("editor/tool")).toString(), confirm ? editor::ARROW : QString());
            // Closed within the loop, so that the next pass works on an overlay of its own.
            overlay->close();
        }
        QCOMPARE(config->number(QStringLiteral("editor/arrow_width")), 17);
    }

    // At this ratio most logical positions fall between picture pixels. If the mark were shifted
    // by a rounded amount on each resize step, the errors would add up and uncover some of what
    // was hidden, so the test makes many small steps and then compares every pixel.
    void redactions_do_not_drift_at_a_fractional_pixel_ratio()
    {
        // A screen at 1.25: its picture has 1.25 pixels per logical pixel.
        QImage picture = coordinate_picture(screen()->geometry().size() * 1.25);
        picture.setDevicePixelRatio(1.25);
        auto config = private_config(dir_);
        // Blackout gives pure black, which can be compared exactly.
        config->set(QStringLiteral("editor/redact_mode"), marks::BLACKOUT);
        config->set(QStringLiteral("editor/tool"), editor::REDACT);
        OverlayOptions options;
        options.annotate = true;
        options.config = config.get();
        auto *overlay = new ScreenOverlay(screen(), options, QPixmap::fromImage(picture));
        overlay->show_on_screen();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        Pointer pointer(overlay);
        // The corner is chosen so that it does not fall on a whole picture pixel: 101 × 1.25 =
        // 126.25 and 77 × 1.25 = 96.25.
        pointer.drag(QPoint(101, 77), QPoint(401, 277));
        QCOMPARE(overlay->dpr(), 1.25);
        pointer.drag(QPoint(201, 127), QPoint(261, 167));
        // Marks are stored relative to the canvas. Adding the picture position of the selection
        // gives coordinates in the whole picture, which stay comparable after the resize.
        editor::Canvas *canvas = overlay->canvas();
        QCOMPARE(canvas->mark_count(), 1);
        // The picture pixels the redaction hides.
        const QRect hidden = std::get<marks::Redaction>(canvas->marks().first())
                                 .rect.translated(overlay->source_rect(overlay->selection()).topLeft());

        // 50 resize events on the left and the top edge, one logical pixel at a time and back.
        pointer.press(QPoint(101 - 5, 77 - 5));
        for (int i = 1; i <= 50; ++i) {
            // Goes out from -1 to -30 and then back from -29 to -10, so the edge passes many
            // positions twice.
            const int step = i <= 30 ? -i : -60 + i;
            pointer.move(QPoint(101 - 5 + step, 77 - 5 + step / 2));
        }
        pointer.release(QPoint(101 - 5 - 10, 77 - 5 - 5));
        // The net movement is -10 and -5: the corner goes from (101, 77) to (91, 72), and 300 ×
        // 200 grows to 310 × 205.
        QCOMPARE(overlay->selection(), QRect(91, 72, 310, 205));

        overlay->confirm();
        QCOMPARE(finished.count(), 1);
        const QImage image = finished.at(0).at(0).value<QImage>();
        // Taken again, because the corner has moved since the redaction was drawn.
        const QPoint origin = overlay->source_rect(overlay->selection()).topLeft();
        QCOMPARE(image.size(), overlay->source_rect(overlay->selection()).size());
        // Exactly the same picture pixels are black, every other pixel is the screen's.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Converts the position in the result to one in the screen's picture, in which
                // both `hidden` and `picture` are expressed.
                const QPoint on_screen = origin + QPoint(x, y);
                const QRgb expected = hidden.contains(on_screen) ? qRgb(0, 0, 0) : picture.pixel(on_screen);
                // The alpha is set to opaque on the result's side, so only the colour decides.
                if ((image.pixel(x, y) | 0xff000000u) != expected)
                    QFAIL(qPrintable(QStringLiteral("picture pixel %1,%2").arg(on_screen.x()).arg(on_screen.y())));
            }
        }
    }

    void live_confirmation_commits_the_text_and_reads_the_screen()
    {
        OverlayOptions options;
        options.live = true;
        options.annotate = true;
        // A live overlay gets no picture, and it is not shown here: select() does that.
        auto *overlay = new ScreenOverlay(screen(), options);
        bool hidden_at_read = false;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &) {
            // Anything still visible at this moment would be part of the captured picture, so the
            // child widgets are checked besides the overlay.
            hidden_at_read = !overlay->isVisible() && !overlay->canvas()->isVisible() &&
                !overlay->toolbar()->isVisible() && !overlay->handles()->isVisible();
            // The reader returns one picture per requested screen, and here a single one is asked
            // for.
            return QList<QPixmap> {QPixmap::fromImage(coordinate_picture(screens.first()->geometry().size()))};
        });
        marks::MarkList drawn;
        // Runs once select() below has started its event loop; called directly, there would be no
        // selection in progress.
        QTimer::singleShot(0, overlay, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(overlay));
            Pointer pointer(overlay);
            pointer.drag(QPoint(40, 50), QPoint(340, 250));
            editor::Canvas *canvas = overlay->canvas();
            QVERIFY(canvas->live());
            // A redaction shown as a placeholder, and a text still being typed.
            overlay->panel()->select_tool(editor::REDACT);
            // The first mark. There is no picture to redact yet, so the canvas can only stand in
            // for the effect.
            pointer.drag(QPoint(60, 60), QPoint(120, 100));
            overlay->panel()->select_tool(editor::TEXT);
            pointer.click(QPoint(150, 150));
            QTest::keyClicks(canvas, QStringLiteral("Hallo"));
            QVERIFY(canvas->text_input());
            // Only the redaction counts so far, since the open text is not a mark until it is
            // committed.
            QCOMPARE(canvas->mark_count(), 1);
            // The click must commit the open text before the screen is read, or it would be lost
            // from the result.
            pointer.click(pointer.centre_of(toolbar_button(overlay, QStringLiteral("Hochladen"))));
        });
        end_stuck_selection(overlay);
        QPointer<editor::Canvas> canvas;
        // The marks are copied as soon as the result is reported, without relying on the overlay
        // still existing after select().
        QObject::connect(overlay, &ScreenOverlay::finished, [&] {
            canvas = overlay->canvas();
            drawn = canvas->marks();
        });
        const CaptureResult result = RegionSelector::select({}, {overlay});
        QVERIFY(hidden_at_read);
        // The redaction and the text that was still open at the click.
        QCOMPARE(drawn.size(), 2);
        QVERIFY(std::holds_alternative<marks::TextMark>(drawn.last()));
        QCOMPARE(std::get<marks::TextMark>(drawn.last()).text, QStringLiteral("Hallo"));
        // The screen as read, with the text and a real redaction burnt in.
        const QImage read = coordinate_picture(QSize(300, 200), QPoint(40, 50));
        QCOMPARE(as_rgb(result.image), as_rgb(marks::render(read, drawn)));
        // (40, 30) is the screen position (80, 80), within the redaction from (60, 60) to (120,
        // 100), so the pixel must differ from what was read.
        QVERIFY(result.image.pixel(40, 30) != read.pixel(40, 30));
    }

    void the_colour_dialog_opens_above_the_overlay_being_worked_on()
    {
        OverlayOptions options;
        options.annotate = true;
        ScreenOverlay *first = shown_overlay(options);
        ScreenOverlay *second = shown_overlay(options);
        join_group(first, second);
        // The first overlay is made active on purpose, so that the change to the second one can be
        // seen.
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        // Annotating on the other overlay activates it.
        Pointer(second).drag(QPoint(100, 100), QPoint(300, 200));
        QVERIFY(QTest::qWaitForWindowActive(second));
        QPointer<QWidget> parent;
        QWindow *transient = nullptr;
        bool on_top = false;
        // The menu entry opens a modal dialog and returns only when it is closed, so the steps
        // inside the dialog are queued beforehand.
        QTimer::singleShot(0, second, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(QApplication::activeModalWidget()));
            auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Parent, transient parent and flags are noted while the dialog is open, for the
            // checks after it has closed.
            parent = dialog->parentWidget();
            transient = dialog->windowHandle()->transientParent();
            // The dialog has to stay on top as well, or it could open behind the overlay and block
            // it unseen.
            on_top = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            dialog->setCurrentColor(QColor(QStringLiteral("#123456")));
            dialog->accept();
        });
        QAction *more = second->panel()->pen_color()->menu()->actions().last();
        QCOMPARE(more->text(), QStringLiteral("Weitere Farben …"));
        more->trigger();
        QCOMPARE(parent.data(), second);
        // The window system stacks by windows and not by widgets, so the relation is checked at
        // that level too.
        QCOMPARE(transient, second->windowHandle());
        QVERIFY(on_top);
        // Accepting the dialog hands its colour to the panel of the same overlay.
        QCOMPARE(second->panel()->pen_color()->color(), QColor(QStringLiteral("#123456")));
    }

    // The error arises inside an event handler, and exceptions must not pass through Qt's event
    // loop. It has to be kept until the loop has ended and be thrown from select() then.
    void a_failing_toolbar_action_ends_the_selection_with_a_capture_error()
    {
        // Deliberately not a CaptureError, so the conversion is part of the check.
        set_screen_reader(
            [](const QList<QScreen *> &, const QString &) -> QList<QPixmap> { throw std::runtime_error("kaputt"); });
        OverlayOptions options;
        options.live = true;
        options.annotate = true;
        auto *overlay = new ScreenOverlay(screen(), options);
        QTimer::singleShot(0, overlay, [overlay] {
            Pointer pointer(overlay);
            pointer.drag(QPoint(10, 10), QPoint(80, 80));
            // In live mode the copy button triggers the read, and so the reader's exception.
            pointer.click(pointer.centre_of(toolbar_button(overlay, QStringLiteral("Kopieren"))));
        });
        end_stuck_selection(overlay);
        QString error;
        try {
            RegionSelector::select({}, {overlay});
        } catch (const CaptureError &e) {
            error = e.message();
        }
        // The original text survives the conversion.
        QCOMPARE(error, QStringLiteral("kaputt"));
    }

    void actions_set_what_is_reported_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("action");
        // The number picks the call in the test's switch and the second column is what must be
        // reported.
        QTest::newRow("confirm") << 0 << UPLOAD;
        QTest::newRow("save") << 1 << SAVE;
        QTest::newRow("save as") << 2 << SAVE_AS;
        QTest::newRow("copy") << 3 << COPY;
        QTest::newRow("text") << 4 << OCR;
    }

    void actions_set_what_is_reported()
    {
        QFETCH(int, which);
        QFETCH(QString, action);
        OverlayOptions options;
        options.annotate = true;
        ScreenOverlay *overlay = shown_overlay(options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        // Without a held selection there is nothing to report, so the call is ignored and does not
        // count as a cancel.
        overlay->confirm();  // nothing before a selection is held
        QCOMPARE(finished.count(), 0);
        // With annotation on, the release only holds the region, so the action below is what ends
        // it.
        drag(overlay, QPoint(20, 20), QPoint(60, 50));
        switch (which) {
        case 0: overlay->confirm(); break;
        case 1: overlay->save_local(); break;
        case 2: overlay->save_as(); break;
        case 3: overlay->copy(); break;
        default: overlay->recognize_text(); break;
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(overlay->action(), action);
        // The size is that of the dragged region whichever action ended it.
        QCOMPARE(finished.at(0).at(0).value<QImage>().size(), QSize(40, 30));
    }

    void only_the_first_result_of_a_group_counts()
    {
        ScreenOverlay *first = shown_overlay();
        ScreenOverlay *second = shown_overlay();
        join_group(first, second);
        QSignalSpy one(first, &ScreenOverlay::finished);
        QSignalSpy two(second, &ScreenOverlay::finished);
        // The second overlay finishes the selection for the whole group.
        drag(second, QPoint(10, 10), QPoint(50, 50));
        drag(first, QPoint(10, 10), QPoint(90, 90));
        send_key(first, Qt::Key_Escape);
        QCOMPARE(two.count(), 1);
        // Neither the later drag nor Escape on the first overlay may report anything, or the
        // caller would get two answers.
        QCOMPARE(one.count(), 0);
    }

    // Once one screen holds a selection, the others must neither start a new one nor cancel it,
    // otherwise a stray click would throw away the drawing.
    void presses_elsewhere_leave_a_held_selection_alone()
    {
        OverlayOptions options;
        options.annotate = true;
        ScreenOverlay *first = shown_overlay(options);
        ScreenOverlay *second = shown_overlay(options);
        join_group(first, second);
        QSignalSpy one(first, &ScreenOverlay::finished);
        drag(first, QPoint(10, 10), QPoint(90, 90));
        QVERIFY(first->annotating());
        drag(second, QPoint(10, 10), QPoint(90, 90));
        // On a free overlay a right press cancels; here it has to be ignored.
        send_mouse(second, QEvent::MouseButtonPress, QPoint(30, 30), Qt::RightButton, Qt::RightButton);
        QVERIFY(second->selection().isEmpty());
        QCOMPARE(one.count(), 0);
        // The other screen is veiled while this one holds a selection.
        send_key(second, Qt::Key_M);
        const QImage shot = second->grab().toImage();
        // The veil is the same as beside a selection: 210 / 255 of the original colour remains.
        QCOMPARE(QColor(shot.pixel(300, 300)).red(), qRed(coordinate_colour(300, 300)) * 210 / 255);
    }

    void live_mode_reads_the_screen_after_hiding()
    {
        OverlayOptions options;
        options.live = true;
        ScreenOverlay *overlay = new ScreenOverlay(screen(), options);
        // In live mode the overlay has no picture of its own, so what it paints must be
        // see-through.
        QVERIFY(overlay->pixmap().isNull());
        overlay->show_on_screen();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        // Clear to the eye (alpha 1), no magnifier, no colour copy.
        QImage clear(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        // On a fully transparent target the resulting alpha is exactly what the overlay has
        // painted.
        clear.fill(Qt::transparent);
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 300), Qt::NoButton, Qt::NoButton);
        overlay->render(&clear);
        QCOMPARE(qAlpha(clear.pixel(300, 300)), 1);
        // (340, 340) would be covered by a magnifier opened 18 pixels beside the pointer at (300,
        // 300).
        QCOMPARE(qAlpha(clear.pixel(340, 340)), 1);
        send_key(overlay, Qt::Key_C);
        // There is no picture to take a colour from, so the key copies nothing.
        QVERIFY(overlay->copied_feedback().isEmpty());

        // The reader sees every overlay hidden, and its picture at twice the density is cut and
        // brought to the selection's size.
        bool hidden_at_read = false;
        QElapsedTimer since_release;
        qint64 waited = 0;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &) {
            // The overlay marks itself as vanishing during the read, while its window is already
            // hidden.
            hidden_at_read = !overlay->isVisible() && overlay->vanishing();
            // Measures the time from the release to the read, which the window system needs to
            // take the overlay off the screen.
            waited = since_release.elapsed();
            QPixmap pixmap = QPixmap::fromImage(coordinate_picture(screens.first()->geometry().size() * 2));
            pixmap.setDevicePixelRatio(2);
            return QList<QPixmap> {pixmap};
        });
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton, Qt::LeftButton);
        send_mouse(overlay, QEvent::MouseMove, QPoint(60, 50), Qt::NoButton, Qt::LeftButton);
        // Started before the release is sent, because hiding, waiting and reading all happen
        // within that call.
        since_release.start();
        send_mouse(overlay, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(hidden_at_read);
        // 10 milliseconds of tolerance for timers that fire slightly early.
        QVERIFY(waited >= ScreenOverlay::LIVE_HIDE_MS - 10);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(50, 30));
        // (10, 20) in logical pixels is (20, 40) in the picture of twice the density, and the 100
        // × 60 cut is reduced to 50 × 30.
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(20, 40));
        QVERIFY(log_text().contains(QStringLiteral("Bereich live gelesen in ")));
    }

    void live_read_failures_data()
    {
        QTest::addColumn<bool>("capture_error");
        QTest::newRow("capture error: logged, ends as cancelled") << true;
        QTest::newRow("anything else: ends with a capture error") << false;
    }

    // Sets the two kinds of failure apart: a CaptureError from the reader is logged and looks like
    // a cancel to the caller, while any other exception comes out of select() as a CaptureError
    // with its text.
    void live_read_failures()
    {
        QFETCH(bool, capture_error);
        // The return type is written out because both branches throw and nothing else tells it.
        set_screen_reader([&](const QList<QScreen *> &, const QString &) -> QList<QPixmap> {
            if (capture_error)
                throw CaptureError(QStringLiteral("Bildschirm nicht lesbar"));
            throw std::runtime_error("kaputt");
        });
        OverlayOptions options;
        options.live = true;
        options.annotate = true;
        auto *overlay = new ScreenOverlay(screen(), options);
        QTimer::singleShot(0, overlay, [overlay] {
            drag(overlay, QPoint(10, 10), QPoint(80, 80));
            QVERIFY(overlay->annotating());
            // The key below is a shortcut, which needs the active window.
            QVERIFY(QTest::qWaitForWindowActive(overlay));
            // The confirm key, as the user presses it.
            QTest::keyClick(overlay, Qt::Key_Return, Qt::ControlModifier);
        });
        end_stuck_selection(overlay);
        bool threw = false;
        CaptureResult result;
        try {
            result = RegionSelector::select({}, {overlay});
        } catch (const CaptureError &e) {
            threw = true;
            QCOMPARE(e.message(), QStringLiteral("kaputt"));
        }
        // Only the unexpected exception may reach the caller.
        QCOMPARE(threw, !capture_error);
        // Null in both rows: the cancelled selection returns no image, and after a throw the
        // result was never assigned.
        QVERIFY(result.image.isNull());
        if (capture_error)
            QVERIFY(log_text().contains(QStringLiteral("Aufnahme (live) fehlgeschlagen: Bildschirm nicht lesbar")));
    }

    // Deferred overlays appear first and get their picture afterwards. The test measures that the
    // read waits until they have been visible for the settling time, and then selects on the
    // picture that arrived.
    void deferred_overlays_are_read_after_they_show()
    {
        OverlayOptions options;
        options.deferred = true;
        // Created without pictures. Both lie on the same screen, which is enough to have two
        // members in a group.
        QList<ScreenOverlay *> overlays = {new ScreenOverlay(screen(), options), new ScreenOverlay(screen(), options)};
        auto group = overlays.first()->group();
        group->overlays.append(overlays.last());
        overlays.last()->set_group(group);
        QVERIFY(overlays.first()->waiting());
        // Starts as true and is only ever lowered, so a single overlay in the wrong state at the
        // read is remembered.
        bool shown_and_waiting = true;
        qint64 after_show = -1;
        QElapsedTimer since_show;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &) {
            for (ScreenOverlay *overlay : overlays)
                shown_and_waiting = shown_and_waiting && overlay->isVisible() && overlay->waiting();
            // -1 means that the read came before the first overlay was seen visible, which fails
            // the time check as well.
            after_show = since_show.isValid() ? since_show.elapsed() : -1;
            QList<QPixmap> pixmaps;
            for (QScreen *s : screens)
                pixmaps.append(QPixmap::fromImage(coordinate_picture(s->geometry().size())));
            // One picture per requested screen, in the order asked for, as the overlays are
            // matched to them.
            return pixmaps;
        });
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The clock starts at the first moment the overlay is seen visible and isn't restarted
            // by later ticks.
            if (!since_show.isValid() && overlays.first()->isVisible())
                since_show.start();
        });
        watch.start();
        // Once frozen: a press selects on the picture.
        QTimer frozen;
        frozen.setInterval(20);
        QObject::connect(&frozen, &QTimer::timeout, [&] {
            // Until the picture has arrived presses are ignored, so the drag waits for the overlay
            // to leave that state.
            if (overlays.last()->waiting())
                return;
            // Stopped before the drag, so that it is not repeated on the next tick.
            frozen.stop();
            drag(overlays.last(), QPoint(5, 6), QPoint(25, 36));
        });
        frozen.start();
        end_stuck_selection(overlays.first());
        const CaptureResult result = RegionSelector::select({}, overlays);
        QVERIFY(shown_and_waiting);
        // Polling notices the overlay a little late, which shortens the measured time; 20
        // milliseconds allow for that.
        QVERIFY2(after_show >= RegionSelector::SETTLE_MS - 20, qPrintable(QString::number(after_show)));
        QCOMPARE(result.image.size(), QSize(20, 30));
        QCOMPARE(coordinate_of(result.image.pixel(0, 0)), QPoint(5, 6));
        QVERIFY(log_text().contains(QStringLiteral("ms (Overlay schon sichtbar)")));
    }

    void presses_while_waiting_are_ignored_and_a_failed_freeze_closes_everything()
    {
        OverlayOptions options;
        options.deferred = true;
        QPointer<ScreenOverlay> overlay = new ScreenOverlay(screen(), options);
        // Sent while select() is running, with the overlay as context so that it is dropped should
        // the overlay be gone by then.
        QTimer::singleShot(50, overlay, [&] { drag(overlay, QPoint(5, 5), QPoint(60, 60)); });
        set_screen_reader([&](const QList<QScreen *> &, const QString &) -> QList<QPixmap> {
            // The reader runs after the drag was sent and must find no selection. The lambda is
            // there because QVERIFY returns without a value and the reader has to return a list.
            [&] { QVERIFY(overlay->selection().isEmpty()); }();
            throw CaptureError(QStringLiteral("Portal antwortet nicht"));
        });
        bool threw = false;
        try {
            RegionSelector::select({}, {overlay});
        } catch (const CaptureError &e) {
            threw = true;
            // Unlike a failed live read, a failed freeze reaches the caller: there was never
            // anything to select on.
            QCOMPARE(e.message(), QStringLiteral("Portal antwortet nicht"));
        }
        QVERIFY(threw);
        // The closed overlay is only scheduled for deletion, so the pending deletions are
        // delivered before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(overlay.isNull());
    }

    void overlays_are_built_on_frozen_pictures()
    {
        int reads = 0;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &source) {
            ++reads;
            // The source chosen in the options must reach the reader unchanged.
            [&] { QCOMPARE(source, QStringLiteral("grim")); }();
            QList<QPixmap> pixmaps;
            for (QScreen *s : screens)
                pixmaps.append(QPixmap::fromImage(coordinate_picture(s->geometry().size())));
            return pixmaps;
        });
        CaptureOptions options;
        options.source = QStringLiteral("grim");
        // Reads the screens first and builds one overlay per screen from the pictures, none of
        // them shown yet.
        const QList<ScreenOverlay *> overlays = RegionSelector::overlays(options);
        QCOMPARE(reads, 1);  // one read for every screen
        QCOMPARE(overlays.size(), QGuiApplication::screens().size());
        for (ScreenOverlay *overlay : overlays) {
            // The picture is there from the start, so these overlays accept input at once.
            QVERIFY(!overlay->waiting());
            QVERIFY(!overlay->pixmap().isNull());
            // All share one group, which is what lets the first result end the selection on every
            // screen.
            QCOMPARE(overlay->group(), overlays.first()->group());
            QCOMPARE(overlay->group()->overlays.size(), overlays.size());
        }
        QVERIFY(log_text().contains(QRegularExpression(QStringLiteral("Bildschirm eingefroren in \\d+ ms\n"))));
        // Queued before select() blocks, and run by its event loop.
        QTimer::singleShot(0, overlays.first(), [&] { drag(overlays.first(), QPoint(0, 0), QPoint(8, 4)); });
        end_stuck_selection(overlays.first());
        // The overlays are passed in ready made, so the selection works on the pictures already
        // read.
        const CaptureResult result = RegionSelector::select(options, overlays);
        QCOMPARE(result.image.size(), QSize(8, 4));
        QCOMPARE(result.action, UPLOAD);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestOverlayWidget)
#include "test_overlay_widget.moc"
