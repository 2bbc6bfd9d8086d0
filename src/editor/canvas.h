// The editing canvas: the image with its marks at a zoom factor. Mouse input becomes marks by
// the tool chosen in the tool panel; marks can be selected, moved and deleted; every change is
// one step of an unlimited undo history; text is typed straight onto the image. `result` renders
// the annotated image at full resolution.
//
// Two hosts use it: the editor window (in a scroll area) and the capture overlay (over the
// selected part of the still screen), which also uses the live mode (redactions shown as
// placeholders), the drag callback and `rebase`.
#pragma once

#include "editor/marks.h"
#include "editor/render_cache.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace pictrove::editor {

class ToolPanel;

class Canvas : public QWidget {
    Q_OBJECT

public:
    // The host's view drag: phase "start", "move" or "end" and the global pointer position.
    using DragCallback = std::function<void(const QString &phase, const QPoint &global)>;

    static constexpr double MIN_SCALE = 0.05;
    static constexpr double MAX_SCALE = 8.0;
    // Hit tests reach this far around a mark, in screen pixels.
    static constexpr double HIT_TOLERANCE = 4;
    // A held mark starts moving once the pointer went further than this (|dx| + |dy|, screen px).
    static constexpr double MOVE_THRESHOLD = 3;
    static constexpr int BLINK_MS = 530;
    // One paste inserts at most this many characters.
    static constexpr int MAX_PASTE = 10000;

    // Attaches itself to the panel, which applies its current tool.
    Canvas(const QImage &image, ToolPanel *panel, QWidget *parent = nullptr, DragCallback alt_drag = {});
    ~Canvas() override;

    // Zoom: widget pixels per image pixel, held within MIN_SCALE ... MAX_SCALE.
    void set_scale(double scale);
    double scale() const { return scale_; }
    QPointF to_image(const QPointF &widget_pos) const;

    // Live mode: redactions are shown as placeholders.
    void set_live(bool live);
    bool live() const { return live_; }

    // The mark list and its history.
    void add(const marks::Mark &mark);
    void delete_selected();
    void undo();
    void redo();
    bool can_undo() const { return !history_.isEmpty(); }
    bool can_redo() const { return !undone_.isEmpty(); }
    int mark_count() const { return int(marks_.size()); }
    // A copy of the current marks, bottom to top.
    marks::MarkList marks() const;
    const MarkRefs &mark_refs() const { return marks_; }
    const QList<MarkRefs> &history() const { return history_; }
    const QList<MarkRefs> &undone() const { return undone_; }

    // Topmost mark under an image position.
    std::optional<int> item_at(const QPointF &pos) const;
    // The number for a new step badge (taking a forced number once).
    int next_step_number();
    void set_force_next_step(std::optional<int> number) { force_next_step_ = number; }
    std::optional<int> force_next_step() const { return force_next_step_; }
    std::optional<int> selected() const { return selected_; }
    std::optional<int> hover_item() const { return hover_item_; }

    // Commits any open text, then the image with every mark burnt in at full resolution, real
    // redactions included.
    QImage result();
    // Replaces the image and moves every mark (of the history too) by `offset`; not an undo step.
    // With `same_picture` the new image shows the same picture as the old one, moved by the
    // (integer) offset, as a window moved over it: what was shown is kept where the two overlap
    // and only the rest is rendered.
    void rebase(const QImage &image, const QPointF &offset, bool same_picture = false);
    // The image being annotated, in the format marks are painted in.
    const QImage &base() const { return cache_.base(); }
    // What the widget shows: the base with the visible marks burnt in.
    const QImage &rendered() const { return cache_.image(); }

    // Called by the panel.
    void tool_changed(const QString &tool);
    void restore_cursor();
    void options_changed();
    void resize_tool(int steps);

    // Text entry.
    void start_text(const QPointF &pos, const QString &text = {}, std::optional<int> editing = {});
    void commit_text();
    void cancel_text();
    std::optional<int> text_at(const QPointF &pos) const;
    const std::optional<marks::TextMark> &text_input() const { return draft_; }
    int caret() const { return caret_; }
    bool caret_visible() const { return caret_visible_; }
    std::optional<int> editing() const { return editing_; }
    bool blinking() const { return blink_.isActive(); }
    // The dashed frame around the open text, in image pixels (at least one character wide).
    QRectF draft_frame() const;

    ToolPanel *panel() const { return panel_; }
    bool dragging_view() const { return dragging_view_; }
    bool drawing() const { return current_.has_value(); }
    bool holding() const { return item_press_.has_value(); }

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // After every re-render.
    void changed();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    struct Press {
        int index;
        QPointF pos;
    };

    // The one way the mark list changes: the current list goes onto the history.
    void apply(MarkRefs marks);
    // Undo (from the history to the redo list) or redo (the other way).
    void step_through_history(QList<MarkRefs> &from, QList<MarkRefs> &to);
    void rerender();
    PaintList paint_list() const;
    // Forgets every mark held or being drawn (the list changed under the mouse).
    void drop_press();
    void set_selected(std::optional<int> index);
    QString tool() const;
    QRectF widget_rect(const QRectF &image_rect) const;
    // Repaints the widget area of an image rectangle grown by `screen_margin` screen pixels.
    void update_image_area(const QRectF &image_rect, double screen_margin = 0);
    void update_changed_region(const QRegion &image_region);
    void update_view_cache(const QRegion &image_region);
    double device_scale() const;

    // Mouse handling by state.
    void press_tool(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void move_to(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void release_press(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void release_current(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void update_current(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    std::optional<int> redaction_at(const QPointF &pos) const;

    // Painting.
    void paint_image(QPainter &painter, const QRect &exposed);
    void paint_grid(QPainter &painter, const QRect &exposed);
    void paint_current(QPainter &painter, const QRectF &exposed_image);
    void paint_draft(QPainter &painter);
    void paint_outlines(QPainter &painter);
    void paint_brush_tip(QPainter &painter);

    // Text entry.
    bool press_text(const QPointF &pos);
    void edit_draft(const QString &text, int caret);
    void insert_text(const QString &text);
    bool handle_text_key(QKeyEvent *event);
    bool claims_key(QKeyEvent *event) const;
    void blink();
    QRectF draft_area() const;
    void update_draft();

    ToolPanel *panel_;
    DragCallback alt_drag_;
    bool dragging_view_ = false;
    MarkRefs marks_;
    QList<MarkRefs> history_;
    QList<MarkRefs> undone_;
    RenderCache cache_;
    // The image as it was given: the result while there is no mark.
    QImage original_;
    // The shown image scaled to the widget's device pixels, kept while the zoom shrinks it.
    QImage view_;
    double view_scale_ = 0;
    bool live_ = false;
    double scale_ = 1.0;
    std::optional<marks::Mark> current_;
    std::optional<QPointF> drag_origin_;
    std::optional<QPointF> hover_;
    std::optional<Press> item_press_;
    std::optional<marks::Mark> moved_item_;
    std::optional<int> selected_;
    std::optional<int> hover_item_;
    std::optional<int> force_next_step_;
    // Text entry.
    std::optional<marks::TextMark> draft_;
    int caret_ = 0;
    bool caret_visible_ = false;
    std::optional<int> editing_;
    QTimer blink_;
};

}  // namespace pictrove::editor
