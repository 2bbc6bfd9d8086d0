// ClipboardManager on the headless display: Qt's clipboard read back with xclip, the read-back
// check, and the fallbacks it hands text and images to.
#include "platform_support.h"
#include "support/testmain.h"

#include "platform/clipboard.h"
#include "platform/qt_fallbacks.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QThread>

#include <memory>
#include <mutex>
#include <thread>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// The single quotes matter for the read-back message, which puts the text in quotes of its own,
// and the umlauts for the UTF-8 round trip through xclip.
const QString TEXT = QStringLiteral("https://ombrelo.test/i/Größe-ändern?a=1&b='2'");

// The two rectangles differ in size, place and colour, so a flipped image or swapped colour
// channels would not compare equal. The second is half transparent and is blended onto the opaque
// ground, giving about (31, 160, 125) with full alpha.
QImage sample_image()
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor(0x35, 0xc8, 0xf0));
    QPainter painter(&image);
    painter.fillRect(QRect(5, 7, 20, 11), QColor(200, 30, 40));
    painter.fillRect(QRect(40, 20, 9, 25), QColor(10, 120, 10, 128));
    // Painting has to be over before the image is handed out, since an active painter still refers
    // to it.
    painter.end();
    return image;
}

// QImage's comparison treats images of different formats as unequal, and a decoded PNG may come
// back in another format than the one it was made from. Both sides therefore pass through here.
QImage normalised(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Calls of a text or image fallback that the test stands in for.
struct Recorder {
    // Filled by the fallback, possibly on a background thread, and not locked. Read the lists only
    // after wait_for_fallbacks() or after a call that itself waited for the fallback.
    QStringList texts;
    QList<QByteArray> images;
    // False unless a case changes it, so a copy that succeeds with the default owes that to Qt.
    bool result = false;
};

}  // namespace

// The cases swap single functions of the manager's Backend: the fallbacks, to record what they are
// given, or the read-back, to pretend that Qt lost the content. Whatever is not replaced keeps its
// default. Where Qt kept the content the fallback runs in the background, so cases wait for it
// before they look at its results.
class ClipboardManagerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LogCapture> log_;
    // Looked up before a case narrows PATH to its own tools folder.
    QString xclip_;

    // While this process owns the selection it must itself answer xclip's request, so its events
    // have to be handled during the wait; a plain blocking wait would leave both sides waiting for
    // each other.
    QByteArray read_clipboard(const QString &selection, const QString &target = {}) const
    {
        QStringList args = {QStringLiteral("-o"), QStringLiteral("-selection"), selection};
        if (!target.isEmpty())
            args << QStringLiteral("-t") << target;
        return run_with_events(xclip_, args);
    }

    // The functions keep a reference to the recorder, so it must outlive the manager and each
    // fallback still running. The read-back functions stay at their defaults, which leaves Qt's
    // real clipboard in play.
    static ClipboardManager::Backend recording(Recorder &recorder)
    {
        ClipboardManager::Backend backend;
        backend.text_fallback = [&recorder](const QString &text) {
            recorder.texts << text;
            return recorder.result;
        };
        backend.image_fallback = [&recorder](const QByteArray &png) {
            recorder.images << png;
            return recorder.result;
        };
        backend.image_fallback_usable = [] { return true; };
        return backend;
    }

private slots:
    void initTestCase()
    {
        xclip_ = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xclip_.isEmpty())
            skip_all(QStringLiteral("xclip is needed (./dev deps)"));
        log_ = std::make_unique<LogCapture>();
    }

    void init()
    {
        log_->mark();
        // The clipboard outlives a case. Emptying both selections keeps the text of one case from
        // passing for the result of the next.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
    }

    void cleanupTestCase() { log_.reset(); }

    // The recorder answers false, yet the copy counts as done because Qt read its own text back.
    void text_goes_to_qt_and_to_the_fallback()
    {
        Recorder recorder;
        const ClipboardManager clipboard(recording(recorder));
        QVERIFY(clipboard.set_clipboard(TEXT));
        // The fallback's result does not matter after Qt kept the text; it runs in the background.
        QVERIFY(ClipboardManager::wait_for_fallbacks(10000));
        QCOMPARE(recorder.texts, QStringList({TEXT}));
        QVERIFY2(log_->has(QStringLiteral("INFO - Clipboard set via QApplication: ") + TEXT), log_->dump());
        // The text goes into both selections: the one for pasting and the primary one for the
        // middle mouse button.
        QCOMPARE(QString::fromUtf8(read_clipboard(QStringLiteral("clipboard"))), TEXT);
        QCOMPARE(QString::fromUtf8(read_clipboard(QStringLiteral("primary"))), TEXT);
    }

    // The whole default path with a real tool: the bus has no Klipper and Wayland is unset, which
    // leaves xclip.
    void real_fallback_follows_qt()
    {
        PrivateBus bus;
        FakeTools tools;
        tools.link_real(QStringLiteral("xclip"), xclip_);
        EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("PATH", tools.bin());
        env.unset("WAYLAND_DISPLAY");

        // The manager is a temporary and gone after this statement, while the fallback may still
        // be running; its work must not depend on the object.
        QVERIFY(ClipboardManager().set_clipboard(TEXT));
        QVERIFY2(log_->has(QStringLiteral("INFO - Clipboard set via QApplication: ") + TEXT), log_->dump());
        // The fallback uses the bus, PATH and tools set up above, so the case must not leave, and
        // destroy them, before it is done.
        QVERIFY(ClipboardManager::wait_for_fallbacks(10000));
        QVERIFY(log_->has(QStringLiteral("INFO - Clipboard set via xclip")));
        // xclip now serves the clipboard, so the text stays after this program ends.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 5000);
        QCOMPARE(QString::fromUtf8(read_clipboard(QStringLiteral("clipboard"))), TEXT);
    }

    void failed_read_back_leaves_it_to_the_fallback_data()
    {
        QTest::addColumn<bool>("tool_installed");
        QTest::newRow("xclip takes the text") << true;
        QTest::newRow("no tool") << false;
    }

    void failed_read_back_leaves_it_to_the_fallback()
    {
        QFETCH(bool, tool_installed);
        PrivateBus bus;
        FakeTools tools;
        if (tool_installed)
            tools.link_real(QStringLiteral("xclip"), xclip_);
        EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("PATH", tools.bin());
        env.unset("WAYLAND_DISPLAY");

        // As under Wayland without focus: Qt accepts the text but reads back something else.
        ClipboardManager::Backend backend;
        // Only the read-back is replaced; the text fallback stays the real one and therefore
        // depends on the tools installed above.
        backend.read_text = [](QClipboard::Mode) { return QStringLiteral("etwas anderes"); };
        const ClipboardManager clipboard(backend);

        // With Qt's copy in doubt the result is the fallback's own, so the call waits for it and
        // no wait_for_fallbacks() is needed before the log is checked.
        QCOMPARE(clipboard.set_clipboard(TEXT), tool_installed);
        QVERIFY2(log_->has(QStringLiteral("DEBUG - QApplication clipboard verification failed (expected '") + TEXT +
                     QStringLiteral("', got 'etwas anderes')")),
            log_->dump());
        QVERIFY(!log_->has_prefix(QStringLiteral("INFO - Clipboard set via QApplication")));
        QCOMPARE(log_->has(QStringLiteral("INFO - Clipboard set via xclip")), tool_installed);
        QCOMPARE(log_->has(QStringLiteral("WARNING - No clipboard tool available or all failed (xclip/xsel)")),
            !tool_installed);
        if (tool_installed)
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(read_clipboard(QStringLiteral("clipboard"))), TEXT, 5000);
    }

    void without_qt_only_the_fallback_decides_data()
    {
        QTest::addColumn<bool>("fallback_result");
        QTest::newRow("fallback succeeds") << true;
        QTest::newRow("fallback fails") << false;
    }

    // The second argument leaves Qt out altogether. The text put there beforehand must survive,
    // whether the fallback succeeds or not.
    void without_qt_only_the_fallback_decides()
    {
        QFETCH(bool, fallback_result);
        QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
        Recorder recorder;
        recorder.result = fallback_result;
        const ClipboardManager clipboard(recording(recorder));

        QCOMPARE(clipboard.set_clipboard(TEXT, false), fallback_result);
        QCOMPARE(recorder.texts, QStringList({TEXT}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("vorher"));
        QVERIFY(!log_->has_prefix(QStringLiteral("INFO - Clipboard set via QApplication")));
    }

    void image_through_qt()
    {
        Recorder recorder;
        ClipboardManager::Backend backend = recording(recorder);
        // With no usable image fallback none is called, and Qt alone decides the result.
        backend.image_fallback_usable = [] { return false; };
        const QImage image = sample_image();

        QVERIFY(ClipboardManager(backend).set_image(image));
        QVERIFY(recorder.images.isEmpty());
        QVERIFY2(log_->has(QStringLiteral("INFO - Bild in die Zwischenablage kopiert")), log_->dump());
        const QByteArray png = read_clipboard(QStringLiteral("clipboard"), QStringLiteral("image/png"));
        QImage served;
        QVERIFY2(served.loadFromData(png, "PNG"), png.left(40).constData());
        QCOMPARE(normalised(served), normalised(image));
    }

    // The last column is the first two joined by "or": the image counts as copied when Qt keeps it
    // or the fallback takes it.
    void image_fallback_also_after_qt_data()
    {
        QTest::addColumn<bool>("qt_keeps_it");
        QTest::addColumn<bool>("fallback_result");
        QTest::addColumn<bool>("copied");
        QTest::newRow("Qt keeps it, fallback fails") << true << false << true;
        QTest::newRow("Qt loses it, fallback takes it") << false << true << true;
        QTest::newRow("lost both ways") << false << false << false;
    }

    void image_fallback_also_after_qt()
    {
        QFETCH(bool, qt_keeps_it);
        QFETCH(bool, fallback_result);
        QFETCH(bool, copied);
        Recorder recorder;
        recorder.result = fallback_result;
        ClipboardManager::Backend backend = recording(recorder);
        // A null image read back stands for a clipboard that lost the content.
        if (!qt_keeps_it)
            backend.read_image = [] { return QImage(); };
        const QImage image = sample_image();

        QCOMPARE(ClipboardManager(backend).set_image(image), copied);
        QVERIFY(ClipboardManager::wait_for_fallbacks(10000));
        // The fallback gets the image exactly once in all rows, even where Qt has kept it.
        QCOMPARE(recorder.images.size(), 1);
        QImage handed;
        QVERIFY(handed.loadFromData(recorder.images.first(), "PNG"));
        QCOMPARE(normalised(handed), normalised(image));
        const QString line = copied ? QStringLiteral("INFO - Bild in die Zwischenablage kopiert")
                                    : QStringLiteral("INFO - Bild nicht in die Zwischenablage gekommen");
        QVERIFY2(log_->has(line), log_->dump());
    }

    void image_to_wl_copy_by_default()
    {
        PrivateBus bus;
        FakeTools tools;
        tools.add(QStringLiteral("wl-copy"));
        EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.set("PATH", tools.bin());
        // Qt chose its display connection when the application started, so this changes only what
        // the fallback sees.
        env.set("WAYLAND_DISPLAY", QByteArray("wayland-test"));
        const QImage image = sample_image();

        QVERIFY(ClipboardManager().set_image(image));
        QVERIFY(ClipboardManager::wait_for_fallbacks(10000));
        QCOMPARE(tools.arguments(QStringLiteral("wl-copy")),
            QStringList({QStringLiteral("--type"), QStringLiteral("image/png")}));
        QImage handed;
        QVERIFY(handed.loadFromData(tools.input(QStringLiteral("wl-copy")), "PNG"));
        QCOMPARE(normalised(handed), normalised(image));
    }

    void fallbacks_never_hold_up_the_caller()
    {
        // Desktop tools that take their time (a hung Klipper, a slow xclip): after Qt kept the
        // text, the caller goes on at once, and the copies reach the fallback in their order.
        struct Slow {
            // Guards both lists, which the fallback fills on another thread.
            std::mutex mutex;
            QStringList texts;
            QList<QThread *> threads;
        };
        // Shared with the fallback function, so a copy still running finds the lists even if a
        // failed check ends this case early.
        auto slow = std::make_shared<Slow>();
        ClipboardManager::Backend backend;
        backend.text_fallback = [slow](const QString &text) {
            // Longer than the 1400 ms allowed for all three calls together, so waiting for even
            // one fallback would be noticed. One after the other they take about 4.5 seconds, well
            // inside the 20 allowed below.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            std::lock_guard<std::mutex> lock(slow->mutex);
            slow->texts << text;
            slow->threads << QThread::currentThread();
            return true;
        };
        const ClipboardManager clipboard(backend);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(clipboard.set_clipboard(QStringLiteral("eins")));
        QVERIFY(clipboard.set_clipboard(QStringLiteral("zwei")));
        bool at_once = false;
        // As Qt keeps the text, the answer comes before this call returns, with no event loop in
        // between; the next line relies on that.
        clipboard.set_clipboard_async(QStringLiteral("drei"), this, [&](bool copied) { at_once = copied; });
        QVERIFY(at_once);
        QVERIFY2(timer.elapsed() < 1400, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(ClipboardManager::wait_for_fallbacks(20000));
        std::lock_guard<std::mutex> lock(slow->mutex);
        QCOMPARE(slow->texts, QStringList({QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")}));
        // The pointers are only compared and never followed, as their threads may have ended by
        // now.
        for (QThread *thread : std::as_const(slow->threads))
            QVERIFY(thread != QThread::currentThread());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("drei"));
    }

    // With Qt's copy in doubt the asynchronous call cannot answer at once: it returns first, and
    // the callback runs later through this thread's event loop.
    void without_qt_the_async_copy_waits_for_the_fallback()
    {
        Recorder recorder;
        recorder.result = true;
        ClipboardManager::Backend backend = recording(recorder);
        backend.read_text = [](QClipboard::Mode) { return QStringLiteral("etwas anderes"); };
        const ClipboardManager clipboard(backend);
        int answers = 0;
        bool copied = false;
        clipboard.set_clipboard_async(TEXT, this, [&](bool result) {
            ++answers;
            copied = result;
        });
        // The answer comes from the fallback, on this thread, later.
        QCOMPARE(answers, 0);
        // Handles events while it waits, without which the answer could not be delivered. The
        // callback writes to local variables, so the case must not end before it has run.
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
        QVERIFY(copied);
        // No answer for a receiver that is gone.
        auto receiver = std::make_unique<QObject>();
        clipboard.set_clipboard_async(TEXT, receiver.get(), [&](bool) { ++answers; });
        // Destroyed before any event is handled, so the fallback finishes with nobody left to
        // tell.
        receiver.reset();
        QVERIFY(ClipboardManager::wait_for_fallbacks(10000));
        // The wait above covers the fallback only. A wrongly sent answer would need the event loop
        // to arrive; this gives it 100 ms to do so, and the count must stay at 1.
        QTest::qWait(100);
        QCOMPARE(answers, 1);
    }

    void qt_only_clipboard_of_the_windows_side()
    {
        // An application that already exists is returned as it is, not replaced by a second one.
        QCOMPARE(platform::ensure_qt_application(), qGuiApp);
        QVERIFY(platform::set_qt_clipboard_text(TEXT));
        QCOMPARE(QString::fromUtf8(read_clipboard(QStringLiteral("clipboard"))), TEXT);

        const QImage image = sample_image();
        // Replaces the text set just before, and xclip asks for it by type, since the clipboard
        // now offers image data.
        QVERIFY(platform::set_qt_clipboard_image(image));
        QImage served;
        QVERIFY(served.loadFromData(read_clipboard(QStringLiteral("clipboard"), QStringLiteral("image/png")), "PNG"));
        QCOMPARE(normalised(served), normalised(image));
    }
};

PICTROVE_TEST_MAIN_DISPLAY(ClipboardManagerTest)
#include "test_clipboard_manager.moc"
