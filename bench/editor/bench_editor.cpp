// What a user feels of the editing canvas on a 3840 x 2160 capture, at zoom 1 and at the zoom
// that fits it into a 1600 x 900 view: one mouse move while drawing a stroke (with a short and a
// long stroke behind it), the mouse moving without drawing, undo and redo with 500 marks, the
// history's memory with 1,000 marks, `result` with 100 marks, and opening the editor window
// until its first frame. Every interactive figure includes the repaint it causes.
#include "editor/canvas.h"
#include "editor/image_editor.h"
#include "editor/panel_widgets.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"
#include "render/marks_mix.h"
#include "theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

using namespace pictrove;
using namespace pictrove::bench;
using namespace pictrove::editor;

namespace {

constexpr int VIEW_WIDTH = 1600;
constexpr int VIEW_HEIGHT = 900;
const QImage &capture_4k()
{
    static const QImage image = capture(3840, 2160);
    return image;
}

double fit_zoom()
{
    return std::min({1.0, (VIEW_WIDTH - 4) / 3840.0, (VIEW_HEIGHT - 4) / 2160.0});
}

// Counts the canvas's repaints, to show that every move was painted.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The canvas in a scroll area, as in the editor window.
struct View {
    QScrollArea area;
    std::unique_ptr<ToolPanel> panel = std::make_unique<ToolPanel>();
    Canvas *canvas;
    PaintCounter counter;

    explicit View(double zoom)
    {
        canvas = new Canvas(capture_4k(), panel.get());
        canvas->installEventFilter(&counter);
        area.setWidget(canvas);
        area.resize(VIEW_WIDTH, VIEW_HEIGHT);
        canvas->set_scale(zoom);
        area.show();
        settle();
    }
    ~View()
    {
        area.takeWidget();
        delete canvas;
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    void mouse(QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    }
    // A point of a zigzag inside the visible part.
    static QPointF zigzag(int i)
    {
        return QPointF(100 + (i % 700), 100 + ((i / 7) % 2 == 0 ? (i % 7) * 60 : (7 - i % 7) * 60));
    }
    void add_marks(int count)
    {
        const MarkList marks = mixed_marks(count, count / 10, 3840, 2160);
        for (const Mark &m : marks)
            canvas->add(m);
        settle();
    }
};

double zoom_of(const benchmark::State &state)
{
    return state.range(0) == 0 ? 1.0 : fit_zoom();
}

std::string zoom_label(const benchmark::State &state)
{
    return state.range(0) == 0 ? "zoom 1" : "fit zoom";
}

// One mouse move of a stroke being drawn, repaint included; range(1) points are drawn already.
void stroke_move(benchmark::State &state)
{
    View view(zoom_of(state));
    view.canvas->add(Stroke {{{5, 5}, {6, 6}}, Qt::red, 6, QList<int> {6, 6}});  // the canvas has a mark
    view.mouse(QEvent::MouseButtonPress, View::zigzag(0), Qt::LeftButton);
    const int drawn = int(state.range(1));
    for (int i = 1; i < drawn; ++i)
        view.mouse(QEvent::MouseMove, View::zigzag(i), Qt::LeftButton);
    View::settle();
    int i = drawn;
    view.counter.paints = 0;
    for (auto _ : state) {
        view.mouse(QEvent::MouseMove, View::zigzag(i++), Qt::LeftButton);
        QApplication::processEvents();
    }
    state.counters["paints"] = benchmark::Counter(view.counter.paints, benchmark::Counter::kAvgIterations);
    view.mouse(QEvent::MouseButtonRelease, View::zigzag(i), Qt::NoButton);
    state.SetLabel(zoom_label(state) + ", " + std::to_string(drawn) + " points drawn before");
}
BENCHMARK(stroke_move)
    ->ArgsProduct({{0, 1}, {10, 5000}})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The mouse moving without a button over 100 marks: the move tool's hover outline, the pen's
// brush tip.
void hover_move(benchmark::State &state)
{
    View view(zoom_of(state));
    view.add_marks(100);
    const bool move_tool = state.range(1) == 0;
    view.panel->select_tool(move_tool ? MOVE : PEN);
    View::settle();
    int i = 0;
    view.counter.paints = 0;
    for (auto _ : state) {
        view.mouse(QEvent::MouseMove, View::zigzag(i++ * 3), Qt::NoButton);
        QApplication::processEvents();
    }
    state.counters["paints"] = benchmark::Counter(view.counter.paints, benchmark::Counter::kAvgIterations);
    state.SetLabel(zoom_label(state) + (move_tool ? ", move tool over 100 marks" : ", pen brush tip"));
}
BENCHMARK(hover_move)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The worst hover in the move tool: every move enters or leaves a mark, so that the outline
// changes and the whole view repaints.
void hover_repaint(benchmark::State &state)
{
    View view(zoom_of(state));
    view.add_marks(100);
    view.panel->select_tool(MOVE);
    const Stroke stroke = std::get<Stroke>(view.canvas->marks()[0]);
    const QPointF on = stroke.points.front() * view.canvas->scale();
    QPointF off;
    for (int y = 0; y < 2160 && off.isNull(); y += 20) {
        for (int x = 0; x < 3840; x += 20) {
            if (!view.canvas->item_at(QPointF(x, y))) {
                off = QPointF(x, y) * view.canvas->scale();
                break;
            }
        }
    }
    View::settle();
    int i = 0;
    view.counter.paints = 0;
    for (auto _ : state) {
        view.mouse(QEvent::MouseMove, i++ % 2 == 0 ? on : off, Qt::NoButton);
        QApplication::processEvents();
    }
    state.counters["paints"] = benchmark::Counter(view.counter.paints, benchmark::Counter::kAvgIterations);
    state.SetLabel(zoom_label(state) + ", move tool, entering and leaving a mark");
}
BENCHMARK(hover_repaint)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// Undo and redo with 500 marks, repaint included: of the mark added last, and of a move of a
// mark far down in the list.
void undo_redo(benchmark::State &state)
{
    View view(zoom_of(state));
    view.add_marks(500);
    const bool early_move = state.range(1) == 1;
    if (early_move) {
        // The 21st mark (a stroke) dragged away with the move tool: one undo step far down.
        const Stroke stroke = std::get<Stroke>(view.canvas->marks()[20]);
        view.panel->select_tool(MOVE);
        const QPointF from = stroke.points.front() * view.canvas->scale();
        view.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        view.mouse(QEvent::MouseMove, from + QPointF(40, 30), Qt::LeftButton);
        view.mouse(QEvent::MouseButtonRelease, from + QPointF(40, 30), Qt::NoButton);
        View::settle();
        if (view.canvas->marks()[20] == Mark(stroke)) {
            state.SkipWithError("the stroke was not moved");
            return;
        }
    }
    for (auto _ : state) {
        view.canvas->undo();
        QApplication::processEvents();
        view.canvas->redo();
        QApplication::processEvents();
    }
    state.SetLabel(
        zoom_label(state) + (early_move ? ", undo + redo of a moved early mark" : ", undo + redo of the last mark"));
}
BENCHMARK(undo_redo)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

double heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// The memory of the mark list and its history after 1,000 marks added one by one (each an undo
// step): heap in use after the marks, minus before them.
void history_memory(benchmark::State &state)
{
    for (auto _ : state) {
        View view(1.0);
        const MarkList marks = mixed_marks(1000, 100, 3840, 2160);
        view.canvas->add(marks.front());  // the shown picture is a copy of its own from here on
        View::settle();
        const double before = heap_in_use();
        for (qsizetype i = 1; i < marks.size(); ++i)
            view.canvas->add(marks[i]);
        const double after = heap_in_use();
        state.counters["history_MB"] = (after - before) / 1e6;
        state.counters["undo_steps"] = double(view.canvas->history().size());
    }
}
BENCHMARK(history_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// `result` with 100 marks: while the canvas shows them all (what the editor window's outcomes
// meet), and rendered from the base (live mode, where the picture shows placeholders).
void result_100(benchmark::State &state)
{
    View view(fit_zoom());
    view.add_marks(100);
    const bool live = state.range(0) == 1;
    view.canvas->set_live(live);
    for (auto _ : state) {
        QImage result = view.canvas->result();
        benchmark::DoNotOptimize(result.constBits());
    }
    state.SetLabel(live ? "rendered from the base (live mode)" : "picture up to date");
}
BENCHMARK(result_100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Opening the editor window on a 4K capture until the canvas has painted its first frame.
void open_editor(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto editor = std::make_unique<ImageEditor>(capture_4k());
        FirstPaint first;
        editor->canvas()->installEventFilter(&first);
        editor->show();
        while (!first.painted)
            QApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        editor->canvas()->removeEventFilter(&first);
        editor.reset();
        View::settle();
    }
    state.SetLabel("3840 x 2160 on a 1920 x 1080 screen");
}
BENCHMARK(open_editor)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PICTROVE_BENCH_DIR "/screen_1920x1080.json");
    QApplication app(argc, argv);
    return run_benchmarks(argc, argv, QStringLiteral(PICTROVE_FONTS_DIR));
}
