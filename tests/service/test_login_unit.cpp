// Sign-in pieces that need no service: PKCE, state, device name, server choice, and the browser
// sign-in's loopback server with every answer that ends before the code exchange.
#include "service/login.h"
#include "service/loopback.h"
#include "support.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <openssl/sha.h>

#include <set>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

struct ConnectQuery {
    QString redirect_uri;
    QString state;
    QUrlQuery query;
};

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
    explicit Browser(Requests make) : make_(std::move(make)) { }
    ~Browser()
    {
        if (thread_.joinable())
            thread_.join();
    }

    Opener opener()
    {
        return [this](const QString &address) {
            opened = address;
            const ConnectQuery connect = parse_connect(address);
            const QStringList paths = make_(connect);
            thread_ = std::thread([this, paths, connect] {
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
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    QString opened;
    std::mutex mutex;
    QList<HttpResponse> answers;

private:
    Requests make_;
    std::thread thread_;
};

bool port_closed(int port)
{
    try {
        http::get(QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        return false;
    } catch (const HttpError &e) {
        return e.kind() == HttpFailure::Connection;
    }
}

int port_of(const QString &redirect_uri)
{
    return QUrl(redirect_uri).port();
}

}  // namespace

class LoginUnitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { private_data_dir(); }

    void pkce_pair()
    {
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
        std::set<QString> verifiers;
        for (int i = 0; i < 20; ++i) {
            const PkcePair pair = pictrove::pkce_pair();
            QCOMPARE(pair.verifier.size(), 86);
            QCOMPARE(pair.challenge.size(), 43);
            QVERIFY(alphabet.match(pair.verifier).hasMatch());
            QVERIFY(alphabet.match(pair.challenge).hasMatch());
            // The challenge is the verifier's SHA-256, checked with another route to the digest.
            const QByteArray ascii = pair.verifier.toLatin1();
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char *>(ascii.constData()), size_t(ascii.size()), digest);
            QCOMPARE(pair.challenge,
                QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH)
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
            verifiers.insert(pair.verifier);
        }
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
        QVERIFY(a != b);
    }

    void device_name()
    {
        QCOMPARE(device_name_for(QString()), QStringLiteral("Mein Rechner"));
        QCOMPARE(device_name_for(QStringLiteral("werkbank")), QStringLiteral("werkbank"));
        QCOMPARE(device_name_for(QString(80, QLatin1Char('h'))), QString(60, QLatin1Char('h')));
        QVERIFY(!pictrove::device_name().isEmpty());
        QVERIFY(pictrove::device_name().size() <= 60);
    }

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
        QCOMPARE(login_server_for(QStringLiteral("http://other:9//"), true), QStringLiteral("http://other:9"));
        QCOMPARE(login_server_for(QString(), true), fallback);
        QCOMPARE(login_server_for(QStringLiteral("http://other:9"), false), fallback);
        // This build is a development run.
        QCOMPARE(server_choice_allowed(), !PACKAGED);
        QCOMPARE(pictrove::login_server(QStringLiteral("http://x/")), QStringLiteral("http://x"));
    }

    void loopback_page()
    {
        const QByteArray ok = LoopbackServer::page(true);
        QVERIFY(ok.startsWith("<!doctype html><meta charset=\"utf-8\"><title>Pictrove Desktop</title>"));
        QVERIFY(ok.contains("<body style=\"font-family:sans-serif;background:#080a0c;color:#e6eef2;display:grid;"
                            "place-items:center;height:90vh\"><p>Angemeldet. Du kannst dieses Fenster schließen.</p>"));
        QVERIFY(
            LoopbackServer::page(false).contains("<p>Anmeldung abgebrochen. Du kannst dieses Fenster schließen.</p>"));
    }

    void connect_address_and_wrong_state()
    {
        Browser browser(
            [](const ConnectQuery &) { return QStringList {QStringLiteral("/callback?code=abc&state=not-the-one")}; });
        try {
            browser_login(QStringLiteral("http://service.test/"), browser.opener(), QStringLiteral("Werkbank 7"), 10);
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), QStringLiteral("Die Antwort gehört nicht zu dieser Anmeldung."));
        }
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
        QCOMPARE(names,
            (QStringList {QStringLiteral("client_id"), QStringLiteral("device_name"), QStringLiteral("redirect_uri"),
                QStringLiteral("state"), QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method")}));
        QCOMPARE(q.query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QCOMPARE(q.query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QVERIFY(q.redirect_uri.endsWith(QStringLiteral("/callback")));
        QCOMPARE(q.state.size(), 32);
        QCOMPARE(browser.answers.size(), 1);
        QCOMPARE(browser.answers[0].status, 200);
        QCOMPARE(browser.answers[0].header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(browser.answers[0].header("Content-Length").toInt(), browser.answers[0].body.size());
        QCOMPARE(browser.answers[0].body, LoopbackServer::page(true));
        QVERIFY(port_closed(port_of(q.redirect_uri)));
    }

    void refused_in_the_browser()
    {
        Browser browser([](const ConnectQuery &q) {
            return QStringList {QStringLiteral("/favicon.ico"), QStringLiteral("/callback/x?state=") + q.state,
                QStringLiteral("/callback?error=access_denied&state=") + q.state};
        });
        try {
            browser_login(QStringLiteral("http://service.test"), browser.opener(), {}, 10);
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        }
        browser.join();
        QCOMPARE(browser.answers.size(), 3);
        // Other paths get 404 without a body, and the sign-in keeps waiting.
        QCOMPARE(browser.answers[0].status, 404);
        QVERIFY(browser.answers[0].body.isEmpty());
        QCOMPARE(browser.answers[1].status, 404);
        QCOMPARE(browser.answers[2].status, 200);
        QCOMPARE(browser.answers[2].body, LoopbackServer::page(false));
    }

    void other_errors_and_parameter_rules_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("other error") << "error=server_error&state=STATE"
                                     << "Anmeldung fehlgeschlagen: server_error";
        QTest::newRow("encoded error") << "error=bad%20thing&state=STATE"
                                       << "Anmeldung fehlgeschlagen: bad thing";
        QTest::newRow("last value wins") << "state=wrong&error=x&state=STATE&error=access_denied"
                                         << "Die Anmeldung wurde im Browser abgelehnt.";
        QTest::newRow("empty values left out") << "state=STATE&error=access_denied&error="
                                               << "Die Anmeldung wurde im Browser abgelehnt.";
        QTest::newRow("no state") << "error=access_denied"
                                  << "Die Antwort gehört nicht zu dieser Anmeldung.";
    }
    void other_errors_and_parameter_rules()
    {
        QFETCH(QString, query);
        QFETCH(QString, message);
        Browser browser([query](const ConnectQuery &q) {
            return QStringList {
                QStringLiteral("/callback?") + QString(query).replace(QStringLiteral("STATE"), q.state)};
        });
        try {
            browser_login(QStringLiteral("http://service.test"), browser.opener(), {}, 10);
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void cancel_and_time_out()
    {
        // Cancelled while waiting: noticed within a fraction of a second, port closed.
        std::atomic<bool> cancel {false};
        QString opened;
        QElapsedTimer timer;
        std::thread canceller;
        try {
            browser_login(
                QStringLiteral("http://service.test"),
                [&](const QString &address) {
                    opened = address;
                    canceller = std::thread([&] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        timer.start();
                        cancel = true;
                    });
                },
                {}, 30, &cancel);
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), QStringLiteral("Anmeldung abgebrochen."));
        }
        QVERIFY(timer.elapsed() < 1000);
        canceller.join();
        QVERIFY(port_closed(port_of(parse_connect(opened).redirect_uri)));

        // No answer in time.
        timer.start();
        try {
            browser_login(
                QStringLiteral("http://service.test"), [&](const QString &address) { opened = address; }, {}, 0.5);
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
        }
        QVERIFY(timer.elapsed() >= 500);
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(port_closed(port_of(parse_connect(opened).redirect_uri)));
    }

    void loopback_listens_on_loopback_only()
    {
        LoopbackServer server;
        server.start();
        QVERIFY(server.port() > 0);
        QCOMPARE(server.redirect_uri(), QStringLiteral("http://127.0.0.1:%1/callback").arg(server.port()));
        QCOMPARE(http::get(QStringLiteral("http://127.0.0.1:%1/nothing").arg(server.port())).status, 404);
        QVERIFY(!server.wait_done(std::chrono::milliseconds(10)));
        QCOMPARE(http::get(server.redirect_uri() + QStringLiteral("?code=c&state=s&x=")).status, 200);
        QVERIFY(server.wait_done(std::chrono::milliseconds(10)));
        QCOMPARE(server.params(),
            (QMap<QString, QString> {
                {QStringLiteral("code"), QStringLiteral("c")}, {QStringLiteral("state"), QStringLiteral("s")}}));
        server.stop();
        QVERIFY(port_closed(server.port()));
    }
};

QTEST_GUILESS_MAIN(LoginUnitTest)
#include "test_login_unit.moc"
