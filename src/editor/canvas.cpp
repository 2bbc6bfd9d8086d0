// The canvas's marks, history, zoom and the settings it takes from the tool panel.
#include "editor/canvas.h"

#include "editor/panel_widgets.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace pictrove::editor {

using namespace marks;

Canvas::Canvas(const QImage &image, ToolPanel *panel, QWidget *parent, DragCallback alt_drag)
    : QWidget(parent), panel_(panel), alt_drag_(std::move(alt_drag))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    cache_.set_base(image);
    original_ = image;
    // An opaque picture covers every pixel of the widget: nothing needs erasing below it.
    setAttribute(Qt::WA_OpaquePaintEvent, cache_.base().format() == QImage::Format_ARGB32_Premultiplied);
    blink_.setInterval(BLINK_MS);
    connect(&blink_, &QTimer::timeout, this, &Canvas::blink);
    set_scale(1.0);
    rerender();
    // Attached last, so that the panel applies its tool to a canvas that already has its image and
    // size.
    panel_->attach(this);
}

Canvas::~Canvas() = default;

QString Canvas::tool() const
{
    return panel_->tool();
}

// ---------------------------------------------------------------------------------------------
// Zoom

void Canvas::set_scale(double scale)
{
    // NaN would pass through clamp unchanged, so anything not finite becomes 1.0 first.
    scale_ = std::clamp(std::isfinite(scale) ? scale : 1.0, MIN_SCALE, MAX_SCALE);
    const QSize image = cache_.base().size();
    // The size never falls to zero: 8 image pixels at 0.05 give 0.4, which rounds to 0 and is
    // raised to 1.
    setFixedSize(
        std::max(1, int(std::lround(image.width() * scale_))), std::max(1, int(std::lround(image.height() * scale_))));
    // The scaled copy was made for the old zoom.
    view_ = QImage();
    update();
}

QPointF Canvas::to_image(const QPointF &widget_pos) const
{
    return widget_pos / scale_;
}

QSize Canvas::sizeHint() const
{
    return size();
}

void Canvas::set_live(bool live)
{
    if (live == live_)
        return;
    live_ = live;
    // The switch changes how redactions enter the paint list, so the image has to be rendered
    // again.
    rerender();
}

// ---------------------------------------------------------------------------------------------
// Marks and history

MarkList Canvas::marks() const
{
    MarkList list;
    list.reserve(marks_.size());
    for (const MarkRef &mark : marks_)
        list.append(*mark);
    return list;
}

// Callers edit a copy of marks_ and pass it in; editing marks_ itself would put the change into
// the snapshot as well. Snapshots hold shared references, so an undo step does not copy the marks.
// A new change discards the redo list.
void Canvas::apply(MarkRefs marks)
{
    history_.append(marks_);
    undone_.clear();
    marks_ = std::move(marks);
    // Indices are checked against the new, possibly shorter list: with two marks left, index 2 is
    // dropped.
    if (selected_ && *selected_ >= marks_.size())
        set_selected(std::nullopt);
    if (hover_item_ && *hover_item_ >= marks_.size())
        hover_item_.reset();
    rerender();
}

void Canvas::add(const Mark &mark)
{
    MarkRefs next = marks_;
    next.append(make_ref(mark));
    apply(std::move(next));
}

void Canvas::delete_selected()
{
    // While a text is open the Delete key edits the text; nothing else is deleted then.
    if (draft_ || !selected_ || *selected_ < 0 || *selected_ >= marks_.size())
        return;
    // A held press stores an index into the list, which would point to another mark after the
    // removal.
    drop_press();
    MarkRefs next = marks_;
    next.removeAt(*selected_);
    // Cleared after removeAt has used the index and before apply, whose range check alone would
    // leave the following mark selected.
    set_selected(std::nullopt);
    apply(std::move(next));
}

void Canvas::undo()
{
    step_through_history(history_, undone_);
}

void Canvas::redo()
{
    step_through_history(undone_, history_);
}

// The current list moves to `to` and the last of `from` replaces it: with history A, B and current
// C, undo shows B, leaves A in the history and puts C on the redo list.
void Canvas::step_through_history(QList<MarkRefs> &from, QList<MarkRefs> &to)
{
    // While a text is open, undo and redo only close it.
    if (draft_) {
        cancel_text();
        return;
    }
    if (from.isEmpty())
        return;
    drop_press();
    to.append(marks_);
    marks_ = from.takeLast();
    // An index may stand for a different mark in the restored list, so selection and hover do not
    // carry over.
    set_selected(std::nullopt);
    hover_item_.reset();
    rerender();
}

void Canvas::drop_press()
{
    // Read before the resets, since the cursor is restored only when something was really held.
    const bool held = item_press_ || moved_item_ || current_;
    item_press_.reset();
    moved_item_.reset();
    current_.reset();
    drag_origin_.reset();
    if (held)
        restore_cursor();
}

// Changes to the selection go through here so that the panel hears of them.
void Canvas::set_selected(std::optional<int> index)
{
    selected_ = index;
    panel_->selection_changed(index.has_value());
}

// What the cache is to show, bottom to top, without the text being edited and the mark being
// dragged. In live mode arrow, redaction, stroke become arrow, stroke, placeholder: the
// placeholders come last and so lie on top.
PaintList Canvas::paint_list() const
{
    std::optional<int> hidden_move;
    if (moved_item_ && item_press_)
        hidden_move = item_press_->index;
    PaintList items;
    PaintList placeholders;
    items.reserve(marks_.size());
    for (int i = 0; i < marks_.size(); ++i) {
        // An empty optional equals no index, so neither needs a check of its own.
        if (i == editing_ || i == hidden_move)
            continue;
        if (live_ && std::holds_alternative<Redaction>(*marks_[i]))
            placeholders.append(PaintItem {marks_[i], true});
        else
            items.append(PaintItem {marks_[i], false});
    }
    items.append(placeholders);
    return items;
}

// Has to follow every change to the marks or to what paint_list leaves out. The cache compares
// nothing on its own before this call; the region it returns is passed on to the scaled view.
void Canvas::rerender()
{
    const QRegion area = cache_.update(paint_list());
    update_view_cache(area);
    update();
    emit changed();
}

std::optional<int> Canvas::item_at(const QPointF &pos) const
{
    // Converts screen pixels to image pixels: 4 become 8 at scale 0.5 and 0.5 at scale 8, so marks
    // are equally easy to hit at each zoom.
    const double tolerance = HIT_TOLERANCE / scale_;
    // Later marks lie on top, so the search runs backwards and the first hit wins.
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        const bool hit = std::visit(
            [&](const auto &m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, Stroke>)
                    return near_stroke(m, pos, tolerance);
                else if constexpr (std::is_same_v<T, Shape>)
                    return near_shape(m, pos, tolerance);
                else if constexpr (std::is_same_v<T, Arrow>)
                    return near_arrow(m, pos, tolerance);
                else if constexpr (std::is_same_v<T, StepBadge>)
                    return std::hypot(pos.x() - m.pos.x(), pos.y() - m.pos.y()) <= m.radius + tolerance;
                else {
                    // The remaining kinds are hit anywhere in their bounds, edges included, but
                    // without the tolerance.
                    const QRectF area = bounds(m);
                    return pos.x() >= area.left() && pos.x() <= area.right() && pos.y() >= area.top() &&
                        pos.y() <= area.bottom();
                }
            },
            *marks_[i]);
        if (hit)
            return i;
    }
    return std::nullopt;
}

std::optional<int> Canvas::redaction_at(const QPointF &pos) const
{
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        const auto *r = std::get_if<Redaction>(marks_[i].get());
        if (!r)
            continue;
        const QRectF area = bounds(*r);
        // The right and bottom edges are excluded here, unlike in item_at: an area from 10 with
        // width 5 takes 10 but not 15.
        if (pos.x() >= area.left() && pos.x() < area.right() && pos.y() >= area.top() && pos.y() < area.bottom())
            return i;
    }
    return std::nullopt;
}

// A forced number is used once, whatever badges exist. Otherwise badges 1, 2 and 5 give 6, gaps
// are not filled, and without badges the count starts at 1.
int Canvas::next_step_number()
{
    if (force_next_step_) {
        const int number = *force_next_step_;
        force_next_step_.reset();
        return number;
    }
    int highest = 0;
    for (const MarkRef &mark : std::as_const(marks_)) {
        if (const auto *badge = std::get_if<StepBadge>(mark.get()))
            highest = std::max(highest, badge->number);
    }
    return highest + 1;
}

QImage Canvas::result()
{
    // Comes first because committing a text can change the marks.
    commit_text();
    if (marks_.isEmpty())
        return original_;
    PaintList all;
    all.reserve(marks_.size());
    for (const MarkRef &mark : std::as_const(marks_))
        all.append(PaintItem {mark, false});
    // What the canvas shows is that image already, unless something is hidden or only
    // stands in for a redaction.
    if (cache_.valid() && cache_.items() == all)
        return cache_.image();
    // In live mode a redaction's placeholder flag makes the lists differ, so the real redaction is
    // rendered here.
    return RenderCache::render_all(cache_.base(), all);
}

void Canvas::rebase(const QImage &image, const QPointF &offset, bool same_picture)
{
    // A record shared by several snapshots moves once and stays shared.
    QHash<const Mark *, MarkRef> moved;
    // Maps each old record to its moved copy, so a mark found in ten snapshots is translated once
    // and all ten point to the same new record.
    const auto move_list = [&](MarkRefs &list) {
        for (MarkRef &ref : list) {
            auto it = moved.constFind(ref.get());
            if (it == moved.cend())
                it = moved.insert(ref.get(), make_ref(translated(*ref, offset)));
            ref = it.value();
        }
    };
    move_list(marks_);
    for (MarkRefs &list : history_)
        move_list(list);
    for (MarkRefs &list : undone_)
        move_list(list);
    if (draft_)
        draft_->pos += offset;
    if (current_)
        current_ = translated(*current_, offset);
    if (moved_item_)
        moved_item_ = translated(*moved_item_, offset);
    if (drag_origin_)
        *drag_origin_ += offset;
    if (item_press_)
        item_press_->pos += offset;
    // The remembered pointer position referred to the old image.
    hover_.reset();

    // The shown image moves along when it is the same picture and the marks shown are the same
    // ones, moved: only what the move uncovers is rendered.
    const QPoint step = offset.toPoint();
    bool shifted = false;
    // Only whole pixels can be shifted: an offset of 3.5 rounds to 4, differs from the original
    // and leads to a full render.
    if (same_picture && QPointF(step) == offset && !marks_.isEmpty()) {
        // The cached items still refer to the old records, so they are exchanged for the moved
        // ones before the comparison with the new paint list.
        PaintList moved_items = cache_.items();
        bool same_marks = cache_.valid();
        for (PaintItem &item : moved_items) {
            const auto it = moved.constFind(item.mark.get());
            same_marks = same_marks && it != moved.cend();
            if (it != moved.cend())
                item.mark = it.value();
        }
        const PaintList items = paint_list();
        // shift_base has to stand last in the condition, since it changes the cache and may run
        // only when the marks match. If it declines, set_base below starts afresh.
        shifted = same_marks && moved_items == items && cache_.shift_base(image, step, items);
    }
    if (!shifted)
        cache_.set_base(image);
    original_ = image;
    setAttribute(Qt::WA_OpaquePaintEvent, cache_.base().format() == QImage::Format_ARGB32_Premultiplied);
    // The new image may have another size, so the widget is resized at the same zoom.
    set_scale(scale_);
    // The cache is already up to date, so rerender is skipped, but the scaled view must go and
    // listeners still need the signal.
    if (shifted) {
        view_ = QImage();
        update();
        emit changed();
    } else {
        rerender();
    }
}

// ---------------------------------------------------------------------------------------------
// What the panel tells the canvas

void Canvas::tool_changed(const QString &tool)
{
    // Leaving the text tool keeps what was typed; a selection lasts only while the move tool is
    // active.
    if (tool != TEXT)
        commit_text();
    if (tool != MOVE && selected_)
        set_selected(std::nullopt);
    hover_item_.reset();
    restore_cursor();
    update();
}

void Canvas::restore_cursor()
{
    const QString t = tool();
    if (t == TEXT)
        setCursor(Qt::IBeamCursor);
    else if (t == MOVE)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::CrossCursor);
}

void Canvas::options_changed()
{
    if (draft_)
        edit_draft(draft_->text, caret_);
    // A redaction, shape or arrow still being drawn takes the new settings at once. Marks already
    // in the list keep theirs, so nothing goes onto the history.
    if (current_) {
        if (auto *r = std::get_if<Redaction>(&*current_)) {
            r->mode = panel_->redact_mode();
            r->strength = panel_->redact_strength()->value();
        } else if (auto *s = std::get_if<Shape>(&*current_)) {
            s->color = panel_->rect_color()->color();
            s->width = panel_->rect_width()->value();
        } else if (auto *a = std::get_if<Arrow>(&*current_)) {
            a->color = panel_->arrow_color()->color();
            a->width = panel_->arrow_width()->value();
        }
    }
    update();
}

void Canvas::resize_tool(int steps)
{
    // The panel may return no size control; then there is nothing to step.
    if (SizeControl *control = panel_->size_control())
        control->step(steps);
    update();
}

}  // namespace pictrove::editor
