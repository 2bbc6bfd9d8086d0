// Sign-in against the local service over real HTTP: the test plays the browser.
#include "devserver_fixture.h"
#include "service/account.h"
#include "service/login.h"
#include "service/loopback.h"
#include "service/upload_settings.h"
#include "service/useragent.h"
#include "support.h"

#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <mutex>
#include <thread>
#include <vector>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// The browser: opens the "/connect" page, presses a button there, and follows the redirect to
// the program's callback, after an optional change of the redirect address.
class Browser {
public:
    // Read on the browser thread, so it has to be set before open() starts that thread. False
    // presses the refusing button, which still yields a redirect to the callback.
    bool allow = true;
    // Runs on the browser thread with the mutex held, so it must not lock the mutex itself. The
    // default passes the redirect address through unchanged.
    std::function<QString(QString)> tamper = [](QString location) { return location; };
    QStringList first_paths;  // loopback paths visited before the callback

    // Destroying a std::thread that is still joinable ends the process. Joining in the destructor
    // body also keeps the fields alive for as long as the thread uses them.
    ~Browser() { join(); }

    // The returned function holds a plain pointer to this object, so the Browser has to outlive
    // the sign-in it is given to.
    Opener opener()
    {
        return [this](const QString &address) { open(address); };
    }
    // Returns as soon as the thread is running. The sign-in that called the opener can then go on
    // and answer the callback, which the browser thread waits for.
    void open(const QString &address)
    {
        // Assigning to a joinable std::thread would terminate the process, so an earlier visit is
        // finished first.
        join();
        opened = address;
        thread_ = std::thread([this, address] {
            QString error;
            const QString location = approve_connect(address, allow, &error);
            // Taken after the slow approval and kept until the last answer is stored. Whoever
            // locks the mutex sees either no answers or the complete list of this visit. Calling
            // join() with the mutex held could therefore deadlock.
            std::lock_guard lock(mutex);
            // Without a redirect address nothing is fetched and answers stays as it was, so tests
            // look at error or the number of answers before indexing.
            if (location.isEmpty()) {
                this->error = error;
                return;
            }
            const QUrl target(tamper(location));
            const QString origin = target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
            // The extra paths are fetched one after the other before the callback, so their
            // answers come first in the list and the callback's answer is the last one.
            for (const QString &path : first_paths)
                answers.append(http::get(origin + path));
            answers.append(http::get(target.toString(QUrl::FullyEncoded)));
        });
    }
    // May be called repeatedly or before any open(): joining a thread that is not joinable would
    // throw, hence the check.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Guards error and answers while the thread runs. After join() they can be read without it.
    std::mutex mutex;
    QString opened;
    QString error;
    QList<HttpResponse> answers;

private:
    std::thread thread_;
};

// Never leaves a running worker behind, whatever a check did.
struct WorkerGuard {
    // The guard must be declared after its worker. Locals are destroyed in reverse order, so the
    // thread is stopped before the worker object goes away.
    LoginWorker &worker;
    ~WorkerGuard()
    {
        // A failed QVERIFY or QCOMPARE returns from the test function at once, so the stop has to
        // happen in a destructor. For a worker that has already finished, the wait returns
        // immediately.
        worker.cancelled = true;
        worker.wait(10000);
    }
};

// Stands in for real waiting: the requested seconds are recorded and the call returns at once, so
// a test can check the growing pauses without spending the time.
struct Pauses {
    std::vector<double> seen;
    PauseFunction fn()
    {
        // Captures this object by pointer, so it must live as long as the returned function is in
        // use.
        return [this](double s) { seen.push_back(s); };
    }
};

// The callback address with one query item replaced, as a forged or stale browser answer.
QString with_query_item(const QString &location, const QString &name, const QString &value)
{
    // QUrlQuery works on a copy, so the changed query has to be set back on the URL. Removing the
    // old item first avoids a duplicate name; the new one goes to the end: "?code=abc&state=s"
    // with code set to "x" becomes "?state=s&code=x".
    QUrl url(location);
    QUrlQuery query(url);
    query.removeAllQueryItems(name);
    query.addQueryItem(name, value);
    url.setQuery(query);
    return url.toString();
}

}  // namespace

// One server process serves the whole run, and init() puts its faults, log and options back before
// each test. A test may therefore change options or leave faults behind, but it must not rely on
// what an earlier test set.
class SigninTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server_;

private slots:
    void initTestCase()
    {
        private_data_dir();
        // Set before any test signs in, so that the first sign_in() already runs under it.
        qputenv("PICTROVE_TOKEN_STORE", "file");
        server_ = std::make_unique<DevServer>(QStringList {QStringLiteral("--quiet")});
        QVERIFY2(server_->start(), qPrintable(server_->error()));
    }
    void cleanupTestCase()
    {
        // The server is stopped before the log is examined. "Bearer" introduces the token in an
        // Authorization header, so finding it would mean that a request header had been logged.
        server_.reset();
        const QString log = whole_log();
        QVERIFY(!log.contains(QStringLiteral("Bearer")));
    }
    void init()
    {
        // Faults with count=-1 do not run out by themselves, and request counts are compared
        // exactly, so both faults and log entries of the previous test have to go.
        server_->clear_faults();
        clear_log(*server_);
        server_->set_options(
            {{QStringLiteral("auto_approve"), QStringLiteral("0")}, {QStringLiteral("poll_scale"), QStringLiteral("1")},
                {QStringLiteral("device_interval"), QStringLiteral("5")},
                {QStringLiteral("device_expires_in"), QStringLiteral("600")}});
    }

    void browser_sign_in_end_to_end()
    {
        Browser browser;
        // Browsers ask for an icon unprompted. The sign-in must answer that request and still go
        // on waiting for the real callback.
        browser.first_paths = {QStringLiteral("/favicon.ico")};
        // The address is given with a trailing slash on purpose: the result must carry it without
        // one, as compared below.
        const QJsonObject result =
            browser_login(server_->url() + QStringLiteral("/"), browser.opener(), QStringLiteral("Werkbank"), 30);
        // browser_login() may return before the browser thread has stored the last answer, so the
        // thread is joined before its fields are read without the mutex.
        browser.join();
        QVERIFY2(browser.error.isEmpty(), qPrintable(browser.error));
        QCOMPARE(result.value(QStringLiteral("server")).toString(), server_->url());
        QCOMPARE(result.value(QStringLiteral("account")).toString(), QStringLiteral("demo"));
        QCOMPARE(result.value(QStringLiteral("device")).toString(), QStringLiteral("Werkbank"));
        QVERIFY(!result.value(QStringLiteral("refresh_token")).toString().isEmpty());
        // The browser saw a 404 for the icon and the page for a successful sign-in.
        QCOMPARE(browser.answers.size(), 2);
        QCOMPARE(browser.answers[0].status, 404);
        QCOMPARE(browser.answers[1].body, LoopbackServer::page(LoopbackServer::Page::SignedIn));

        // The exchange: one request with the code, the verifier and the redirect address.
        const QJsonArray exchanges = logged(*server_, QStringLiteral("/api/client/token"), 1);
        QCOMPARE(exchanges.size(), 1);
        const QJsonObject fields = exchanges[0].toObject().value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("grant_type")).toString(), QStringLiteral("authorization_code"));
        QCOMPARE(fields.value(QStringLiteral("rotation")).toString(), QStringLiteral("1"));
        QVERIFY(
            fields.value(QStringLiteral("redirect_uri")).toString().startsWith(QStringLiteral("http://127.0.0.1:")));
        QCOMPARE(exchanges[0].toObject().value(QStringLiteral("user_agent")).toString(), USER_AGENT);

        // The account works.
        const Account account = sign_in(result);
        // The upload address is derived from the server address in the sign-in result.
        QCOMPARE(account.upload_url, server_->url() + QStringLiteral("/api/upload"));
        QCOMPARE(upload_settings(account).domain.isEmpty(), false);
        sign_out(true);
    }

    void browser_sign_in_refused()
    {
        Browser browser;
        browser.allow = false;
        QCOMPARE(message_of([&] { browser_login(server_->url(), browser.opener(), {}, 30); }),
            QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        browser.join();
        // A refusal also reaches the callback, so there is an answer to look at, and the browser
        // tab is told about the cancellation.
        QCOMPARE(browser.answers.last().body, LoopbackServer::page(LoopbackServer::Page::Cancelled));
        // A refusal brings no code, so the token endpoint must not be asked at all.
        QVERIFY(logged(*server_, QStringLiteral("/api/client/token"), 1, 300).isEmpty());
    }

    // A stale tab or another program answers first: told so, and the sign-in waits for its own.
    void browser_answer_of_another_sign_in()
    {
        Browser browser;
        // The state value does not belong to this sign-in, so the request must be turned away
        // without ending the wait. The real callback follows as the second answer.
        browser.first_paths = {QStringLiteral("/callback?code=gestohlen&state=fremd")};
        const QJsonObject result = browser_login(server_->url(), browser.opener(), {}, 30);
        browser.join();
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        QCOMPARE(browser.answers.size(), 2);
        QCOMPARE(browser.answers[0].status, 400);
        QCOMPARE(browser.answers[0].body, LoopbackServer::page(LoopbackServer::Page::Foreign));
        QCOMPARE(browser.answers[1].body, LoopbackServer::page(LoopbackServer::Page::SignedIn));
        // Only the sign-in's own code was exchanged.
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/token"), 1).size(), 1);
        // The number of exchanges alone does not show whose code was spent, so the logged requests
        // are also searched for the foreign one.
        QVERIFY(
            !QJsonDocument(logged(*server_, QStringLiteral("/api/client/token"), 1)).toJson().contains("gestohlen"));
    }

    void browser_code_refused_by_the_service()
    {
        // A code that the service does not know: its error name reaches the user.
        Browser browser;
        // The state item stays intact, so the program accepts the callback as its own and passes
        // the unknown code on to the service.
        browser.tamper = [](const QString &location) {
            return with_query_item(location, QStringLiteral("code"), QStringLiteral("erfunden"));
        };
        QCOMPARE(message_of([&] { browser_login(server_->url(), browser.opener(), {}, 30); }),
            QStringLiteral("Anmeldung fehlgeschlagen: invalid_grant"));
    }

    void browser_exchange_rides_out_a_short_outage()
    {
        // The check on the return value makes sure the fault was accepted. With count=1 the first
        // exchange gets the 503 and the second reaches the real endpoint.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,status=503,count=1")) > 0);
        Browser browser;
        LogWatch watch;
        const QJsonObject result = browser_login(server_->url(), browser.opener(), {}, 30);
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/token"), 2).size(), 2);
        // No pause function is passed here, so the one second named in the warning is really
        // waited.
        QCOMPARE(
            watch.matching(QStringLiteral("WARNING"), QStringLiteral(": HTTP 503, neuer Versuch in 1 s")).size(), 1);
    }

    void post_retry_against_the_service()
    {
        const QString url = server_->url() + QStringLiteral("/api/client/token");
        // The service does not know this refresh token, so once the faults are used up it answers
        // 400 with invalid_grant, an answer that repeating cannot improve.
        const Fields grant = {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), QStringLiteral("unbekannt")}};
        // Four 503: four attempts, three warnings, the last answer goes to the evaluation.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,status=503,count=4")) > 0);
        Pauses pauses;
        LogWatch watch;
        const HttpResponse r = post_retry(url, grant, {}, pauses.fn());
        QCOMPARE(r.status, 503);
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/token"), 4).size(), 4);
        // The pause doubles after each failed attempt. There are three pauses for four attempts,
        // because nothing follows the last one.
        QCOMPARE(pauses.seen, (std::vector<double> {1, 2, 4}));
        QCOMPARE(
            watch.matching(QStringLiteral("WARNING"), url + QStringLiteral(": HTTP 503, neuer Versuch in ")).size(), 3);
        // post_retry() hands back the last response instead of throwing. Turning it into a message
        // for the user is the job of token_result().
        QCOMPARE(message_of([&] { token_result(r, server_->url()); }),
            QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP 503). Bitte gleich nochmal versuchen."));
        // A 400: returned at once.
        clear_log(*server_);
        // The four faults are spent by now, so this request meets the real endpoint. The recorder
        // is emptied so that the check for no pauses counts this call alone.
        pauses.seen.clear();
        const HttpResponse refused = post_retry(url, grant, {}, pauses.fn());
        QCOMPARE(refused.status, 400);
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/token"), 1).size(), 1);
        QVERIFY(pauses.seen.empty());
        QCOMPARE(message_of([&] { token_result(refused, server_->url()); }),
            QStringLiteral("Anmeldung fehlgeschlagen: invalid_grant"));
        // A dropped connection counts as a connection failure and is retried.
        clear_log(*server_);
        // The recorder is still empty from the previous step, so the single entry of 1 below
        // belongs to this retry: dropped connection, pause of one second, then the 400.
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,drop=1,count=1")) > 0);
        QCOMPARE(post_retry(url, grant, {}, pauses.fn()).status, 400);
        QCOMPARE(pauses.seen, (std::vector<double> {1}));
        QCOMPARE(logged(*server_, QStringLiteral("/api/client/token"), 2).size(), 2);
    }

    void device_sign_in_with_pending_and_slow_down()
    {
        // The service enforces a hundredth of the interval, so a pause of 5 s may take 60 ms.
        server_->set_option(QStringLiteral("poll_scale"), QStringLiteral("0.01"));
        QString user_code;
        QString address;
        int polls = 0;
        std::vector<double> pauses;
        QString confirm_error;
        // device_login() first calls the function that shows the code, then the pause function
        // before each poll, the first one included. That is why the address is known when the
        // fifth pause confirms the device.
        const QJsonObject result = device_login(
            server_->url(),
            [&](const QString &code, const QString &where) {
                user_code = code;
                address = where;
            },
            QStringLiteral("Werkbank"), nullptr,
            [&](double seconds) {
                pauses.push_back(seconds);
                ++polls;
                // Confirming during the fifth pause makes the fifth poll the successful one. A
                // check macro here would leave just the lambda, so the error is kept and checked
                // after the call.
                if (polls == 5 && !confirm_device(address, {}, true, &confirm_error))
                    qWarning("confirmation failed: %s", qPrintable(confirm_error));
                // The second and third polls come too fast.
                if (polls != 2 && polls != 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 12)));
            });
        QVERIFY2(confirm_error.isEmpty(), qPrintable(confirm_error));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z]{4}-[A-Z]{4}$")).match(user_code).hasMatch());
        QCOMPARE(address, server_->url() + QStringLiteral("/device?user_code=") + user_code);
        // Two slow_down answers in a row: the pauses grow to 10 and then 15 seconds.
        QCOMPARE(pauses, (std::vector<double> {5, 5, 10, 15, 15}));
        QCOMPARE(result.value(QStringLiteral("device")).toString(), QStringLiteral("Werkbank"));
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        const QJsonArray polled = logged(*server_, QStringLiteral("/api/client/token"), 5);
        QCOMPARE(polled.size(), 5);
        const QJsonObject fields = polled[0].toObject().value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("grant_type")).toString(), DEVICE_GRANT);
        QCOMPARE(fields.value(QStringLiteral("rotation")).toString(), QStringLiteral("1"));
    }

    void device_sign_in_failures_data()
    {
        // The setup column is either a word that the test acts on itself, "deny" or "expire", or a
        // fault description starting with "path=" that goes to the server unchanged.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("denied") << "deny"
                                << "Die Anmeldung wurde abgelehnt.";
        QTest::newRow("expired") << "expire"
                                 << "Der Code ist abgelaufen. Bitte erneut anmelden.";
        // A single fault is enough: a 403 is final, so no second request gets past it.
        QTest::newRow("refused start") << "path=/api/client/device,status=403,count=1"
                                       << "Server lehnt die Anmeldung ab (HTTP 403).";
        // Four faults cover all four attempts of the start request. With three, the last attempt
        // would succeed and the sign-in would go on.
        QTest::newRow("start that stays away") << "path=/api/client/device,status=502,count=4"
                                               << "Server lehnt die Anmeldung ab (HTTP 502).";
        // A 400 whose body gives no readable error name ends the sign-in with the text for an
        // expired code.
        QTest::newRow("unreadable poll answer") << "path=/api/client/token,status=400,body=nein,count=1"
                                                << "Der Code ist abgelaufen. Bitte erneut anmelden.";
        // The body alone would mean "keep polling". Since it is not declared as JSON it is not
        // evaluated, and the sign-in ends as in the row above.
        QTest::newRow("error without json type")
            << "path=/api/client/token,status=400,body={\"error\":\"authorization_pending\"},content_type=text/"
               "plain,count=1"
            << "Der Code ist abgelaufen. Bitte erneut anmelden.";
    }
    void device_sign_in_failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        // With a scale of 0 the service enforces no interval, so pauses that return at once do not
        // provoke slow_down answers.
        server_->set_option(QStringLiteral("poll_scale"), QStringLiteral("0"));
        if (setup == QLatin1String("expire"))
            server_->set_option(QStringLiteral("device_expires_in"), QStringLiteral("1"));
        else if (setup.startsWith(QLatin1String("path=")))
            QVERIFY(server_->add_fault(setup) > 0);
        // Filled when the code is shown and read in the pause that follows, both within the same
        // device_login() call.
        QString address;
        const QString got = message_of([&] {
            device_login(
                server_->url(), [&](const QString &, const QString &where) { address = where; }, {}, nullptr,
                [&](double) {
                    // Both actions happen in the pause before a poll, so the first poll already
                    // meets the outcome. Sleeping 1100 ms outlasts the lifetime of one second set
                    // above.
                    if (setup == QLatin1String("deny"))
                        confirm_device(address, {}, false);
                    else if (setup == QLatin1String("expire"))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                });
        });
        QCOMPARE(got, message);
    }

    void device_polls_through_outages()
    {
        server_->set_option(QStringLiteral("poll_scale"), QStringLiteral("0"));
        // The device counts as approved without a confirmation, so the first poll that gets
        // through returns the tokens.
        server_->set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,status=503,count=1")) > 0);
        QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,drop=1,count=1")) > 0);
        LogWatch watch;
        int polls = 0;
        const QJsonObject result = device_login(
            server_->url(), [](const QString &, const QString &) {}, {}, nullptr, [&](double) { ++polls; });
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        // Two polls are lost to the faults and the third succeeds. An outage uses up one poll and
        // does not end the sign-in.
        QCOMPARE(polls, 3);
        QCOMPARE(watch.matching(QStringLiteral("WARNING"), QStringLiteral("Warten auf Freigabe: HTTP 503")).size(), 1);
        // The general prefix matches both warnings, the 503 counted above and the dropped
        // connection, whose wording is left open.
        QCOMPARE(watch.matching(QStringLiteral("WARNING"), QStringLiteral("Warten auf Freigabe: ")).size(), 2);
    }

    void device_deadline_without_confirmation()
    {
        server_->set_option(QStringLiteral("poll_scale"), QStringLiteral("0"));
        server_->set_option(QStringLiteral("device_expires_in"), QStringLiteral("1"));
        // The service still says "pending" (a fault): the client's own deadline ends the wait.
        QVERIFY(server_->add_fault(
                    QStringLiteral("path=/api/client/token,status=400,body={\"error\":\"authorization_pending\"},"
                                   "content_type=application/json,count=-1")) > 0);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(message_of([&] {
            // The pause really sleeps here, because the deadline is measured in real time. Polls
            // go out about every 100 ms until the second is over.
            device_login(
                server_->url(), [](const QString &, const QString &) {}, {}, nullptr,
                [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        }),
            QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
        // The lower bound shows that the wait was not given up early, the upper one that it ended
        // without help from the service.
        QVERIFY(timer.elapsed() >= 1000);
        QVERIFY(timer.elapsed() < 5000);
    }

    void worker_browser_and_device()
    {
        // Browser: the window opens the page on open_url.
        {
            LoginWorker worker(server_->url(), false);
            const WorkerGuard guard {worker};
            // Declared after the guard, so it is joined first if a check fails, while the worker
            // is still running and can answer the callback.
            Browser browser;
            // The worker emits from its own thread. With this test object as context the slot runs
            // in the main thread, once succeeded.wait() turns the event loop.
            connect(&worker, &LoginWorker::open_url, this, [&](const QString &address) { browser.open(address); });
            QSignalSpy succeeded(&worker, &LoginWorker::succeeded);
            QSignalSpy failed(&worker, &LoginWorker::failed);
            worker.start();
            QVERIFY(succeeded.wait(20000));
            QVERIFY(worker.wait(5000));
            QCOMPARE(failed.size(), 0);
            const QJsonObject result = succeeded.at(0).at(0).toJsonObject();
            QCOMPARE(result.value(QStringLiteral("server")).toString(), server_->url());
            // The worker is given no device name, so the result must carry the default one.
            QCOMPARE(result.value(QStringLiteral("device")).toString(), device_name());
        }
        // Device: the window shows the code on show_code.
        {
            server_->set_option(QStringLiteral("poll_scale"), QStringLiteral("0"));
            LoginWorker worker(server_->url(), true);
            const WorkerGuard guard {worker};
            // Replaces the interval of five seconds. It has to be set before start(), because the
            // worker thread reads it.
            worker.pause = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
            connect(&worker, &LoginWorker::show_code, this,
                [](const QString &code, const QString &address) { QVERIFY(confirm_device(address, code)); });
            // The spies are set up before start(), so no early signal is missed.
            QSignalSpy succeeded(&worker, &LoginWorker::succeeded);
            QSignalSpy codes(&worker, &LoginWorker::show_code);
            worker.start();
            QVERIFY(succeeded.wait(20000));
            QVERIFY(worker.wait(5000));
            QCOMPARE(codes.size(), 1);
        }
    }

    // "Abbrechen" while the code is being exchanged: no success, and the tokens that came
    // meanwhile are handed back, so no device is left connected.
    void cancelled_during_the_code_exchange()
    {
        for (const bool device_code : {false, true}) {
            server_->set_options({{QStringLiteral("auto_approve"), QStringLiteral("1")},
                {QStringLiteral("poll_scale"), QStringLiteral("0")}});
            // Each token request is held for 1.5 s, which leaves a window for cancelling while it
            // is under way.
            QVERIFY(server_->add_fault(QStringLiteral("path=/api/client/token,delay_ms=1500,count=-1")) > 0);
            LoginWorker worker(server_->url(), device_code);
            const WorkerGuard guard {worker};
            // Without a pause the first poll goes out right after the code is shown.
            worker.pause = [](double) {};
            Browser browser;
            connect(&worker, &LoginWorker::open_url, this, [&](const QString &address) { browser.open(address); });
            QSignalSpy succeeded(&worker, &LoginWorker::succeeded);
            QSignalSpy failed(&worker, &LoginWorker::failed);
            QSignalSpy codes(&worker, &LoginWorker::show_code);
            // Counted before the worker starts. Earlier tests and the first pass of this loop
            // leave devices on the server, so only the difference says something.
            const int before = server_->state().value(QStringLiteral("devices")).toArray().size();
            worker.start();
            // The exchange (or the first poll) goes out at once and is held by the service.
            if (device_code) {
                QVERIFY(codes.wait(10000));
            } else {
                // An answer to the callback means that the program has received the code and is
                // about to exchange it, or is doing so. The lock may wait for the browser thread;
                // the worker is not held up by that. The event loop must keep turning here, since
                // open_url is delivered through it.
                QTRY_VERIFY_WITH_TIMEOUT(
                    [&] {
                        std::lock_guard lock(browser.mutex);
                        return !browser.answers.isEmpty();
                    }(),
                    10000);
            }
            // Gives the request time to reach the service. 300 ms is well below the delay of 1500
            // ms, so the worker must still be busy, which the next check confirms.
            QTest::qWait(300);
            QVERIFY(!worker.isFinished());
            worker.cancelled = true;
            // The worker does not just drop the request: it takes the late answer and hands the
            // tokens back before it ends, so this wait is longer than the delay.
            QVERIFY(worker.wait(10000));
            // Delivers signals still queued from the worker thread, so that a late success could
            // not go unnoticed.
            QCoreApplication::processEvents();
            QCOMPARE(succeeded.size(), 0);
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Anmeldung abgebrochen."));
            const QJsonArray devices = server_->state().value(QStringLiteral("devices")).toArray();
            // The device was really created, which proves that the cancellation came during the
            // exchange and not before it. It must then be marked as revoked.
            QCOMPARE(devices.size(), before + 1);
            QVERIFY2(devices.last().toObject().value(QStringLiteral("revoked")).toBool(),
                device_code ? "device" : "browser");
            // The delay has no end of its own, so it is removed before the second pass adds its
            // own.
            server_->clear_faults();
        }
        server_->set_options({{QStringLiteral("auto_approve"), QStringLiteral("0")}});
    }

    void worker_cancelled_and_failing()
    {
        // Cancelling a browser sign-in ends it within a fraction of a second.
        {
            LoginWorker worker(server_->url(), false);
            const WorkerGuard guard {worker};
            QSignalSpy failed(&worker, &LoginWorker::failed);
            // No browser is connected to the signal, so nobody answers the callback and the worker
            // keeps waiting until it is cancelled.
            QSignalSpy opened(&worker, &LoginWorker::open_url);
            worker.start();
            QVERIFY(opened.wait(5000));
            QElapsedTimer timer;
            timer.start();
            worker.cancelled = true;
            QVERIFY(worker.wait(3000));
            QVERIFY(timer.elapsed() < 1000);
            // The signal may already have arrived while the thread was ending. wait() reacts to
            // new emissions alone, so the count is looked at first.
            QVERIFY(failed.size() == 1 || failed.wait(1000));
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Anmeldung abgebrochen."));
        }
        // Cancelling a device sign-in ends its real pause at once.
        {
            LoginWorker worker(server_->url(), true);
            const WorkerGuard guard {worker};
            QSignalSpy failed(&worker, &LoginWorker::failed);
            QSignalSpy codes(&worker, &LoginWorker::show_code);
            // No pause function is set, so the worker sits in the real interval of five seconds.
            // Ending in under a second shows that the pause itself is interrupted.
            worker.start();
            QVERIFY(codes.wait(5000));
            QElapsedTimer timer;
            timer.start();
            worker.cancelled = true;
            QVERIFY(worker.wait(3000));
            QVERIFY(timer.elapsed() < 1000);
            QVERIFY(failed.size() == 1 || failed.wait(1000));
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Anmeldung abgebrochen."));
        }
        // A malformed device answer ends in the general text.
        {
            // The answer has status 200 and valid JSON but lacks user_code, so the failure comes
            // from reading the fields and not from the HTTP status.
            QVERIFY(
                server_->add_fault(QStringLiteral(
                    "path=/api/client/device,status=200,body={\"device_code\":\"x\"},content_type=application/json")) >
                0);
            LoginWorker worker(server_->url(), true);
            const WorkerGuard guard {worker};
            QSignalSpy failed(&worker, &LoginWorker::failed);
            // Created before the start so that it sees the error. The same text must reach both
            // the user and the log, there exactly once.
            LogWatch watch;
            worker.start();
            QVERIFY(worker.wait(10000));
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(),
                QStringLiteral("Anmeldung fehlgeschlagen: Antwort des Servers ohne user_code"));
            QCOMPARE(watch
                         .matching(QStringLiteral("ERROR"),
                             QStringLiteral("Anmeldung fehlgeschlagen: Antwort des Servers ohne user_code"))
                         .size(),
                1);
        }
        // A server address that is none.
        {
            LoginWorker worker(QStringLiteral("htp:/kaputt"), true);
            const WorkerGuard guard {worker};
            QSignalSpy failed(&worker, &LoginWorker::failed);
            worker.start();
            QVERIFY(worker.wait(10000));
            QCOMPARE(failed.size(), 1);
            // Just the fixed beginning is compared; the rest of the text depends on how the
            // address is rejected.
            QVERIFY(failed.at(0).at(0).toString().startsWith(QStringLiteral("Anmeldung fehlgeschlagen: ")));
        }
    }
};

// Creates a QCoreApplication without a display. The queued signals and the waiting spies need its
// event loop.
QTEST_GUILESS_MAIN(SigninTest)
#include "test_signin.moc"
