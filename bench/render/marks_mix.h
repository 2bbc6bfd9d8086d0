// What the editor benchmarks share: a 4K screen grab with detail everywhere, a realistic mixture
// of marks (the same in every run), and the way they run.
#pragma once

#include "editor/marks.h"
#include "theme/theme.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pictrove::bench {

using namespace pictrove::marks;

// The machine is shared: the fastest of the repetitions shows the cost best.
inline double fastest(const std::vector<double> &times)
{
    return *std::min_element(times.cbegin(), times.cend());
}

// A screen grab: opaque, with detail everywhere, in straight ARGB as grabs come.
inline QImage capture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255);
    }
    return image;
}

// The same mixture every run.
class Lcg {
public:
    double next(double low, double high)
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + (high - low) * double(state_ >> 11) / double(1ULL << 53);
    }

private:
    quint64 state_ = 42;
};

inline const char *const KINDS[] = {"strokes", "arrows", "rectangles", "badges", "texts"};

// `count` marks of every kind (or only of KINDS[only]) with `redactions` of them redactions,
// spread through the list.
inline MarkList mixed_marks(int count, int redactions, int width, int height, int only = -1)
{
    Lcg random;
    const QColor colours[] = {QColor("#ff3b30"), QColor("#ffcc00"), QColor("#35c8f0"), QColor("#ffffff")};
    QFont font(pictrove::theme::FONT_FAMILY);
    font.setPixelSize(32);
    font.setBold(true);
    MarkList marks;
    const int step = redactions > 0 ? std::max(1, count / redactions) : count + 1;
    int badge = 0;
    int redacted = 0;
    for (int i = 0; i < count; ++i) {
        const QPointF at(random.next(0, width - 400), random.next(0, height - 300));
        const QColor colour = colours[i % 4];
        if (i % step == step - 1 && redacted < redactions) {
            ++redacted;
            static const QString modes[] = {PIXELATE, BLUR, BLACKOUT};
            const QRect area(at.toPoint(), QSize(int(random.next(150, 400)), int(random.next(80, 300))));
            marks.append(Redaction {area, modes[i % 3], 16});
            continue;
        }
        switch (only >= 0 ? only : i % 5) {
        case 0: {
            Stroke stroke {{at}, colour, 6, QList<int> {6}};
            for (int p = 1; p < 60; ++p) {
                stroke.points.append(at + QPointF(p * 5, 40 * std::sin(p / 6.0)));
                stroke.widths->append(6);
            }
            marks.append(stroke);
            break;
        }
        case 1:
            marks.append(Arrow {at, at + QPointF(random.next(-300, 300), random.next(-200, 200)), colour, 5});
            break;
        case 2: marks.append(Shape {QRectF(at, QSizeF(random.next(40, 380), random.next(40, 280))), colour, 4}); break;
        case 3: marks.append(StepBadge {at, ++badge, colour, 14}); break;
        default:
            marks.append(TextMark {at, QStringLiteral("Hinweis %1\nzweite Zeile").arg(i), font, colour, true});
            break;
        }
    }
    return marks;
}

// Runs the registered benchmarks with the bundled Chivo font as the application font (an
// application object must exist).
inline int run_benchmarks(int argc, char **argv, const QString &fonts_dir)
{
    theme::load_fonts(fonts_dir);
    QFont font(theme::FONT_FAMILY);
    font.setPointSize(9);
    QGuiApplication::setFont(font);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace pictrove::bench
