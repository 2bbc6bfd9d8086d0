// The loopback HTTP server that receives the browser's answer of a browser sign-in: bound to
// 127.0.0.1 on a port the system chooses, answering on a thread of its own, and closed again
// when the sign-in is over.
//
// Any local program can reach the port while a sign-in waits, so the server takes as little as
// it can: GET only (anything else is answered 405 before its body is read), small requests, a
// few connections at a time, a port of its own (no SO_REUSEPORT), and a callback whose state is
// not the sign-in's is answered with an error page while the wait goes on.
#pragma once

#include <QMap>
#include <QString>

#include <chrono>
#include <memory>

namespace pictrove {

// Connections handled at once, and connections that may wait for them.
inline constexpr int LOOPBACK_WORKERS = 2;
inline constexpr int LOOPBACK_QUEUE = 4;
// The largest request body the server takes.
inline constexpr int LOOPBACK_MAX_PAYLOAD = 1024;

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();  // stops the server
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Binds and starts answering; only a callback with this state ends the wait. Throws
    // std::runtime_error when no port could be bound.
    void start(const QString &state);
    int port() const;
    // "http://127.0.0.1:<port>/callback"
    QString redirect_uri() const;

    // Waits at most `step` for a callback with the sign-in's state; true once it came.
    bool wait_done(std::chrono::milliseconds step);
    // The query parameters of that callback.
    QMap<QString, QString> params() const;

    // Stops answering and closes the socket; waits for the server's threads.
    void stop();

    // The page the browser is shown after a callback.
    enum class Page { SignedIn, Cancelled, Foreign };
    static QByteArray page(Page kind);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pictrove
