#include "editor/render_cache.h"

#include "editor/marks_internal.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictrove::editor {

using namespace marks;

namespace {

// Room around a mark's bounds for antialiased edges.
constexpr double EDGE_MARGIN = 2;
// Glyphs may reach beyond the text layout (italics, accents): this share of the pixel size.
constexpr double GLYPH_OVERHANG = 0.5;
// A dirty region with more rectangles than this is repainted as its bounding rectangle.
constexpr int MAX_DIRTY_RECTS = 16;
// Above this share of the image a change is rendered from the base as a whole.
constexpr double FULL_RENDER_SHARE = 0.6;

QRect aligned(const QRectF &rect, const QRect &limit)
{
    if (!(std::isfinite(rect.left()) && std::isfinite(rect.top()) && std::isfinite(rect.right()) &&
            std::isfinite(rect.bottom())))
        return limit;
    const QRectF held = rect.intersected(QRectF(limit));
    if (held.isEmpty())
        return {};
    return held.toAlignedRect().intersected(limit);
}

// The badge's number as painted: bold, in the painter's font family, at its point size.
QRectF badge_number_rect(const StepBadge &badge, const QImage &image)
{
    QFont font;
    font.setBold(true);
    font.setPointSize(std::clamp(int(BADGE_POINT_SIZE_PER_RADIUS * badge.radius), MIN_BADGE_POINT_SIZE, 2000));
    const QFontMetricsF metrics(font, &image);
    const double width = metrics.horizontalAdvance(QString::number(badge.number)) + metrics.maxWidth();
    const double height = metrics.height();
    return QRectF(badge.pos.x() - width / 2, badge.pos.y() - height / 2, width, height);
}

double region_area(const QRegion &region)
{
    double area = 0;
    for (const QRect &r : region)
        area += double(r.width()) * r.height();
    return area;
}

bool is_redaction(const PaintItem &item)
{
    return !item.placeholder && std::holds_alternative<Redaction>(*item.mark);
}

}  // namespace

MarkRef make_ref(Mark mark)
{
    return std::make_shared<const Mark>(std::move(mark));
}

void paint_item(QPainter &painter, const QImage &image, const PaintItem &item)
{
    if (item.placeholder) {
        const Redaction &r = std::get<Redaction>(*item.mark);
        if (const std::optional<QRect> area = detail::clipped(r.rect, image.rect()))
            paint_redaction_placeholder(painter, *area);
        return;
    }
    paint_mark(painter, image, *item.mark);
}

QRect RenderCache::paint_area(const PaintItem &item, const QImage &image)
{
    const QRect limit = image.rect();
    if (const auto *r = std::get_if<Redaction>(item.mark.get()))
        return detail::clipped(r->rect, limit).value_or(QRect());
    QRectF area = bounds(*item.mark);
    if (const auto *text = std::get_if<TextMark>(item.mark.get()))
        area = detail::grown(area, GLYPH_OVERHANG * detail::pixel_size(text->font));
    else if (const auto *badge = std::get_if<StepBadge>(item.mark.get()))
        area = area.united(badge_number_rect(*badge, image));
    return aligned(detail::grown(area, EDGE_MARGIN), limit);
}

QImage RenderCache::render_all(const QImage &base, const PaintList &items)
{
    QImage image = base.copy();
    for (const PaintItem &item : items) {
        QPainter painter(&image);
        paint_item(painter, image, item);
    }
    return image;
}

void RenderCache::set_base(const QImage &base)
{
    QImage converted = base.convertToFormat(render_format(base));
    // Marks are placed in image pixels, whatever pixel ratio the capture carries.
    converted.setDevicePixelRatio(1);
    base_ = converted;
    valid_ = false;
}

void RenderCache::render_full(const PaintList &items)
{
    image_ = items.isEmpty() ? base_ : render_all(base_, items);
    items_ = items;
    valid_ = true;
}

QRegion RenderCache::update(const PaintList &items)
{
    const QRect whole = base_.rect();
    if (!valid_) {
        render_full(items);
        return QRegion(whole);
    }
    // Marks added on top: painted onto what is shown, exactly as a full render would.
    const qsizetype old_count = items_.size();
    if (items.size() >= old_count && std::equal(items_.cbegin(), items_.cend(), items.cbegin())) {
        if (items.size() == old_count)
            return {};
        QRegion changed;
        for (qsizetype i = old_count; i < items.size(); ++i) {
            QPainter painter(&image_);
            paint_item(painter, image_, items[i]);
            changed += paint_area(items[i], image_);
        }
        items_ = items;
        return changed;
    }

    // Otherwise: what differs after the common start. The items both lists keep must keep their
    // order; the area of every item that came or went is repainted from the base.
    qsizetype common = 0;
    while (common < old_count && common < items.size() && items_[common] == items[common])
        ++common;
    QHash<const Mark *, int> in_old;
    QHash<const Mark *, int> in_new;
    const auto key = [](const PaintItem &item) { return item.mark.get(); };
    for (qsizetype i = common; i < old_count; ++i)
        in_old.insert(key(items_[i]), items_[i].placeholder ? 2 : 1);
    for (qsizetype i = common; i < items.size(); ++i)
        in_new.insert(key(items[i]), items[i].placeholder ? 2 : 1);
    const auto kept = [](const PaintItem &item, const QHash<const Mark *, int> &other) {
        return other.value(item.mark.get()) == (item.placeholder ? 2 : 1);
    };
    PaintList kept_old;
    PaintList kept_new;
    QRegion dirty;
    for (qsizetype i = common; i < old_count; ++i) {
        if (kept(items_[i], in_new))
            kept_old.append(items_[i]);
        else
            dirty += paint_area(items_[i], image_);
    }
    for (qsizetype i = common; i < items.size(); ++i) {
        if (kept(items[i], in_old))
            kept_new.append(items[i]);
        else
            dirty += paint_area(items[i], image_);
    }
    if (kept_old != kept_new || !repaint_region(items, dirty)) {
        render_full(items);
        return QRegion(whole);
    }
    items_ = items;
    return dirty;
}

bool RenderCache::shift_base(const QImage &base, const QPoint &offset, const PaintList &items)
{
    const bool was_valid = valid_ && items.size() == items_.size();
    const QImage old = image_;
    set_base(base);
    if (!was_valid || old.format() != base_.format())
        return false;
    const QRect whole = base_.rect();
    const QRect kept = old.rect().translated(offset).intersected(whole);

    // The shown pixels where the two overlap, the new base everywhere else.
    QImage next(base_.size(), base_.format());
    next.setDevicePixelRatio(1);
    const int bytes_per_pixel = next.depth() / 8;
    const auto copy_row = [&](int y, const QImage &from, int from_x, int from_y, int x, int width) {
        if (width > 0) {
            std::memcpy(next.scanLine(y) + qsizetype(x) * bytes_per_pixel,
                from.constScanLine(from_y) + qsizetype(from_x) * bytes_per_pixel, size_t(width) * bytes_per_pixel);
        }
    };
    for (int y = 0; y < next.height(); ++y) {
        if (kept.isEmpty() || y < kept.top() || y > kept.bottom()) {
            copy_row(y, base_, 0, y, 0, next.width());
            continue;
        }
        copy_row(y, base_, 0, y, 0, kept.left());
        copy_row(y, old, kept.left() - offset.x(), y - offset.y(), kept.left(), kept.width());
        copy_row(y, base_, kept.right() + 1, y, kept.right() + 1, next.width() - kept.right() - 1);
    }
    image_ = next;
    items_ = items;
    valid_ = true;

    // What the old image did not show, and every redaction cut differently by the new border:
    // its pixels depend on all of its area.
    QRegion dirty = QRegion(whole).subtracted(QRegion(kept));
    for (const PaintItem &item : items) {
        if (const auto *r = std::get_if<Redaction>(item.mark.get())) {
            const std::optional<QRect> before = detail::clipped(r->rect, old.rect().translated(offset));
            const std::optional<QRect> now = detail::clipped(r->rect, whole);
            if (now && before != now)
                dirty += *now;
        }
    }
    if (!repaint_region(items, dirty))
        render_full(items);
    return true;
}

bool RenderCache::repaint_region(const PaintList &items, QRegion dirty)
{
    if (dirty.isEmpty())
        return true;
    // A redaction turns its whole area into something that depends on every pixel of it: one
    // that reaches into the repainted area is repainted whole, which may reach others.
    for (bool grew = true; grew;) {
        grew = false;
        if (dirty.rectCount() > MAX_DIRTY_RECTS)
            dirty = dirty.boundingRect();
        for (const PaintItem &item : items) {
            if (!is_redaction(item))
                continue;
            const QRect area = paint_area(item, image_);
            if (dirty.intersects(area) && !QRegion(area).subtracted(dirty).isEmpty()) {
                dirty += area;
                grew = true;
            }
        }
    }
    if (region_area(dirty) > FULL_RENDER_SHARE * double(image_.width()) * image_.height())
        return false;

    // The base's pixels again, then every item that reaches into the area, clipped to it.
    const int bytes_per_pixel = image_.depth() / 8;
    for (const QRect &r : dirty) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            std::memcpy(image_.scanLine(y) + qsizetype(r.left()) * bytes_per_pixel,
                base_.constScanLine(y) + qsizetype(r.left()) * bytes_per_pixel, size_t(r.width()) * bytes_per_pixel);
        }
    }
    for (const PaintItem &item : items) {
        if (!dirty.intersects(paint_area(item, image_)))
            continue;
        QPainter painter(&image_);
        painter.setClipRegion(dirty);
        paint_item(painter, image_, item);
    }
    return true;
}

}  // namespace pictrove::editor
