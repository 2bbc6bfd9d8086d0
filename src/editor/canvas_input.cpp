// Mouse and wheel input on the canvas: drawing, selecting, moving and the host's view drag.
#include "editor/canvas.h"

#include "editor/keymap.h"
#include "editor/panel_widgets.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace pictrove::editor {

using namespace marks;

namespace {

// The rectangle spanned by the points that are given (possibly of zero size).
QRectF spanned(std::initializer_list<std::optional<QPointF>> points)
{
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const std::optional<QPointF> &p : points) {
        if (!p)
            continue;
        // The first point given sets all four edges, so the zeros above never pull the rectangle
        // towards the origin. With no point at all the result is the empty rectangle at (0, 0).
        left = any ? std::min(left, p->x()) : p->x();
        right = any ? std::max(right, p->x()) : p->x();
        top = any ? std::min(top, p->y()) : p->y();
        bottom = any ? std::max(bottom, p->y()) : p->y();
        any = true;
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// The normalised integer rectangle between two points, its edges rounded.
QRect rounded_rect(const QPointF &a, const QPointF &b)
{
    // Each corner is rounded by itself and the size is their difference, so an edge depends only
    // on its own coordinate. QRect's two-corner constructor is avoided because it counts the
    // bottom-right pixel as inside and would come out one pixel larger each way.
    const QPoint p = rounded_point(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())));
    const QPoint q = rounded_point(QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    return QRect(p, QSize(q.x() - p.x(), q.y() - p.y()));
}

}  // namespace

// Image to widget coordinates is a pure scaling: the image's origin lies at the widget's origin,
// so there is no offset to add.
QRectF Canvas::widget_rect(const QRectF &image_rect) const
{
    return QRectF(image_rect.topLeft() * scale_, image_rect.size() * scale_);
}

void Canvas::update_image_area(const QRectF &image_rect, double screen_margin)
{
    // The margin is given in widget pixels but added in image units. At scale 2 a margin of 3
    // becomes 1.5 image units, which widget_rect turns back into 3 pixels. The extra 2 pixels
    // below leave room for rounding and antialiased edges.
    const double margin = screen_margin / scale_;
    const QRectF grown = image_rect.adjusted(-margin, -margin, margin, margin);
    update(widget_rect(grown).toAlignedRect().adjusted(-2, -2, 2, 2));
}

void Canvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = to_image(event->position());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The view drag goes before every tool and leaves an open text as it is. dragging_view_ is set
    // only when alt_drag_ is callable, so the move and release handlers call it without testing it
    // again.
    if ((modifiers & keymap::modifier(panel_->keys(), keymap::DRAG_MODIFIER)) && alt_drag_) {
        dragging_view_ = true;
        setCursor(Qt::ClosedHandCursor);
        alt_drag_(QStringLiteral("start"), event->globalPosition().toPoint());
        return;
    }
    const QString t = tool();
    if (t == MOVE) {
        // Closing the open text can add or remove a mark, so it has to happen before item_at()
        // yields an index into marks_.
        commit_text();
        const std::optional<int> hit = item_at(pos);
        set_selected(hit);
        if (hit) {
            item_press_ = Press {*hit, pos};
            setCursor(Qt::ClosedHandCursor);
        }
        update();
        return;
    }
    // press_text() closes the open text itself, because a click inside that text must leave it
    // open. The other tools commit first and then start their mark.
    if (t == TEXT) {
        press_text(pos);
        return;
    }
    commit_text();
    press_tool(pos, modifiers);
}

void Canvas::press_tool(const QPointF &pos, Qt::KeyboardModifiers)
{
    const QString t = tool();
    if (t == PEN) {
        const int width = panel_->pen_width()->value();
        // A stroke keeps one width per point, starting with this first one. Points and widths must
        // grow together, since painting uses the per-point widths only when both lists have the
        // same length.
        current_ = Stroke {{pos}, panel_->pen_color()->color(), width, QList<int> {width}};
        // The old hover point is included so that the brush ring drawn there is erased. The stroke
        // width is in image units and the margin in widget pixels: a width of 10 at scale 0.5
        // gives 2.5 + 3 = 5.5 pixels.
        update_image_area(spanned({pos, hover_}), width / 2.0 * scale_ + 3);
    } else if (t == ARROW) {
        // The press point is stored apart from the mark, because update_current() works out the
        // geometry afresh from it on each move.
        drag_origin_ = pos;
        current_ = Arrow {pos, pos, panel_->arrow_color()->color(), panel_->arrow_width()->value()};
    } else if (t == RECT) {
        drag_origin_ = pos;
        current_ = Shape {QRectF(pos, QSizeF(0, 0)), panel_->rect_color()->color(), panel_->rect_width()->value()};
    } else if (t == STEP) {
        add(StepBadge {pos, next_step_number(), panel_->step_color()->color(), double(panel_->step_radius()->value())});
    } else if (t == REDACT) {
        // A press on an existing redaction picks that one up instead of starting another on top of
        // it. A step badge, by contrast, is finished by the press alone and never becomes
        // current_.
        if (const std::optional<int> hit = redaction_at(pos)) {
            item_press_ = Press {*hit, pos};
            setCursor(Qt::ClosedHandCursor);
            return;
        }
        drag_origin_ = pos;
        current_ = Redaction {
            QRect(rounded_point(pos), QSize(0, 0)), panel_->redact_mode(), panel_->redact_strength()->value()};
    }
}

void Canvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = to_image(event->position());
    const std::optional<QPointF> previous_hover = hover_;
    hover_ = pos;
    if (dragging_view_) {
        alt_drag_(QStringLiteral("move"), event->globalPosition().toPoint());
        return;
    }
    if (item_press_) {
        move_to(pos, event->modifiers());
        return;
    }
    if (current_) {
        // Strokes are extended here rather than through update_current(), so that only the newest
        // segment is repainted and not the bounds of the whole stroke.
        if (auto *stroke = std::get_if<Stroke>(&*current_)) {
            const QPointF last = stroke->points.back();
            const int width = panel_->pen_width()->value();
            const int previous_width = stroke->widths->back();
            stroke->points.append(pos);
            stroke->widths->append(width);
            // The wider of the two ends decides the reach: going from width 4 to 12 gives 6 image
            // units, which covers the new segment as well as the end of the previous one.
            const double reach = std::max(width, previous_width) / 2.0;
            update_image_area(spanned({last, pos, previous_hover}), reach * scale_ + 3);
            return;
        }
        // A shape can shrink as well as grow during the drag, so the bounds before and after the
        // change are both repainted.
        const QRectF before = bounds(*current_);
        update_current(pos, event->modifiers());
        update_image_area(before.united(bounds(*current_)), 3);
        return;
    }
    const QString t = tool();
    if (t == TEXT) {
        setCursor(!draft_ && text_at(pos) ? Qt::OpenHandCursor : Qt::IBeamCursor);
    } else if (t == REDACT) {
        setCursor(redaction_at(pos) ? Qt::OpenHandCursor : Qt::CrossCursor);
    } else if (t == MOVE) {
        const std::optional<int> hit = item_at(pos);
        setCursor(hit ? Qt::OpenHandCursor : Qt::ArrowCursor);
        if (hit != hover_item_) {
            hover_item_ = hit;
            update();
        }
    } else if (t == PEN) {
        const int width = panel_->pen_width()->value();
        update_image_area(spanned({previous_hover, pos}), width / 2.0 * scale_ + 3);
    }
}

void Canvas::move_to(const QPointF &pos, Qt::KeyboardModifiers)
{
    // The index was taken at the press and is checked again, in case the list has become shorter
    // since.
    if (!item_press_ || item_press_->index >= marks_.size())
        return;
    const QPointF delta = pos - item_press_->pos;
    // The travel is the sum of both axes in widget pixels, so the threshold feels the same at
    // every zoom: 2 right and 1 down at scale 4 counts as 12. Once a moved copy exists the
    // threshold no longer applies, and the mark can be brought back close to where it started.
    const double travelled = (std::abs(delta.x()) + std::abs(delta.y())) * scale_;
    if (travelled <= MOVE_THRESHOLD && !moved_item_)
        return;
    // The copy is made from the untouched mark with the whole distance since the press, so errors
    // do not add up over many moves. marks_ itself changes only in release_press().
    moved_item_ = translated(*marks_[item_press_->index], delta);
    setCursor(Qt::ClosedHandCursor);
    rerender();
}

void Canvas::update_current(const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    if (!current_)
        return;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (auto *stroke = std::get_if<Stroke>(&*current_)) {
        // mouseMoveEvent() handles strokes itself, so this branch runs on release and adds the
        // final point. A plain click therefore ends as two equal points.
        stroke->points.append(pos);
        stroke->widths->append(panel_->pen_width()->value());
    } else if (auto *arrow = std::get_if<Arrow>(&*current_)) {
        arrow->end = shift ? snap_arrow_angle(*drag_origin_, pos) : pos;
    } else if (auto *shape = std::get_if<Shape>(&*current_)) {
        shape->rect = square_rect(*drag_origin_, pos, shift);
    } else if (auto *redaction = std::get_if<Redaction>(&*current_)) {
        redaction->rect = rounded_rect(*drag_origin_, pos);
    }
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF pos = to_image(event->position());
    if (dragging_view_) {
        dragging_view_ = false;
        alt_drag_(QStringLiteral("end"), event->globalPosition().toPoint());
        tool_changed(tool());
        return;
    }
    if (item_press_)
        release_press(pos, event->modifiers());
    else if (current_)
        release_current(pos, event->modifiers());
}

void Canvas::release_press(const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    // The release position counts as a last move. The press and the moved copy are then saved and
    // cleared, so the state is already at rest when apply() or start_text() runs.
    move_to(pos, modifiers);
    const Press press = *item_press_;
    const std::optional<Mark> moved = moved_item_;
    item_press_.reset();
    moved_item_.reset();
    tool_changed(tool());
    if (press.index >= marks_.size())
        return;
    if (moved) {
        MarkRefs next = marks_;
        next[press.index] = make_ref(*moved);
        apply(std::move(next));
        return;
    }
    const MarkRef pressed = marks_[press.index];
    if (std::holds_alternative<Redaction>(*pressed) || tool() == MOVE) {
        rerender();
        return;
    }
    if (const auto *text = std::get_if<TextMark>(pressed.get())) {
        // The panel must take over the mark's style first, because start_text() builds the draft
        // from the panel's settings.
        panel_->load_text_style(*text);
        start_text(text->pos, text->text, press.index);
    }
}

void Canvas::release_current(const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    update_current(pos, modifiers);
    const Mark mark = *current_;
    current_.reset();
    drag_origin_.reset();
    // Drags too small to be meant are dropped: a 4 by 1 rectangle goes, and so does an arrow of 2
    // right and 2 down, whose length is about 2.8. Strokes are kept whatever their size, so a
    // click with the pen leaves a dot.
    bool keep = true;
    if (const auto *r = std::get_if<Redaction>(&mark))
        keep = r->rect.width() >= 2 && r->rect.height() >= 2;
    else if (const auto *s = std::get_if<Shape>(&mark))
        keep = std::abs(s->rect.width()) >= 2 && std::abs(s->rect.height()) >= 2;
    else if (const auto *a = std::get_if<Arrow>(&mark))
        keep = std::hypot(a->end.x() - a->start.x(), a->end.y() - a->start.y()) >= 3;
    if (keep)
        add(mark);
    else
        update();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && tool() == MOVE) {
        const std::optional<int> hit = item_at(to_image(event->position()));
        if (hit) {
            if (const auto *text = std::get_if<TextMark>(marks_[*hit].get())) {
                // A copy is taken because the pointer leads into marks_, and nothing below should
                // depend on that list staying as it is.
                const TextMark mark = *text;
                drop_press();
                panel_->select_tool(TEXT);
                panel_->load_text_style(mark);
                start_text(mark.pos, mark.text, *hit);
                return;
            }
        }
    }
    // Qt's default handler passes a double click on to mousePressEvent(), so quick repeated clicks
    // with the other tools each count as a press.
    QWidget::mouseDoubleClickEvent(event);
}

void Canvas::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // A wheel turned with a modifier held can arrive as horizontal scrolling, so x is used when y
    // is zero. Only the sign matters: deltas of 120 and 15 both change the size by one step.
    const int step = delta.y() != 0 ? delta.y() : delta.x();
    if (step != 0 && (event->modifiers() & keymap::modifier(panel_->keys(), keymap::WHEEL_MODIFIER))) {
        resize_tool(step > 0 ? 1 : -1);
        event->accept();
        return;
    }
    // An ignored wheel event goes on to the parent widget, which can use it for scrolling.
    event->ignore();
}

void Canvas::leaveEvent(QEvent *event)
{
    hover_.reset();
    hover_item_.reset();
    update();
    QWidget::leaveEvent(event);
}

}  // namespace pictrove::editor
