// The hotkey worker and the recorder dialog with a listener the test drives, offscreen: which
// presses fire, a held key, invalid names, a listener that cannot start, stopping; the
// recorder's texts, modes and keys; the slots' identifiers and descriptions.
#include "fake_listener.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/recorder.h"
#include "hotkeys/slots.h"
#include "support/testmain.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace pictrove;
using namespace pictrove::hotkeys;
using keynames::ListenerKey;

namespace {

// A key known by its name, such as "f9". It is a different kind of key from the one character()
// makes, and the tests need both because hotkeys can be either.
ListenerKey named(const char *name)
{
    return ListenerKey::named(QString::fromLatin1(name));
}

// A key known by the character it types. Case is kept, so "s" and "S" are two different keys to
// the code under test.
ListenerKey character(const char *text)
{
    return ListenerKey::of_character(QString::fromUtf8(text));
}

}  // namespace

// Most tests share a FakeKeyboard with the listener that the worker or dialog creates. The
// listener starts on another thread, so a test first waits for is_running(); press() before that
// finds nothing running, returns false and the key is lost. Once it runs, press() and release()
// call the listener's callbacks directly on the test's thread, so what the worker emits can be
// counted at once, while the dialog's reaction to a listener key has to be waited for.
class HotkeyLogicTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Identifiers count from 0 but descriptions count from 1, and the first has no number: slot 1
    // is "capture-1" and reads "(2)", slot 3 reads "(4)".
    void slots_and_descriptions()
    {
        QCOMPARE(slot_id(0), QStringLiteral("capture-0"));
        QCOMPARE(slot_id(3), QStringLiteral("capture-3"));
        QCOMPARE(slot_description(0), QStringLiteral("Bildschirmfoto aufnehmen"));
        QCOMPARE(slot_description(1), QStringLiteral("Bildschirmfoto aufnehmen (2)"));
        QCOMPARE(slot_description(3), QStringLiteral("Bildschirmfoto aufnehmen (4)"));
        // slot_index() is the way back from an identifier. It takes numbers of several digits, and
        // gives nothing when the part after the dash is missing or is no number.
        QCOMPARE(slot_index(QStringLiteral("capture-2")), 2);
        QCOMPARE(slot_index(QStringLiteral("capture-12")), 12);
        QCOMPARE(slot_index(QStringLiteral("capture-x")), std::nullopt);
        QCOMPARE(slot_index(QStringLiteral("capture-")), std::nullopt);
        QCOMPARE(slot_index(QStringLiteral("capture")), std::nullopt);
    }

    // press() answers whether the key should fire: only for a wanted key that is not already down.
    // release() arms it again, and each key is tracked on its own.
    void held_keys()
    {
        HeldKeys held(
            {*keynames::parse_key(QStringLiteral("print_screen")), *keynames::parse_key(QStringLiteral("s"))});
        QVERIFY(held.press(named("print_screen")));
        // Auto-repeat while it is down: no second trigger.
        QVERIFY(!held.press(named("print_screen")));
        QVERIFY(!held.press(named("print_screen")));
        // Another wanted key fires meanwhile.
        QVERIFY(held.press(character("s")));
        held.release(named("print_screen"));
        QVERIFY(held.press(named("print_screen")));
        // Keys that are not wanted, and "S" (Shift held) for the character hotkey "s".
        QVERIFY(!held.press(named("f9")));
        // "s" is released first, so that the refusal of "S" cannot come from "s" still being held.
        // The last press then shows that "S" did not mark "s" as down.
        held.release(character("s"));
        QVERIFY(!held.press(character("S")));
        QVERIFY(held.press(character("s")));
    }

    // Follows keys from the fake keyboard through the worker to its signal, including auto-repeat,
    // a key that is not wanted, and stopping.
    void worker_fires_for_its_keys()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyWorker worker({QStringLiteral("print_screen"), QString(), QStringLiteral("f9"), QString()},
            testing::fake_factory(keyboard));
        // Empty names are unused slots. They are dropped without an error, so four slots leave two
        // keys in their old order.
        QCOMPARE(worker.key_names(), QStringList({QStringLiteral("print_screen"), QStringLiteral("f9")}));
        QSignalSpy fired(&worker, &HotkeyWorker::screenshot_triggered);
        QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
        worker.start();
        QTRY_VERIFY(keyboard->is_running());
        keyboard->press(named("print_screen"));
        keyboard->press(named("print_screen"));
        keyboard->press(named("f9"));
        keyboard->press(named("f8"));
        // Print fires, its repeat does not, F9 fires and F8 is not wanted: 1 + 0 + 1 + 0 = 2. The
        // release that follows lets Print fire a third time.
        QCOMPARE(fired.count(), 2);
        keyboard->release(named("print_screen"));
        keyboard->press(named("print_screen"));
        QCOMPARE(fired.count(), 3);
        // stop() returns true once the thread has ended. The fake lowers its running count only in
        // wait(), so is_running() being false shows that the worker waited for its listener and
        // did not just abandon it.
        QVERIFY(worker.stop());
        QVERIFY(worker.isFinished());
        QVERIFY(!keyboard->is_running());
        QCOMPARE(errors.count(), 0);
    }

    // A name that cannot be used costs only its own slot: each is reported in the order given, and
    // the remaining keys still work.
    void worker_reports_names_it_cannot_use()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyWorker worker({QStringLiteral("ctrl+shift+s"), QStringLiteral("f9"), QStringLiteral("hyper")},
            testing::fake_factory(keyboard));
        QSignalSpy fired(&worker, &HotkeyWorker::screenshot_triggered);
        QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
        worker.start();
        QTRY_VERIFY(keyboard->is_running());
        // The errors are compared without waiting, so the worker has to report bad names before it
        // starts the listener.
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0).first().toString(), QStringLiteral("Ungültiger Hotkey: ctrl+shift+s"));
        QCOMPARE(errors.at(1).first().toString(), QStringLiteral("Ungültiger Hotkey: hyper"));
        // It listens to the others.
        keyboard->press(named("f9"));
        QCOMPARE(fired.count(), 1);
        QVERIFY(worker.stop());

        // Nothing valid: the worker ends by itself, quietly beyond the reports.
        HotkeyWorker none({QStringLiteral("ctrl_l")}, testing::fake_factory(keyboard));
        // The spy is connected before start(), because the worker can report and end at once.
        QSignalSpy none_errors(&none, &HotkeyWorker::error_occurred);
        none.start();
        // Nobody calls stop() here. wait() returns true only if the thread ended within five
        // seconds, so a worker that idled without any key would fail.
        QVERIFY(none.wait(5000));
        QCOMPARE(none_errors.count(), 1);
        QCOMPARE(none_errors.first().first().toString(), QStringLiteral("Ungültiger Hotkey: ctrl_l"));
    }

    // The listener can fail in two places, when the factory makes it and when start() is called.
    // Users must get the same single message for both, and the thread must end.
    void worker_without_a_listener()
    {
        for (const bool at_load : {true, false}) {
            // Each round has its own keyboard, so only one of the two errors is set. The
            // parenthesised choice below yields the field itself, which the assignment then fills.
            auto keyboard = std::make_shared<testing::FakeKeyboard>();
            (at_load ? keyboard->load_error : keyboard->start_error) = QStringLiteral("Kein X-Server");
            HotkeyWorker worker({QStringLiteral("f9")}, testing::fake_factory(keyboard));
            QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
            worker.start();
            QVERIFY(worker.wait(5000));
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toString(), QStringLiteral("Tastenkürzel nicht verfügbar: Kein X-Server"));
        }

        // Any other failure of the factory is reported too and ends the thread, not the program.
        HotkeyWorker broken({QStringLiteral("f9")},
            []() -> std::unique_ptr<hotkeys::KeyboardListener> { throw std::runtime_error("kaputt"); });
        QSignalSpy errors(&broken, &HotkeyWorker::error_occurred);
        broken.start();
        QVERIFY(broken.wait(5000));
        QCOMPARE(errors.count(), 1);
        // An exception other than ListenerError gets a different prefix and carries its type as
        // well as its text.
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Hotkey-Fehler: std::runtime_error: kaputt"));
    }

    // There is deliberately no wait for is_running() here, so the stop may arrive before the
    // listener exists, while it starts or after. The checks must hold in every one of these
    // orders.
    void worker_stopped_before_it_listens()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyWorker worker({QStringLiteral("f9")}, testing::fake_factory(keyboard));
        // A stop before the thread has a listener must not leave it waiting forever.
        worker.start();
        // The fake remembers a stop: start() does not clear stopped_, so a stop that falls between
        // start() and wait() still lets wait() return.
        QVERIFY(worker.stop());
        QVERIFY(worker.isFinished());
        QVERIFY(!keyboard->is_running());
    }

    // Checks the texts, object names and initial state of the dialog in both modes: a single key,
    // and a combination.
    void recorder_layout()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Hotkey"));
        QCOMPARE(dialog.size(), QSize(300, 150));
        QCOMPARE(dialog.instruction_label()->text(), QStringLiteral("Taste drücken …"));
        QCOMPARE(dialog.key_display()->objectName(), QStringLiteral("keyDisplay"));
        QCOMPARE(dialog.ok_button()->text(), QStringLiteral("Übernehmen"));
        QCOMPARE(dialog.ok_button()->objectName(), QStringLiteral("primaryButton"));
        QCOMPARE(dialog.cancel_button()->text(), QStringLiteral("Abbrechen"));
        QVERIFY(!dialog.ok_button()->isEnabled());
        // No button takes the focus: Space and Tab are keys to record.
        QCOMPARE(dialog.ok_button()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(dialog.cancel_button()->focusPolicy(), Qt::NoFocus);
        // The dialog was never shown, so the listener must already be started by the constructor.
        QTRY_VERIFY(keyboard->is_running());

        // For a combination there is no recorder thread and the test passes no factory: the keys
        // come only from the dialog's own key events.
        HotkeyRecorderDialog combination(nullptr, true);
        QCOMPARE(combination.instruction_label()->text(), QStringLiteral("Tastenkombination drücken …"));
        QVERIFY(!combination.recorder_thread());
    }

    // Rows for recorder_own_keys(), which Qt Test runs once for each: the Qt key, the text it
    // types and the name expected. An empty name means that the key cannot be recorded.
    void recorder_own_keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("print") << int(Qt::Key_Print) << QString() << QStringLiteral("print_screen");
        QTest::newRow("f9") << int(Qt::Key_F9) << QString() << QStringLiteral("f9");
        QTest::newRow("f24") << int(Qt::Key_F24) << QString() << QStringLiteral("f24");
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << QStringLiteral("\r") << QStringLiteral("enter");
        QTest::newRow("letter") << int(Qt::Key_S) << QStringLiteral("s") << QStringLiteral("s");
        // Capitals are recorded in lower case, outside ASCII too: "S" gives "s" and "Ä" gives "ä".
        QTest::newRow("capital") << int(Qt::Key_S) << QStringLiteral("S") << QStringLiteral("s");
        QTest::newRow("umlaut") << int(Qt::Key_Adiaeresis) << QStringLiteral("Ä") << QStringLiteral("ä");
        // Space and Tab do type a character, but they are recorded by name, not as the blank
        // itself.
        QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral(" ") << QStringLiteral("space");
        QTest::newRow("tab") << int(Qt::Key_Tab) << QStringLiteral("\t") << QStringLiteral("tab");
        // A modifier pressed alone is no hotkey, so this row expects an empty name and a disabled
        // OK button.
        QTest::newRow("ctrl alone") << int(Qt::Key_Control) << QString() << QString();
    }

    // Checks each row twice: first the bare mapping in key_name(), then the same key sent to an
    // open dialog.
    void recorder_own_keys()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(HotkeyRecorderDialog::key_name(key, text), name);

        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
        dialog.show();
        dialog.activateWindow();
        // Without an active window there may be no focus widget, and the key would not take the
        // path that is to be tested.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const Qt::KeyboardModifiers modifiers =
            text == QLatin1String("S") || text == QLatin1String("Ä") ? Qt::ShiftModifier : Qt::NoModifier;
        // The key goes where the keyboard focus is, as a real key would: a focused button would
        // take Space and Tab.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : &dialog, Qt::Key(key), modifiers);
        // Typed into the dialog, not acted on: the dialog stays open.
        QVERIFY(dialog.isVisible());
        // No waiting is needed: the dialog handles its own key events on this thread, before
        // keyClick() returns.
        QCOMPARE(dialog.get_recorded_key(), name);
        QCOMPARE(dialog.ok_button()->isEnabled(), !name.isEmpty());
        if (!name.isEmpty()) {
            QCOMPARE(dialog.instruction_label()->text(), QStringLiteral("Erkannt"));
            QCOMPARE(dialog.key_display()->text(), name);
            QCOMPARE(dialog.key_display()->property("recorded").toBool(), true);
        }
    }

    // Covers the second source of keys, the listener, and how it combines with keys typed into the
    // dialog.
    void recorder_takes_the_listeners_key()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
        QTRY_VERIFY(keyboard->is_running());
        // Print that the system takes before any window sees it reaches the listener.
        keyboard->press(named("print_screen"));
        // The key is handed over from the listener to the dialog, so the result may come only
        // after the event loop has run.
        QTRY_COMPARE(dialog.get_recorded_key(), QStringLiteral("print_screen"));
        QVERIFY(dialog.ok_button()->isEnabled());
        // Only the first key counts: the listener ends.
        QTRY_VERIFY(!keyboard->is_running());
        // A later own key overwrites it.
        QTest::keyClick(&dialog, Qt::Key_F9);
        // The listener has ended by now, yet the dialog still records what is typed into it, and
        // the latest key wins over "print_screen".
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("f9"));

        // The listener's characters are recorded in lower case.
        auto keyboard2 = std::make_shared<testing::FakeKeyboard>();
        // A new dialog with its own keyboard is needed, as the first listener ended with its first
        // key.
        HotkeyRecorderDialog second(nullptr, false, testing::fake_factory(keyboard2));
        QTRY_VERIFY(keyboard2->is_running());
        keyboard2->press(character("S"));
        QTRY_COMPARE(second.get_recorded_key(), QStringLiteral("s"));
    }

    void recorder_without_a_listener()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        // Set before the dialog is made, because its constructor already starts the listener.
        keyboard->start_error = QStringLiteral("Kein X-Server");
        HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
        QSignalSpy failed(&dialog, &HotkeyRecorderDialog::recording_failed);
        dialog.show();
        // The message box must not block in a nested event loop: this wait has to return while the
        // box is still open, so that the lines below can find and close it.
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(dialog.instruction_label()->text(), QStringLiteral("Keine Taste erkannt"));
        QMessageBox *box = dialog.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Hotkey"));
        QCOMPARE(box->text(), QStringLiteral("Die Taste konnte nicht aufgenommen werden."));
        QVERIFY(!dialog.ok_button()->isEnabled());
        box->close();
        // Keys pressed in the dialog are still recorded.
        QTest::keyClick(&dialog, Qt::Key_Pause);
        // A failed listener only takes away one source of keys. The dialog stays usable, and a key
        // typed into it enables the OK button again.
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("pause"));
        QVERIFY(dialog.ok_button()->isEnabled());
    }

    // The two blocks share one keyboard. Each dialog is destroyed at the end of its block, so the
    // second starts with a listener of its own.
    void recorder_escape_and_buttons()
    {
        auto keyboard = std::make_shared<testing::FakeKeyboard>();
        {
            HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
            dialog.show();
            QTRY_VERIFY(keyboard->is_running());
            // When a single key is recorded, Escape cancels the dialog and is not taken as a
            // hotkey; recorder_combination() shows the opposite.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!dialog.isVisible());
            // Finishing the dialog stops its listener.
            QVERIFY(!keyboard->is_running());
        }
        {
            HotkeyRecorderDialog dialog(nullptr, false, testing::fake_factory(keyboard));
            dialog.show();
            // Sent without waiting for the listener, since keys typed into the dialog do not
            // depend on it.
            QTest::keyClick(&dialog, Qt::Key_F9);
            dialog.ok_button()->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // The caller reads the key after the dialog has closed, so accepting must not clear
            // it.
            QCOMPARE(dialog.get_recorded_key(), QStringLiteral("f9"));
        }
    }

    // Checks that a combination is complete only with a key that is not a modifier, and that keys
    // which usually steer a dialog can be recorded.
    void recorder_combination()
    {
        HotkeyRecorderDialog dialog(nullptr, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // keyPress() without a release keeps Ctrl and Shift down, as they are while someone builds
        // up a combination. Until another key joins them, nothing is recorded and OK stays
        // disabled.
        QTest::keyPress(&dialog, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(&dialog, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(dialog.get_recorded_key(), QString());
        QVERIFY(!dialog.ok_button()->isEnabled());
        QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        // The recorded value always has the portable spelling, while the display shows the
        // platform's own, which can differ. Only the portable form is fit for storing and
        // comparing.
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Ctrl+Shift+S"));
        QCOMPARE(dialog.key_display()->text(),
            QKeySequence(QStringLiteral("Ctrl+Shift+S")).toString(QKeySequence::NativeText));
        QVERIFY(dialog.ok_button()->isEnabled());
        // Escape is a key to record here, and Tab stays in the dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Esc"));
        QTest::keyClick(&dialog, Qt::Key_Tab, Qt::AltModifier);
        // Each combination replaces the one before: "Ctrl+Shift+S", then "Esc", then "Alt+Tab".
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Alt+Tab"));
        // With Escape taken as a key, the button is the way to cancel that is left to test here.
        dialog.cancel_button()->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

// The test class is declared in this .cpp file with Q_OBJECT, so the moc output has to be included
// below, after the class is complete.
PICTROVE_TEST_MAIN_OFFSCREEN(HotkeyLogicTest)
#include "test_hotkey_logic.moc"
