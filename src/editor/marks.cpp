/*
 * Computes the geometry of annotation marks: sizes of text, arrow heads and reduced redactions,
 * moved copies, covered areas and hit tests. Moving and measuring dispatch on the mark's type with
 * a visitor, while the hit tests take one concrete type and reduce the question to a distance from
 * a segment or to a pair of grown and shrunk rectangles. The functions keep no state and need no
 * call order. The painting code takes text boxes, arrow heads and reduction sizes from here too,
 * so changing one of these formulas changes the picture along with the bounds.
 */
#include "editor/marks.h"

#include "editor/marks_internal.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pictrove::marks {

namespace detail {

int clamp_coordinate(double value)
{
    // Converting a non-finite double to int is undefined, so infinities go to the matching limit,
    // and NaN, which fails both comparisons, becomes 0.
    if (!std::isfinite(value))
        return value > 0 ? COORDINATE_LIMIT : (value < 0 ? -COORDINATE_LIMIT : 0);
    // The value is limited while still a double, because a cast of an out-of-range number is
    // undefined. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int(std::clamp(std::round(value), double(-COORDINATE_LIMIT), double(COORDINATE_LIMIT)));
}

// Example: left 10 with width -5 is stored as first 10, last 4 and becomes 5 to 9, again five
// pixels. An empty side such as 10 to 9 comes out unchanged. Widening before the +1 and -1 keeps
// the integer limits from overflowing.
Span normalized_span(int first, int last)
{
    // QRect keeps its right and bottom edges inclusive; an edge before the start means the
    // rectangle was dragged the other way.
    if (last < first)
        return {qint64(last) + 1, qint64(first) - 1};
    return {first, last};
}

Box normalized_box(const QRect &rect)
{
    return {normalized_span(rect.left(), rect.right()), normalized_span(rect.top(), rect.bottom())};
}

std::optional<QRect> clipped(const QRect &rect, const QRect &area)
{
    const Box box = normalized_box(rect);
    const qint64 left = std::max(box.x.first, qint64(area.left()));
    const qint64 right = std::min(box.x.last, qint64(area.right()));
    const qint64 top = std::max(box.y.first, qint64(area.top()));
    const qint64 bottom = std::min(box.y.last, qint64(area.bottom()));
    // An empty side has its first pixel after its last, so an empty rectangle ends here as well as
    // one outside the area. Past this check the edges lie within the area's own int edges, which
    // makes the narrowing casts lossless.
    if (left > right || top > bottom)
        return std::nullopt;
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

double pixel_size(const QFont &font)
{
    // Qt reports -1 as pixel size for a font set in points; QFontInfo then supplies the size of
    // the font actually resolved.
    const int size = font.pixelSize();
    return size > 0 ? size : QFontInfo(font).pixelSize();
}

}  // namespace detail

using namespace detail;

namespace {

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The point of the segment a–b closest to `pos` (a zero-length segment: its first point).
QPointF closest_on_segment(const QPointF &a, const QPointF &b, const QPointF &pos)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    // Written as a negation so that a NaN length also returns the first point instead of reaching
    // the division.
    if (!(length2 > 0))
        return a;
    // t is the position of the perpendicular foot along the segment, 0 at a and 1 at b. Clamping
    // it makes positions beyond an end measure to that end, which gives the line round caps.
    const double t = std::clamp(((pos.x() - a.x()) * dx + (pos.y() - a.y()) * dy) / length2, 0.0, 1.0);
    return {a.x() + t * dx, a.y() + t * dy};
}

// Inside or on the edge of a normalised rectangle; a position that is not a number is nowhere.
bool within(const QRectF &rect, const QPointF &pos)
{
    return pos.x() >= rect.left() && pos.x() <= rect.right() && pos.y() >= rect.top() && pos.y() <= rect.bottom();
}

QRectF text_box(const TextMark &mark)
{
    // The padding is added whether or not the mark draws its box, and only half of it above and
    // below, matching the painted box.
    const double padding = text_padding(mark);
    return text_rect(mark).adjusted(-padding, -padding / 2, padding, padding / 2);
}

// The per-point widths of a stroke: `widths`, or `width` once per point when it is absent or
// empty.
QList<int> point_widths(const Stroke &stroke)
{
    // The list is returned as stored, so it can be shorter than the points; callers must not index
    // it by point without a check.
    if (stroke.widths && !stroke.widths->isEmpty())
        return *stroke.widths;
    return QList<int>(stroke.points.size(), stroke.width);
}

}  // namespace

QList<QSize> reduced_sizes(QSize size, const QString &mode, int strength)
{
    // The list is empty here, so a caller has to handle blackout before it takes the first size.
    if (mode == BLACKOUT)
        return {};
    // Example: 100 x 50 at strength 16 gives 6 x 3, and blur adds 3 x 1. Each side is held at 1 or
    // more, since a narrow area would otherwise divide down to an empty size.
    const int factor = std::max(MIN_REDACT_FACTOR, strength);
    const QSize reduced(std::max(1, size.width() / factor), std::max(1, size.height() / factor));
    if (mode == BLUR)
        return {reduced, QSize(std::max(1, reduced.width() / 2), std::max(1, reduced.height() / 2))};
    return {reduced};
}

QRectF text_rect(const TextMark &mark)
{
    const QFontMetricsF metrics(mark.font);
    // Splitting keeps empty parts, so empty text still counts as one line and a trailing line feed
    // adds another.
    const QStringList lines = mark.text.split(u'\n');
    double width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const double height = metrics.lineSpacing() * double(lines.size());
    return QRectF(mark.pos, QSizeF(width + 1, height + 1));
}

double text_padding(const TextMark &mark)
{
    return std::max(MIN_TEXT_PADDING, TEXT_PADDING_PER_PIXEL * pixel_size(mark.font));
}

QColor box_color(const QColor &text_color)
{
    if (text_color.lightness() > BOX_LIGHTNESS_THRESHOLD)
        return QColor(0, 0, 0, DARK_BOX_ALPHA);
    return QColor(255, 255, 255, LIGHT_BOX_ALPHA);
}

Mark translated(const Mark &mark, const QPointF &delta)
{
    return std::visit(
        [&delta](const auto &m) -> Mark {
            using T = std::decay_t<decltype(m)>;
            // The edits below go to this copy, which leaves the given record unchanged for
            // snapshots that share it.
            T moved = m;
            if constexpr (std::is_same_v<T, TextMark> || std::is_same_v<T, StepBadge>) {
                moved.pos += delta;
            } else if constexpr (std::is_same_v<T, Shape>) {
                moved.rect.translate(delta);
            } else if constexpr (std::is_same_v<T, Arrow>) {
                moved.start += delta;
                moved.end += delta;
            } else if constexpr (std::is_same_v<T, Stroke>) {
                for (QPointF &point : moved.points)
                    point += delta;
                // An empty list means the same as no list, so the copy carries just the absent
                // form.
                if (moved.widths && moved.widths->isEmpty())
                    moved.widths.reset();
            } else if constexpr (std::is_same_v<T, Redaction>) {
                // The step is rounded once and applied to both corners, so they move together: a
                // delta of 2.6 moves each by 3. Rounding the corners separately could change the
                // size.
                const QPoint step = rounded_point(delta);
                const auto shift = [](int value, int by) {
                    // The sum is formed in 64 bits and then limited, because a stored edge may lie
                    // anywhere in the int range.
                    return int(std::clamp(qint64(value) + by, qint64(-COORDINATE_LIMIT), qint64(COORDINATE_LIMIT)));
                };
                moved.rect = QRect(QPoint(shift(m.rect.left(), step.x()), shift(m.rect.top(), step.y())),
                    QPoint(shift(m.rect.right(), step.x()), shift(m.rect.bottom(), step.y())));
            }
            return moved;
        },
        mark);
}

double arrow_head_length(int width)
{
    // The minimum of 12 holds up to width 4; width 5 gives 15.
    return std::max(MIN_ARROW_HEAD, ARROW_HEAD_PER_WIDTH * double(width));
}

QRectF bounds(const Mark &mark)
{
    return std::visit(
        [](const auto &m) -> QRectF {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, TextMark>) {
                return text_box(m);
            } else if constexpr (std::is_same_v<T, Redaction>) {
                const Box box = normalized_box(m.rect);
                // Edges are inclusive pixels, hence the +1: 10 to 14 covers a width of 5.
                return QRectF(double(box.x.first), double(box.y.first), double(box.x.last - box.x.first + 1),
                    double(box.y.last - box.y.first + 1));
            } else if constexpr (std::is_same_v<T, Shape>) {
                return detail::grown(m.rect.normalized(), m.width / 2.0);
            } else if constexpr (std::is_same_v<T, Arrow>) {
                // The barbs spread sideways from the tip, so a full head length is added on every
                // side; width 4 gives a margin of 2 + 12 = 14.
                return detail::grown(QRectF(m.start, m.end).normalized(), m.width / 2.0 + arrow_head_length(m.width));
            } else if constexpr (std::is_same_v<T, StepBadge>) {
                const double half = m.radius + BADGE_BOUNDS_MARGIN;
                return QRectF(m.pos.x() - half, m.pos.y() - half, 2 * half, 2 * half);
            } else {
                static_assert(std::is_same_v<T, Stroke>);
                if (m.points.isEmpty())
                    return {};
                double left = m.points.front().x(), right = left;
                double top = m.points.front().y(), bottom = top;
                for (const QPointF &p : m.points) {
                    left = std::min(left, p.x());
                    right = std::max(right, p.x());
                    top = std::min(top, p.y());
                    bottom = std::max(bottom, p.y());
                }
                // The fallback list has one entry, so the maximum below is never taken over an
                // empty range.
                const QList<int> widths = m.widths && !m.widths->isEmpty() ? *m.widths : QList<int> {m.width};
                const int widest = *std::max_element(widths.cbegin(), widths.cend());
                return detail::grown(QRectF(QPointF(left, top), QPointF(right, bottom)), widest / 2.0);
            }
        },
        mark);
}

bool near_stroke(const Stroke &stroke, const QPointF &pos, double tolerance)
{
    const QList<QPointF> &points = stroke.points;
    if (points.isEmpty())
        return false;
    const QList<int> widths = point_widths(stroke);
    if (points.size() == 1)
        return distance(pos, points.front()) <= widths.front() / 2.0 + tolerance;
    for (qsizetype i = 1; i < points.size(); ++i) {
        // A segment takes the width of its end point, as the painting does for varying widths. If
        // the list is too short, its last width serves for the remaining segments.
        const int width = i < widths.size() ? widths[i] : widths.back();
        if (distance(pos, closest_on_segment(points[i - 1], points[i], pos)) <= width / 2.0 + tolerance)
            return true;
    }
    return false;
}

bool near_shape(const Shape &shape, const QPointF &pos, double tolerance)
{
    // Example: a 100 x 100 rectangle at 0,0 with width 4 and tolerance 3 has a reach of 5.
    // Positions from -5 to 105 pass the outer test, and those strictly between 5 and 95 on both
    // axes are rejected, so (3, 50) hits and (50, 50) misses.
    const double reach = shape.width / 2.0 + tolerance;
    const QRectF rect = shape.rect.normalized();
    if (!within(detail::grown(rect, reach), pos))
        return false;
    const QRectF inner = detail::grown(rect, -reach);
    // In a rectangle no wider or no higher than twice the reach, no interior is left and the whole
    // area counts as outline.
    if (!(inner.width() > 0 && inner.height() > 0))
        return true;
    // Strictly inside the shrunk rectangle: its edge still lies within reach of the outline.
    const bool inside =
        pos.x() > inner.left() && pos.x() < inner.right() && pos.y() > inner.top() && pos.y() < inner.bottom();
    return !inside;
}

bool near_arrow(const Arrow &arrow, const QPointF &pos, double tolerance)
{
    // The head is tested as a circle around the tip, which is simpler than the painted triangle
    // and covers it.
    if (distance(pos, arrow.end) <= arrow_head_length(arrow.width) + tolerance)
        return true;
    // Half the width of a thin arrow would be hard to hit, so the shaft reaches at least 4 pixels
    // before the tolerance is added.
    const double reach = std::max(arrow.width / 2.0, MIN_ARROW_REACH) + tolerance;
    return distance(pos, closest_on_segment(arrow.start, arrow.end, pos)) <= reach;
}

QPointF snap_arrow_angle(const QPointF &start, const QPointF &end)
{
    const double dx = end.x() - start.x();
    const double dy = end.y() - start.y();
    if (dx == 0 && dy == 0)
        return end;
    const double step = std::numbers::pi / 4;
    // Example: from (0, 0) to (10, 5) the angle is about 26.6°, or 0.59 steps, which rounds to one
    // step of 45°. The length of 11.18 is kept, giving about (7.9, 7.9).
    const double angle = std::round(std::atan2(dy, dx) / step) * step;
    const double length = std::hypot(dx, dy);
    return {start.x() + length * std::cos(angle), start.y() + length * std::sin(angle)};
}

QRectF square_rect(const QPointF &origin, const QPointF &pos, bool square)
{
    double dx = pos.x() - origin.x();
    double dy = pos.y() - origin.y();
    if (square) {
        // The longer side wins: from (10, 10) to (4, 30) the deltas -6 and 20 become -20 and 20, a
        // square from (-10, 10) to (10, 30). A delta of zero counts as positive.
        const double side = std::max(std::abs(dx), std::abs(dy));
        dx = dx >= 0 ? side : -side;
        dy = dy >= 0 ? side : -side;
    }
    return QRectF(origin, origin + QPointF(dx, dy)).normalized();
}

QPoint rounded_point(const QPointF &point)
{
    return {clamp_coordinate(point.x()), clamp_coordinate(point.y())};
}

}  // namespace pictrove::marks
