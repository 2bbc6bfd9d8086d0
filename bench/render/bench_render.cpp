// How long burning marks into a 4K capture takes (the canvas renders after every change), and
// what each redaction mode costs on a 1000 x 1000 area.
#include "editor/marks.h"
#include "render/marks_mix.h"
#include "theme/theme.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pictrove::marks;
using namespace pictrove::bench;

namespace {

// The picture and the marks are built before the loop, so only render() and the release of its
// result are timed.
void render_4k(benchmark::State &state)
{
    const QImage base = capture(3840, 2160);
    const MarkList marks = mixed_marks(int(state.range(0)), int(state.range(1)), base.width(), base.height());
    for (auto _ : state) {
        QImage result = render(base, marks);
        // Counts as a use of the pixels, so the compiler cannot drop the render; constBits() reads
        // them without detaching the image.
        benchmark::DoNotOptimize(result.constBits());
    }
    // Counts the redactions really in the list instead of repeating the requested number.
    state.SetLabel(QStringLiteral("%1 marks, %2 redactions")
                       .arg(marks.size())
                       .arg(std::count_if(marks.cbegin(), marks.cend(),
                           [](const Mark &m) { return std::holds_alternative<Redaction>(m); }))
                       .toStdString());
}
// 100 marks of one kind: what each kind costs.
void render_4k_one_kind(benchmark::State &state)
{
    const QImage base = capture(3840, 2160);
    // Serves both as index into KINDS and as the `only` argument of mixed_marks().
    const int kind = int(state.range(0));
    const MarkList marks = mixed_marks(100, 0, base.width(), base.height(), kind);
    for (auto _ : state) {
        QImage result = render(base, marks);
        benchmark::DoNotOptimize(result.constBits());
    }
    state.SetLabel(std::string("100 ") + KINDS[kind]);
}
// The range includes both ends and so covers the five entries of KINDS; a new kind needs a higher
// end.
BENCHMARK(render_4k_one_kind)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Arguments: marks, of which redactions.
BENCHMARK(render_4k)
    ->Args({0, 0})
    ->Args({10, 2})
    ->Args({10, 10})
    ->Args({100, 10})
    ->Args({500, 10})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The area has a million pixels, so milliseconds read directly as nanoseconds per pixel: 5 ms
// means 5 ns each.
void redact_1000(benchmark::State &state, const QString &mode)
{
    const QImage part = capture(1000, 1000);
    for (auto _ : state) {
        QImage result = redact_image(part, mode, 16);
        benchmark::DoNotOptimize(result.constBits());
    }
}
// The second argument only names the row, and the third is passed on as `mode`.
BENCHMARK_CAPTURE(redact_1000, pixelate, PIXELATE)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(redact_1000, blur, BLUR)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(redact_1000, blackout, BLACKOUT)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, so that the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return run_benchmarks(argc, argv, QStringLiteral(PICTROVE_FONTS_DIR));
}
