// Helpers shared by the service tests: a private data folder, a view on the log, and a small
// HTTP server run inside the test for answers the real service would never give.
#pragma once

#include "core/logger.h"
#include "core/paths.h"
#include "service/requests.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace pictrove::testing {

// Points the data folder (and with it the log, "account.json" and "tokens.json") at a fresh
// temporary folder and starts logging there at debug level. Call once per test program.
inline QTemporaryDir &private_data_dir()
{
    static QTemporaryDir dir;
    static const bool ready = [] {
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        setup_logging(LogLevel::Debug);
        return true;
    }();
    (void)ready;
    return dir;
}

// The text of the LoginError that `work` throws, or "(no error)".
inline QString message_of(const std::function<void()> &work)
{
    try {
        work();
    } catch (const LoginError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The lines written to the log from its construction on.
class LogWatch {
public:
    LogWatch() : start_(QFile(log_path()).size()) { }

    QStringList lines() const
    {
        QFile file(log_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(start_);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The lines of the given level ("WARNING", "INFO", ...) whose message contains `text`.
    QStringList matching(const QString &level, const QString &text) const
    {
        QStringList out;
        for (const QString &line : lines()) {
            if (line.contains(QStringLiteral(" - ") + level + QStringLiteral(" - ")) && line.contains(text))
                out.append(line);
        }
        return out;
    }

private:
    qint64 start_;
};

// The whole log so far.
inline QString whole_log()
{
    QFile file(log_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// An HTTP server on 127.0.0.1 inside the test; routes are set before start().
class TestServer {
public:
    httplib::Server server;

    TestServer() = default;
    TestServer(const TestServer &) = delete;
    ~TestServer() { stop(); }

    void start()
    {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("test server: no port");
        thread_ = std::thread([this] {
            server.listen_after_bind();
            ended_ = true;
        });
        while (!server.is_running() && !ended_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop()
    {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    QString url(const QString &path = {}) const { return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path; }

private:
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> ended_ {false};
};

// The local service's request log for a path, once it holds at least `count` entries or the time
// is up: requests that the client sends from a thread of its own (a sign-out at the server, a
// poll) may still be on their way when the test looks.
template <typename Server> auto logged(const Server &server, const QString &path, int count, int timeout_ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    auto log = server.requests(path);
    while (log.size() < count && timer.elapsed() < timeout_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = server.requests(path);
    }
    return log;
}

// Empties the local service's request log once it has stopped growing (a client thread may still
// be sending).
template <typename Server> void clear_log(Server &server)
{
    auto size = server.requests(QString()).size();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto now = server.requests(QString()).size();
        if (now == size)
            break;
        size = now;
    }
    server.clear_requests();
}

// A port on 127.0.0.1 that nobody listens on: one the system just handed out and took back.
inline int closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace pictrove::testing
