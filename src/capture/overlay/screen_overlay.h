// The region overlay: one borderless full-screen window per screen on which the user drags the
// area to capture, on a frozen picture of the screen (or on the live screen), with a magnifier,
// resize handles and keyboard control.
//
// The class is spread over several files by concern:
//   screen_overlay.cpp     construction, showing on its screen, freezing, coordinates, the end of
//                          a selection (confirm, the actions, the live read)
//   overlay_input.cpp      the selection model, mouse, wheel and keys, resizing and moving
//   overlay_paint.cpp      painting (picture, veil, selection, labels, banner, hint) and handles
//   overlay_magnifier.cpp  the magnifier: settings, colour copy, partial repaint, painting
//   overlay_annotation.cpp the editor's canvas over a confirmed selection, its shortcuts, and
//                          resizing by the edges that reach into the canvas
//   overlay_toolbar.cpp    the capture toolbar beside the selection: the compact tool panel and
//                          the buttons that end the capture, and where it goes
#pragma once

#include "capture/overlay/overlay_geometry.h"
#include "capture/sources/capture.h"
#include "editor/canvas.h"
#include "editor/keymap.h"
#include "editor/tool_panel.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QPainter;

namespace pictrove {

class Config;
class ScreenOverlay;
struct MagnifierLayout;

// Reads the pictures of screens for the overlays: one Desktop (per screen) for all of them, each
// screen's pixmap with its device pixel ratio. Throws like Desktop (CaptureError).
using ScreenReader = std::function<QList<QPixmap>(const QList<QScreen *> &screens, const QString &source)>;
QList<QPixmap> read_screens(const QList<QScreen *> &screens, const QString &source);
// Replaces the reader (tests); an empty function restores the real one.
void set_screen_reader(ScreenReader reader);

// Every overlay of one selection. The first result delivered ends the selection; whatever an
// overlay reports after it (from a nested loop, a late timer) is dropped.
struct OverlayGroup {
    QList<QPointer<ScreenOverlay>> overlays;
    bool finished = false;
    // The capture error that ended the selection; `select` throws it.
    std::exception_ptr error;
    // Since the overlays were built, for the log.
    QElapsedTimer started;

    bool any_selection() const;
    bool any_annotating() const;
};

struct OverlayOptions {
    bool annotate = false;     // a confirmed selection is worked on before it is returned
    Config *config = nullptr;  // magnifier settings and the key map
    bool live = false;         // no frozen picture: the screen is read after the selection
    QString source = AUTO_SOURCE;
    bool deferred = false;  // shown before its picture is read (Wayland)
    // Whether the toolbar offers text recognition; unset: whether it is installed.
    std::optional<bool> text_recognition;
};

// Draws the resize handles above everything the overlay holds; passes every mouse event through.
class HandleLayer : public QWidget {
public:
    explicit HandleLayer(ScreenOverlay *overlay);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ScreenOverlay *overlay_;
};

class ScreenOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr int LIVE_HIDE_MS = 250;
    static constexpr int DIM = 45;
    static constexpr int HANDLE = overlay::HANDLE;
    static constexpr int GRAB = overlay::GRAB;
    static constexpr int FEEDBACK_MS = 1500;

    // Without a pixmap (and neither live nor deferred) the overlay reads its screen itself.
    explicit ScreenOverlay(QScreen *screen, const OverlayOptions &options = {}, const QPixmap &pixmap = {});
    ~ScreenOverlay() override;

    // ---- the window and its picture
    QScreen *screen_ref() const { return screen_; }
    const std::shared_ptr<OverlayGroup> &group() const { return group_; }
    void set_group(std::shared_ptr<OverlayGroup> group);
    void show_on_screen();
    void sync_to_screen();
    // The picture read after showing: stops waiting and repaints at once.
    void freeze(const QPixmap &pixmap);

    bool live() const { return live_; }
    bool waiting() const { return waiting_; }
    bool vanishing() const { return vanishing_; }
    // A confirmed selection carries the editor's canvas.
    bool annotating() const { return !canvas_.isNull(); }
    const QString &source() const { return source_; }
    const QString &action() const { return action_; }
    const QPixmap &pixmap() const { return pixmap_; }
    const QImage &image() const { return image_; }
    const keymap::KeyMap &keys() const { return keys_; }

    // ---- coordinates (logical pixels of the screen; pictures in their own pixels)
    QRect selection() const;
    double dpr() const;
    QRect source_rect(const QRect &rect) const;
    QImage region_image(const QRect &rect) const;
    std::optional<QPoint> cursor_pos() const
    {
        return cursor_pos_ ? std::optional<QPoint>(cursor_pos_->toPoint()) : std::nullopt;
    }

    // ---- editing the selection
    QString edges_at(const QPoint &point) const;
    static Qt::CursorShape cursor_for(const QString &edges) { return overlay::cursor_for(edges); }
    void resize_to(const QPoint &position);
    // Phases "start", "move", "end"; the position is global.
    void move_selection(const QString &phase, const QPoint &global_position);
    // Marks kept on the screen (resizing) or carried along (moving) once the selection holds them.
    void set_selection(const QRect &rect, bool keep_marks_on_screen = true);
    QList<QPair<QString, QRect>> handle_rects() const;

    // ---- ending
    void confirm();
    void save_local();
    void save_as();
    void copy();
    void recognize_text();
    // Hides every overlay of the group, waits, reads this screen and cuts the selection out; null
    // when the read failed (logged).
    QImage capture_live(const QRect &selection);
    // Reports the result once for the whole group (null: cancelled).
    void finish(const QImage &image);

    // ---- magnifier
    bool show_magnifier() const { return show_magnifier_; }
    bool magnifier_grid() const { return magnifier_grid_; }
    int magnifier_zoom() const { return magnifier_zoom_; }
    int magnifier_pixel_count() const { return magnifier_pixel_count_; }
    QRect magnifier_rect() const { return magnifier_rect_; }
    const QString &copied_feedback() const { return copied_feedback_; }
    void adjust_magnifier_pixel_count(int step);
    void adjust_magnifier_zoom(int step);
    void toggle_magnifier();
    void copy_magnifier_color(bool rgb_format = false);
    void clear_copied_feedback();
    void update_magnifier();

    // ---- annotation: the canvas over the selection and the capture toolbar beside it
    editor::Canvas *canvas() const { return canvas_; }
    editor::ToolPanel *panel() const { return panel_; }
    QFrame *toolbar() const { return toolbar_; }
    HandleLayer *handles() const { return handles_; }
    // The side the toolbar was placed on last ("below", "above", "right", "left", "inside"), or
    // empty before it was placed.
    const QString &toolbar_side() const { return toolbar_side_; }
    bool edge_hover() const { return edge_hover_; }
    bool text_recognition() const { return text_recognition_; }
    void place_toolbar();
    // Where the toolbar of `size` goes beside `selection`; remembers the side.
    QPoint toolbar_position(const QRect &selection, const QSize &size);
    // A mouse event of the canvas that lands where the selection's edges reach into it (near a
    // screen border) resizes instead of drawing: true when it was taken for that.
    bool canvas_edge_event(QMouseEvent *event);

    // ---- the tool hint at the top while the selection is worked on
    const QString &hint() const { return hint_; }
    void set_hint(const QString &text);

    // Runs an event handler or slot so that no exception leaves it: a failure ends the selection
    // with a capture error that `select` throws.
    template <typename F> void guarded(F &&work) noexcept
    {
        try {
            std::forward<F>(work)();
        } catch (...) {
            fail(std::current_exception());
        }
    }
    void fail(std::exception_ptr error) noexcept;

signals:
    // The result image, or null for a cancel and a failed live read.
    void finished(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // The toolbar (its size) and the canvas (mouse events at the edges).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class HandleLayer;

    // input
    void press(QMouseEvent *event);
    void move(QMouseEvent *event);
    void release(QMouseEvent *event);
    void key(QKeyEvent *event);
    void wheel(QWheelEvent *event);
    void nudge(QKeyEvent *event);
    ScreenOverlay &pointer_overlay();
    void set_corners(const std::optional<QPoint> &origin, const std::optional<QPoint> &current);
    void repaint_selection_change(const QRect &old, const QRect &now);
    void selection_presence_changed();

    // annotation
    void start_annotating(const QRect &selection, const QImage &region);
    void build_toolbar();
    void install_shortcuts();

    // painting
    QRect size_label_rect(const QRect &selection) const;
    void paint_picture(QPainter &painter, const QRect &area) const;
    void paint_veil(QPainter &painter, const QRect &area, bool dimmed) const;
    void paint_selection(QPainter &painter, const QRect &selection) const;
    void paint_size_label(QPainter &painter, const QRect &selection) const;
    void paint_banner(QPainter &painter) const;
    void paint_hint(QPainter &painter) const;
    void paint_handles(QPainter &painter) const;

    // magnifier
    void load_magnifier_settings();
    void paint_magnifier(QPainter &painter);
    MagnifierLayout magnifier_layout() const;
    QRect magnifier_window() const;
    QRegion magnifier_change() const;
    template <typename F> void for_each_in_group(F &&apply);

    QPointer<QScreen> screen_;
    bool live_ = false;
    QString source_;
    std::shared_ptr<OverlayGroup> group_;
    bool vanishing_ = false;
    bool waiting_ = false;
    QPixmap pixmap_;
    QImage image_;
    // As the window system reports it: on a scaled screen half a logical pixel is a picture pixel.
    std::optional<QPointF> cursor_pos_;
    std::optional<QPoint> origin_;
    std::optional<QPoint> current_;
    bool annotate_ = false;
    Config *config_ = nullptr;
    QPointer<editor::Canvas> canvas_;
    QPointer<editor::ToolPanel> panel_;
    QPointer<QFrame> toolbar_;
    HandleLayer *handles_ = nullptr;
    QString toolbar_side_;
    bool edge_hover_ = false;
    bool placing_toolbar_ = false;
    // Whether the toolbar offers text recognition: looked up when the annotation starts.
    std::optional<bool> text_recognition_option_;
    bool text_recognition_ = false;
    QString action_ = UPLOAD;
    struct Resizing {
        QString edges;
        QPoint start;
        QRect old;
    };
    std::optional<Resizing> resizing_;
    struct Moving {
        QPoint start;
        QRect old;
    };
    std::optional<Moving> moving_;
    keymap::KeyMap keys_;
    QString hint_;
    bool shortcuts_installed_ = false;

    bool show_magnifier_ = true;
    bool magnifier_grid_ = true;
    int magnifier_zoom_ = 8;
    int magnifier_pixel_count_ = 15;
    QRect magnifier_rect_;
    QString copied_feedback_;
    // What the magnifier draws the same for every pointer position, kept between paints.
    QImage magnifier_frame_;
    QImage magnifier_marks_;
    QString magnifier_marks_key_;
};

}  // namespace pictrove
