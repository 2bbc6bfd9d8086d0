// The preference exchange against the local service over real HTTP: reading, writing, the
// service without synchronisation, refused and missing sign-ins, error answers and a service
// that cannot be reached.
#include "prefs_service.h"
#include "prefsync_support.h"
#include "service/account.h"
#include "service/prefsync.h"
#include "service/upload_settings.h"
#include "support.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using namespace pictrove::prefsync;
using namespace pictrove::testing;

namespace {

const SyncedKeys &KEYS = SAMPLE_KEYS;

// One value of each type a set can carry here: text, a whole number and a bool. `false` is in it
// on purpose, so that a switched-off value has to travel as a value and not as a missing key.
PrefSet sample_set()
{
    PrefSet set;
    set.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z"));
    set.insert(QStringLiteral("keys/drag_modifier"), QStringLiteral("meta"));
    // Quotes and the backslash need escaping in JSON, and U+1F600 takes two UTF-16 units, so a
    // slip in either direction of the conversion changes this value.
    set.insert(QStringLiteral("editor/font_family"), QStringLiteral("Grüße \"Ä\" \U0001F600\\"));
    set.insert(QStringLiteral("editor/pen_width"), 24);
    set.insert(QStringLiteral("editor/bold"), false);
    return set;
}

// What an exchange throws, as "message|revoked"; empty when it gave an answer.
QString failure(const Account &account, const std::optional<PrefSet> &set = std::nullopt)
{
    try {
        request(account, set);
    } catch (const SettingsError &e) {
        // The bar is appended even when nothing was revoked, so an error with an empty message
        // still gives "|" and differs from the empty text of an exchange that succeeded.
        return e.message() + (e.revoked() ? QStringLiteral("|revoked") : QStringLiteral("|"));
    }
    return {};
}

}  // namespace

// One service runs for the whole class. The tests share it, so each one signs in afresh, and
// init() and cleanup() put options, faults and the sign-in back around every test function and
// every data row.
class PrefSyncServiceTest : public QObject {
    Q_OBJECT

    PrefsService service_;
    // Not owned: it points into `service_` and is set once the service has started.
    DevServer *server_ = nullptr;

    Account sign_in_fresh() { return service_.sign_in_fresh(); }

private slots:
    void initTestCase()
    {
        private_data_dir();
        // A failed check leaves initTestCase() at once, and QtTest then runs none of the tests, so
        // they can use `server_` without a null check.
        QVERIFY2(service_.start(), qPrintable(service_.server->error()));
        server_ = service_.server.get();
    }
    void init()
    {
        // Reset before the test and not at its end, because a failed check returns early and would
        // leave a fault or the switched-off option to the next test.
        server_->clear_faults();
        server_->set_option(QStringLiteral("prefs"), QStringLiteral("1"));
    }
    // Runs after a failed test too. A test that has signed out itself gets here a second time.
    void cleanup() { sign_out(false); }

    void read_write_and_read_back()
    {
        const Account account = sign_in_fresh();
        // An account without a stored set.
        const Answer empty = request(account);
        QVERIFY(!empty.unsupported);
        QVERIFY(empty.updated_at.isEmpty());
        QVERIFY(empty.prefs.isEmpty());

        // A write sends the set as JSON text and gets the stored set and its stamp back.
        const PrefSet set = sample_set();
        const Answer written = request(account, set);
        QVERIFY(!written.updated_at.isEmpty());
        // The expected object goes through the JSON text as well, so both sides hold numbers in
        // the form the parser gives them.
        QCOMPARE(written.prefs, QJsonDocument::fromJson(set_text(set)).object());

        // Read back, the set is the same value for value: taken over, it has the same fingerprint.
        const Answer read = request(account);
        QCOMPARE(read.updated_at, written.updated_at);
        // Declared before `config` and so destroyed after it: the settings write their pending
        // values while the directory still exists.
        QTemporaryDir dir;
        Config config(std::make_unique<QSettings>(dir.filePath(QStringLiteral("other.conf")), QSettings::IniFormat));
        // apply() returns how many values it took over, here all five. One value refused for its
        // type would make it four.
        QCOMPARE(apply(config, KEYS, read.prefs), int(set.size()));
        QCOMPARE(collect(config, KEYS), set);
        QCOMPARE(fingerprint(collect(config, KEYS)), fingerprint(set));

        // Every write gets a new stamp; the service saw a read, a write and a read.
        const Answer again = request(account, set);
        // The set is the same as in the first write, so the stamp marks the write and not the
        // content.
        QVERIFY(again.updated_at != written.updated_at);
        const QJsonArray log = logged(*server_, PREFS_PATH, 4);
        // A read shows up as "-", a write as the exact text of set_text(). The comparison also
        // fixes the number of entries at four, without which the loop below could pass on an empty
        // log.
        QCOMPARE(sent_fields(log),
            QStringList({QStringLiteral("-"), QString::fromUtf8(set_text(set)), QStringLiteral("-"),
                QString::fromUtf8(set_text(set))}));
        for (const QJsonValue &r : log) {
            QCOMPARE(r.toObject().value(QStringLiteral("auth")).toString(), QStringLiteral("valid"));
            QCOMPARE(r.toObject().value(QStringLiteral("status")).toInt(), 200);
        }
    }

    void service_without_synchronisation()
    {
        const Account account = sign_in_fresh();
        // Switched off at the service, and one 404 through fault injection.
        server_->set_option(QStringLiteral("prefs"), QStringLiteral("0"));
        // A missing synchronisation comes back as an answer with a flag, for reads and writes
        // alike. An exception here would end the test.
        QVERIFY(request(account).unsupported);
        QVERIFY(request(account, sample_set()).unsupported);
        server_->set_option(QStringLiteral("prefs"), QStringLiteral("1"));
        // The fault is used up by the next exchange, so the last read of this test reaches the
        // service itself.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/prefs,status=404")) > 0);
        const Answer answer = request(account);
        QVERIFY(answer.unsupported);
        QVERIFY(answer.updated_at.isEmpty());
        QVERIFY(answer.prefs.isEmpty());
        // Nothing was stored by the refused write.
        QVERIFY(request(account).updated_at.isEmpty());
    }

    void refused_and_missing_sign_ins()
    {
        const Account account = sign_in_fresh();
        QVERIFY(server_->disconnect());
        QCOMPARE(failure(account, sample_set()),
            QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt.|revoked"));

        // Signed out locally meanwhile: the record a worker was handed has no token any more.
        sign_out(false);
        // `account` has not been touched since the first failure, yet the message is another one:
        // the sign-in is judged at the time of the exchange. Both cases count as revoked.
        QCOMPARE(failure(account), QStringLiteral("Nicht angemeldet.|revoked"));
    }

    // The text for the user comes from the description, then from the error code, then from the
    // bare status. A body that is not JSON gets its own message, even with status 200. Nothing
    // after the bar means that the sign-in stays valid.
    void error_answers_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("description") << "500"
                                     << R"({"error":"storage_failed","error_description":"Platte voll"})"
                                     << "Platte voll|";
        QTest::newRow("error only") << "429"
                                    << R"({"error":"slow_down"})"
                                    << "slow_down|";
        QTest::newRow("neither") << "503"
                                 << "{}"
                                 << "HTTP 503|";
        QTest::newRow("not JSON") << "502"
                                  << "<html>Bad Gateway</html>"
                                  << "Unerwartete Antwort vom Server (HTTP 502).|";
        QTest::newRow("200 that is not JSON") << "200"
                                              << "prefs=1"
                                              << "Unerwartete Antwort vom Server (HTTP 200).|";
    }
    void error_answers()
    {
        QFETCH(QString, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const Account account = sign_in_fresh();
        // Given as separate fields, since a body such as the first row's contains a comma, which
        // divides the fields in the one-line form. The content type claims JSON in every row, so
        // only the body can show that it is not.
        const int fault = server_->add_fault({{QStringLiteral("path"), PREFS_PATH}, {QStringLiteral("status"), status},
            {QStringLiteral("body"), body}, {QStringLiteral("content_type"), QStringLiteral("application/json")}});
        QVERIFY(fault > 0);
        QCOMPARE(failure(account), expected);
    }

    void answer_fields_of_other_types()
    {
        const Account account = sign_in_fresh();
        const QString body = QStringLiteral(R"({"prefs":["keys/undo","Ctrl+Q"],"updated_at":"2030-01-01"})");
        const int fault =
            server_->add_fault({{QStringLiteral("path"), PREFS_PATH}, {QStringLiteral("status"), QStringLiteral("200")},
                {QStringLiteral("body"), body}, {QStringLiteral("content_type"), QStringLiteral("application/json")}});
        QVERIFY(fault > 0);
        const Answer answer = request(account);
        // A list where an object belongs reads as an empty set and raises no error, while the
        // stamp beside it is still taken.
        QVERIFY(answer.prefs.isEmpty());
        QCOMPARE(answer.updated_at, QStringLiteral("2030-01-01"));
    }

    void service_out_of_reach()
    {
        Account account = sign_in_fresh();
        // Only the address changes. The sign-in stays valid, so the failure can come from the
        // connection alone.
        account.server = QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
        const QString message = failure(account);
        // The rest of the message depends on the system, so only its beginning is compared.
        QVERIFY2(message.startsWith(QStringLiteral("Ombrelo ist gerade nicht erreichbar: ")), qPrintable(message));
        // Not revoked: an outage must not look like a lost sign-in.
        QVERIFY(message.endsWith(QLatin1Char('|')));
    }
};

// Needs no display, but still provides the application object and event loop that Qt's networking
// relies on.
QTEST_GUILESS_MAIN(PrefSyncServiceTest)
#include "test_prefsync.moc"
