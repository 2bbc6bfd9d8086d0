// The main window's preference synchronisation against the local service over real HTTP: the
// pull after start and after sign-in, the push after the editor, what answers do to the store,
// and exchanges that overlap, hang or fail. The editor is a stand-in that changes the store as
// the real one would when it closes.
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "editor/editor_prefs.h"
#include "editor/keymap.h"
#include "service/account.h"
#include "service/login.h"
#include "service/prefs_service.h"
#include "service/prefsync.h"
#include "service/prefsync_support.h"
#include "service/support.h"
#include "shell/background.h"
#include "shell/inert_services.h"
#include "shell/main_window.h"
#include "shell/window_sync.h"
#include "support/testmain.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace pictrove;
using namespace pictrove::prefsync;
using namespace pictrove::testing;

namespace {

QImage test_image()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    return image;
}

}  // namespace

class WindowSyncTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    PrefsService service_;
    DevServer *server_ = nullptr;
    // What the stand-in editor does to the store before it closes; its answer.
    std::function<void(Config &)> edit_ = [](Config &) {};
    bool edit_discards_ = false;

    WindowServices services()
    {
        WindowServices s = inert_services();
        s.capture = [](const QString &, bool, Config &, const QString &, bool) {
            return CaptureResult {test_image(), UPLOAD};
        };
        s.edit = [this](const QImage &image, Config &config, const QString &) {
            edit_(config);
            return edit_discards_ ? CaptureResult {QImage(), UPLOAD} : CaptureResult {image, COPY};
        };
        s.exchange_prefs = WindowServices::defaults().exchange_prefs;
        return s;
    }

    QJsonObject login_result() { return service_.login_result(); }
    Account sign_in_fresh() { return service_.sign_in_fresh(); }

    static std::unique_ptr<Config> store() { return std::make_unique<Config>(); }

    // The prefs requests the service answered since the log was last cleared, once `count` are in
    // (or the time is up). The window's timers and threads go on meanwhile.
    QJsonArray exchanges(int count) const
    {
        QElapsedTimer clock;
        clock.start();
        QJsonArray log = server_->requests(PREFS_PATH);
        while (log.size() < count && clock.elapsed() < 20000) {
            QTest::qWait(50);
            log = server_->requests(PREFS_PATH);
        }
        return log;
    }

    // Waits until the window has no exchange running or waiting any more.
    static void settle(PictroveWindow &w) { QTRY_VERIFY_WITH_TIMEOUT(!w.prefs_exchange_running(), 20000); }

    // One full-screen capture through the window; the stand-in editor runs in it.
    static void capture_once(PictroveWindow &w)
    {
        w.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(1)->click();
        w.take_screenshot();
        QTRY_VERIFY_WITH_TIMEOUT(!w.capturing(), 10000);
    }

    // Waits out the pull after start (the window is built signed in).
    static void wait_for_first_pull(PictroveWindow &w, QSignalSpy &synced)
    {
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() >= 1, 20000);
        settle(w);
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        setup_logging(LogLevel::Debug);
        QVERIFY2(service_.start(), qPrintable(service_.server->error()));
        server_ = service_.server.get();
    }
    void init()
    {
        server_->clear_faults();
        sign_out(false);
        QSettings(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP).clear();
        store()->set(QStringLiteral("migration_checked"), true);
        edit_ = [](Config &) {};
        edit_discards_ = false;
    }

    // Exactly the editor's key map entries and tool preferences, each with its default's type.
    void the_synchronised_keys()
    {
        const SyncedKeys keys = synced_keys();
        QStringList names;
        for (const SyncedKey &k : keys)
            names.append(k.key);
        const QStringList expected = {QStringLiteral("keys/tool_move"), QStringLiteral("keys/tool_pen"),
            QStringLiteral("keys/tool_arrow"), QStringLiteral("keys/tool_rect"), QStringLiteral("keys/tool_step"),
            QStringLiteral("keys/tool_text"), QStringLiteral("keys/tool_redact"), QStringLiteral("keys/undo"),
            QStringLiteral("keys/redo"), QStringLiteral("keys/delete"), QStringLiteral("keys/size_up"),
            QStringLiteral("keys/size_down"), QStringLiteral("keys/upload"), QStringLiteral("keys/copy"),
            QStringLiteral("keys/ocr"), QStringLiteral("keys/cancel"), QStringLiteral("keys/zoom_in"),
            QStringLiteral("keys/zoom_out"), QStringLiteral("keys/zoom_fit"), QStringLiteral("keys/toggle_magnifier"),
            QStringLiteral("keys/copy_color"), QStringLiteral("keys/wheel_modifier"),
            QStringLiteral("keys/drag_modifier"), QStringLiteral("editor/tool"), QStringLiteral("editor/pen_color"),
            QStringLiteral("editor/pen_width"), QStringLiteral("editor/arrow_color"),
            QStringLiteral("editor/arrow_width"), QStringLiteral("editor/rect_color"),
            QStringLiteral("editor/rect_width"), QStringLiteral("editor/step_color"),
            QStringLiteral("editor/step_radius"), QStringLiteral("editor/font_family"),
            QStringLiteral("editor/font_size"), QStringLiteral("editor/bold"), QStringLiteral("editor/italic"),
            QStringLiteral("editor/text_color"), QStringLiteral("editor/text_box"),
            QStringLiteral("editor/redact_mode"), QStringLiteral("editor/redact_strength")};
        QCOMPARE(names, expected);
        QMap<QString, QVariant> defaults;
        for (const SyncedKey &k : keys)
            defaults.insert(k.key, k.fallback);
        QCOMPARE(defaults.value(QStringLiteral("keys/undo")), QVariant(QStringLiteral("Ctrl+Z")));
        QCOMPARE(defaults.value(QStringLiteral("keys/wheel_modifier")), QVariant(QStringLiteral("ctrl")));
        QCOMPARE(defaults.value(QStringLiteral("keys/drag_modifier")), QVariant(QStringLiteral("alt")));
        QCOMPARE(defaults.value(QStringLiteral("editor/pen_width")), QVariant(6));
        QCOMPARE(defaults.value(QStringLiteral("editor/bold")), QVariant(true));
        QCOMPARE(defaults.value(QStringLiteral("editor/font_family")), QVariant(QString()));
        for (const SyncedKey &k : keys) {
            if (k.key.startsWith(keymap::GROUP))
                QCOMPARE(k.fallback.metaType(), QMetaType::fromType<QString>());
        }
    }

    // 2 s after start the account's set is pulled and taken over; nothing is pushed back.
    void pull_after_start_takes_over_the_accounts_set()
    {
        const Account account = sign_in_fresh();
        PrefSet theirs;
        theirs.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+U"));
        theirs.insert(QStringLiteral("editor/pen_width"), 21);
        theirs.insert(QStringLiteral("editor/bold"), false);
        const Answer stored = request(account, theirs);
        clear_log(*server_);
        store()->set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Alt+Z"));
        store()->set(QStringLiteral("hotkey_0"), QStringLiteral("F9"));

        LogWatch watch;
        QElapsedTimer clock;
        clock.start();
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        wait_for_first_pull(w, synced);
        QVERIFY2(clock.elapsed() >= SYNC_PULL_DELAY_MS - 100, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(synced.first().at(0).toString(), QStringLiteral("pull"));
        QCOMPARE(sent_fields(exchanges(1)), QStringList({QStringLiteral("-")}));

        Config &config = w.config();
        QCOMPARE(config.get(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+U"));
        QCOMPARE(config.number(QStringLiteral("editor/pen_width")), 21);
        QCOMPARE(config.flag(QStringLiteral("editor/bold"), true), false);
        QCOMPARE(config.get(QStringLiteral("hotkey_0")).toString(), QStringLiteral("F9"));
        QCOMPARE(config.get(STAMP_KEY).toString(), stored.updated_at);
        QVERIFY(!changed_since_sync(config, synced_keys()));
        QCOMPARE(
            watch.matching(QStringLiteral("INFO"), QStringLiteral("Tasten und Werkzeug-Werte vom Konto übernommen"))
                .size(),
            1);
        // The editor reads them from the store when it opens next.
        QCOMPARE(keymap::load(&config).value(QStringLiteral("undo")), QStringLiteral("Ctrl+U"));
        QCOMPARE(editor::load(&config).value(QStringLiteral("pen_width")), QVariant(21));

        // Nothing changed since: closing the editor sends nothing.
        capture_once(w);
        QTest::qWait(SYNC_PUSH_DELAY_MS + 1500);
        settle(w);
        QCOMPARE(server_->requests(PREFS_PATH).size(), 1);
    }

    // A first sign-in on a device with its own values, to an account without a set: the pull
    // after the sign-in is followed at once by a push of the local set.
    void first_sign_in_pushes_the_local_set()
    {
        store()->set(QStringLiteral("editor/pen_width"), 9);
        store()->set(QStringLiteral("editor/bold"), QStringLiteral("True"));
        PictroveWindow w(services());
        QVERIFY(!w.account());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        const QJsonObject result = login_result();
        clear_log(*server_);
        w.login_succeeded(result);
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() >= 2, 20000);
        settle(w);
        QCOMPARE(synced.at(0).at(0).toString(), QStringLiteral("pull"));
        QCOMPARE(synced.at(1).at(0).toString(), QStringLiteral("push"));
        const QString pushed = QStringLiteral("{\"editor/bold\": true, \"editor/pen_width\": 9}");
        QCOMPARE(sent_fields(exchanges(2)), QStringList({QStringLiteral("-"), pushed}));
        const Answer answer = synced.at(1).at(1).value<Answer>();
        QVERIFY(!answer.updated_at.isEmpty());
        QCOMPARE(w.config().get(STAMP_KEY).toString(), answer.updated_at);
        QVERIFY(!changed_since_sync(w.config(), synced_keys()));
        // The start timer's pull, which ran while nobody was signed in, sent nothing.
        QCOMPARE(server_->requests(PREFS_PATH).size(), 2);
    }

    // The editor's changes go 1 s after it closed, whichever way it was left; an unchanged set
    // does not go at all.
    void push_after_the_editor()
    {
        sign_in_fresh();
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        wait_for_first_pull(w, synced);
        clear_log(*server_);

        edit_ = [](Config &config) { config.set(QStringLiteral("editor/pen_width"), 33); };
        QElapsedTimer clock;
        capture_once(w);
        clock.start();
        QCOMPARE(sent_fields(exchanges(1)), QStringList({QStringLiteral("{\"editor/pen_width\": 33}")}));
        QVERIFY2(clock.elapsed() >= SYNC_PUSH_DELAY_MS - 100, qPrintable(QString::number(clock.elapsed())));
        settle(w);
        QVERIFY(!changed_since_sync(w.config(), synced_keys()));

        // The same values written again.
        clear_log(*server_);
        capture_once(w);
        QTest::qWait(SYNC_PUSH_DELAY_MS + 1500);
        settle(w);
        QCOMPARE(server_->requests(PREFS_PATH).size(), 0);

        // A discarded capture still leaves the editor's values changed.
        edit_ = [](Config &config) { config.set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+U")); };
        edit_discards_ = true;
        capture_once(w);
        QCOMPARE(sent_fields(exchanges(1)),
            QStringList({QStringLiteral("{\"editor/pen_width\": 33, \"keys/undo\": \"Ctrl+U\"}")}));
        settle(w);
    }

    // A pull whose stamp is the stored one leaves local changes that were not pushed yet alone.
    void same_stamp_keeps_unpushed_changes()
    {
        const Account account = sign_in_fresh();
        PrefSet theirs;
        theirs.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+U"));
        const Answer stored = request(account, theirs);
        store()->set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Q"));
        store()->set(STAMP_KEY, stored.updated_at);
        store()->set(HASH_KEY, fingerprint(theirs));
        clear_log(*server_);

        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        wait_for_first_pull(w, synced);
        QTest::qWait(500);
        settle(w);
        QCOMPARE(w.config().get(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+Q"));
        QCOMPARE(sent_fields(server_->requests(PREFS_PATH)), QStringList({QStringLiteral("-")}));
        QVERIFY(changed_since_sync(w.config(), synced_keys()));
    }

    // A service without synchronisation: the pull changes and logs nothing, a push only records
    // the fingerprint.
    void service_without_synchronisation()
    {
        sign_in_fresh();
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,status=404,count=-1")) > 0);
        store()->set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Q"));
        LogWatch watch;
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        wait_for_first_pull(w, synced);
        QVERIFY(synced.first().at(1).value<Answer>().unsupported);
        QVERIFY(!w.config().contains(STAMP_KEY));
        QVERIFY(!w.config().contains(HASH_KEY));
        QCOMPARE(w.config().get(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+Q"));
        for (const QString &line : watch.lines())
            QVERIFY2(!line.contains(QStringLiteral("Abgleich")) && !line.contains(QStringLiteral("vom Konto")),
                qPrintable(line));

        edit_ = [](Config &config) { config.set(QStringLiteral("editor/bold"), false); };
        capture_once(w);
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() >= 2, 20000);
        settle(w);
        QCOMPARE(synced.at(1).at(0).toString(), QStringLiteral("push"));
        QCOMPARE(w.config().get(HASH_KEY).toString(), fingerprint(collect(w.config(), synced_keys())));
        QVERIFY(!w.config().contains(STAMP_KEY));
    }

    // Switched off: no exchange at all.
    void switched_off()
    {
        sign_in_fresh();
        store()->set(ENABLED_KEY, false);
        store()->set(QStringLiteral("editor/bold"), false);
        PictroveWindow w(services());
        edit_ = [](Config &config) { config.set(QStringLiteral("editor/pen_width"), 40); };
        capture_once(w);
        QTest::qWait(SYNC_PULL_DELAY_MS + 1500);
        QVERIFY(!w.prefs_exchange_running());
        QCOMPARE(server_->requests(PREFS_PATH).size(), 0);
        QVERIFY(!w.config().contains(HASH_KEY));
    }

    // A failed exchange is logged and leaves the synchronisation's keys alone; the next moment
    // tries again.
    void failure_is_logged_and_changes_nothing()
    {
        sign_in_fresh();
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,status=500,count=2")) > 0);
        store()->set(QStringLiteral("editor/bold"), false);
        LogWatch watch;
        PictroveWindow w(services());
        QCOMPARE(exchanges(1).size(), 1);
        settle(w);
        edit_ = [](Config &config) { config.set(QStringLiteral("editor/pen_width"), 40); };
        capture_once(w);
        QCOMPARE(exchanges(2).size(), 2);
        settle(w);
        QCOMPARE(watch
                     .matching(QStringLiteral("WARNING"),
                         QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: "
                                        "Eingespielter Fehler (HTTP 500)."))
                     .size(),
            2);
        QVERIFY(!w.config().contains(STAMP_KEY));
        QVERIFY(!w.config().contains(HASH_KEY));
        QVERIFY(enabled(w.config()));

        // The fault is gone: the next push goes through.
        w.sync_prefs(true);
        QCOMPARE(exchanges(3).size(), 3);
        settle(w);
        QVERIFY(w.config().contains(STAMP_KEY));
    }

    // The fingerprint remembered after a push is that of the set sent: an edit made while the
    // push was on its way goes with the next push. The window is not held up meanwhile.
    void edit_during_a_push_goes_next_time()
    {
        sign_in_fresh();
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        wait_for_first_pull(w, synced);
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,delay_ms=1500")) > 0);
        clear_log(*server_);

        w.config().set(QStringLiteral("editor/pen_width"), 12);
        QElapsedTimer clock;
        clock.start();
        w.sync_prefs(true);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w.prefs_exchange_running());
        w.config().set(QStringLiteral("editor/pen_width"), 13);
        settle(w);
        QVERIFY(changed_since_sync(w.config(), synced_keys()));

        w.sync_prefs(true);
        settle(w);
        QCOMPARE(sent_fields(exchanges(2)),
            QStringList({QStringLiteral("{\"editor/pen_width\": 12}"), QStringLiteral("{\"editor/pen_width\": 13}")}));
        QVERIFY(!changed_since_sync(w.config(), synced_keys()));
    }

    // Exchanges run one after the other: a push asked for while a slow pull is on its way waits
    // for it, so that the pull's older answer is never laid over the set just pushed and the
    // device ends with the set the account holds.
    void a_late_pull_never_overwrites_a_push()
    {
        const Account account = sign_in_fresh();
        PrefSet theirs;
        theirs.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+U"));
        const Answer stored = request(account, theirs);
        clear_log(*server_);
        // The pull's answer is the account's set as it was, delivered late.
        const QString late =
            QStringLiteral("{\"prefs\": {\"keys/undo\": \"Ctrl+U\"}, \"updated_at\": \"%1\"}").arg(stored.updated_at);
        const int fault = server_->add_fault({{QStringLiteral("path"), PREFS_PATH},
            {QStringLiteral("status"), QStringLiteral("200")}, {QStringLiteral("delay_ms"), QStringLiteral("2500")},
            {QStringLiteral("body"), late}, {QStringLiteral("content_type"), QStringLiteral("application/json")}});
        QVERIFY(fault > 0);

        PictroveWindow w(services());
        w.sync_prefs();
        QVERIFY(w.prefs_exchange_running());
        // Meanwhile the editor changes a key and closes.
        w.config().set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Q"));
        w.sync_prefs(true);
        settle(w);
        QTest::qWait(SYNC_PULL_DELAY_MS + 500);
        settle(w);

        // Whatever ran, the device and the account agree.
        const QJsonObject on_account = request(account).prefs;
        QCOMPARE(w.config().get(QStringLiteral("keys/undo")).toString(),
            on_account.value(QStringLiteral("keys/undo")).toString());
        QVERIFY(!changed_since_sync(w.config(), synced_keys()));
        // The pull was answered before the push went out.
        const QJsonArray log = server_->requests(PREFS_PATH);
        QVERIFY(log.size() >= 1);
        QCOMPARE(sent_fields(log).first(), QStringLiteral("-"));
    }

    // A device that synchronised with one account signs in to an account without a set: the
    // pull's "push" is not swallowed because nothing changed since the last exchange.
    void new_empty_account_gets_the_set()
    {
        const Account first = sign_in_fresh();
        store()->set(QStringLiteral("editor/pen_width"), 17);
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        w.sync_prefs(true);
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() >= 1, 20000);
        settle(w);
        QVERIFY(!changed_since_sync(w.config(), synced_keys()));
        QTRY_VERIFY_WITH_TIMEOUT(synced.size() >= 2, 20000);  // the pull after start
        settle(w);

        sign_out(false);
        const QJsonObject result = login_result();
        clear_log(*server_);
        w.login_succeeded(result);
        QCOMPARE(exchanges(2).size(), 2);
        settle(w);
        QCOMPARE(sent_fields(exchanges(2)),
            QStringList({QStringLiteral("-"), QStringLiteral("{\"editor/pen_width\": 17}")}));
        QVERIFY(*w.account() != first);
    }

    // A window that goes while an exchange hangs stops it rather than leaving it running.
    void closing_stops_a_hanging_exchange()
    {
        sign_in_fresh();
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,delay_ms=20000")) > 0);
        LogWatch watch;
        {
            PictroveWindow w(services());
            w.sync_prefs();
            QVERIFY(w.prefs_exchange_running());
            QTRY_VERIFY_WITH_TIMEOUT(server_->state().value(QStringLiteral("faults")).toArray().isEmpty(), 20000);
        }
        QCOMPARE(running_background_threads(), 0);
        QVERIFY(watch.matching(QStringLiteral("WARNING"), QStringLiteral("Abgleich")).isEmpty());
    }

    // An answer that comes after the account was signed out is not taken over.
    void answer_after_sign_out_is_dropped()
    {
        const Account account = sign_in_fresh();
        PrefSet theirs;
        theirs.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+U"));
        request(account, theirs);
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,delay_ms=1500")) > 0);
        PictroveWindow w(services());
        QSignalSpy synced(&w, &PictroveWindow::prefs_synced);
        w.sync_prefs();
        QVERIFY(w.prefs_exchange_running());
        // The service holds the request (the fault has caught it) when the device is signed out.
        QTRY_VERIFY_WITH_TIMEOUT(server_->state().value(QStringLiteral("faults")).toArray().isEmpty(), 20000);
        w.handle_upload_error(REVOKED);
        QVERIFY(!w.account());
        settle(w);
        QTest::qWait(SYNC_PULL_DELAY_MS);
        QCOMPARE(synced.size(), 0);
        QVERIFY(!w.config().contains(QStringLiteral("keys/undo")));
        QVERIFY(!w.config().contains(STAMP_KEY));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(WindowSyncTest)
#include "test_window_sync.moc"
