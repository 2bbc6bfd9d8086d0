// wl-copy with a real Wayland compositor (KWin on a virtual screen): text and images handed to
// it stay on the clipboard, served by wl-copy, and read back with wl-paste.
#include "platform_support.h"
#include "support/private_bus.h"
#include "support/testmain.h"

#include "platform/clipboard.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QPainter>

#include <memory>

using namespace pictrove;
using namespace pictrove::testing;

// Starts one virtual KWin for the whole class, hands text and an image to the clipboard code, and
// reads both back through wl-paste. initTestCase looks for the tools, launches the compositor,
// waits for its socket and then creates the log capture. Both tests point WAYLAND_DISPLAY at that
// socket and look for the wl-copy line in the log before they compare the content. cleanupTestCase
// drops the capture and ends the compositor.
class WaylandClipboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the process runs from a binary in that
    // folder and writes its log there.
    QProcess kwin_;
    // A bare socket name, not a path; it is resolved below XDG_RUNTIME_DIR.
    QString socket_;
    QString wl_paste_;
    // Stays empty until KWin is up. init() dereferences it without a check, so initTestCase has to
    // fill it first.
    std::unique_ptr<LogCapture> log_;

    // Runs wl-paste for exactly one MIME type. Without --no-newline the tool could append a line
    // break, and the text comparison would fail.
    QByteArray paste(const QString &type)
    {
        return run_with_events(wl_paste_, {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    }

private slots:
    void initTestCase()
    {
        const QString kwin = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        wl_paste_ = QStandardPaths::findExecutable(QStringLiteral("wl-paste"));
        if (kwin.isEmpty() || wl_paste_.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            skip_all(QStringLiteral("kwin_wayland and wl-clipboard are needed (./dev deps)"));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // KWin places its socket in the runtime folder, so without one there is no place to wait
        // for it.
        if (runtime.isEmpty() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            skip_all(QStringLiteral("no private runtime folder and bus (run inside tests/session/run-headless)"));

        // The installed binary carries a file capability that cannot be granted here; a copy
        // has none.
        const QString copy = dir_.filePath(QStringLiteral("kwin_wayland"));
        QVERIFY(QFile::copy(kwin, copy));
        // The process id keeps two test runs that share a runtime folder from claiming the same
        // socket.
        socket_ = QStringLiteral("pictrove-wayland-%1").arg(QCoreApplication::applicationPid());
        kwin_.setProcessChannelMode(QProcess::MergedChannels);
        // Channels and log file have to be set before start(), since they apply to the process
        // about to be launched.
        kwin_.setStandardOutputFile(dir_.filePath(QStringLiteral("kwin.log")));
        kwin_.start(copy,
            {QStringLiteral("--virtual"), QStringLiteral("--width"), QStringLiteral("640"), QStringLiteral("--height"),
                QStringLiteral("480"), QStringLiteral("--socket"), socket_, QStringLiteral("--no-lockscreen"),
                QStringLiteral("--no-kactivities")});
        QVERIFY(kwin_.waitForStarted(5000));
        const QString socket_path = QDir(runtime).filePath(socket_);
        // The wait also ends when KWin exits, so a compositor that dies at once leads to the skip
        // below instead of using up the 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket_path).exists() || kwin_.state() == QProcess::NotRunning, 15000);
        if (kwin_.state() == QProcess::NotRunning)
            skip_all(QStringLiteral("kwin_wayland did not start"));
        log_ = std::make_unique<LogCapture>();
    }

    void cleanupTestCase()
    {
        log_.reset();
        if (kwin_.state() != QProcess::NotRunning) {
            kwin_.terminate();
            // A polite request first, with 5 seconds to comply, then a kill.
            if (!kwin_.waitForFinished(5000)) {
                kwin_.kill();
                kwin_.waitForFinished(3000);
            }
        }
    }

    void init() { log_->mark(); }

    void text_stays_on_the_clipboard()
    {
        PrivateBus bus;  // no Klipper
        QCOMPARE(bus.start(), QString());
        EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("WAYLAND_DISPLAY", socket_);
        // Umlauts and a line break show that both the UTF-8 encoding and a multi-line text survive
        // the round trip.
        const QString text = QStringLiteral("Größe ändern über das Mausrad\nhttps://ombrelo.test/i/xyz");

        QVERIFY(platform::clipboard_fallback(text));
        // A true result alone does not tell which route took the text; the log line names wl-copy
        // and the type it offered.
        QVERIFY2(log_->has(QStringLiteral("INFO - Zwischenablage ueber wl-copy gesetzt (text/plain;charset=utf-8)")),
            log_->dump());
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(paste(QStringLiteral("text/plain;charset=utf-8"))), text, 5000);
    }

    void image_stays_on_the_clipboard()
    {
        EnvGuard env;
        env.set("WAYLAND_DISPLAY", socket_);
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(QColor(0x35, 0xc8, 0xf0));
        QPainter painter(&image);
        painter.fillRect(QRect(10, 10, 30, 50), Qt::red);
        // The painter must let go of the image before the image is handed on and compared.
        painter.end();

        // This process has no GUI: only wl-copy can hold the image.
        QVERIFY(ClipboardManager().set_image(image));
        QVERIFY2(log_->has(QStringLiteral("INFO - Zwischenablage ueber wl-copy gesetzt (image/png)")), log_->dump());
        QVERIFY(log_->has(QStringLiteral("INFO - Bild in die Zwischenablage kopiert")));
        QImage served;
        // An empty or partial answer does not load as PNG, so each retry runs wl-paste again until
        // the image is served.
        QTRY_VERIFY_WITH_TIMEOUT(served.loadFromData(paste(QStringLiteral("image/png")), "PNG"), 5000);
        // PNG is lossless, so the pixels must match exactly. The decoder chooses its own pixel
        // format, hence the conversion back before comparing.
        QCOMPARE(served.convertToFormat(QImage::Format_ARGB32), image);
    }
};

// A QCoreApplication on purpose: with a GUI application the process itself could own the
// clipboard, and the image test would prove less.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WaylandClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayland_clipboard.moc"
