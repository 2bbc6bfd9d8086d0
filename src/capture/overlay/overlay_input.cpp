// The overlay's selection model and everything the mouse, the wheel and the keys do to it.
#include "capture/overlay/screen_overlay.h"

#include "editor/canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QWheelEvent>

namespace pictrove {

namespace {

// Keyboard steps for moving and resizing a held selection.
constexpr int NUDGE = 1;
constexpr int NUDGE_FAST = 10;

QPoint position_of(const QMouseEvent *event)
{
    return event->position().toPoint();
}

// The one-pixel border of a rectangle and its neighbours on either side.
QRegion frame_of(const QRect &rect)
{
    if (rect.isEmpty())
        return {};
    return QRegion(rect.adjusted(-1, -1, 1, 1)) - QRegion(rect.adjusted(1, 1, -1, -1));
}

}  // namespace

void ScreenOverlay::mousePressEvent(QMouseEvent *event)
{
    guarded([&] { press(event); });
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent *event)
{
    guarded([&] { move(event); });
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    guarded([&] { release(event); });
}

void ScreenOverlay::wheelEvent(QWheelEvent *event)
{
    guarded([&] { wheel(event); });
}

void ScreenOverlay::keyPressEvent(QKeyEvent *event)
{
    guarded([&] { key(event); });
}

void ScreenOverlay::leaveEvent(QEvent *)
{
    guarded([&] {
        cursor_pos_.reset();
        update(magnifier_rect_.adjusted(-2, -2, 2, 2));
    });
}

void ScreenOverlay::press(QMouseEvent *event)
{
    if (waiting_)
        return;
    // While another screen holds a selection that is being worked on, a press here must not
    // throw that work away.
    if (!annotating() && group_->any_annotating())
        return;
    const QPoint position = position_of(event);
    if (event->button() == Qt::RightButton) {
        finish(QImage());
        return;
    }
    if (event->button() == Qt::MiddleButton && !annotating()) {
        copy_magnifier_color(false);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (annotating()) {
        // Inside the selection the canvas takes the press (its drag modifier moves the area).
        const QString edges = edges_at(position);
        if (!edges.isEmpty())
            resizing_ = Resizing {edges, position, selection()};
        return;
    }
    cursor_pos_ = event->position();
    const QPoint corner = overlay::clip_corner(position, size());
    set_corners(corner, corner);
}

void ScreenOverlay::move(QMouseEvent *event)
{
    const QPoint position = position_of(event);
    cursor_pos_ = event->position();
    if (resizing_) {
        resize_to(position);
        return;
    }
    if (annotating()) {
        setCursor(cursor_for(edges_at(position)));
        return;
    }
    if (origin_) {
        // A drag that leaves the screen ends at its border.
        set_corners(origin_, overlay::clip_corner(position, size()));
        return;
    }
    update_magnifier();
}

void ScreenOverlay::release(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint position = position_of(event);
    if (resizing_) {
        resize_to(position);
        resizing_.reset();
        return;
    }
    if (!origin_ || annotating())
        return;
    cursor_pos_ = event->position();
    set_corners(origin_, overlay::clip_corner(position, size()));
    const QRect area = selection();
    if (area.width() < overlay::MIN_SELECTION || area.height() < overlay::MIN_SELECTION) {
        set_corners(std::nullopt, std::nullopt);
        update();
        return;
    }
    if (annotate_) {
        start_annotating(area, region_image(area));
        return;
    }
    finish(live_ ? capture_live(area) : region_image(area));
}

void ScreenOverlay::wheel(QWheelEvent *event)
{
    if (annotating() || !show_magnifier_) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    const int amount = delta.y() != 0 ? delta.y() : delta.x();
    event->accept();
    if (amount == 0)
        return;
    const int step = amount > 0 ? 1 : -1;
    if (event->modifiers() & Qt::ControlModifier)
        adjust_magnifier_zoom(step);
    else
        adjust_magnifier_pixel_count(step);
}

void ScreenOverlay::key(QKeyEvent *event)
{
    event->accept();
    if (annotating()) {
        // The work on the selection has its own shortcuts; only the arrows are the overlay's, and
        // not while a text is typed on the canvas.
        if (!(canvas_ && canvas_->text_input()))
            nudge(event);
        return;
    }
    const int code = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (keymap::matches(keys_, QStringLiteral("cancel"), *event) || code == Qt::Key_Escape)
        finish(QImage());
    else if (code == Qt::Key_M || keymap::matches(keys_, QStringLiteral("toggle_magnifier"), *event))
        toggle_magnifier();
    else if (code == Qt::Key_Plus || code == Qt::Key_Equal)
        ctrl ? adjust_magnifier_zoom(1) : adjust_magnifier_pixel_count(1);
    else if (code == Qt::Key_Minus)
        ctrl ? adjust_magnifier_zoom(-1) : adjust_magnifier_pixel_count(-1);
    else if (code == Qt::Key_C || keymap::matches(keys_, QStringLiteral("copy_color"), *event))
        pointer_overlay().copy_magnifier_color(event->modifiers() & Qt::ShiftModifier);
}

// The keyboard stays with the overlay that was activated; the pointer may be on another screen.
ScreenOverlay &ScreenOverlay::pointer_overlay()
{
    if (cursor_pos_)
        return *this;
    for (const QPointer<ScreenOverlay> &overlay : group_->overlays) {
        if (overlay && overlay->cursor_pos_)
            return *overlay;
    }
    return *this;
}

// Arrows move a held selection by a pixel (with Ctrl by ten); with Shift they move its right or
// bottom edge instead.
void ScreenOverlay::nudge(QKeyEvent *event)
{
    QPoint step;
    switch (event->key()) {
    case Qt::Key_Left: step = QPoint(-1, 0); break;
    case Qt::Key_Right: step = QPoint(1, 0); break;
    case Qt::Key_Up: step = QPoint(0, -1); break;
    case Qt::Key_Down: step = QPoint(0, 1); break;
    default: return;
    }
    const QRect area = selection();
    if (area.isEmpty())
        return;
    step *= (event->modifiers() & Qt::ControlModifier) ? NUDGE_FAST : NUDGE;
    if (event->modifiers() & Qt::ShiftModifier) {
        const QString edges = step.x() != 0 ? QStringLiteral("r") : QStringLiteral("b");
        set_selection(overlay::resized(edges, QPoint(), area, step, size()), true);
    } else {
        set_selection(overlay::moved(area, step, size()), false);
    }
}

QString ScreenOverlay::edges_at(const QPoint &point) const
{
    return overlay::edges_at(selection(), size(), point);
}

void ScreenOverlay::resize_to(const QPoint &position)
{
    if (!resizing_)
        return;
    set_selection(overlay::resized(resizing_->edges, resizing_->start, resizing_->old, position, size()), true);
}

void ScreenOverlay::move_selection(const QString &phase, const QPoint &global_position)
{
    const QPoint position = mapFromGlobal(global_position);
    if (phase == QLatin1String("start")) {
        moving_ = Moving {position, selection()};
        return;
    }
    if (!moving_)
        return;
    set_selection(overlay::moved(moving_->old, position - moving_->start, size()), false);
    if (phase == QLatin1String("end"))
        moving_.reset();
}

void ScreenOverlay::set_selection(const QRect &rect, bool keep_marks_on_screen)
{
    const QRect old = selection();
    if (rect == old)
        return;
    // Marks kept on the screen shift by exactly the picture pixels the area's origin moved by:
    // the difference of the two (truncated) picture origins, an integer, so that at a fractional
    // pixel ratio no rounding builds up over many resizes and a redaction never slides off what
    // it hides.
    const QPoint offset =
        keep_marks_on_screen ? source_rect(old).topLeft() - source_rect(rect).topLeft() : QPoint(0, 0);
    set_corners(rect.topLeft(), QPoint(rect.x() + rect.width(), rect.y() + rect.height()));
    if (!canvas_)
        return;
    // Resizing shows the same picture through another window: the canvas keeps what it shows
    // where the old and the new area overlap.
    canvas_->rebase(region_image(rect), QPointF(offset), keep_marks_on_screen);
    canvas_->move(rect.topLeft());
    place_toolbar();
}

void ScreenOverlay::set_corners(const std::optional<QPoint> &origin, const std::optional<QPoint> &current)
{
    const QRect old = selection();
    origin_ = origin;
    current_ = current;
    repaint_selection_change(old, selection());
}

// Only what changed is painted again: the strips between the old and the new selection, both
// borders, size labels and handles, and the magnifier. A 4K screen is not repainted whole for
// every pointer move of a drag.
void ScreenOverlay::repaint_selection_change(const QRect &old, const QRect &now)
{
    if (old == now)
        return;
    if (old.isEmpty() != now.isEmpty()) {
        selection_presence_changed();
        return;
    }
    QRegion region = QRegion(old).xored(QRegion(now));
    region += frame_of(old);
    region += frame_of(now);
    region += size_label_rect(old).adjusted(-1, -1, 1, 1);
    region += size_label_rect(now).adjusted(-1, -1, 1, 1);
    if (annotating()) {
        for (const auto &handle : overlay::handle_rects(old, size()))
            region += handle.second;
        for (const auto &handle : overlay::handle_rects(now, size()))
            region += handle.second;
    } else {
        region += magnifier_change();
    }
    update(region);
}

// A selection appeared or went: the veil changes on every screen of the group.
void ScreenOverlay::selection_presence_changed()
{
    for (const QPointer<ScreenOverlay> &overlay : group_->overlays) {
        if (overlay)
            overlay->update();
    }
}

}  // namespace pictrove
