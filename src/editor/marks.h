// Annotation marks: the editor keeps every annotation as a record beside the image and burns
// them into a copy only when the image is rendered.
//
// Marks are plain values. Nothing here changes a record it is given: moving a mark makes a new
// one, so undo snapshots can share records. All coordinates and sizes are pixels of the image
// being annotated (image space); tolerances are image pixels too.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>
#include <variant>

class QPainter;

namespace pictrove::marks {

// Freehand pen line through the points. `widths`, when present, holds one pen width per point.
struct Stroke {
    QList<QPointF> points;
    QColor color;
    int width = 1;
    std::optional<QList<int>> widths;
    bool operator==(const Stroke &) const = default;
};

// Rectangle outline; the rectangle may be stored un-normalised.
struct Shape {
    QRectF rect;
    QColor color;
    int width = 1;
    bool operator==(const Shape &) const = default;
};

// Straight arrow with a filled head at `end`.
struct Arrow {
    QPointF start;
    QPointF end;
    QColor color;
    int width = 1;
    bool operator==(const Arrow &) const = default;
};

inline constexpr double DEFAULT_BADGE_RADIUS = 14.0;

// Filled circle around `pos` with a number.
struct StepBadge {
    QPointF pos;
    int number = 1;
    QColor color;
    double radius = DEFAULT_BADGE_RADIUS;
    bool operator==(const StepBadge &) const = default;
};

// Text block; `pos` is the top-left of the first line, lines are separated by line feeds and the
// font's size is set in pixels.
struct TextMark {
    QPointF pos;
    QString text;
    QFont font;
    QColor color;
    bool box = false;
    bool operator==(const TextMark &) const = default;
};

// Area whose pixels are made unrecognisable.
struct Redaction {
    QRect rect;
    QString mode;
    int strength = 16;
    bool operator==(const Redaction &) const = default;
};

using Mark = std::variant<Stroke, Shape, Arrow, StepBadge, TextMark, Redaction>;
// Bottom to top: a later mark lies above an earlier one.
using MarkList = QList<Mark>;

struct RedactMode {
    QString id;
    QString label;
};

inline const QString PIXELATE = QStringLiteral("pixelate");
inline const QString BLUR = QStringLiteral("blur");
inline const QString BLACKOUT = QStringLiteral("blackout");

// The redaction modes, in the order in which they are offered.
inline const QList<RedactMode> REDACT_MODES = {
    {PIXELATE, QStringLiteral("Verpixeln")},
    {BLUR, QStringLiteral("Weichzeichnen")},
    {BLACKOUT, QStringLiteral("Schwärzen")},
};

// Drawing constants.
inline constexpr int MIN_REDACT_FACTOR = 2;
inline constexpr double MIN_ARROW_HEAD = 12.0;
inline constexpr double ARROW_HEAD_PER_WIDTH = 3.0;
inline constexpr double ARROW_BARB_ANGLE = 0.42;  // radians either side of the shaft
inline constexpr double MIN_ARROW_LENGTH = 1.0;
inline constexpr double MIN_ARROW_REACH = 4.0;
inline constexpr double BADGE_OUTLINE_WIDTH = 1.5;
inline constexpr int BADGE_OUTLINE_ALPHA = 220;
inline constexpr int MIN_BADGE_POINT_SIZE = 9;
inline constexpr double BADGE_POINT_SIZE_PER_RADIUS = 0.82;
inline constexpr int BADGE_DARK_NUMBER_LIGHTNESS = 160;  // from this lightness up the number is black
inline constexpr double BADGE_BOUNDS_MARGIN = 2.0;
inline constexpr double MIN_TEXT_PADDING = 3.0;
inline constexpr double TEXT_PADDING_PER_PIXEL = 0.18;
inline constexpr double BOX_CORNER_DIVISOR = 1.5;
inline constexpr int BOX_LIGHTNESS_THRESHOLD = 110;  // above it the box is dark
inline constexpr int DARK_BOX_ALPHA = 170;
inline constexpr int LIGHT_BOX_ALPHA = 200;
inline constexpr int PLACEHOLDER_HATCH_STEP = 8;
inline const QColor PLACEHOLDER_FILL = QColor(8, 10, 12, 200);

// ---------------------------------------------------------------------------------------------
// Redaction

// The sizes an area of `size` is scaled down to before it is scaled back: one size for
// "pixelate" (and any unknown mode), two for "blur", none for "blackout". A strength below 2
// acts as 2.
QList<QSize> reduced_sizes(QSize size, const QString &mode, int strength);

// The redacted part, of the same size as `part`.
QImage redact_image(const QImage &part, const QString &mode, int strength);

// ---------------------------------------------------------------------------------------------
// Text

// Layout rectangle of the text, without padding.
QRectF text_rect(const TextMark &mark);
// Padding of the background box.
double text_padding(const TextMark &mark);
// Background box colour for text of this colour: dark for light text, light for dark text.
QColor box_color(const QColor &text_color);

// ---------------------------------------------------------------------------------------------
// Painting

// The hatched area shown instead of a redaction whose pixels are not available yet.
void paint_redaction_placeholder(QPainter &painter, const QRect &rect);

// Paints one mark. `image` is the image the painter paints on (a redaction reads its pixels),
// addressed in its own pixels.
void paint_mark(QPainter &painter, const QImage &image, const Mark &mark);

// A 32-bit ARGB copy of `base` with every mark burnt in, in list order.
QImage render(const QImage &base, const MarkList &marks);

// The format marks are painted in on `base`. Qt paints many times faster into premultiplied
// pixels than into straight ARGB, and for opaque pixels the two are the same; only a translucent
// picture is painted in straight ARGB, so that its untouched pixels stay exact.
QImage::Format render_format(const QImage &base);

// ---------------------------------------------------------------------------------------------
// Geometry

// A copy moved by `delta` (a redaction by `delta` rounded to the nearest integer point).
Mark translated(const Mark &mark, const QPointF &delta);

// Area covered by the mark, including pen and box.
QRectF bounds(const Mark &mark);

// Head length of an arrow of this width.
double arrow_head_length(int width);

bool near_stroke(const Stroke &stroke, const QPointF &pos, double tolerance);
// Only the outline counts, so that marks inside a rectangle stay reachable.
bool near_shape(const Shape &shape, const QPointF &pos, double tolerance);
bool near_arrow(const Arrow &arrow, const QPointF &pos, double tolerance);

// `end` turned to the nearest multiple of 45° around `start`, at the same distance.
QPointF snap_arrow_angle(const QPointF &start, const QPointF &end);

// The rectangle dragged from `origin` to `pos`; with `square`, a square hanging from the origin
// corner in the direction of the drag.
QRectF square_rect(const QPointF &origin, const QPointF &pos, bool square);

// The nearest integer point, with coordinates that are not numbers taken as 0 and far-away ones
// held inside the range an image rectangle can hold.
QPoint rounded_point(const QPointF &point);

}  // namespace pictrove::marks
