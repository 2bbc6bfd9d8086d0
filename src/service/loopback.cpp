#include "service/loopback.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pictrove {

namespace {

// A fixed number of worker threads and a short queue. When the queue is full, the accepting
// thread handles the connection itself and so accepts no more until it is done: a flood of
// connections waits in the system's backlog instead of growing threads or memory here.
class BoundedQueue : public httplib::TaskQueue {
public:
    BoundedQueue(int workers, size_t max_waiting) : max_waiting_(max_waiting)
    {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~BoundedQueue() override = default;

    void enqueue(std::function<void()> fn) override
    {
        {
            std::unique_lock lock(mutex_);
            if (jobs_.size() < max_waiting_) {
                jobs_.push_back(std::move(fn));
                cond_.notify_one();
                return;
            }
        }
        fn();
    }

    void shutdown() override
    {
        {
            std::unique_lock lock(mutex_);
            shutdown_ = true;
        }
        cond_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cond_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
        }
    }

    const size_t max_waiting_;
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::mutex mutex_;
    std::condition_variable cond_;
};

void send_page(httplib::Response &response, int status, LoopbackServer::Page kind)
{
    const QByteArray body = LoopbackServer::page(kind);
    response.status = status;
    response.set_content(body.constData(), size_t(body.size()), "text/html; charset=utf-8");
}

}  // namespace

struct LoopbackServer::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;
    std::string state;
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

QByteArray LoopbackServer::page(Page kind)
{
    QByteArray text;
    switch (kind) {
    case Page::SignedIn: text = QByteArrayLiteral("Angemeldet. Du kannst dieses Fenster schließen."); break;
    case Page::Cancelled: text = QByteArrayLiteral("Anmeldung abgebrochen. Du kannst dieses Fenster schließen."); break;
    case Page::Foreign:
        text = QByteArrayLiteral(
            "Diese Antwort gehört nicht zur laufenden Anmeldung. Du kannst dieses Fenster schließen.");
        break;
    }
    return QByteArrayLiteral("<!doctype html><meta charset=\"utf-8\"><title>Pictrove Desktop</title>"
                             "<body style=\"font-family:sans-serif;background:#080a0c;color:#e6eef2;"
                             "display:grid;place-items:center;height:90vh\"><p>") +
        text + QByteArrayLiteral("</p></body>");
}

void LoopbackServer::start(const QString &state)
{
    State &s = *state_;
    s.state = state.toStdString();
    // One request per connection and short waits, so that stopping never waits on an idle
    // browser connection.
    s.server.set_keep_alive_max_count(1);
    s.server.set_read_timeout(1, 0);
    s.server.set_write_timeout(1, 0);
    s.server.set_payload_max_length(LOOPBACK_MAX_PAYLOAD);
    s.server.new_task_queue = [] { return new BoundedQueue(LOOPBACK_WORKERS, LOOPBACK_QUEUE); };
    // A port of this server alone: no SO_REUSEPORT, which would let another program of the same
    // user bind it too and take the callback.
    s.server.set_socket_options([](socket_t sock) {
#ifdef Q_OS_WIN
        BOOL yes = TRUE;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof(yes));
#else
        (void)sock;
#endif
    });
    // Everything but GET is refused before its body is read.
    s.server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "GET")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 405;
        response.set_header("Allow", "GET");
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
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
        // A stale browser tab or another program: told so, and the sign-in waits on.
        if (params.value(QStringLiteral("state")).toStdString() != s.state) {
            send_page(response, 400, Page::Foreign);
            return;
        }
        send_page(response, 200, params.contains(QStringLiteral("code")) ? Page::SignedIn : Page::Cancelled);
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
