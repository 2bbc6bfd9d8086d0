// Painting the canvas: the rendered image (through a scaled copy while the zoom shrinks it),
// the pixel grid, the mark being drawn, the moved copy, the open text, outlines and the brush.
#include "editor/canvas.h"

#include "editor/marks_internal.h"
#include "editor/panel_widgets.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"
#include "theme/theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pictrove::editor {

using namespace marks;

namespace {

// In widget pixels per image pixel. It must stay above 3, where the alpha formula in paint_grid()
// reaches zero.
constexpr double GRID_FROM_SCALE = 4.0;

// The width is in the painter's units, so callers divide by scale_ to get a constant width on
// screen. Flat caps keep each dash from growing into the gaps.
QPen dashed(const QColor &color, double width)
{
    QPen pen(color, width, Qt::DashLine);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

bool segment_meets(const QPointF &a, const QPointF &b, double reach, const QRectF &area)
{
    // Testing the bounding box may let through a diagonal that only passes near the area, which
    // costs one needless segment but loses none. The reach also gives level lines and single
    // points a real size, as QRectF::intersects() is false for empty rectangles.
    const QRectF box = QRectF(a, b).normalized().adjusted(-reach, -reach, reach, reach);
    return box.intersects(area);
}

// The part of a stroke in progress that reaches into `area`, painted as the whole stroke would
// be there: a long stroke costs no more per repaint than a short one.
void paint_stroke_part(QPainter &painter, const QImage &image, const Stroke &stroke, const QRectF &area)
{
    const QList<QPointF> &points = stroke.points;
    // Per-point widths count only if there is exactly one for each point; otherwise the stroke's
    // single width is used throughout.
    const bool per_point = stroke.widths && stroke.widths->size() == points.size() && !points.isEmpty();
    const QList<int> widths = per_point ? *stroke.widths : QList<int>(points.size(), stroke.width);
    const bool varying =
        per_point && std::any_of(widths.cbegin(), widths.cend(), [&widths](int w) { return w != widths.front(); });
    // Very short strokes gain nothing from clipping, and a single point has no segment for the
    // loops below, so paint_mark() draws these whole.
    if (points.size() < 2 || (!varying && points.size() < 3)) {
        paint_mark(painter, image, stroke);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    if (varying) {
        for (qsizetype i = 1; i < points.size(); ++i) {
            if (!segment_meets(points[i - 1], points[i], widths[i] / 2.0 + 1, area))
                continue;
            // Each segment takes the width of its end point, and the round caps cover the joints
            // between segments of different widths.
            painter.setPen(QPen(stroke.color, widths[i], Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(points[i - 1], points[i]);
        }
    } else {
        const int width = widths.front();
        QPainterPath path;
        bool running = false;
        for (qsizetype i = 1; i < points.size(); ++i) {
            if (!segment_meets(points[i - 1], points[i], width / 2.0 + 1, area)) {
                // A skipped segment ends the run, and the next visible one starts a new subpath;
                // otherwise a line would be drawn across the gap. With five points and only the
                // third segment out of reach, the path holds points 0-1-2 and 3-4.
                running = false;
                continue;
            }
            if (!running)
                path.moveTo(points[i - 1]);
            path.lineTo(points[i]);
            running = true;
        }
        painter.setPen(QPen(stroke.color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }
    painter.restore();
}

}  // namespace

// Physical pixels per image pixel. A zoom of 0.5 on a display with ratio 2 gives 1, so
// paint_image() then needs no shrunken copy.
double Canvas::device_scale() const
{
    return scale_ * devicePixelRatioF();
}

void Canvas::update_view_cache(const QRegion &image_region)
{
    if (view_.isNull() || image_region.isEmpty())
        return;
    // When the whole image has changed the copy is simply dropped, and paint_image() builds a new
    // one at the next repaint that needs it.
    if (image_region.boundingRect() == cache_.image().rect() && image_region.rectCount() == 1) {
        view_ = QImage();
        return;
    }
    // This is the scale the copy was made at, which may differ from the current zoom. In that case
    // paint_image() sees the mismatch and rebuilds it.
    const double ds = view_scale_;
    QRegion target;
    for (const QRect &r : image_region) {
        const QRectF mapped(r.x() * ds, r.y() * ds, r.width() * ds, r.height() * ds);
        // Smooth scaling mixes neighbouring pixels, so a change reaches a little beyond its own
        // mapped area. At scale 0.5 a span from 10 to 15 maps to 5 to 7.5, is aligned to 5 to 8
        // and then widened to 3 to 10.
        target += mapped.toAlignedRect().adjusted(-2, -2, 2, 2);
    }
    QPainter painter(&view_);
    painter.setClipRegion(target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Source mode replaces the old pixels along with their alpha. The default mode would blend
    // translucent parts over what the copy held before.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.scale(ds, ds);
    painter.drawImage(QPointF(0, 0), cache_.image());
}

void Canvas::paint_image(QPainter &painter, const QRect &exposed)
{
    const QImage &image = cache_.image();
    const double ds = device_scale();
    if (ds < 1) {
        // A shrunk view is scaled once and then only copied: smooth scaling the whole picture on
        // every repaint would cost tens of milliseconds at 4K.
        if (view_.isNull() || view_scale_ != ds) {
            view_scale_ = ds;
            // Rounding up keeps the last partial pixel, and the minimum of 1 keeps the copy valid:
            // an image 3 pixels wide at scale 0.1 would otherwise risk a size no painter can open.
            view_ = QImage(std::max(1, int(std::ceil(image.width() * ds))),
                std::max(1, int(std::ceil(image.height() * ds))), QImage::Format_ARGB32_Premultiplied);
            view_.fill(Qt::transparent);
            QPainter scaler(&view_);
            scaler.setRenderHint(QPainter::SmoothPixmapTransform, true);
            scaler.scale(ds, ds);
            scaler.drawImage(QPointF(0, 0), image);
        }
        const double ratio = devicePixelRatioF();
        // The exposed area is in logical pixels and the copy in physical ones. With a ratio of 2,
        // x 10 and width 100 read from x 20 and width 200, so pixels are copied one to one.
        const QRectF source(
            exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio, exposed.height() * ratio);
        painter.drawImage(QRectF(exposed), view_, source);
        return;
    }
    // The copy is of no use at this size and its memory is released. update_view_cache() returns
    // early while it is null.
    view_ = QImage();
    painter.save();
    painter.scale(scale_, scale_);
    // Smoothing is still wanted when scale_ is below 1 but the display's ratio lifts the device
    // scale to 1 or more. When enlarged, pixels stay sharp blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 1);
    const QRectF seen(exposed.x() / scale_, exposed.y() / scale_, exposed.width() / scale_, exposed.height() / scale_);
    const QRect part = seen.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(image.rect());
    if (!part.isEmpty())
        painter.drawImage(part.topLeft(), image, part);
    painter.restore();
}

void Canvas::paint_grid(QPainter &painter, const QRect &exposed)
{
    const QSize size = cache_.base().size();
    // The lines fade in with the zoom: alpha is 15 at scale 4, 45 at scale 6, and stays at 65 from
    // about 7.3 upwards.
    const int alpha = int(std::floor(std::min(65.0, (scale_ - 3.0) * 15)));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(128, 128, 128, alpha), 1 / scale_));
    const int x0 = std::max(0, int(std::floor(exposed.left() / scale_)));
    // QRect::right() is the last pixel inside, hence the + 1 to reach the true edge. An exposed
    // width of 100 from 0 at scale 8 gives 12.5, so lines run up to 13 or the image's width,
    // whichever is smaller.
    const int x1 = std::min(size.width(), int(std::floor((exposed.right() + 1) / scale_)) + 1);
    const int y0 = std::max(0, int(std::floor(exposed.top() / scale_)));
    const int y1 = std::min(size.height(), int(std::floor((exposed.bottom() + 1) / scale_)) + 1);
    for (int x = x0; x <= x1; ++x)
        painter.drawLine(QPointF(x, y0), QPointF(x, y1));
    for (int y = y0; y <= y1; ++y)
        painter.drawLine(QPointF(x0, y), QPointF(x1, y));
    painter.restore();
}

void Canvas::paint_current(QPainter &painter, const QRectF &exposed_image)
{
    const QImage &image = cache_.image();
    if (current_) {
        if (const auto *stroke = std::get_if<Stroke>(&*current_)) {
            paint_stroke_part(painter, image, *stroke, exposed_image);
        } else if (const auto *r = std::get_if<Redaction>(&*current_)) {
            if (const std::optional<QRect> area = detail::clipped(r->rect, image.rect())) {
                // With live_ set, a cheap placeholder takes the place of the real effect, which
                // would otherwise be computed again on every repaint of the drag.
                if (live_) {
                    paint_redaction_placeholder(painter, *area);
                } else {
                    painter.drawImage(area->topLeft(), redact_image(image.copy(*area), r->mode, r->strength));
                }
                painter.save();
                painter.setPen(dashed(QColor(theme::SAFELIGHT), 1 / scale_));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(QRectF(*area));
                painter.restore();
            }
        } else {
            paint_mark(painter, image, *current_);
        }
    }
    if (moved_item_) {
        const auto *r = std::get_if<Redaction>(&*moved_item_);
        if (live_ && r) {
            if (const std::optional<QRect> area = detail::clipped(r->rect, image.rect()))
                paint_redaction_placeholder(painter, *area);
        } else {
            paint_mark(painter, image, *moved_item_);
        }
    }
}

void Canvas::paint_outlines(QPainter &painter)
{
    // The outlines follow the marks in marks_, which still hold the old position during a move, so
    // they are left out until the move ends.
    if (tool() != MOVE || moved_item_)
        return;
    const auto outline = [&](std::optional<int> index, int alpha) {
        // Both indexes are only remembered positions and may outlast the mark they pointed to.
        if (!index || *index < 0 || *index >= marks_.size())
            return;
        QColor color(theme::SAFELIGHT);
        color.setAlpha(alpha);
        painter.save();
        painter.setPen(dashed(color, 1.5 / scale_));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(detail::grown(bounds(*marks_[*index]), 3 / scale_));
        painter.restore();
    };
    // The selection comes second, so a mark that is both hovered and selected shows the
    // full-strength outline.
    outline(hover_item_, 120);
    outline(selected_, 255);
}

void Canvas::paint_brush_tip(QPainter &painter)
{
    if (tool() != PEN || !hover_)
        return;
    // The radius is in image units, so the ring shows the true extent of the stroke at any zoom.
    // The wider dark ring goes underneath to keep the coloured one visible on similar backgrounds.
    const double radius = std::max(0.5, panel_->pen_width()->value() / 2.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 160), 2.5 / scale_));
    painter.drawEllipse(*hover_, radius, radius);
    painter.setPen(QPen(panel_->pen_color()->color(), 1.2 / scale_));
    painter.drawEllipse(*hover_, radius, radius);
    painter.restore();
}

void Canvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    // The image is painted before the painter is scaled, because paint_image() works in widget
    // coordinates. Everything after the scale call draws in image coordinates, and later layers
    // cover earlier ones.
    paint_image(painter, exposed);
    painter.scale(scale_, scale_);
    if (scale_ >= GRID_FROM_SCALE)
        paint_grid(painter, exposed);
    const QRectF exposed_image(
        exposed.x() / scale_, exposed.y() / scale_, exposed.width() / scale_, exposed.height() / scale_);
    paint_current(painter, exposed_image);
    paint_draft(painter);
    paint_outlines(painter);
    paint_brush_tip(painter);
}

}  // namespace pictrove::editor
