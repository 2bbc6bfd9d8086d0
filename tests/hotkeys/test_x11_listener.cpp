// The X11 keyboard listener in the headless desktop, with keys sent by xdotool: the hotkey
// worker fires for the configured keys only, a held key fires once, and the recorder thread
// names the first key it sees.
#include "core/logger.h"
#include "core/paths.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/listener.h"
#include "hotkeys/recorder.h"
#include "support/testmain.h"
#include "x11_keys.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace pictrove;
using namespace pictrove::hotkeys;
using pictrove::testing::xdotool;

class X11ListenerTest : public QObject {
    Q_OBJECT

    // Presses `key` and then F12, a key the worker listens to as a marker: once the marker has
    // fired, the key before it has been seen too.
    void press_then_marker(QSignalSpy &fired, const QString &key)
    {
        const qsizetype before = fired.count();
        QVERIFY(xdotool({QStringLiteral("key"), key, QStringLiteral("F12")}));
        QTRY_VERIFY_WITH_TIMEOUT(fired.count() > before, 10000);
        // Whatever the key did arrived before the marker.
        QTest::qWait(50);
    }

    // Presses the marker until the worker's listener is up (keys before that are lost).
    static bool listening(QSignalSpy &fired)
    {
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            xdotool({QStringLiteral("key"), QStringLiteral("F12")});
            QTest::qWait(200);
            if (fired.count() > 0)
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = testing::missing_xdotool(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void configured_keys_fire_and_others_do_not()
    {
        HotkeyWorker worker({QStringLiteral("print_screen"), QStringLiteral("f9"), QString(), QStringLiteral("s"),
            QStringLiteral("f12")});
        QSignalSpy fired(&worker, &HotkeyWorker::screenshot_triggered);
        QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
        worker.start();
        // The listener is up once a marker press comes through.
        QVERIFY(listening(fired));
        QCOMPARE(errors.count(), 0);

        struct Case {
            const char *key;
            int fires;  // besides the marker
        };
        const Case cases[] = {
            {"Print", 1},
            {"F9", 1},
            {"s", 1},
            // Shift turns "s" into "S": a character hotkey does not match it.
            {"shift+s", 0},
            {"x", 0},
            {"F8", 0},
            {"ctrl+shift+s", 0},
            {"Escape", 0},
        };
        for (const Case &c : cases) {
            const qsizetype before = fired.count();
            press_then_marker(fired, QString::fromLatin1(c.key));
            qInfo("key %s", c.key);
            QCOMPARE(fired.count() - before, qsizetype(c.fires + 1));
        }
        QVERIFY(worker.stop());
        QVERIFY(worker.isFinished());
    }

    void typed_keys_never_reach_the_log()
    {
        // The listener sees everything the user types, passwords too.
        reset_logging_for_tests();
        setup_logging(LogLevel::Debug);
        HotkeyWorker worker({QStringLiteral("f9"), QStringLiteral("f12")});
        QSignalSpy fired(&worker, &HotkeyWorker::screenshot_triggered);
        worker.start();
        QVERIFY(listening(fired));
        QFile log(log_path());
        const qint64 before = QFileInfo(log_path()).size();
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("Geheim-9!qz")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("ctrl+v")}));
        press_then_marker(fired, QStringLiteral("Tab"));
        QVERIFY(worker.stop());
        QCOMPARE(QFileInfo(log_path()).size(), before);
    }

    void held_key_fires_once_until_released()
    {
        HotkeyWorker worker({QStringLiteral("f9"), QStringLiteral("f12")});
        QSignalSpy fired(&worker, &HotkeyWorker::screenshot_triggered);
        worker.start();
        QVERIFY(listening(fired));

        // The raw presses the listener sees while F9 is held. The test keyboard of Xvfb does not
        // repeat by itself; a press of a key that is down already is what a repeat looks like.
        auto listener = make_listener();
        std::atomic<int> raw_presses {0};
        listener->start(
            [&](const keynames::ListenerKey &key) {
                if (key.name == QLatin1String("f9"))
                    ++raw_presses;
            },
            {});

        const qsizetype before = fired.count();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F9")}));
            QTest::qWait(300);
        }
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F9")}));
        press_then_marker(fired, QStringLiteral("F11"));
        QCOMPARE(fired.count() - before, qsizetype(2));  // F9 once, the marker once
        listener->stop();
        listener->wait();
        QCOMPARE(raw_presses.load(), 3);

        // Released, it fires again.
        press_then_marker(fired, QStringLiteral("F9"));
        QCOMPARE(fired.count() - before, qsizetype(4));
        QVERIFY(worker.stop());
    }

    void recorder_names_the_first_key()
    {
        struct Case {
            const char *keys;
            const char *name;
        };
        const Case cases[] = {
            {"Print", "print_screen"},
            {"F9", "f9"},
            {"s", "s"},
            // The first key counts: here the Shift key, named with its side.
            {"shift+s", "shift_l"},
            {"Control_L", "ctrl_l"},
            {"XF86AudioNext", "media_next"},
        };
        for (const Case &c : cases) {
            KeyRecorderThread recorder;
            QSignalSpy recorded(&recorder, &KeyRecorderThread::key_recorded);
            recorder.start();
            // The listener is up when the thread has started it; keys before that are lost, so
            // the key is pressed until something is recorded. A combination pressed while the
            // listener comes up could lose its first key: give it a moment before the first try.
            QTest::qWait(500);
            const QDeadlineTimer deadline(15000);
            while (recorded.isEmpty() && !deadline.hasExpired()) {
                xdotool({QStringLiteral("key"), QString::fromLatin1(c.keys)});
                QTest::qWait(200);
            }
            QVERIFY(!recorded.isEmpty());
            qInfo("keys %s", c.keys);
            QCOMPARE(recorded.first().first().toString(), QString::fromLatin1(c.name));
            // Only the first key counts: the thread ends by itself.
            QVERIFY(recorder.wait(5000));
            QCOMPARE(recorded.count(), 1);
        }
    }

    void stopping_ends_the_threads()
    {
        HotkeyWorker worker({QStringLiteral("f9")});
        worker.start();
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(worker.stop());
        QVERIFY(worker.isFinished());

        KeyRecorderThread recorder;
        QSignalSpy recorded(&recorder, &KeyRecorderThread::key_recorded);
        recorder.start();
        QTest::qWait(200);
        QVERIFY(recorder.stop());
        QVERIFY(recorder.isFinished());
        // A stopped recorder reports nothing, not even a failure.
        QCOMPARE(recorded.count(), 0);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(X11ListenerTest)
#include "test_x11_listener.moc"
