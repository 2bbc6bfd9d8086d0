// The HTTP wrapper, post, post_retry and the evaluation of token answers, against a small
// server inside the test.
#include "service/requests.h"
#include "service/useragent.h"
#include "support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

#ifndef Q_OS_WIN
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace pictrove;
using namespace pictrove::testing;

namespace {

// Builds an answer without any network. Only status and body are set, so the token_result tests
// below depend on those two alone.
HttpResponse response(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// A listening socket on 127.0.0.1 with a port the system chose.
int listen_on_loopback(int backlog, int *port)
{
    // The descriptor belongs to the caller. SilentServer and RawServer close theirs in their
    // destructors.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0 and bind() lets the system pick a free port. getsockname() then
    // writes the chosen port back into the same structure, from where it goes to *port in host
    // byte order.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    ::listen(fd, backlog);
    return fd;
}

// A server that accepts connections and closes them without a word.
class SilentServer {
public:
    SilentServer()
    {
        // The socket listens before the thread starts and before url() can be called, so a client
        // that connects at once waits in the backlog instead of being refused.
        fd_ = listen_on_loopback(8, &port_);
        thread_ = std::thread([this] {
            while (true) {
                // Blocks until a client connects or the destructor shuts the socket down. In the
                // second case accept() fails or stopping_ is already set, and either one ends the
                // loop.
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0 || stopping_)
                    break;
                // The request is read before the socket is closed. Closing with unread data can
                // reset the connection, and libcurl would then report a receive error instead of
                // the empty reply (curl 52) that failures_are_classified looks for.
                char buffer[4096];
                (void)::recv(client, buffer, sizeof(buffer), 0);
                ::close(client);
            }
        });
    }
    ~SilentServer()
    {
        // The order matters: the flag first, then the shutdown that wakes a blocked accept(), and
        // the join last. A std::thread destroyed while still joinable terminates the program.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
};

// Answers one request with a fixed reply and keeps the request's raw bytes.
class RawServer {
public:
    RawServer()
    {
        // Serves a single connection: accept() is called once, and the thread ends after the
        // reply. A test that needs a second request needs a second RawServer.
        fd_ = listen_on_loopback(1, &port_);
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[65536];
            while (true) {
                // The request may arrive in any number of pieces, so after each recv() the whole
                // buffer is examined again. Until the blank line that ends the headers is there,
                // nothing is decided.
                const qsizetype end = raw.indexOf("\r\n\r\n");
                if (end >= 0) {
                    // Lower case, because header names may come in any case. Only this copy is
                    // changed; raw keeps the bytes as they were sent.
                    const QByteArray head = raw.left(end).toLower();
                    if (head.contains("expect: 100-continue") && !continued_) {
                        // Remembered so that the interim answer goes out once, although the loop
                        // sees the same headers again after every further piece of the body.
                        continued_ = true;
                        ::send(client, "HTTP/1.1 100 Continue\r\n\r\n", 25, 0);
                    }
                    const qsizetype at = head.indexOf("content-length:");
                    // "content-length:" has 15 characters, hence at + 15. Without the header the
                    // length counts as 0 and the request is complete at the blank line. With end =
                    // 200 and a length of 50, for example, raw must reach 254 bytes, the 4 being
                    // the blank line's own.
                    const qsizetype length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    if (raw.size() >= end + 4 + length)
                        break;
                }
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                // 0 means that the client closed its side, a negative value an error. Either way
                // the reply is still attempted with what has been collected so far.
                if (n <= 0)
                    break;
                raw.append(buffer, qsizetype(n));
            }
            // Sent after the last append to raw, so a test that has received this answer finds the
            // complete request there. Content-Length 2 matches "ok", and sizeof(reply) - 1 leaves
            // out the terminating null byte.
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(client, reply, sizeof(reply) - 1, 0);
            ::close(client);
        });
    }
    ~RawServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Waits for the thread, which works on raw and fd_ through this. The members must not go
        // away while it is still running.
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/up").arg(port_); }
    QByteArray raw;  // read after the request has been answered

private:
    int fd_ = -1;
    int port_ = 0;
    bool continued_ = false;
    std::thread thread_;
};

}  // namespace

// Tests for post, post_retry, the http functions and token_result. The class has no fields: each
// slot sets up the servers it needs, so the tests don't depend on each other's order. Expected
// failures follow one pattern: the call stands in a try block, QFAIL follows it in case nothing is
// thrown, and the catch checks the kind or the message.
class RequestsTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once, before the first test.
    void initTestCase() { private_data_dir(); }

    void post_sends_form_agent_and_token()
    {
        TestServer srv;
        // The handler runs on a thread of the server, while the test reads seen and body on its
        // own. Both sides take the mutex.
        std::mutex mutex;
        httplib::Headers seen;
        std::string body;
        srv.server.Post("/form", [&](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            seen = req.headers;
            body = req.body;
            res.status = 201;
            res.set_header("X-Answer", "42");
            res.set_content("{\"ok\": true}", "application/json");
        });
        srv.start();

        const HttpResponse r = post(srv.url(QStringLiteral("/form")),
            {{QStringLiteral("a b"), QStringLiteral("x&y=z")}, {QStringLiteral("ü"), QStringLiteral("~-._")}},
            QStringLiteral("tok123"));
        // 201 instead of the usual 200 shows that the server's own status is handed through.
        QCOMPARE(r.status, 201);
        // Sent as "X-Answer" and asked for as "x-answer": the lookup must not depend on case.
        QCOMPARE(r.header("x-answer"), QByteArray("42"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.body, QByteArray("{\"ok\": true}"));
        std::lock_guard lock(mutex);
        // Form encoding at work: the space becomes "+", "&" and "=" inside a value become %26 and
        // %3D, "ü" becomes its two UTF-8 bytes %C3%BC, and "~-._" stays as it is. The fields keep
        // the order in which they were given.
        QCOMPARE(QByteArray::fromStdString(body), QByteArray("a+b=x%26y%3Dz&%C3%BC=~-._"));
        QCOMPARE(QString::fromStdString(seen.find("User-Agent")->second), USER_AGENT);
        QCOMPARE(seen.find("Authorization")->second, std::string("Bearer tok123"));
        QCOMPARE(seen.find("Content-Type")->second, std::string("application/x-www-form-urlencoded"));
    }

    void post_without_token_sends_no_authorization()
    {
        TestServer srv;
        // Starts as true, so the check below also fails if the handler never ran.
        std::atomic<bool> had_auth {true};
        srv.server.Post("/p", [&](const httplib::Request &req, httplib::Response &res) {
            had_auth = req.has_header("Authorization");
            res.status = 500;  // a status is an answer, not an error
        });
        srv.start();
        // An HTTP error status comes back as a normal response. HttpError is for requests that got
        // no usable answer.
        QCOMPARE(post(srv.url(QStringLiteral("/p")), {}).status, 500);
        QVERIFY(!had_auth);
    }

    // Provokes one failure after the other and checks the kind and, where fixed, the German
    // message. The kind matters to post_retry: connection failures are tried again, while the kind
    // Other is passed on at once, as the retry tests below show.
    void failures_are_classified()
    {
        // Nobody listening.
        try {
            // closed_port() supplies the port, so the connection attempt is refused instead of
            // running into a time limit.
            post(QStringLiteral("http://127.0.0.1:%1/").arg(closed_port()), {});
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Connection);
            QVERIFY(e.is_connection_or_timeout());
            QCOMPARE(e.message(), QStringLiteral("keine Verbindung zum Server"));
        }
        // Connection closed without an answer.
        {
            SilentServer silent;
            // Set up before the request, so that the warning logged during post() falls into its
            // lifetime.
            LogWatch watch;
            try {
                post(silent.url(), {});
                QFAIL("no error");
            } catch (const HttpError &e) {
                // Same kind as a refused connection, but with a different message: here the
                // connection was made and then lost.
                QCOMPARE(e.kind(), HttpFailure::Connection);
                QCOMPARE(e.message(), QStringLiteral("Verbindung zum Server abgebrochen"));
            }
            // libcurl's own words are for the log only.
            QCOMPARE(
                watch.matching(QStringLiteral("WARNING"), QStringLiteral("Empty reply from server (curl 52)")).size(),
                1);
        }
        // Too slow.
        TestServer srv;
        srv.server.Post("/slow", [](const httplib::Request &, httplib::Response &res) {
            // Longer than the limit of 1 second given to post() below, so the client has to give
            // up before the answer is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            res.set_content("late", "text/plain");
        });
        srv.start();
        QElapsedTimer timer;
        timer.start();
        try {
            // The fourth argument is the time limit in seconds.
            post(srv.url(QStringLiteral("/slow")), {}, {}, 1);
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Timeout);
            QCOMPARE(e.message(), QStringLiteral("Zeitüberschreitung, der Server antwortet nicht"));
        }
        // The handler needs at least 2500 ms. Staying below 2400 proves that the limit of 1 second
        // ended the call, not the late answer. The time is read while srv still exists, so its
        // shutdown isn't counted.
        QVERIFY(timer.elapsed() < 2400);
        // Not an address, or not one this client speaks.
        for (const QString &url : {QStringLiteral("not a url"), QStringLiteral("ftp://127.0.0.1/x"),
                 QStringLiteral("file:///etc/passwd"), QString()}) {
            // One try per address, so that an exception ends just this round and the remaining
            // addresses are still tested. The last one is the null string, which must fail like
            // any other malformed address.
            try {
                post(url, {});
                QFAIL(qPrintable(QStringLiteral("no error for ") + url));
            } catch (const HttpError &e) {
                QCOMPARE(e.kind(), HttpFailure::Other);
                QVERIFY(!e.is_connection_or_timeout());
            }
        }
    }

    void tls_is_verified()
    {
        // A plain HTTP server spoken to with TLS: the handshake fails, and that is not retried.
        TestServer srv;
        // Answers 200 on purpose: if the client fell back to plain HTTP, the request would succeed
        // and run into QFAIL.
        srv.server.Post("/x", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
        srv.start();
        try {
            post(QStringLiteral("https://127.0.0.1:%1/x").arg(srv.port()), {});
            QFAIL("no error");
        } catch (const HttpError &e) {
            // Other and not Connection, although a TCP connection existed. With Connection,
            // post_retry would repeat a handshake that fails the same way each time.
            QCOMPARE(e.kind(), HttpFailure::Other);
            QCOMPARE(e.message(), QStringLiteral("sichere Verbindung zum Server nicht möglich"));
        }
    }

    void untrusted_certificate_is_named()
    {
        // A real TLS server with a certificate no authority signed.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // Certificate and server both come from the openssl program, so without it the test is
        // reported as skipped, not as passed or failed.
        if (openssl.isEmpty())
            QSKIP("the openssl program is needed");
        // Holds the key and the certificate and removes them when the test ends.
        QTemporaryDir dir;
        QProcess make;
        make.start(openssl,
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"), QStringLiteral("1"),
                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        QVERIFY(make.waitForFinished(30000));
        QCOMPARE(make.exitCode(), 0);
        // The port has to be known in advance, because it goes into the arguments of s_server as
        // well as into the address requested below.
        const int port = closed_port();
        QProcess server;
        server.start(openssl,
            {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("-cert"), dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-key"),
                dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-www"), QStringLiteral("-quiet")});
        QVERIFY(server.waitForStarted(5000));
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard stops the
        // server on those ways out too, and as it was declared after server, it runs before the
        // QProcess is destroyed.
        auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(5000);
        });
        // Until it listens.
        QTRY_VERIFY_WITH_TIMEOUT(
            [port] {
                // A started process need not be listening yet. Each attempt takes a new socket,
                // and the first successful connect() ends the waiting; after 10 seconds the test
                // fails.
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in addr {};
                addr.sin_family = AF_INET;
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                addr.sin_port = htons(quint16(port));
                const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
                ::close(fd);
                return up;
            }(),
            10000);
        try {
            http::get(QStringLiteral("https://127.0.0.1:%1/").arg(port));
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Other);
            // A different text from the one in tls_is_verified: there the handshake itself failed,
            // here the server speaks TLS properly and only its certificate is rejected.
            QCOMPARE(e.message(), QStringLiteral("Zertifikat des Servers nicht vertrauenswürdig"));
        }
    }

    void overall_limit_and_cancel()
    {
        // A server that drips one byte at a time keeps a transfer with only an idle limit going.
        TestServer srv;
        srv.server.Get("/drip", [](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink &sink) {
                // 100 bytes with a pause of 100 ms before each make about 10 seconds for the whole
                // answer, far beyond the overall limit of 1 second.
                if (offset >= 100)
                    sink.done();
                else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    sink.write("x", 1);
                }
                // Tells httplib to carry on. Returning false would break off the answer from the
                // server's side.
                return true;
            });
        });
        srv.server.Get("/hold", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            res.set_content("late", "text/plain");
        });
        srv.start();
        HttpOptions dripping;
        // With this set, timeout_s limits the silence between bytes. A byte arrives about every
        // 100 ms, so the 30 seconds are never reached and total_timeout_s has to end the transfer.
        dripping.idle_timeout = true;
        dripping.timeout_s = 30;
        dripping.total_timeout_s = 1;
        QElapsedTimer timer;
        timer.start();
        try {
            http::get(srv.url(QStringLiteral("/drip")), {}, dripping);
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Timeout);
        }
        // The bound lies between the limit of 1 second and the 10 seconds of the full answer, with
        // room for a slow machine.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        // Cancelled from another thread while waiting for the answer.
        std::atomic_bool cancel {false};
        HttpOptions cancellable;
        // The options hold just a pointer. The flag must outlive the request, and it is atomic
        // because another thread sets it while the transfer runs.
        cancellable.cancel = &cancel;
        // Sets the flag after 300 ms, when the request is waiting for an answer that /hold keeps
        // back for 3 seconds.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        timer.restart();
        try {
            http::get(srv.url(QStringLiteral("/hold")), {}, cancellable);
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Cancelled);
            QCOMPARE(e.message(), QStringLiteral("Übertragung abgebrochen"));
        }
        canceller.join();
        // Less than the 3000 ms of the handler, so the call returned because of the flag and not
        // because the answer had arrived.
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    }

    void huge_answers_are_refused()
    {
        TestServer srv;
        srv.server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(3 * 1024 * 1024, 'x'), "text/plain");
        });
        srv.start();
        HttpOptions small;
        // 1 MiB allowed against an answer of 3 MiB.
        small.max_body = 1024 * 1024;
        try {
            http::get(srv.url(QStringLiteral("/big")), {}, small);
            QFAIL("no error");
        } catch (const HttpError &e) {
            QCOMPARE(e.kind(), HttpFailure::Other);
        }
        // The same answer with default options arrives complete. The refusal above was therefore
        // due to max_body and not to the server.
        QCOMPARE(http::get(srv.url(QStringLiteral("/big"))).body.size(), 3 * 1024 * 1024);
    }

    void get_streams_in_pieces()
    {
        TestServer srv;
        // 2097169 bytes. The odd 17 at the end make sure that the last piece isn't a round block,
        // so a lost remainder would show in the total.
        const std::string payload(2 * 1024 * 1024 + 17, 'p');
        srv.server.Get("/file", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(payload, "application/octet-stream");
        });
        srv.start();
        qint64 total = 0;
        int pieces = 0;
        // The sink is called with each piece as it arrives. Returning true asks for more,
        // returning false ends the transfer with an HttpError, as the last check shows.
        const HttpResponse r = http::get_stream(srv.url(QStringLiteral("/file")), [&](const char *, std::size_t n) {
            total += qint64(n);
            ++pieces;
            return true;
        });
        QCOMPARE(r.status, 200);
        // The bytes went to the sink and are not collected a second time in the response.
        QVERIFY(r.body.isEmpty());
        QCOMPARE(total, qint64(payload.size()));
        QVERIFY(pieces > 1);
        // A sink that stops ends the transfer with an error.
        QVERIFY_THROWS_EXCEPTION(HttpError,
            http::get_stream(srv.url(QStringLiteral("/file")), [](const char *, std::size_t) { return false; }));
    }

    void multipart_sends_fields_then_file()
    {
        TestServer srv;
        std::mutex mutex;
        httplib::MultipartFormDataItems items;
        std::string content_type;
        // Starts as true, so the check below fails if the handler never set it.
        bool asked_to_continue = true;
        srv.server.Post("/up", [&](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(mutex);
            items.clear();
            // req.files is a map sorted by field name, so the order of arrival is lost here.
            // multipart_layout_on_the_wire checks the order on the raw bytes.
            for (const auto &[name, file] : req.files)
                items.push_back(file);
            content_type = req.get_header_value("Content-Type");
            asked_to_continue = req.has_header("Expect");
            res.set_content("ok", "text/plain");
        });
        srv.start();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Bild äöü.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Large enough that libcurl would wait for "100 Continue" on its own.
        QByteArray bytes(2500000, '\0');
        // As 7 is odd, i * 7 runs through all 256 byte values before it repeats: 0, 7, 14 and so
        // on, with i = 37 giving 259, which is stored as 3. Null bytes and line breaks are among
        // them, so any treatment of the file as text would be noticed.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        file.write(bytes);
        // Closed before the upload, so that the buffered bytes are on disk when post_multipart
        // reads the file by its path.
        file.close();

        const HttpResponse r = http::post_multipart(srv.url(QStringLiteral("/up")),
            {{QStringLiteral("link"), QStringLiteral("direct")}}, {QStringLiteral("file"), path, {}});
        QCOMPARE(r.status, 200);
        std::lock_guard lock(mutex);
        QVERIFY(QByteArray::fromStdString(content_type).startsWith("multipart/form-data; boundary="));
        // The body goes out at once, without a round trip for "100 Continue".
        QVERIFY(!asked_to_continue);
        QCOMPARE(items.size(), std::size_t(2));
        // Sorted by name to have fixed positions: "file" at 0, "link" at 1.
        std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        QCOMPARE(items[0].name, std::string("file"));
        QCOMPARE(QString::fromStdString(items[0].filename), QStringLiteral("Bild äöü.png"));
        QCOMPARE(QByteArray::fromStdString(items[0].content), bytes);
        QCOMPARE(items[1].name, std::string("link"));
        QCOMPARE(items[1].content, std::string("direct"));
        // A text field must not carry a file name, or a server would take it for an uploaded file.
        QVERIFY(items[1].filename.empty());
    }

    void multipart_layout_on_the_wire()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG-bytes");
        file.close();
        // Used instead of TestServer because httplib hands over the parsed fields, while this test
        // is about the bytes and their order.
        RawServer raw;
        QCOMPARE(http::post_multipart(raw.url(), {{QStringLiteral("link"), QStringLiteral("direct")}},
                     {QStringLiteral("file"), path, {}}, {{"Authorization", "Bearer t"}})
                     .status,
            200);
        // Everything after the first blank line, which ends the request headers. The 4 skips
        // "\r\n\r\n".
        const QByteArray body = raw.raw.mid(raw.raw.indexOf("\r\n\r\n") + 4);
        const qsizetype link = body.indexOf("Content-Disposition: form-data; name=\"link\"\r\n");
        const qsizetype part = body.indexOf("Content-Disposition: form-data; name=\"file\"; filename=\"shot.png\"");
        QVERIFY(link >= 0);
        // indexOf() gives -1 for a missing text. With link known to be at least 0, this comparison
        // also fails if the file part is absent.
        QVERIFY(part > link);  // the text field first
        QVERIFY(body.indexOf("direct") > link);
        QVERIFY(body.indexOf("\x89PNG-bytes") > part);
        QVERIFY(raw.raw.contains("Authorization: Bearer t\r\n"));
        QVERIFY(raw.raw.contains("User-Agent: " + USER_AGENT.toUtf8() + "\r\n"));
    }

    void multipart_of_a_missing_file()
    {
        try {
            http::post_multipart(QStringLiteral("http://127.0.0.1:1/"), {},
                {QStringLiteral("file"), QStringLiteral("/nonexistent/x.png"), {}});
            QFAIL("no error");
        } catch (const HttpError &e) {
            // File and not Connection: the missing file is the reported cause, whatever the
            // address would have led to.
            QCOMPARE(e.kind(), HttpFailure::File);
            QVERIFY2(e.message().contains(QStringLiteral("No such file or directory")), qPrintable(e.message()));
        }
    }

    void retry_rides_out_transient_statuses()
    {
        TestServer srv;
        std::atomic<int> calls {0};
        srv.server.Post("/t", [&](const httplib::Request &, httplib::Response &res) {
            // Counts the requests that reach the server, including the first one, so three repeats
            // make 4.
            ++calls;
            res.status = 503;
            res.set_content("down", "text/plain");
        });
        srv.start();
        std::vector<double> pauses;
        LogWatch watch;
        const QString url = srv.url(QStringLiteral("/t"));
        // The last argument replaces the waiting. It notes the seconds and returns at once, so the
        // test doesn't spend the 7 seconds that the pauses add up to.
        const HttpResponse r = post_retry(url, {}, {}, [&](double s) { pauses.push_back(s); });
        // When the attempts are used up, the last response is returned and not thrown.
        // token_result then turns the 503 into the message for the user.
        QCOMPARE(r.status, 503);
        QCOMPARE(calls.load(), 4);
        QCOMPARE(pauses, (std::vector<double> {1, 2, 4}));
        const QStringList warnings = watch.matching(QStringLiteral("WARNING"), QStringLiteral("neuer Versuch"));
        // One warning fewer than requests: it announces the next attempt, and after the fourth
        // request there is none.
        QCOMPARE(warnings.size(), 3);
        QVERIFY(warnings[0].endsWith(url + QStringLiteral(": HTTP 503, neuer Versuch in 1 s")));
        QVERIFY(warnings[2].endsWith(url + QStringLiteral(": HTTP 503, neuer Versuch in 4 s")));
        try {
            // The namespace is needed: inside the class the plain name would find the test slot
            // token_result, which hides the function.
            pictrove::token_result(r, srv.url());
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(),
                QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP 503). Bitte gleich nochmal versuchen."));
        }
    }

    void retry_returns_other_statuses_at_once()
    {
        TestServer srv;
        std::atomic<int> calls {0};
        srv.server.Post("/t", [&](const httplib::Request &, httplib::Response &res) {
            // The first call gets a 502, which is worth a second try; the second gets a 400, which
            // is a real answer.
            if (++calls == 1) {
                res.status = 502;
                return;
            }
            res.status = 400;
            res.set_content("{\"error\": \"invalid_grant\"}", "application/json");
        });
        srv.start();
        std::vector<double> pauses;
        const HttpResponse r =
            post_retry(srv.url(QStringLiteral("/t")), {}, {}, [&](double s) { pauses.push_back(s); });
        QCOMPARE(r.status, 400);
        QCOMPARE(calls.load(), 2);
        // A single pause of 1 second: the 400 ended the series, although further attempts were
        // left.
        QCOMPARE(pauses, (std::vector<double> {1}));
    }

    void retry_gives_up_on_a_server_that_stays_away()
    {
        std::vector<double> pauses;
        const QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(closed_port());
        LogWatch watch;
        try {
            post_retry(url, {}, {}, [&](double s) { pauses.push_back(s); });
            QFAIL("no error");
        } catch (const LoginError &e) {
            // With no answer at all there is no status to name, so the text lacks the "(HTTP 503)"
            // part. The error is a LoginError here, not the HttpError of the last attempt.
            QCOMPARE(
                e.message(), QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
        }
        QCOMPARE(pauses, (std::vector<double> {1, 2, 4}));
        const QStringList warnings = watch.matching(QStringLiteral("WARNING"), QStringLiteral("neuer Versuch in"));
        QCOMPARE(warnings.size(), 3);
        // Between the address and the announcement stands the reason, which is not compared here.
        QVERIFY(warnings[1].contains(url + QStringLiteral(": ")));
        QVERIFY(warnings[1].endsWith(QStringLiteral(", neuer Versuch in 2 s")));
    }

    void retry_never_repeats_other_failures()
    {
        std::vector<double> pauses;
        QVERIFY_THROWS_EXCEPTION(
            HttpError, post_retry(QStringLiteral("ftp://127.0.0.1/x"), {}, {}, [&](double s) { pauses.push_back(s); }));
        // An empty list means that not a single pause was made. The HttpError leaves post_retry
        // unchanged, without becoming a LoginError.
        QVERIFY(pauses.empty());
    }

    // The rows for token_result, which QtTest runs once for each of them. All of them end in a
    // LoginError; the successful case has its own test below.
    void token_result_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("502") << 502 << QByteArray("<html>")
                             << "Der Server ist gerade nicht erreichbar (HTTP 502). Bitte gleich nochmal versuchen.";
        // The status decides before the body is looked at: even a token in a 504 answer is not
        // accepted.
        QTest::newRow("504 with json")
            << 504 << QByteArray("{\"access_token\": \"x\"}")
            << "Der Server ist gerade nicht erreichbar (HTTP 504). Bitte gleich nochmal versuchen.";
        // A body that isn't JSON is reported as unexpected, with the status. The same holds for an
        // empty and a truncated one.
        QTest::newRow("html") << 200 << QByteArray("<html>oops</html>") << "Unerwartete Antwort vom Server (HTTP 200).";
        QTest::newRow("empty 500") << 500 << QByteArray() << "Unerwartete Antwort vom Server (HTTP 500).";
        QTest::newRow("truncated json") << 200 << QByteArray("{\"access_token\": \"ab")
                                        << "Unerwartete Antwort vom Server (HTTP 200).";
        // Valid JSON without a usable token counts as a failed sign-in. Without an "error" text,
        // the status takes its place in the message.
        QTest::newRow("200 without token")
            << 200 << QByteArray("{\"account\": \"a\"}") << "Anmeldung fehlgeschlagen: 200";
        QTest::newRow("200 without token, with error")
            << 200 << QByteArray("{\"error\": \"weird\"}") << "Anmeldung fehlgeschlagen: weird";
        QTest::newRow("400 error") << 400 << QByteArray("{\"error\": \"invalid_grant\", \"error_description\": \"x\"}")
                                   << "Anmeldung fehlgeschlagen: invalid_grant";
        QTest::newRow("400 no error") << 400 << QByteArray("{}") << "Anmeldung fehlgeschlagen: 400";
        // A token doesn't turn a refusal into a success.
        QTest::newRow("401 with token") << 401 << QByteArray("{\"access_token\": \"x\"}")
                                        << "Anmeldung fehlgeschlagen: 401";
        // A list is valid JSON, so it is handled like an object without a token and not like an
        // unreadable answer.
        QTest::newRow("json list") << 200 << QByteArray("[1, 2]") << "Anmeldung fehlgeschlagen: 200";
        QTest::newRow("token not text") << 200 << QByteArray("{\"access_token\": 12}")
                                        << "Anmeldung fehlgeschlagen: 200";
        QTest::newRow("empty token") << 200 << QByteArray("{\"access_token\": \"\"}")
                                     << "Anmeldung fehlgeschlagen: 200";
        // Only a text is taken from "error". An object there is ignored, and the status is shown
        // instead.
        QTest::newRow("error not text") << 403 << QByteArray("{\"error\": {\"a\": 1}}")
                                        << "Anmeldung fehlgeschlagen: 403";
        // Of the 5000 characters the message keeps the first 200. The words in front of them are
        // not counted.
        QTest::newRow("huge error") << 400 << (QByteArray("{\"error\": \"") + QByteArray(5000, 'e') + "\"}")
                                    << QStringLiteral("Anmeldung fehlgeschlagen: ") + QString(200, QLatin1Char('e'));
    }
    void token_result()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        try {
            pictrove::token_result(response(status, body), QStringLiteral("http://s"));
            QFAIL("no error");
        } catch (const LoginError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void token_result_adds_the_server()
    {
        const QJsonObject result =
            pictrove::token_result(response(200, "{\"access_token\": \"a\", \"refresh_token\": \"r\", \"extra\": [1]}"),
                QStringLiteral("http://host:8/base//"));
        // Both slashes at the end are removed, so that paths can be appended to the stored
        // address.
        QCOMPARE(result.value(QStringLiteral("server")).toString(), QStringLiteral("http://host:8/base"));
        QCOMPARE(result.value(QStringLiteral("access_token")).toString(), QStringLiteral("a"));
        QCOMPARE(result.value(QStringLiteral("refresh_token")).toString(), QStringLiteral("r"));
        // Members that token_result doesn't need itself are passed on with their type intact.
        QVERIFY(result.value(QStringLiteral("extra")).isArray());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RequestsTest)
#include "test_requests.moc"
