// Rendering, hit tests and geometry of arbitrary marks on a small image.
#include "editor/marks.h"
#include "mark_decoder.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdlib>

using namespace pictrove::marks;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

// Fontconfig keeps the patterns of fonts it has matched for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own warnings about odd geometry would drown the fuzzer's output.
    qputenv("QT_LOGGING_RULES", "*.warning=false");
    static QGuiApplication app(*argc, *argv);
    // Load the font machinery once, so that its caches do not look like leaks of one input.
    TextMark text {{0, 0}, QStringLiteral("Ag 1"), QFont(), Qt::white, true};
    text.font.setPixelSize(12);
    (void)render(QImage(8, 8, QImage::Format_RGB32), {text, StepBadge {{4, 4}, 1, Qt::red, 4}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::Reader in(data, size);
    const bool translucent = in.byte() % 2;
    QImage base(48, 32, translucent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    base.fill(QColor::fromRgba(in.raw<uint32_t>()));

    MarkList marks;
    while (!in.empty() && marks.size() < 24)
        marks.append(fuzzing::read_mark(in));

    const QImage result = render(base, marks);
    check(result.size() == base.size());
    check(result.format() == QImage::Format_ARGB32);

    const QPointF probe(in.real(), in.real());
    const double tolerance = in.real();
    for (const Mark &mark : std::as_const(marks)) {
        (void)bounds(mark);
        const Mark moved = translated(mark, probe);
        check(moved.index() == mark.index());
        if (const auto *stroke = std::get_if<Stroke>(&mark))
            (void)near_stroke(*stroke, probe, tolerance);
        if (const auto *shape = std::get_if<Shape>(&mark))
            (void)near_shape(*shape, probe, tolerance);
        if (const auto *arrow = std::get_if<Arrow>(&mark)) {
            (void)near_arrow(*arrow, probe, tolerance);
            (void)snap_arrow_angle(arrow->start, arrow->end);
        }
        if (const auto *redaction = std::get_if<Redaction>(&mark)) {
            QImage canvas = result;
            QPainter painter(&canvas);
            painter.scale(probe.x(), probe.y());
            paint_redaction_placeholder(painter, redaction->rect);
        }
    }
    (void)square_rect(probe, QPointF(tolerance, tolerance), true);
    return 0;
}
