// The editing canvas under mouse input: every tool's mark, the thresholds below which nothing is
// added, selection and moving, deleting, the undo history, rebase, live mode, zoom and the wheel.
#include "editor/canvas.h"

#include "editor/canvas_fixture.h"
#include "editor/panel_widgets.h"
#include "editor/tools.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QComboBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>

using namespace pictrove;
using namespace pictrove::editor;
using namespace pictrove::marks;
using namespace pictrove::testing;

// QTest stores table columns by metatype, so the two list types that addColumn and QFETCH use
// below are declared to it. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(MarkList)
Q_DECLARE_METATYPE(QList<QPointF>)

namespace {

const QColor RED("#ff3b30");

// QImage's comparison is false for differing formats even when the pixels look alike, so canvas
// pictures are brought to one format first. The results of render() are compared without this step
// and must come in ARGB32 themselves.
QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// What the canvas must show in live mode: the marks that are not redactions, then a
// placeholder over every redaction.
QImage live_picture(const QImage &base, const MarkList &marks)
{
    MarkList plain;
    for (const Mark &m : marks) {
        if (!std::holds_alternative<Redaction>(m))
            plain.append(m);
    }
    QImage image = render(base, plain).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const Mark &m : marks) {
        // A redaction may be stored with its corners swapped or reach over the border:
        // normalized() turns it upright and the intersection clips it. With x from -20 and a width
        // of 80, only the 60 columns from 0 on are covered.
        if (const auto *r = std::get_if<Redaction>(&m))
            paint_redaction_placeholder(painter, r->rect.normalized().intersected(image.rect()));
    }
    painter.end();
    return argb(image);
}

// Counts the presses that a child widget passes up. Qt sends a mouse press on to the parent when
// the child leaves it unaccepted; accepting it here ends its way.
class RecordingParent : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

}  // namespace

class TestCanvas : public QObject {
    Q_OBJECT

private slots:
    // Reference pictures and text sizes depend on the font, so the machine's own fonts must not
    // decide them. A failure here makes QTest skip the tests of the class.
    void initTestCase() { QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded"); }

    // In a path the first point is the press, the later ones are moves, and the release repeats
    // the last point.
    void each_tool_draws_its_mark_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QList<QPointF>>("path");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<MarkList>("expected");
        // Four path points give five stroke points: one press, three moves and a release at the
        // last move's place, so (140, 90) stands twice. QList<int>(5, 6) in parentheses is five
        // widths of 6, not the two values 5 and 6.
        QTest::newRow("pen") << PEN << QList<QPointF> {{20, 20}, {60, 60}, {100, 30}, {140, 90}} << false
                             << MarkList {Stroke {
                                    {{20, 20}, {60, 60}, {100, 30}, {140, 90}, {140, 90}}, RED, 6, QList<int>(5, 6)}};
        QTest::newRow("arrow") << ARROW << QList<QPointF> {{20, 150}, {120, 100}, {200, 40}} << false
                               << MarkList {Arrow {{20, 150}, {200, 40}, RED, 5}};
        // The expected tip comes from the same snapping function, so this row proves that Shift
        // applies it, not which angle it picks.
        QTest::newRow("arrow snapped") << ARROW << QList<QPointF> {{20, 100}, {120, 110}} << true
                                       << MarkList {Arrow {{20, 100}, snap_arrow_angle({20, 100}, {120, 110}), RED, 5}};
        // Dragged from the lower right to the upper left, the rectangle still comes out upright:
        // left 40, top 30, width 200 - 40 = 160, height 160 - 30 = 130.
        QTest::newRow("rect") << RECT << QList<QPointF> {{200, 160}, {100, 100}, {40, 30}} << false
                              << MarkList {Shape {QRectF(40, 30, 160, 130), RED, 4}};
        // The drag goes 10 left and 30 down. Shift takes the longer side for both and keeps each
        // direction, so the square runs from x 50 back to 20 and from y 50 to 80.
        QTest::newRow("square") << RECT << QList<QPointF> {{50, 50}, {40, 80}} << true
                                << MarkList {Shape {QRectF(QPointF(20, 50), QPointF(50, 80)), RED, 4}};
        QTest::newRow("step") << STEP << QList<QPointF> {{60, 60}} << false
                              << MarkList {StepBadge {{60, 60}, 1, RED, 14}};
        // Redactions lie on whole pixels: the corners round to (250, 151) and (60, 41), which
        // leaves 190 by 110.
        QTest::newRow("redact") << REDACT << QList<QPointF> {{250.4, 150.6}, {200, 100}, {60.2, 40.7}} << false
                                << MarkList {Redaction {QRect(QPoint(60, 41), QSize(190, 110)), PIXELATE, 16}};
    }
    void each_tool_draws_its_mark()
    {
        QFETCH(QString, tool);
        QFETCH(QList<QPointF>, path);
        QFETCH(bool, shift);
        QFETCH(MarkList, expected);
        CanvasFixture f;
        f.panel->select_tool(tool);
        const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        f.press(path.front(), modifiers);
        for (const QPointF &p : path.mid(1))
            f.move(p, modifiers);
        f.release(path.back(), modifiers);
        QCOMPARE(f.canvas->marks(), expected);
        QCOMPARE(f.canvas->history().size(), 1);
        // What the canvas shows and gives is exactly the rendering of its marks.
        const QImage expected_picture = render(test_image(320, 200), expected);
        QCOMPARE(argb(f.canvas->rendered()), expected_picture);
        QCOMPARE(argb(f.canvas->result()), expected_picture);
        compare_with_reference(
            QStringLiteral("canvas_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'),
            f.canvas->result());
    }

    void marks_too_small_are_dropped_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("added");
        QTest::newRow("rect click") << RECT << QPointF(50, 50) << 0;
        // 40 wide but 1.5 high is dropped, while 2 by 2 in the next row is kept: both sides have
        // to be large enough, and one long side does not save a thin rectangle.
        QTest::newRow("rect one pixel high") << RECT << QPointF(90, 51.5) << 0;
        QTest::newRow("rect two pixels") << RECT << QPointF(52, 52) << 1;
        QTest::newRow("redact click") << REDACT << QPointF(50, 50) << 0;
        QTest::newRow("redact one pixel wide") << REDACT << QPointF(51, 90) << 0;
        // Both arrows have |dx| + |dy| = 3, so it is the straight length that decides: (2, 1) is
        // about 2.24 long and dropped, (3, 0) is exactly 3 and kept.
        QTest::newRow("arrow short") << ARROW << QPointF(52, 51) << 0;
        QTest::newRow("arrow long enough") << ARROW << QPointF(53, 50) << 1;
        QTest::newRow("pen click") << PEN << QPointF(50, 50) << 1;
    }
    void marks_too_small_are_dropped()
    {
        QFETCH(QString, tool);
        QFETCH(QPointF, to);
        QFETCH(int, added);
        CanvasFixture f;
        f.panel->select_tool(tool);
        f.press(QPointF(50, 50));
        f.move(to);
        f.release(to);
        QCOMPARE(f.canvas->mark_count(), added);
        QCOMPARE(f.canvas->can_undo(), added > 0);
        if (tool == PEN) {
            const auto &stroke = std::get<Stroke>(f.canvas->marks().front());
            QCOMPARE(stroke.points.size(), 3);  // press, move and release point
        }
    }

    void a_click_with_the_pen_is_a_two_point_stroke()
    {
        CanvasFixture f;
        // The pen is the tool of a fresh fixture. A click has no move, hence two points here
        // against the three of the test above.
        f.click(QPointF(30, 30));
        const Stroke stroke = std::get<Stroke>(f.canvas->marks().value(0));
        QCOMPARE(stroke.points, (QList<QPointF> {{30, 30}, {30, 30}}));
        QCOMPARE(stroke.widths, QList<int>({6, 6}));
    }

    // Colour belongs to the whole stroke and is fixed at the press, while each point takes the
    // width of its moment: the press and the first move get 6, the second move and the release get
    // 12.
    void a_stroke_takes_each_new_width()
    {
        CanvasFixture f;
        f.press(QPointF(10, 10));
        f.move(QPointF(20, 10));
        f.panel->pen_color()->set_color(Qt::blue);
        f.panel->pen_width()->setValue(12);
        f.move(QPointF(30, 10));
        f.release(QPointF(30, 10));
        const Stroke stroke = std::get<Stroke>(f.canvas->marks().value(0));
        QCOMPARE(stroke.color, RED);  // the colour of its start
        QCOMPARE(stroke.widths, QList<int>({6, 6, 12, 12}));
    }

    // Unlike the pen's colour, the options of rectangles, redactions and arrows follow the panel
    // up to the release, so each change below is made between the last move and the release.
    void work_in_progress_takes_new_options()
    {
        CanvasFixture f;
        f.panel->select_tool(RECT);
        f.press(QPointF(10, 10));
        f.move(QPointF(50, 50));
        f.panel->rect_color()->set_color(Qt::green);
        f.panel->rect_width()->setValue(9);
        f.release(QPointF(60, 60));
        QCOMPARE(std::get<Shape>(f.canvas->marks().value(0)).color, QColor(Qt::green));
        QCOMPARE(std::get<Shape>(f.canvas->marks().value(0)).width, 9);

        f.panel->select_tool(REDACT);
        f.press(QPointF(100, 100));
        f.move(QPointF(150, 150));
        f.panel->redact_combo()->setCurrentIndex(1);
        f.panel->redact_strength()->setValue(33);
        f.release(QPointF(160, 160));
        QCOMPARE(std::get<Redaction>(f.canvas->marks().value(1)).mode, BLUR);
        QCOMPARE(std::get<Redaction>(f.canvas->marks().value(1)).strength, 33);

        f.panel->select_tool(ARROW);
        f.press(QPointF(100, 10));
        f.move(QPointF(150, 20));
        f.panel->arrow_color()->set_color(Qt::yellow);
        f.release(QPointF(160, 20));
        QCOMPARE(std::get<Arrow>(f.canvas->marks().value(2)).color, QColor(Qt::yellow));
    }

    // The next number is one more than the highest on the canvas, not the last one plus one. After
    // the reset the badge is 1 again, but the one after it sees the 3 and becomes 4.
    void step_badges_count_on()
    {
        CanvasFixture f;
        f.panel->select_tool(STEP);
        f.click(QPointF(20, 20));
        QCOMPARE(std::get<StepBadge>(f.canvas->marks().value(0)).number, 1);
        f.click(QPointF(60, 20));
        f.click(QPointF(100, 20));
        f.panel->reset_step_button()->click();
        f.click(QPointF(140, 20));
        f.click(QPointF(180, 20));
        QList<int> numbers;
        for (const Mark &m : f.canvas->marks())
            numbers << std::get<StepBadge>(m).number;
        QCOMPARE(numbers, QList<int>({1, 2, 3, 1, 4}));
        QCOMPARE(f.canvas->history().size(), 5);

        // With 1 and 3 on the canvas a count of the badges would give 3 again; the highest number
        // gives 4.
        CanvasFixture gaps;
        gaps.canvas->add(StepBadge {{10, 10}, 1, RED, 14});
        gaps.canvas->add(StepBadge {{40, 10}, 3, RED, 14});
        QCOMPARE(gaps.canvas->next_step_number(), 4);
    }

    // The press is on the rectangle's left edge, x = 40, since its inside does not take a hit.
    // Distance is counted as |dx| + |dy| from the press: (2, 1) gives 3 and only selects, (3, 1)
    // gives 4 and starts the move.
    void moving_starts_after_three_pixels()
    {
        CanvasFixture f;
        const Shape shape {QRectF(40, 40, 100, 60), RED, 4};
        f.canvas->add(shape);
        f.panel->select_tool(MOVE);
        // Three pixels (|dx| + |dy|) only select.
        f.press(QPointF(40, 70));
        QCOMPARE(f.canvas->selected(), std::optional<int>(0));
        QVERIFY(f.panel->delete_button()->isEnabled());
        f.move(QPointF(42, 71));
        f.release(QPointF(42, 71));
        QCOMPARE(f.canvas->marks(), (MarkList {shape}));
        QCOMPARE(f.canvas->history().size(), 1);
        // Further drags the mark; the release makes it one undo step.
        f.press(QPointF(40, 70));
        f.move(QPointF(43, 71));
        QVERIFY(f.canvas->holding());
        f.move(QPointF(60, 90));
        f.release(QPointF(70, 100));
        // The offset is measured from the press, not from where the mark began to follow: (70,
        // 100) - (40, 70) = (30, 30). The pixels spent below the threshold are not lost.
        QCOMPARE(f.canvas->marks(), (MarkList {translated(shape, QPointF(30, 30))}));
        QCOMPARE(f.canvas->history().size(), 2);
        QCOMPARE(f.canvas->selected(), std::optional<int>(0));
        f.canvas->undo();
        QCOMPARE(f.canvas->marks(), (MarkList {shape}));
        QCOMPARE(argb(f.canvas->rendered()), render(test_image(320, 200), {shape}));
    }

    void the_moved_mark_is_hidden_while_its_copy_is_dragged()
    {
        CanvasFixture f;
        f.canvas->add(Shape {QRectF(40, 40, 100, 60), RED, 4});
        f.panel->select_tool(MOVE);
        f.press(QPointF(40, 70));
        f.move(QPointF(100, 120));
        QCOMPARE(argb(f.canvas->rendered()), argb(test_image(320, 200)));
        f.release(QPointF(100, 120));
        QCOMPARE(argb(f.canvas->rendered()), render(test_image(320, 200), f.canvas->marks()));
    }

    // With the redact tool a press inside an existing redaction takes hold of it instead of
    // starting another. The offset (10.4, 19.6) rounds to (10, 20), since the rectangle has whole
    // coordinates; size, mode and strength stay.
    void a_press_inside_a_redaction_moves_it()
    {
        CanvasFixture f;
        const Redaction redaction {QRect(50, 50, 80, 40), BLUR, 8};
        f.canvas->add(redaction);
        f.panel->select_tool(REDACT);
        f.drag(QPointF(70, 60), QPointF(80.4, 79.6));
        QCOMPARE(f.canvas->marks(), (MarkList {Redaction {QRect(60, 70, 80, 40), BLUR, 8}}));
        QCOMPARE(f.canvas->history().size(), 2);
    }

    void hit_tests_find_the_topmost_and_respect_the_zoom()
    {
        CanvasFixture f;
        f.canvas->add(Shape {QRectF(40, 40, 100, 60), RED, 4});
        f.canvas->add(StepBadge {{90, 70}, 1, RED, 14});
        f.canvas->add(TextMark {{200, 50}, QStringLiteral("Hallo"), pixel_font(20), Qt::white, true});
        QCOMPARE(f.canvas->item_at({90, 70}), std::optional<int>(1));
        QCOMPARE(f.canvas->item_at({60, 60}), std::nullopt);  // inside the rectangle, off its outline
        QCOMPARE(f.canvas->item_at({40, 60}), std::optional<int>(0));
        QCOMPARE(f.canvas->item_at({215, 60}), std::optional<int>(2));
        // 4 screen pixels of tolerance: 2 image pixels at zoom 2.
        QCOMPARE(f.canvas->item_at({35.5, 60}), std::optional<int>(0));
        // The outline, 4 wide at x = 40, reaches out to 38, and 35.5 is 2.5 away from that: within
        // 4 image pixels at zoom 1, outside the 2 that remain at zoom 2.
        f.canvas->set_scale(2);
        QCOMPARE(f.canvas->item_at({35.5, 60}), std::nullopt);
    }

    void deleting_is_one_undo_step()
    {
        CanvasFixture f;
        f.canvas->add(Shape {QRectF(40, 40, 100, 60), RED, 4});
        f.canvas->add(StepBadge {{200, 100}, 1, RED, 14});
        f.panel->select_tool(MOVE);
        f.click(QPointF(200, 100));
        QCOMPARE(f.canvas->selected(), std::optional<int>(1));
        f.panel->delete_button()->click();
        QCOMPARE(f.canvas->mark_count(), 1);
        QCOMPARE(f.canvas->selected(), std::nullopt);
        QVERIFY(!f.panel->delete_button()->isEnabled());
        f.canvas->delete_selected();  // nothing selected: nothing happens
        QCOMPARE(f.canvas->history().size(), 3);
        f.canvas->undo();
        QCOMPARE(f.canvas->mark_count(), 2);
        // Undo brings the mark back unselected; a selection is an index, and the list under it has
        // changed.
        QCOMPARE(f.canvas->selected(), std::nullopt);
    }

    void undo_and_redo_walk_the_history()
    {
        CanvasFixture f;
        for (int i = 0; i < 3; ++i)
            f.canvas->add(StepBadge {{20.0 + 40 * i, 20}, i + 1, RED, 14});
        for (int i = 0; i < 3; ++i)
            f.canvas->undo();
        QCOMPARE(f.canvas->mark_count(), 0);
        QVERIFY(!f.canvas->can_undo());
        f.canvas->undo();  // nothing left: nothing happens
        f.canvas->redo();
        f.canvas->redo();
        QCOMPARE(f.canvas->mark_count(), 2);
        // Two badges are back and the third waits for a redo. The new rectangle discards that one,
        // so the redo below does nothing and the count is 2 + 1 = 3.
        f.canvas->add(Shape {QRectF(10, 10, 30, 30), RED, 2});
        QVERIFY(!f.canvas->can_redo());
        f.canvas->redo();
        QCOMPARE(f.canvas->mark_count(), 3);
        QCOMPARE(argb(f.canvas->rendered()), render(test_image(320, 200), f.canvas->marks()));
    }

    // The shown image is kept up to date by repainting only what changed; after any sequence of
    // changes it must equal a render of the marks from the base, and going back and forth in the
    // history must give the very same pictures.
    void a_long_history_gives_byte_identical_pictures_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("real redactions") << false;
        QTest::newRow("live") << true;
    }
    void a_long_history_gives_byte_identical_pictures()
    {
        QFETCH(bool, live);
        const QImage base = test_image(320, 200);
        CanvasFixture f(base);
        f.canvas->set_live(live);
        // The fixed seed repeats the same walk in each run, so a reported step number can be found
        // again.
        QRandomGenerator random(7);
        // The upper bound is exclusive: x runs from -20 to 339 and y from -20 to 219, so marks
        // also start or end outside the 320 by 200 picture.
        const auto point = [&random] { return QPointF(random.bounded(-20, 340), random.bounded(-20, 220)); };
        const auto some_mark = [&]() -> Mark {
            const QColor colour = QColor(SWATCHES[random.bounded(int(SWATCHES.size()))]);
            switch (random.bounded(6)) {
            case 0: return Stroke {{point(), point(), point()}, colour, random.bounded(1, 20), QList<int> {3, 9, 5}};
            // The two corners come in random order, so widths and heights can be negative here and
            // in the redactions; painting and the repainted area both have to cope with that.
            case 1: return Shape {QRectF(point(), point()), colour, random.bounded(1, 12)};
            case 2: return Arrow {point(), point(), colour, random.bounded(1, 10)};
            case 3: return StepBadge {point(), random.bounded(1, 120), colour, double(random.bounded(8, 48))};
            case 4:
                return TextMark {point(), QStringLiteral("Größe\nÄrger"), pixel_font(random.bounded(8, 40), true, true),
                    colour, random.bounded(2) == 0};
            default:
                return Redaction {QRect(point().toPoint(), point().toPoint()),
                    REDACT_MODES[random.bounded(int(REDACT_MODES.size()))].id, random.bounded(2, 30)};
            }
        };
        QList<QImage> pictures {argb(f.canvas->result())};
        for (int step = 0; step < 150; ++step) {
            // Of ten values, 0 to 4 add a mark, 5 moves one, 6 deletes, 7 and 8 undo and 9 redoes.
            // An empty canvas adds whatever the value, because moving and deleting need a mark to
            // pick.
            const int what = random.bounded(10);
            if (what < 5 || f.canvas->mark_count() == 0) {
                f.canvas->add(some_mark());
            } else if (what == 5) {
                // A move through the mouse: press on the mark's centre (when that hits a mark),
                // drag it somewhere.
                f.panel->select_tool(MOVE);
                const QPointF centre = bounds(f.canvas->marks().value(random.bounded(f.canvas->mark_count()))).center();
                // The centre of a rectangle or a bent stroke need not lie on its ink, and a mark
                // on top may be hit instead; without a hit there is nothing to drag.
                if (f.canvas->item_at(centre))
                    f.drag(centre, centre + QPointF(random.bounded(-60, 60), random.bounded(-60, 60)));
                f.panel->select_tool(PEN);
            } else if (what == 6) {
                f.panel->select_tool(MOVE);
                const QPointF centre = bounds(f.canvas->marks().value(random.bounded(f.canvas->mark_count()))).center();
                f.click(centre);
                f.canvas->delete_selected();
                f.panel->select_tool(PEN);
            } else if (what < 9) {
                f.canvas->undo();
            } else {
                f.canvas->redo();
            }
            // The shown image has placeholders in live mode, while result() below paints the real
            // redactions in both modes.
            const QImage expected = live ? live_picture(base, f.canvas->marks()) : render(base, f.canvas->marks());
            QVERIFY2(argb(f.canvas->rendered()) == expected, qPrintable(QStringLiteral("after step %1").arg(step)));
            QCOMPARE(argb(f.canvas->result()), render(base, f.canvas->marks()));
        }
        // Back to the start and forward again: every state gives the picture it gave before.
        QList<QImage> back;
        // States are put in front while walking back, so index 0 ends up as the oldest. The loop
        // stops before saving the state that has nothing left to undo, which is why one more
        // picture follows it.
        while (f.canvas->can_undo()) {
            back.prepend(argb(f.canvas->result()));
            f.canvas->undo();
        }
        back.prepend(argb(f.canvas->result()));
        QCOMPARE(back.front(), pictures.front());
        QList<QImage> forward {argb(f.canvas->result())};
        while (f.canvas->can_redo()) {
            f.canvas->redo();
            forward.append(argb(f.canvas->result()));
        }
        // The way forward runs to the newest state while the way back started where the random
        // steps ended, so equal sizes need a walk that ends with nothing to redo. A new seed or
        // step count has to keep that.
        QCOMPARE(forward.size(), back.size());
        for (qsizetype i = 0; i < forward.size(); ++i)
            QVERIFY2(forward[i] == back[i], qPrintable(QStringLiteral("state %1").arg(i)));
    }

    void rebase_moves_every_mark_once()
    {
        CanvasFixture f;
        const Shape shape {QRectF(10, 10, 40, 30), RED, 3};
        const Redaction redaction {QRect(100, 50, 40, 20), BLACKOUT, 8};
        const StepBadge badge {{200, 100}, 1, RED, 14};
        f.canvas->add(shape);
        f.canvas->add(redaction);
        f.canvas->add(badge);
        // Rebase has to shift the undone state too; otherwise a redo would bring the badge back at
        // its old place.
        f.canvas->undo();  // the badge is reachable only by redo now
        // Snapshots hold references to mark records, so the shape in the history and in the
        // current list is one and the same record, which the next line checks.
        const MarkRef shared = f.canvas->mark_refs().front();
        QCOMPARE(f.canvas->history().back().front(), shared);

        const QImage bigger = test_image(400, 300);
        // The fractions show two kinds of coordinates: the shape moves by exactly (10.4, 19.6),
        // the redaction by the rounded (10, 20), from (100, 50) to (110, 70).
        f.canvas->rebase(bigger, QPointF(10.4, 19.6));
        QCOMPARE(f.canvas->size(), QSize(400, 300));
        QCOMPARE(f.canvas->marks(),
            (MarkList {translated(shape, {10.4, 19.6}), Redaction {QRect(110, 70, 40, 20), BLACKOUT, 8}}));
        // A record shared by several snapshots moved once and is still shared.
        QCOMPARE(f.canvas->history().back().front(), f.canvas->mark_refs().front());
        QCOMPARE(*f.canvas->history().back().front(), translated(shape, {10.4, 19.6}));
        QVERIFY(f.canvas->history().back().front() != shared);
        f.canvas->redo();
        QCOMPARE(f.canvas->marks().back(), Mark(StepBadge {{210.4, 119.6}, 1, RED, 14}));
        QCOMPARE(argb(f.canvas->rendered()), render(bigger, f.canvas->marks()));
        QCOMPARE(f.canvas->history().size(), 3);  // rebase is no undo step
    }

    // The overlay resizes its area over one screen picture: the canvas keeps what it shows where
    // the old and the new window overlap, and the result is what a fresh render gives.
    void rebase_onto_another_window_of_the_same_picture()
    {
        const QImage screen = test_image(900, 700);
        QRect window(200, 150, 300, 200);
        CanvasFixture f(screen.copy(window));
        QFont font = pixel_font(24, true);
        // Marks of every kind, some reaching over the window's border, redactions among them.
        const MarkList drawn = {
            Redaction {QRect(-20, 30, 80, 40), PIXELATE, 12},
            Stroke {{{10, 10}, {150, 60}, {290, 190}}, RED, 6, std::nullopt},
            Shape {QRectF(250, 120, 120, 60), RED, 4},
            Redaction {QRect(100, 90, 60, 50), BLUR, 8},
            TextMark {{40, 140}, QStringLiteral("Hallo"), font, Qt::white, true},
            Arrow {{280, 20}, {340, 40}, RED, 5},
            StepBadge {{150, 20}, 1, RED, 14},
            Redaction {QRect(220, 150, 120, 80), PIXELATE, 16},
        };
        for (const Mark &mark : drawn)
            f.canvas->add(mark);
        // Grow, shrink and shift by odd amounts on every side, and once far away (no overlap).
        const QList<QRect> windows = {QRect(180, 150, 320, 200), QRect(180, 137, 351, 240), QRect(230, 170, 200, 90),
            QRect(150, 100, 400, 300), QRect(151, 101, 399, 299), QRect(600, 500, 250, 150), QRect(190, 140, 330, 230)};
        for (const QRect &next : windows) {
            // A point p of the old window is p + offset in the new one: from (200, 150) to (180,
            // 150) everything moves 20 to the right. The offsets add up to (200 - 190, 150 - 140)
            // = (10, 10) in the end, which the last check expects.
            const QPoint offset = window.topLeft() - next.topLeft();
            f.canvas->rebase(screen.copy(next), QPointF(offset), true);
            window = next;
            QCOMPARE(f.canvas->size(), next.size());
            // Compared after each window, as the full repaint at the one without overlap would
            // hide an earlier mistake.
            QCOMPARE(argb(f.canvas->rendered()), render(screen.copy(next), f.canvas->marks()));
        }
        QCOMPARE(argb(f.canvas->result()), render(screen.copy(window), f.canvas->marks()));
        // Every mark sits where it was on the picture.
        QCOMPARE(f.canvas->marks().first(), Mark(Redaction {QRect(-20 + 10, 30 + 10, 80, 40), PIXELATE, 12}));
    }

    void live_redactions_are_placeholders_until_the_real_image()
    {
        const QImage still = test_image(320, 200);
        CanvasFixture f(still);
        f.canvas->set_live(true);
        f.panel->select_tool(REDACT);
        f.drag(QPointF(40, 40), QPointF(140, 120));
        f.canvas->add(Shape {QRectF(60, 60, 60, 40), RED, 4});
        QCOMPARE(argb(f.canvas->rendered()), live_picture(still, f.canvas->marks()));
        // The placeholder lies on top of the rectangle drawn after it: nothing real shows through.
        QImage real = test_image(320, 200).mirrored(true, false);
        // The base is replaced under the marks: offset (0, 0) leaves them in place, and mirroring
        // gives the new base other pixels, so a picture left from the old one would be noticed.
        f.canvas->set_live(false);
        f.canvas->rebase(real, QPointF(0, 0));
        QCOMPARE(argb(f.canvas->result()), render(real, f.canvas->marks()));
        // Guards the comparison above: the two ways of painting do differ for these marks, so
        // result() cannot have given placeholders.
        QVERIFY(argb(f.canvas->result()) != live_picture(real, f.canvas->marks()));
    }

    void undo_while_a_mark_is_held_forgets_the_press()
    {
        CanvasFixture f;
        const Shape a {QRectF(20, 20, 60, 60), RED, 4};
        const Shape b {QRectF(150, 20, 60, 60), Qt::blue, 4};
        f.canvas->add(a);
        f.canvas->add(b);
        f.panel->select_tool(MOVE);
        f.click(QPointF(20, 50));
        f.canvas->delete_selected();  // only b is left, at index 0
        f.press(QPointF(150, 50));
        f.move(QPointF(170, 90));
        QVERIFY(f.canvas->holding());
        // b is held at index 0. After the undo that index belongs to a, so a press that was still
        // remembered would drag the wrong mark.
        f.canvas->undo();  // a is back at index 0, b at 1
        QVERIFY(!f.canvas->holding());
        f.move(QPointF(180, 100));
        f.release(QPointF(180, 100));
        QCOMPARE(f.canvas->marks(), (MarkList {a, b}));
        QCOMPARE(f.canvas->history().size(), 2);

        // The same for a mark being drawn and for redo and delete.
        f.panel->select_tool(RECT);
        f.press(QPointF(100, 120));
        f.move(QPointF(200, 180));
        // The redo repeats the delete of a while a rectangle is being drawn. The drawing is given
        // up, and the release that follows finds nothing to finish, so b alone is left.
        f.canvas->redo();
        QVERIFY(!f.canvas->drawing());
        f.release(QPointF(200, 180));
        QCOMPARE(f.canvas->mark_count(), 1);
        f.panel->select_tool(MOVE);
        f.press(QPointF(150, 50));
        f.move(QPointF(190, 50));
        // Deleting the held mark also ends the hold; the release after it must not bring b back at
        // a new place.
        f.canvas->delete_selected();
        f.release(QPointF(200, 50));
        QCOMPARE(f.canvas->mark_count(), 0);
        QVERIFY(f.canvas->can_undo());
    }

    // Scales are held between 0.05 and 8, and the widget takes the size of the scaled picture:
    // 1000 * 0.05 = 50 and 500 * 0.05 = 25.
    void zoom_is_held_within_its_limits()
    {
        CanvasFixture f(test_image(1000, 500));
        f.canvas->set_scale(0.01);
        QCOMPARE(f.canvas->scale(), 0.05);
        QCOMPARE(f.canvas->size(), QSize(50, 25));
        f.canvas->set_scale(100);
        QCOMPARE(f.canvas->scale(), 8.0);
        QCOMPARE(f.canvas->size(), QSize(8000, 4000));
        f.canvas->set_scale(0.333);
        // 500 * 0.333 = 166.5 becomes 167, so the half pixel is not cut off. Going back divides by
        // the scale, 33.3 / 0.333 = 100.
        QCOMPARE(f.canvas->size(), QSize(333, 167));
        QCOMPARE(f.canvas->to_image(QPointF(33.3, 66.6)), QPointF(100, 200));
    }

    // A wheel event the canvas leaves unaccepted goes on to the scroll area, which scrolls.
    void the_wheel_with_its_modifier_resizes_the_tool()
    {
        // The fixture's wheel() tells whether the canvas took the event; 120 is one notch. A notch
        // changes the pen by 1; without the modifier, or with a turn of 0, the event is left
        // alone.
        CanvasFixture f;
        QVERIFY(f.wheel(120, Qt::ControlModifier));
        QCOMPARE(f.panel->pen_width()->value(), 7);
        QVERIFY(f.wheel(-120, Qt::ControlModifier));
        QCOMPARE(f.panel->pen_width()->value(), 6);
        QVERIFY(!f.wheel(-120, Qt::NoModifier));
        QVERIFY(!f.wheel(0, Qt::ControlModifier));
        QCOMPARE(f.panel->pen_width()->value(), 6);
        f.panel->select_tool(TEXT);
        QVERIFY(f.wheel(-120, Qt::ControlModifier));
        // One notch back takes the text from 32 to 28, a step of 4 where the pen has 1.
        QCOMPARE(f.panel->font_size()->value(), 28);
        // The move tool has no size: nothing changes, and the turn is still taken.
        f.panel->select_tool(MOVE);
        QVERIFY(f.wheel(-120, Qt::ControlModifier));
        QCOMPARE(f.panel->pen_width()->value(), 6);
    }

    void other_buttons_reach_the_parent()
    {
        RecordingParent parent;
        ToolPanel panel;
        auto *canvas = new Canvas(test_image(100, 100), &panel, &parent);
        parent.show();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), canvas->mapToGlobal(QPointF(10, 10)),
            Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        // sendEvent goes through the application, which offers an unaccepted press to the parent;
        // calling the canvas's handler directly would skip that step.
        QApplication::sendEvent(canvas, &press);
        QCOMPARE(parent.presses, 1);
        QCOMPARE(canvas->mark_count(), 0);
    }

    void the_drag_modifier_drags_the_view()
    {
        QStringList phases;
        CanvasFixture f(
            test_image(320, 200), nullptr, [&phases](const QString &phase, const QPoint &) { phases << phase; });
        f.drag(QPointF(10, 10), QPointF(60, 60), Qt::AltModifier, 2);
        QCOMPARE(phases, (QStringList {"start", "move", "move", "end"}));
        // The pen is selected, yet the drag drew nothing: dragging the view takes the events
        // before the tool does.
        QCOMPARE(f.canvas->mark_count(), 0);
        QVERIFY(!f.canvas->dragging_view());
        // Without a callback the modifier does nothing special.
        CanvasFixture plain;
        plain.drag(QPointF(10, 10), QPointF(60, 60), Qt::AltModifier, 2);
        QCOMPARE(plain.canvas->mark_count(), 1);
    }

    void cursors_follow_the_tool()
    {
        CanvasFixture f;
        const QList<std::pair<QString, Qt::CursorShape>> expected = {
            {MOVE, Qt::ArrowCursor}, {TEXT, Qt::IBeamCursor}, {PEN, Qt::CrossCursor}, {REDACT, Qt::CrossCursor}};
        for (const auto &[tool, shape] : expected) {
            f.panel->select_tool(tool);
            QCOMPARE(f.canvas->cursor().shape(), shape);
        }
    }

    // The shrunk view is kept as a scaled copy that only changed parts are redrawn in: it must
    // look as one scaled from scratch.
    void the_shrunk_view_follows_every_change()
    {
        CanvasFixture f(test_image(640, 400));
        f.canvas->set_scale(0.4);
        // grab() paints the widget itself, so the scaled view is compared here and not the
        // full-size image that rendered() gives.
        const QImage empty = f.canvas->grab().toImage();
        f.canvas->add(Shape {QRectF(40, 40, 200, 100), RED, 8});
        f.canvas->add(Redaction {QRect(100, 60, 300, 200), PIXELATE, 12});
        const QImage drawn = f.canvas->grab().toImage();
        QVERIFY(drawn != empty);
        // The redaction overlaps the rectangle. Undoing it must bring back the covered part of the
        // outline in the scaled copy as well.
        f.canvas->undo();
        const QImage incremental = f.canvas->grab().toImage();
        f.canvas->set_scale(0.4);  // scaled again from the whole picture
        QCOMPARE(f.canvas->grab().toImage(), incremental);
        // Rules out that both grabs still show the redaction.
        QVERIFY(incremental != drawn);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestCanvas)
#include "test_canvas.moc"
