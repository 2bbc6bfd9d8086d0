// The region overlay's arithmetic: selection corners, picture pixels, grabbed edges, resizing,
// moving, handles, and the magnifier's settings, texts and placement.
#include "capture/overlay/overlay_geometry.h"

#include <QtTest>

using namespace pictrove::overlay;

namespace {

// Pins the overlay's pure arithmetic down to exact pixels, with every input given as plain values
// and no window or application object involved. Most checks place a selection on this 1920 × 1080
// screen, in logical pixels, and go through one step of its life: it is spanned and clipped,
// grabbed at an edge, resized or moved, and surrounded by handles, toolbar and magnifier. Right
// and bottom edges are counted as exclusive, so a selection at x = 400 with a width of 200 ends at
// 600. Functions that have a `_data` table run once per row.
const QSize SCREEN(1920, 1080);

}  // namespace

class TestOverlayGeometry : public QObject {
    Q_OBJECT

private slots:
    void span_of_two_corners()
    {
        // The corners may come in any order. The size is the plain difference, 50 - 10 = 40 and 80
        // - 20 = 60, without counting the end pixel.
        QCOMPARE(span(QPoint(50, 80), QPoint(10, 20)), QRect(10, 20, 40, 60));
        QVERIFY(span(QPoint(7, 7), QPoint(7, 7)).isEmpty());  // a click selects nothing
        QCOMPARE(span(QPoint(5, 5), QPoint(7, 30)).width(), 2);
    }

    void corners_are_held_on_the_screen()
    {
        // The limit is 1920 and not 1919, because corners are exclusive ends: only so can a drag
        // to the border include the last column.
        QCOMPARE(clip_corner(QPoint(2100, 600), SCREEN), QPoint(1920, 600));
        QCOMPARE(clip_corner(QPoint(-30, -1), SCREEN), QPoint(0, 0));
        QCOMPARE(clip_corner(QPoint(100, 1200), SCREEN), QPoint(100, 1080));
    }

    // Position and size are scaled and cut off separately, so the height 51 × 1.25 = 63.75 becomes
    // 63 whatever the position is.
    void picture_pixels_are_truncated()
    {
        QCOMPARE(source_rect(QRect(100, 50, 100, 50), 2.0), QRect(200, 100, 200, 100));
        // 3 × 1.25 = 3.75 and 101 × 1.25 = 126.25: truncated, not rounded.
        QCOMPARE(source_rect(QRect(3, 3, 101, 51), 1.25), QRect(3, 3, 126, 63));
    }

    void edges_under_the_pointer_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("edges");
        const QRect middle(400, 300, 200, 100);  // right 600, bottom 400
        QTest::newRow("inside never grabs") << middle << QPoint(500, 350) << "";
        // x = 400 is the selection's own first column. Inside the selection nothing is grabbed
        // unless it touches the screen's border.
        QTest::newRow("inside next to the left edge") << middle << QPoint(400, 350) << "";
        // The band outside is 10 pixels deep, so 390 is its first column and 389 already misses
        // it.
        QTest::newRow("band left") << middle << QPoint(390, 350) << "l";
        QTest::newRow("beyond the band") << middle << QPoint(389, 350) << "";
        // 400 + 200 = 600 is the first column outside the selection; the band runs from there to
        // 609.
        QTest::newRow("band right starts at the right edge") << middle << QPoint(600, 350) << "r";
        QTest::newRow("band right, exclusive end") << middle << QPoint(610, 350) << "";
        QTest::newRow("top") << middle << QPoint(500, 295) << "t";
        QTest::newRow("bottom") << middle << QPoint(500, 405) << "b";
        QTest::newRow("corner lt") << middle << QPoint(395, 295) << "lt";
        QTest::newRow("corner rb") << middle << QPoint(605, 405) << "rb";
        QTest::newRow("corner rt") << middle << QPoint(605, 295) << "rt";
        QTest::newRow("corner lb") << middle << QPoint(395, 405) << "lb";
        // Touching the left border: the band reaches min(10, 200 / 4) = 10 pixels inside.
        const QRect at_left(0, 300, 200, 100);
        // With no room outside the screen to grab, the band moves inside, where columns 0 to 9
        // belong to it.
        QTest::newRow("left border, inside") << at_left << QPoint(9, 350) << "l";
        QTest::newRow("left border, deeper") << at_left << QPoint(10, 350) << "";
        // A narrow selection at the right border: only a quarter of its width grabs inside.
        const QRect narrow(1900, 300, 20, 100);
        // min(10, 20 / 4) = 5, so the band begins at 1920 - 5 = 1915 and leaves the rest of the
        // narrow selection free.
        QTest::newRow("narrow at right border, quarter") << narrow << QPoint(1915, 350) << "r";
        QTest::newRow("narrow at right border, left of quarter") << narrow << QPoint(1914, 350) << "";
        // An empty selection has no edges to grab, not even at its own position.
        QTest::newRow("empty selection") << QRect() << QPoint(0, 0) << "";
    }

    void edges_under_the_pointer()
    {
        QFETCH(QRect, selection);
        QFETCH(QPoint, point);
        QFETCH(QString, edges);
        QCOMPARE(edges_at(selection, SCREEN, point), edges);
    }

    void cursors_for_edges()
    {
        // Opposite corners share a diagonal, so lt and rb get the same cursor, and rt and lb the
        // other one.
        QCOMPARE(cursor_for(QStringLiteral("lt")), Qt::SizeFDiagCursor);
        QCOMPARE(cursor_for(QStringLiteral("rb")), Qt::SizeFDiagCursor);
        QCOMPARE(cursor_for(QStringLiteral("rt")), Qt::SizeBDiagCursor);
        QCOMPARE(cursor_for(QStringLiteral("lb")), Qt::SizeBDiagCursor);
        QCOMPARE(cursor_for(QStringLiteral("l")), Qt::SizeHorCursor);
        QCOMPARE(cursor_for(QStringLiteral("b")), Qt::SizeVerCursor);
        // No edge means the plain arrow.
        QCOMPARE(cursor_for(QString()), Qt::ArrowCursor);
    }

    void resizing_data()
    {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QRect>("old");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        const QRect r(400, 300, 200, 100);
        // Only the named edge follows the pointer; the 7 pixels of vertical movement are ignored.
        QTest::newRow("left out") << "l" << r << QPoint(-50, 7) << QRect(350, 300, 250, 100);
        // The opposite edge stays at 600 and the minimum width is 8, so the left edge stops at 592
        // instead of the selection turning over.
        QTest::newRow("left past the right edge stops at 8") << "l" << r << QPoint(500, 0) << QRect(592, 300, 8, 100);
        // The left edge is held at 0, and the width grows to the fixed right edge at 600.
        QTest::newRow("left beyond the screen") << "l" << r << QPoint(-900, 0) << QRect(0, 300, 600, 100);
        // The right edge ends at 1920, leaving 1920 - 400 = 1520.
        QTest::newRow("right beyond the screen") << "r" << r << QPoint(5000, 0) << QRect(400, 300, 1520, 100);
        QTest::newRow("top and left") << "lt" << r << QPoint(-10, -20) << QRect(390, 280, 210, 120);
        QTest::newRow("bottom up past the top stops at 8") << "b" << r << QPoint(0, -300) << QRect(400, 300, 200, 8);
        // The minimum size applies even when the pointer has not moved.
        QTest::newRow("a 3 pixel selection widens to 8")
            << "r" << QRect(100, 100, 3, 50) << QPoint(0, 0) << QRect(100, 100, 8, 50);
        // Widening to the right would end at 1917 + 8 = 1925, so the left edge gives way: 1920 - 8
        // = 1912.
        QTest::newRow("thin at the right border stays on the screen")
            << "r" << QRect(1917, 100, 3, 50) << QPoint(0, 0) << QRect(1912, 100, 8, 50);
    }

    void resizing()
    {
        QFETCH(QString, edges);
        QFETCH(QRect, old);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        // The result depends on the distance from the start of the drag, so the start may lie
        // anywhere, even off the edge.
        const QPoint start(700, 700);
        QCOMPARE(resized(edges, start, old, start + delta, SCREEN), expected);
    }

    void moving_keeps_the_selection_whole_on_the_screen()
    {
        const QRect r(400, 300, 200, 100);
        QCOMPARE(moved(r, QPoint(15, -5), SCREEN), QRect(415, 295, 200, 100));
        // Moving keeps the size and limits the position to 1920 - 200 = 1720 and 1080 - 100 = 980.
        QCOMPARE(moved(r, QPoint(5000, 5000), SCREEN), QRect(1720, 980, 200, 100));
        QCOMPARE(moved(r, QPoint(-5000, -5000), SCREEN), QRect(0, 0, 200, 100));
    }

    void toolbar_goes_where_it_fits_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("side");
        const QSize bar(600, 80);
        // 16 pixels from the selection (8 of margin and the handles), left-aligned with it.
        QTest::newRow("small selection in the middle")
            << QRect(700, 400, 200, 100) << QString() << QPoint(700, 516) << BELOW;
        QTest::newRow("held away from the right edge")
            << QRect(1800, 400, 100, 100) << QString() << QPoint(1920 - 600 - 8, 516) << BELOW;
        // The selection ends at the screen's bottom, so below is out. Above, the bar fits at 600 -
        // 16 - 80 = 504.
        QTest::newRow("reaching the bottom")
            << QRect(300, 600, 400, 480) << QString() << QPoint(300, 600 - 16 - bar.height()) << ABOVE;
        // Neither above nor below has room; the bar goes beside the selection, 8 pixels above the
        // screen's bottom.
        QTest::newRow("tall, at the left: right of it")
            << QRect(0, 0, 500, 1080) << QString() << QPoint(516, 1080 - 8 - bar.height()) << RIGHT;
        QTest::newRow("tall, at the right: left of it")
            << QRect(1300, 0, 620, 1080) << QString() << QPoint(1300 - 16 - 600, 1080 - 8 - bar.height()) << LEFT;
        QTest::newRow("the whole screen: inside at its bottom-left")
            << QRect(0, 0, 1920, 1080) << QString() << QPoint(8, 1080 - bar.height() - 8) << INSIDE;
        // The side used last is kept while it fits, although an earlier one fits too.
        QTest::newRow("last side kept") << QRect(700, 400, 200, 100) << ABOVE << QPoint(700, 400 - 16 - 80) << ABOVE;
        // Above would need y = 40 - 16 - 80 = -56, so the remembered side is given up and the
        // search begins again: 40 + 100 + 16 = 156.
        QTest::newRow("last side no longer fits") << QRect(700, 40, 200, 100) << ABOVE << QPoint(700, 156) << BELOW;
    }

    void toolbar_goes_where_it_fits()
    {
        QFETCH(QRect, selection);
        QFETCH(QString, last);
        QFETCH(QPoint, position);
        QFETCH(QString, side);
        const ToolbarPlace place = toolbar_position(selection, QSize(600, 80), SCREEN, last);
        QCOMPARE(place.side, side);
        QCOMPARE(place.position, position);
        // On any side outside the selection the whole bar must keep 8 pixels from the screen's
        // borders.
        if (side != INSIDE)
            QVERIFY(QRect(8, 8, 1920 - 16, 1080 - 16).contains(QRect(place.position, QSize(600, 80))));
    }

    void handles_sit_outside_and_inside_at_the_border()
    {
        const auto handles = handle_rects(QRect(400, 300, 200, 100), SCREEN);
        QCOMPARE(handles.size(), 8);
        QStringList names;
        for (const auto &handle : handles)
            names << handle.first;
        // The order is fixed, and the indexes below rely on it: 0 is lt, 3 is rb, 4 is t and 7 is
        // r.
        QCOMPARE(names, QStringList({"lt", "rt", "lb", "rb", "t", "b", "l", "r"}));
        // Corner handles touch the selection from outside: 400 - 8 = 392 and 300 - 8 = 292.
        QCOMPARE(handles[0].second, QRect(392, 292, 8, 8));
        QCOMPARE(handles[3].second, QRect(600, 400, 8, 8));
        // Centre: Qt's centre of 400..599 is 499, the handle starts 4 before it.
        QCOMPARE(handles[4].second, QRect(495, 292, 8, 8));
        // The same centre rule vertically: 300..399 has its centre at 349, and 4 less is 345.
        QCOMPARE(handles[7].second, QRect(600, 345, 8, 8));

        // At the top-left and bottom-right corners of the screen the handles lie inside.
        const auto whole = handle_rects(QRect(QPoint(0, 0), SCREEN), SCREEN);
        QCOMPARE(whole[0].second, QRect(0, 0, 8, 8));
        // Held inside, the last handle starts at 1920 - 8 = 1912 and 1080 - 8 = 1072.
        QCOMPARE(whole[3].second, QRect(1912, 1072, 8, 8));
    }

    void size_text_uses_the_multiplication_sign()
    {
        QCOMPARE(size_text(QSize(1920, 1080)), QStringLiteral("1920 × 1080"));
    }

    void magnifier_settings_at_load()
    {
        // Even counts go up to the next odd one, so that a single pixel sits in the middle; the
        // result stays within 5 and 35.
        QCOMPARE(loaded_pixel_count(34), 35);
        QCOMPARE(loaded_pixel_count(4), 5);
        QCOMPARE(loaded_pixel_count(15), 15);
        QCOMPARE(loaded_pixel_count(1000), 35);
        QCOMPARE(loaded_zoom(1), 2);
        QCOMPARE(loaded_zoom(40), 40);
        // Bounded, so that pixel count × zoom stays a sane size.
        QCOMPARE(loaded_zoom(2147483647LL * 4), MAX_LOADED_ZOOM);
    }

    void magnifier_steps()
    {
        QCOMPARE(stepped_pixel_count(35, 1), 35);
        QCOMPARE(stepped_pixel_count(5, -1), 5);
        // The count moves in steps of two, which keeps it odd.
        QCOMPARE(stepped_pixel_count(15, 1), 17);
        // 40 is not one of the steps. It is first brought to the nearest one, 32, which is also
        // the largest, so a step up ends there and a step down gives 24.
        QCOMPARE(stepped_zoom(40, 1), 32);
        QCOMPARE(stepped_zoom(40, -1), 24);
        QCOMPARE(stepped_zoom(5, 1), 6);  // 4 and 6 are equally close: the smaller wins
        // 5 counts as 4 first, and the step below 4 is 3.
        QCOMPARE(stepped_zoom(5, -1), 3);
        QCOMPARE(stepped_zoom(32, 1), 32);
        QCOMPARE(stepped_zoom(2, -1), 2);
        QCOMPARE(stepped_zoom(8, 1), 10);
    }

    void pixel_under_the_pointer()
    {
        const QSize picture(3840, 2160);
        QCOMPARE(picture_pixel(QPoint(100, 50), 2.0, picture), QPoint(200, 100));
        // Twice the position would be (3840, 2160), one beyond the picture, so it is held at the
        // last pixel.
        QCOMPARE(picture_pixel(QPoint(1920, 1080), 2.0, picture), QPoint(3839, 2159));
        // -4 is held at 0, and 3 × 1.25 = 3.75 is truncated to 3.
        QCOMPARE(picture_pixel(QPoint(-4, 3), 1.25, QSize(1920, 1080)), QPoint(0, 3));
        // The pointer between two logical pixels of a scaled screen is on the odd picture pixel.
        QCOMPARE(picture_pixel(QPointF(501.5, 99.5), 2.0, picture), QPoint(1003, 199));
        // 1003 / 1.25 = 802.4 can't be held exactly. Going back must still give 1003 and not 1002
        // through a tiny rounding error.
        QCOMPARE(picture_pixel(QPointF(1003 / 1.25, 1001 / 1.25), 1.25, picture), QPoint(1003, 1001));
    }

    void colour_and_magnifier_texts()
    {
        QCOMPARE(colour_text(QColor(53, 200, 240), false), QStringLiteral("#35C8F0"));
        QCOMPARE(colour_text(QColor(8, 10, 12), true), QStringLiteral("rgb(8, 10, 12)"));
        const MagnifierTexts texts = magnifier_texts(QPoint(200, 100), QColor(53, 200, 240), 15, QSize(200, 100));
        QCOMPARE(texts.position, QStringLiteral("X: 200  Y: 100"));
        QCOMPARE(texts.grid, QStringLiteral("15×15"));
        QCOMPARE(texts.colour, QStringLiteral("#35C8F0  (53, 200, 240)"));
        QCOMPARE(texts.selection, QStringLiteral("Auswahl: 200 × 100"));
        // Without a selection the line about it stays empty.
        QVERIFY(magnifier_texts(QPoint(), Qt::black, 5, QSize()).selection.isEmpty());
    }

    void magnifier_placement_near_the_corners()
    {
        const QSize size(200, 250);
        // The window normally sits 18 pixels right of and below the pointer.
        QCOMPARE(magnifier_placement(QPoint(500, 500), size, SCREEN), QRect(518, 518, 200, 250));
        // Bottom right: above left of the pointer.
        QCOMPARE(magnifier_placement(QPoint(1915, 1075), size, SCREEN), QRect(1697, 807, 200, 250));
        // Top left: below right.
        QCOMPARE(magnifier_placement(QPoint(0, 0), size, SCREEN), QRect(18, 18, 200, 250));
        // Too wide for either side: held 8 from the left.
        QCOMPARE(magnifier_placement(QPoint(50, 50), QSize(1900, 100), SCREEN).x(), 8);
    }
};

QTEST_APPLESS_MAIN(TestOverlayGeometry)
#include "test_overlay_geometry.moc"
