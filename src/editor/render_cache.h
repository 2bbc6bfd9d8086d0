// The annotated image the canvas shows, kept up to date with the mark list at the cost of what
// changed: marks added on top are painted onto it, and any other change repaints only the area
// that the changed marks cover (and every redaction reading from that area).
#pragma once

#include "editor/marks.h"

#include <QImage>
#include <QList>
#include <QRegion>

#include <memory>

namespace pictrove::editor {

// Marks are shared between the mark list and the undo snapshots: a snapshot costs one pointer
// per mark.
using MarkRef = std::shared_ptr<const marks::Mark>;
using MarkRefs = QList<MarkRef>;

MarkRef make_ref(marks::Mark mark);

// One thing burnt into the shown image: a mark, or the placeholder of a redaction whose pixels
// are not available yet.
struct PaintItem {
    MarkRef mark;
    bool placeholder = false;
    bool operator==(const PaintItem &other) const = default;
};
using PaintList = QList<PaintItem>;

class RenderCache {
public:
    // Takes a new base, kept in the format marks are painted in (premultiplied for an opaque
    // picture, so that no render converts it back and forth). The next update renders in full.
    void set_base(const QImage &base);
    const QImage &base() const { return base_; }

    // Brings the image up to date with the list; returns the area of image pixels that changed.
    QRegion update(const PaintList &items);
    // Takes a new base that shows the same picture as the old one moved by `offset` (the two
    // agree wherever they overlap), with `items` the items of the current image each moved by
    // `offset`, in the same order. What was shown is kept where the two overlap, and only what the
    // move uncovers (and every redaction whose area it changes) is painted. False, and the next
    // update renders in full, when the current image is not up to date.
    bool shift_base(const QImage &base, const QPoint &offset, const PaintList &items);
    // Renders from the base at the next update.
    void invalidate() { valid_ = false; }

    const QImage &image() const { return image_; }
    const PaintList &items() const { return items_; }
    bool valid() const { return valid_; }

    // The area a paint item may change, in pixels of `image`: its bounds with room for
    // antialiasing and for glyphs reaching beyond the layout.
    static QRect paint_area(const PaintItem &item, const QImage &image);

    // The image burnt with every item, from the base.
    static QImage render_all(const QImage &base, const PaintList &items);

private:
    void render_full(const PaintList &items);
    bool repaint_region(const PaintList &items, QRegion dirty);

    QImage base_;
    QImage image_;
    PaintList items_;
    bool valid_ = false;
};

// Paints one item onto `image` through `painter`.
void paint_item(QPainter &painter, const QImage &image, const PaintItem &item);

}  // namespace pictrove::editor
