#include "service/loopback.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pictrove {

struct LoopbackServer::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;
    std::atomic<bool> ended {false};
    mutable std::mutex mutex;
    std::condition_variable cond;
    QMap<QString, QString> params;
    bool done = false;
};

LoopbackServer::LoopbackServer() : state_(std::make_unique<State>()) { }

LoopbackServer::~LoopbackServer()
{
    stop();
}

QByteArray LoopbackServer::page(bool signed_in)
{
    const QByteArray text = signed_in ? QByteArrayLiteral("Angemeldet. Du kannst dieses Fenster schließen.")
                                      : QByteArrayLiteral("Anmeldung abgebrochen. Du kannst dieses Fenster schließen.");
    return QByteArrayLiteral("<!doctype html><meta charset=\"utf-8\"><title>Pictrove Desktop</title>"
                             "<body style=\"font-family:sans-serif;background:#080a0c;color:#e6eef2;"
                             "display:grid;place-items:center;height:90vh\"><p>") +
        text + QByteArrayLiteral("</p></body>");
}

void LoopbackServer::start()
{
    State &s = *state_;
    // One request per connection and short waits, so that stopping never waits on an idle
    // browser connection.
    s.server.set_keep_alive_max_count(1);
    s.server.set_read_timeout(1, 0);
    s.server.set_write_timeout(1, 0);
    s.server.Get(R"(.*)", [&s](const httplib::Request &request, httplib::Response &response) {
        if (request.path != "/callback") {
            response.status = 404;
            return;
        }
        // The last value of a repeated name wins; empty values are left out.
        QMap<QString, QString> params;
        for (const auto &[name, value] : request.params) {
            if (!value.empty())
                params.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        const bool signed_in = params.contains(QStringLiteral("code"));
        const QByteArray body = page(signed_in);
        response.status = 200;
        response.set_content(body.constData(), size_t(body.size()), "text/html; charset=utf-8");
        {
            std::lock_guard lock(s.mutex);
            s.params = params;
            s.done = true;
        }
        s.cond.notify_all();
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0)
        throw std::runtime_error("Lokaler Anmeldeserver konnte nicht starten");
    s.thread = std::thread([&s] {
        s.server.listen_after_bind();
        s.ended = true;
    });
    // Until the server runs, stop() could not end it.
    while (!s.server.is_running() && !s.ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int LoopbackServer::port() const
{
    return state_->port;
}

QString LoopbackServer::redirect_uri() const
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(state_->port);
}

bool LoopbackServer::wait_done(std::chrono::milliseconds step)
{
    std::unique_lock lock(state_->mutex);
    return state_->cond.wait_for(lock, step, [this] { return state_->done; });
}

QMap<QString, QString> LoopbackServer::params() const
{
    std::lock_guard lock(state_->mutex);
    return state_->params;
}

void LoopbackServer::stop()
{
    State &s = *state_;
    if (s.thread.joinable()) {
        s.server.stop();
        s.thread.join();
    }
}

}  // namespace pictrove
