// The loopback HTTP server that receives the browser's answer of a browser sign-in: bound to
// 127.0.0.1 on a port the system chooses, answering on a thread of its own, and closed again
// when the sign-in is over.
#pragma once

#include <QMap>
#include <QString>

#include <chrono>
#include <memory>

namespace pictrove {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();  // stops the server
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Binds and starts answering; throws std::runtime_error when no port could be bound.
    void start();
    int port() const;
    // "http://127.0.0.1:<port>/callback"
    QString redirect_uri() const;

    // Waits at most `step` for the first answer on "/callback"; true once it came.
    bool wait_done(std::chrono::milliseconds step);
    // The query parameters of the last "/callback" request.
    QMap<QString, QString> params() const;

    // Stops answering and closes the socket; waits for the server's thread.
    void stop();

    // The page the browser is shown after the callback.
    static QByteArray page(bool signed_in);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pictrove
