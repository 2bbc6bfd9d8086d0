// The Linux clipboard fallbacks: Klipper on a bus of the test's own, wl-copy, xclip and xsel
// (real ones on the headless display, and stand-ins that record how they were called).
#include "platform_support.h"
#include "support/testmain.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <memory>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Holds four non-ASCII letters, so its UTF-8 form is four bytes longer than its character count.
// The cases compare what a tool received with TEXT.toUtf8() byte for byte, so a Latin-1 or locale
// conversion on the way would show.
const QString TEXT = QStringLiteral("Größe ändern über das Mausrad: https://ombrelo.test/i/abc?x=1&y=2");

// A file that is missing or cannot be opened gives an empty string, so a Klipper that recorded
// nothing fails the comparison with TEXT instead of stopping the run here.
QString text_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Each case builds a Scene, adds the tools it wants, then calls the platform function and checks
// three things: its result, what the tools recorded and what was logged. The environment belongs
// to the whole process, so the Scene has to come before the call and before any Klipper is
// started. Only the log capture and the paths of the real tools are shared between cases.
class ClipboardFallbackTest : public QObject {
    Q_OBJECT

    // One case's surroundings: a bus without services, only the given tools on PATH, X11.
    struct Scene {
        // Members are destroyed in reverse order, so env goes first, while the bus and the tools
        // folder that its variables name still exist. Keep bus and tools above it.
        PrivateBus bus;
        FakeTools tools;
        EnvGuard env;
        Scene()
        {
            env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
            // PATH is replaced, not extended: a tool that a case did not add cannot be found, even
            // when the machine has it installed.
            env.set("PATH", tools.bin());
            // X11 is the starting point; Wayland cases set the variable again after building the
            // Scene. Their value names no real compositor, which is enough because their wl-copy
            // only records.
            env.unset("WAYLAND_DISPLAY");
        }
    };

    // Lives from initTestCase to cleanupTestCase; init() moves its mark so that each case sees its
    // own lines.
    std::unique_ptr<LogCapture> log_;
    // Full paths, looked up before a Scene narrows PATH. Without them read_clipboard and link_real
    // could not reach the real programs.
    QString xclip_;
    QString xsel_;

    // Reads the clipboard through a separate real xclip, so it returns what another program would
    // paste and not something this process remembers.
    QString read_clipboard() const
    {
        return QString::fromUtf8(
            run_with_events(xclip_, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
    }

    // The caller owns the running helper and must keep the pointer for the whole case, since
    // dropping it destroys the helper. It must also check ready() before using the clipboard, or
    // the fallback might find no Klipper yet and go on to the tools.
    std::unique_ptr<Helper> start_klipper(const QString &mode, const QString &record = {})
    {
        QStringList args = {QStringLiteral("--mode"), mode};
        if (!record.isEmpty())
            args << QStringLiteral("--record") << record;
        auto klipper = std::make_unique<Helper>(QStringLiteral(PICTROVE_FAKE_KLIPPER), args);
        return klipper;
    }

private slots:
    // Runs once, before the first case, while PATH is still the machine's own. The later cases
    // rely on that for the two tool paths.
    void initTestCase()
    {
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        xsel_ = QStandardPaths::findExecutable(QStringLiteral("xsel"));
        if (xclip_.isEmpty() || xsel_.isEmpty())
            skip_all(QStringLiteral("xclip and xsel are needed (./dev deps)"));
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            skip_all(QStringLiteral("dbus-daemon is needed (./dev deps)"));
        log_ = std::make_unique<LogCapture>();
    }

    // Qt Test calls this before each case and each data row. Without the mark, a line such as
    // "Clipboard set via xclip" from an earlier case could satisfy or spoil a later check.
    void init() { log_->mark(); }

    void cleanupTestCase() { log_.reset(); }

    // Klipper comes first in the order of fallbacks. All three tools are installed and could run,
    // so their staying unused can only come from Klipper having accepted the text.
    void klipper_takes_the_text_and_no_tool_runs()
    {
        Scene scene;
        QVERIFY(scene.bus.ok());
        // Without this wl-copy would be left out anyway, and finding it uncalled would prove
        // nothing about Klipper.
        scene.env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        for (const QString &tool : {QStringLiteral("wl-copy"), QStringLiteral("xclip"), QStringLiteral("xsel")})
            scene.tools.add(tool);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("klipper.txt"));
        const auto klipper = start_klipper(QStringLiteral("ok"), record);
        QVERIFY(klipper->ready());

        QVERIFY(platform::clipboard_fallback(TEXT));
        QCOMPARE(text_file(record), TEXT);
        QVERIFY(!scene.tools.called(QStringLiteral("wl-copy")));
        QVERIFY(!scene.tools.called(QStringLiteral("xclip")));
        QVERIFY(!scene.tools.called(QStringLiteral("xsel")));
        QVERIFY2(log_->has(QStringLiteral("INFO - Zwischenablage ueber Klipper gesetzt")), log_->dump());
    }

    // A Klipper that answers with an error is treated as absent: the next tool gets the text and
    // no Klipper line is logged, unlike the hanging one below.
    void klipper_that_refuses_passes_on_quietly()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("xclip"));
        const auto klipper = start_klipper(QStringLiteral("error"));
        QVERIFY(klipper->ready());

        QVERIFY(platform::clipboard_fallback(TEXT));
        // The text travels on standard input and never as an argument, so the argument list holds
        // the selection alone.
        QCOMPARE(scene.tools.arguments(QStringLiteral("xclip")),
            QStringList({QStringLiteral("-selection"), QStringLiteral("clipboard")}));
        QCOMPARE(scene.tools.input(QStringLiteral("xclip")), TEXT.toUtf8());
        QVERIFY2(!log_->has_prefix(QStringLiteral("DEBUG - Klipper")), log_->dump());
        QVERIFY(!log_->has(QStringLiteral("INFO - Zwischenablage ueber Klipper gesetzt")));
        QVERIFY(log_->has(QStringLiteral("INFO - Clipboard set via xclip")));
    }

    // A Klipper that never answers costs a bounded wait, after which the tools still get their
    // turn and the call succeeds.
    void klipper_that_hangs_is_given_two_seconds()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("xclip"));
        const auto klipper = start_klipper(QStringLiteral("hang"));
        QVERIFY(klipper->ready());

        QElapsedTimer timer;
        timer.start();
        QVERIFY(platform::clipboard_fallback(TEXT));
        const qint64 elapsed = timer.elapsed();
        // The lower bound allows 100 ms of timer slack below the two seconds; the upper one leaves
        // room for a slow machine but would still catch a wait for the usual D-Bus reply timeout
        // of 25 seconds.
        QVERIFY2(elapsed >= 1900 && elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY2(log_->has_prefix(QStringLiteral("DEBUG - Klipper nicht erreichbar: ")), log_->dump());
        QVERIFY(scene.tools.called(QStringLiteral("xclip")));
    }

    void without_a_bus_klipper_is_skipped_silently()
    {
        Scene scene;
        // Overrides the address the Scene has just set, so it must stay below it. The socket does
        // not exist and connecting fails at once.
        scene.env.set("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/pictrove-test-bus"));
        scene.tools.add(QStringLiteral("xclip"));
        QVERIFY(platform::clipboard_fallback(TEXT));
        QVERIFY(scene.tools.called(QStringLiteral("xclip")));
        QVERIFY2(!log_->has_prefix(QStringLiteral("DEBUG - Klipper")), log_->dump());
    }

    // The last row exits with 0 yet counts as a failure: its 30 seconds of sleep outlast the five
    // second limit, so the exit code is never reached.
    void wl_copy_under_wayland_data()
    {
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<int>("sleep_seconds");
        QTest::addColumn<bool>("wl_copy_succeeds");
        QTest::newRow("takes the text") << 0 << 0 << true;
        QTest::newRow("fails, X11 tools follow") << 1 << 0 << false;
        QTest::newRow("hangs, cut after five seconds") << 0 << 30 << false;
    }

    // No Klipper is started, so wl-copy is the first to be tried. With exit code 1, for example,
    // wl-copy is called and gets the text, xclip is called after it, and no "wl-copy
    // fehlgeschlagen" line appears, because that line belongs to the hang.
    void wl_copy_under_wayland()
    {
        QFETCH(int, exit_code);
        QFETCH(int, sleep_seconds);
        QFETCH(bool, wl_copy_succeeds);
        Scene scene;
        scene.env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        // The three values are the exit code, the text the tool prints and the seconds it sleeps.
        scene.tools.add(QStringLiteral("wl-copy"), {exit_code, {}, sleep_seconds});
        scene.tools.add(QStringLiteral("xclip"));

        QElapsedTimer timer;
        timer.start();
        // True in all three rows, because xclip steps in wherever wl-copy fails. Which tool did
        // the work shows only in the checks below.
        QVERIFY(platform::clipboard_fallback(TEXT));
        const qint64 elapsed = timer.elapsed();

        QCOMPARE(scene.tools.arguments(QStringLiteral("wl-copy")),
            QStringList({QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")}));
        QCOMPARE(scene.tools.input(QStringLiteral("wl-copy")), TEXT.toUtf8());
        QCOMPARE(scene.tools.called(QStringLiteral("xclip")), !wl_copy_succeeds);
        QCOMPARE(log_->has(QStringLiteral("INFO - Zwischenablage ueber wl-copy gesetzt (text/plain;charset=utf-8)")),
            wl_copy_succeeds);
        const bool hung = sleep_seconds > 0;
        QCOMPARE(log_->has_prefix(QStringLiteral("DEBUG - wl-copy fehlgeschlagen: ")), hung);
        // More than 4.9 seconds shows that the limit was waited out; less than 15 shows that the
        // 30 second sleep was cut.
        if (hung)
            QVERIFY2(elapsed >= 4900 && elapsed < 15000, qPrintable(QString::number(elapsed)));
    }

    // The Scene leaves WAYLAND_DISPLAY unset, so wl-copy is passed over although it is on PATH.
    void wl_copy_only_under_wayland()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("wl-copy"));
        scene.tools.add(QStringLiteral("xclip"));
        QVERIFY(platform::clipboard_fallback(TEXT));
        QVERIFY(!scene.tools.called(QStringLiteral("wl-copy")));
        QVERIFY(scene.tools.called(QStringLiteral("xclip")));
    }

    // The first row installs both tools and so also fixes the order, xclip before xsel.
    void real_tools_hold_the_text_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("used");
        QTest::newRow("xclip") << QStringList({QStringLiteral("xclip"), QStringLiteral("xsel")})
                               << QStringLiteral("xclip");
        QTest::newRow("xsel without xclip") << QStringList({QStringLiteral("xsel")}) << QStringLiteral("xsel");
    }

    void real_tools_hold_the_text()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, used);
        Scene scene;
        // The real program becomes reachable in the Scene's tools folder, so PATH still offers
        // nothing but the tools of this row.
        for (const QString &tool : installed)
            scene.tools.link_real(tool, tool == QStringLiteral("xclip") ? xclip_ : xsel_);
        // The last word differs per row. The tool of the first row may still be serving its text
        // when the second starts, and with equal texts that old content would pass for the new
        // one. The line break checks that text of several lines arrives whole.
        const QString text = TEXT + QStringLiteral("\nzweite Zeile mit ") + used;

        QVERIFY(platform::clipboard_fallback(text));
        QVERIFY2(log_->has(QStringLiteral("INFO - Clipboard set via ") + used), log_->dump());
        // The tool serves the clipboard from its own process, which may need a moment.
        QTRY_COMPARE_WITH_TIMEOUT(read_clipboard(), text, 5000);
    }

    // An exit code other than 0 is logged with the tool's output and moves on to the next tool,
    // here from code 3 and "kaputt" to xsel.
    void failing_xclip_hands_over_to_xsel()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("xclip"), {3, "kaputt", 0});
        scene.tools.add(QStringLiteral("xsel"));
        QVERIFY(platform::clipboard_fallback(TEXT));
        QVERIFY2(log_->has(QStringLiteral("DEBUG - xclip failed with code 3: kaputt")), log_->dump());
        QCOMPARE(scene.tools.arguments(QStringLiteral("xsel")),
            QStringList({QStringLiteral("--clipboard"), QStringLiteral("--input")}));
        QCOMPARE(scene.tools.input(QStringLiteral("xsel")), TEXT.toUtf8());
        QVERIFY(log_->has(QStringLiteral("INFO - Clipboard set via xsel")));
    }

    // A hang is handled differently from an exit code: the attempt ends after about two seconds
    // and returns false, without trying xsel. It is logged as an error, and the warning that all
    // tools failed stays out because not all were tried.
    void hanging_xclip_ends_the_attempt()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("xclip"), {0, {}, 30});
        scene.tools.add(QStringLiteral("xsel"));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!platform::clipboard_fallback(TEXT));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 1900 && elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY(!scene.tools.called(QStringLiteral("xsel")));
        QVERIFY2(log_->has_prefix(QStringLiteral("ERROR - Clipboard fallback failed: ")), log_->dump());
        QVERIFY(!log_->has(QStringLiteral("WARNING - No clipboard tool available or all failed (xclip/xsel)")));
    }

    void display_defaults_to_zero()
    {
        Scene scene;
        // main() refuses to run without a display, so the variable is always set until it is
        // removed here.
        scene.env.unset("DISPLAY");
        scene.tools.add(QStringLiteral("xclip"));
        QVERIFY(platform::clipboard_fallback(TEXT));
        QCOMPARE(scene.tools.display(QStringLiteral("xclip")), QStringLiteral(":0"));
        QVERIFY2(log_->has(QStringLiteral("DEBUG - DISPLAY not set, defaulting to :0")), log_->dump());
    }

    // The counterpart of the case above: a display that is set reaches the tool unchanged and the
    // default is not mentioned.
    void display_is_passed_on()
    {
        Scene scene;
        scene.tools.add(QStringLiteral("xclip"));
        QVERIFY(platform::clipboard_fallback(TEXT));
        QCOMPARE(scene.tools.display(QStringLiteral("xclip")), qEnvironmentVariable("DISPLAY"));
        QVERIFY(!log_->has(QStringLiteral("DEBUG - DISPLAY not set, defaulting to :0")));
    }

    void no_way_left_data()
    {
        QTest::addColumn<bool>("tools_installed");
        QTest::newRow("no tool") << false;
        QTest::newRow("both tools fail") << true;
    }

    // Missing and failing tools end the same way, with false and one warning. Only the failing
    // ones leave a debug line each, with their own code and output.
    void no_way_left()
    {
        QFETCH(bool, tools_installed);
        Scene scene;
        if (tools_installed) {
            scene.tools.add(QStringLiteral("xclip"), {1, "nein", 0});
            scene.tools.add(QStringLiteral("xsel"), {2, "auch nicht", 0});
        }
        QVERIFY(!platform::clipboard_fallback(TEXT));
        QVERIFY2(log_->has(QStringLiteral("WARNING - No clipboard tool available or all failed (xclip/xsel)")),
            log_->dump());
        // Comparing with the column checks both directions: the lines must be there with the tools
        // and must be absent without them.
        QCOMPARE(log_->has(QStringLiteral("DEBUG - xclip failed with code 1: nein")), tools_installed);
        QCOMPARE(log_->has(QStringLiteral("DEBUG - xsel failed with code 2: auch nicht")), tools_installed);
    }

    void image_goes_to_wl_copy()
    {
        Scene scene;
        scene.env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        scene.tools.add(QStringLiteral("wl-copy"));
        // 312 bytes: 8 of signature, 300 zeros and 4 letters. Nothing decodes them here, they only
        // have to arrive unchanged. Code that took them for a C string would stop at the first
        // zero, after 8 bytes.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\0') + QByteArray("IEND");

        QVERIFY(platform::image_clipboard_fallback_usable());
        QVERIFY(platform::image_clipboard_fallback(png));
        QCOMPARE(scene.tools.arguments(QStringLiteral("wl-copy")),
            QStringList({QStringLiteral("--type"), QStringLiteral("image/png")}));
        QCOMPARE(scene.tools.input(QStringLiteral("wl-copy")), png);
        QVERIFY2(log_->has(QStringLiteral("INFO - Zwischenablage ueber wl-copy gesetzt (image/png)")), log_->dump());
    }

    void image_needs_wayland_and_wl_copy_data()
    {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("wl_copy");
        QTest::newRow("X11 with wl-copy") << false << true;
        QTest::newRow("Wayland without wl-copy") << true << false;
    }

    // Each row lacks one of the two conditions. The usable check and the copy itself must agree,
    // so a caller that skips the check gets false and no tool is started.
    void image_needs_wayland_and_wl_copy()
    {
        QFETCH(bool, wayland);
        QFETCH(bool, wl_copy);
        Scene scene;
        if (wayland)
            scene.env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        if (wl_copy)
            scene.tools.add(QStringLiteral("wl-copy"));
        QVERIFY(!platform::image_clipboard_fallback_usable());
        QVERIFY(!platform::image_clipboard_fallback(QByteArray("png")));
        QVERIFY(!scene.tools.called(QStringLiteral("wl-copy")));
    }

    // For a process that ends right after the copy: a tool that goes on serving the image.
    void lasting_image_data()
    {
        // The rows fix the order: wl-copy under Wayland, otherwise xclip, and nothing after that.
        // xsel is no substitute, as it cannot offer data under a type such as image/png.
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QStringList>("tools");  // installed stand-ins; "xclip!" fails
        QTest::addColumn<QString>("used");       // empty: nothing took it
        QTest::newRow("Wayland: wl-copy")
            << true << QStringList({QStringLiteral("wl-copy"), QStringLiteral("xclip")}) << QStringLiteral("wl-copy");
        QTest::newRow("X11: xclip") << false << QStringList({QStringLiteral("wl-copy"), QStringLiteral("xclip")})
                                    << QStringLiteral("xclip");
        QTest::newRow("Wayland without wl-copy: xclip on XWayland")
            << true << QStringList({QStringLiteral("xclip")}) << QStringLiteral("xclip");
        QTest::newRow("X11 without xclip: xsel knows no types")
            << false << QStringList({QStringLiteral("xsel")}) << QString();
        QTest::newRow("xclip fails") << false << QStringList({QStringLiteral("xclip!")}) << QString();
    }

    // Follows one image from the call to the bytes the chosen tool received, and decodes those
    // again to show that they are a valid PNG of the same size and colour.
    void lasting_image()
    {
        QFETCH(bool, wayland);
        QFETCH(QStringList, tools);
        QFETCH(QString, used);
        Scene scene;
        if (wayland)
            scene.env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        for (const QString &tool : tools) {
            // "xclip!" loses its last character and becomes an xclip that exits with code 1.
            if (tool.endsWith(QLatin1Char('!')))
                scene.tools.add(tool.chopped(1), {1, "kaputt", 0});
            else
                scene.tools.add(tool);
        }
        // One colour and no alpha channel, so a single pixel stands for the whole image; PNG is
        // lossless, so that pixel can be compared exactly.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);

        QCOMPARE(platform::lasting_image_clipboard(image), !used.isEmpty());
        QVERIFY(!scene.tools.called(QStringLiteral("xsel")));
        // No usable tool and a failing one give the same warning, which names xclip only. There is
        // no tool whose input could be checked, so the row ends here.
        if (used.isEmpty()) {
            QVERIFY2(
                log_->has(QStringLiteral("WARNING - No clipboard tool available or all failed (xclip)")), log_->dump());
            return;
        }
        // Both tools are told the type; xclip also needs the selection named, since by default it
        // fills the primary one.
        const QStringList expected = used == QStringLiteral("wl-copy")
            ? QStringList({QStringLiteral("--type"), QStringLiteral("image/png")})
            : QStringList({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                  QStringLiteral("image/png")});
        QCOMPARE(scene.tools.arguments(used), expected);
        const QImage handed = QImage::fromData(scene.tools.input(used), "png");
        QCOMPARE(handed.size(), image.size());
        QCOMPARE(handed.pixelColor(5, 5), QColor(Qt::darkCyan));
        if (used == QStringLiteral("xclip"))
            QVERIFY2(log_->has(QStringLiteral("INFO - Clipboard set via xclip (image/png)")), log_->dump());
    }
};

// A core application is enough, as the programs that are called do the clipboard work and not Qt.
// The display is still required, for the real xclip and xsel and for the case that passes DISPLAY
// on.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        skip_all(QStringLiteral("no X display (run inside tests/session/run-headless)"));
    QCoreApplication app(argc, argv);
    ClipboardFallbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_clipboard_fallback.moc"
