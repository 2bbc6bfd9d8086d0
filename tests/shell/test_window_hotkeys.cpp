// The main window's hotkey row offscreen, with backends the test controls: recording and
// clearing slot 1, the switch, the tray tooltip, errors, keys reported by the system and keys
// pushed to it, and a press reaching take_screenshot.
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "hotkeys/fake_listener.h"
#include "hotkeys/hotkey_worker.h"
#include "shell/inert_services.h"
#include "shell/main_window.h"
#include "shell/signed_in.h"
#include "shell/window_hotkeys.h"
#include "support/testmain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

using namespace pictrove;
using keynames::ListenerKey;

namespace {

// What the fake services saw.
struct Seen {
    int captures = 0;
    QStringList warnings;
    QStringList informed;
    // All fakes append to this one list, so a test can compare the order of calls across them,
    // such as a KDE key being set before the portal is created.
    QStringList events;  // "set capture-0=print_screen", "portal", "worker", "record"
    QString record_answer;
    // The fakes read this flag and the ones below at each call, so a test may still change them
    // after the window exists.
    bool system_owns = false;
    bool portal = false;
    bool kde = false;
    bool kde_accepts = true;
    // Holds -1 until the recording fake has run. A check for 0 therefore fails when the dialog was
    // not reached at all, instead of passing by accident.
    int workers_during_record = -1;
};

}  // namespace

// init() gives each test a new Seen and a new FakeKeyboard, while home_ is one directory for the
// whole run. What a test stores on disk would reach the next one if init() did not clear the
// settings.
class WindowHotkeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    std::shared_ptr<Seen> seen_;
    std::shared_ptr<testing::FakeKeyboard> keyboard_;

    WindowServices window_services()
    {
        // The lambdas capture this local copy of the shared pointer, not `this`. A callback that
        // comes late from an earlier test then still writes into that test's own Seen and not into
        // the one init() has made since.
        auto seen = seen_;
        WindowServices s = testing::inert_services();
        s.capture = [seen](const QString &, bool, Config &, const QString &, bool) {
            ++seen->captures;
            return CaptureResult {};
        };
        s.warn = [seen](QWidget *, const QString &title, const QString &text) {
            seen->warnings << title + QStringLiteral(": ") + text;
        };
        return s;
    }

    // Needs the window it will serve, because the recording fake asks that window how many
    // backends are registered. The raw pointer holds because the services are given to the same
    // window; do not pass them to another one that lives longer.
    HotkeyServices hotkey_services(PictroveWindow *window)
    {
        auto seen = seen_;
        auto keyboard = keyboard_;
        HotkeyServices s;
        s.system_owns = [seen] { return seen->system_owns; };
        s.portal_available = [seen] { return seen->portal; };
        s.kde_available = [seen] { return seen->kde; };
        s.kde_set_key = [seen](const QString &id, const QString &, const QString &name) {
            // Without an explicit connection type, the append runs at once on the main thread and
            // is queued when called from another thread. The list is thus changed by the main
            // thread alone and needs no lock, but an entry may appear only after the event loop
            // has run, so tests poll for it.
            QMetaObject::invokeMethod(
                qApp, [seen, id, name] { seen->events << QStringLiteral("set ") + id + QLatin1Char('=') + name; });
            return seen->kde_accepts;
        };
        s.make_worker = [seen, keyboard](const QStringList &names) {
            seen->events << QStringLiteral("worker");
            return new hotkeys::HotkeyWorker(names, testing::fake_factory(keyboard));
        };
        // The portal backend itself is tested against real and fake portals; here it only has
        // to be started, on a bus with no portal (it fails quietly once stopped).
        s.make_portal = [seen](const QList<portal_shortcuts::Shortcut> &shortcuts) {
            // Joins the shortcuts into one entry, for example "portal capture-0=print_screen", or
            // "portal capture-0=f9,capture-1=pause" for two. One portal start is therefore one
            // event, whatever the number of keys.
            QStringList ids;
            for (const auto &shortcut : shortcuts)
                ids << shortcut.id + QLatin1Char('=') + shortcut.key;
            seen->events << QStringLiteral("portal ") + ids.join(QLatin1Char(','));
            portal_shortcuts::PortalShortcuts::Options options;
            // Answers nothing for every shortcut, so keys set up on the machine running the tests
            // do not enter through this reader.
            options.read_key = [](const QString &, const QString &) { return std::optional<QString>(); };
            return new portal_shortcuts::PortalShortcuts(shortcuts, options);
        };
        s.record = [seen, window](QWidget *) {
            seen->events << QStringLiteral("record");
            // Counted at the moment a real dialog would be open; once record() has returned, the
            // window may already have started a new backend.
            seen->workers_during_record = int(window->hotkey_workers().size());
            return seen->record_answer;
        };
        s.inform = [seen](QWidget *, const QString &title, const QString &text) {
            seen->informed << title + QStringLiteral(": ") + text;
        };
        return s;
    }

    std::unique_ptr<PictroveWindow> window()
    {
        auto w = std::make_unique<PictroveWindow>(window_services());
        // The services need the finished window, so they are set after construction. This has to
        // happen before the event loop runs again: the delayed automatic start fires from there
        // and must find the fakes.
        w->set_hotkey_services(hotkey_services(w.get()));
        return w;
    }

    // This and the next two helpers look widgets up by object name, so a name changed in the
    // window has to be changed here as well.
    static QCheckBox *hotkey_switch(PictroveWindow &w) { return w.findChild<QCheckBox *>(QStringLiteral("switch")); }
    static QPushButton *clear_button(PictroveWindow &w)
    {
        return w.findChild<QPushButton *>(QStringLiteral("clearButton"));
    }
    static QLineEdit *display(PictroveWindow &w) { return w.findChild<QLineEdit *>(QStringLiteral("hotkeyDisplay")); }

    static void store_hotkeys(const QStringList &keys)
    {
        Config config;
        // The keys count from zero: `hotkey_0` is the slot the window shows as the first. An empty
        // string keeps its place, so {"", "f9", "", "pause"} fills `hotkey_1` and `hotkey_3`. Call
        // it before window(), because the row's state is checked right after construction.
        for (int i = 0; i < keys.size(); ++i)
            config.set(QStringLiteral("hotkey_%1").arg(i), keys[i]);
    }

private Q_SLOTS:
    void init()
    {
        // All three redirections must come before clear() below, which would otherwise erase the
        // real settings of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP).clear();
        QVERIFY(testing::sign_in_on_disk());
        seen_ = std::make_shared<Seen>();
        keyboard_ = std::make_shared<testing::FakeKeyboard>();
    }

    void a_new_user_records_a_key_and_presses_it()
    {
        auto w = window();
        QCOMPARE(display(*w)->text(), QString());
        QCOMPARE(display(*w)->placeholderText(), QStringLiteral("Keins festgelegt"));
        QVERIFY(!clear_button(*w)->isEnabled());
        QVERIFY(!hotkey_switch(*w)->isEnabled());
        QVERIFY(!hotkey_switch(*w)->isChecked());
        QCOMPARE(w->tray_icon()->toolTip(), APP_NAME);
        // The start-up delay passes with no slot set: nothing starts.
        QTest::qWait(AUTO_START_DELAY_MS + 200);
        QVERIFY(w->hotkey_workers().isEmpty());

        // Set before the click, because the fake dialog returns this value from within it.
        seen_->record_answer = QStringLiteral("f9");
        // The button has no object name to go by here, so text and tooltip together pick it out.
        for (QPushButton *button : w->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Ändern") &&
                button->toolTip() == QStringLiteral("Taste drücken, die den Screenshot auslöst"))
                button->click();
        QCOMPARE(seen_->events.value(0), QStringLiteral("record"));
        QCOMPARE(w->hotkeys().value(0), QStringLiteral("f9"));
        QCOMPARE(Config().get(QStringLiteral("hotkey_0")).toString(), QStringLiteral("f9"));
        QCOMPARE(display(*w)->text(), QStringLiteral("f9"));
        QVERIFY(clear_button(*w)->isEnabled());
        QVERIFY(hotkey_switch(*w)->isEnabled());
        QVERIFY(hotkey_switch(*w)->isChecked());
        // Checked without polling: as system_owns is false, no probe is needed and the worker is
        // registered within the click itself.
        QCOMPARE(w->hotkey_workers().size(), 1);
        QCOMPARE(w->tray_icon()->toolTip(), QStringLiteral("Pictrove Desktop (f9)"));

        // A registered worker is a thread that may not be listening yet. The press waits until the
        // fake keyboard reports a running listener, as it could otherwise go nowhere.
        QTRY_VERIFY(keyboard_->is_running());
        keyboard_->press(ListenerKey::named(QStringLiteral("f9")));
        QTRY_COMPARE(seen_->captures, 1);

        // Recording again stops the listener while the dialog is open, and starts it afterwards
        // also when the dialog was cancelled.
        seen_->record_answer.clear();
        w->record_hotkey();
        QCOMPARE(seen_->workers_during_record, 0);
        QCOMPARE(w->hotkeys().value(0), QStringLiteral("f9"));
        QCOMPARE(w->hotkey_workers().size(), 1);
        QVERIFY(seen_->warnings.isEmpty());
    }

    void clearing_the_last_slot_switches_off()
    {
        store_hotkeys({QStringLiteral("print_screen")});
        auto w = window();
        // Called directly instead of waiting for the start-up delay, so the checks below can
        // follow at once.
        w->auto_start_listener();
        QVERIFY(hotkey_switch(*w)->isChecked());
        QCOMPARE(w->hotkey_workers().size(), 1);
        QCOMPARE(w->tray_icon()->toolTip(), QStringLiteral("Pictrove Desktop (print_screen)"));
        clear_button(*w)->click();
        QCOMPARE(w->hotkeys().value(0), QString());
        QVERIFY(!hotkey_switch(*w)->isChecked());
        QVERIFY(!hotkey_switch(*w)->isEnabled());
        QVERIFY(!clear_button(*w)->isEnabled());
        QVERIFY(w->hotkey_workers().isEmpty());
        QCOMPARE(w->tray_icon()->toolTip(), APP_NAME);
        QTRY_VERIFY(!keyboard_->is_running());
    }

    void the_switch_and_the_tooltip()
    {
        store_hotkeys({QString(), QStringLiteral("f9"), QString(), QStringLiteral("pause")});
        auto w = window();
        // Slot 1 is empty: its clear button is off, but the switch works for the other slots.
        QVERIFY(!clear_button(*w)->isEnabled());
        QVERIFY(hotkey_switch(*w)->isEnabled());
        // Nothing here calls auto_start_listener(): the switch has to go on through the delayed
        // start alone. Five times the delay leaves room on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(hotkey_switch(*w)->isChecked(), AUTO_START_DELAY_MS * 5);
        QCOMPARE(w->tray_icon()->toolTip(), QStringLiteral("Pictrove Desktop (f9, pause)"));
        hotkey_switch(*w)->setChecked(false);
        QVERIFY(w->hotkey_workers().isEmpty());
        QCOMPARE(w->tray_icon()->toolTip(), APP_NAME);
        hotkey_switch(*w)->setChecked(true);
        QCOMPARE(w->hotkey_workers().size(), 1);
        QTRY_VERIFY(keyboard_->is_running());
        // The key of the fourth slot, to show that a press leads to a capture with the first slot
        // empty too.
        keyboard_->press(ListenerKey::named(QStringLiteral("pause")));
        QTRY_COMPARE(seen_->captures, 1);
        // Quitting stops it.
        w->quit_application();
        QVERIFY(w->hotkey_workers().isEmpty());
        QTRY_VERIFY(!keyboard_->is_running());
    }

    void errors_are_shown()
    {
        // A name taken over from the system in a Wayland session, used on X11.
        store_hotkeys({QStringLiteral("f9"), QStringLiteral("ctrl+shift+s")});
        auto w = window();
        w->auto_start_listener();
        QTRY_COMPARE(seen_->warnings, QStringList({QStringLiteral("Tastenkürzel: Ungültiger Hotkey: ctrl+shift+s")}));
        // The invalid name is reported but does not hold back the others: the listener runs and f9
        // still takes a screenshot.
        QTRY_VERIFY(keyboard_->is_running());
        keyboard_->press(ListenerKey::named(QStringLiteral("f9")));
        QTRY_COMPARE(seen_->captures, 1);
        w->stop_listener();

        // A listener that cannot start: the message, and the backend stays registered.
        keyboard_->start_error = QStringLiteral("Kein X-Server");
        w->start_listener();
        // One warning is left from the first start, so the second start has to add two, the
        // failure to start being the last.
        QTRY_COMPARE(seen_->warnings.size(), 3);
        QCOMPARE(seen_->warnings.last(), QStringLiteral("Tastenkürzel: Tastenkürzel nicht verfügbar: Kein X-Server"));
        QCOMPARE(w->hotkey_workers().size(), 1);
        QVERIFY(hotkey_switch(*w)->isChecked());
    }

    void keys_reported_by_the_system()
    {
        store_hotkeys({QStringLiteral("f9"), QStringLiteral("pause")});
        auto w = window();
        // Five reports, of which two count. `capture-0` gets a new key and the empty value of
        // `capture-1` clears "pause". `capture-x` has no number, `capture-7` lies beyond the four
        // slots 0 to 3, and `shortcut` lacks the prefix; these must leave the slots alone.
        QMap<QString, QString> keys;
        keys.insert(QStringLiteral("capture-0"), QStringLiteral("meta+shift+s"));
        keys.insert(QStringLiteral("capture-1"), QString());
        keys.insert(QStringLiteral("capture-x"), QStringLiteral("a"));
        keys.insert(QStringLiteral("capture-7"), QStringLiteral("b"));
        keys.insert(QStringLiteral("shortcut"), QStringLiteral("c"));
        w->on_system_hotkeys(keys);
        QCOMPARE(w->hotkeys(), QStringList({QStringLiteral("meta+shift+s"), QString(), QString(), QString()}));
        QCOMPARE(display(*w)->text(), QStringLiteral("meta+shift+s"));
        Config config;
        QCOMPARE(config.get(QStringLiteral("hotkey_0")).toString(), QStringLiteral("meta+shift+s"));
        QCOMPARE(config.get(QStringLiteral("hotkey_1")).toString(), QString());
        QVERIFY(hotkey_switch(*w)->isEnabled());
    }

    void keys_pushed_to_kde_before_the_portal_starts()
    {
        seen_->system_owns = true;
        seen_->portal = true;
        seen_->kde = true;
        auto w = window();
        seen_->record_answer = QStringLiteral("print_screen");
        w->record_hotkey();
        // Polled because the backend is created only after the probe for a portal has answered
        // from another thread.
        QTRY_COMPARE_WITH_TIMEOUT(w->hotkey_workers().size(), 1, 10000);
        QTRY_COMPARE(seen_->events,
            QStringList({QStringLiteral("record"), QStringLiteral("set capture-0=print_screen"),
                QStringLiteral("portal capture-0=print_screen")}));
        QCOMPARE(w->tray_icon()->toolTip(), QStringLiteral("Pictrove Desktop (print_screen)"));
        QVERIFY(seen_->informed.isEmpty());

        // Clearing removes the key in KDE and restarts the backend without it.
        seen_->events.clear();
        w->clear_hotkey();
        // value(0) is an empty string while the list is empty, so this simply waits for the first
        // event. Later events are left unchecked; the key name after the equals sign is empty for
        // a cleared slot.
        QTRY_COMPARE(seen_->events.value(0), QStringLiteral("set capture-0="));
        QVERIFY(!hotkey_switch(*w)->isChecked());
    }

    void a_portal_without_kde_shows_where_keys_are_set()
    {
        seen_->system_owns = true;
        seen_->portal = true;
        auto w = window();
        seen_->record_answer = QStringLiteral("f9");
        w->record_hotkey();
        QTRY_COMPARE(seen_->informed,
            QStringList({QStringLiteral("Tastenkürzel: Unter Wayland verwaltet das System die Tasten. Änderungen dort "
                                        "übernimmt Pictrove automatisch.")}));
        QTRY_COMPARE(w->hotkey_workers().size(), 1);
        // `kde` stayed false, so no key may be pushed. Every push is logged with the prefix "set
        // ", which makes searching the joined list enough.
        QVERIFY(!seen_->events.join(QLatin1Char(' ')).contains(QStringLiteral("set ")));
    }

    void no_portal_under_wayland_falls_back_to_the_listener()
    {
        seen_->system_owns = true;
        store_hotkeys({QStringLiteral("f9")});
        auto w = window();
        w->auto_start_listener();
        // The probe runs off the UI thread; then the program's own listener starts.
        QTRY_COMPARE(seen_->events, QStringList({QStringLiteral("worker")}));
        QCOMPARE(w->hotkey_workers().size(), 1);
        // A stop while the probe is out makes its answer stale.
        w->stop_listener();
        seen_->events.clear();
        // Start and stop follow each other without the event loop running in between, so the
        // probe's answer can be handled only during the wait below. If it were still taken as
        // valid, a "worker" event would show up there.
        w->start_listener();
        w->stop_listener();
        QTest::qWait(300);
        QVERIFY(seen_->events.isEmpty());
        QVERIFY(w->hotkey_workers().isEmpty());
    }

    void a_thread_that_does_not_end_in_time_is_deleted_once_it_has()
    {
        store_hotkeys({QStringLiteral("f9")});
        auto w = window();
        w->start_listener();
        QTRY_VERIFY(keyboard_->is_running());
        // QPointer turns null when the object is deleted, which lets the test watch the deletion
        // without owning the thread.
        QPointer<QThread> worker = w->hotkey_workers().value(0);
        QVERIFY(worker);
        {
            // The listener thread uses the same keyboard, so the flag is changed under its mutex.
            // The block ends before stop_listener(), which would otherwise wait for the thread
            // while this test held the lock.
            std::lock_guard lock(keyboard_->mutex);
            keyboard_->stuck = true;
        }
        // Stopping gives up after its wait; the thread runs on and must not be destroyed yet.
        w->stop_listener();
        QVERIFY(w->hotkey_workers().isEmpty());
        // Carries out pending deleteLater() calls now. Had the window scheduled the deletion too
        // early, the pointer would be null on the next line; in Qt, destroying a QThread that
        // still runs ends the program.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(worker);
        QVERIFY(worker->isRunning());
        keyboard_->unstick();
        QTRY_VERIFY_WITH_TIMEOUT(!worker, 5000);
    }

    void descriptions()
    {
        // The index counts from zero and the shown number from one: index 0 gets no number, index
        // 2 gets "(3)".
        QCOMPARE(PictroveWindow::hotkey_description(0), QStringLiteral("Bildschirmfoto aufnehmen"));
        QCOMPARE(PictroveWindow::hotkey_description(2), QStringLiteral("Bildschirmfoto aufnehmen (3)"));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(WindowHotkeysTest)
#include "test_window_hotkeys.moc"
