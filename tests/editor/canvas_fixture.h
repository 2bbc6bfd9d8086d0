// A canvas with its tool panel in a window, and mouse input for it.
#pragma once

#include "editor/canvas.h"
#include "editor/editor_helpers.h"
#include "editor/tool_panel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

namespace pictrove::testing {

// Shows a canvas and its tool panel in a real window and feeds the canvas synthetic mouse and
// wheel events in canvas coordinates. The gesture methods are built from press, move and release,
// which keep the held buttons up to date and pass them to send. Delivery is synchronous, so the
// canvas has handled a gesture when the call returns. Presses and releases must be paired, or
// later events still report the button as down.
struct CanvasFixture {
    QWidget window;
    editor::ToolPanel *panel;
    editor::Canvas *canvas;
    QWidget *canvas_parent;
    Qt::MouseButtons held;

    explicit CanvasFixture(
        const QImage &image = test_image(320, 200), Config *config = nullptr, editor::Canvas::DragCallback drag = {})
    {
        auto *layout = new QVBoxLayout(&window);
        panel = new editor::ToolPanel(config, &window);
        canvas_parent = new QWidget(&window);
        canvas = new editor::Canvas(image, panel, canvas_parent, std::move(drag));
        layout->addWidget(panel);
        layout->addWidget(canvas_parent);
        // The canvas is in no layout, so its parent needs this minimum for the window to make room
        // for it.
        canvas_parent->setMinimumSize(canvas->size());
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the canvas window did not become active");
        canvas->setFocus();
    }

    void send(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::MouseButtons buttons,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(canvas, &event);
    }
    void press(
        const QPointF &pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        // Qt's buttons() includes the button on its press but not on its release, so the state
        // changes before either event is sent.
        held |= button;
        send(QEvent::MouseButtonPress, pos, button, held, modifiers);
    }
    void move(const QPointF &pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseMove, pos, Qt::NoButton, held, modifiers);
    }
    void release(
        const QPointF &pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        held &= ~button;
        send(QEvent::MouseButtonRelease, pos, button, held, modifiers);
    }
    void double_click(const QPointF &pos)
    {
        press(pos);
        release(pos);
        // The second press of a double click arrives as MouseButtonDblClick in place of a press,
        // so press() can't be used here.
        held |= Qt::LeftButton;
        send(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, held);
        release(pos);
    }
    // Press, a few moves on the straight line, release at the end.
    void drag(const QPointF &from, const QPointF &to, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int steps = 4)
    {
        press(from, modifiers);
        // From (0,0) to (100,40) in 4 steps, the moves go to (25,10), (50,20), (75,30) and
        // (100,40); without the cast, integer division would give 0 until the last.
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * (double(i) / steps), modifiers);
        release(to, modifiers);
    }
    void click(const QPointF &pos)
    {
        press(pos);
        release(pos);
    }
    // A wheel turn; true when the canvas took it.
    bool wheel(int delta, Qt::KeyboardModifiers modifiers)
    {
        const QPointF pos(10, 10);
        QWheelEvent event(pos, canvas->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
            Qt::NoScrollPhase, false);
        // Events are created accepted; clearing the flag first makes a true result depend on a
        // handler.
        event.ignore();
        QApplication::sendEvent(canvas, &event);
        return event.isAccepted();
    }
};

}  // namespace pictrove::testing
