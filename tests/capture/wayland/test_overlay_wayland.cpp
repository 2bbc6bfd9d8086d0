// The region selection under the real KWin (headless, two outputs, and one output scaled by 2):
// the overlays are shown first, transparent, and the screens are read through KWin's
// screenshot interface only after they have settled; the selection is made with Qt input events
// (no X server to send input through) on a window of known colours.
#include "capture/overlay/region_selector.h"
#include "capture/sources/desktop.h"
#include "capture/sources/kwin_screenshot.h"
#include "fakes/window/test_window.h"
#include "kwin_session.h"
#include "support/testmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cstdio>

using namespace pictrove;
using pictrove::testing::WINDOW_HEIGHT;
using pictrove::testing::WINDOW_QUARTERS;
using pictrove::testing::WINDOW_WIDTH;

namespace {

// As first argument this turns a run of the executable into the probe. main() wants exactly one
// more argument after it, the target.
const QString PROBE = QStringLiteral("--overlay-probe");

// The bounding box of the pixels of one colour.
QRect bounds_of(const QImage &image, QRgb colour)
{
    // The conversion gives 32-bit pixels that can be read as QRgb. Alpha is then forced to ff for
    // the comparison, so `colour` must itself be opaque to match.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Starts as a null rectangle, which united() ignores, so the first match sets the box. Without
    // a match the result stays empty, and callers test for that. A single stray pixel of the
    // colour elsewhere would stretch the box.
    QRect box;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if ((line[x] | 0xff000000u) == colour)
                box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}

// Overlays count from the moment their window is exposed, not when the widget exists: before that
// windowHandle() may still be null. The driver compares the number with the number of screens.
QList<ScreenOverlay *> overlays_shown()
{
    QList<ScreenOverlay *> overlays;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<ScreenOverlay *>(widget);
            overlay && overlay->windowHandle() && overlay->windowHandle()->isExposed())
            overlays.append(overlay);
    }
    return overlays;
}

// Run under KWin as a Wayland client: one selection, then what happened on standard output as
// "key value" lines. `target` is "window" (select the test window wherever it shows) or
// "second" (a region on the second screen).
class ShowClock : public QObject {
public:
    // Holds references only: the clock and both times must outlive the filter, and a change of
    // `read_at` is seen at the next event.
    ShowClock(const QElapsedTimer &clock, qint64 &shown_at, const qint64 &read_at)
        : clock_(clock), shown_at_(shown_at), read_at_(read_at)
    { }

protected:
    // Each overlay's show overwrites the time, so the last one before the first read remains. Once
    // `read_at` is set, later shows no longer count. Returning false lets the event go on to its
    // widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && read_at_ < 0 && qobject_cast<ScreenOverlay *>(watched))
            shown_at_ = clock_.elapsed();
        return false;
    }

private:
    const QElapsedTimer &clock_;
    qint64 &shown_at_;
    const qint64 &read_at_;
};

// There is no app.exec() here: the timers and the reader run while select() waits, so all of them
// are set up before that call. The exit code is 0 even after a failure; the test learns of it from
// a "problem" line.
int overlay_probe(int argc, char **argv, const QString &target)
{
    QApplication app(argc, argv);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    QElapsedTimer clock;
    clock.start();
    qint64 shown_at = -1;
    qint64 read_at = -1;
    // Stays true only if every overlay is visible and waiting at each read. It would also stay
    // true with no overlay at all, but then `shown_at` stays -1 and the check of the times fails.
    bool visible_and_waiting_at_read = true;
    QStringList placement;

    // Every screen read goes through KWin as it would; the probe only notes when it happens.
    set_screen_reader([&](const QList<QScreen *> &screens, const QString &source) {
        // Taken before KWin is asked, so the measured interval ends where the read begins and does
        // not include the capture itself.
        read_at = clock.elapsed();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *overlay = qobject_cast<ScreenOverlay *>(widget))
                visible_and_waiting_at_read = visible_and_waiting_at_read && overlay->isVisible() && overlay->waiting();
        }
        Desktop desktop(source, true);
        QList<QPixmap> pixmaps;
        // One pixmap for each screen, in the order the screens were given.
        for (QScreen *screen : screens)
            pixmaps.append(desktop.pixmap(screen));
        return pixmaps;
    });

    // The moment the last overlay is shown, taken from its show event rather than from the
    // driver's polling, which a busy machine may run late.
    ShowClock show_clock(clock, shown_at, read_at);
    // A filter on the application sees the events of all its objects, so it catches overlays that
    // select() has yet to create.
    app.installEventFilter(&show_clock);

    QTimer driver;
    driver.setInterval(5);
    bool selected = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const QList<ScreenOverlay *> overlays = overlays_shown();
        // Acts only when each screen has an exposed overlay and, below, none is still waiting for
        // its picture. Until then every tick just returns and the next one looks again.
        if (overlays.size() != QGuiApplication::screens().size())
            return;
        for (ScreenOverlay *overlay : overlays) {
            if (overlay->waiting())
                return;
        }
        if (selected)
            return;
        // Set before any input is sent: the QTest mouse functions can process events, so the timer
        // may fire again inside this very handler and would start a second selection.
        selected = true;
        ScreenOverlay *chosen = nullptr;
        QRect logical;
        for (ScreenOverlay *overlay : overlays) {
            // One entry reads like "A:A:1280x800:2560": the overlay's screen, the screen its
            // window is really on, logical size, pixmap width. check_placement() splits at blanks
            // and colons, so screen names must contain neither. The loop never breaks early, so
            // that every overlay gets its entry.
            placement << QStringLiteral("%1:%2:%3x%4:%5")
                             .arg(overlay->screen_ref()->name(), overlay->windowHandle()->screen()->name())
                             .arg(overlay->width())
                             .arg(overlay->height())
                             .arg(overlay->pixmap().width());
            if (target == QLatin1String("second")) {
                // value(1) is null when there is only one screen; then nothing is chosen and the
                // probe reports a problem.
                if (overlay->screen_ref() == QGuiApplication::screens().value(1)) {
                    chosen = overlay;
                    logical = QRect(10, 10, 100, 50);
                }
                continue;
            }
            const QRect first = bounds_of(overlay->image(), WINDOW_QUARTERS[0]);
            const QRect last = bounds_of(overlay->image(), WINDOW_QUARTERS[3]);
            if (first.isEmpty() || last.isEmpty())
                continue;
            // Quarters 0 and 3 lie diagonally opposite, so their union is the whole window. An
            // overlay that lacks either colour is passed over, which finds the output the window
            // is on.
            const QRect picture = first.united(last);
            const double dpr = overlay->dpr();
            chosen = overlay;
            // From image pixels to the overlay's logical ones; both corners are inclusive. At a
            // ratio of 2, pixels 100 to 499 become 50 to 249: 200 logical pixels for 400 physical
            // ones.
            logical = QRect(QPoint(int(std::ceil(picture.x() / dpr)), int(std::ceil(picture.y() / dpr))),
                QPoint(int(picture.right() / dpr), int(picture.bottom() / dpr)));
        }
        if (!chosen) {
            std::printf("problem nothing to select on\n");
            // Output to a pipe is buffered, and a killed process would lose it; the flush makes
            // sure this line reaches the test.
            std::fflush(stdout);
            overlays.first()->finish(QImage());
            return;
        }
        std::printf("selected %d %d %d %d\n", logical.x(), logical.y(), logical.width(), logical.height());
        QWindow *window = chosen->windowHandle();
        QTest::mouseMove(window, logical.topLeft());
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, logical.topLeft());
        QTest::mouseMove(window, logical.center());
        // One past the last pixel, unlike bottomRight(): for 10, 10, 100x50 the drag ends at (110,
        // 60), not (109, 59). The expected result of 100 by 50 depends on this.
        const QPoint end = logical.topLeft() + QPoint(logical.width(), logical.height());
        QTest::mouseMove(window, end);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
    });
    driver.start();
    // Shorter than the 90 seconds run() waits for the probe, so that a stuck selection is reported
    // by the probe itself before it is killed.
    QTimer::singleShot(60000, [&] {
        std::printf("problem the selection did not end\n");
        for (ScreenOverlay *overlay : overlays_shown())
            overlay->finish(QImage());
    });

    try {
        const CaptureResult result = RegionSelector::select({});
        std::printf(
            "shown_ms %lld\nread_ms %lld\nvisible_waiting %d\n", shown_at, read_at, int(visible_and_waiting_at_read));
        std::printf("placement %s\n", qPrintable(placement.join(QLatin1Char(' '))));
        std::printf("result %d %d\n", result.image.width(), result.image.height());
        const QImage image = result.image.convertToFormat(QImage::Format_ARGB32);
        if (!image.isNull()) {
            // Samples the middle of each quarter, away from the edges. An image of 400x300 gives w
            // = 200, h = 150 and the points (100, 75), (300, 75), (100, 225), (300, 225), in the
            // order of WINDOW_QUARTERS.
            const int w = image.width() / 2, h = image.height() / 2;
            const QPoint centres[4] = {{w / 2, h / 2}, {w + w / 2, h / 2}, {w / 2, h + h / 2}, {w + w / 2, h + h / 2}};
            QStringList colours;
            for (const QPoint &centre : centres)
                colours << QString::number(image.pixel(centre) | 0xff000000u, 16);
            std::printf("quarters %s\n", qPrintable(colours.join(QLatin1Char(' '))));
        }
    } catch (const CaptureError &e) {
        std::printf("problem %s\n", e.message().toUtf8().constData());
    }
    std::fflush(stdout);
    return 0;
}

// The probe's "quarters" line for the test window's colours.
QString quarter_colours()
{
    // Must format exactly as the probe does, in base 16 with the alpha included, because the two
    // lines are compared as text.
    QStringList colours;
    for (QRgb colour : WINDOW_QUARTERS)
        colours << QString::number(colour, 16);
    return colours.join(QLatin1Char(' '));
}

QMap<QString, QString> parse(const QString &output)
{
    QMap<QString, QString> values;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first blank separates, so "result 100 50" gives the value "100 50". A line
        // without a blank becomes a key with an empty value, and a repeated key keeps its last
        // value.
        const int blank = line.indexOf(QLatin1Char(' '));
        values.insert(line.left(blank), blank < 0 ? QString() : line.mid(blank + 1));
    }
    return values;
}

}  // namespace

// Every test gets its own KWin, since outputs and scale are fixed at its start. The selection runs
// in a child process that is a Wayland client of that KWin; this process only takes captures and
// judges the child's output.
class OverlayWaylandTest : public QObject {
    Q_OBJECT

    // Starts KWin with `options`, shows the test window as a Wayland client and runs the probe.
    QMap<QString, QString> run(testing::KWinOptions options, const QString &target, QString *log)
    {
        auto session = std::make_unique<testing::KWinSession>();
        const auto executable = kwin::running_executable();
        // QVERIFY and QCOMPARE contain a plain return, which a function with a result cannot have,
        // hence the lambdas. A failed check is recorded but leaves only the lambda; run() itself
        // goes on.
        [&] { QVERIFY(executable.has_value()); }();
        // The entry must be in the options before KWin starts. The captures below and the probe
        // come from the same executable, so one entry serves both.
        options.desktop_entries.emplace_back(
            QStringLiteral("pictrove-overlay-test.desktop"), kwin::desktop_entry(*executable));
        const QString error = session->start(options);
        [&] { QVERIFY2(error.isEmpty(), qPrintable(error)); }();
        if (!error.isEmpty())
            return {};

        const QString ready = session->root() + QStringLiteral("/window.ready");
        testing::Child &window = session->spawn(QStringLiteral(TEST_WINDOW), {QStringLiteral("--window"), ready},
            session->wayland_env(), QStringLiteral("window.log"));
        [&] { QCOMPARE(window.start(), QString()); }();
        const bool up = testing::wait_for([&] { return QFileInfo::exists(ready); }, 20000);
        [&] { QVERIFY2(up, qPrintable(window.log() + session->kwin_log())); }();
        // KWin fades a new window in: wait until the whole window shows in a capture.
        const bool steady = testing::wait_for(
            [&] {
                try {
                    const QImage shot = kwin::capture(QStringLiteral("workspace"));
                    const QRect first = bounds_of(shot, WINDOW_QUARTERS[0]);
                    // Captures are in physical pixels, so a quarter is `scale` times its logical
                    // size. While the window fades in, its colours are blended and do not match,
                    // and the boxes stay empty or too small.
                    return first.size() == QSize(WINDOW_WIDTH / 2, WINDOW_HEIGHT / 2) * options.scale &&
                        bounds_of(shot, WINDOW_QUARTERS[3]).size() == first.size();
                } catch (const kwin::KWinError &) {
                    // A refused or failed capture counts as "not yet" and is tried again until the
                    // time is up.
                    return false;
                }
            },
            20000);
        [&] { QVERIFY2(steady, "the test window did not show"); }();

        QProcess probe;
        probe.setProcessEnvironment(session->wayland_env());
        probe.start(QCoreApplication::applicationFilePath(), {PROBE, target});
        const bool finished = probe.waitForFinished(90000);
        if (!finished) {
            probe.kill();
            probe.waitForFinished();
        }
        // Only standard output is parsed; messages on standard error go to the log alone and
        // cannot be taken for keys.
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        *log = output + QString::fromUtf8(probe.readAllStandardError());
        [&] { QVERIFY2(finished, qPrintable(*log)); }();
        return parse(output);
    }

    static void check_show_settle_read(const QMap<QString, QString> &values, const QString &log)
    {
        QVERIFY2(!values.contains(QStringLiteral("problem")), qPrintable(log));
        QCOMPARE(values.value(QStringLiteral("platform")), QStringLiteral("wayland"));
        // Shown first and still waiting, transparent, when KWin is asked; at least SETTLE_MS later.
        QCOMPARE(values.value(QStringLiteral("visible_waiting")), QStringLiteral("1"));
        const qint64 shown = values.value(QStringLiteral("shown_ms")).toLongLong();
        const qint64 read = values.value(QStringLiteral("read_ms")).toLongLong();
        // -1 means that no overlay was shown before the read. The times are taken by the probe,
        // not by the selector's own timer, so the wait may measure up to 30 ms short.
        QVERIFY2(shown >= 0 && read - shown >= RegionSelector::SETTLE_MS - 30, qPrintable(log));
    }

    // Each overlay on its own output (the window system put its window on the overlay's screen),
    // of the screen's logical size, with a picture of the screen's physical width.
    static void check_placement(const QMap<QString, QString> &values, int screens, const QString &size, int width)
    {
        // Splitting an empty value still gives one empty entry, so with one screen a missing line
        // passes the count and fails at the four parts below.
        const QStringList placement = values.value(QStringLiteral("placement")).split(QLatin1Char(' '));
        QCOMPARE(placement.size(), screens);
        for (const QString &entry : placement) {
            const QStringList parts = entry.split(QLatin1Char(':'));
            QCOMPARE(parts.size(), 4);
            QCOMPARE(parts[0], parts[1]);
            QCOMPARE(parts[2], size);
            QCOMPARE(parts[3].toInt(), width);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        testing::KWinOptions options;
        if (const auto missing = testing::KWinSession::missing_piece(options))
            testing::skip_all(*missing);
    }

    void two_outputs_a_window_of_known_colours()
    {
        testing::KWinOptions options;
        options.outputs = 2;
        QString log;
        const auto values = run(options, QStringLiteral("window"), &log);
        check_show_settle_read(values, log);
        check_placement(values, 2, QStringLiteral("1280x800"), 1280);
        QCOMPARE(values.value(QStringLiteral("result")), QStringLiteral("%1 %2").arg(WINDOW_WIDTH).arg(WINDOW_HEIGHT));
        QCOMPARE(values.value(QStringLiteral("quarters")), quarter_colours());
    }

    void two_outputs_a_region_on_the_second()
    {
        testing::KWinOptions options;
        options.outputs = 2;
        QString log;
        const auto values = run(options, QStringLiteral("second"), &log);
        check_show_settle_read(values, log);
        // The options set no size: 1280x800 is what KWinOptions gives by default. Colours are not
        // compared here, as the region need not show the test window.
        check_placement(values, 2, QStringLiteral("1280x800"), 1280);
        QCOMPARE(values.value(QStringLiteral("selected")), QStringLiteral("10 10 100 50"));
        QCOMPARE(values.value(QStringLiteral("result")), QStringLiteral("100 50"));
    }

    void scaled_output_gives_physical_pixels()
    {
        testing::KWinOptions options;
        options.scale = 2;
        QString log;
        const auto values = run(options, QStringLiteral("window"), &log);
        check_show_settle_read(values, log);
        // Twice the scale leaves the logical size at 1280x800 but doubles the picture to 2560, and
        // the window's result with it.
        check_placement(values, 1, QStringLiteral("1280x800"), 2560);
        QCOMPARE(values.value(QStringLiteral("result")),
            QStringLiteral("%1 %2").arg(WINDOW_WIDTH * 2).arg(WINDOW_HEIGHT * 2));
        QCOMPARE(values.value(QStringLiteral("quarters")), quarter_colours());
    }
};

int main(int argc, char **argv)
{
    // Decided before any application object exists: the probe needs a QApplication of its own, and
    // a process can have only one. QTest would not know these arguments either.
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == PROBE)
        return overlay_probe(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    OverlayWaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay_wayland.moc"
