/*
 * Runs the request plumbing that the service's handlers share, on a loopback HTTP server. The
 * constructor registers the routes; after that load, bind and run are meant to follow in this
 * order, and run blocks until stop. Each request first resets g_note, then passes the fault list,
 * the feature, bearer and form gates of an API route, and its handler; the logger finally turns
 * the request, the response and g_note into a log entry. Handlers share the store, the options and
 * the log, each behind its own lock.
 */
#include "service.h"

#include "http_helpers.h"
#include "util.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictrove::devserver {

namespace {

// Closes the connection that carries `req` without writing anything: the client sees the server
// hang up. The request's socket is found among the process's descriptors by its peer address.
bool drop_connection(const httplib::Request &req)
{
    // Linux lists a process's open descriptors as numbered entries here, which gives access to a
    // socket that httplib does not hand to its handlers.
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool dropped = false;
    while (dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no number, and the descriptor that this directory scan
        // itself uses.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        struct stat st { };
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_in peer {};
        socklen_t len = sizeof(peer);
        // All clients connect from the loopback address, so the port tells them apart. A socket
        // that is not connected fails getpeername and is passed over, as is one that is not IPv4.
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != req.remote_port)
            continue;
        // The peer port alone could match an unrelated outgoing connection. With a client on port
        // 51000 and the service on 8765, the wanted socket has peer 51000 and local 8765; the
        // client's own end, if it lives in this process, has them the other way round.
        sockaddr_in local {};
        len = sizeof(local);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
            ntohs(local.sin_port) != req.local_port)
            continue;
        // Shuts the connection down but leaves the descriptor open, because httplib still owns it
        // and closes it later. Closing it here could let the number be reused and then closed a
        // second time.
        shutdown(static_cast<int>(fd), SHUT_RDWR);
        dropped = true;
        break;
    }
    closedir(fds);
    return dropped;
}

}  // namespace

Service::Service(const QString &data_dir, const Options &options, bool quiet)
    : data_dir_(data_dir), quiet_(quiet), options_(options), store_(data_dir)
{
    // Enough workers that delayed answers and a client's parallel calls do not starve each other.
    http_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Larger bodies are refused by httplib itself, before a handler sees them. The limit is 100 ×
    // 1024 × 1024 = 104857600 bytes.
    http_.set_payload_max_length(MAX_UPLOAD_BYTES);
    http_.set_read_timeout(30, 0);
    http_.set_write_timeout(30, 0);
    // Not SO_REUSEPORT: a port that another server holds must fail to bind.
    http_.set_socket_options([](socket_t sock) {
        // Setting socket options replaces httplib's default callback, so address reuse must be
        // asked for here. It lets a restarted service bind again while old connections are still
        // in TIME_WAIT.
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    routes();
}

// Creates the options' account after reading the state, so that it exists before the first
// request, and writes the result back at once.
bool Service::load(QString *error)
{
    auto lock = store_.lock();
    if (!store_.load(error))
        return false;
    store_.account_or_create(options_.account);
    return store_.save();
}

void Service::make_premium()
{
    // options() takes options_mutex_ while the store lock is held. Code that holds options_mutex_
    // must therefore not wait for the store lock, or the two can deadlock.
    auto lock = store_.lock();
    store_.account_or_create(options().account).premium = true;
    store_.save();
}

// Must succeed before run, which listens on the socket bound here. It also sets port_, which the
// URL methods put into their links; with port 0 the number is known only after this call.
int Service::bind(int port)
{
    if (port == 0) {
        port_ = http_.bind_to_any_port("127.0.0.1");
        return port_ > 0 ? port_ : -1;
    }
    if (!http_.bind_to_port("127.0.0.1", port))
        return -1;
    port_ = port;
    return port_;
}

bool Service::run()
{
    return http_.listen_after_bind();
}

// Has to come from another thread or a handler, since run keeps its own thread busy until then.
void Service::stop()
{
    http_.stop();
}

// Gives a copy taken under the mutex, so a caller keeps one consistent set of options even when
// they are changed during its request.
Options Service::options() const
{
    std::lock_guard lock(options_mutex_);
    return options_;
}

QString Service::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Falls back to DEFAULT_DOMAIN when the account has no domain of its own. The port is always
// added: port 8765 and key "abc" give a page link ending in ":8765/i/abc" and, for extension
// "png", a direct link ending in ":8765/p/abc.png".
QString Service::link_base(const Account &account) const
{
    const QString domain = account.domain.isEmpty() ? DEFAULT_DOMAIN : account.domain;
    return QStringLiteral("http://%1:%2").arg(domain).arg(port_);
}

QString Service::page_url(const Account &account, const Image &image) const
{
    return link_base(account) + QStringLiteral("/i/") + image.key;
}

QString Service::direct_url(const Account &account, const Image &image) const
{
    return link_base(account) + QStringLiteral("/p/") + image.key + QLatin1Char('.') + image.extension;
}

// ---------------------------------------------------------------------------------------------
// Routing, faults, request log

void Service::route(const char *method, const char *pattern, Handler handler)
{
    Handler wrapped = [this, handler](const Request &req, Response &res) {
        if (apply_fault(req, res))
            return;
        handler(req, res);
        if (g_note.cut_after >= 0)
            cut_answer(res, g_note.cut_after);
    };
    if (std::strcmp(method, "GET") == 0)
        http_.Get(pattern, wrapped);
    else
        http_.Post(pattern, wrapped);
}

// Turns a member function into a route handler behind the gate's checks. A check that fails has
// already written its answer, so the lambda just returns. The options are read anew for each
// request, so switching a feature takes effect without registering routes again.
Service::Handler Service::api(ApiHandler handler, Gate gate)
{
    return [this, handler, gate](const Request &req, Response &res) {
        if (gate.feature && !(options().*gate.feature)) {
            not_found(res);
            return;
        }
        Caller caller;
        if (gate.bearer) {
            const std::optional<Caller> valid = authenticate(req, res);
            if (!valid)
                return;
            caller = *valid;
        }
        Fields fields;
        if (gate.form) {
            std::optional<Fields> form = api_fields(req, res);
            if (!form)
                return;
            fields = std::move(*form);
        }
        (this->*handler)(req, caller, fields, res);
    };
}

// Takes a matching fault from the list and gives true when the request is thereby answered. The
// order matters: the delay comes first and combines with each other kind, then cut wins over drop,
// and drop over a status. A fault with delay_ms 800 and status 503 waits 0.8 s and then answers
// 503.
bool Service::apply_fault(const Request &req, Response &res)
{
    const std::optional<Fault> fault = faults_.take(req.method, req.path);
    if (!fault)
        return false;
    // Sleeps on the worker thread that serves the request, so each delayed answer occupies one of
    // the 32 workers.
    if (fault->delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    // Zero is a valid cut position, so only a negative value means no cut. The cutting itself is
    // left to the wrapper in route, as there is no answer yet.
    if (fault->drop_after >= 0) {
        g_note.fault = QStringLiteral("cut");
        g_note.cut_after = fault->drop_after;
        return false;
    }
    if (fault->drop) {
        g_note.fault = QStringLiteral("drop");
        if (!drop_connection(req))
            std::fprintf(stderr, "pictrove-devserver: could not find the connection to drop\n");
        // The socket is already shut down, so this answer reaches the client only if the
        // connection was not found above. Closing keeps the connection from being used for another
        // request.
        res.set_header("Connection", "close");
        res.status = 500;
        return true;
    }
    if (fault->status == 0) {
        g_note.fault = QStringLiteral("delay");
        return false;
    }
    g_note.fault = QStringLiteral("status");
    res.status = fault->status;
    // Without a body and content type the usual error form is sent. Giving only a content type
    // yields an empty body of that type.
    if (fault->body.empty() && fault->content_type.empty()) {
        send_error(
            res, fault->status, "injected_fault", QStringLiteral("Eingespielter Fehler (HTTP %1).").arg(fault->status));
    } else {
        res.set_content(fault->body, fault->content_type.empty() ? "text/plain; charset=utf-8" : fault->content_type);
    }
    return true;
}

void Service::log_request(const Request &req, const Response &res)
{
    // Calls to the control endpoint stay out of the log, so that reading or steering the service
    // does not push out the entries of the client under test.
    if (req.path.rfind("/__dev", 0) == 0)
        return;
    static const std::set<std::string> SECRET_FIELDS = {"code", "code_verifier", "refresh_token", "device_code"};
    QJsonObject fields;
    QJsonArray files;
    if (req.is_multipart_form_data()) {
        for (const auto &[name, part] : req.files) {
            if (part.filename.empty()) {
                fields.insert(from_std(name), from_std(part.content));
            } else {
                files.append(QJsonObject {{QStringLiteral("field"), from_std(name)},
                    {QStringLiteral("filename"), from_std(part.filename)},
                    {QStringLiteral("content_type"), from_std(part.content_type)},
                    {QStringLiteral("size"), static_cast<double>(part.content.size())}});
            }
        }
    } else if (req.method == "POST") {
        for (const auto &[name, value] : parse_form(req.body)) {
            // Masks the value but keeps the field, so the log still shows that it was sent. An
            // empty value stays empty, which tells it apart from a filled one.
            const bool secret = SECRET_FIELDS.count(name) > 0 && !value.empty();
            fields.insert(from_std(name), secret ? QStringLiteral("***") : from_std(value));
        }
    }
    QJsonObject query;
    if (req.method == "GET") {
        for (const auto &[name, value] : req.params)
            query.insert(from_std(name), from_std(value));
    }
    // A dropped request is logged with status 0, since the 500 set on its response is not what the
    // client sees.
    const bool dropped = g_note.fault == QLatin1String("drop");
    QJsonObject entry {
        {QStringLiteral("method"), from_std(req.method)},
        {QStringLiteral("path"), from_std(req.path)},
        {QStringLiteral("status"), dropped ? 0 : res.status},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("query"), query},
        {QStringLiteral("files"), files},
        {QStringLiteral("user_agent"), user_agent(req)},
        {QStringLiteral("content_type"), from_std(req.get_header_value("Content-Type"))},
        {QStringLiteral("auth"), g_note.auth},
        {QStringLiteral("device"), g_note.device},
        {QStringLiteral("fault"), g_note.fault},
        {QStringLiteral("time"), iso_time_ms(QDateTime::currentMSecsSinceEpoch())},
    };
    {
        // Numbers and stores the entry under one lock, so the order in the log matches seq.
        // Numbering starts at 1 and goes on when old entries leave: after 2001 requests the oldest
        // entry has seq 2.
        std::lock_guard lock(log_mutex_);
        entry.insert(QStringLiteral("seq"), ++log_seq_);
        log_.push_back(entry);
        while (log_.size() > 2000)
            log_.pop_front();
    }
    if (!quiet_) {
        const QString status = dropped ? QStringLiteral("dropped") : QString::number(res.status);
        std::fprintf(stderr, "pictrove-devserver: %s %s %s%s\n", req.method.c_str(), req.path.c_str(),
            qPrintable(status), g_note.fault.isEmpty() ? "" : qPrintable(QStringLiteral(" (fault)")));
    }
}

Service::Handler Service::handler(void (Service::*fn)(const Request &, Response &))
{
    return [this, fn](const Request &req, Response &res) { (this->*fn)(req, res); };
}

void Service::routes()
{
    // Runs before routing for each request. Without the reset, the device, auth state or fault
    // noted for one request could appear in the log entry of a later one. Unhandled lets routing
    // go on.
    http_.set_pre_routing_handler([](const Request &, Response &) {
        g_note = Note();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_.set_logger([this](const Request &req, const Response &res) { log_request(req, res); });
    http_.set_exception_handler([](const Request &, Response &res, std::exception_ptr ep) {
        QString what = QStringLiteral("unknown");
        // Rethrowing is the way to reach the message inside an exception_ptr. It goes to stderr
        // only; the client gets a general 500.
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) { }
        std::fprintf(stderr, "pictrove-devserver: handler failed: %s\n", qPrintable(what));
        send_error(res, 500, "server_error", QStringLiteral("Interner Fehler."));
    });

    signin_routes();
    api_routes();
    page_routes();
    control_routes();
}

// ---------------------------------------------------------------------------------------------
// Request helpers

bool Service::persist(Response &res)
{
    if (store_.save())
        return true;
    send_error(res, 500, "storage_failed", QStringLiteral("Der Zustand konnte nicht gespeichert werden."));
    return false;
}

// An empty body counts as a form without fields, whatever its content type, so handlers must check
// for the fields they need. No value, unlike an empty map, means that 400 has been answered.
std::optional<Fields> Service::api_fields(const Request &req, Response &res)
{
    if (req.body.empty())
        return Fields();
    if (!starts_with_ci(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded")) {
        send_error(
            res, 400, "invalid_request", QStringLiteral("Formulardaten (application/x-www-form-urlencoded) erwartet."));
        return std::nullopt;
    }
    return parse_form(req.body);
}

// Gives the state of the token as a word and fills the caller only for "valid". Tokens are looked
// up by their SHA-256 hash.
QString Service::classify_bearer(const Request &req, Caller *caller)
{
    if (!req.has_header("Authorization"))
        return QStringLiteral("none");
    const std::string header = req.get_header_value("Authorization");
    // The prefix "Bearer " has 7 characters, so a header of that length carries no token.
    if (!starts_with_ci(header, "Bearer ") || header.size() <= 7)
        return QStringLiteral("malformed");
    const QString token = from_std(header.substr(7)).trimmed();
    auto lock = store_.lock();
    const Token *t = store_.token(sha256_hex(token));
    if (!t || t->kind != QLatin1String("access"))
        return QStringLiteral("unknown");
    // Noted before the checks below, so that the log names the device even when its token is
    // revoked or expired.
    g_note.device = t->device;
    const Device *d = store_.device(t->device);
    if (t->revoked || !d || d->revoked)
        return QStringLiteral("revoked");
    // An expires_at of 0 means no expiry. A token is already expired in the second it names: with
    // expires_at 1000 it fails at 1000 and still passes at 999.
    if (t->expires_at > 0 && t->expires_at <= now_seconds())
        return QStringLiteral("expired");
    caller->device = d->id;
    caller->account = d->account;
    caller->token_hash = t->hash;
    caller->legacy = t->legacy;
    return QStringLiteral("valid");
}

std::optional<Service::Caller> Service::authenticate(const Request &req, Response &res)
{
    Caller caller;
    const QString state = classify_bearer(req, &caller);
    g_note.auth = state;
    if (state == QLatin1String("valid")) {
        // classify_bearer has released its lock on return, so the device is looked up again and
        // may be gone by now.
        auto lock = store_.lock();
        Device *d = store_.device(caller.device);
        const QString agent = user_agent(req);
        const double now = now_seconds();
        // Limits writes to disk: last_seen is stored only when the user agent changes or more than
        // 60 seconds have passed. With last_seen 1000, a call at 1060 saves nothing and one at
        // 1061 does.
        if (d && (d->user_agent != agent || now - d->last_seen > 60)) {
            d->user_agent = agent;
            d->last_seen = now;
            store_.save();
        }
        store_.account_or_create(caller.account);
        return caller;
    }
    QString description;
    const char *error = "invalid_token";
    // A request without usable credentials gets a plain challenge; only a token that was read and
    // rejected gets error="invalid_token", as is usual for bearer authentication.
    if (state == QLatin1String("none") || state == QLatin1String("malformed")) {
        error = "unauthorized";
        description = QStringLiteral("Anmeldung erforderlich.");
        res.set_header("WWW-Authenticate", "Bearer realm=\"ombrelo\"");
    } else {
        if (state == QLatin1String("expired"))
            description = QStringLiteral("Das Token ist abgelaufen.");
        else if (state == QLatin1String("revoked"))
            description = QStringLiteral("Das Gerät wurde getrennt.");
        else
            description = QStringLiteral("Unbekanntes Token.");
        res.set_header("WWW-Authenticate", "Bearer realm=\"ombrelo\", error=\"invalid_token\"");
    }
    send_error(res, 401, error, description);
    return std::nullopt;
}

// Needs the store lock and does not save; the caller has to. Tokens are marked rather than
// removed, so that classify_bearer can answer "revoked" instead of "unknown".
void Service::revoke_device(int device_id)
{
    if (Device *d = store_.device(device_id))
        d->revoked = true;
    for (Token &t : store_.tokens) {
        if (t.device == device_id)
            t.revoked = true;
    }
}

// Needs the store lock while it runs, but gives copies that stay valid after it is released. The
// day is read once, so that all images are judged against the same date, and the highest id comes
// first.
std::vector<Image> Service::live_images(const QString &account)
{
    const QString today = today_utc();
    std::vector<Image> out;
    for (const Image &image : store_.images) {
        if (image.account == account && !expired(image, today))
            out.push_back(image);
    }
    std::sort(out.begin(), out.end(), [](const Image &a, const Image &b) { return a.id > b.id; });
    return out;
}

}  // namespace pictrove::devserver
