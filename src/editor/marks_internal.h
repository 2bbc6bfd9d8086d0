// Helpers shared by the mark geometry and the mark painting.
#pragma once

#include <QFont>
#include <QRect>
#include <QtGlobal>

#include <optional>

namespace pictrove::marks::detail {

// Rounded coordinates stay within this range, so that rectangle arithmetic cannot overflow.
inline constexpr int COORDINATE_LIMIT = 1 << 29;

// The nearest integer, with non-numbers taken as 0 and everything held within the limit.
int clamp_coordinate(double value);

// One side of a rectangle, first to last pixel inclusive, in wide integers.
struct Span {
    qint64 first;
    qint64 last;
};
struct Box {
    Span x;
    Span y;
};

Span normalized_span(int first, int last);
// The rectangle normalised as QRect::normalized would, without overflow at the integer limits.
Box normalized_box(const QRect &rect);
// The normalised rectangle within `area`, or nothing when they do not overlap.
std::optional<QRect> clipped(const QRect &rect, const QRect &area);

// The rectangle with `margin` added on every side (a negative margin shrinks it).
inline QRectF grown(const QRectF &rect, double margin)
{
    return rect.adjusted(-margin, -margin, margin, margin);
}

// The font's size in pixels (also for a font whose size was set in points).
double pixel_size(const QFont &font);

}  // namespace pictrove::marks::detail
