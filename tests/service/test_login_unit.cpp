// Sign-in pieces that need no service: PKCE, state, device name, server choice, and the browser
// sign-in's loopback server with every answer that ends before the code exchange.
#include "devserver_fixture.h"
#include "service/login.h"
#include "service/loopback.h"
#include "support.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <openssl/sha.h>

#include <arpa/inet.h>

#include <set>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// What a test needs from the address the sign-in opens: the redirect address carries the
// listener's port, and the state has to be sent back for a callback to count as the sign-in's own.
struct ConnectQuery {
    QString redirect_uri;
    QString state;
    // Keeps the parameters in the order of the address, so that a test can check the order as well
    // as the values.
    QUrlQuery query;
};

// An absent parameter gives an empty string here, not an error.
ConnectQuery parse_connect(const QString &address)
{
    const QUrl url(address);
    ConnectQuery out;
    out.query = QUrlQuery(url);
    out.redirect_uri = out.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    out.state = out.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    return out;
}

// Plays the browser: once the sign-in has opened its page, sends the requests `make` gives.
class Browser {
public:
    using Requests = std::function<QStringList(const ConnectQuery &)>;
    // The function is kept and called later by the opener, because the port and the state exist
    // only once the sign-in has built its address.
    explicit Browser(Requests make) : make_(std::move(make)) { }
    // A test may return early from a failed check, so the thread is joined here too. It uses the
    // members of this object, and destroying a std::thread that is still joinable ends the
    // process.
    ~Browser()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // The returned function holds a pointer to this object, so the Browser must outlive the
    // sign-in that uses it. It serves one sign-in: a second call would assign to a thread that may
    // still be joinable, which ends the process.
    Opener opener()
    {
        return [this](const QString &address) {
            opened = address;
            const ConnectQuery connect = parse_connect(address);
            // Worked out before the thread starts. The thread gets copies of the paths and of the
            // query, since these locals are gone once the opener has returned.
            const QStringList paths = make_(connect);
            // The requests run beside the sign-in, so the opener returns at once and the sign-in
            // can go on to wait for its callback.
            thread_ = std::thread([this, paths, connect] {
                // One request at a time, each after the answer to the one before, so that
                // answers[i] belongs to the i-th path.
                for (const QString &path : paths) {
                    const QString base =
                        connect.redirect_uri.left(connect.redirect_uri.indexOf(QStringLiteral("/callback")));
                    const HttpResponse r = http::get(base + path);
                    std::lock_guard lock(mutex);
                    answers.append(r);
                }
            });
        };
    }
    // To be called before reading the answers: the sign-in can end on the last callback while this
    // thread is still storing the answer to it. A second call, or the destructor after it, finds
    // nothing left to join.
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Set on the thread that calls the opener, before the requests start. The tests read it after
    // the sign-in has returned.
    QString opened;
    std::mutex mutex;
    // Filled by the request thread under the mutex. The tests read it without the lock, which is
    // sound after join() because the thread has ended by then.
    QList<HttpResponse> answers;

private:
    Requests make_;
    std::thread thread_;
};

// Tries a real request. Whatever status comes back, an answer means that something still listens
// there.
bool port_closed(int port)
{
    try {
        http::get(QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        return false;
    } catch (const HttpError &e) {
        // A failure of another kind does not prove that the port is closed, so it counts as open
        // and the check in the test fails.
        return e.kind() == HttpFailure::Connection;
    }
}

// Gives -1 for an address without a port, as QUrl does.
int port_of(const QString &redirect_uri)
{
    return QUrl(redirect_uri).port();
}

// Whether a connection to `address`:`port` is taken.
bool reachable(const char *address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // Socket addresses hold the port in network byte order.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &addr.sin_addr);
    // The kernel completes the connection as soon as the other side listens, without an accept. A
    // plain listening socket that never accepts therefore counts as reachable.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Linux keeps one directory per thread of the process here. The entries "." and ".." are left out,
// as they would raise the count by two.
int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

// QTest runs the slots in the order of declaration. A slot ending in _data supplies the rows for
// the slot of the same name without the ending.
class LoginUnitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { private_data_dir(); }

    void pkce_pair()
    {
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
        std::set<QString> verifiers;
        for (int i = 0; i < 20; ++i) {
            // The namespace is needed: inside the class the plain name means this test slot, not
            // the function under test. The same holds for device_name and login_server below.
            const PkcePair pair = pictrove::pkce_pair();
            // 86 characters are the unpadded Base64 form of 64 bytes: 512 bits at 6 bits a
            // character make 85.3, rounded up.
            QCOMPARE(pair.verifier.size(), 86);
            // A SHA-256 digest has 256 bits, which make 42.7 characters and so 43 without padding.
            QCOMPARE(pair.challenge.size(), 43);
            QVERIFY(alphabet.match(pair.verifier).hasMatch());
            QVERIFY(alphabet.match(pair.challenge).hasMatch());
            // The challenge is the verifier's SHA-256, checked with another route to the digest.
            const QByteArray ascii = pair.verifier.toLatin1();
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char *>(ascii.constData()), size_t(ascii.size()), digest);
            // The standard alphabet would give "+" and "/", and 32 bytes would end in one "=". The
            // URL form without padding has none of these.
            QCOMPARE(pair.challenge,
                QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
            verifiers.insert(pair.verifier);
        }
        // A set drops duplicates, so 20 entries after 20 rounds mean that no verifier came twice.
        QCOMPARE(verifiers.size(), std::size_t(20));
        // The example pair of RFC 7636.
        QCOMPARE(pkce_challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void state()
    {
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
        const QString a = make_state();
        const QString b = make_state();
        QVERIFY(alphabet.match(a).hasMatch());
        // Two states must differ, or a callback left over from an earlier sign-in could pass for
        // the current one.
        QVERIFY(a != b);
    }

    void device_name()
    {
        QCOMPARE(device_name_for(QString()), QStringLiteral("Mein Rechner"));
        QCOMPARE(device_name_for(QStringLiteral("werkbank")), QStringLiteral("werkbank"));
        // A name of 80 characters is cut to 60; the one of 8 above stays whole.
        QCOMPARE(device_name_for(QString(80, QLatin1Char('h'))), QString(60, QLatin1Char('h')));
        // The name of the machine running the test is unknown, so only the bounds are checked: not
        // empty, at most 60 characters.
        QVERIFY(!pictrove::device_name().isEmpty());
        QVERIFY(pictrove::device_name().size() <= 60);
    }

    // The first and last rows share a version and differ in packaging alone, while the first two
    // are both packaged and differ in the version. So each input is shown to change the result.
    void server_choice_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("packaged stable") << "1.2.0" << true << false;
        QTest::newRow("packaged test build") << "1.3.0-ptb.2" << true << true;
        QTest::newRow("development run") << "1.2.0" << false << true;
    }
    void server_choice()
    {
        QFETCH(QString, version);
        QFETCH(bool, packaged);
        QFETCH(bool, allowed);
        QCOMPARE(server_choice_allowed_for(version, packaged), allowed);
    }

    void login_server()
    {
        const QString fallback = strip_trailing_slashes(DEFAULT_SERVER);
        // Both trailing slashes go, not just one.
        QCOMPARE(login_server_for(QStringLiteral("http://other:9//"), true), QStringLiteral("http://other:9"));
        QCOMPARE(login_server_for(QString(), true), fallback);
        // Where the choice is not allowed, the given address is ignored without an error and the
        // default is used.
        QCOMPARE(login_server_for(QStringLiteral("http://other:9"), false), fallback);
        // This build is a development run.
        QCOMPARE(server_choice_allowed(), !PACKAGED);
        // Holds where the server may be chosen, as in an unpackaged build; otherwise the default
        // server would come back.
        QCOMPARE(pictrove::login_server(QStringLiteral("http://x/")), QStringLiteral("http://x"));
    }

    // The charset in the head matters because the German texts contain characters outside ASCII.
    // The pages are compared as bytes, so the literals here must be UTF-8 as well.
    void loopback_page()
    {
        const QByteArray ok = LoopbackServer::page(LoopbackServer::Page::SignedIn);
        QVERIFY(ok.startsWith("<!doctype html><meta charset=\"utf-8\"><title>Pictrove Desktop</title>"));
        QVERIFY(ok.contains("<body style=\"font-family:sans-serif;background:#080a0c;color:#e6eef2;display:grid;"
                            "place-items:center;height:90vh\"><p>Angemeldet. Du kannst dieses Fenster schließen.</p>"));
        QVERIFY(LoopbackServer::page(LoopbackServer::Page::Cancelled)
                    .contains("<p>Anmeldung abgebrochen. Du kannst dieses Fenster schließen.</p>"));
        QVERIFY(LoopbackServer::page(LoopbackServer::Page::Foreign)
                    .contains("<p>Diese Antwort gehört nicht zur laufenden Anmeldung. Du kannst dieses Fenster "
                              "schließen.</p>"));
    }

    // Callbacks of another sign-in (a stale browser tab, another program) are answered with an
    // error page and do not end the wait; the sign-in's own callback does.
    void connect_address_and_wrong_state()
    {
        // A wrong state, then no state at all, then the right one. The last carries an error
        // instead of a code, so the sign-in ends before it would contact the server, whose name
        // does not resolve to a real service.
        Browser browser([](const ConnectQuery &q) {
            return QStringList {QStringLiteral("/callback?code=abc&state=not-the-one"),
                QStringLiteral("/callback?code=abc"), QStringLiteral("/callback?error=access_denied&state=") + q.state};
        });
        QCOMPARE(message_of([&] {
            browser_login(QStringLiteral("http://service.test/"), browser.opener(), QStringLiteral("Werkbank 7"), 10);
        }),
            QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        browser.join();
        // The address: the server without its slash, "/connect?" and the parameters in order.
        QVERIFY(
            browser.opened.startsWith(QStringLiteral("http://service.test/connect?client_id=pictrove-desktop&"
                                                     "device_name=Werkbank+7&redirect_uri=http%3A%2F%2F127.0.0.1%3A")));
        const ConnectQuery q = parse_connect(browser.opened);
        const QStringList names = [&] {
            QStringList out;
            for (const auto &[name, value] : q.query.queryItems())
                out.append(name);
            return out;
        }();
        // Comparing the whole list checks the order and also that no further parameter has slipped
        // in.
        QCOMPARE(names,
            (QStringList {QStringLiteral("client_id"), QStringLiteral("device_name"), QStringLiteral("redirect_uri"),
                QStringLiteral("state"), QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method")}));
        QCOMPARE(q.query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QCOMPARE(q.query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QVERIFY(q.redirect_uri.endsWith(QStringLiteral("/callback")));
        QCOMPARE(q.state.size(), 32);
        QCOMPARE(browser.answers.size(), 3);
        // Both foreign callbacks carried a code, yet were refused: the state decides.
        for (int i : {0, 1}) {
            QCOMPARE(browser.answers[i].status, 400);
            QCOMPARE(browser.answers[i].body, LoopbackServer::page(LoopbackServer::Page::Foreign));
        }
        // The refusal came with the right state, so the request itself is in order and gets 200;
        // the page tells the user that the sign-in was cancelled.
        QCOMPARE(browser.answers[2].status, 200);
        QCOMPARE(browser.answers[2].header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        // The length must count bytes, not characters: the "ß" in the page takes two bytes in
        // UTF-8.
        QCOMPARE(browser.answers[2].header("Content-Length").toInt(), browser.answers[2].body.size());
        QCOMPARE(browser.answers[2].body, LoopbackServer::page(LoopbackServer::Page::Cancelled));
        // The listener must be gone after a failed sign-in too.
        QVERIFY(port_closed(port_of(q.redirect_uri)));

        // Only callbacks of others: the sign-in waits until its time is up.
        Browser others([](const ConnectQuery &) { return QStringList {QStringLiteral("/callback?code=abc&state=x")}; });
        // With a limit of one second, the expected message is the one for a missing confirmation.
        // A refusal or an early end would show that the foreign callback had been taken.
        QCOMPARE(message_of([&] { browser_login(QStringLiteral("http://service.test/"), others.opener(), {}, 1); }),
            QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
        others.join();
        QCOMPARE(others.answers.size(), 1);
        QCOMPARE(others.answers[0].status, 400);
    }

    void refused_in_the_browser()
    {
        // The second path carries the right state but only begins like the callback, so the path
        // has to match as a whole.
        Browser browser([](const ConnectQuery &q) {
            return QStringList {QStringLiteral("/favicon.ico"), QStringLiteral("/callback/x?state=") + q.state,
                QStringLiteral("/callback?error=access_denied&state=") + q.state};
        });
        QCOMPARE(message_of([&] { browser_login(QStringLiteral("http://service.test"), browser.opener(), {}, 10); }),
            QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        browser.join();
        QCOMPARE(browser.answers.size(), 3);
        // Other paths get 404 without a body, and the sign-in keeps waiting.
        QCOMPARE(browser.answers[0].status, 404);
        QVERIFY(browser.answers[0].body.isEmpty());
        QCOMPARE(browser.answers[1].status, 404);
        QCOMPARE(browser.answers[2].status, 200);
        QCOMPARE(browser.answers[2].body, LoopbackServer::page(LoopbackServer::Page::Cancelled));
    }

    // STATE stands for the state of the running sign-in, which is not known until the address has
    // been opened.
    void other_errors_and_parameter_rules_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("other error") << "error=server_error&state=STATE"
                                     << "Anmeldung fehlgeschlagen: server_error";
        QTest::newRow("encoded error") << "error=bad%20thing&state=STATE"
                                       << "Anmeldung fehlgeschlagen: bad thing";
        // If the first value counted, "wrong" would make this a foreign callback and the sign-in
        // would run into its time limit.
        QTest::newRow("last value wins") << "state=wrong&error=x&state=STATE&error=access_denied"
                                         << "Die Anmeldung wurde im Browser abgelehnt.";
        // The empty last "error=" must not replace "access_denied", although the last value
        // otherwise wins.
        QTest::newRow("empty values left out") << "state=STATE&error=access_denied&error="
                                               << "Die Anmeldung wurde im Browser abgelehnt.";
    }
    void other_errors_and_parameter_rules()
    {
        QFETCH(QString, query);
        QFETCH(QString, message);
        Browser browser([query](const ConnectQuery &q) {
            // Works on a copy, as replace() changes the string in place. It is case-sensitive, so
            // "state=STATE" keeps its name and gets a new value.
            return QStringList {
                QStringLiteral("/callback?") + QString(query).replace(QStringLiteral("STATE"), q.state)};
        });
        QCOMPARE(message_of([&] { browser_login(QStringLiteral("http://service.test"), browser.opener(), {}, 10); }),
            message);
    }

    void cancel_and_time_out()
    {
        // Cancelled while waiting: noticed within a fraction of a second, port closed.
        std::atomic<bool> cancel {false};
        QString opened;
        QElapsedTimer timer;
        std::thread canceller;
        QCOMPARE(message_of([&] {
            browser_login(
                QStringLiteral("http://service.test"),
                [&](const QString &address) {
                    // Kept so that the port can be checked after the sign-in has ended.
                    opened = address;
                    canceller = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        // Started just before the flag is set, so the time measured is the
                        // reaction to the cancel, without the 300 ms of waiting.
                        timer.start();
                        cancel = true;
                    });
                },
                {}, 30, &cancel);
        }),
            QStringLiteral("Anmeldung abgebrochen."));
        // Far below the limit of 30 seconds given to the sign-in, so the end must have come from
        // the flag.
        QVERIFY(timer.elapsed() < 1000);
        canceller.join();
        QVERIFY(port_closed(port_of(parse_connect(opened).redirect_uri)));

        // No answer in time.
        timer.start();
        // This opener notes the address and sends nothing, so the half second runs out.
        QCOMPARE(message_of([&] {
            browser_login(
                QStringLiteral("http://service.test"), [&](const QString &address) { opened = address; }, {}, 0.5);
        }),
            QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
        // The lower bound shows that the sign-in did not give up early, the upper one that it did
        // not hang on after its limit.
        QVERIFY(timer.elapsed() >= 500);
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(port_closed(port_of(parse_connect(opened).redirect_uri)));
    }

    void loopback_listens_on_loopback_only()
    {
        // 127.0.0.2 is a loopback address too: a socket on every address answers there, one on
        // 127.0.0.1 alone does not.
        const int everywhere = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one; getsockname below tells which.
        sockaddr_in any {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        QVERIFY(::bind(everywhere, reinterpret_cast<sockaddr *>(&any), sizeof(any)) == 0);
        QVERIFY(listen(everywhere, 1) == 0);
        socklen_t length = sizeof(any);
        getsockname(everywhere, reinterpret_cast<sockaddr *>(&any), &length);
        QVERIFY(reachable("127.0.0.2", ntohs(any.sin_port)));
        close(everywhere);

        LoopbackServer server;
        // The argument is the state that a callback must carry to be accepted.
        server.start(QStringLiteral("s"));
        QVERIFY(server.port() > 0);
        QVERIFY(reachable("127.0.0.1", server.port()));
        QVERIFY(!reachable("127.0.0.2", server.port()));
        QCOMPARE(server.redirect_uri(), QStringLiteral("http://127.0.0.1:%1/callback").arg(server.port()));
        QCOMPARE(http::get(QStringLiteral("http://127.0.0.1:%1/nothing").arg(server.port())).status, 404);
        // The request answered with 404 has not ended the wait.
        QVERIFY(!server.wait_done(std::chrono::milliseconds(10)));
        QCOMPARE(http::get(server.redirect_uri() + QStringLiteral("?code=c&state=other")).status, 400);
        QVERIFY(!server.wait_done(std::chrono::milliseconds(10)));
        // The first callback with the right state. Its empty "x=" is accepted, but is missing from
        // the parameters compared below.
        QCOMPARE(http::get(server.redirect_uri() + QStringLiteral("?code=c&state=s&x=")).status, 200);
        QVERIFY(server.wait_done(std::chrono::milliseconds(10)));
        QCOMPARE(server.params(),
            (QMap<QString, QString> {
                {QStringLiteral("code"), QStringLiteral("c")}, {QStringLiteral("state"), QStringLiteral("s")}}));
        server.stop();
        // The server still reports its port after stop(), which this check relies on.
        QVERIFY(port_closed(server.port()));
    }

    // Anything but GET is refused before its body is read: a body of any size, announced or
    // chunked (compressed or not), costs the program nothing.
    void loopback_takes_nothing_but_get_data()
    {
        // The requests are raw bytes, so a row can announce a body that never follows.
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("POST with a body")
            << QByteArray("POST /callback HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhallo");
        // 600 times 1024 times 1024 is 629145600. The row ends after the headers, so a server that
        // waited for the body would not answer in time.
        QTest::newRow("POST announcing 600 MB")
            << QByteArray("POST /callback HTTP/1.1\r\nHost: x\r\nContent-Length: 629145600\r\n\r\n");
        QTest::newRow("chunked, compressed POST")
            << QByteArray("POST /callback HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Encoding: gzip\r\n\r\n");
        // State and code are right here, so the method alone is the reason for the refusal.
        QTest::newRow("PUT") << QByteArray("PUT /callback?state=s&code=c HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("DELETE") << QByteArray("DELETE /callback HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    void loopback_takes_nothing_but_get()
    {
        QFETCH(QByteArray, request);
        LoopbackServer server;
        server.start(QStringLiteral("s"));
        RawConnection connection(server.port());
        QVERIFY(connection.send(request));
        // The answer comes without the body being sent.
        const HttpAnswer answer = connection.read(true, 5000);
        QCOMPARE(answer.status, 405);
        // A refused request must not count as the callback, whatever its query says.
        QVERIFY(!server.wait_done(std::chrono::milliseconds(10)));
        // A real callback still gets through.
        QCOMPARE(http::get(server.redirect_uri() + QStringLiteral("?code=c&state=s")).status, 200);
        QVERIFY(server.wait_done(std::chrono::milliseconds(100)));
    }

    // The port is the listener's own: another socket cannot join it with SO_REUSEPORT.
    void loopback_port_is_not_shared()
    {
        LoopbackServer server;
        server.start(QStringLiteral("s"));
        const int other = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        // Linux lets sockets share a port this way only if all of them have set the option. With
        // it set here, the bind fails only if the listener has not set it.
        setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int bound = ::bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        // Closed before the check, because a failed QVERIFY leaves the function at once.
        close(other);
        QVERIFY(bound != 0);
    }

    // A few threads serve the listener however many connections come.
    void loopback_threads_are_bounded()
    {
        // Taken before the server starts, so that threads already running in the process do not
        // count against it.
        const int before = thread_count();
        LoopbackServer server;
        server.start(QStringLiteral("s"));
        std::vector<std::unique_ptr<RawConnection>> idle;
        // Two connections more than the workers and the queue can hold together. They send
        // nothing, so they keep their places.
        for (int i = 0; i < LOOPBACK_WORKERS + LOOPBACK_QUEUE + 2; ++i)
            idle.push_back(std::make_unique<RawConnection>(server.port()));
        // Gives the server time to take the connections and to start whatever threads it would
        // start for them.
        QTest::qWait(200);
        // Allows one thread beside the workers. A thread per connection would go past this bound.
        QVERIFY2(thread_count() - before <= LOOPBACK_WORKERS + 1, qPrintable(QString::number(thread_count() - before)));
        idle.clear();
        // The idle connections time out; the callback is answered after them.
        QCOMPARE(http::get(server.redirect_uri() + QStringLiteral("?code=c&state=s")).status, 200);
        QVERIFY(server.wait_done(std::chrono::milliseconds(100)));
    }
};

// The tests need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(LoginUnitTest)
#include "test_login_unit.moc"
