// Region overlay benchmark: what the user feels between the trigger of an area capture and the
// frozen overlay on the screen, and how long one pointer move takes on it.
//
//   bench_overlay first-frame RUNS   area captures in the resident program: from the capture call
//                                    to the overlay's first frame on the screen, measured on the
//                                    screen's pixels (a second X connection polls the root window)
//   bench_overlay flameshot RUNS     the same pixels for Debian's "flameshot gui", from its launch
//   bench_overlay moves COUNT        one pointer move with the magnifier, and one move of a drag,
//                                    on a shown overlay: handling plus painting, per move
//   bench_overlay resize FRAMES      an annotated area with 100 marks resized by a handle: one
//                                    pointer move (one rebase of the canvas) and its paint per frame
//
// Every command shows the benchmarks' desktop picture on every screen first.
#include "capture/overlay/region_selector.h"
#include "capture/sources/capture.h"
#include "capture/sources/desktop.h"
#include "capture/sources/screen_grab.h"
#include "editor/canvas.h"
#include "editor/marks.h"
#include "support/bench_support.h"
#include "support/desktop_picture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace pictrove;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(const std::vector<double> &values)
{
    return bench::median(QList<double>(values.begin(), values.end()));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

// The desktop picture full screen, below every other window (as a desktop is), so that the
// overlays come above it.
class Background : public QWidget {
public:
    explicit Background(QScreen *screen)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        image_ = bench::desktop_picture(screen_grab::native_geometry(screen).size());
        image_.setDevicePixelRatio(screen->devicePixelRatio());
        winId();
        windowHandle()->setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(QPoint(0, 0), image_); }

private:
    QImage image_;
};

void wait_events(int ms)
{
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::vector<std::unique_ptr<Background>> show_backgrounds()
{
    std::vector<std::unique_ptr<Background>> shown;
    for (QScreen *screen : QGuiApplication::screens()) {
        shown.push_back(std::make_unique<Background>(screen));
        shown.back()->showFullScreen();
    }
    wait_events(1500);
    return shown;
}

// A row of root pixels near the top centre of each screen: where the overlay's banner and
// a dimmed overlay first change the picture.
struct Strip {
    int x, y, width;
};

std::vector<Strip> strips()
{
    std::vector<Strip> result;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect native = screen_grab::native_geometry(screen);
        const double dpr = screen->devicePixelRatio();
        result.push_back({native.center().x() - int(100 * dpr), native.y() + int(27 * dpr), int(200 * dpr)});
    }
    return result;
}

// Polls the root window on a connection of its own.
class PixelWatcher {
public:
    PixelWatcher() : connection_(xcb_connect(nullptr, nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        strips_ = strips();
    }
    ~PixelWatcher() { xcb_disconnect(connection_); }

    // Mean brightness (0 … 255) of every strip.
    std::vector<double> brightness()
    {
        std::vector<double> result;
        for (const Strip &strip : strips_) {
            xcb_get_image_reply_t *reply = xcb_get_image_reply(connection_,
                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(strip.x), int16_t(strip.y),
                    uint16_t(strip.width), 1, ~0u),
                nullptr);
            double sum = 0;
            if (reply) {
                const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(reply));
                const int count = xcb_get_image_data_length(reply) / 4;
                for (int i = 0; i < count; ++i)
                    sum +=
                        ((pixels[i] >> 16) & 0xff) * 0.3 + ((pixels[i] >> 8) & 0xff) * 0.59 + (pixels[i] & 0xff) * 0.11;
                sum /= std::max(1, count);
                free(reply);
            }
            result.push_back(sum);
        }
        return result;
    }

    // Waits (on its own thread) until every strip is at most 75 % as bright as `baseline`; the
    // moment it saw that, or nothing after `timeout_ms`.
    std::optional<Clock::time_point> wait_darker(const std::vector<double> &baseline, int timeout_ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            const std::vector<double> now = brightness();
            bool darker = true;
            for (size_t i = 0; i < now.size(); ++i)
                darker = darker && now[i] <= baseline[i] * 0.75;
            if (darker)
                return Clock::now();
        }
        return std::nullopt;
    }

    // Waits until the strips are back to `baseline` (the overlay has gone).
    bool wait_restored(const std::vector<double> &baseline, int timeout_ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            const std::vector<double> now = brightness();
            bool same = true;
            for (size_t i = 0; i < now.size(); ++i)
                same = same && std::abs(now[i] - baseline[i]) < 2;
            if (same)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    xcb_connection_t *connection_;
    xcb_window_t root_ = 0;
    std::vector<Strip> strips_;
};

int first_frame(int runs)
{
    auto backgrounds = show_backgrounds();
    install_region_selection();
    prepare_screen_grab();  // what the resident program does after start-up
    wait_events(300);
    PixelWatcher watcher;
    const std::vector<double> baseline = watcher.brightness();
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        std::atomic<bool> seen {false};
        std::optional<Clock::time_point> seen_at;
        std::thread poll([&] {
            seen_at = watcher.wait_darker(baseline, 10000);
            seen = true;
        });
        // Ends the selection once the frame was seen.
        QTimer ender;
        ender.setInterval(2);
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (!seen)
                return;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *overlay = qobject_cast<ScreenOverlay *>(widget))
                    overlay->finish(QImage());
            }
        });
        ender.start();
        CaptureOptions options;
        const Clock::time_point trigger = Clock::now();
        capture(AREA, options);
        ender.stop();
        poll.join();
        if (!seen_at) {
            std::fprintf(stderr, "first-frame: the overlay did not show\n");
            return 1;
        }
        times.push_back(ms_between(trigger, *seen_at));
        wait_events(50);
        watcher.wait_restored(baseline, 5000);
        wait_events(200);
    }
    std::printf("  trigger to first overlay frame on %lld screen(s): first %.1f ms, median of the rest %.1f ms "
                "(min %.1f, max %.1f)\n",
        qlonglong(QGuiApplication::screens().size()), times.front(),
        median(std::vector<double>(times.begin() + (times.size() > 1 ? 1 : 0), times.end())),
        *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    return 0;
}

int flameshot(int runs)
{
    if (QStandardPaths::findExecutable(QStringLiteral("flameshot")).isEmpty()) {
        std::printf("  flameshot is not installed\n");
        return 0;
    }
    auto backgrounds = show_backgrounds();
    PixelWatcher watcher;
    const std::vector<double> baseline = watcher.brightness();
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        std::optional<Clock::time_point> seen_at;
        std::thread poll([&] { seen_at = watcher.wait_darker(baseline, 15000); });
        QProcess process;
        const Clock::time_point launch = Clock::now();
        process.start(QStringLiteral("flameshot"), {QStringLiteral("gui")});
        poll.join();
        // Escape ends its capture; whatever is left is stopped by its process id.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
        if (!seen_at) {
            std::fprintf(stderr, "flameshot: no dimmed frame seen\n");
            return 1;
        }
        times.push_back(ms_between(launch, *seen_at));
        watcher.wait_restored(baseline, 5000);
        wait_events(300);
    }
    std::printf("  flameshot gui, launch to first dimmed frame: median %.1f ms (min %.1f, max %.1f)\n", median(times),
        *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    return 0;
}

// Counts what an overlay paints.
class PaintCounter : public QObject {
public:
    qint64 pixels = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
        }
        return false;
    }
};

int moves(int count)
{
    auto backgrounds = show_backgrounds();
    prepare_screen_grab();
    const QList<ScreenOverlay *> overlays = RegionSelector::overlays({});
    for (ScreenOverlay *overlay : overlays)
        overlay->show_on_screen();
    wait_events(1000);
    ScreenOverlay *overlay = overlays.first();
    PaintCounter counter;
    overlay->installEventFilter(&counter);
    const qint64 screen_pixels = qint64(overlay->width()) * overlay->height();

    auto move = [&](const QPoint &position, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(position), QPointF(overlay->mapToGlobal(position)), Qt::NoButton,
            buttons, Qt::NoModifier);
        const Clock::time_point start = Clock::now();
        QApplication::sendEvent(overlay, &event);
        // Paint and hand the changed pixels to the X server now, as the event loop would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        return ms_between(start, Clock::now());
    };
    auto report = [&](const char *what, const std::vector<double> &times) {
        std::printf("  %s: median %.2f ms, 90th percentile %.2f ms; %.1f paints a move, %.1f %% of the screen each\n",
            what, median(times), percentile(times, 0.9), double(counter.paints) / times.size(),
            counter.paints ? 100.0 * counter.pixels / counter.paints / screen_pixels : 0.0);
    };

    // The magnifier follows the pointer (no button held).
    std::vector<double> magnifier;
    const QPoint centre = overlay->rect().center();
    move(centre, Qt::NoButton);
    wait_events(100);
    counter.paints = 0;
    counter.pixels = 0;
    for (int i = 0; i < count; ++i)
        magnifier.push_back(move(centre + QPoint(i % 40 * 3, i % 25 * 2), Qt::NoButton));
    report("pointer move with the magnifier", magnifier);

    // A drag: the selection grows and shrinks under the pointer.
    const QPoint start = overlay->rect().center() - QPoint(overlay->width() / 4, overlay->height() / 4);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(overlay->mapToGlobal(start)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    move(start + QPoint(400, 300), Qt::LeftButton);
    wait_events(100);
    counter.paints = 0;
    counter.pixels = 0;
    std::vector<double> drag;
    for (int i = 0; i < count; ++i)
        drag.push_back(move(start + QPoint(400 + i % 50 * 4, 300 + i % 30 * 3), Qt::LeftButton));
    report("pointer move while dragging a selection", drag);

    // For comparison: the whole overlay painted at once.
    counter.paints = 0;
    counter.pixels = 0;
    std::vector<double> whole;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point t = Clock::now();
        overlay->repaint();
        whole.push_back(ms_between(t, Clock::now()));
    }
    report("whole overlay repainted (reference)", whole);
    for (ScreenOverlay *shown : overlays)
        shown->close();
    return 0;
}

// 100 marks of every kind spread over an area of `size` image pixels: strokes, rectangles,
// arrows, step badges, texts and redactions.
marks::MarkList hundred_marks(const QSize &size)
{
    marks::MarkList list;
    const QColor red(QStringLiteral("#ff3b30"));
    const auto at = [&](int i, int salt) {
        return QPointF(40 + (i * 97 + salt * 31) % std::max(1, size.width() - 200),
            40 + (i * 57 + salt * 17) % std::max(1, size.height() - 120));
    };
    for (int i = 0; i < 100; ++i) {
        const QPointF p = at(i, i % 6);
        switch (i % 6) {
        case 0: {
            marks::Stroke stroke {{}, red, 6, std::nullopt};
            for (int k = 0; k < 24; ++k)
                stroke.points.append(p + QPointF(k * 6, (k % 5) * 7));
            list.append(stroke);
            break;
        }
        case 1: list.append(marks::Shape {QRectF(p, QSizeF(160, 90)), red, 4}); break;
        case 2: list.append(marks::Arrow {p, p + QPointF(140, 60), red, 5}); break;
        case 3: list.append(marks::StepBadge {p, i / 6 + 1, red, 14}); break;
        case 4: {
            QFont font(QStringLiteral("Chivo"));
            font.setPixelSize(32);
            font.setBold(true);
            list.append(marks::TextMark {p, QStringLiteral("Hinweis %1").arg(i), font, Qt::white, true});
            break;
        }
        default: list.append(marks::Redaction {QRect(p.toPoint(), QSize(120, 40)), marks::PIXELATE, 16}); break;
        }
    }
    return list;
}

int resize_annotated(int frames)
{
    auto backgrounds = show_backgrounds();
    prepare_screen_grab();
    CaptureOptions options;
    options.annotate = true;
    const QList<ScreenOverlay *> overlays = RegionSelector::overlays(options);
    for (ScreenOverlay *overlay : overlays)
        overlay->show_on_screen();
    wait_events(1000);
    ScreenOverlay *overlay = overlays.first();
    const auto send = [&](QEvent::Type type, const QPoint &position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(
            type, QPointF(position), QPointF(overlay->mapToGlobal(position)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(overlay, &event);
    };
    // An area of half the screen each way, annotated with 100 marks.
    const QRect area(overlay->width() / 4, overlay->height() / 4, overlay->width() / 2, overlay->height() / 2);
    send(QEvent::MouseButtonPress, area.topLeft(), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, area.center(), Qt::NoButton, Qt::LeftButton);
    send(
        QEvent::MouseButtonRelease, area.topLeft() + QPoint(area.width(), area.height()), Qt::LeftButton, Qt::NoButton);
    editor::Canvas *canvas = overlay->canvas();
    if (!canvas) {
        std::fprintf(stderr, "resize: the area is not annotated\n");
        return 1;
    }
    for (const marks::Mark &mark : hundred_marks(canvas->base().size()))
        canvas->add(mark);
    wait_events(300);
    std::printf("  annotated area %d x %d logical (%d x %d pixels), %d marks\n", area.width(), area.height(),
        canvas->base().width(), canvas->base().height(), canvas->mark_count());

    // One frame: a pointer move on a handle (one rebase), then paint and hand it to the X server.
    const auto resize_by = [&](const QString &handle, int count) {
        QPoint grab;
        for (const auto &entry : overlay->handle_rects()) {
            if (entry.first == handle)
                grab = entry.second.center();
        }
        send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        std::vector<double> times, handling;
        for (int i = 0; i < count; ++i) {
            const int step = i % 40 < 20 ? i % 20 : 20 - i % 20;
            const Clock::time_point start = Clock::now();
            send(QEvent::MouseMove, grab + QPoint(step * 3, step * 2), Qt::NoButton, Qt::LeftButton);
            const Clock::time_point handled = Clock::now();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            times.push_back(ms_between(start, Clock::now()));
            handling.push_back(ms_between(start, handled));
        }
        send(QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
        std::printf("  resize by the \"%s\" handle, one rebase a frame: median %.2f ms, 90th percentile %.2f ms "
                    "(of which the move and the rebase: median %.2f ms)\n",
            qPrintable(handle), median(times), percentile(times, 0.9), median(handling));
    };
    resize_by(QStringLiteral("rb"), frames);
    resize_by(QStringLiteral("lt"), frames);
    for (ScreenOverlay *shown : overlays)
        shown->close();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    const int number = args.value(2).toInt();
    if (command == QLatin1String("first-frame") && number > 0)
        return first_frame(number);
    if (command == QLatin1String("flameshot") && number > 0)
        return flameshot(number);
    if (command == QLatin1String("moves") && number > 0)
        return moves(number);
    if (command == QLatin1String("resize") && number > 0)
        return resize_annotated(number);
    std::fprintf(stderr, "usage: bench_overlay first-frame RUNS | flameshot RUNS | moves COUNT | resize FRAMES\n");
    return 2;
}
