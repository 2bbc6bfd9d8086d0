// The region overlay as a widget on the offscreen platform, with Qt input events: the selection
// and its end, keys, the magnifier's settings, painting and partial repaints, the held selection
// with handles and keys, the live read, the show-settle-read order, and the group rules (only
// the first result counts, failures end the selection with a capture error).
#include "capture/overlay/region_selector.h"
#include "capture/overlay/screen_overlay.h"
#include "core/config.h"
#include "core/logger.h"
#include "overlay_helpers.h"
#include "support/testmain.h"
#include "wayland_helpers.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

QScreen *screen()
{
    return QGuiApplication::primaryScreen();
}

QPixmap screen_picture()
{
    return QPixmap::fromImage(coordinate_picture(screen()->geometry().size()));
}

// Collects the areas an overlay paints.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(QWidget *widget) { widget->installEventFilter(this); }
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
};

// A settings store of the test's own.
std::unique_ptr<Config> private_config(const QTemporaryDir &dir)
{
    static int count = 0;
    const QString file = dir.filePath(QStringLiteral("settings-%1.ini").arg(++count));
    return std::make_unique<Config>(std::make_unique<QSettings>(file, QSettings::IniFormat));
}

}  // namespace

// Ends a selection that a failed step left waiting, so that the test fails instead of hanging.
void end_stuck_selection(ScreenOverlay *overlay)
{
    QTimer::singleShot(30000, overlay, [overlay] {
        QTest::qFail("the selection did not end", __FILE__, __LINE__);
        overlay->finish(QImage());
    });
}

class TestOverlayWidget : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // A frozen overlay on the coordinate picture, shown.
    ScreenOverlay *shown_overlay(OverlayOptions options = {})
    {
        auto *overlay = new ScreenOverlay(screen(), options, screen_picture());
        overlay->show_on_screen();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(overlay)); }();
        return overlay;
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("FLATPAK_ID");
        setup_logging();
        QVERIFY(dir_.isValid());
    }

    void cleanup()
    {
        set_screen_reader({});
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void release_returns_the_region_at_once()
    {
        ScreenOverlay *overlay = shown_overlay();
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        // A click and a 2 pixel drag leave no selection; the next drag counts.
        drag(overlay, QPoint(50, 50), QPoint(50, 50));
        drag(overlay, QPoint(50, 50), QPoint(52, 90));
        QVERIFY(overlay->selection().isEmpty());
        QCOMPARE(finished.count(), 0);
        drag(overlay, QPoint(110, 70), QPoint(10, 20));
        QCOMPARE(finished.count(), 1);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(100, 50));
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(10, 20));
        QCOMPARE(coordinate_of(image.pixel(99, 49)), QPoint(109, 69));
        QCOMPARE(overlay->action(), UPLOAD);
    }

    void a_drag_beyond_the_screen_is_clipped()
    {
        ScreenOverlay *overlay = shown_overlay();
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        const QSize size = overlay->size();
        drag(overlay, QPoint(size.width() - 40, size.height() - 30), QPoint(size.width() + 300, size.height() + 90));
        QCOMPARE(finished.count(), 1);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(coordinate_of(image.pixel(39, 29)), QPoint(size.width() - 1, size.height() - 1));
    }

    void cancel_by_right_click_and_escape_data()
    {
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
            send_key(overlay, Qt::Key_Escape, Qt::ShiftModifier);
        }
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.at(0).at(0).value<QImage>().isNull());
    }

    void magnifier_settings_follow_the_keys_and_the_wheel()
    {
        auto config = private_config(dir_);
        config->set(QStringLiteral("magnifier_pixel_count"), 34);
        config->set(QStringLiteral("magnifier_zoom"), 40);
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *first = shown_overlay(options);
        ScreenOverlay *second = new ScreenOverlay(screen(), options, screen_picture());
        first->group()->overlays.append(second);
        second->set_group(first->group());
        QCOMPARE(first->magnifier_pixel_count(), 35);
        QCOMPARE(first->magnifier_zoom(), 40);

        send_key(first, Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"));
        QCOMPARE(first->magnifier_zoom(), 32);
        QCOMPARE(second->magnifier_zoom(), 32);
        QCOMPARE(config->number(QStringLiteral("magnifier_zoom")), 32);
        send_key(first, Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
        QCOMPARE(first->magnifier_pixel_count(), 33);
        send_key(first, Qt::Key_Equal, Qt::NoModifier, QStringLiteral("="));
        QCOMPARE(second->magnifier_pixel_count(), 35);
        QCOMPARE(config->number(QStringLiteral("magnifier_pixel_count")), 35);

        // The wheel: grid steps, with Ctrl zoom steps; never beyond 5 … 35.
        auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(QPointF(100, 100), QPointF(first->mapToGlobal(QPoint(100, 100))), QPoint(),
                QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(first, &event);
            return event.isAccepted();
        };
        QVERIFY(wheel(120, Qt::NoModifier));
        QCOMPARE(first->magnifier_pixel_count(), 35);
        for (int i = 0; i < 20; ++i)
            wheel(-120, Qt::NoModifier);
        QCOMPARE(first->magnifier_pixel_count(), 5);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(first->magnifier_zoom(), 24);

        send_key(first, Qt::Key_M, Qt::ShiftModifier, QStringLiteral("M"));
        QVERIFY(!first->show_magnifier());
        QVERIFY(!second->show_magnifier());
        QCOMPARE(config->get(QStringLiteral("show_magnifier")).toString(), QStringLiteral("false"));
        // Hidden, the wheel passes on.
        QVERIFY(!wheel(120, Qt::NoModifier));
        QCOMPARE(first->magnifier_pixel_count(), 5);
        send_key(first, Qt::Key_M);
        QVERIFY(first->show_magnifier());

        // A new overlay reads what was stored.
        ScreenOverlay *third = new ScreenOverlay(screen(), options, screen_picture());
        QCOMPARE(third->magnifier_pixel_count(), 5);
        QCOMPARE(third->magnifier_zoom(), 24);
        QVERIFY(third->show_magnifier());
    }

    void key_map_entries_act_in_the_overlay()
    {
        auto config = private_config(dir_);
        config->set(QStringLiteral("keys/cancel"), QStringLiteral("Q"));
        config->set(QStringLiteral("keys/toggle_magnifier"), QStringLiteral("L"));
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = shown_overlay(options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        send_key(overlay, Qt::Key_L, Qt::NoModifier, QStringLiteral("l"));
        QVERIFY(!overlay->show_magnifier());
        send_key(overlay, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        QCOMPARE(finished.count(), 1);
    }

    void colour_copy_shows_its_feedback_for_a_while()
    {
        ScreenOverlay *overlay = shown_overlay();
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 200), Qt::NoButton, Qt::NoButton);
        send_key(overlay, Qt::Key_C, Qt::ShiftModifier, QStringLiteral("C"));
        const QRgb under = coordinate_colour(300, 200);
        QCOMPARE(overlay->copied_feedback(),
            QStringLiteral("rgb(%1, %2, %3)").arg(qRed(under)).arg(qGreen(under)).arg(qBlue(under)));
        // Also with the magnifier hidden, and the middle button copies the hex form.
        send_key(overlay, Qt::Key_M);
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(300, 200), Qt::MiddleButton, Qt::MiddleButton);
        QCOMPARE(overlay->copied_feedback(), QColor(under).name().toUpper());
        QTRY_VERIFY_WITH_TIMEOUT(overlay->copied_feedback().isEmpty(), 5000);

        // A feedback still pending when its overlay goes is never delivered.
        QPointer<ScreenOverlay> gone = shown_overlay();
        send_mouse(gone, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
        send_key(gone, Qt::Key_C);
        QVERIFY(!gone->copied_feedback().isEmpty());
        gone->close();
        QTRY_VERIFY(gone.isNull());
        QTest::qWait(ScreenOverlay::FEEDBACK_MS + 200);
    }

    void magnifier_shows_blocks_of_the_picture()
    {
        auto config = private_config(dir_);
        OverlayOptions options;
        options.config = config.get();
        ScreenOverlay *overlay = shown_overlay(options);
        const QPoint pointer(200, 150);
        send_mouse(overlay, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        QImage shot = overlay->grab().toImage();
        const QRect window = overlay->magnifier_rect();
        QCOMPARE(window.topLeft(), pointer + QPoint(18, 18));
        const int n = overlay->magnifier_pixel_count();
        const int z = overlay->magnifier_zoom();
        const QPoint grid(window.x() + 6 + (window.width() - 12 - n * z) / 2, window.y() + 6);
        const QPoint centre = grid + QPoint(n / 2 * z, n / 2 * z);
        QCOMPARE(shot.pixel(centre + QPoint(2, 2)), coordinate_colour(200, 150));
        // The cell left of the centre shows the pixel left of it; grid lines darken cell borders.
        QCOMPARE(shot.pixel(centre + QPoint(2 - z, 2)), coordinate_colour(199, 150));
        QVERIFY(shot.pixel(centre + QPoint(-z, 2)) != coordinate_colour(199, 150));

        // On the picture's first column the cells left of the centre stay dark.
        send_mouse(overlay, QEvent::MouseMove, QPoint(0, 150), Qt::NoButton, Qt::NoButton);
        shot = overlay->grab().toImage();
        const QRect edge_window = overlay->magnifier_rect();
        const QPoint edge_grid(edge_window.x() + 6 + (edge_window.width() - 12 - n * z) / 2, edge_window.y() + 6);
        const QPoint edge_centre = edge_grid + QPoint(n / 2 * z, n / 2 * z);
        QCOMPARE(shot.pixel(edge_centre + QPoint(2, 2)), coordinate_colour(0, 150));
        QCOMPARE(QColor(shot.pixel(edge_centre + QPoint(2 - z, 2))), QColor(20, 20, 20));

        // Zoom 2: no grid lines, every block shows its pixel.
        config->set(QStringLiteral("magnifier_zoom"), 2);
        ScreenOverlay *plain = shown_overlay(options);
        send_mouse(plain, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        shot = plain->grab().toImage();
        const QRect small = plain->magnifier_rect();
        const QPoint small_grid(small.x() + 6 + (small.width() - 12 - n * 2) / 2, small.y() + 6);
        QCOMPARE(shot.pixel(small_grid + QPoint(2, 2)), coordinate_colour(200 - n / 2 + 1, 150 - n / 2 + 1));
        QCOMPARE(shot.pixel(small_grid + QPoint(4, 2)), coordinate_colour(200 - n / 2 + 2, 150 - n / 2 + 1));
    }

    void banner_veil_and_size_label()
    {
        ScreenOverlay *overlay = shown_overlay();
        send_key(overlay, Qt::Key_M);  // no magnifier in the way
        QImage shot = overlay->grab().toImage();
        // No selection: the picture unchanged away from the banner, the banner at the top centre.
        QCOMPARE(shot.pixel(300, 300), coordinate_colour(300, 300));
        QVERIFY(QColor(shot.pixel(overlay->width() / 2, 30)).value() < 60);

        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::LeftButton);
        shot = overlay->grab().toImage();
        // Inside the selection undimmed, outside veiled with alpha 45 black, the border in the accent.
        QCOMPARE(shot.pixel(200, 200), coordinate_colour(200, 200));
        const QColor outside(coordinate_colour(400, 400));
        const QColor veiled(shot.pixel(400, 400));
        QVERIFY(qAbs(veiled.red() - outside.red() * 210 / 255) <= 1);
        QVERIFY(qAbs(veiled.green() - outside.green() * 210 / 255) <= 1);
        QCOMPARE(QColor(shot.pixel(100, 180)), QColor(ACCENT));
        QCOMPARE(QColor(shot.pixel(299, 180)), QColor(ACCENT));
        // The banner is gone from this screen.
        const QColor banner_spot(shot.pixel(overlay->width() / 2, 30));
        QVERIFY(
            qAbs(banner_spot.green() - QColor(coordinate_colour(overlay->width() / 2, 30)).green() * 210 / 255) <= 1);
    }

    void pointer_moves_repaint_only_what_changes()
    {
        ScreenOverlay *overlay = shown_overlay();
        PaintWatcher watcher(overlay);
        send_mouse(overlay, QEvent::MouseMove, QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        QTRY_VERIFY(!overlay->magnifier_rect().isEmpty());
        const QPoint far_corner(overlay->width() - 5, overlay->height() - 5);
        watcher.regions.clear();
        const QRect last = overlay->magnifier_rect();
        send_mouse(overlay, QEvent::MouseMove, QPoint(204, 203), Qt::NoButton, Qt::NoButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        // Exactly where the magnifier was and where it is now.
        const QRegion moved = watcher.regions.last();
        const QRect now = overlay->magnifier_rect();
        QVERIFY(now != last);
        QCOMPARE(moved, QRegion(last.adjusted(-2, -2, 2, 2)) + QRegion(now.adjusted(-2, -2, 2, 2)));
        QVERIFY(!moved.contains(far_corner));

        // Dragging: the first frame with a selection repaints everything (the veil appears), later
        // moves only the changed strips, borders, label and magnifier.
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        send_mouse(overlay, QEvent::MouseMove, QPoint(400, 300), Qt::NoButton, Qt::LeftButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        QTRY_VERIFY(watcher.regions.last().contains(far_corner));
        watcher.regions.clear();
        send_mouse(overlay, QEvent::MouseMove, QPoint(405, 302), Qt::NoButton, Qt::LeftButton);
        QTRY_VERIFY(!watcher.regions.isEmpty());
        QVERIFY2(!watcher.regions.last().contains(far_corner), "a drag move repaints the change only");
        QVERIFY(!watcher.regions.last().contains(QPoint(110, 110)));  // inside both selections
        const QImage shot = overlay->grab().toImage();
        QCOMPARE(shot.pixel(402, 250), coordinate_colour(402, 250));  // newly inside: undimmed
    }

    void held_selection_resizes_by_handles_and_keys()
    {
        OverlayOptions options;
        options.annotate = true;
        ScreenOverlay *overlay = shown_overlay(options);
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        drag(overlay, QPoint(200, 150), QPoint(400, 300));
        QCOMPARE(finished.count(), 0);
        QVERIFY(overlay->annotating());
        QCOMPARE(overlay->selection(), QRect(200, 150, 200, 150));
        QVERIFY(overlay->findChild<HandleLayer *>());
        QVERIFY(!overlay->hint().isEmpty());
        // Keys of the magnifier do nothing now.
        send_key(overlay, Qt::Key_M);
        QVERIFY(overlay->show_magnifier());

        // The bottom-right handle (just outside the corner) widens the selection.
        drag(overlay, QPoint(403, 303), QPoint(433, 323));
        QCOMPARE(overlay->selection(), QRect(200, 150, 230, 170));
        // The left edge dragged past the right one stops at a width of 8.
        drag(overlay, QPoint(195, 200), QPoint(700, 200));
        QCOMPARE(overlay->selection(), QRect(422, 150, 8, 170));
        // Inside the selection a plain press does nothing; with Alt it moves the area.
        drag(overlay, QPoint(425, 200), QPoint(465, 220));
        QCOMPARE(overlay->selection(), QRect(422, 150, 8, 170));
        drag(overlay, QPoint(425, 200), QPoint(405, 180), Qt::AltModifier);
        QCOMPARE(overlay->selection(), QRect(402, 130, 8, 170));
        // Arrows move (Ctrl: by ten), Shift+arrows move the right or bottom edge.
        send_key(overlay, Qt::Key_Right);
        send_key(overlay, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(overlay->selection(), QRect(403, 140, 8, 170));
        send_key(overlay, Qt::Key_Right, Qt::ShiftModifier);
        send_key(overlay, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(overlay->selection(), QRect(403, 140, 9, 160));
        // Moving into the corner keeps the area whole on the screen.
        for (int i = 0; i < 200; ++i)
            send_key(overlay, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(overlay->selection().topLeft().x(), 0);

        overlay->copy();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(overlay->action(), COPY);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(9, 160));
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(0, 140));
    }

    void actions_set_what_is_reported_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("action");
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
        overlay->confirm();  // nothing before a selection is held
        QCOMPARE(finished.count(), 0);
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
        QCOMPARE(finished.at(0).at(0).value<QImage>().size(), QSize(40, 30));
    }

    void only_the_first_result_of_a_group_counts()
    {
        ScreenOverlay *first = shown_overlay();
        ScreenOverlay *second = shown_overlay();
        first->group()->overlays.append(second);
        second->set_group(first->group());
        QSignalSpy one(first, &ScreenOverlay::finished);
        QSignalSpy two(second, &ScreenOverlay::finished);
        drag(second, QPoint(10, 10), QPoint(50, 50));
        drag(first, QPoint(10, 10), QPoint(90, 90));
        send_key(first, Qt::Key_Escape);
        QCOMPARE(two.count(), 1);
        QCOMPARE(one.count(), 0);
    }

    void presses_elsewhere_leave_a_held_selection_alone()
    {
        OverlayOptions options;
        options.annotate = true;
        ScreenOverlay *first = shown_overlay(options);
        ScreenOverlay *second = shown_overlay(options);
        first->group()->overlays.append(second);
        second->set_group(first->group());
        QSignalSpy one(first, &ScreenOverlay::finished);
        drag(first, QPoint(10, 10), QPoint(90, 90));
        QVERIFY(first->annotating());
        drag(second, QPoint(10, 10), QPoint(90, 90));
        send_mouse(second, QEvent::MouseButtonPress, QPoint(30, 30), Qt::RightButton, Qt::RightButton);
        QVERIFY(second->selection().isEmpty());
        QCOMPARE(one.count(), 0);
        // The other screen is veiled while this one holds a selection.
        send_key(second, Qt::Key_M);
        const QImage shot = second->grab().toImage();
        QCOMPARE(QColor(shot.pixel(300, 300)).red(), qRed(coordinate_colour(300, 300)) * 210 / 255);
    }

    void live_mode_reads_the_screen_after_hiding()
    {
        OverlayOptions options;
        options.live = true;
        ScreenOverlay *overlay = new ScreenOverlay(screen(), options);
        QVERIFY(overlay->pixmap().isNull());
        overlay->show_on_screen();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        // Clear to the eye (alpha 1), no magnifier, no colour copy.
        QImage clear(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        send_mouse(overlay, QEvent::MouseMove, QPoint(300, 300), Qt::NoButton, Qt::NoButton);
        overlay->render(&clear);
        QCOMPARE(qAlpha(clear.pixel(300, 300)), 1);
        QCOMPARE(qAlpha(clear.pixel(340, 340)), 1);
        send_key(overlay, Qt::Key_C);
        QVERIFY(overlay->copied_feedback().isEmpty());

        // The reader sees every overlay hidden, and its picture at twice the density is cut and
        // brought to the selection's size.
        bool hidden_at_read = false;
        QElapsedTimer since_release;
        qint64 waited = 0;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &) {
            hidden_at_read = !overlay->isVisible() && overlay->vanishing();
            waited = since_release.elapsed();
            QPixmap pixmap = QPixmap::fromImage(coordinate_picture(screens.first()->geometry().size() * 2));
            pixmap.setDevicePixelRatio(2);
            return QList<QPixmap> {pixmap};
        });
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        send_mouse(overlay, QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton, Qt::LeftButton);
        send_mouse(overlay, QEvent::MouseMove, QPoint(60, 50), Qt::NoButton, Qt::LeftButton);
        since_release.start();
        send_mouse(overlay, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(hidden_at_read);
        QVERIFY(waited >= ScreenOverlay::LIVE_HIDE_MS - 10);
        const QImage image = finished.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(50, 30));
        QCOMPARE(coordinate_of(image.pixel(0, 0)), QPoint(20, 40));
        QVERIFY(log_text().contains(QStringLiteral("Bereich live gelesen in ")));
    }

    void live_read_failures_data()
    {
        QTest::addColumn<bool>("capture_error");
        QTest::newRow("capture error: logged, ends as cancelled") << true;
        QTest::newRow("anything else: ends with a capture error") << false;
    }

    void live_read_failures()
    {
        QFETCH(bool, capture_error);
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
        QCOMPARE(threw, !capture_error);
        QVERIFY(result.image.isNull());
        if (capture_error)
            QVERIFY(log_text().contains(QStringLiteral("Aufnahme (live) fehlgeschlagen: Bildschirm nicht lesbar")));
    }

    void deferred_overlays_are_read_after_they_show()
    {
        OverlayOptions options;
        options.deferred = true;
        QList<ScreenOverlay *> overlays = {new ScreenOverlay(screen(), options), new ScreenOverlay(screen(), options)};
        auto group = overlays.first()->group();
        group->overlays.append(overlays.last());
        overlays.last()->set_group(group);
        QVERIFY(overlays.first()->waiting());
        bool shown_and_waiting = true;
        qint64 after_show = -1;
        QElapsedTimer since_show;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &) {
            for (ScreenOverlay *overlay : overlays)
                shown_and_waiting = shown_and_waiting && overlay->isVisible() && overlay->waiting();
            after_show = since_show.isValid() ? since_show.elapsed() : -1;
            QList<QPixmap> pixmaps;
            for (QScreen *s : screens)
                pixmaps.append(QPixmap::fromImage(coordinate_picture(s->geometry().size())));
            return pixmaps;
        });
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!since_show.isValid() && overlays.first()->isVisible())
                since_show.start();
        });
        watch.start();
        // Once frozen: a press selects on the picture.
        QTimer frozen;
        frozen.setInterval(20);
        QObject::connect(&frozen, &QTimer::timeout, [&] {
            if (overlays.last()->waiting())
                return;
            frozen.stop();
            drag(overlays.last(), QPoint(5, 6), QPoint(25, 36));
        });
        frozen.start();
        end_stuck_selection(overlays.first());
        const CaptureResult result = RegionSelector::select({}, overlays);
        QVERIFY(shown_and_waiting);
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
        QTimer::singleShot(50, overlay, [&] { drag(overlay, QPoint(5, 5), QPoint(60, 60)); });
        set_screen_reader([&](const QList<QScreen *> &, const QString &) -> QList<QPixmap> {
            [&] { QVERIFY(overlay->selection().isEmpty()); }();
            throw CaptureError(QStringLiteral("Portal antwortet nicht"));
        });
        bool threw = false;
        try {
            RegionSelector::select({}, {overlay});
        } catch (const CaptureError &e) {
            threw = true;
            QCOMPARE(e.message(), QStringLiteral("Portal antwortet nicht"));
        }
        QVERIFY(threw);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(overlay.isNull());
    }

    void overlays_are_built_on_frozen_pictures()
    {
        int reads = 0;
        set_screen_reader([&](const QList<QScreen *> &screens, const QString &source) {
            ++reads;
            [&] { QCOMPARE(source, QStringLiteral("grim")); }();
            QList<QPixmap> pixmaps;
            for (QScreen *s : screens)
                pixmaps.append(QPixmap::fromImage(coordinate_picture(s->geometry().size())));
            return pixmaps;
        });
        CaptureOptions options;
        options.source = QStringLiteral("grim");
        const QList<ScreenOverlay *> overlays = RegionSelector::overlays(options);
        QCOMPARE(reads, 1);  // one read for every screen
        QCOMPARE(overlays.size(), QGuiApplication::screens().size());
        for (ScreenOverlay *overlay : overlays) {
            QVERIFY(!overlay->waiting());
            QVERIFY(!overlay->pixmap().isNull());
            QCOMPARE(overlay->group(), overlays.first()->group());
            QCOMPARE(overlay->group()->overlays.size(), overlays.size());
        }
        QVERIFY(log_text().contains(QRegularExpression(QStringLiteral("Bildschirm eingefroren in \\d+ ms\n"))));
        QTimer::singleShot(0, overlays.first(), [&] { drag(overlays.first(), QPoint(0, 0), QPoint(8, 4)); });
        end_stuck_selection(overlays.first());
        const CaptureResult result = RegionSelector::select(options, overlays);
        QCOMPARE(result.image.size(), QSize(8, 4));
        QCOMPARE(result.action, UPLOAD);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestOverlayWidget)
#include "test_overlay_widget.moc"
