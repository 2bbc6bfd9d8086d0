// The local service across restarts and kills, and its fault injection and control endpoint.
#include "devserver_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace pictrove::testing;

// Runs real server processes and checks what they keep, refuse and record when something goes
// wrong. Each test builds its own DevServer, so no state passes between tests, and signs in first
// where it needs a token. Answers are judged by HTTP status and JSON error code, and the control
// endpoint's state and request log show what happened inside. The two survival tests share one
// helper and differ in how the server goes down. Faults are used up by the requests that match
// them, so the order of requests after adding a fault is part of what is tested.
class DevserverRobustnessTest : public QObject {
    Q_OBJECT

    // Puts state of every kind into the server, restarts it as `how` says and checks it all.
    void check_state_survives(bool kill)
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        // Kept for the comparison after the restart: the link and the open sign-in page were
        // issued under this address and are used again later.
        const int port = server.port();
        const QJsonObject first = sign_in(server);
        // Rotate once, so that a dead refresh token is part of the state.
        const QString dead_refresh = first.value(QStringLiteral("refresh_token")).toString();
        // The refresh returns a new pair. From here on the live tokens come from this answer, and
        // dead_refresh must stay refused.
        const QJsonObject tokens = refresh(server, dead_refresh).json();
        const QString token = access_of(tokens);
        QVERIFY(!token.isEmpty());
        // A second sign-in gives a separate device. Revoking it leaves the first token usable and
        // adds a revoked token to the state.
        const QJsonObject revoked = sign_in(server);
        QCOMPARE(server.post_form(QStringLiteral("/api/client/revoke"), {}, access_of(revoked)).status, 200);
        const QByteArray bytes = png(40, 30);
        const QString link =
            first_link(server.post_file(QStringLiteral("/api/upload"), bytes, "a.png", {}, token).body);
        QVERIFY(!link.isEmpty());
        QCOMPARE(settings_call(server, token, {{QStringLiteral("retention_days"), QStringLiteral("7")}}).status, 200);
        const QString stamp = server
                                  .post_form(QStringLiteral("/api/client/prefs"),
                                      {{QStringLiteral("prefs"), QStringLiteral(R"({"keys/undo":"Ctrl+Z"})")}}, token)
                                  .json()
                                  .value(QStringLiteral("updated_at"))
                                  .toString();
        QVERIFY(server.set_option(QStringLiteral("premium"), QStringLiteral("1")));
        // A browser sign-in whose page is open while the server goes away.
        QVERIFY(server.set_option(QStringLiteral("auto_approve"), QStringLiteral("0")));
        // The pair must outlive the restart on the test's side too: the challenge goes out now,
        // the verifier is sent in the very last step.
        const Pkce pkce = make_pkce();
        const HttpAnswer page = http_get(connect_url(server, pkce.challenge));
        // With automatic approval off the service answers with a page (200). With it on, the same
        // address would redirect at once (302) and no request would be left open.
        QCOMPARE(page.status, 200);

        if (kill) {
            // No orderly shutdown happens here, so whatever the checks below find must have been
            // stored before the kill, at the latest when each change was answered.
            server.kill();
            QVERIFY2(server.start(), qPrintable(server.error()));
        } else {
            QVERIFY2(server.restart(), qPrintable(server.error()));
        }
        QCOMPARE(server.port(), port);

        QCOMPARE(settings_call(server, token).status, 200);
        // The revocation must be remembered as well. A server that kept the token but forgot it
        // was revoked would answer 200.
        QCOMPARE(settings_call(server, access_of(revoked)).status, 401);
        // Presenting the dead token here also shows that it does no harm: the live access token
        // and the live refresh token are both used successfully further down.
        QCOMPARE(error_of(refresh(server, dead_refresh)), QStringLiteral("invalid_grant"));
        const QJsonObject settings = settings_call(server, token).json();
        QCOMPARE(settings.value(QStringLiteral("retention_days")).toInt(), 7);
        QCOMPARE(settings.value(QStringLiteral("premium")).toBool(), true);
        const HttpAnswer file = http_get(link);
        QCOMPARE(file.status, 200);
        const QJsonObject gallery =
            server.post_form(QStringLiteral("/api/client/images"), {{QStringLiteral("page"), "1"}}, token).json();
        QCOMPARE(gallery.value(QStringLiteral("total")).toInt(), 1);
        const QJsonObject prefs = server.post_form(QStringLiteral("/api/client/prefs"), {}, token).json();
        // The time stamp must be the very one returned when the preferences were stored, so
        // loading the state may not count as a new change.
        QCOMPARE(prefs.value(QStringLiteral("updated_at")).toString(), stamp);
        QCOMPARE(prefs.value(QStringLiteral("prefs")).toObject().value(QStringLiteral("keys/undo")).toString(),
            QStringLiteral("Ctrl+Z"));
        // The checks after this one do not use the earlier access token, so they do not depend on
        // what a rotation does to it.
        const QJsonObject renewed = refresh(server, tokens.value(QStringLiteral("refresh_token")).toString()).json();
        QCOMPARE(settings_call(server, access_of(renewed)).status, 200);

        // The page opened before still leads to a sign-in.
        QRegularExpression re(QStringLiteral("name=\"request\" value=\"([^\"]*)\""));
        // Takes the hidden request value out of the page fetched before the restart. Without a
        // match captured(1) is empty, and the post below would not lead to the expected redirect.
        const QString request = re.match(QString::fromUtf8(page.body)).captured(1);
        const HttpAnswer decided = server.post_form(QStringLiteral("/connect"),
            {{QStringLiteral("request"), request}, {QStringLiteral("decision"), QStringLiteral("allow")}});
        QCOMPARE(decided.status, 302);
        const QString code = redirect_params(decided.location).value(QStringLiteral("code"));
        // Succeeds only if the challenge from before the restart was kept with the open request,
        // because the verifier is checked against it.
        QCOMPARE(exchange_code(server, code, pkce.verifier).status, 200);
    }

private slots:
    // A failing QVERIFY or QCOMPARE returns from the helper, not from the slot. Code added after
    // the call would still run, so it would have to ask QTest::currentTestFailed() first.
    void state_survives_a_restart() { check_state_survives(false); }
    void state_survives_a_kill() { check_state_survives(true); }

    void unreadable_state_stops_the_start()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // The server has to be down before its file is overwritten, otherwise it could write its
        // own state over the damaged text.
        server.stop();
        const QString path = server.data_dir() + QStringLiteral("/state.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{ kaputt");
        // Flushes the text to disk before the server reads it, and frees the QFile object, which
        // is opened a second time below.
        file.close();
        // A damaged file must make the start fail. Beginning with an empty state instead would
        // silently drop accounts and tokens.
        QVERIFY(!server.start());
        QVERIFY(!server.running());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The failed start must leave the file byte for byte as it was, so that its contents can
        // still be rescued by hand.
        QCOMPARE(file.readAll(), QByteArray("{ kaputt"));
    }

    void a_state_that_cannot_be_written_is_no_success()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject tokens = sign_in(server);
        const QString token = access_of(tokens);
        // A folder in the state file's place: the replacement cannot be renamed over it.
        const QString path = server.data_dir() + QStringLiteral("/state.json");
        // The removal succeeds only if the file exists, so this also shows that the sign-in has
        // already been written to disk.
        QVERIFY(QFile::remove(path));
        // The inner folder keeps the blocking one from being empty, so it cannot be removed with a
        // simple rmdir either.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/blocked")));
        const HttpAnswer refused =
            settings_call(server, token, {{QStringLiteral("retention_days"), QStringLiteral("9")}});
        QCOMPARE(refused.status, 500);
        QCOMPARE(error_of(refused), QStringLiteral("storage_failed"));
        const HttpAnswer upload = server.post_file(QStringLiteral("/api/upload"), png(40, 30), "a.png", {}, token);
        QCOMPARE(upload.status, 500);
        // Besides the status, the body must not offer a link to an image that was not recorded.
        QVERIFY(first_link(upload.body).isEmpty());
        // New tokens that could not be stored are not handed out.
        const HttpAnswer renewed = refresh(server, tokens.value(QStringLiteral("refresh_token")).toString());
        QCOMPARE(renewed.status, 500);
        QCOMPARE(error_of(renewed), QStringLiteral("storage_failed"));
        QVERIFY(access_of(renewed.json()).isEmpty());
        // Clears the way again while the same server process keeps running. The next call must
        // then succeed without a restart and with the old access token, which the failed refresh
        // has not invalidated.
        QVERIFY(QDir(path).removeRecursively());
        QCOMPARE(settings_call(server, token, {{QStringLiteral("retention_days"), QStringLiteral("9")}}).status, 200);
        // The folder of the same name is gone by now, so an existing path means that the state
        // file was written anew.
        QVERIFY(QFile::exists(path));
        // The refused upload left nothing behind.
        const QJsonObject gallery =
            server.post_form(QStringLiteral("/api/client/images"), {{QStringLiteral("page"), "1"}}, token).json();
        QCOMPARE(gallery.value(QStringLiteral("total")).toInt(), 0);
        // Looks at the disk as well as the gallery, because an image file without an entry would
        // not show up in the total. A missing folder also yields an empty list and passes.
        QCOMPARE(QDir(server.data_dir() + QStringLiteral("/images")).entryList(QDir::Files).size(), 0);
    }

    void a_taken_port_is_not_shared()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // The second process gets a data folder of its own, so the port is the one thing the two
        // compete for. The folder is declared before the process and is therefore destroyed after
        // it.
        QTemporaryDir dir;
        QProcess second;
        second.start(devserver_binary(),
            {QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--data"), dir.path(),
                QStringLiteral("--quiet")});
        // Returns false if the process is still running after 10 seconds, which would mean that it
        // accepted the port, and also if the program could not be started at all.
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(second.exitCode() != 0);
        // The first server must still answer after the clash.
        QCOMPARE(server.get(QStringLiteral("/__dev/state")).status, 200);
    }

    void status_fault_for_the_next_requests()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // A positive return value means the fault was accepted; a refused one gives -1. With
        // count=2 it covers the first two matching requests and the third goes through.
        QVERIFY(server.add_fault(QStringLiteral("path=/api/client/device,status=503,count=2")) > 0);
        const FormFields fields = {{QStringLiteral("client_id"), CLIENT}, {QStringLiteral("device_name"), "x"}};
        for (int i = 0; i < 2; ++i) {
            const HttpAnswer answer = server.post_form(QStringLiteral("/api/client/device"), fields);
            QCOMPARE(answer.status, 503);
            QCOMPARE(error_of(answer), QStringLiteral("injected_fault"));
        }
        QCOMPARE(server.post_form(QStringLiteral("/api/client/device"), fields).status, 200);
        const QJsonArray log = logged_requests(server, QStringLiteral("/api/client/device"), 3);
        // Refused requests are logged too, in order: two with the fault's name and status 503,
        // then one without a fault, whose missing value reads as an empty string.
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0).toObject().value(QStringLiteral("fault")).toString(), QStringLiteral("status"));
        QCOMPARE(log.at(1).toObject().value(QStringLiteral("status")).toInt(), 503);
        QCOMPARE(log.at(2).toObject().value(QStringLiteral("fault")).toString(), QString());
        // A fault that has been used up disappears from the list instead of staying there with a
        // count of zero.
        QVERIFY(server.state().value(QStringLiteral("faults")).toArray().isEmpty());
    }

    void fault_from_the_command_line_with_body()
    {
        // The first fault names no count and hits one request, as the two uploads at the end show.
        // The second is limited by path pattern, method and count.
        DevServer server({QStringLiteral("--fault"),
            QStringLiteral("path=/api/upload,status=500,content_type=text/html,body=<html>Fehler</html>"),
            QStringLiteral("--fault"), QStringLiteral("path=/api/client/*,method=POST,status=429,count=2"),
            QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        // The page is not caught (GET, other path); the code exchange is, twice.
        const Pkce pkce = make_pkce();
        const QString code = redirect_params(approve_connect(connect_url(server, pkce.challenge))).value("code");
        QVERIFY(!code.isEmpty());
        // An exchange that reaches the token handler uses the code up. The same code still works
        // on the third attempt, so an injected answer is given before the handler sees the
        // request.
        QCOMPARE(exchange_code(server, code, pkce.verifier).status, 429);
        QCOMPARE(exchange_code(server, code, pkce.verifier).status, 429);
        const HttpAnswer tokens = exchange_code(server, code, pkce.verifier);
        QCOMPARE(tokens.status, 200);
        const HttpAnswer failed =
            server.post_file(QStringLiteral("/api/upload"), png(40, 30), "a.png", {}, access_of(tokens.json()));
        QCOMPARE(failed.status, 500);
        // Body and content type come from the fault definition, in place of the usual JSON error.
        // A client has to cope with such an answer from a proxy.
        QCOMPARE(failed.body, QByteArray("<html>Fehler</html>"));
        QVERIFY(failed.content_type.startsWith(QLatin1String("text/html")));
        QCOMPARE(
            server.post_file(QStringLiteral("/api/upload"), png(40, 30), "a.png", {}, access_of(tokens.json())).status,
            200);
    }

    void fault_until_cleared()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // A count of -1 never runs out, so the fault stays until it is cleared.
        QVERIFY(server.add_fault(QStringLiteral("path=*,status=503,count=-1")) > 0);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(http_get(server.url() + QStringLiteral("/gallery")).status, 503);
        // The fault matches every path, yet this query for the state is answered: the control
        // endpoint is exempt. Otherwise the fault could not be cleared any more.
        QCOMPARE(server.state().value(QStringLiteral("faults")).toArray().size(), 1);
        QVERIFY(server.clear_faults());
        QCOMPARE(http_get(server.url() + QStringLiteral("/gallery")).status, 200);
    }

    void delay_and_drop()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // A fault with a delay and no status lets the request through to its normal answer, just
        // later. The path is compared without the query, since the request below carries one.
        QVERIFY(server.add_fault({{QStringLiteral("path"), QStringLiteral("/changelog")},
                    {QStringLiteral("delay_ms"), QStringLiteral("400")}}) > 0);
        QElapsedTimer clock;
        clock.start();
        const HttpAnswer slow = http_get(server.url() + QStringLiteral("/changelog?app=pictrove"));
        // The clock starts before the request is sent, so the elapsed time can exceed the delay
        // but not fall below it.
        QVERIFY(clock.elapsed() >= 400);
        QCOMPARE(slow.status, 200);
        QVERIFY(slow.body.contains("Pictrove Desktop"));

        QVERIFY(server.add_fault(QStringLiteral("path=/api/client/token,drop=1")) > 0);
        const HttpAnswer dropped = server.post_form(QStringLiteral("/api/client/token"), {});
        // Status 0 together with an error text stands for a connection that ended without an HTTP
        // answer.
        QCOMPARE(dropped.status, 0);
        QVERIFY(!dropped.error.isEmpty());
        QCOMPARE(
            error_of(server.post_form(QStringLiteral("/api/client/token"), {})), QStringLiteral("invalid_request"));
        // The entries of the two requests may come in either order.
        const QJsonArray log = logged_requests(server, QStringLiteral("/api/client/token"), 2);
        // Picks the entry by its fault name, as its position is not fixed. If none matches, the
        // object stays empty and the check after the loop fails.
        QJsonObject dropped_entry;
        for (const QJsonValue &entry : log) {
            if (entry.toObject().value(QStringLiteral("fault")).toString() == QStringLiteral("drop"))
                dropped_entry = entry.toObject();
        }
        QVERIFY(!dropped_entry.isEmpty());
        QCOMPARE(dropped_entry.value(QStringLiteral("status")).toInt(), 0);
        QCOMPARE(log.size(), 2);

        // A delay with a status: late and refused.
        QVERIFY(server.add_fault(QStringLiteral("path=/,status=502,delay_ms=200")) > 0);
        // Restarted after the fault is in place, so that the time covers the request alone.
        clock.restart();
        QCOMPARE(http_get(server.url() + QStringLiteral("/")).status, 502);
        QVERIFY(clock.elapsed() >= 200);
    }

    void control_refuses_nonsense()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        // Three kinds of bad option: an unknown name, a number out of range and a text that is not
        // a boolean.
        QVERIFY(!server.set_option(QStringLiteral("unbekannt"), QStringLiteral("1")));
        QVERIFY(!server.set_option(QStringLiteral("token_lifetime"), QStringLiteral("-5")));
        QVERIFY(!server.set_option(QStringLiteral("gallery"), QStringLiteral("vielleicht")));
        // Refused in turn: a fault without a path, one without any effect, one on the control
        // endpoint itself and one whose status is not a valid HTTP code.
        QCOMPARE(server.add_fault(QStringLiteral("status=503")), -1);
        QCOMPARE(server.add_fault(QStringLiteral("path=/api/upload")), -1);
        QCOMPARE(server.add_fault(QStringLiteral("path=/__dev/state,status=500")), -1);
        QCOMPARE(server.add_fault(QStringLiteral("path=/api/upload,status=42")), -1);
        const QJsonObject options = server.state().value(QStringLiteral("options")).toObject();
        // The refused values must not have been applied even in part: both options still have
        // their defaults.
        QCOMPARE(options.value(QStringLiteral("token_lifetime")).toInt(), 3600);
        QCOMPARE(options.value(QStringLiteral("gallery")).toBool(), true);
        // JSON works as well as form fields.
        const HttpAnswer json = http_request(QStringLiteral("POST"), server.url() + QStringLiteral("/__dev/options"),
            R"({"token_lifetime": 100, "auto_approve": true})", QStringLiteral("application/json"));
        QCOMPARE(json.status, 200);
        // The answer lists the options as they are after the change, with numbers and booleans as
        // real JSON types.
        QCOMPARE(json.json().value("options").toObject().value("token_lifetime").toInt(), 100);
        QCOMPARE(json.json().value("options").toObject().value("auto_approve").toBool(), true);
    }

    void request_log_masks_secrets()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject tokens = sign_in(server);
        const QJsonObject exchange = logged_requests(server, QStringLiteral("/api/client/token"), 1).first().toObject();
        const QJsonObject fields = exchange.value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("grant_type")).toString(), QStringLiteral("authorization_code"));
        // The code and its verifier would be enough to fetch tokens, so the log shows just that
        // they were sent. Harmless fields such as the grant type and the redirect address stay
        // readable for tests.
        QCOMPARE(fields.value(QStringLiteral("code")).toString(), QStringLiteral("***"));
        QCOMPARE(fields.value(QStringLiteral("code_verifier")).toString(), QStringLiteral("***"));
        QCOMPARE(fields.value(QStringLiteral("redirect_uri")).toString(), REDIRECT);
        QCOMPARE(fields.value(QStringLiteral("rotation")).toString(), QStringLiteral("1"));
        QCOMPARE(exchange.value(QStringLiteral("user_agent")).toString(), QStringLiteral("pictrove-devserver-fixture"));
        QVERIFY(
            exchange.value(QStringLiteral("content_type")).toString().startsWith("application/x-www-form-urlencoded"));
        // The answer is ignored on purpose; the call is made for its log entry.
        settings_call(server, access_of(tokens), {{QStringLiteral("retention_days"), QStringLiteral("30")}});
        const QJsonObject call = logged_requests(server, QStringLiteral("/api/client/settings"), 1).last().toObject();
        QCOMPARE(call.value(QStringLiteral("auth")).toString(), QStringLiteral("valid"));
        // Form values are logged as the text that was sent, hence the string 30 and not a number.
        QCOMPARE(call.value(QStringLiteral("fields")).toObject(), (QJsonObject {{"retention_days", "30"}}));
        QVERIFY(call.value(QStringLiteral("device")).toInt() > 0);
        // Searches the whole log as text, so the token would be found in whatever field it turned
        // up.
        QVERIFY(!QJsonDocument(server.requests()).toJson().contains(access_of(tokens).toLatin1()));
        QVERIFY(server.clear_requests());
        QVERIFY(server.requests().isEmpty());
    }
};

// Starts the tests with a QCoreApplication, so they run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DevserverRobustnessTest)
#include "test_devserver_robustness.moc"
