// Painting marks and burning them into an image: reviewed reference pictures for every kind of
// mark, and the exact pixel rules of rendering and redaction.
//
// PICTROVE_UPDATE_REFERENCES=1 rewrites the pictures in reference/ from the current rendering;
// look at every changed picture before committing it.
#include "editor/marks.h"

#include "editor/editor_helpers.h"
#include "editor/tools.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QDir>
#include <QPainter>

#include <cmath>
#include <limits>

using namespace pictrove::marks;
using namespace pictrove::testing;
using pictrove::editor::SWATCHES;

// QTest keeps every table value in a QVariant, so addColumn<MarkList> and QFETCH(MarkList, ...)
// need this declaration. It has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(MarkList)

namespace {

// NaN and INF stand for coordinates no sane drag would give. The tables below put them into
// points, radii and rectangles, where comparisons with NaN are false and range checks can
// therefore miss it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The fill is needed because a new QImage holds uninitialised pixels. On this background the alpha
// of a pixel comes from the marks alone, which lets tests measure coverage and overlap directly.
QImage transparent_image(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QColor color(const char *hex)
{
    return QColor(QString::fromLatin1(hex));
}

// Distinct runs of equal columns (or rows) of an image.
int column_runs(const QImage &image)
{
    // The count starts at 1 for the run that the first column opens. Each column that differs from
    // its left neighbour in at least one pixel opens another, and the break keeps it from being
    // counted once per differing pixel. A mosaic six blocks wide gives 6.
    int runs = 1;
    for (int x = 1; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != image.pixel(x - 1, y)) {
                ++runs;
                break;
            }
        }
    }
    return runs;
}

int row_runs(const QImage &image)
{
    // The quarter turn makes columns out of rows. It may reverse their order, which does not
    // change the number of runs.
    return column_runs(image.transformed(QTransform().rotate(90)));
}

}  // namespace

// Qt Test calls the private slots as tests. A slot whose name ends in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row, so the two must be
// renamed together.
class TestMarksRender : public QObject {
    Q_OBJECT

private slots:
    // Text marks and badge digits depend on the glyphs of the fonts, so other fonts would change
    // the pictures. A failure in initTestCase stops the whole class before any picture is
    // compared.
    void initTestCase() { QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded"); }

    // The row name is also the name of the reference picture, passed on through currentDataTag().
    // Renaming a row therefore makes the test look for a picture of the new name.
    void reference_pictures_data()
    {
        QTest::addColumn<MarkList>("marks");
        const QColor red = color("#ff3b30");
        // QList<int>(6, 6) in parentheses is six entries of value 6, one for each of the six
        // points. Braces would make a list of only two widths, which no longer matches the points.
        QTest::newRow("stroke") << MarkList {
            Stroke {{{20, 70}, {45, 25}, {70, 75}, {95, 30}, {120, 70}, {140, 40}}, red, 6, QList<int>(6, 6)}};
        QList<QPointF> curve;
        QList<int> widths;
        // Thirteen points run from x = 15 to 15 + 12 * 10.5 = 141 with y between 20 and 80, so the
        // curve stays inside the 160 x 100 test image. The widths grow from 2 to 14, one for each
        // point.
        for (int i = 0; i <= 12; ++i) {
            curve.append(QPointF(15 + i * 10.5, 50 + 30 * std::sin(i / 2.0)));
            widths.append(2 + i);
        }
        QTest::newRow("stroke_widths") << MarkList {Stroke {curve, color("#34c759"), 2, widths}};
        QTest::newRow("stroke_dot") << MarkList {Stroke {{{80, 50}}, color("#ffcc00"), 24, std::nullopt}};
        // The first rectangle has a negative size, as if dragged up and to the left. It spans x 20
        // to 140 and y 15 to 85, and has to be drawn like the same area given the usual way round.
        QTest::newRow("shape") << MarkList {
            Shape {QRectF(140, 85, -120, -70), color("#0a84ff"), 4}, Shape {QRectF(60, 40, 40, 20), red, 1}};
        QTest::newRow("arrow") << MarkList {
            Arrow {{20, 85}, {140, 20}, red, 5}, Arrow {{20, 20}, {60, 20}, color("#ffffff"), 2}};
        QTest::newRow("badges") << MarkList {StepBadge {{30, 50}, 1, red, 14},
            StepBadge {{75, 50}, 2, color("#ffffff"), 14}, StepBadge {{125, 50}, 12, color("#3a3a3c"), 24}};
        QTest::newRow("text_box") << MarkList {
            TextMark {{20, 20}, QStringLiteral("Hallo\nSchöne Welt"), pixel_font(20, true), Qt::white, true}};
        QTest::newRow("text") << MarkList {
            TextMark {{10, 35}, QStringLiteral("Größe ändern"), pixel_font(20, false, true), Qt::black, false}};
        QTest::newRow("redact_pixelate") << MarkList {Redaction {QRect(30, 20, 100, 60), PIXELATE, 16}};
        QTest::newRow("redact_blur") << MarkList {Redaction {QRect(30, 20, 100, 60), BLUR, 16}};
        QTest::newRow("redact_blackout") << MarkList {Redaction {QRect(30, 20, 100, 60), BLACKOUT, 16}};
        // A redaction hides what lies below it and nothing above it.
        QTest::newRow("redact_order") << MarkList {
            TextMark {{12, 24}, QStringLiteral("geheim"), pixel_font(24, true), Qt::white, true},
            Redaction {QRect(QPoint(110, 90), QPoint(5, 20)), PIXELATE, 8},
            TextMark {{30, 60}, QStringLiteral("lesbar"), pixel_font(24, true), Qt::black, true}};
    }
    void reference_pictures()
    {
        QFETCH(MarkList, marks);
        compare_with_reference(QString::fromLatin1(QTest::currentDataTag()), render(test_image(), marks));
    }

    void reference_placeholder()
    {
        QImage image = render(test_image(), {});
        QPainter painter(&image);
        paint_redaction_placeholder(painter, QRect(30, 20, 100, 60));
        // The painter has to be ended before the image is compared, so that all drawing has
        // reached the pixels and nothing still paints on the image.
        painter.end();
        compare_with_reference(QStringLiteral("placeholder"), image);
    }

    void empty_list_is_an_exact_argb_copy_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("rgb32") << int(QImage::Format_RGB32);
        QTest::newRow("rgb888") << int(QImage::Format_RGB888);
        QTest::newRow("argb32") << int(QImage::Format_ARGB32);
        QTest::newRow("argb32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied);
    }
    void empty_list_is_an_exact_argb_copy()
    {
        QFETCH(int, format);
        QImage base = test_image().convertToFormat(QImage::Format(format));
        // copy() makes a deep copy. A plain assignment would share the pixel buffer with base, and
        // a write that went round the detaching of QImage would then change both and stay
        // unnoticed by the last comparison.
        const QImage original = base.copy();
        const QImage result = render(base, {});
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        QCOMPARE(result, base.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(base, original);
    }

    void the_base_is_left_untouched()
    {
        const QImage base = test_image().convertToFormat(QImage::Format_ARGB32);
        const QImage original = base.copy();
        const QImage result =
            render(base, {Redaction {QRect(0, 0, 50, 50), BLACKOUT, 8}, Shape {QRectF(10, 10, 100, 50), Qt::red, 4}});
        QCOMPARE(base, original);
        // Without this check, a render() that painted nothing would also pass the test for an
        // untouched base.
        QVERIFY(result != base);
    }

    void null_base_gives_a_null_image()
    {
        QVERIFY(render(QImage(), {Shape {QRectF(0, 0, 10, 10), Qt::red, 2}}).isNull());
    }

    // The third column is the area that may change: the redaction cut to the 160 x 100 image. For
    // example, 100 x 100 pixels at (120, 70) leave 40 x 30. An empty QRect means that no pixel may
    // change.
    void redaction_changes_only_inside_the_image_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QRect>("changed");
        QTest::newRow("partly outside, blackout") << QRect(-20, -20, 60, 60) << BLACKOUT << QRect(0, 0, 40, 40);
        QTest::newRow("partly outside, pixelate") << QRect(120, 70, 100, 100) << PIXELATE << QRect(120, 70, 40, 30);
        QTest::newRow("partly outside, blur") << QRect(-30, 50, 60, 100) << BLUR << QRect(0, 50, 30, 50);
        QTest::newRow("wholly outside") << QRect(200, 0, 50, 50) << BLACKOUT << QRect();
        QTest::newRow("wholly outside, negative") << QRect(-80, -80, 50, 50) << PIXELATE << QRect();
        QTest::newRow("zero size") << QRect(50, 50, 0, 0) << BLACKOUT << QRect();
        QTest::newRow("zero width") << QRect(50, 50, 0, 30) << BLACKOUT << QRect();
        // The corners are given in reverse. QRect stores an inclusive right and bottom edge, so
        // the width is 30 - 59 + 1 = -28. Put the right way round as QRect::normalized() does,
        // this covers x 31 to 58, leaving out both stored corners.
        QTest::newRow("dragged the other way")
            << QRect(QPoint(59, 49), QPoint(30, 20)) << BLACKOUT << QRect(31, 21, 28, 28);
        // The width of this rectangle, right - left + 1, is 2^32 and does not fit in an int, so
        // the cut to the image must not rely on width(). The bottom edge 10 is inclusive, which
        // leaves 11 rows.
        QTest::newRow("at the integer limits")
            << QRect(QPoint(std::numeric_limits<int>::min(), std::numeric_limits<int>::min()),
                   QPoint(std::numeric_limits<int>::max(), 10))
            << BLACKOUT << QRect(0, 0, 160, 11);
    }
    void redaction_changes_only_inside_the_image()
    {
        QFETCH(QRect, rect);
        QFETCH(QString, mode);
        QFETCH(QRect, changed);
        const QImage base = test_image();
        const QImage plain = render(base, {});
        const QImage result = render(base, {Redaction {rect, mode, 16}});
        QCOMPARE(result.size(), base.size());
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                if (!changed.contains(x, y) && result.pixel(x, y) != plain.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1, %2 outside the redaction changed").arg(x).arg(y)));
            }
        }
        // For an empty area the loop above has already compared the whole image, since an empty
        // rectangle contains no pixel. There is nothing inside left to check.
        if (changed.isEmpty())
            return;
        // The expected pixels are computed from the visible part alone. Redacting the full
        // rectangle first and cutting it afterwards would place the blocks differently and mix in
        // pixels from beyond the edge, which copy() fills as transparent.
        const QImage expected = redact_image(plain.copy(changed), mode, 16).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(result.copy(changed), expected);
        // More than half of the area must differ from the plain picture, for example over 800 of
        // 1600 pixels for a 40 x 40 area. This rules out a redaction that leaves its area as it
        // was.
        QVERIFY(differing_pixels(result, plain, changed) > changed.width() * changed.height() / 2);
    }

    void a_redaction_hides_what_lies_below_and_nothing_above()
    {
        const QImage base = test_image();
        const TextMark text {{20, 30}, QStringLiteral("geheim"), pixel_font(28, true), Qt::white, true};
        // toAlignedRect() rounds outwards, and two more pixels on each side leave room for
        // antialiased edges. The text has to lie wholly inside the area, because a single glyph
        // pixel outside would break the exact comparison of {text, black} with {black}.
        const QRect area = bounds(text).toAlignedRect().adjusted(-2, -2, 2, 2);
        const Redaction black {area, BLACKOUT, 16};
        const Redaction mosaic {area, PIXELATE, 16};

        // Listed after the text: the text is gone.
        QCOMPARE(render(base, {text, black}), render(base, {black}));
        const QImage with_text = render(base, {text});
        const QImage hidden = render(base, {text, mosaic});
        // The mosaic must be made from the picture with the text already painted, not from the
        // base. Reading the base instead would drop the text and give other block colours.
        QCOMPARE(
            hidden.copy(area), redact_image(with_text.copy(area), PIXELATE, 16).convertToFormat(QImage::Format_ARGB32));
        // The number of changed pixels in the whole image equals the number inside the area, so
        // none lies outside it.
        QCOMPARE(differing_pixels(hidden, with_text, hidden.rect()), differing_pixels(hidden, with_text, area));

        // Listed before it: the text stays readable on top.
        const QImage readable = render(base, {black, text});
        QVERIFY(differing_pixels(readable, render(base, {black}), area, 48) > 200);
        // Rendering both marks in one pass must equal rendering the text onto the finished
        // blackout. The list order alone decides what covers what.
        QCOMPARE(readable.copy(area), render(render(base, {black}), {text}).copy(area));
    }

    void redaction_replaces_translucent_pixels()
    {
        QImage base = test_image().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < base.height(); ++y) {
            for (int x = 0; x < base.width(); ++x) {
                const QRgb p = base.pixel(x, y);
                // Every pixel gets alpha 100, so that what is below would remain visible through
                // anything blended on top.
                base.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), 100));
            }
        }
        const QRect area(20, 20, 80, 40);
        // The redacted part has to replace the pixels instead of being blended over them. Blending
        // alpha 100 over alpha 100 would give 100 + 100 * 155 / 255, about 161, and the original
        // would still contribute to the colour.
        const QImage blurred = render(base, {Redaction {area, PIXELATE, 8}});
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                QVERIFY2(std::abs(qAlpha(blurred.pixel(x, y)) - 100) <= 1, "the original shows through the redaction");
        }
        // Blackout does not take over the alpha of the base: the result is opaque black even where
        // the picture was translucent.
        const QImage black = render(base, {Redaction {area, BLACKOUT, 8}});
        QCOMPARE(black.pixel(area.center()), qRgba(0, 0, 0, 255));
    }

    void marks_are_placed_in_image_pixels_whatever_the_pixel_ratio()
    {
        QImage base = test_image(40, 40);
        // A QPainter on an image of ratio 2 scales its coordinates, so a 10 x 10 redaction would
        // cover pixels 0 to 19. Marks count in image pixels instead: (9, 9) is the last black
        // pixel on the diagonal and (10, 10) is unchanged, while the ratio is kept in the result.
        base.setDevicePixelRatio(2);
        const QImage result = render(base, {Redaction {QRect(0, 0, 10, 10), BLACKOUT, 8}});
        QCOMPARE(result.devicePixelRatio(), 2.0);
        QCOMPARE(result.pixel(9, 9), qRgba(0, 0, 0, 255));
        QCOMPARE(result.pixel(10, 10), render(base, {}).pixel(10, 10));
    }

    void pixelation_reduces_to_the_computed_size()
    {
        const QImage part = test_image(100, 50);
        const QImage result = redact_image(part, PIXELATE, 16);
        QCOMPARE(result.size(), QSize(100, 50));
        // A strength of 16 divides the size and drops the fraction: 100 / 16 = 6.25 gives 6
        // columns of blocks and 50 / 16 = 3.125 gives 3 rows. The result is scaled back to 100 x
        // 50 without smoothing, so the blocks can be counted as runs.
        QCOMPARE(column_runs(result), 6);
        QCOMPARE(row_runs(result), 3);

        // Both sides are shorter than one block of 16. The reduced size must not become 0, so the
        // whole part turns into a single colour.
        const QImage small = redact_image(test_image(10, 7), PIXELATE, 16);
        QCOMPARE(small.size(), QSize(10, 7));
        QCOMPARE(column_runs(small), 1);
        QCOMPARE(row_runs(small), 1);
    }

    void blur_reduces_twice()
    {
        const QImage result = redact_image(test_image(100, 50), BLUR, 16);
        QCOMPARE(result.size(), QSize(100, 50));
        // Reduced to 3 x 1 before it is scaled back smoothly: every row alike, the columns blend.
        QCOMPARE(row_runs(result), 1);
        // A plain enlargement of three columns would give only three runs. More than 20 shows that
        // the scaling back is smooth.
        QVERIFY(column_runs(result) > 20);
        // At half the strength more than one row is left after the reduction, so the rows differ
        // again. The single row above thus comes from the strength and not from the picture.
        QCOMPARE(row_runs(redact_image(test_image(100, 50), BLUR, 8)) > 1, true);
    }

    void strength_below_two_acts_as_two()
    {
        const QImage part = test_image(60, 40);
        for (const QString &mode : {PIXELATE, BLUR}) {
            const QImage two = redact_image(part, mode, 2);
            for (int strength : {1, 0, -5, std::numeric_limits<int>::min()})
                QCOMPARE(redact_image(part, mode, strength), two);
            // Strength 3 must look different from 2. Otherwise a redaction that ignored its
            // strength would pass the comparisons above.
            QVERIFY(redact_image(part, mode, 3) != two);
        }
    }

    void blackout_ignores_the_strength()
    {
        const QImage part = test_image(30, 20);
        QImage black(30, 20, QImage::Format_ARGB32);
        black.fill(qRgba(0, 0, 0, 255));
        for (int strength : {-1, 0, 2, 64})
            QCOMPARE(redact_image(part, BLACKOUT, strength), black);
        // A null image comes back null in both modes, and blackout does not create a black picture
        // out of nothing.
        QVERIFY(redact_image(QImage(), PIXELATE, 8).isNull());
        QVERIFY(redact_image(QImage(), BLACKOUT, 8).isNull());
    }

    void marks_that_paint_nothing_data()
    {
        QTest::addColumn<MarkList>("marks");
        // The length is the square root of 0.5² + 0.5², about 0.71, and so below one pixel. The
        // limit itself still paints: an_arrow_of_one_pixel_paints() checks a length of exactly 1.
        QTest::newRow("arrow below 1 px") << MarkList {Arrow {{10, 10}, {10.5, 10.5}, Qt::red, 8}};
        QTest::newRow("arrow of no length") << MarkList {Arrow {{10, 10}, {10, 10}, Qt::red, 8}};
        // The box is switched on for the blank texts. Text without a visible character must leave
        // no empty box behind either.
        QTest::newRow("text of spaces") << MarkList {
            TextMark {{10, 10}, QStringLiteral("   "), pixel_font(20), Qt::red, true}};
        QTest::newRow("text of line feeds")
            << MarkList {TextMark {{10, 10}, QStringLiteral("\n\n"), pixel_font(20), Qt::red, true}};
        QTest::newRow("empty text") << MarkList {TextMark {{10, 10}, QString(), pixel_font(20), Qt::red, true}};
        QTest::newRow("stroke without points") << MarkList {Stroke {{}, Qt::red, 8, std::nullopt}};
        // One NaN coordinate drops the whole stroke. The valid first point is not painted as a
        // dot.
        QTest::newRow("NaN stroke point") << MarkList {Stroke {{{10, 10}, {NaN, 20}}, Qt::red, 8, std::nullopt}};
        QTest::newRow("NaN arrow") << MarkList {Arrow {{10, 10}, {NaN, NaN}, Qt::red, 8}};
        QTest::newRow("infinite shape") << MarkList {Shape {QRectF(0, 0, INF, 10), Qt::red, 8}};
        QTest::newRow("NaN badge") << MarkList {StepBadge {{NaN, 10}, 1, Qt::red, 14}};
        QTest::newRow("NaN badge radius") << MarkList {StepBadge {{10, 10}, 1, Qt::red, NaN}};
        QTest::newRow("NaN text position")
            << MarkList {TextMark {{10, NaN}, QStringLiteral("x"), pixel_font(20), Qt::red, true}};
    }
    void marks_that_paint_nothing()
    {
        QFETCH(MarkList, marks);
        const QImage base = test_image();
        // The comparison is with an empty rendering and not with the base, because render()
        // converts to ARGB32 and QImage also compares formats.
        QCOMPARE(render(base, marks), render(base, {}));
    }

    void an_arrow_of_one_pixel_paints()
    {
        const QImage base = test_image();
        QVERIFY(render(base, {Arrow {{10, 10}, {11, 10}, Qt::red, 4}}) != render(base, {}));
    }

    void a_stroke_of_one_width_is_one_path()
    {
        // Translucent ink: where segments meet, separately drawn segments would overlap.
        const QColor ink(0, 0, 255, 128);
        const QList<QPointF> corner {{10, 50}, {50, 50}, {50, 10}};
        const QImage path = render(transparent_image(60, 60), {Stroke {corner, ink, 10, QList<int> {10, 10, 10}}});
        // The last width of 11 is enough to make the widths unequal, which switches to drawing
        // segment by segment. The picture of equal widths is drawn as one path.
        const QImage segments = render(transparent_image(60, 60), {Stroke {corner, ink, 10, QList<int> {10, 10, 11}}});
        QVERIFY(std::abs(qAlpha(path.pixel(50, 50)) - 128) <= 2);
        // Two layers of alpha 128 add up to 128 + 128 * 127 / 255, about 192, where the segments
        // meet at the corner. A single path covers that pixel once and stays at 128.
        QVERIFY(qAlpha(segments.pixel(50, 50)) > 170);
        QVERIFY(std::abs(qAlpha(path.pixel(30, 50)) - 128) <= 2);
    }

    void each_segment_takes_the_width_of_its_end_point()
    {
        const QList<QPointF> line {{10, 50}, {50, 50}, {90, 50}};
        // The second segment takes the width 20 and covers y 40 to 60, while the first takes 2 and
        // covers y 49 to 51. So y = 56 is painted at x = 70 and clear at x = 30, which also lies
        // beyond a round cap reaching back to x = 40.
        const QImage image = render(transparent_image(100, 100), {Stroke {line, Qt::red, 4, QList<int> {2, 2, 20}}});
        QCOMPARE(qAlpha(image.pixel(30, 56)), 0);
        QCOMPARE(image.pixel(70, 56), qRgba(255, 0, 0, 255));
        // Widths that do not match the points: one pen of the first width.
        const QImage mismatched = render(transparent_image(100, 100), {Stroke {line, Qt::red, 4, QList<int> {20, 2}}});
        // Two widths for three points cannot be assigned, so the first one, 20, applies to the
        // whole line. With the stroke's own width of 4, y = 56 would stay clear.
        QCOMPARE(mismatched.pixel(30, 56), qRgba(255, 0, 0, 255));
        QCOMPARE(mismatched.pixel(70, 56), qRgba(255, 0, 0, 255));
    }

    void badge_numbers_are_white_except_on_white()
    {
        for (const QString &swatch : SWATCHES) {
            const QColor fill(swatch);
            const QImage image = render(transparent_image(80, 80), {StepBadge {{40, 40}, 8, fill, 30}});
            // fill.rgb() is opaque, so the alpha bits of the pixel are set before comparing. Only
            // the colour matters here.
            QCOMPARE(image.pixel(40, 20) | 0xff000000, fill.rgb());  // inside, clear of the digit
            double luminance = 0;
            int count = 0;
            // The corners of this 40 x 40 window are about 28.3 pixels from the centre, inside the
            // radius of 30. The loop therefore meets the fill and the digit but not the
            // transparent surroundings.
            for (int y = 20; y < 60; ++y) {
                for (int x = 20; x < 60; ++x) {
                    const QRgb p = image.pixel(x, y);
                    if (channel_difference(p, fill.rgb()) > 100) {
                        luminance += qGray(p);
                        ++count;
                    }
                }
            }
            // This also has to come before the division. With no digit pixels the average would be
            // 0 / 0, and NaN > 128 is false, which would pass for a dark digit on the white
            // swatch.
            QVERIFY2(count > 30, qPrintable(swatch));
            const bool white_number = luminance / count > 128;
            QVERIFY2(white_number == (swatch != QStringLiteral("#ffffff")), qPrintable(swatch));
        }
    }

    void text_boxes_contrast_with_the_text()
    {
        for (const auto &[text_color, box] : {std::pair {QColor(Qt::white), qRgba(0, 0, 0, 170)},
                 std::pair {QColor(Qt::black), qRgba(255, 255, 255, 200)}}) {
            const TextMark mark {{30, 30}, QStringLiteral("Box"), pixel_font(32), text_color, true};
            const QImage image = render(transparent_image(200, 120), {mark});
            const QRectF rect = text_rect(mark);
            const double padding = text_padding(mark);
            // One pixel inside the padded left edge lies between the edge and the letters, so only
            // the box colour is there. On the transparent image the box keeps its own alpha. Two
            // pixels further out than the edge, nothing may be painted.
            QCOMPARE(image.pixel(int(rect.left() - padding + 1), int(rect.center().y())), box);
            QCOMPARE(qAlpha(image.pixel(int(rect.left() - padding - 2), int(rect.center().y()))), 0);
        }
    }

    void placeholder_hatches_inside_its_rectangle()
    {
        QImage image = transparent_image(40, 30);
        QPainter painter(&image);
        const QRect rect(4, 6, 32, 16);
        paint_redaction_placeholder(painter, rect);
        // The pen is read while the painter is still active. After end() the painter no longer
        // holds the state that should be checked.
        const QPen before = painter.pen();
        painter.end();
        QCOMPARE(before, QPen());  // the painter's state is restored
        const QRgb fill = qRgba(8, 10, 12, 200);
        const QRgb line = QColor(pictrove::theme::SAFELIGHT).rgb();
        int lines = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (!rect.contains(x, y)) {
                    QVERIFY2(qAlpha(p) == 0, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
                    continue;
                }
                // The translucent fill may be off by one from rounding, but a line pixel must
                // match exactly. In-between colours fail, so the hatching has to be drawn without
                // antialiasing.
                QVERIFY2(channel_difference(p, fill) <= 1 || p == line,
                    qPrintable(QStringLiteral("%1, %2: %3").arg(x).arg(y).arg(p, 8, 16)));
                lines += p == line ? 1 : 0;
            }
        }
        QVERIFY(lines > 40);
        // The first line starts at the bottom-left corner and rises to the right at 45 degrees.
        QCOMPARE(image.pixel(rect.left(), rect.bottom()), line);
        QVERIFY(image.pixel(rect.left() + 8, rect.bottom()) == line);
    }

    void placeholder_of_a_huge_rectangle_paints_only_what_is_seen()
    {
        QImage image = transparent_image(100, 100);
        QPainter painter(&image);
        QElapsedTimer timer;
        timer.start();
        // Hatching this square of a thousand million pixels a side from edge to edge would take
        // far too many lines. The time limit holds only if the lines are limited to the part the
        // painter can show.
        paint_redaction_placeholder(painter, QRect(-500000000, -500000000, 1000000000, 1000000000));
        painter.end();
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(qAlpha(image.pixel(50, 50)) > 0);
        QVERIFY(qAlpha(image.pixel(0, 0)) > 0);
    }

    // Found by fuzzing: at a vanishing zoom every line of a huge placeholder was in view.
    void placeholder_at_any_zoom_finishes_data()
    {
        QTest::addColumn<double>("zoom");
        // At this zoom the 100 pixels of the image correspond to 1e154 units of the rectangle, far
        // beyond any int. Cutting the rectangle to the visible area therefore removes nothing, and
        // the number of lines needs a limit of its own.
        QTest::newRow("vanishing") << 1e-152;
        QTest::newRow("tiny") << 1e-6;
        // A zoom of 0 has no inverse transform, so the visible area cannot be worked out by
        // mapping the image back.
        QTest::newRow("zero") << 0.0;
        QTest::newRow("not a number") << NaN;
        QTest::newRow("infinite") << INF;
        QTest::newRow("negative") << -3.0;
    }
    void placeholder_at_any_zoom_finishes()
    {
        QFETCH(double, zoom);
        QImage image = transparent_image(100, 100);
        QPainter painter(&image);
        painter.scale(zoom, zoom);
        QElapsedTimer timer;
        timer.start();
        const int most = std::numeric_limits<int>::max();
        // The width of the second rectangle would be 2 * 2147483647 + 1, which overflows an int.
        // No pixels are checked in this test, only that both calls return in time at each zoom.
        paint_redaction_placeholder(painter, QRect(QPoint(67, -40), QPoint(most, most)));
        paint_redaction_placeholder(painter, QRect(QPoint(-most, -most), QPoint(most, most)));
        painter.end();
        QVERIFY(timer.elapsed() < 5000);
    }

    // Found by fuzzing: Qt's stroker never finished the outline of this circle.
    void a_badge_of_a_vanishing_radius_paints_nothing()
    {
        // denorm_min() is the smallest positive double. It passes a check for radius > 0, yet
        // halving it gives 0, so a badge this small has to be dropped before it reaches the
        // stroker.
        const double tiny = std::numeric_limits<double>::denorm_min();
        const QImage base = transparent_image(40, 40);
        QCOMPARE(render(base, {StepBadge {{0, tiny}, -1, Qt::red, tiny}}), render(base, {}));
        QCOMPARE(render(base, {StepBadge {{20, 20}, 7, Qt::red, tiny}}), render(base, {}));
    }

    void bad_marks_never_crash()
    {
        QStringList lines;
        for (int i = 0; i < 10000; ++i)
            lines.append(QStringLiteral("Zeile %1").arg(i));
        // The list mixes extreme pen widths, coordinates far beyond int, negative radii, ten
        // thousand lines of text, an unknown redaction mode and a one-pixel blur. Only the size of
        // the result is checked, since the test is about render() returning at all.
        const MarkList marks {
            Stroke {{{5, 5}}, Qt::red, std::numeric_limits<int>::max(), std::nullopt},
            Stroke {{{5, 5}, {6, 6}}, Qt::red, -20, QList<int> {-5, std::numeric_limits<int>::min()}},
            Stroke {{{1e300, -1e300}, {-1e300, 1e300}}, Qt::red, 3, std::nullopt},
            Shape {QRectF(-1e12, -1e12, 2e12, 2e12), Qt::red, 3},
            Arrow {{0, 0}, {1e15, 1e15}, Qt::red, std::numeric_limits<int>::max()},
            StepBadge {{50, 50}, std::numeric_limits<int>::min(), Qt::red, 1e300},
            StepBadge {{50, 50}, 3, Qt::red, -30},
            TextMark {{0, 0}, lines.join(u'\n'), pixel_font(12), Qt::red, true},
            Redaction {
                QRect(QPoint(10, 10), QPoint(-10, -10)), QStringLiteral("unbekannt"), std::numeric_limits<int>::max()},
            Redaction {QRect(20, 20, 1, 1), BLUR, 16},
        };
        const QImage result = render(test_image(), marks);
        QCOMPARE(result.size(), QSize(160, 100));
        for (const Mark &mark : marks) {
            QVERIFY(!bounds(mark).isValid() || bounds(mark).width() >= 0);
            // Moving by NaN and infinity only has to return. The result is not used, and Q_UNUSED
            // keeps the compiler from warning about it.
            const Mark moved = translated(mark, QPointF(NaN, INF));
            Q_UNUSED(moved);
        }
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included after
// the class, as the next line does.
PICTROVE_TEST_MAIN_OFFSCREEN(TestMarksRender)
#include "test_marks_render.moc"
