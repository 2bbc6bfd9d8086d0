// Session, upload and upload settings against a fake service inside the test, for the answers
// and timings that the real service does not give on demand.
#include "fake_service.h"
#include "service/account.h"
#include "service/token_store.h"
#include "service/upload_settings.h"
#include "service/uploader.h"
#include "support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QThread>
#include <QtTest>

#include <mutex>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Builds the JSON by plain joining without escaping, so the arguments must hold no quotes or
// backslashes. The default of 3600 is the figure that the expiry checks of the refresh tests add
// to now_s().
std::string refresh_answer(const std::string &access, const std::string &refresh, int expires_in = 3600)
{
    return "{\"access_token\": \"" + access + "\", \"refresh_token\": \"" + refresh +
        "\", \"expires_in\": " + std::to_string(expires_in) + "}";
}

// Writes a byte pattern, not a decodable picture; the uploads here need just a file of known size
// and content. An existing file of that name is overwritten, and the QFile is flushed and closed
// as it goes out of scope, so the content is written out by the time the caller gets the path.
QString write_image(const QString &name, int size)
{
    const QString path = QDir(data_dir()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray bytes(size, '\0');
    // The low byte of i * 31 repeats after 256 bytes; mixing in i >> 8 makes neighbouring blocks
    // differ. Byte 0 is 0x00, while byte 256 is 0x00 ^ 1 = 0x01. A shifted or repeated block in an
    // upload therefore shows up in a comparison.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31) ^ (i >> 8));
    file.write(bytes);
    return path;
}

}  // namespace

// Drives the sign-in, token, upload and settings functions against a FakeService that each test
// creates for itself. Qt Test runs the slots in the order of their declaration, which the upgrade
// test depends on, and calls initTestCase, cleanupTestCase and cleanup around them by name. State
// that outlasts a test is the account file, the token file, the log and whatever the process
// remembers, so a new test must not count on being signed in.
class SessionUnitTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the private data directory and the choice of token store
    // are in place before an account is written.
    void initTestCase()
    {
        private_data_dir();
        qputenv("PICTROVE_TOKEN_STORE", "file");
    }
    // Runs after the last test, so the log it reads covers the whole run, including the failures
    // that the tests provoke.
    void cleanupTestCase()
    {
        // No token ever reaches the log.
        const QString log = whole_log();
        // An empty log would let the search below pass without proving anything.
        QVERIFY(!log.isEmpty());
        for (const char *token : {"access-1", "access-2", "access-3", "refresh-1", "refresh-2", "secret-token-value"})
            QVERIFY2(!log.contains(QLatin1String(token)), token);
    }
    // Qt Test calls this after each test, failed ones too. Both files have to go: a left-over
    // account would be found by current() in the next test, and sign_in() would first revoke it at
    // its server. After the sign-out tests the files may already be gone, and remove() then just
    // returns false.
    void cleanup()
    {
        QFile::remove(account_file_path());
        QFile::remove(token_file_path());
    }

    // Runs first: the upgrade is tried once per process.
    void upgrade_is_tried_once_per_run()
    {
        FakeService service;
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 400, "{\"error\": \"unsupported_grant_type\"}");
        });
        // This account has no known expiry, and the request it causes is the upgrade grant, not a
        // refresh_token grant. The refusal with HTTP 400 must not cost the user the token that is
        // already there.
        const Account a = signed_in(service.url(), std::nullopt, false);
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
        const auto first = service.seen("/api/client/token");
        QCOMPARE(first.size(), std::size_t(1));
        QCOMPARE(first[0].fields, (std::map<std::string, std::string> {{"grant_type", UPGRADE_GRANT.toStdString()}}));
        // The upgrade proves itself with the old token in the header. A normal refresh does it the
        // other way round: the refresh token goes into the form and no Authorization header is
        // sent.
        QCOMPARE(first[0].authorization, std::string("Bearer access-1"));
        // The old token keeps working, and no second attempt is made in this run.
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
        // The second argument true asks for a different token, as is needed after a 401. With the
        // upgrade used up there is none, so the result is empty instead of the old token.
        QVERIFY(!access_token(a, true));
        QCOMPARE(service.seen("/api/client/token").size(), std::size_t(1));
    }

    // The two accounts bracket the margin: with 200 seconds left no request goes out, with 100
    // seconds left the token is renewed before it is handed over.
    void refreshed_within_the_margin()
    {
        FakeService service;
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-2", "refresh-2"));
        });
        // 200 seconds left: used as it is.
        Account a = signed_in(service.url(), 200);
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
        QVERIFY(service.seen().empty());
        // 100 seconds left: refreshed first.
        a = signed_in(service.url(), 100);
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-2")));
        const auto seen = service.seen("/api/client/token");
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].fields,
            (std::map<std::string, std::string> {{"grant_type", "refresh_token"}, {"refresh_token", "refresh-1"}}));
        QVERIFY(seen[0].authorization.empty());
        // The caller's copy of the account is not updated by a refresh, so the new expiry has to
        // be read from the stored record.
        const std::optional<Account> stored = current();
        QVERIFY(stored);
        // The references stay the same and just the tokens behind them change. That is why an
        // Account taken before a refresh can still be used to load the new tokens afterwards.
        QCOMPARE(stored->token_ref, a.token_ref);
        QCOMPARE(stored->refresh_ref, a.refresh_ref);
        // The expiry is worked out from the clock during the refresh, a little earlier than
        // now_s() here, hence the tolerance of 5 seconds.
        QVERIFY(qAbs(*stored->expires_at - (now_s() + 3600)) < 5);
        QCOMPARE(load_token(a.token_ref), std::optional<QString>(QStringLiteral("access-2")));
        QCOMPARE(load_token(a.refresh_ref), std::optional<QString>(QStringLiteral("refresh-2")));
        // Without an expiry the refresh is due at once; expires_in 0 counts as 3600.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-3", "refresh-3", 0));
        });
        a = signed_in(service.url(), std::nullopt);
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-3")));
        // If expires_in 0 were taken literally, the expiry would be about now and the difference
        // about 3600, far beyond the 5 seconds allowed.
        QVERIFY(qAbs(*current()->expires_at - (now_s() + 3600)) < 5);
    }

    // Separates two kinds of request for a token: the plain one may fall back to the present token
    // when the refresh fails, the one with true may not, since there the server has already turned
    // that token down.
    void failed_refresh_keeps_what_works()
    {
        FakeService service;
        LogWatch watch;
        // The server is away: the present token is still given.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            res.status = 503;
            res.set_content("<html>Wartung</html>", "text/html");
        });
        // With 10 seconds left the token is due for a refresh but still valid, which is what makes
        // handing it out after a failed refresh sensible.
        Account a = signed_in(service.url(), 10);
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
        QCOMPARE(
            watch.matching(QStringLiteral("WARNING"), QStringLiteral("Token erneuern nicht moeglich: ")).size(), 1);
        // Refused: the present token still, but nothing after a 401.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 400, "{\"error\": \"invalid_grant\"}");
        });
        QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
        QVERIFY(!access_token(a, true));
        // Asks for at least one line and not for an exact count, because two refused refreshes
        // come before it.
        QVERIFY(
            !watch.matching(QStringLiteral("INFO"), QStringLiteral("Token erneuern abgelehnt: HTTP 400 invalid_grant"))
                 .isEmpty());
        // The stored tokens are untouched.
        QCOMPARE(load_token(a.refresh_ref), std::optional<QString>(QStringLiteral("refresh-1")));
        // Without a refresh token nothing is given once the token is due.
        delete_token(a.refresh_ref);
        // The access token is still stored and has seconds to run, but without a refresh token a
        // due token is no longer given out.
        QVERIFY(!access_token(a));
        QCOMPARE(service.seen("/api/client/token").back().fields.at("refresh_token"), std::string());
        // Without an access token nothing at all, and no request.
        service.forget();
        delete_token(a.token_ref);
        QVERIFY(!access_token(a));
        QVERIFY(service.seen().empty());
    }

    // Answers with HTTP 200 and an unusable body count as failed refreshes: an array instead of an
    // object, a token that is a number, an empty token and text that is no JSON. The plain call
    // falls back to the old token and the forced one gives nothing.
    void odd_token_answers()
    {
        FakeService service;
        const Account a = signed_in(service.url(), 10);
        for (const std::string body :
            {"[\"access_token\"]", "{\"access_token\": 5}", "{\"access_token\": \"\"}", "nope"}) {
            // The body is captured by value because the handler stays registered after the loop
            // variable of this round is gone.
            service.on("/api/client/token",
                [body](const httplib::Request &, httplib::Response &res) { json_answer(res, 200, body); });
            QCOMPARE(access_token(a), std::optional<QString>(QStringLiteral("access-1")));
            QVERIFY(!access_token(a, true));
        }
        // An answer without refresh token replaces only the access token.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, "{\"access_token\": \"solo\"}");
        });
        // Compared exactly further down, with no tolerance: the answer carries no expires_in, and
        // the old expiry must stay as it is instead of being worked out again.
        const double before = *current()->expires_at;
        QCOMPARE(access_token(a, true), std::optional<QString>(QStringLiteral("solo")));
        QCOMPARE(*current()->expires_at, before);
        QCOMPARE(load_token(a.refresh_ref), std::optional<QString>(QStringLiteral("refresh-1")));
    }

    void authorized_retries_once_after_401()
    {
        FakeService service;
        const Account a = signed_in(service.url(), 3000);
        std::vector<QString> sent;
        // Makes a send function that records the token it is given and answers with the first
        // status once and the second one from then on. The count is the size of sent, so sent has
        // to be cleared before each case. The statuses are captured by value, as they are
        // parameters of the outer lambda, which has returned by the time of the call.
        auto sender = [&](int first_status, int second_status) {
            return [&sent, first_status, second_status](const QString &token) {
                sent.push_back(token);
                HttpResponse r;
                // The token has already been added, so a size of 1 means the first call.
                r.status = sent.size() == 1 ? first_status : second_status;
                return r;
            };
        };
        // A new token: sent again with it.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-2", "refresh-2"));
        });
        // access-1 is answered with 401, the refresh brings access-2, and the second call with it
        // gets 200. The caller sees just the last response.
        std::optional<HttpResponse> r = authorized(a, sender(401, 200));
        QCOMPARE(r->status, 200);
        QCOMPARE(sent, (std::vector<QString> {QStringLiteral("access-1"), QStringLiteral("access-2")}));
        // A second 401 goes to the caller.
        sent.clear();
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-3", "refresh-3"));
        });
        r = authorized(a, sender(401, 401));
        QCOMPARE(r->status, 401);
        QCOMPARE(sent.size(), std::size_t(2));
        // The same token again, or none: not sent a second time.
        sent.clear();
        // At this point access-3 is already stored. The refresh succeeds, but it returns the token
        // that was just refused, and sending that again could not help. The new refresh token
        // makes no difference.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-3", "refresh-4"));
        });
        r = authorized(a, sender(401, 200));
        QCOMPARE(r->status, 401);
        QCOMPARE(sent.size(), std::size_t(1));
        sent.clear();
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 400, "{\"error\": \"invalid_grant\"}");
        });
        r = authorized(a, sender(401, 200));
        QCOMPARE(r->status, 401);
        QCOMPARE(sent.size(), std::size_t(1));
        // No usable token: nothing is sent.
        sent.clear();
        delete_token(a.token_ref);
        // An empty result means that no request was made at all, which a caller can tell apart
        // from a response with status 401.
        QVERIFY(!authorized(a, sender(200, 200)));
        QVERIFY(sent.empty());
    }

    // The handler runs while access_token() is waiting for its answer, so sign_out() has to be
    // able to finish in the middle of a refresh. The refresh must then notice that the account is
    // gone: writing its tokens would leave credentials on disk for a user who has signed out.
    void refresh_does_not_undo_a_sign_out()
    {
        FakeService service;
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            // The user signs out while the refresh is on its way.
            sign_out(false);
            json_answer(res, 200, refresh_answer("access-2", "refresh-2"));
        });
        const Account a = signed_in(service.url(), 10);
        // The server did issue access-2, yet it is not handed out, because the account it belongs
        // to no longer exists.
        QVERIFY(!access_token(a));
        QVERIFY(!current());
        QVERIFY(!load_token(a.token_ref));
        QVERIFY(!load_token(a.refresh_ref));
    }

    void sign_in_stores_the_record()
    {
        FakeService service;
        QJsonObject result {{QStringLiteral("access_token"), QStringLiteral("A")},
            {QStringLiteral("refresh_token"), QStringLiteral("R")}, {QStringLiteral("expires_in"), 600},
            {QStringLiteral("account"), QStringLiteral("anna")}, {QStringLiteral("device"), QStringLiteral("Werkbank")},
            {QStringLiteral("server"), service.url()}};
        const Account a = sign_in(result);
        QCOMPARE(current(), std::optional<Account>(a));
        QCOMPARE(a.server, service.url());
        QCOMPARE(a.account, QStringLiteral("anna"));
        // The sign-in result names no upload_url, so the address is made from the server and the
        // standard path.
        QCOMPARE(a.upload_url, service.url() + QStringLiteral("/api/upload"));
        // The record holds just a reference to the token, 32 lowercase hexadecimal digits; the
        // token itself is loaded through it. The refresh token's reference is the same with a
        // suffix.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a.token_ref).hasMatch());
        QCOMPARE(a.refresh_ref, a.token_ref + QStringLiteral("-refresh"));
        QVERIFY(qAbs(*a.expires_at - (now_s() + 600)) < 5);
        QCOMPARE(load_token(a.token_ref), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(load_token(a.refresh_ref), std::optional<QString>(QStringLiteral("R")));
        // With no earlier account there is nothing to revoke, so a first sign-in causes no
        // request.
        QVERIFY(service.seen().empty());

        // A second sign-in signs the first device out at the server first.
        result.insert(QStringLiteral("access_token"), QStringLiteral("B"));
        result.remove(QStringLiteral("refresh_token"));
        result.insert(QStringLiteral("upload_url"), QStringLiteral("/custom/upload"));
        // A value of the wrong type is treated like a missing one: the array gives an empty
        // account name and the sign-in still goes through.
        result.insert(QStringLiteral("account"), QJsonArray {1});
        const Account b = sign_in(result);
        const auto revoked = service.seen("/api/client/revoke");
        QCOMPARE(revoked.size(), std::size_t(1));
        QCOMPARE(revoked[0].authorization, std::string("Bearer A"));
        QVERIFY(!load_token(a.token_ref));
        QVERIFY(!load_token(a.refresh_ref));
        // Each sign-in makes a fresh reference, so removing the first device's tokens cannot hit
        // those of the second.
        QVERIFY(b.token_ref != a.token_ref);
        QVERIFY(b.refresh_ref.isEmpty());
        // The result still contains expires_in 600, as just refresh_token was taken out. Without a
        // refresh token the expiry is not recorded.
        QVERIFY(!b.expires_at);
        QVERIFY(b.account.isEmpty());
        // An address that starts with a slash is completed with the server's address.
        QCOMPARE(b.upload_url, service.url() + QStringLiteral("/custom/upload"));
        // An upload address of another kind is not taken.
        result.insert(QStringLiteral("upload_url"), QStringLiteral("file:///etc/passwd"));
        QCOMPARE(sign_in(result).upload_url, service.url() + QStringLiteral("/api/upload"));
    }

    // With false the sign-out stays local: the account file and both tokens go and the server is
    // not told. A further sign_out(true) finds no account and so has no token to revoke.
    void sign_out_without_revocation()
    {
        FakeService service;
        const Account a = signed_in(service.url(), 3000);
        sign_out(false);
        QVERIFY(!current());
        QVERIFY(!QFile::exists(account_file_path()));
        QVERIFY(!load_token(a.token_ref));
        QVERIFY(!load_token(a.refresh_ref));
        QVERIFY(service.seen().empty());
        sign_out(true);  // nothing to do any more
        QVERIFY(service.seen().empty());
    }

    // The second argument false makes sign_out() wait for the server, so the requests can be
    // counted directly after it.
    void sign_out_with_revocation()
    {
        FakeService service;
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-2", "refresh-2"));
        });
        service.on("/api/client/revoke", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
        // A token that is still good is revoked as it is.
        Account a = signed_in(service.url(), 3000);
        sign_out(true, false);
        QVERIFY(!current());
        auto seen = service.seen();
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].path, std::string("/api/client/revoke"));
        QCOMPARE(seen[0].authorization, std::string("Bearer access-1"));
        // The token to revoke travels in the header alone; the form is empty.
        QVERIFY(seen[0].fields.empty());
        // A due token is refreshed first and the new one revoked, without storing it.
        service.forget();
        // 60 seconds left is inside the refresh margin, which gives two requests in a fixed order:
        // first the new token, then its revocation. Revoking access-1 would leave the freshly
        // issued access-2 valid.
        a = signed_in(service.url(), 60);
        sign_out(true, false);
        seen = service.seen();
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].path, std::string("/api/client/token"));
        QCOMPARE(seen[1].authorization, std::string("Bearer access-2"));
        QVERIFY(!current());
        QVERIFY(!load_token(a.token_ref));
    }

    // The handler takes 300 ms and the limit is 250 ms, so a sign-out that waited for the server
    // would fail the timing check. The local data must be gone before the server has answered.
    void sign_out_in_the_background()
    {
        FakeService service;
        service.on("/api/client/revoke", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.status = 200;
        });
        const Account a = signed_in(service.url(), 3000);
        QElapsedTimer timer;
        timer.start();
        sign_out(true, true);
        QVERIFY(timer.elapsed() < 250);  // signed out locally at once
        QVERIFY(!current());
        QVERIFY(!load_token(a.token_ref));
        // Without this wait the count could be taken before the request arrives, and the service
        // could be destroyed while the request is still running.
        wait_for_revoke();
        QCOMPARE(service.seen("/api/client/revoke").size(), std::size_t(1));
    }

    // The connection to the closed port fails. revoke() reports that with a single warning and
    // throws nothing, and the token must not appear in the message.
    void revocation_failure_is_only_logged()
    {
        LogWatch watch;
        revoke(QStringLiteral("http://127.0.0.1:%1").arg(closed_port()), QStringLiteral("secret-token-value"));
        const QStringList lines =
            watch.matching(QStringLiteral("WARNING"), QStringLiteral("Abmelden beim Server nicht möglich: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY(!lines[0].contains(QStringLiteral("secret-token-value")));
    }

    void upload_answers()
    {
        FakeService service;
        const Account a = signed_in(service.url(), 3000);
        const QString path = write_image(QStringLiteral("shot.png"), 5000);
        const std::string page = "<!doctype html><html><head><title>Interner Fehler</title></head><body><h1>Wartung"
                                 "</h1><img src=\"a.png\"><p>" +
            std::string(2000, 'x') + "</p></body></html>";
        // One answer of the server with the result that upload_file() must make of it.
        struct Case {
            int status;
            std::string body;
            std::string content_type;
            bool success;
            QString text;
        };
        // Error answers: what a JSON object describes, an HTML page's text without markup, else
        // the body; at most 200 characters.
        const std::vector<Case> cases = {
            {200, "<a href=\"https://o.example/Ab3\">https://o.example/Ab3</a>", "text/html", true,
                QStringLiteral("https://o.example/Ab3")},
            {200, "Danke!", "text/html", true, UPLOAD_NO_ADDRESS},
            {200, "", "text/html", true, UPLOAD_NO_ADDRESS},
            {500, page, "text/html", false,
                QStringLiteral("Upload fehlgeschlagen (HTTP 500): Wartung ") + QString(192, QLatin1Char('x'))},
            {502, "<html><body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>",
                "text/plain", false, QStringLiteral("Upload fehlgeschlagen (HTTP 502): 502 Bad Gateway nginx")},
            {503, R"({"error":"injected_fault","error_description":"Wartung l\u00e4uft","message":"nein"})",
                "application/json", false, QStringLiteral("Upload fehlgeschlagen (HTTP 503): Wartung läuft")},
            {413, R"({"message":"Datei zu  groß"})", "application/json", false,
                QStringLiteral("Upload fehlgeschlagen (HTTP 413): Datei zu groß")},
            {400, R"({"error":"bad_request"})", "application/json", false,
                QStringLiteral("Upload fehlgeschlagen (HTTP 400): {\"error\":\"bad_request\"}")},
            {413, "zu groß", "text/plain", false, QStringLiteral("Upload fehlgeschlagen (HTTP 413): zu groß")},
            {500, std::string(300, 'y'), "text/plain", false,
                QStringLiteral("Upload fehlgeschlagen (HTTP 500): ") + QString(200, QLatin1Char('y'))},
        };
        for (const Case &c : cases) {
            service.on("/api/upload", [c](const httplib::Request &, httplib::Response &res) {
                res.status = c.status;
                res.set_content(c.body, c.content_type);
            });
            const UploadResult r = upload_file(path, a);
            QCOMPARE(r.success, c.success);
            QCOMPARE(r.text, c.text);
        }
        const auto uploads = service.seen("/api/upload");
        QCOMPARE(uploads.back().authorization, std::string("Bearer access-1"));
        // An ordinary upload consists of the file part alone; the link field is added when a
        // direct link is asked for.
        QCOMPARE(uploads.back().part_names, (std::vector<std::string> {"file"}));
        QCOMPARE(uploads.back().file.size(), std::size_t(5000));
    }

    // The transfer time is rounded up to whole seconds: 1 byte and 50000 bytes both give 30 + 1 =
    // 31, and 25000000 / 50000 = 500 gives 530.
    void upload_time_limit_grows_with_the_file()
    {
        // 30 s, plus the time the file needs at 50 KB/s.
        QCOMPARE(upload_time_limit_s(0), 30);
        QCOMPARE(upload_time_limit_s(1), 31);
        QCOMPARE(upload_time_limit_s(50000), 31);
        QCOMPARE(upload_time_limit_s(25000000), 530);
    }

    // The flag is set after 300 ms while the server holds its answer back for 3000 ms. Finishing
    // within 2500 ms shows that the running request is broken off, and not that the flag is looked
    // at once the answer is in.
    void upload_can_be_stopped()
    {
        FakeService service;
        service.on("/api/upload", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            res.set_content("https://o.example/late", "text/plain");
        });
        const Account a = signed_in(service.url(), 3000);
        std::atomic_bool cancel {false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        QElapsedTimer timer;
        timer.start();
        const UploadResult r = upload_file(write_image(QStringLiteral("halt.png"), 100), a, false, &cancel);
        // Joined before the first check on purpose: a failing QVERIFY returns from the function,
        // and destroying a std::thread that has not been joined ends the whole process.
        canceller.join();
        QVERIFY(!r.success);
        QCOMPARE(r.text, UPLOAD_CANCELLED);
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    }

    void upload_asks_for_a_direct_link()
    {
        FakeService service;
        service.on("/api/upload", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content("https://o.example/p/Ab3.png", "text/plain");
        });
        const Account a = signed_in(service.url(), 3000);
        const UploadResult r = upload_file(write_image(QStringLiteral("d.png"), 100), a, true);
        QVERIFY(r.success);
        QCOMPARE(r.text, QStringLiteral("https://o.example/p/Ab3.png"));
        QCOMPARE(service.seen("/api/upload")[0].fields.at("link"), std::string("direct"));
    }

    // The first attempt uses up the file's content, so the retry has to start from the beginning
    // again. Comparing both uploads with all 400000 bytes would catch an empty or shortened second
    // one.
    void upload_refreshes_after_401_and_sends_the_file_again()
    {
        FakeService service;
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200, refresh_answer("access-2", "refresh-2"));
        });
        service.on("/api/upload", [](const httplib::Request &req, httplib::Response &res) {
            if (req.get_header_value("Authorization") != "Bearer access-2") {
                json_answer(res, 401, "{\"error\": \"invalid_token\"}");
                return;
            }
            res.set_content("https://o.example/Zz9", "text/plain");
        });
        const Account a = signed_in(service.url(), 3000);
        const QString path = write_image(QStringLiteral("twice.png"), 400000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string bytes = file.readAll().toStdString();
        const UploadResult r = upload_file(path, a);
        QVERIFY(r.success);
        QCOMPARE(r.text, QStringLiteral("https://o.example/Zz9"));
        const auto uploads = service.seen("/api/upload");
        QCOMPARE(uploads.size(), std::size_t(2));
        QVERIFY(uploads[0].file == bytes);
        QVERIFY(uploads[1].file == bytes);
        // Refused again after the refresh: the device is disconnected.
        service.on("/api/upload", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 401, "{\"error\": \"invalid_token\"}");
        });
        // The token handler still answers access-2, which is already the stored token, so the
        // refresh brings nothing new and the 401 is reported as a disconnected device.
        QCOMPARE(upload_file(path, a).text, REVOKED);
    }

    void upload_failures()
    {
        FakeService service;
        const Account a = signed_in(service.url(), 3000);
        LogWatch watch;
        // This name is not written by any test here. The upload must fail while opening the file,
        // with the system's reason in the text and without a request.
        UploadResult r = upload_file(QDir(data_dir()).filePath(QStringLiteral("removed.png")), a);
        QVERIFY(!r.success);
        QVERIFY2(r.text.startsWith(QStringLiteral("Upload fehlgeschlagen: ")), qPrintable(r.text));
        QVERIFY(r.text.contains(QStringLiteral("No such file or directory")));
        QCOMPARE(watch.matching(QStringLiteral("ERROR"), QStringLiteral("Upload-Fehler: ")).size(), 1);
        QVERIFY(service.seen("/api/upload").empty());

        // Just the upload address of the copy is changed; its token references still lead to the
        // stored tokens, so the failure comes from the connection and not from a missing sign-in.
        Account away = a;
        away.upload_url = QStringLiteral("http://127.0.0.1:%1/api/upload").arg(closed_port());
        r = upload_file(write_image(QStringLiteral("x.png"), 10), away);
        QVERIFY(!r.success);
        QVERIFY(r.text.startsWith(QStringLiteral("Upload fehlgeschlagen: ")));

        delete_token(a.token_ref);
        r = upload_file(write_image(QStringLiteral("x.png"), 10), a);
        // A missing token has its own text without the usual failure prefix, so it can be told
        // apart from a failed transfer.
        QCOMPARE(r.text, NOT_SIGNED_IN);
    }

    // A call without values reads the settings; a call with values sends exactly those that were
    // passed. The functions do not compare with the present state: 30 days is sent although the
    // server has just reported 30.
    void upload_settings_sends_only_what_changed()
    {
        FakeService service;
        service.on("/api/client/settings", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 200,
                "{\"domain\": \"o.example\", \"domains\": [\"o.example\", 7, \"b.example\"], \"retention_days\": 30,"
                " \"premium\": true}");
        });
        const Account a = signed_in(service.url(), 3000);
        UploadSettings s = upload_settings(a);
        QCOMPARE(s.domain, QStringLiteral("o.example"));
        // The 7 in the list is no string and is dropped, while the entries around it keep their
        // order.
        QCOMPARE(s.domains, (QStringList {QStringLiteral("o.example"), QStringLiteral("b.example")}));
        QCOMPARE(s.retention_days, 30);
        // The answer contains no limits, so these two are the defaults.
        QCOMPARE(s.retention_min, 1);
        QCOMPARE(s.retention_max, 365);
        QVERIFY(s.premium);
        s = upload_settings(a, std::nullopt, 30);
        upload_settings(a, QStringLiteral("b.example"), std::nullopt);
        upload_settings(a, QStringLiteral("b.example"), 7);
        const auto seen = service.seen("/api/client/settings");
        QCOMPARE(seen.size(), std::size_t(4));
        QVERIFY(seen[0].fields.empty());
        QCOMPARE(seen[1].fields, (std::map<std::string, std::string> {{"retention_days", "30"}}));
        QCOMPARE(seen[2].fields, (std::map<std::string, std::string> {{"domain", "b.example"}}));
        QCOMPARE(
            seen[3].fields, (std::map<std::string, std::string> {{"domain", "b.example"}, {"retention_days", "7"}}));
        QCOMPARE(seen[3].authorization, std::string("Bearer access-1"));
    }

    // Qt Test pairs this with upload_settings_errors by its name and runs that test once for each
    // row. The rows show the order in which a message is chosen: error_description, then error,
    // then the bare status. A body that is no JSON object, or a 200 without retention_days, is
    // reported as an unexpected answer. Among these rows just the 401 counts as revoked.
    void upload_settings_errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("401") << 401 << QByteArray("{}") << "Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."
                             << true;
        QTest::newRow("html") << 502 << QByteArray("<html>") << "Unerwartete Antwort vom Server (HTTP 502)." << false;
        QTest::newRow("description") << 400
                                     << QByteArray("{\"error\": \"bad\", \"error_description\": \"Domain unbekannt\"}")
                                     << "Domain unbekannt" << false;
        QTest::newRow("error") << 400 << QByteArray("{\"error\": \"bad_domain\"}") << "bad_domain" << false;
        QTest::newRow("status") << 500 << QByteArray("{}") << "HTTP 500" << false;
        QTest::newRow("200 of the wrong shape")
            << 200 << QByteArray("[]") << "Unerwartete Antwort vom Server (HTTP 200)." << false;
        QTest::newRow("200 without retention")
            << 200 << QByteArray("{\"domain\": \"x\"}") << "Unerwartete Antwort vom Server (HTTP 200)." << false;
    }
    void upload_settings_errors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, revoked);
        FakeService service;
        // Captures by reference are fine here because status and body are declared before the
        // service and so outlive it.
        service.on("/api/client/settings",
            [&](const httplib::Request &, httplib::Response &res) { json_answer(res, status, body.toStdString()); });
        // The refresh is refused, so the row with 401 cannot be rescued by a new token and has to
        // reach the caller as an error.
        service.on("/api/client/token", [](const httplib::Request &, httplib::Response &res) {
            json_answer(res, 400, "{\"error\": \"invalid_grant\"}");
        });
        const Account a = signed_in(service.url(), 3000);
        try {
            upload_settings(a);
            // QFAIL records the failure and returns from the function; it does not throw, so the
            // catch below does not swallow it.
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.revoked(), revoked);
        }
    }

    void upload_settings_without_sign_in_or_server()
    {
        FakeService service;
        Account a = signed_in(service.url(), 3000);
        // The settings address follows the account's server, whereas uploads go to upload_url. An
        // unreachable server must not look like a lost sign-in, so revoked() stays false, while
        // the missing token further down sets it.
        a.server = QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
        try {
            upload_settings(a);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Ombrelo ist gerade nicht erreichbar: ")));
            QVERIFY(!e.revoked());
        }
        delete_token(a.token_ref);
        try {
            upload_settings(a);
            QFAIL("no error");
        } catch (const SettingsError &e) {
            QCOMPARE(e.message(), QStringLiteral("Nicht angemeldet."));
            QVERIFY(e.revoked());
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SessionUnitTest)
#include "test_session_unit.moc"
