// The main window applying the settings dialog, offscreen, against the local service over HTTP
// and in a private home: preferences, editor keys and hotkeys stored and the listener restarted,
// the account's upload settings read before the dialog and written with only what changed (as
// the service's request log shows), autostart and the Dolphin entries written and removed, the
// update channel checked at once, one dialog at a time.
#include "core/config.h"
#include "core/constants.h"
#include "devserver_fixture.h"
#include "hotkeys/fake_listener.h"
#include "hotkeys/hotkey_worker.h"
#include "platform/autostart.h"
#include "platform/desktop_support.h"
#include "platform/file_manager.h"
#include "service/account.h"
#include "service/login.h"
#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "shell/window_hotkeys.h"
#include "support/testmain.h"
#include "update/worker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

using namespace pictrove;
using pictrove::platform::AutostartManager;
using pictrove::platform::FileManagerIntegration;
using pictrove::testing::DesktopSandbox;
using pictrove::testing::DevServer;

namespace {

// An upper limit, not a fixed pause: the polling checks go on as soon as their condition holds, so
// a generous value costs time only when something fails.
constexpr int WAIT_MS = 30000;

// What the fakes saw.
struct Seen {
    QStringList warnings;
    QStringList informed;
    // One entry for each update worker created, so its length tells how many checks were started.
    QStringList update_channels;
    // One list of names for each listener created. Its length counts starts and restarts, and the
    // last entry shows which keys the current listener was given.
    QList<QStringList> worker_names;
};

}  // namespace

// The service is started once and shared, while the home, the fakes and the dialog script are new
// for each test. init() clears the faults and the request log but not the accounts, so a retention
// or domain changed by one test is still there in the next. Tests should read the present value
// rather than assume a default.
class WindowSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server_;
    std::unique_ptr<DesktopSandbox> box_;
    std::shared_ptr<Seen> seen_;
    std::shared_ptr<testing::FakeKeyboard> keyboard_;
    // What the user does in the dialog, and whether "Speichern" or "Abbrechen" ends it.
    std::function<void(AdvancedSettingsDialog &)> user_;
    bool save_ = true;
    int dialogs_ = 0;

    WindowServices services()
    {
        auto seen = seen_;
        WindowServices s = WindowServices::defaults();
        s.quit = [] {};
        s.open_url = [](const QString &) { return true; };
        s.warn = [seen](
                     QWidget *, const QString &title, const QString &text) { seen->warnings << title + ": " + text; };
        s.inform = [seen](
                       QWidget *, const QString &title, const QString &text) { seen->informed << title + ": " + text; };
        s.make_update_worker = [seen](const std::optional<update::Release> &release, const QString &channel) {
            seen->update_channels << channel;
            return new update::UpdateWorker(release, channel);
        };
        // Takes the place of running the dialog: the script in user_ works on the real widgets,
        // then save_ decides how it ends. It captures `this`, so a window must not outlive the
        // test object.
        s.run_settings_dialog = [this](AdvancedSettingsDialog &dialog) {
            // Counted before the script runs, so a dialog counts as opened even when a check
            // inside the script returns early.
            ++dialogs_;
            if (user_)
                user_(dialog);
            if (!save_) {
                dialog.reject();
                return false;
            }
            dialog.accept();
            // Reads the result back instead of returning true, so that the window goes by what the
            // dialog itself made of accept().
            return dialog.result() == QDialog::Accepted;
        };
        return s;
    }

    std::unique_ptr<PictroveWindow> window()
    {
        auto w = std::make_unique<PictroveWindow>(services());
        auto seen = seen_;
        auto keyboard = keyboard_;
        HotkeyServices h;
        // With the keys not owned by the system, the window starts its own listener directly. The
        // number of workers can then be checked right after a dialog, without polling.
        h.system_owns = [] { return false; };
        h.make_worker = [seen, keyboard](const QStringList &names) {
            seen->worker_names << names;
            return new hotkeys::HotkeyWorker(names, testing::fake_factory(keyboard));
        };
        h.record = [](QWidget *) { return QString(); };
        h.inform = [seen](
                       QWidget *, const QString &title, const QString &text) { seen->informed << title + ": " + text; };
        w->set_hotkey_services(h);
        return w;
    }

    void sign_in_here()
    {
        // Approves the login without anybody confirming it. It is switched back off right after,
        // as the service is shared with the tests that follow.
        QVERIFY(server_->set_option(QStringLiteral("auto_approve"), QStringLiteral("1")));
        const QJsonObject result = device_login(
            server_->url(), [](const QString &, const QString &) {}, QStringLiteral("Einstellungstest"), nullptr,
            [](double) {});
        QVERIFY(server_->set_option(QStringLiteral("auto_approve"), QStringLiteral("0")));
        sign_in(result);
        QVERIFY(current().has_value());
    }

    // The account's upload settings as the service holds them.
    QJsonObject demo_account() const
    {
        for (const QJsonValue &a : server_->state().value(QStringLiteral("accounts")).toArray())
            if (a.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("demo"))
                return a.toObject();
        // An empty object when the account is missing. Numbers read from it become 0 and texts
        // empty, so a caller needs a check of its own, such as `retention > 1`.
        return {};
    }

    // The form fields of each settings call since the log was cleared.
    QList<QJsonObject> settings_calls() const
    {
        // Reading and writing use the same path and differ in their fields: a read has none. One
        // changed retention gives two entries, {} and then {"retention_days": "1"}; the values are
        // strings because they are form fields.
        QList<QJsonObject> out;
        for (const QJsonValue &r : server_->requests(QStringLiteral("/api/client/settings")))
            out << r.toObject().value(QStringLiteral("fields")).toObject();
        return out;
    }

    static QLabel *status_line(PictroveWindow &w)
    {
        // findChildren() also descends into child windows such as dialogs, where a label could
        // have the same object name. Comparing window() keeps to the labels that belong to the
        // main window itself.
        for (QLabel *label : w.findChildren<QLabel *>(QStringLiteral("status")))
            if (label->window() == &w)
                return label;
        return nullptr;
    }

    // Opens the dialog from the window and waits until it was run.
    [[nodiscard]] bool open_settings(PictroveWindow &w)
    {
        const int before = dialogs_;
        w.show_advanced_settings();
        // When signed in, the settings are read over HTTP first, so the dialog comes later than
        // the call. The condition is looked at between rounds of event handling on this same
        // thread, so it turns true only once the handler that ran the dialog has returned. That is
        // why tests can check stored preferences straight away.
        return QTest::qWaitFor([&] { return dialogs_ > before; }, WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        server_ = std::make_unique<DevServer>(QStringList {QStringLiteral("--quiet")});
        QVERIFY2(server_->start(), qPrintable(server_->error()));
        // Update checks go to the local service, which publishes none.
        qputenv("PICTROVE_UPDATE_URL", (server_->url() + QStringLiteral("/pictrove")).toUtf8());
    }
    void init()
    {
        // Comes first, because the settings path below lies inside the new sandbox.
        box_ = std::make_unique<DesktopSandbox>();
        box_->env.set("PICTROVE_TOKEN_STORE", QStringLiteral("file"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, box_->path(QStringLiteral("config")));
        seen_ = std::make_shared<Seen>();
        keyboard_ = std::make_shared<testing::FakeKeyboard>();
        // These three members outlive a test. A save_ left at false, for example, would make the
        // next test's dialogs cancel.
        user_ = {};
        save_ = true;
        dialogs_ = 0;
        // A fault that was set but not used up by an earlier test would otherwise hit the first
        // matching request of this one.
        QVERIFY(server_->clear_faults());
        QVERIFY(server_->clear_requests());
    }
    void cleanup() { box_.reset(); }
    void cleanupTestCase() { server_.reset(); }

    void preferences_keys_and_hotkeys_are_applied()
    {
        Config().set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
        auto w = window();
        w->auto_start_listener();
        QCOMPARE(w->hotkey_workers().size(), 1);

        user_ = [](AdvancedSettingsDialog &d) {
            // Signed out: no upload section.
            QCOMPARE(d.section_titles().value(0), QStringLiteral("Weitere Hotkeys"));
            // The dialog lists only the further hotkeys, so its index is one behind the window's:
            // hotkeys[1] here is slot index 2, stored as `hotkey_2`. Slot 0 with print_screen is
            // not in this list and must come through unchanged.
            d.widgets().hotkeys[1]->setText(QStringLiteral("f10"));
            d.widgets().delay->setValue(4);
            // Index 1 of this box is stored as "live", and index 1 of the drag modifier below as
            // "shift". Reordering the entries of either box would break the checks that follow.
            d.widgets().region->setCurrentIndex(1);
            d.widgets().pattern->setText(QStringLiteral("bild_<hh>.png"));
            d.set_editor_key(QStringLiteral("undo"), QStringLiteral("Ctrl+Alt+Z"));
            d.widgets().drag_modifier->setCurrentIndex(1);
        };
        QVERIFY(open_settings(*w));
        // The window must have let go of the dialog by now; a pointer kept here would refer to one
        // that is already closed.
        QVERIFY(!w->settings_dialog());
        QCOMPARE(
            w->hotkeys(), QStringList({QStringLiteral("print_screen"), QString(), QStringLiteral("f10"), QString()}));
        Config config;
        QCOMPARE(config.get(QStringLiteral("hotkey_2")).toString(), QStringLiteral("f10"));
        QCOMPARE(w->prefs().delay, 4);
        QCOMPARE(config.number(QStringLiteral("delay")), 4);
        QVERIFY(w->prefs().region_live);
        QCOMPARE(config.get(QStringLiteral("region_capture")).toString(), QStringLiteral("live"));
        QCOMPARE(config.get(QStringLiteral("filename_pattern")).toString(), QStringLiteral("bild_<hh>.png"));
        QCOMPARE(config.get(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+Alt+Z"));
        QCOMPARE(config.get(QStringLiteral("keys/drag_modifier")).toString(), QStringLiteral("shift"));
        // The listener was restarted with the new names.
        QCOMPARE(seen_->worker_names.size(), 2);
        QVERIFY(seen_->worker_names.last().contains(QStringLiteral("f10")));
        QCOMPARE(w->hotkey_workers().size(), 1);
        QCOMPARE(w->tray_icon()->toolTip(), QStringLiteral("Pictrove Desktop (print_screen, f10)"));
        QVERIFY(box_->log.has(QStringLiteral("INFO - Erweiterte Einstellungen aktualisiert")));

        // The next dialog starts from what was saved; cancelling it changes nothing.
        user_ = [](AdvancedSettingsDialog &d) {
            QCOMPARE(d.widgets().hotkeys[1]->text(), QStringLiteral("f10"));
            QCOMPARE(d.editor_keys().value(QStringLiteral("undo")), QStringLiteral("Ctrl+Alt+Z"));
            d.widgets().delay->setValue(9);
            d.clear_hotkey(2);
        };
        save_ = false;
        QVERIFY(open_settings(*w));
        QCOMPARE(w->prefs().delay, 4);
        QCOMPARE(w->hotkeys().value(2), QStringLiteral("f10"));
        // Still two, so the cancelled dialog did not touch the listener either.
        QCOMPARE(seen_->worker_names.size(), 2);
    }

    void the_first_hotkey_switches_the_hotkeys_on()
    {
        auto w = window();
        QVERIFY(w->hotkey_workers().isEmpty());
        user_ = [](AdvancedSettingsDialog &d) { d.widgets().hotkeys[0]->setText(QStringLiteral("f8")); };
        QVERIFY(open_settings(*w));
        QCOMPARE(w->hotkey_workers().size(), 1);
        // The first worker's names, then slot index 1. The list keeps empty slots in place, so f8
        // stands at index 1 although slot 0 is empty.
        QCOMPARE(seen_->worker_names.value(0).value(1), QStringLiteral("f8"));
        QVERIFY(w->findChild<QCheckBox *>(QStringLiteral("switch"))->isChecked());

        // Switched off by the user, a further hotkey leaves it off.
        w->findChild<QCheckBox *>(QStringLiteral("switch"))->setChecked(false);
        user_ = [](AdvancedSettingsDialog &d) { d.widgets().hotkeys[1]->setText(QStringLiteral("f7")); };
        QVERIFY(open_settings(*w));
        // The difference from the first half is that a hotkey already existed. Adding one turns
        // the hotkeys on only when there was none before; otherwise the user's choice at the
        // switch stands.
        QVERIFY(w->hotkey_workers().isEmpty());
    }

    void upload_settings_are_sent_with_only_what_changed()
    {
        sign_in_here();
        // Needed for the direct-link box clicked further down, which belongs to premium accounts.
        QVERIFY(server_->set_option(QStringLiteral("premium"), QStringLiteral("1")));
        QVERIFY(server_->clear_requests());
        auto w = window();
        const int retention = demo_account().value(QStringLiteral("retention_days")).toInt();
        // The slider is moved to 1 below. If the account already stood at 1, nothing would change,
        // nothing would be sent, and the later wait would time out.
        QVERIFY(retention > 1);

        // Nothing touched: the settings are read, nothing is written.
        QVERIFY(open_settings(*w));
        // Exactly one call without fields, which is the read before the dialog.
        QCOMPARE(settings_calls(), QList<QJsonObject>({QJsonObject {}}));

        // The retention moved to its minimum: only the retention goes out.
        QVERIFY(server_->clear_requests());
        user_ = [retention](AdvancedSettingsDialog &d) {
            QCOMPARE(d.widgets().domain->currentText(), QStringLiteral("127.0.0.1"));
            QCOMPARE(d.widgets().retention->value(), retention);
            // triggerAction() moves the slider as a user's action does and also emits
            // actionTriggered, which setValue() would not.
            d.widgets().retention->triggerAction(QAbstractSlider::SliderToMinimum);
            // Premium: the direct-link box, which the window stores.
            d.widgets().direct_link->click();
        };
        QVERIFY(open_settings(*w));
        // The read and then the write. The write goes out after the dialog has closed, so it is
        // polled for, and the log was cleared above to make the count start at zero.
        QTRY_COMPARE_WITH_TIMEOUT(settings_calls().size(), 2, WAIT_MS);
        QCOMPARE(settings_calls().last(), QJsonObject({{QStringLiteral("retention_days"), QStringLiteral("1")}}));
        QTRY_COMPARE_WITH_TIMEOUT(status_line(*w)->text(), QStringLiteral("Neue Uploads: 127.0.0.1, 1 Tage."), WAIT_MS);
        QCOMPARE(status_line(*w)->property("state").toString(), QStringLiteral("ok"));
        QCOMPARE(demo_account().value(QStringLiteral("retention_days")).toInt(), 1);
        QVERIFY(w->prefs().direct_link);
        QVERIFY(Config().flag(QStringLiteral("direct_link")));

        // Another domain: only the domain.
        QVERIFY(server_->clear_requests());
        // End selects the last domain in the box, which is localhost; Home, used further down,
        // goes back to the first, 127.0.0.1.
        user_ = [](AdvancedSettingsDialog &d) { QTest::keyClick(d.widgets().domain, Qt::Key_End); };
        QVERIFY(open_settings(*w));
        QTRY_COMPARE_WITH_TIMEOUT(settings_calls().size(), 2, WAIT_MS);
        QCOMPARE(settings_calls().last(), QJsonObject({{QStringLiteral("domain"), QStringLiteral("localhost")}}));
        QTRY_COMPARE_WITH_TIMEOUT(
            demo_account().value(QStringLiteral("domain")).toString(), QStringLiteral("localhost"), WAIT_MS);

        // A retention stored outside today's range is not sent along with a domain change,
        // which the service would refuse as a whole.
        QVERIFY(server_->clear_requests());
        // With a count of 1 the made-up answer serves the read alone, and the write that follows
        // reaches the real service. It claims a retention of 400 where the maximum is 365.
        QVERIFY(
            server_->add_fault(QMap<QString, QString> {{QStringLiteral("path"), QStringLiteral("/api/client/settings")},
                {QStringLiteral("count"), QStringLiteral("1")}, {QStringLiteral("status"), QStringLiteral("200")},
                {QStringLiteral("content_type"), QStringLiteral("application/json")},
                {QStringLiteral("body"),
                    QStringLiteral("{\"domain\": \"localhost\", \"domains\": [\"127.0.0.1\", \"localhost\"], "
                                   "\"retention_days\": 400, \"retention_min\": 1, \"retention_max\": 365, "
                                   "\"premium\": false}")}}) >= 0);
        user_ = [](AdvancedSettingsDialog &d) {
            // The widget cannot hold 400 and shows 365. That difference comes from the limit and
            // not from the user, so it must not be taken for a change.
            QCOMPARE(d.widgets().retention->value(), 365);
            QTest::keyClick(d.widgets().domain, Qt::Key_Home);
        };
        QVERIFY(open_settings(*w));
        QTRY_COMPARE_WITH_TIMEOUT(settings_calls().size(), 2, WAIT_MS);
        QCOMPARE(settings_calls().last(), QJsonObject({{QStringLiteral("domain"), QStringLiteral("127.0.0.1")}}));
        // The line says 1 day, not 400 or 365: it reflects the service's own state after the
        // write, where the retention is still the 1 saved earlier.
        QTRY_COMPARE_WITH_TIMEOUT(status_line(*w)->text(), QStringLiteral("Neue Uploads: 127.0.0.1, 1 Tage."), WAIT_MS);
        QVERIFY(seen_->warnings.isEmpty());
        // Not a premium answer: the stored direct link stays as it was.
        QVERIFY(w->prefs().direct_link);
    }

    void upload_settings_that_fail()
    {
        sign_in_here();
        auto w = window();

        // Reading fails: the reason in the dialog, as text; nothing is written.
        QVERIFY(
            server_->add_fault(QMap<QString, QString> {{QStringLiteral("path"), QStringLiteral("/api/client/settings")},
                {QStringLiteral("count"), QStringLiteral("1")}, {QStringLiteral("status"), QStringLiteral("503")},
                {QStringLiteral("content_type"), QStringLiteral("application/json")},
                {QStringLiteral("body"), QStringLiteral("{\"error_description\": \"<b>Wartung</b> bis 3 Uhr\"}")}}) >=
            0);
        user_ = [](AdvancedSettingsDialog &d) {
            QVERIFY(d.widgets().upload_error);
            // The tags have to appear literally. The message comes from the service, and as rich
            // text it would be shown in bold with the tags gone.
            QCOMPARE(d.widgets().upload_error->text(), QStringLiteral("Nicht geladen: <b>Wartung</b> bis 3 Uhr"));
            QVERIFY(!d.widgets().domain);
        };
        QVERIFY(open_settings(*w));
        QTest::qWait(200);
        // The one call is the failed read. The pause before it gives a mistaken write time to
        // reach the log.
        QCOMPARE(settings_calls().size(), 1);

        // Writing fails: the warning box.
        QVERIFY(server_->clear_requests());
        user_ = [this](AdvancedSettingsDialog &d) {
            d.widgets().retention->triggerAction(QAbstractSlider::SliderPageStepAdd);
            // Set from inside the dialog, when the read is already over. Added any earlier, the
            // single fault would be used up by the read, and the write would succeed.
            QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/settings,count=1,status=500")) >= 0);
        };
        QVERIFY(open_settings(*w));
        QTRY_COMPARE_WITH_TIMEOUT(seen_->warnings.size(), 1, WAIT_MS);
        // Only the beginning is compared, as the reason after it depends on how the failed request
        // is described.
        QVERIFY2(seen_->warnings.first().startsWith(QStringLiteral("Uploads: Nicht gespeichert: ")),
            qPrintable(seen_->warnings.first()));
    }

    void one_dialog_at_a_time_while_loading()
    {
        sign_in_here();
        auto w = window();
        // The delay keeps the read open for 1.5 seconds, so the second show_advanced_settings()
        // below arrives while the first is still loading.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/settings,count=1,delay_ms=1500")) >= 0);
        w->show_advanced_settings();
        // The window is not held up; the busy cursor shows that something comes.
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        w->show_advanced_settings();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_, 1, WAIT_MS);
        // The override cursor applies to the whole application and stays until it is restored, so
        // it must be gone once the dialog has been run.
        QVERIFY(!QApplication::overrideCursor());
        QTest::qWait(200);
        QCOMPARE(dialogs_, 1);
        // One request as well as one dialog: the second call was dropped before it read anything.
        QCOMPARE(settings_calls().size(), 1);

        // Signed out while loading: the dialog opens without the account's settings.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/settings,count=1,delay_ms=1000")) >= 0);
        user_ = [](AdvancedSettingsDialog &d) { QVERIFY(!d.section_titles().contains(QStringLiteral("Uploads"))); };
        w->show_advanced_settings();
        // Signs the window out while the delayed answer is still on its way. The dialog must open
        // all the same, and settings arriving for an account no longer signed in must not be shown
        // in it.
        w->handle_upload_error(REVOKED);
        QVERIFY(!w->account());
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_, 2, WAIT_MS);
    }

    void autostart_and_file_manager_entries_in_a_private_home()
    {
        auto w = window();
        QVERIFY(!AutostartManager::is_autostart_enabled());
        user_ = [](AdvancedSettingsDialog &d) { d.widgets().autostart->click(); };
        QVERIFY(open_settings(*w));
        QVERIFY(w->wait_for_desktop_tasks(WAIT_MS));
        // Polled even though the task is done, because the log line may be written only when the
        // result has been handled in the event loop.
        QTRY_VERIFY(box_->log.has(QStringLiteral("INFO - System-Autostart aktiviert")));
        QVERIFY(QFileInfo::exists(AutostartManager::autostart_file()));

        // Untouched, the system's state stays as it is.
        user_ = {};
        QVERIFY(open_settings(*w));
        QVERIFY(w->wait_for_desktop_tasks(WAIT_MS));
        QVERIFY(QFileInfo::exists(AutostartManager::autostart_file()));
        // The log belongs to the sandbox and grows through the whole test, so this has to be
        // checked before the step below that really switches autostart off.
        QVERIFY(!box_->log.has(QStringLiteral("INFO - System-Autostart deaktiviert")));

        user_ = [](AdvancedSettingsDialog &d) {
            // The box must show what the system holds at present. If it came up unchecked, the
            // click would switch autostart on again instead of off.
            QVERIFY(d.widgets().autostart->isChecked());
            d.widgets().autostart->click();
        };
        QVERIFY(open_settings(*w));
        QVERIFY(w->wait_for_desktop_tasks(WAIT_MS));
        QTRY_VERIFY(box_->log.has(QStringLiteral("INFO - System-Autostart deaktiviert")));
        QVERIFY(!QFileInfo::exists(AutostartManager::autostart_file()));

        // The Dolphin entries come and go at once, even when the dialog is then cancelled.
        const auto toggle = [](AdvancedSettingsDialog &d) {
            // The spy is created before the click so that a quick answer is not missed. Its wait
            // runs a nested event loop within the dialog callback, so the work ends while the
            // dialog is still open and before it is rejected.
            QSignalSpy done(&d, &AdvancedSettingsDialog::file_manager_done);
            d.widgets().file_manager->click();
            QVERIFY(done.wait(WAIT_MS));
        };
        save_ = false;
        user_ = toggle;
        QVERIFY(open_settings(*w));
        QVERIFY(QFileInfo::exists(FileManagerIntegration::service_menu_file()));
        QCOMPARE(seen_->informed.value(0),
            QStringLiteral("Dateimanager: Kontextmenü erfolgreich installiert\n\n") +
                FileManagerIntegration::RESTART_HINT);
        // save_ and user_ are unchanged, so the same click now finds the entries installed and
        // removes them, with a second message.
        QVERIFY(open_settings(*w));
        QVERIFY(!QFileInfo::exists(FileManagerIntegration::service_menu_file()));
        QCOMPARE(seen_->informed.size(), 2);
    }

    void saving_pushes_the_preferences_or_pulls_when_sync_was_switched_on()
    {
        sign_in_here();
        // Written before the window is created, so that the click below switches syncing on and
        // not off.
        Config().set(QStringLiteral("sync/enabled"), false);
        auto w = window();
        QSignalSpy synced(w.get(), &PictroveWindow::prefs_synced);
        const auto exchanges = [this](bool push) {
            int n = 0;
            // Both directions use the same path, and a push is the one that carries a `prefs`
            // field. The comparison yields 0 or 1 for each request: exchanges(true) counts pushes
            // and exchanges(false) counts pulls.
            for (const QJsonValue &r : server_->requests(QStringLiteral("/api/client/prefs")))
                n += r.toObject().value(QStringLiteral("fields")).toObject().contains(QStringLiteral("prefs")) == push;
            return n;
        };

        // Switched on: the account's set is fetched, nothing is sent.
        user_ = [](AdvancedSettingsDialog &d) { d.widgets().sync->click(); };
        QVERIFY(open_settings(*w));
        QVERIFY(synced.wait(WAIT_MS));
        // The direction comes with the signal. Pushing at this point would overwrite the account's
        // set with the local one before it was ever fetched.
        QCOMPARE(synced.first().value(0).toString(), QStringLiteral("pull"));
        QCOMPARE(exchanges(true), 0);
        QVERIFY(exchanges(false) >= 1);

        // On, with a key changed: what was saved goes to the account.
        synced.clear();
        user_ = [](AdvancedSettingsDialog &d) {
            d.set_editor_key(QStringLiteral("undo"), QStringLiteral("Ctrl+Alt+U"));
        };
        QVERIFY(open_settings(*w));
        // The request log has not been cleared since init(), and no push had been made before, so
        // the total must be exactly one.
        QTRY_COMPARE_WITH_TIMEOUT(exchanges(true), 1, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(
            demo_account().value(QStringLiteral("prefs")).toObject().value(QStringLiteral("keys/undo")).toString(),
            QStringLiteral("Ctrl+Alt+U"), WAIT_MS);

        // Switched off: nothing goes out.
        user_ = [](AdvancedSettingsDialog &d) {
            // Both changes are made in one dialog. The new sync setting has to take effect before
            // the changed key is considered, or that key would still go out once.
            d.widgets().sync->click();
            d.set_editor_key(QStringLiteral("undo"), QStringLiteral("Ctrl+Z"));
        };
        const qsizetype before = server_->requests(QStringLiteral("/api/client/prefs")).size();
        QVERIFY(open_settings(*w));
        QTest::qWait(300);
        QCOMPARE(server_->requests(QStringLiteral("/api/client/prefs")).size(), before);
    }

    void a_new_channel_is_checked_at_once()
    {
        auto w = window();
        // The window may have started a check of its own by now, so only entries from this
        // position on are compared.
        const qsizetype before = seen_->update_channels.size();
        // Index 1 of the channel box is stored as "ptb".
        user_ = [](AdvancedSettingsDialog &d) { d.widgets().channel->setCurrentIndex(1); };
        QVERIFY(open_settings(*w));
        QCOMPARE(w->prefs().update_channel, QStringLiteral("ptb"));
        QCOMPARE(Config().get(QStringLiteral("update_channel")).toString(), QStringLiteral("ptb"));
        // Compared without polling: the check has to be started while the settings are applied,
        // not at some later time.
        QCOMPARE(seen_->update_channels.mid(before), QStringList({QStringLiteral("ptb")}));
        QVERIFY(w->update_banner()->isHidden());
        QVERIFY(!w->pending_release());
        // The check answers (nothing published): the manual check says so.
        QTRY_VERIFY_WITH_TIMEOUT(!w->update_worker(), WAIT_MS);

        // The same channel again: no check.
        user_ = {};
        QVERIFY(open_settings(*w));
        QCOMPARE(seen_->update_channels.size(), before + 1);
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(WindowSettingsTest)
#include "test_window_settings.moc"
