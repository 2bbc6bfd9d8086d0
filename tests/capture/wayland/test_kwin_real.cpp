// The KWin screenshot client against the real KWin, headless, with an Xwayland window of known
// content on one of two outputs.
#include "capture/sources/kwin_screenshot.h"
#include "fakes/window/test_window.h"
#include "kwin_session.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace pictrove;
using pictrove::testing::WINDOW_HEIGHT;
using pictrove::testing::WINDOW_QUARTERS;
using pictrove::testing::WINDOW_WIDTH;

namespace {

const QString REFUSED =
    QStringLiteral("KWin erlaubt Pictrove die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).");
const QString PROBE = QStringLiteral("--capture-probe");
constexpr int OUTPUT_WIDTH = 1280;
constexpr int OUTPUT_HEIGHT = 800;
constexpr int OUTPUTS = 2;

struct Quarter {
    qint64 count = 0;
    QPointF centre;
};

// Where each quarter of the test window shows in `image`.
std::array<Quarter, 4> find_quarters(const QImage &image)
{
    std::array<Quarter, 4> quarters;
    std::array<QPointF, 4> sums;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            for (int q = 0; q < 4; ++q) {
                if ((line[x] | 0xff000000) == WINDOW_QUARTERS[q]) {
                    ++quarters[q].count;
                    sums[q] += QPointF(x, y);
                }
            }
        }
    }
    for (int q = 0; q < 4; ++q)
        if (quarters[q].count)
            quarters[q].centre = sums[q] / double(quarters[q].count);
    return quarters;
}

constexpr qint64 QUARTER_PIXELS = qint64(WINDOW_WIDTH / 2) * (WINDOW_HEIGHT / 2);

// The whole window, undistorted: every quarter complete, in its place.
QString window_shown(const std::array<Quarter, 4> &q)
{
    for (int i = 0; i < 4; ++i)
        if (q[i].count != QUARTER_PIXELS)
            return QStringLiteral("quarter %1 has %2 pixels, not %3").arg(i).arg(q[i].count).arg(QUARTER_PIXELS);
    const QPointF step = q[3].centre - q[0].centre;
    if (qAbs(step.x() - WINDOW_WIDTH / 2) > 0.5 || qAbs(step.y() - WINDOW_HEIGHT / 2) > 0.5)
        return QStringLiteral("the quarters are out of place");
    if (qAbs(q[1].centre.y() - q[0].centre.y()) > 0.5 || qAbs(q[2].centre.x() - q[0].centre.x()) > 0.5)
        return QStringLiteral("the quarters are out of place");
    return {};
}

// A copy of this program under another path asks KWin for a capture and prints what happened.
int capture_probe(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const QImage image = kwin::capture();
        std::printf("image %dx%d\n", image.width(), image.height());
    } catch (const kwin::KWinError &e) {
        std::printf("%s\n", e.message().toUtf8().constData());
    }
    return 0;
}

}  // namespace

class KWinRealTest : public QObject {
    Q_OBJECT

    testing::KWinSession session_;
    QList<QStringList> screens_;  // name, x, y, width, height, ratio as Qt sees them under KWin
    QRect window_area_;           // where the window lies in the workspace

    QTemporaryDir odd_folder_;
    inline static const QString ODD_DIR = QStringLiteral("/Bild $HOME `x` \\ 100%");
    QString odd_copy() const { return odd_folder_.path() + ODD_DIR + QStringLiteral("/pictrove"); }

    // What a capture from `program` (a copy of this test) gives: the image size or the error.
    QString probe(const QString &program)
    {
        QProcess probe;
        probe.setProcessEnvironment(session_.wayland_env());
        probe.start(program, {PROBE});
        if (!probe.waitForFinished(30000)) {
            probe.kill();
            probe.waitForFinished();
            return QStringLiteral("the probe did not finish: ") + probe.errorString();
        }
        return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    }

    [[noreturn]] void skip(const QString &reason)
    {
        session_.stop();
        testing::skip_all(reason);
    }

private Q_SLOTS:
    void initTestCase()
    {
        testing::KWinOptions options;
        options.width = OUTPUT_WIDTH;
        options.height = OUTPUT_HEIGHT;
        options.outputs = OUTPUTS;
        options.xwayland = true;
        if (const auto missing = testing::KWinSession::missing_piece(options))
            skip(*missing);
        const auto executable = kwin::running_executable();
        QVERIFY(executable.has_value());
        // The entry that lets this test program (and nothing else) use the interface.
        options.desktop_entries.emplace_back(
            QStringLiteral("pictrove-kwin-test.desktop"), kwin::desktop_entry(*executable));
        // A copy under a path with blanks and characters special to a shell or to the Exec key.
        QVERIFY(QDir().mkpath(odd_folder_.path() + ODD_DIR));
        QVERIFY(QFile::copy(*executable, odd_copy()));
        options.desktop_entries.emplace_back(
            QStringLiteral("pictrove-kwin-odd.desktop"), kwin::desktop_entry(odd_copy()));
        const QString error = session_.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Qt's names of the screens, as the program sees them under this KWin.
        QString problem;
        screens_ = session_.qt_screens(QStringLiteral(TEST_WINDOW), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(screens_.size(), OUTPUTS);

        // An X11 window through Xwayland; the newest window is the active one.
        const QString ready = session_.root() + QStringLiteral("/window.ready");
        testing::Child &window = session_.spawn(QStringLiteral(TEST_WINDOW), {QStringLiteral("--window"), ready},
            session_.x11_env(), QStringLiteral("window.log"));
        QCOMPARE(window.start(), QString());
        QVERIFY2(testing::wait_for([&] { return QFileInfo::exists(ready); }, 20000),
            qPrintable(window.log() + session_.kwin_log()));
        // KWin shows a new window with an animation: wait until it stands still on the screen.
        QString last_problem;
        const bool shown = testing::wait_for(
            [&] {
                try {
                    last_problem = window_shown(find_quarters(kwin::capture()));
                } catch (const kwin::KWinError &e) {
                    last_problem = e.message();
                }
                return last_problem.isEmpty();
            },
            20000);
        QVERIFY2(shown, qPrintable(QStringLiteral("the window did not appear: ") + last_problem));
    }

    void cleanupTestCase() { session_.stop(); }

    void kwin_offers_the_interface() { QVERIFY(kwin::available()); }

    void workspace_shows_the_window()
    {
        const QImage image = kwin::capture(QStringLiteral("workspace"));
        QCOMPARE(image.size(), QSize(OUTPUT_WIDTH * OUTPUTS, OUTPUT_HEIGHT));
        const auto quarters = find_quarters(image);
        const QString problem = window_shown(quarters);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Nothing else runs here: outside the window the desktop is one plain colour.
        const QPoint corner =
            (quarters[0].centre - QPointF(WINDOW_WIDTH / 4.0 - 0.5, WINDOW_HEIGHT / 4.0 - 0.5)).toPoint();
        window_area_ = QRect(corner, QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
    }

    void each_screen_by_its_qt_name()
    {
        QVERIFY(window_area_.isValid());
        int showing = 0;
        for (const QStringList &screen : screens_) {
            const QRect geometry(screen[1].toInt(), screen[2].toInt(), screen[3].toInt(), screen[4].toInt());
            const QImage image = kwin::capture(QStringLiteral("screen"), screen[0]);
            QCOMPARE(image.size(), QSize(OUTPUT_WIDTH, OUTPUT_HEIGHT));
            const auto quarters = find_quarters(image);
            if (geometry.contains(window_area_)) {
                ++showing;
                const QString problem = window_shown(quarters);
                QVERIFY2(problem.isEmpty(), qPrintable(screen[0] + QStringLiteral(": ") + problem));
                QCOMPARE(quarters[0].centre.toPoint() + geometry.topLeft(),
                    (window_area_.topLeft() + QPointF(WINDOW_WIDTH / 4.0 - 0.5, WINDOW_HEIGHT / 4.0 - 0.5)).toPoint());
            } else if (!geometry.intersects(window_area_)) {
                for (const auto &quarter : quarters)
                    QCOMPARE(quarter.count, 0);
            }
        }
        QCOMPARE(showing, 1);
    }

    void unknown_screen_is_refused()
    {
        try {
            kwin::capture(QStringLiteral("screen"), QStringLiteral("no-such-output"));
            QFAIL("captured a screen that does not exist");
        } catch (const kwin::KWinError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("KWin lehnt ab: ")), qPrintable(e.message()));
        }
    }

    void active_window_with_its_decoration()
    {
        const QImage image = kwin::capture(QStringLiteral("window"));
        QVERIFY2(image.width() >= WINDOW_WIDTH && image.height() >= WINDOW_HEIGHT,
            qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        // The frame (title bar, borders, shadow) comes with it, but not the rest of the desktop.
        QVERIFY2(image.width() < WINDOW_WIDTH + 200 && image.height() < WINDOW_HEIGHT + 200,
            qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        const auto quarters = find_quarters(image);
        const QString problem = window_shown(quarters);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const double content_top = quarters[0].centre.y() - (WINDOW_HEIGHT / 4.0 - 0.5);
        QVERIFY2(content_top >= 10, qPrintable(QStringLiteral("no title bar above the window: %1").arg(content_top)));
    }

    void another_program_is_not_authorised()
    {
        // The same program under another path: no desktop entry names it.
        const QString copy = session_.root() + QStringLiteral("/bin/pictrove-unlisted");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QCOMPARE(probe(copy), REFUSED);
        // The program itself, for comparison, is served.
        QCOMPARE(probe(QCoreApplication::applicationFilePath()),
            QStringLiteral("image %1x%2").arg(OUTPUT_WIDTH * OUTPUTS).arg(OUTPUT_HEIGHT));
    }

    void entry_for_a_path_with_special_characters()
    {
        QCOMPARE(probe(odd_copy()), QStringLiteral("image %1x%2").arg(OUTPUT_WIDTH * OUTPUTS).arg(OUTPUT_HEIGHT));
    }

    void kwin_is_still_running() { QVERIFY2(session_.kwin_running(), qPrintable(session_.kwin_log())); }
};

int main(int argc, char **argv)
{
    if (argc == 2 && QString::fromLocal8Bit(argv[1]) == PROBE)
        return capture_probe(argc, argv);
    QCoreApplication app(argc, argv);
    KWinRealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_real.moc"
