// Sign-in at the local service: the browser flow with PKCE, the device flow, token rotation,
// the upgrade grant, revocation and the bearer checks.
#include "devserver_helpers.h"

#include <QDeadlineTimer>
#include <QtTest>

using namespace pictrove::testing;

namespace {

// The "auth" note of the latest logged request to `path`. The service logs a request only once
// its answer has gone out, so the entry is waited for until the latest one has `status`.
QString logged_auth(const DevServer &server, const QString &path, int status)
{
    // Ten seconds is the upper limit for a slow machine; normally the loop ends in its first
    // rounds.
    QDeadlineTimer deadline(10000);
    do {
        const QJsonArray log = server.requests(path);
        // Comparing the status keeps an older entry from being taken for the awaited one. After a
        // 200 and then a 401 on the same path, the latest entry can still be the 200 for a moment.
        if (!log.isEmpty() && log.last().toObject().value(QStringLiteral("status")).toInt() == status)
            return log.last().toObject().value(QStringLiteral("auth")).toString();
        // Waits while processing events, so the test's own event loop keeps running between two
        // looks at the log.
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    // This text equals none of the notes the tests expect, so a timeout appears as a readable
    // mismatch in the caller's QCOMPARE.
    return QStringLiteral("(no logged answer %1)").arg(status);
}

// Begins the device flow. The client id can be replaced to test a foreign one, while the device
// name is fixed and comes back in the token answer.
HttpAnswer start_device(const DevServer &server, const QString &client = CLIENT)
{
    return server.post_form(QStringLiteral("/api/client/device"),
        {{QStringLiteral("client_id"), client}, {QStringLiteral("device_name"), QStringLiteral("Testrechner")}});
}

// Asks once for the tokens of a device code. The rotation field requests a refresh token along
// with the access token. Pacing is left to the caller, because asking too early is itself tested.
HttpAnswer poll_device(const DevServer &server, const QString &device_code)
{
    return server.post_form(QStringLiteral("/api/client/token"),
        {{QStringLiteral("grant_type"), DEVICE_GRANT}, {QStringLiteral("device_code"), device_code},
            {QStringLiteral("rotation"), QStringLiteral("1")}});
}

}  // namespace

// Follows each way to get a token from the first request to the point where the token stops
// working. Most tests start a server with the options they need, since they change lifetimes,
// approval or tokens. The shared server serves the bearer table alone, whose many rows do not
// alter it and would be slow with a process each.
class DevserverSigninTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> shared_;

private slots:
    // Qt Test calls this once before the first test. If the start fails here, Qt Test runs none of
    // the tests.
    void initTestCase()
    {
        shared_ = std::make_unique<DevServer>();
        QVERIFY2(shared_->start(), qPrintable(shared_->error()));
    }

    // Ends the shared process while the application object still exists, rather than leaving it to
    // the destructor of the test class.
    void cleanupTestCase() { shared_.reset(); }

    void browser_sign_in_approved()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        // Fetched just to look at the page. The approval below opens the address again and so
        // works on a request of its own.
        const HttpAnswer page = http_get(connect_url(server, pkce.challenge));
        QCOMPARE(page.status, 200);
        // The angle brackets tie the match to the full text of an element, so the word inside a
        // longer sentence would not count.
        QVERIFY(page.body.contains(">Zulassen<"));
        QVERIFY(page.body.contains(">Ablehnen<"));
        QVERIFY(page.body.contains("Testrechner"));

        QString error;
        const QString location = approve_connect(connect_url(server, pkce.challenge), true, &error);
        // The question mark is part of the check: the answer must be added to the registered
        // address as a query, not as a fragment or another path.
        QVERIFY2(location.startsWith(REDIRECT + QStringLiteral("?")), qPrintable(location + error));
        const auto params = redirect_params(location);
        // The state value must come back unchanged, since a client uses it to match the answer to
        // its own request.
        QCOMPARE(params.value(QStringLiteral("state")), QStringLiteral("st4te"));
        QVERIFY(!params.value(QStringLiteral("code")).isEmpty());
        QVERIFY(!params.contains(QStringLiteral("error")));

        // The verifier leaves the client here for the first time; the address opened in the
        // browser held just the challenge.
        const HttpAnswer tokens = exchange_code(server, params.value(QStringLiteral("code")), pkce.verifier);
        QCOMPARE(tokens.status, 200);
        QVERIFY(tokens.content_type.startsWith(QLatin1String("application/json")));
        const QJsonObject body = tokens.json();
        QVERIFY(!access_of(body).isEmpty());
        QVERIFY(!body.value(QStringLiteral("refresh_token")).toString().isEmpty());
        QCOMPARE(body.value(QStringLiteral("expires_in")).toInt(), 3600);
        QCOMPARE(body.value(QStringLiteral("account")).toString(), QStringLiteral("demo"));
        QCOMPARE(body.value(QStringLiteral("device")).toString(), QStringLiteral("Testrechner"));
        // The server tells the client where to upload, and the address must name the port this
        // process really listens on.
        QCOMPARE(body.value(QStringLiteral("upload_url")).toString(), server.url() + QStringLiteral("/api/upload"));
        QCOMPARE(settings_call(server, access_of(body)).status, 200);
    }

    void browser_sign_in_denied()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        // The false argument presses the refusing button instead of the approving one.
        const QString location = approve_connect(connect_url(server, pkce.challenge), false);
        const auto params = redirect_params(location);
        QVERIFY(location.startsWith(REDIRECT));
        QCOMPARE(params.value(QStringLiteral("error")), QStringLiteral("access_denied"));
        // A refusal carries the state as well, because the client must be able to match it to its
        // request just like an approval.
        QCOMPARE(params.value(QStringLiteral("state")), QStringLiteral("st4te"));
        QVERIFY(!params.contains(QStringLiteral("code")));
        // Refusing must not register a device that would then be listed without having tokens.
        QVERIFY(server.state().value(QStringLiteral("devices")).toArray().isEmpty());
    }

    void auto_approve_redirects_at_once()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        const HttpAnswer page = http_get(connect_url(server, pkce.challenge));
        // The plain GET already gives the redirect, with no page and no form in between.
        QCOMPARE(page.status, 302);
        const auto params = redirect_params(page.location);
        QCOMPARE(params.value(QStringLiteral("state")), QStringLiteral("st4te"));
        QCOMPARE(exchange_code(server, params.value(QStringLiteral("code")), pkce.verifier).status, 200);
    }

    void connect_refuses_bad_requests_data()
    {
        // The drop column names a query parameter to leave out. It is separate from the value
        // columns because a missing parameter and an empty one are different cases.
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("drop");
        QTest::addColumn<int>("status");  // 400: error page; 302: redirect with error
        // The 400 rows have a client or redirect address that is not acceptable. The service must
        // then not redirect at all, or anyone could use it to send a browser to an address of
        // their choice.
        QTest::newRow("unknown client") << "other-app" << REDIRECT << "S256"
                                        << "" << 400;
        // The client column holds a valid id, but the drop column removes the parameter, so the
        // service sees none.
        QTest::newRow("no client") << CLIENT << REDIRECT << "S256"
                                   << "client_id" << 400;
        QTest::newRow("https redirect") << CLIENT << "https://127.0.0.1:45678/callback"
                                        << "S256"
                                        << "" << 400;
        QTest::newRow("foreign host") << CLIENT << "http://example.org:45678/callback"
                                      << "S256"
                                      << "" << 400;
        // A desktop client listens on a port chosen at run time, so an address without a port
        // cannot belong to it.
        QTest::newRow("no port") << CLIENT << "http://127.0.0.1/callback"
                                 << "S256"
                                 << "" << 400;
        QTest::newRow("other path") << CLIENT << "http://127.0.0.1:45678/other"
                                    << "S256"
                                    << "" << 400;
        QTest::newRow("query in redirect") << CLIENT << "http://127.0.0.1:45678/callback?x=1"
                                           << "S256"
                                           << "" << 400;
        // In the 302 rows client and address are fine and something is wrong with the PKCE part.
        // The address can be trusted with the answer, so the error goes back to the application.
        // The plain method is refused because it would put the verifier itself into the address.
        QTest::newRow("plain method") << CLIENT << REDIRECT << "plain"
                                      << "" << 302;
        QTest::newRow("no method") << CLIENT << REDIRECT << "S256"
                                   << "code_challenge_method" << 302;
        QTest::newRow("no challenge") << CLIENT << REDIRECT << "S256"
                                      << "code_challenge" << 302;
    }

    void connect_refuses_bad_requests()
    {
        QFETCH(QString, client);
        QFETCH(QString, redirect);
        QFETCH(QString, method);
        QFETCH(QString, drop);
        QFETCH(int, status);
        // With automatic approval a request wrongly accepted would come back at once as a redirect
        // with a code, which the checks below would catch.
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const HttpAnswer page =
            http_get(connect_url(server, make_pkce().challenge, QStringLiteral("s"), redirect, method, client, drop));
        QCOMPARE(page.status, status);
        if (status == 302) {
            const auto params = redirect_params(page.location);
            QCOMPARE(params.value(QStringLiteral("error")), QStringLiteral("invalid_request"));
            // The short state value passed above must return even with an error.
            QCOMPARE(params.value(QStringLiteral("state")), QStringLiteral("s"));
            QVERIFY(!params.contains(QStringLiteral("code")));
        } else {
            // An error page must not name a target address for the browser to follow.
            QVERIFY(page.location.isEmpty());
        }
    }

    void code_exchange_is_strict_data()
    {
        // The first column selects the one change made to an otherwise correct request, the second
        // gives the error code expected for it.
        QTest::addColumn<QString>("mistake");
        QTest::addColumn<QString>("error");
        // These four rows send a complete request whose parts do not belong together or are
        // unknown, which gives invalid_grant. Missing or empty fields in the last two rows give
        // invalid_request.
        QTest::newRow("verifier of another pair") << "verifier"
                                                  << "invalid_grant";
        QTest::newRow("redirect_uri differs") << "redirect"
                                              << "invalid_grant";
        QTest::newRow("other client_id") << "client"
                                         << "invalid_grant";
        QTest::newRow("unknown code") << "code"
                                      << "invalid_grant";
        QTest::newRow("verifier missing") << "no-verifier"
                                          << "invalid_request";
        QTest::newRow("code empty") << "empty-code"
                                    << "invalid_request";
    }

    void code_exchange_is_strict()
    {
        QFETCH(QString, mistake);
        QFETCH(QString, error);
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        const QString code = redirect_params(approve_connect(connect_url(server, pkce.challenge))).value("code");
        QVERIFY(!code.isEmpty());
        // Starts as a request that would succeed. The order matters for the missing verifier,
        // which is removed by its index: 0 is the grant type, 1 the code, 2 the verifier.
        FormFields fields = {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code}, {QStringLiteral("code_verifier"), pkce.verifier},
            {QStringLiteral("redirect_uri"), REDIRECT}, {QStringLiteral("rotation"), QStringLiteral("1")}};
        // Changes the value of a field already in the list and does nothing if the name is not
        // there. That is why the client id, absent by default, is appended instead.
        auto set = [&](const QString &name, const QString &value) {
            for (auto &field : fields) {
                if (field.first == name)
                    field.second = value;
            }
        };
        // Each mistake changes one thing, so the answer can be traced to it. Fresh PKCE pairs
        // supply well-formed values that this server has not seen in this role.
        if (mistake == QLatin1String("verifier"))
            set(QStringLiteral("code_verifier"), make_pkce().verifier);
        else if (mistake == QLatin1String("redirect"))
            set(QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:45679/callback"));
        else if (mistake == QLatin1String("client"))
            fields.append({QStringLiteral("client_id"), QStringLiteral("other-app")});
        else if (mistake == QLatin1String("code"))
            set(QStringLiteral("code"), make_pkce().verifier);
        else if (mistake == QLatin1String("no-verifier"))
            fields.removeAt(2);
        else if (mistake == QLatin1String("empty-code"))
            set(QStringLiteral("code"), QString());
        const HttpAnswer answer = server.post_form(QStringLiteral("/api/client/token"), fields);
        QCOMPARE(answer.status, 400);
        QCOMPARE(error_of(answer), error);
        // Looks for the key itself, so that even an empty token beside the error would be noticed.
        QVERIFY(!answer.json().contains(QStringLiteral("access_token")));
        // A refused attempt also uses the code up: the right verifier is too late now.
        if (error == QLatin1String("invalid_grant") && mistake != QLatin1String("code"))
            QCOMPARE(error_of(exchange_code(server, code, pkce.verifier)), QStringLiteral("invalid_grant"));
    }

    void code_is_good_once_and_its_reuse_kills_the_tokens()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        const QString code = redirect_params(approve_connect(connect_url(server, pkce.challenge))).value("code");
        const HttpAnswer first = exchange_code(server, code, pkce.verifier);
        QCOMPARE(first.status, 200);
        const HttpAnswer second = exchange_code(server, code, pkce.verifier);
        QCOMPARE(second.status, 400);
        QCOMPARE(error_of(second), QStringLiteral("invalid_grant"));
        // Two uses of one code suggest that it was intercepted, and the server cannot tell which
        // side was the rightful one. So the tokens from the first use die too, although they had
        // been valid.
        QCOMPARE(settings_call(server, access_of(first.json())).status, 401);
    }

    void expired_code_is_refused()
    {
        // The code lives for one second, and the wait of 1200 ms passes that by 200 ms.
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--code-lifetime"), QStringLiteral("1")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const Pkce pkce = make_pkce();
        const QString code = redirect_params(approve_connect(connect_url(server, pkce.challenge))).value("code");
        QTest::qWait(1200);
        const HttpAnswer answer = exchange_code(server, code, pkce.verifier);
        QCOMPARE(answer.status, 400);
        QCOMPARE(error_of(answer), QStringLiteral("invalid_grant"));
    }

    void without_rotation_no_refresh_token()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        // The false argument leaves rotation out of the request. Clients that do not ask for it
        // get an access token alone and are not surprised by a second one.
        const QJsonObject tokens = sign_in(server, false);
        QVERIFY(!access_of(tokens).isEmpty());
        QVERIFY(!tokens.contains(QStringLiteral("refresh_token")));
        QCOMPARE(settings_call(server, access_of(tokens)).status, 200);
    }

    void device_flow_paces_and_confirms()
    {
        // Interval 5 s enforced at 1/10: 500 ms between polls, 1000 ms after one slow_down, 1500 after two
        // (less a fifth for jitter).
        DevServer server({QStringLiteral("--poll-scale"), QStringLiteral("0.1")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const HttpAnswer started = start_device(server);
        QCOMPARE(started.status, 200);
        const QJsonObject start = started.json();
        const QString device_code = start.value(QStringLiteral("device_code")).toString();
        const QString user_code = start.value(QStringLiteral("user_code")).toString();
        QVERIFY(!device_code.isEmpty());
        // Checks the form a person has to type: two groups of four capital letters with a dash.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z]{4}-[A-Z]{4}$")).match(user_code).hasMatch());
        QCOMPARE(start.value(QStringLiteral("verification_uri")).toString(), server.url() + QStringLiteral("/device"));
        QVERIFY(start.value(QStringLiteral("verification_uri_complete")).toString().contains(user_code));
        // The server announces the full 5 seconds although it enforces a tenth of that. The scale
        // shortens the test without changing what a client is told.
        QCOMPARE(start.value(QStringLiteral("interval")).toInt(), 5);
        QCOMPARE(start.value(QStringLiteral("expires_in")).toInt(), 600);

        // Polling before the interval has passed.
        HttpAnswer poll = poll_device(server, device_code);
        // The clock runs from the start of the flow, so even the very first poll can be too early.
        QCOMPARE(poll.status, 400);
        QVERIFY(poll.content_type.startsWith(QLatin1String("application/json")));
        QCOMPARE(error_of(poll), QStringLiteral("slow_down"));
        // The interval is 10 s now: a pause of 5 s is still too fast.
        QTest::qWait(300);
        // After one slow_down the limit is 1000 ms, less a fifth 800 ms, and 300 ms is well below
        // that. This poll raises the interval once more.
        QCOMPARE(error_of(poll_device(server, device_code)), QStringLiteral("slow_down"));
        // 15 s now.
        QTest::qWait(1600);
        // After two warnings the limit is 1500 ms, and 1600 ms is past it. The poll is now on time
        // and reports the actual state: nobody has confirmed yet.
        QCOMPARE(error_of(poll_device(server, device_code)), QStringLiteral("authorization_pending"));

        QString error;
        // The complete address already contains the user code, so the second argument, a code to
        // type in, is left empty.
        QVERIFY2(confirm_device(start.value(QStringLiteral("verification_uri_complete")).toString(), {}, true, &error),
            qPrintable(error));
        // The raised interval still applies after the confirmation, so the test waits it out again
        // before the poll that collects the tokens.
        QTest::qWait(1600);
        poll = poll_device(server, device_code);
        QCOMPARE(poll.status, 200);
        QVERIFY(!access_of(poll.json()).isEmpty());
        QVERIFY(!poll.json().value(QStringLiteral("refresh_token")).toString().isEmpty());
        QCOMPARE(poll.json().value(QStringLiteral("device")).toString(), QStringLiteral("Testrechner"));
        QCOMPARE(settings_call(server, access_of(poll.json())).status, 200);
        // A device code gives its tokens once.
        QCOMPARE(error_of(poll_device(server, device_code)), QStringLiteral("invalid_grant"));
    }

    void device_flow_denied_unknown_and_foreign()
    {
        // A scale of 0 switches the pacing off, so the polls below can follow at once without a
        // slow_down hiding the answer under test.
        DevServer server({QStringLiteral("--poll-scale"), QStringLiteral("0")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const HttpAnswer foreign = start_device(server, QStringLiteral("other-app"));
        QCOMPARE(foreign.status, 400);
        // A foreign client is turned away before it receives any codes.
        QCOMPARE(error_of(foreign), QStringLiteral("invalid_client"));

        const QJsonObject start = start_device(server).json();
        const QString user_code = start.value(QStringLiteral("user_code")).toString();
        // The confirmation page takes the code typed in lower case and without the dash.
        QVERIFY(confirm_device(server.url() + QStringLiteral("/device"), user_code.toLower().remove('-'), false));
        // The user's refusal reaches the waiting device through its next poll.
        const HttpAnswer denied = poll_device(server, start.value(QStringLiteral("device_code")).toString());
        QCOMPARE(error_of(denied), QStringLiteral("access_denied"));
        // A decision is final: the same user code cannot be approved after it was refused.
        QVERIFY(!confirm_device(server.url() + QStringLiteral("/device"), user_code, true));
        QCOMPARE(error_of(poll_device(server, QStringLiteral("made-up"))), QStringLiteral("invalid_grant"));
        // The code has the right form but was not issued, so the page answers 404 rather than
        // showing a device to confirm.
        QCOMPARE(http_get(server.url() + QStringLiteral("/device?user_code=BCDF-GHJK")).status, 404);
    }

    void device_code_expires()
    {
        // The codes live for one second. Pacing is off, so the poll after the wait can fail for no
        // other reason than the expiry.
        DevServer server({QStringLiteral("--device-expires-in"), QStringLiteral("1"), QStringLiteral("--poll-scale"),
            QStringLiteral("0")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject start = start_device(server).json();
        QCOMPARE(start.value(QStringLiteral("expires_in")).toInt(), 1);
        QTest::qWait(1200);
        const HttpAnswer poll = poll_device(server, start.value(QStringLiteral("device_code")).toString());
        QCOMPARE(poll.status, 400);
        // An expired device code has an error of its own, unlike an unknown one, so a client knows
        // that it should start over.
        QCOMPARE(error_of(poll), QStringLiteral("expired_token"));
        // The expiry holds for the web page as well: a late confirmation must not bring the code
        // back to life.
        QVERIFY(!confirm_device(start.value(QStringLiteral("verification_uri_complete")).toString()));
    }

    void device_auto_approve_answers_first_poll()
    {
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--device-interval"), QStringLiteral("1")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject start = start_device(server).json();
        QCOMPARE(start.value(QStringLiteral("interval")).toInt(), 1);
        // Waits the whole announced interval, because automatic approval replaces the user's
        // decision but not the pacing.
        QTest::qWait(1000);
        const HttpAnswer poll = poll_device(server, start.value(QStringLiteral("device_code")).toString());
        // No confirmation was sent in this test, so the approval can have come from the option
        // alone.
        QCOMPARE(poll.status, 200);
        QVERIFY(!access_of(poll.json()).isEmpty());
    }

    void refresh_rotates_and_old_refresh_token_is_dead()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject first = sign_in(server);
        const QString old_refresh = first.value(QStringLiteral("refresh_token")).toString();
        const HttpAnswer renewed = refresh(server, old_refresh);
        QCOMPARE(renewed.status, 200);
        const QJsonObject second = renewed.json();
        QVERIFY(!access_of(second).isEmpty());
        // Access and refresh token must both be new; handing the same one out again would not be a
        // rotation.
        QVERIFY(access_of(second) != access_of(first));
        const QString new_refresh = second.value(QStringLiteral("refresh_token")).toString();
        QVERIFY(!new_refresh.isEmpty() && new_refresh != old_refresh);
        QCOMPARE(second.value(QStringLiteral("expires_in")).toInt(), 3600);
        QCOMPARE(settings_call(server, access_of(second)).status, 200);

        // The old refresh token is sent a second time, as happens when two processes of one client
        // refresh at the same moment.
        const HttpAnswer reused = refresh(server, old_refresh);
        QCOMPARE(reused.status, 400);
        QCOMPARE(error_of(reused), QStringLiteral("invalid_grant"));
        // The loser of a refresh race does not take the winner's tokens down with it.
        QCOMPARE(settings_call(server, access_of(second)).status, 200);
        // The new refresh token also has to survive the replay, otherwise the winner would be
        // signed out at its next renewal.
        QCOMPARE(refresh(server, new_refresh).status, 200);

        QCOMPARE(error_of(refresh(server, QStringLiteral("made-up"))), QStringLiteral("invalid_grant"));
        // An empty token counts as a missing field, whereas the made-up one before it is a
        // complete request with an unknown token. A client may treat the two differently.
        QCOMPARE(error_of(refresh(server, QString())), QStringLiteral("invalid_request"));
    }

    void access_token_expires_after_its_lifetime()
    {
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--token-lifetime"), QStringLiteral("2")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject tokens = sign_in(server);
        // The announced lifetime must be the configured one, since a client plans its renewal by
        // it.
        QCOMPARE(tokens.value(QStringLiteral("expires_in")).toInt(), 2);
        QCOMPARE(settings_call(server, access_of(tokens)).status, 200);
        // 2200 ms leaves 200 ms beyond the lifetime of two seconds.
        QTest::qWait(2200);
        const HttpAnswer refused = settings_call(server, access_of(tokens));
        QCOMPARE(refused.status, 401);
        QCOMPARE(error_of(refused), QStringLiteral("invalid_token"));
        // The client sees just invalid_token. The reason, here that the token has expired, is
        // recorded in the log, where a test can tell it from a revoked one.
        QCOMPARE(logged_auth(server, QStringLiteral("/api/client/settings"), 401), QStringLiteral("expired"));

        // The lifetime can change at run time; tokens already issued keep theirs.
        QVERIFY(server.set_option(QStringLiteral("token_lifetime"), QStringLiteral("3600")));
        // The access token has run out but its refresh token has not, which is the normal
        // situation in which a client renews. The new token already gets the longer lifetime.
        const HttpAnswer renewed = refresh(server, tokens.value(QStringLiteral("refresh_token")).toString());
        QCOMPARE(renewed.json().value(QStringLiteral("expires_in")).toInt(), 3600);
        QCOMPARE(settings_call(server, access_of(renewed.json())).status, 200);
    }

    void revocation_disconnects_the_device()
    {
        DevServer server({QStringLiteral("--auto-approve")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QJsonObject tokens = sign_in(server);
        // A second sign-in to the same account makes another device. It serves as the control that
        // must stay connected.
        const QJsonObject other = sign_in(server);
        // No field says what to revoke; the bearer token itself identifies the device.
        const HttpAnswer revoked = server.post_form(QStringLiteral("/api/client/revoke"), {}, access_of(tokens));
        QCOMPARE(revoked.status, 200);
        QCOMPARE(settings_call(server, access_of(tokens)).status, 401);
        QCOMPARE(logged_auth(server, QStringLiteral("/api/client/settings"), 401), QStringLiteral("revoked"));
        // The refresh token must go with the access token, or the disconnected device could simply
        // fetch a new pair.
        QCOMPARE(error_of(refresh(server, tokens.value(QStringLiteral("refresh_token")).toString())),
            QStringLiteral("invalid_grant"));
        // Revoking again needs a valid bearer like any other call, and this one no longer is.
        QCOMPARE(server.post_form(QStringLiteral("/api/client/revoke"), {}, access_of(tokens)).status, 401);
        // Only that device.
        QCOMPARE(settings_call(server, access_of(other)).status, 200);

        // The user disconnects the other one on the web site.
        const HttpAnswer devices = http_get(server.url() + QStringLiteral("/devices"));
        // A device is still connected, so the page must offer the button to disconnect it.
        QVERIFY(devices.body.contains(">Trennen<"));
        QVERIFY(server.disconnect());
        // Disconnecting on the site has the same effect on a client as revoking its token: the
        // next call is refused.
        QCOMPARE(settings_call(server, access_of(other)).status, 401);
    }

    void upgrade_grant_for_tokens_without_refresh()
    {
        DevServer server({QStringLiteral("--auto-approve"), QStringLiteral("--no-refresh-tokens")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        // As the service issued them before refresh tokens: rotation asked for, none given.
        const QJsonObject old = sign_in(server, true);
        const QString token = access_of(old);
        QVERIFY(!token.isEmpty());
        QVERIFY(!old.contains(QStringLiteral("refresh_token")));
        // Such a token has no announced end, so a client cannot plan a renewal and depends on the
        // upgrade below.
        QVERIFY(!old.contains(QStringLiteral("expires_in")));
        const FormFields upgrade = {{QStringLiteral("grant_type"), UPGRADE_GRANT}};
        // That service does not know the grant; the token keeps working.
        HttpAnswer answer = server.post_form(QStringLiteral("/api/client/token"), upgrade, token);
        QCOMPARE(answer.status, 400);
        QCOMPARE(error_of(answer), QStringLiteral("unsupported_grant_type"));
        // With refresh tokens off the refresh grant is unknown too. The answer must differ from
        // invalid_grant, which would tell a client that its sign-in is lost.
        QCOMPARE(error_of(refresh(server, QStringLiteral("x"))), QStringLiteral("unsupported_grant_type"));
        QCOMPARE(settings_call(server, token).status, 200);

        // Switches the running service to refresh tokens, as an update would, while the old token
        // stays in the hands of the client.
        QVERIFY(server.set_option(QStringLiteral("refresh_tokens"), QStringLiteral("true")));
        answer = server.post_form(QStringLiteral("/api/client/token"), upgrade);
        // The upgrade proves its right by the bearer token alone, so without one, or with an
        // unknown one, it is refused with 401 and not with a 400 about fields.
        QCOMPARE(answer.status, 401);
        answer = server.post_form(QStringLiteral("/api/client/token"), upgrade, QStringLiteral("made-up"));
        QCOMPARE(answer.status, 401);
        answer = server.post_form(QStringLiteral("/api/client/token"), upgrade, token);
        // The same request that was unsupported before the switch now succeeds, so a client can
        // simply try again later.
        QCOMPARE(answer.status, 200);
        const QJsonObject upgraded = answer.json();
        QVERIFY(!upgraded.value(QStringLiteral("refresh_token")).toString().isEmpty());
        QCOMPARE(upgraded.value(QStringLiteral("expires_in")).toInt(), 3600);
        QCOMPARE(settings_call(server, access_of(upgraded)).status, 200);
        // The old token is retired, and a token with a refresh token is not upgraded again.
        QCOMPARE(settings_call(server, token).status, 401);
        answer = server.post_form(QStringLiteral("/api/client/token"), upgrade, access_of(upgraded));
        // The token itself is valid, hence 400 and not 401: it is the grant that does not apply to
        // it.
        QCOMPARE(answer.status, 400);
        QCOMPARE(error_of(answer), QStringLiteral("invalid_grant"));
        // The refused second upgrade must not have spoiled the refresh token obtained by the
        // first.
        QCOMPARE(refresh(server, upgraded.value(QStringLiteral("refresh_token")).toString()).status, 200);
    }

    void token_endpoint_refuses_odd_requests()
    {
        DevServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(
            error_of(server.post_form(QStringLiteral("/api/client/token"), {})), QStringLiteral("invalid_request"));
        // A request without any grant type is invalid, while one with a grant the service does not
        // offer gets an error of its own.
        QCOMPARE(error_of(server.post_form(QStringLiteral("/api/client/token"),
                     {{QStringLiteral("grant_type"), QStringLiteral("password")}})),
            QStringLiteral("unsupported_grant_type"));
        // Fields belong in a form body, not in the address or in JSON.
        const HttpAnswer in_query =
            server.post_form(QStringLiteral("/api/client/token?grant_type=refresh_token&refresh_token=x"), {});
        // The grant type in the address is ignored, so the request counts as having none. Tokens
        // in addresses would end up in logs and histories.
        QCOMPARE(error_of(in_query), QStringLiteral("invalid_request"));
        const HttpAnswer as_json =
            http_request(QStringLiteral("POST"), server.url() + QStringLiteral("/api/client/token"),
                R"({"grant_type":"refresh_token","refresh_token":"x"})", QStringLiteral("application/json"));
        QCOMPARE(as_json.status, 400);
        QCOMPARE(error_of(as_json), QStringLiteral("invalid_request"));
        // The address exists but accepts POST alone, so a GET gives 405 and not 404.
        QCOMPARE(http_get(server.url() + QStringLiteral("/api/client/token")).status, 405);
    }

    void bearer_is_checked_on_every_call_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("header");
        // Seven paths with three headers each make 21 rows. A new call that needs a token belongs
        // in this list, or its check goes untested.
        for (const char *path : {"/api/client/settings", "/api/client/images", "/api/client/thumb",
                 "/api/client/delete", "/api/client/prefs", "/api/client/revoke", "/api/upload"}) {
            QTest::addRow("%s without token", path) << path << "";
            QTest::addRow("%s unknown token", path) << path << "Bearer made-up";
            // An Authorization header is present but has a different scheme, so looking merely for
            // its presence would not be enough.
            QTest::addRow("%s other scheme", path) << path << "Basic ZGVtbzpkZW1v";
        }
    }

    void bearer_is_checked_on_every_call()
    {
        QFETCH(QString, path);
        QFETCH(QString, header);
        DevServer *server = shared_.get();
        // Checked in every row, so that a shared server that has died shows up as such and not as
        // a wrong status.
        QVERIFY(server && server->running());
        // The fields give the calls some input to work on, so a refusal can be put down to the
        // token rather than to missing fields.
        FormFields fields = {
            {QStringLiteral("image"), QStringLiteral("abc")}, {QStringLiteral("ids"), QStringLiteral("1")}};
        HttpAnswer answer;
        // Cuts off the scheme, which is 7 characters long with its space: from Bearer made-up it
        // leaves made-up, the form in which post_form takes a token.
        if (header.startsWith(QLatin1String("Bearer ")))
            answer = server->post_form(path, fields, header.mid(7));
        else if (header.isEmpty())
            answer = server->post_form(path, fields);
        else
            answer = http_request(QStringLiteral("POST"), server->url() + path, "image=abc&ids=1",
                QStringLiteral("application/x-www-form-urlencoded"), {{QStringLiteral("Authorization"), header}});
        // The token must be looked at before the fields. A call that checked its input first could
        // answer 400 or 404 and reveal something to a caller who is not signed in.
        QCOMPARE(answer.status, 401);
        QVERIFY(answer.json().contains(QStringLiteral("error")));
    }
};

// The waits in these tests need an event loop but no window, which the guiless main provides.
QTEST_GUILESS_MAIN(DevserverSigninTest)
#include "test_devserver_signin.moc"
