// Painting marks and burning them into an image.
#include "editor/marks.h"

#include "editor/marks_internal.h"
#include "theme/theme.h"

#include <QLineF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictrove::marks {

using namespace detail;

namespace {

// Badge numbers never grow beyond this point size, whatever radius a record holds.
constexpr double MAX_BADGE_POINT_SIZE = 2000;
// Below this radius a badge's circle is invisible. Qt's stroker never finishes the outline of
// some circles of a vanishing radius, so such circles are not drawn at all.
constexpr double MIN_BADGE_CIRCLE_RADIUS = 1e-6;
// More hatching lines than this cannot be told apart on any screen.
constexpr double MAX_PLACEHOLDER_LINES = 1 << 16;

bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool finite(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

QPen line_pen(const QColor &color, int width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    return QPen(QBrush(color), std::max(0, width), Qt::SolidLine, cap, join);
}

int badge_point_size(double radius)
{
    const double size = BADGE_POINT_SIZE_PER_RADIUS * radius;
    if (!(size > MIN_BADGE_POINT_SIZE))
        return MIN_BADGE_POINT_SIZE;
    return int(std::min(size, MAX_BADGE_POINT_SIZE));
}

// Text burnt into a picture is smoothed in grey only: coloured sub-pixel smoothing suits one
// kind of screen and shows as fringes everywhere else.
QFont burnt_in(QFont font)
{
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoSubpixelAntialias));
    return font;
}

bool varying_widths(const Stroke &stroke)
{
    if (!stroke.widths || stroke.widths->size() != stroke.points.size() || stroke.widths->isEmpty())
        return false;
    const QList<int> &widths = *stroke.widths;
    return std::any_of(widths.cbegin(), widths.cend(), [&widths](int w) { return w != widths.front(); });
}

void paint_stroke(QPainter &painter, const Stroke &m)
{
    if (m.points.isEmpty() ||
        !std::all_of(m.points.cbegin(), m.points.cend(), [](const QPointF &p) { return finite(p); }))
        return;
    painter.setBrush(Qt::NoBrush);
    if (varying_widths(m)) {
        for (qsizetype i = 1; i < m.points.size(); ++i) {
            painter.setPen(line_pen(m.color, (*m.widths)[i], Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(m.points[i - 1], m.points[i]);
        }
        return;
    }
    const int width = m.widths && !m.widths->isEmpty() ? m.widths->front() : m.width;
    painter.setPen(line_pen(m.color, width, Qt::RoundCap, Qt::RoundJoin));
    if (m.points.size() == 1) {
        painter.drawPoint(m.points.front());
        return;
    }
    QPainterPath path(m.points.front());
    for (qsizetype i = 1; i < m.points.size(); ++i)
        path.lineTo(m.points[i]);
    painter.drawPath(path);
}

void paint_shape(QPainter &painter, const Shape &m)
{
    if (!finite(m.rect))
        return;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(line_pen(m.color, m.width, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(m.rect.normalized());
}

void paint_arrow(QPainter &painter, const Arrow &m)
{
    if (!finite(m.start) || !finite(m.end))
        return;
    const double dx = m.end.x() - m.start.x();
    const double dy = m.end.y() - m.start.y();
    if (!(std::hypot(dx, dy) >= MIN_ARROW_LENGTH))
        return;
    const double angle = std::atan2(dy, dx);
    const double head = arrow_head_length(m.width);
    const QPointF left = m.end - head * QPointF(std::cos(angle - ARROW_BARB_ANGLE), std::sin(angle - ARROW_BARB_ANGLE));
    const QPointF right =
        m.end - head * QPointF(std::cos(angle + ARROW_BARB_ANGLE), std::sin(angle + ARROW_BARB_ANGLE));
    painter.setPen(line_pen(m.color, m.width, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(m.start, (left + right) / 2);
    painter.setBrush(m.color);
    painter.drawPolygon(QPolygonF({m.end, left, right}));
}

void paint_badge(QPainter &painter, const StepBadge &m)
{
    if (!finite(m.pos) || !std::isfinite(m.radius))
        return;
    if (m.radius >= MIN_BADGE_CIRCLE_RADIUS) {
        painter.setPen(QPen(QColor(255, 255, 255, BADGE_OUTLINE_ALPHA), BADGE_OUTLINE_WIDTH));
        painter.setBrush(m.color);
        painter.drawEllipse(m.pos, m.radius, m.radius);
    }
    QFont font(painter.font().family());
    font.setBold(true);
    font.setPointSize(badge_point_size(m.radius));
    painter.setFont(burnt_in(font));
    painter.setPen(m.color.lightness() < BADGE_DARK_NUMBER_LIGHTNESS ? Qt::white : Qt::black);
    painter.setBrush(Qt::NoBrush);
    const QRectF square(m.pos.x() - m.radius, m.pos.y() - m.radius, 2 * m.radius, 2 * m.radius);
    painter.drawText(square, Qt::AlignCenter, QString::number(m.number));
}

void paint_text(QPainter &painter, const TextMark &m)
{
    if (m.text.trimmed().isEmpty() || !finite(m.pos))
        return;
    const QRectF rect = text_rect(m);
    if (m.box) {
        const double padding = text_padding(m);
        painter.setPen(Qt::NoPen);
        painter.setBrush(box_color(m.color));
        const double radius = padding / BOX_CORNER_DIVISOR;
        painter.drawRoundedRect(rect.adjusted(-padding, -padding / 2, padding, padding / 2), radius, radius);
    }
    painter.setFont(burnt_in(m.font));
    painter.setPen(m.color);
    painter.setBrush(Qt::NoBrush);
    // Overhanging glyphs (italics) are not cut off at the layout rectangle.
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, m.text);
}

void paint_redaction(QPainter &painter, const QImage &image, const Redaction &m)
{
    const std::optional<QRect> area = clipped(m.rect, image.rect());
    if (!area)
        return;
    const QImage redacted = redact_image(image.copy(*area), m.mode, m.strength);
    // The redacted pixels replace the area: blending them over the original would let the
    // original show through wherever the image is translucent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area->topLeft(), redacted);
}

}  // namespace

QImage redact_image(const QImage &part, const QString &mode, int strength)
{
    const QSize size = part.size();
    if (mode == BLACKOUT) {
        QImage black(size, QImage::Format_ARGB32);
        black.fill(QColor(0, 0, 0, 255));
        return black;
    }
    if (part.isNull())
        return part;
    const QList<QSize> sizes = reduced_sizes(size, mode, strength);
    QImage reduced = part.scaled(sizes.front(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mode == BLUR) {
        reduced = reduced.scaled(sizes.back(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void paint_redaction_placeholder(QPainter &painter, const QRect &rect)
{
    if (rect.isEmpty())
        return;
    painter.save();
    painter.fillRect(rect, PLACEHOLDER_FILL);
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(QPen(QColor(theme::SAFELIGHT), 1));

    const double left = rect.left();
    const double top = rect.top();
    const double bottom = rect.bottom();
    const double width = double(rect.right()) - left + 1;
    const double height = bottom - top + 1;
    // Only the lines that can cross the painted area are drawn: a huge rectangle would otherwise
    // cost millions of invisible lines. The line at `offset` runs from (left + offset, bottom) to
    // (left + offset + height, top), so along it x + y stays within
    // [left + bottom + offset, left + bottom + offset + 1].
    const QPaintDevice *device = painter.device();
    bool invertible = false;
    const QTransform to_user = painter.combinedTransform().inverted(&invertible);
    if (device && invertible) {
        const QRectF seen = to_user.mapRect(QRectF(0, 0, device->width(), device->height()));
        const double margin = 2;
        const double from = std::max(-height, seen.left() + seen.top() - left - bottom - 1 - margin);
        const double to = std::min(width, seen.right() + seen.bottom() - left - bottom + margin);
        const double step = PLACEHOLDER_HATCH_STEP;
        const double first = std::ceil((from + height) / step);
        // Lines denser than the device's pixels (at an absurd zoom) would only blur into the fill.
        if (first >= 0 && (to - from) / step <= MAX_PLACEHOLDER_LINES) {
            for (double k = first;; ++k) {
                const double offset = -height + k * step;
                if (!(offset < to))
                    break;
                painter.drawLine(QLineF(left + offset, bottom, left + offset + height, top));
            }
        }
    }
    painter.restore();
}

void paint_mark(QPainter &painter, const QImage &image, const Mark &mark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    std::visit(
        [&](const auto &m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Stroke>)
                paint_stroke(painter, m);
            else if constexpr (std::is_same_v<T, Shape>)
                paint_shape(painter, m);
            else if constexpr (std::is_same_v<T, Arrow>)
                paint_arrow(painter, m);
            else if constexpr (std::is_same_v<T, StepBadge>)
                paint_badge(painter, m);
            else if constexpr (std::is_same_v<T, TextMark>)
                paint_text(painter, m);
            else
                paint_redaction(painter, image, m);
        },
        mark);
    painter.restore();
}

namespace {

// Whether every pixel of a straight or premultiplied ARGB image is opaque. The alpha bytes are
// gathered a line at a time, which the compiler turns into wide loads.
bool all_opaque(const QImage &image)
{
    const qsizetype width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        quint64 pair = ~quint64(0);
        qsizetype x = 0;
        for (; x + 2 <= width; x += 2) {
            quint64 two;
            std::memcpy(&two, line + x * 4, sizeof(two));
            pair &= two;
        }
        quint32 all = quint32(pair) & quint32(pair >> 32);
        if (x < width) {
            quint32 one;
            std::memcpy(&one, line + x * 4, sizeof(one));
            all &= one;
        }
        if ((all >> 24) != 0xff)
            return false;
    }
    return true;
}

}  // namespace

QImage::Format render_format(const QImage &base)
{
    if (!base.hasAlphaChannel() || base.format() == QImage::Format_ARGB32_Premultiplied)
        return QImage::Format_ARGB32_Premultiplied;
    if (base.format() == QImage::Format_ARGB32)
        return all_opaque(base) ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    return all_opaque(base.convertToFormat(QImage::Format_ARGB32)) ? QImage::Format_ARGB32_Premultiplied
                                                                   : QImage::Format_ARGB32;
}

QImage render(const QImage &base, const MarkList &marks)
{
    if (base.isNull() || marks.isEmpty())
        return base.convertToFormat(QImage::Format_ARGB32);
    QImage image = base.convertToFormat(render_format(base));
    // Marks are placed in image pixels, whatever pixel ratio the capture carries.
    const qreal ratio = image.devicePixelRatio();
    image.setDevicePixelRatio(1);
    for (const Mark &mark : marks) {
        QPainter painter(&image);
        paint_mark(painter, image, mark);
    }
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    result.setDevicePixelRatio(ratio);
    return result;
}

}  // namespace pictrove::marks
