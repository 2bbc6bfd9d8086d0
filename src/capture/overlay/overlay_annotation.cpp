// What a released selection turns into when the capture wants it worked on: the editor's canvas
// laid exactly over the selected part of the frozen screen, the capture toolbar beside it, the
// handles above both, and the tool panel's shortcuts with the capture's own. The selection can
// still be resized by its handles and moved with the drag modifier; `set_selection` rebases the
// canvas so that the drawing is never lost.
#include "capture/overlay/screen_overlay.h"

#include "editor/canvas.h"
#include "editor/marks.h"
#include "editor/tool_panel.h"
#include "ocr/ocr.h"

#include <QCursor>
#include <QFrame>
#include <QKeySequence>
#include <QMouseEvent>

namespace pictrove {

namespace {

const QKeySequence SAVE_KEY(QStringLiteral("Ctrl+S"));
const QKeySequence SAVE_AS_KEY(QStringLiteral("Ctrl+Shift+S"));

}  // namespace

void ScreenOverlay::start_annotating(const QRect &selection, const QImage &region)
{
    // The picture in the format marks are painted in, once: every resize cuts the canvas's new
    // image out of it without converting it again.
    if (!image_.isNull()) {
        const QImage::Format format = marks::render_format(image_);
        if (image_.format() != format)
            image_ = image_.convertToFormat(format);
    }
    text_recognition_ = text_recognition_option_ ? *text_recognition_option_ : ocr::available();
    panel_ = new editor::ToolPanel(config_, nullptr, true);
    build_toolbar();

    // The canvas shows the picture pixels at the logical size of the selection.
    canvas_ = new editor::Canvas(region, panel_, this,
        [this](const QString &phase, const QPoint &global) { guarded([&] { move_selection(phase, global); }); });
    canvas_->set_live(live_);
    canvas_->set_scale(1.0 / dpr());
    canvas_->move(selection.topLeft());
    canvas_->installEventFilter(this);
    canvas_->show();

    // Above the canvas; the toolbar goes above both.
    handles_ = new HandleLayer(this);
    handles_->show();

    // A new tool brings its own options and with them another toolbar width.
    connect(panel_, &editor::ToolPanel::toolSelected, this, [this] { guarded([this] { place_toolbar(); }); });
    place_toolbar();
    toolbar_->installEventFilter(this);
    toolbar_->show();
    toolbar_->raise();

    install_shortcuts();
    hint_ = panel_->hint_text();
    connect(panel_, &editor::ToolPanel::hintChanged, this, [this](const QString &text) { set_hint(text); });

    // The overlay being worked on takes the keyboard, on whichever screen it is; its dialogs (the
    // colour dialog) open above it.
    activateWindow();
    raise();
    canvas_->setFocus(Qt::OtherFocusReason);
    setCursor(cursor_for(edges_at(mapFromGlobal(QCursor::pos()))));
    update();
}

void ScreenOverlay::install_shortcuts()
{
    if (shortcuts_installed_ || !panel_)
        return;
    shortcuts_installed_ = true;
    const auto guard = [this](void (ScreenOverlay::*action)()) {
        return [this, action] { guarded([this, action] { (this->*action)(); }); };
    };
    editor::ToolPanel::Handlers extra = {
        {QStringLiteral("upload"), guard(&ScreenOverlay::confirm)},
        {QStringLiteral("copy"), guard(&ScreenOverlay::copy)},
        {QStringLiteral("cancel"), [this] { guarded([this] { finish(QImage()); }); }},
    };
    if (text_recognition_)
        extra.append({QStringLiteral("ocr"), guard(&ScreenOverlay::recognize_text)});
    // The save keys are fixed: they win over whatever the key map puts on them.
    panel_->install_shortcuts(
        this, extra, {{SAVE_KEY, guard(&ScreenOverlay::save_local)}, {SAVE_AS_KEY, guard(&ScreenOverlay::save_as)}});
}

bool ScreenOverlay::eventFilter(QObject *watched, QEvent *event)
{
    bool taken = false;
    guarded([&] {
        if (watched == toolbar_ && event->type() == QEvent::Resize) {
            place_toolbar();
            return;
        }
        if (watched == canvas_) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseMove:
            case QEvent::MouseButtonRelease: taken = canvas_edge_event(static_cast<QMouseEvent *>(event)); break;
            default: break;
            }
        }
    });
    return taken || QWidget::eventFilter(watched, event);
}

// Where the selection lies within GRAB pixels of a screen border, its grab zone reaches into the
// canvas: that part of the canvas resizes instead of drawing.
bool ScreenOverlay::canvas_edge_event(QMouseEvent *event)
{
    if (!canvas_)
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const QPoint position = mapFromGlobal(event->globalPosition().toPoint());
    if (resizing_) {
        if (type == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton) {
            resize_to(position);
            resizing_.reset();
        } else if (type == QEvent::MouseMove) {
            resize_to(position);
        }
        return true;
    }
    const QString edges = edges_at(position);
    if (type == QEvent::MouseButtonPress) {
        // With a modifier the press is the canvas's: the drag modifier moves the area from anywhere.
        if (edges.isEmpty() || event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier)
            return false;
        resizing_ = Resizing {edges, position, selection()};
        return true;
    }
    if (type == QEvent::MouseMove && event->buttons() == Qt::NoButton) {
        if (!edges.isEmpty()) {
            canvas_->setCursor(cursor_for(edges));
            edge_hover_ = true;
            return true;
        }
        if (edge_hover_) {
            edge_hover_ = false;
            canvas_->restore_cursor();
        }
    }
    return false;
}

}  // namespace pictrove
