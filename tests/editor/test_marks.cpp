// Mark geometry: moving, bounding rectangles, hit tests, snapping, text layout and the sizes a
// redaction reduces to.
#include "editor/marks.h"

#include "support/testmain.h"
#include "theme/theme.h"

#include <QFontMetricsF>

#include <cmath>
#include <limits>

using namespace pictrove::marks;

// Checks the geometry of marks with numbers worked out by hand: how each kind moves, how far it
// reaches and which positions hit it. Mark is a variant of the kinds, and registering it as a
// metatype lets one table column carry strokes, shapes, arrows, badges, texts and redactions
// alike. Each _data slot fills the rows that the slot of the same name fetches. Text sizes are
// compared with QFontMetricsF of the same font, so the fonts are loaded once before the first
// test.
Q_DECLARE_METATYPE(Mark)

namespace {

// A comparison with NaN is false, so a hit test that asks "is it farther than the reach?" would
// accept it; the rows with NaN demand a miss.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

QFont pixel_font(int pixels)
{
    // The size is set in pixels and not in points, so it does not depend on the density of the
    // screen, and the padding can be worked out from it directly.
    QFont font(pictrove::theme::FONT_FAMILY);
    font.setPixelSize(pixels);
    return font;
}

const QRectF SQUARE(0, 0, 100, 100);

}  // namespace

class TestMarks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!pictrove::theme::load_fonts(QStringLiteral(PICTROVE_TEST_SOURCE_DIR "/../resources/fonts")))
            QFAIL("the bundled fonts could not be loaded");
    }

    void redact_modes_in_order()
    {
        QCOMPARE(REDACT_MODES.size(), 3);
        // The ids are the strings that a Redaction carries as its mode and that reduced_sizes()
        // takes; the labels are the German names that go with them.
        QCOMPARE(REDACT_MODES[0].id, QStringLiteral("pixelate"));
        QCOMPARE(REDACT_MODES[0].label, QStringLiteral("Verpixeln"));
        QCOMPARE(REDACT_MODES[1].id, QStringLiteral("blur"));
        QCOMPARE(REDACT_MODES[1].label, QStringLiteral("Weichzeichnen"));
        QCOMPARE(REDACT_MODES[2].id, QStringLiteral("blackout"));
        QCOMPARE(REDACT_MODES[2].label, QStringLiteral("Schwärzen"));
    }

    void reduced_sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("strength");
        QTest::addColumn<QList<QSize>>("sizes");
        // Each side is divided by the strength and rounded down: 100 / 16 gives 6 and 50 / 16
        // gives 3.
        QTest::newRow("pixelate") << QSize(100, 50) << "pixelate" << 16 << QList<QSize> {{6, 3}};
        // Blur reduces twice, the second time to half of the first result: 6 x 3 becomes 3 x 1.
        QTest::newRow("blur") << QSize(100, 50) << "blur" << 16 << QList<QSize> {{6, 3}, {3, 1}};
        // A mode that is not known still hides the content by pixelating, instead of leaving it as
        // it was.
        QTest::newRow("unknown mode pixelates") << QSize(100, 50) << "mosaic" << 16 << QList<QSize> {{6, 3}};
        // 10 / 16 and 7 / 16 are both 0; each side is held at 1, since an image without pixels
        // could not be scaled up again.
        QTest::newRow("smaller than the strength") << QSize(10, 7) << "pixelate" << 16 << QList<QSize> {{1, 1}};
        QTest::newRow("blur never below 1") << QSize(10, 7) << "blur" << 16 << QList<QSize> {{1, 1}, {1, 1}};
        // Strengths below 2 are raised to 2, which also keeps 0 from becoming a divisor and makes
        // sure that something is reduced.
        QTest::newRow("strength 1 acts as 2") << QSize(100, 50) << "pixelate" << 1 << QList<QSize> {{50, 25}};
        QTest::newRow("strength 0 acts as 2") << QSize(100, 50) << "blur" << 0 << QList<QSize> {{50, 25}, {25, 12}};
        QTest::newRow("negative strength") << QSize(100, 50) << "pixelate" << -40 << QList<QSize> {{50, 25}};
        QTest::newRow("huge strength") << QSize(100, 50) << "pixelate" << std::numeric_limits<int>::max()
                                       << QList<QSize> {{1, 1}};
        // Blackout has no reduced image at all, hence the empty list.
        QTest::newRow("blackout") << QSize(100, 50) << "blackout" << 16 << QList<QSize> {};
    }
    void reduced_sizes()
    {
        QFETCH(QSize, size);
        QFETCH(QString, mode);
        QFETCH(int, strength);
        QFETCH(QList<QSize>, sizes);
        // The full name is needed because the slot has the same name and hides the function inside
        // the class. This holds for the other slots named after the function they test;
        // text_rect() has no such slot and is called without it.
        QCOMPARE(pictrove::marks::reduced_sizes(size, mode, strength), sizes);
    }

    void text_padding_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<double>("padding");
        QTest::newRow("8 px") << 8 << 3.0;
        // The padding is 0.18 of the font size but at least 3: 16 px would give 2.88 and is
        // raised, 17 px gives 3.06 and is the first of these rows above the limit.
        QTest::newRow("16 px") << 16 << 3.0;
        QTest::newRow("17 px") << 17 << 3.06;
        QTest::newRow("32 px") << 32 << 5.76;
        QTest::newRow("300 px") << 300 << 54.0;
    }
    void text_padding()
    {
        QFETCH(int, pixels);
        QFETCH(double, padding);
        const TextMark mark {{0, 0}, QStringLiteral("x"), pixel_font(pixels), Qt::white, true};
        QCOMPARE(pictrove::marks::text_padding(mark), padding);
    }

    void text_rect_measures_every_line()
    {
        const QFont font = pixel_font(20);
        const QFontMetricsF metrics(font);
        const TextMark one {{10, 20}, QStringLiteral("Hallo"), font, Qt::white, false};
        // One pixel is added to the width and to the height of the measured text.
        QCOMPARE(text_rect(one),
            QRectF(10, 20, metrics.horizontalAdvance(QStringLiteral("Hallo")) + 1, metrics.lineSpacing() + 1));

        // The line break at the end opens a third, empty line that counts for the height. The
        // width comes from the longest line alone.
        const TextMark lines {{0, 0}, QStringLiteral("kurz\nviel längere Zeile\n"), font, Qt::white, false};
        const QRectF rect = text_rect(lines);
        QCOMPARE(rect.width(), metrics.horizontalAdvance(QStringLiteral("viel längere Zeile")) + 1);
        QCOMPARE(rect.height(), 3 * metrics.lineSpacing() + 1);

        // A text without characters still is one line high and one pixel wide, so its rectangle is
        // never empty.
        const TextMark empty {{5, 5}, QString(), font, Qt::white, false};
        QCOMPARE(text_rect(empty), QRectF(5, 5, 1, metrics.lineSpacing() + 1));
    }

    void text_of_ten_thousand_lines()
    {
        QStringList lines;
        for (int i = 0; i < 10000; ++i)
            lines.append(QStringLiteral("Zeile %1").arg(i));
        const TextMark mark {{0, 0}, lines.join(u'\n'), pixel_font(12), Qt::black, true};
        const QRectF rect = text_rect(mark);
        // The height must come to 10000 line spacings and the one extra pixel, with no drift from
        // adding up so many lines.
        QCOMPARE(rect.height(), 10000 * QFontMetricsF(mark.font).lineSpacing() + 1);
        QVERIFY(pictrove::marks::bounds(mark).contains(rect));
    }

    void box_color_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("box");
        // The box contrasts with the text: dark behind light text, light behind dark text, both
        // partly transparent.
        const QColor dark(0, 0, 0, 170);
        const QColor light(255, 255, 255, 200);
        QTest::newRow("white text") << QColor(Qt::white) << dark;
        QTest::newRow("black text") << QColor(Qt::black) << light;
        // The limit lies between these two rows: a text of HSL lightness 110 still counts as dark,
        // 111 as light. Yellow #ffcc00 has (255 + 0) / 2 = 127 and gets the dark box, the grey
        // #3a3a3c has 59 and gets the light one.
        QTest::newRow("lightness 110") << QColor::fromHsl(0, 0, 110) << light;
        QTest::newRow("lightness 111") << QColor::fromHsl(0, 0, 111) << dark;
        QTest::newRow("yellow") << QColor(QStringLiteral("#ffcc00")) << dark;
        QTest::newRow("dark grey") << QColor(QStringLiteral("#3a3a3c")) << light;
    }
    void box_color()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, box);
        QCOMPARE(pictrove::marks::box_color(text), box);
    }

    void translated_data()
    {
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<Mark>("moved");
        // This has to be the same delta that translated() passes below; the expected marks are
        // reckoned with it.
        const QPointF d(10.5, -2.25);
        QTest::newRow("stroke") << Mark(Stroke {{{0, 0}, {5, 5}}, Qt::red, 3, QList<int> {3, 4}})
                                << Mark(Stroke {{QPointF(0, 0) + d, QPointF(5, 5) + d}, Qt::red, 3, QList<int> {3, 4}});
        // A stroke with an empty list of widths must equal one without a list after the move, as
        // both are drawn with the single width.
        QTest::newRow("stroke with empty widths") << Mark(Stroke {{{1, 1}}, Qt::red, 3, QList<int> {}})
                                                  << Mark(Stroke {{QPointF(1, 1) + d}, Qt::red, 3, std::nullopt});
        QTest::newRow("stroke without points")
            << Mark(Stroke {{}, Qt::red, 3, std::nullopt}) << Mark(Stroke {{}, Qt::red, 3, std::nullopt});
        // The negative width stays negative: moving shifts the corner, 10 + 10.5 and 10 - 2.25,
        // and does not normalise the rectangle.
        QTest::newRow("shape") << Mark(Shape {QRectF(10, 10, -5, 20), Qt::blue, 2})
                               << Mark(Shape {QRectF(20.5, 7.75, -5, 20), Qt::blue, 2});
        QTest::newRow("arrow") << Mark(Arrow {{0, 0}, {10, 10}, Qt::green, 5})
                               << Mark(Arrow {{10.5, -2.25}, {20.5, 7.75}, Qt::green, 5});
        QTest::newRow("badge") << Mark(StepBadge {{3, 4}, 7, Qt::red, 20})
                               << Mark(StepBadge {{13.5, 1.75}, 7, Qt::red, 20});
        QTest::newRow("text") << Mark(TextMark {{1, 2}, QStringLiteral("a"), pixel_font(10), Qt::white, true})
                              << Mark(TextMark {{11.5, -0.25}, QStringLiteral("a"), pixel_font(10), Qt::white, true});
        // A redaction lies on whole pixels, so the delta is rounded first, 10.5 to 11 and -2.25 to
        // -2, which takes the corner from 5, 5 to 16, 3. The size stays 20 x 10.
        QTest::newRow("redaction rounds the delta")
            << Mark(Redaction {QRect(5, 5, 20, 10), QStringLiteral("blur"), 8})
            << Mark(Redaction {QRect(16, 3, 20, 10), QStringLiteral("blur"), 8});
        // The rectangle is given by its corners with the second above and left of the first. Both
        // corners move by 11, -2 and keep their order.
        QTest::newRow("redaction keeps its orientation")
            << Mark(Redaction {QRect(QPoint(30, 30), QPoint(10, 10)), QStringLiteral("blackout"), 8})
            << Mark(Redaction {QRect(QPoint(41, 28), QPoint(21, 8)), QStringLiteral("blackout"), 8});
    }
    void translated()
    {
        QFETCH(Mark, mark);
        QFETCH(Mark, moved);
        // The copy shows that moving returns a new mark and leaves the one passed in as it was.
        const Mark before = mark;
        QVERIFY(pictrove::marks::translated(mark, QPointF(10.5, -2.25)) == moved);
        QVERIFY(mark == before);
    }

    void translated_by_bad_deltas()
    {
        const Mark redaction = Redaction {QRect(0, 0, 10, 10), PIXELATE, 8};
        // A NaN counts as no movement in its direction only; the other direction still moves, with
        // 2.5 rounded to 3.
        QVERIFY(pictrove::marks::translated(redaction, QPointF(NaN, 2.5)) ==
            Mark(Redaction {QRect(0, 3, 10, 10), PIXELATE, 8}));
        // In C++ the conversion of a double outside the range of int is undefined, so such values
        // are held at the limit before the conversion. With left and right on the same number,
        // QRect gives a width of right - left + 1 = 1.
        const auto far = std::get<Redaction>(pictrove::marks::translated(redaction, QPointF(1e300, -INF)));
        QVERIFY(far.rect.left() > 0 && far.rect.top() < 0);
        QCOMPARE(far.rect.width(), 1);  // both edges held at the limit
        // Halves are rounded away from zero in both directions.
        QCOMPARE(rounded_point(QPointF(2.5, -2.5)), QPoint(3, -3));
    }

    void bounds_data()
    {
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QRectF>("rect");
        // QRect counts its right and bottom edges as part of the rectangle, so corners 30 and 10
        // in reverse order mean a width of 10 - 30 + 1 = -19. Normalised, that covers 11 to 29,
        // which is why the result starts at 11 and not at 10.
        QTest::newRow("redaction normalised")
            << Mark(Redaction {QRect(QPoint(30, 40), QPoint(10, 20)), BLUR, 8}) << QRectF(11, 21, 19, 19);
        QTest::newRow("redaction") << Mark(Redaction {QRect(5, 6, 20, 10), BLUR, 8}) << QRectF(5, 6, 20, 10);
        QTest::newRow("zero-size redaction") << Mark(Redaction {QRect(5, 6, 0, 0), BLUR, 8}) << QRectF(5, 6, 0, 0);
        // The rectangle is normalised to 0, 50, 100 x 50 first and then widened by half the line
        // width, 2.5, on each side.
        QTest::newRow("shape") << Mark(Shape {QRectF(100, 100, -100, -50), Qt::red, 5}) << QRectF(-2.5, 47.5, 105, 55);
        // The margin leaves room for the head as well as the line. Both rows fit a head of three
        // times the width but at least 12, plus half the width: 12 + 2 = 14 here, 30 + 5 = 35 in
        // the next row.
        QTest::newRow("arrow width 4") << Mark(Arrow {{50, 10}, {10, 30}, Qt::red, 4})
                                       << QRectF(10, 10, 40, 20).adjusted(-14, -14, 14, 14);
        QTest::newRow("arrow width 10") << Mark(Arrow {{0, 0}, {10, 0}, Qt::red, 10})
                                        << QRectF(0, 0, 10, 0).adjusted(-35, -35, 35, 35);
        QTest::newRow("badge") << Mark(StepBadge {{50, 50}, 1, Qt::red, 14}) << QRectF(34, 34, 32, 32);
        // The points span 10 to 30 and 5 to 40; half the width, 3, is added all round.
        QTest::newRow("stroke width") << Mark(Stroke {{{10, 10}, {30, 5}, {20, 40}}, Qt::red, 6, std::nullopt})
                                      << QRectF(7, 2, 26, 41);
        // With a list of widths the largest entry decides, 10 / 2 = 5, and the single width 6 is
        // not used.
        QTest::newRow("stroke widest entry")
            << Mark(Stroke {{{10, 10}, {30, 10}}, Qt::red, 6, QList<int> {2, 10}}) << QRectF(5, 5, 30, 10);
        // An empty list falls back to the single width 4, so a lone point gets 2 on each side.
        QTest::newRow("stroke empty widths")
            << Mark(Stroke {{{10, 10}}, Qt::red, 4, QList<int> {}}) << QRectF(8, 8, 4, 4);
        // Without points there is nothing to enclose, and the result is a null rectangle without
        // any margin.
        QTest::newRow("stroke without points") << Mark(Stroke {{}, Qt::red, 4, std::nullopt}) << QRectF();
    }
    void bounds()
    {
        QFETCH(Mark, mark);
        QFETCH(QRectF, rect);
        QCOMPARE(pictrove::marks::bounds(mark), rect);
    }

    void bounds_of_text_is_the_box()
    {
        const TextMark mark {{10, 10}, QStringLiteral("Text"), pixel_font(40), Qt::white, false};
        const double padding = 0.18 * 40;
        // The padding belongs to the bounds even though the flag of this mark is false: 7.2 to the
        // left and right, and half of it, 3.6, above and below.
        QCOMPARE(pictrove::marks::bounds(mark), text_rect(mark).adjusted(-padding, -padding / 2, padding, padding / 2));
    }

    void bounds_of_extreme_redactions()
    {
        const Redaction huge {
            QRect(QPoint(std::numeric_limits<int>::min(), 0), QPoint(std::numeric_limits<int>::max(), 0)), BLUR, 8};
        // The width is 2 to the power of 32, which does not fit into the int that QRect::width()
        // returns, so it has to be reckoned in a wider type.
        QCOMPARE(pictrove::marks::bounds(huge).width(), 4294967296.0);
    }

    void near_shape_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<int>("width");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("hit");
        // A 100 x 100 rectangle of width 4 with tolerance 4: reach 6 on either side of the outline.
        QTest::newRow("on the left edge") << SQUARE << 4 << QPointF(0, 50) << true;
        // The reach itself still counts as a hit; the next row lies half a pixel beyond it.
        QTest::newRow("6 outside") << SQUARE << 4 << QPointF(-6, 50) << true;
        QTest::newRow("6.5 outside") << SQUARE << 4 << QPointF(-6.5, 50) << false;
        QTest::newRow("6 inside") << SQUARE << 4 << QPointF(6, 50) << true;
        QTest::newRow("6.5 inside") << SQUARE << 4 << QPointF(6.5, 50) << false;
        QTest::newRow("6 inside the right edge") << SQUARE << 4 << QPointF(94, 50) << true;
        QTest::newRow("6 below") << SQUARE << 4 << QPointF(50, 106) << true;
        QTest::newRow("7 below") << SQUARE << 4 << QPointF(50, 107) << false;
        // Only the outline can be hit, so what lies inside a large shape stays reachable.
        QTest::newRow("centre") << SQUARE << 4 << QPointF(50, 50) << false;
        // The corner of the reach is square and not round: this point is about 8.5 from the corner
        // of the shape and still hits.
        QTest::newRow("outer corner") << SQUARE << 4 << QPointF(106, -6) << true;
        QTest::newRow("un-normalised") << QRectF(100, 100, -100, -100) << 4 << QPointF(-6, 50) << true;
        QTest::newRow("un-normalised centre") << QRectF(100, 100, -100, -100) << 4 << QPointF(50, 50) << false;
        // Taking 6 off each side of 10 leaves less than nothing, so there is no inner area that
        // could be missed.
        QTest::newRow("small rectangle hit all over") << QRectF(0, 0, 10, 10) << 4 << QPointF(5, 5) << true;
        // 12 - 2 * 6 is exactly 0, and a hollow without width no longer excludes its middle.
        QTest::newRow("12 wide: inner rectangle gone") << QRectF(0, 0, 12, 100) << 4 << QPointF(6, 50) << true;
        QTest::newRow("zero size") << QRectF(20, 20, 0, 0) << 4 << QPointF(26, 20) << true;
        QTest::newRow("NaN position") << SQUARE << 4 << QPointF(NaN, 50) << false;
    }
    void near_shape()
    {
        QFETCH(QRectF, rect);
        QFETCH(int, width);
        QFETCH(QPointF, pos);
        QFETCH(bool, hit);
        QCOMPARE(pictrove::marks::near_shape(Shape {rect, Qt::red, width}, pos, 4), hit);
    }

    void near_stroke_data()
    {
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("hit");
        const Mark dot = Stroke {{{10, 10}}, Qt::red, 6, std::nullopt};
        const Mark line = Stroke {{{0, 0}, {100, 0}}, Qt::red, 6, std::nullopt};
        const Mark tapered = Stroke {{{0, 0}, {100, 0}, {200, 0}}, Qt::red, 6, QList<int> {2, 2, 20}};
        // One width fewer than there are points.
        const Mark short_widths = Stroke {{{0, 0}, {100, 0}, {200, 0}}, Qt::red, 6, QList<int> {2, 12}};
        const Mark repeated = Stroke {{{50, 50}, {50, 50}}, Qt::red, 2, std::nullopt};
        // tolerance 2: reach = width / 2 + 2
        QTest::newRow("dot within reach") << dot << QPointF(15, 10) << true;
        QTest::newRow("dot outside reach") << dot << QPointF(15.5, 10) << false;
        QTest::newRow("line side") << line << QPointF(50, 5) << true;
        QTest::newRow("line beyond side") << line << QPointF(50, 5.5) << false;
        // The ends are round: 4 past the end and 3 to the side is a distance of exactly 5.
        QTest::newRow("line past its end") << line << QPointF(104, 3) << true;
        QTest::newRow("line far past its end") << line << QPointF(106, 0) << false;
        QTest::newRow("thin segment") << tapered << QPointF(50, 3) << true;
        QTest::newRow("thin segment missed") << tapered << QPointF(50, 3.5) << false;
        // A segment takes the width stored for its end point, here 20, so the reach is 10 + 2 =
        // 12; the segment before it ends on width 2 and reaches only 3.
        QTest::newRow("wide segment uses its end width") << tapered << QPointF(150, 12) << true;
        QTest::newRow("wide segment missed") << tapered << QPointF(150, 12.5) << false;
        // Where the list is too short, its last width goes on: 12 / 2 + 2 = 8.
        QTest::newRow("short widths use the last") << short_widths << QPointF(150, 8) << true;
        // Two equal points have no direction to project on, and dividing by their length would be
        // dividing by zero; the distance to the point counts instead, 1 + 2 = 3.
        QTest::newRow("zero-length segment") << repeated << QPointF(53, 50) << true;
        QTest::newRow("zero-length segment missed") << repeated << QPointF(53.5, 50) << false;
        QTest::newRow("no points") << Mark(Stroke {{}, Qt::red, 6, std::nullopt}) << QPointF(0, 0) << false;
        QTest::newRow("NaN point") << Mark(Stroke {{{NaN, 0}, {10, 0}}, Qt::red, 6, std::nullopt}) << QPointF(5, 0)
                                   << false;
    }
    void near_stroke()
    {
        QFETCH(Mark, mark);
        QFETCH(QPointF, pos);
        QFETCH(bool, hit);
        // The column holds a Mark, the registered type, and std::get would throw if a row held
        // another kind.
        QCOMPARE(pictrove::marks::near_stroke(std::get<Stroke>(mark), pos, 2), hit);
    }

    void near_arrow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("hit");
        // From (0, 0) to (100, 0), tolerance 2.
        QTest::newRow("head disc, width 2") << 2 << QPointF(100, 14) << true;
        QTest::newRow("beyond head disc") << 2 << QPointF(100, 14.5) << false;
        QTest::newRow("behind the tip") << 2 << QPointF(113, 0) << true;
        // The shaft reaches at least 4 to each side of its middle, so thin arrows can be picked
        // up: 4 + 2 = 6. At width 20 half the width is more, 10 + 2 = 12.
        QTest::newRow("shaft at least 4 wide") << 2 << QPointF(50, 6) << true;
        QTest::newRow("shaft missed") << 2 << QPointF(50, 6.5) << false;
        // The position is near the start because the wide head covers everything within 62 of the
        // tip; at x = 20 only the shaft can answer.
        QTest::newRow("wide shaft") << 20 << QPointF(20, 12) << true;
        QTest::newRow("wide shaft missed") << 20 << QPointF(20, 12.5) << false;
        QTest::newRow("wide head") << 20 << QPointF(100, 62) << true;
        QTest::newRow("start") << 2 << QPointF(-6, 0) << true;
        QTest::newRow("before the start") << 2 << QPointF(-6.5, 0) << false;
    }
    void near_arrow()
    {
        QFETCH(int, width);
        QFETCH(QPointF, pos);
        QFETCH(bool, hit);
        QCOMPARE(pictrove::marks::near_arrow(Arrow {{0, 0}, {100, 0}, Qt::red, width}, pos, 2), hit);
    }

    void snap_arrow_angle_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("snapped");
        // The arrow turns to the nearest direction and keeps its length, so the end lies slightly
        // farther right than 100.
        QTest::newRow("100 right, 10 down") << QPointF(0, 0) << QPointF(100, 10) << QPointF(std::hypot(100, 10), 0);
        // 30 across and 28 down is about 43 degrees and turns to 45. The length of about 41.04 is
        // spread evenly, 29.02 each way, which puts the end near 39.02, 39.02.
        QTest::newRow("nearly diagonal") << QPointF(10, 10) << QPointF(40, 38)
                                         << QPointF(10, 10) + QPointF(1, 1) * (std::hypot(30, 28) / std::sqrt(2.0));
        QTest::newRow("up is negative y") << QPointF(0, 0) << QPointF(3, -50) << QPointF(0, -std::hypot(3, 50));
        QTest::newRow("left") << QPointF(0, 0) << QPointF(-50, 5) << QPointF(-std::hypot(50, 5), 0);
        // Without a length there is no angle, and the point is returned unchanged.
        QTest::newRow("same point") << QPointF(5, 5) << QPointF(5, 5) << QPointF(5, 5);
    }
    void snap_arrow_angle()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QPointF, snapped);
        const QPointF result = pictrove::marks::snap_arrow_angle(start, end);
        // Sine and cosine leave tiny remainders where a 0 is expected, so the difference is held
        // against a fixed bound.
        QVERIFY2(std::abs(result.x() - snapped.x()) < 1e-9 && std::abs(result.y() - snapped.y()) < 1e-9,
            qPrintable(QStringLiteral("%1, %2").arg(result.x()).arg(result.y())));
        // This is reckoned from the input and not from the expected point, so it checks the rule
        // of the kept length on its own.
        QVERIFY(std::abs(QLineF(start, result).length() - QLineF(start, end).length()) < 1e-9);
    }

    void square_rect_data()
    {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("square");
        QTest::addColumn<QRectF>("rect");
        // The longer side decides: 10 left and 30 down give a side of 30, which grows from the
        // origin in the direction of the drag, to x = 50 - 30 = 20.
        QTest::newRow("square left and down") << QPointF(50, 50) << QPointF(40, 80) << true << QRectF(20, 50, 30, 30);
        // Without the square the drag is only normalised, so width and height are positive
        // whichever way it went.
        QTest::newRow("free") << QPointF(50, 50) << QPointF(40, 80) << false << QRectF(40, 50, 10, 30);
        QTest::newRow("square up and right") << QPointF(0, 0) << QPointF(10, -4) << true << QRectF(0, -10, 10, 10);
        // A drag straight up has no horizontal direction; the square then grows to the right, from
        // x = 0 to 7.
        QTest::newRow("zero counts as positive") << QPointF(0, 0) << QPointF(0, -7) << true << QRectF(0, -7, 7, 7);
        QTest::newRow("no drag") << QPointF(3, 3) << QPointF(3, 3) << true << QRectF(3, 3, 0, 0);
    }
    void square_rect()
    {
        QFETCH(QPointF, origin);
        QFETCH(QPointF, pos);
        QFETCH(bool, square);
        QFETCH(QRectF, rect);
        QCOMPARE(pictrove::marks::square_rect(origin, pos, square), rect);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestMarks)
#include "test_marks.moc"
