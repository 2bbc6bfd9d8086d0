#include "service.h"

#include "pages.h"
#include "seed.h"
#include "util.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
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

// What the handler learnt about the request, for the request log.
struct Note {
    QString auth = QStringLiteral("none");
    int device = 0;
    QString fault;
};
thread_local Note g_note;

constexpr double REFRESH_LIFETIME_S = 90.0 * 24 * 3600;
constexpr double CONNECT_REQUEST_LIFETIME_S = 900;
constexpr int THUMB_WIDTH = 336;
constexpr int THUMB_HEIGHT = 240;
constexpr qsizetype MAX_PREFS_BYTES = 64 * 1024;
// A device poll counts as too fast below this share of the interval (network jitter).
constexpr double POLL_TOLERANCE = 0.8;
const QString USER_CODE_ALPHABET = QStringLiteral("BCDFGHJKLMNPQRSTVWXZ");

void send_json(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json");
}

void send_error(httplib::Response &res, int status, const char *error, const QString &description = {})
{
    QJsonObject body {{QStringLiteral("error"), QString::fromLatin1(error)}};
    if (!description.isEmpty())
        body.insert(QStringLiteral("error_description"), description);
    send_json(res, status, body);
}

void send_html(httplib::Response &res, int status, const QString &html)
{
    res.status = status;
    res.set_content(html.toUtf8().toStdString(), "text/html; charset=utf-8");
}

// A path that this server does not offer (also a switched-off feature).
void not_found(httplib::Response &res)
{
    send_html(res, 404, page(QStringLiteral("Nicht gefunden"), QStringLiteral("<h1>404 – Nicht gefunden</h1>")));
}

// A browser sign-in that cannot go on: a page instead of a redirect to an address not to be trusted.
void sign_in_refused(httplib::Response &res, const QString &reason)
{
    send_html(res, 400, message_page(QStringLiteral("Anmeldung nicht möglich"), reason));
}

// The decision on a sign-in page is "allow" or "deny"; anything else is answered 400 (false).
bool valid_decision(httplib::Response &res, const QString &decision)
{
    if (decision == QLatin1String("allow") || decision == QLatin1String("deny"))
        return true;
    send_html(
        res, 400, message_page(QStringLiteral("Ungültige Auswahl"), QStringLiteral("Bitte zulassen oder ablehnen.")));
    return false;
}

// A device code that the user has already allowed or denied.
void already_decided(httplib::Response &res)
{
    send_html(res, 409,
        message_page(
            QStringLiteral("Bereits entschieden"), QStringLiteral("Über diesen Code wurde schon entschieden.")));
}

void unknown_user_code(httplib::Response &res)
{
    send_html(res, 404, device_code_form(QStringLiteral("Dieser Code ist ungültig oder abgelaufen.")));
}

QString user_agent(const httplib::Request &req)
{
    return from_std(req.get_header_value("User-Agent"));
}

// Past its last day; an image without a date does not expire. `today` as today_utc() gives it.
bool expired(const Image &image, const QString &today)
{
    return !image.expires.isEmpty() && image.expires < today;
}

bool starts_with_ci(const std::string &text, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

QString field(const Fields &fields, const char *name)
{
    const auto it = fields.find(name);
    return it == fields.end() ? QString() : from_std(it->second);
}

bool has_field(const Fields &fields, const char *name)
{
    return fields.find(name) != fields.end();
}

// The fields of a control request: form-encoded, or a JSON object whose values become texts.
std::optional<Fields> control_fields(const httplib::Request &req)
{
    const std::string type = req.get_header_value("Content-Type");
    if (starts_with_ci(type, "application/json")) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        if (!doc.isObject())
            return std::nullopt;
        Fields fields;
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonValue v = it.value();
            QString text;
            if (v.isBool())
                text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            else if (v.isDouble())
                text = QString::number(v.toDouble(), 'g', 15);
            else if (v.isString())
                text = v.toString();
            else
                return std::nullopt;
            fields[to_std(it.key())] = to_std(text);
        }
        return fields;
    }
    Fields fields = parse_form(req.body);
    for (const auto &[name, value] : req.params)
        fields.try_emplace(name, value);
    return fields;
}

// The fields of a control request that must have readable ones; nothing once it has answered 400.
std::optional<Fields> control_form(const httplib::Request &req, httplib::Response &res)
{
    std::optional<Fields> fields = control_fields(req);
    if (!fields)
        send_error(res, 400, "invalid_request", QStringLiteral("form fields or a flat JSON object expected"));
    return fields;
}

// A loopback redirect address as a native program uses it: http, 127.0.0.1 or [::1], an explicit
// port, the path "/callback", nothing else.
bool valid_redirect_uri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0)
        return false;
    if (url.host() != QLatin1String("127.0.0.1") && url.host() != QLatin1String("::1"))
        return false;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    return url.path() == QLatin1String("/callback");
}

bool valid_verifier(const QString &verifier)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9\\-._~]{43,128}$"));
    return re.match(verifier).hasMatch();
}

bool valid_challenge(const QString &challenge)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return re.match(challenge).hasMatch();
}

bool is_alnum_key(const QString &key)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    return re.match(key).hasMatch();
}

using QueryParams = std::vector<std::pair<std::string, std::string>>;

std::string with_query(const QString &base, const QueryParams &params)
{
    std::string out = to_std(base);
    char sep = '?';
    for (const auto &[name, value] : params) {
        out += sep;
        out += name + "=" + url_encode(value);
        sep = '&';
    }
    return out;
}

// Sends the browser back to the program's loopback address with `params` and the program's state.
void redirect_back(httplib::Response &res, const QString &redirect_uri, QueryParams params, const std::string &state)
{
    if (!state.empty())
        params.emplace_back("state", state);
    res.set_redirect(with_query(redirect_uri, params), 302);
}

// A client that asks for rotation gets a refresh token, when this service issues them.
bool wants_refresh(const Fields &fields, const Options &options)
{
    return options.refresh_tokens && field(fields, "rotation") == QLatin1String("1");
}

QString normalise_user_code(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            out += c.toUpper();
    }
    if (out.size() == 8)
        out.insert(4, QLatin1Char('-'));
    return out;
}

// Closes the connection that carries `req` without writing anything: the client sees the server
// hang up. The request's socket is found among the process's descriptors by its peer address.
bool drop_connection(const httplib::Request &req)
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool dropped = false;
    while (dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        struct stat st { };
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_in peer {};
        socklen_t len = sizeof(peer);
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &len) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != req.remote_port)
            continue;
        sockaddr_in local {};
        len = sizeof(local);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
            ntohs(local.sin_port) != req.local_port)
            continue;
        shutdown(static_cast<int>(fd), SHUT_RDWR);
        dropped = true;
        break;
    }
    closedir(fds);
    return dropped;
}

QString mime_of(const QByteArray &format)
{
    if (format == "png")
        return QStringLiteral("image/png");
    if (format == "jpeg" || format == "jpg")
        return QStringLiteral("image/jpeg");
    if (format == "gif")
        return QStringLiteral("image/gif");
    if (format == "webp")
        return QStringLiteral("image/webp");
    if (format == "bmp")
        return QStringLiteral("image/bmp");
    return {};
}

QString extension_of(const QByteArray &format)
{
    return format == "jpeg" ? QStringLiteral("jpg") : QString::fromLatin1(format);
}

QString clean_file_name(const std::string &raw)
{
    QString name = from_std(raw);
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    return name.trimmed().left(200);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

}  // namespace

Service::Service(const QString &data_dir, const Options &options, bool quiet)
    : data_dir_(data_dir), quiet_(quiet), options_(options), store_(data_dir)
{
    // Enough workers that delayed answers and a client's parallel calls do not starve each other.
    http_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    http_.set_payload_max_length(MAX_UPLOAD_BYTES);
    http_.set_read_timeout(30, 0);
    http_.set_write_timeout(30, 0);
    // Not SO_REUSEPORT: a port that another server holds must fail to bind.
    http_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    routes();
}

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
    auto lock = store_.lock();
    store_.account_or_create(options().account).premium = true;
    store_.save();
}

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

void Service::stop()
{
    http_.stop();
}

Options Service::options() const
{
    std::lock_guard lock(options_mutex_);
    return options_;
}

QString Service::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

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
    };
    if (std::strcmp(method, "GET") == 0)
        http_.Get(pattern, wrapped);
    else
        http_.Post(pattern, wrapped);
}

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

bool Service::apply_fault(const Request &req, Response &res)
{
    const std::optional<Fault> fault = faults_.take(req.method, req.path);
    if (!fault)
        return false;
    if (fault->delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault->drop) {
        g_note.fault = QStringLiteral("drop");
        if (!drop_connection(req))
            std::fprintf(stderr, "pictrove-devserver: could not find the connection to drop\n");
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
            const bool secret = SECRET_FIELDS.count(name) > 0 && !value.empty();
            fields.insert(from_std(name), secret ? QStringLiteral("***") : from_std(value));
        }
    }
    QJsonObject query;
    if (req.method == "GET") {
        for (const auto &[name, value] : req.params)
            query.insert(from_std(name), from_std(value));
    }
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

void Service::routes()
{
    http_.set_pre_routing_handler([](const Request &, Response &) {
        g_note = Note();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_.set_logger([this](const Request &req, const Response &res) { log_request(req, res); });
    http_.set_exception_handler([](const Request &, Response &res, std::exception_ptr ep) {
        QString what = QStringLiteral("unknown");
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) { }
        std::fprintf(stderr, "pictrove-devserver: handler failed: %s\n", qPrintable(what));
        send_error(res, 500, "server_error", QStringLiteral("Interner Fehler."));
    });

    auto bind = [this](void (Service::*fn)(const Request &, Response &)) {
        return [this, fn](const Request &req, Response &res) { (this->*fn)(req, res); };
    };

    // Client API: the (B) calls need a bearer token; the gallery calls and prefs can be switched off.
    const Gate form_call {.form = true};
    const Gate bearer_call {.bearer = true};
    const Gate account_call {.bearer = true, .form = true};
    const Gate gallery_call {.feature = &Options::gallery, .bearer = true, .form = true};
    const Gate prefs_call {.feature = &Options::prefs, .bearer = true, .form = true};
    route("POST", "/api/client/device", api(&Service::device_start, form_call));
    route("POST", "/api/client/token", api(&Service::token, form_call));
    route("POST", "/api/client/revoke", api(&Service::revoke, bearer_call));
    route("POST", "/api/client/settings", api(&Service::settings, account_call));
    route("POST", "/api/client/images", api(&Service::images, gallery_call));
    route("POST", "/api/client/thumb", api(&Service::thumb, gallery_call));
    route("POST", "/api/client/delete", api(&Service::delete_images, gallery_call));
    route("POST", "/api/client/prefs", api(&Service::prefs, prefs_call));
    route("POST", "/api/upload", api(&Service::upload, bearer_call));
    route("GET", "/api/.*", [](const Request &, Response &res) {
        res.set_header("Allow", "POST");
        send_error(res, 405, "method_not_allowed", QStringLiteral("Nur POST."));
    });

    // Browser pages.
    route("GET", "/", [this](const Request &, Response &res) { send_html(res, 200, home_page(options().account)); });
    route("GET", "/connect", bind(&Service::connect_get));
    route("POST", "/connect", bind(&Service::connect_post));
    route("GET", "/device", bind(&Service::device_get));
    route("POST", "/device", bind(&Service::device_post));
    route("GET", "/gallery", bind(&Service::gallery_page));
    route("GET", "/devices", bind(&Service::devices_get));
    route("POST", "/devices", bind(&Service::devices_post));
    route("GET", "/changelog", [](const Request &req, Response &res) {
        send_html(res, 200, changelog_page(from_std(req.get_param_value("app"))));
    });
    route("GET", R"(/i/([A-Za-z0-9]+))", bind(&Service::image_page));
    route("GET", R"(/p/([A-Za-z0-9]+)\.([a-z]+))", bind(&Service::image_file));

    // Control endpoint (not faulted, not logged).
    http_.Get("/__dev/state", bind(&Service::dev_state));
    http_.Post("/__dev/options", bind(&Service::dev_options));
    http_.Get("/__dev/faults", [this](const Request &, Response &res) {
        send_json(res, 200, QJsonObject {{QStringLiteral("faults"), faults_.json()}});
    });
    http_.Post("/__dev/faults", bind(&Service::dev_faults_add));
    auto clear_faults = [this](const Request &, Response &res) {
        faults_.clear();
        send_json(res, 200, QJsonObject {{QStringLiteral("faults"), QJsonArray()}});
    };
    http_.Post("/__dev/faults/clear", clear_faults);
    http_.Delete("/__dev/faults", clear_faults);
    http_.Get("/__dev/requests", bind(&Service::dev_requests));
    auto clear_requests = [this](const Request &, Response &res) {
        std::lock_guard lock(log_mutex_);
        log_.clear();
        send_json(res, 200, QJsonObject {{QStringLiteral("requests"), QJsonArray()}});
    };
    http_.Post("/__dev/requests/clear", clear_requests);
    http_.Delete("/__dev/requests", clear_requests);
    http_.Post("/__dev/expire-tokens", bind(&Service::dev_expire_tokens));
    http_.Post("/__dev/disconnect", bind(&Service::dev_disconnect));
    http_.Post("/__dev/seed", [this](const Request &req, Response &res) {
        if (const std::optional<Fields> fields = control_form(req, res)) {
            const SeedResult seeded = seed_images(store_, *fields, options().account);
            if (seeded.status == 200)
                send_json(res, 200, seeded.answer);
            else
                send_error(
                    res, seeded.status, seeded.status == 400 ? "invalid_request" : "storage_failed", seeded.error);
        }
    });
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

QString Service::classify_bearer(const Request &req, Caller *caller)
{
    if (!req.has_header("Authorization"))
        return QStringLiteral("none");
    const std::string header = req.get_header_value("Authorization");
    if (!starts_with_ci(header, "Bearer ") || header.size() <= 7)
        return QStringLiteral("malformed");
    const QString token = from_std(header.substr(7)).trimmed();
    auto lock = store_.lock();
    const Token *t = store_.token(sha256_hex(token));
    if (!t || t->kind != QLatin1String("access"))
        return QStringLiteral("unknown");
    g_note.device = t->device;
    const Device *d = store_.device(t->device);
    if (t->revoked || !d || d->revoked)
        return QStringLiteral("revoked");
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
        auto lock = store_.lock();
        Device *d = store_.device(caller.device);
        const QString agent = user_agent(req);
        const double now = now_seconds();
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

Device &Service::add_device(const QString &account, const QString &name, const QString &client_id, const QString &agent)
{
    Device device;
    device.id = store_.next_device_id++;
    device.account = account;
    device.name = name.left(100);
    device.client_id = client_id;
    device.created = now_seconds();
    device.last_seen = device.created;
    device.user_agent = agent;
    store_.devices.push_back(device);
    store_.account_or_create(account);
    return store_.devices.back();
}

bool Service::issue_tokens(Device &device, bool with_refresh, const Options &options, Response &res)
{
    const double now = now_seconds();
    // A new token of the device; gives its value, of which the store keeps only the hash.
    auto add_token = [&](const QString &kind, double expires_at, bool legacy) {
        const QString value = random_token(32);
        Token token;
        token.hash = sha256_hex(value);
        token.kind = kind;
        token.device = device.id;
        token.issued = now;
        token.expires_at = expires_at;
        token.legacy = legacy;
        store_.tokens.push_back(token);
        return value;
    };
    // Tokens from before refresh tokens did not expire: there was no way to renew them.
    const QString access =
        add_token(QStringLiteral("access"), with_refresh ? now + options.token_lifetime : 0, !with_refresh);

    QJsonObject answer {
        {QStringLiteral("access_token"), access},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("account"), device.account},
        {QStringLiteral("device"), device.name},
        {QStringLiteral("upload_url"), base_url() + QStringLiteral("/api/upload")},
    };
    if (with_refresh) {
        answer.insert(
            QStringLiteral("refresh_token"), add_token(QStringLiteral("refresh"), now + REFRESH_LIFETIME_S, false));
        answer.insert(QStringLiteral("expires_in"), options.token_lifetime);
    }
    g_note.device = device.id;
    if (!persist(res))
        return false;
    send_json(res, 200, answer);
    return true;
}

void Service::revoke_device(int device_id)
{
    if (Device *d = store_.device(device_id))
        d->revoked = true;
    for (Token &t : store_.tokens) {
        if (t.device == device_id)
            t.revoked = true;
    }
}

QString Service::approve_connect(const ConnectRequest &request, const Options &options)
{
    const QString code = random_token(32);
    AuthCode c;
    c.hash = sha256_hex(code);
    c.client_id = request.client_id;
    c.redirect_uri = request.redirect_uri;
    c.challenge = request.challenge;
    c.device_name = request.device_name;
    c.account = options.account;
    c.expires_at = now_seconds() + options.code_lifetime;
    store_.codes.push_back(c);
    store_.account_or_create(options.account);
    return code;
}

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

// ---------------------------------------------------------------------------------------------
// Sign-in

void Service::connect_get(const Request &req, Response &res)
{
    const QString client_id = from_std(req.get_param_value("client_id"));
    const QString redirect_uri = from_std(req.get_param_value("redirect_uri"));
    if (client_id != CLIENT_ID) {
        sign_in_refused(res, QStringLiteral("Diese Anmeldung kommt von einem unbekannten Programm."));
        return;
    }
    if (!valid_redirect_uri(redirect_uri)) {
        sign_in_refused(res, QStringLiteral("Die Rücksprungadresse der Anmeldung ist ungültig."));
        return;
    }
    const std::string state = req.get_param_value("state");
    auto redirect_error = [&](const char *error, const QString &description) {
        redirect_back(res, redirect_uri, {{"error", error}, {"error_description", to_std(description)}}, state);
    };
    const QString method = from_std(req.get_param_value("code_challenge_method"));
    const QString challenge = from_std(req.get_param_value("code_challenge"));
    if (method != QLatin1String("S256")) {
        redirect_error("invalid_request", QStringLiteral("code_challenge_method muss S256 sein."));
        return;
    }
    if (!valid_challenge(challenge)) {
        redirect_error("invalid_request", QStringLiteral("code_challenge fehlt oder ist ungültig."));
        return;
    }

    ConnectRequest request;
    request.id = random_token(24);
    request.client_id = client_id;
    request.device_name = from_std(req.get_param_value("device_name")).trimmed().left(100);
    request.redirect_uri = redirect_uri;
    request.state = from_std(state);
    request.challenge = challenge;
    request.expires_at = now_seconds() + CONNECT_REQUEST_LIFETIME_S;

    const Options opts = options();
    auto lock = store_.lock();
    if (opts.auto_approve) {
        const QString code = approve_connect(request, opts);
        if (!persist(res))
            return;
        redirect_back(res, redirect_uri, {{"code", to_std(code)}}, state);
        return;
    }
    store_.connect_requests.push_back(request);
    if (!persist(res))
        return;
    send_html(res, 200, connect_page(request, CLIENT_NAME, opts.account));
}

void Service::connect_post(const Request &req, Response &res)
{
    const Fields fields = parse_form(req.body);
    const QString id = field(fields, "request");
    const QString decision = field(fields, "decision");
    const Options opts = options();
    auto lock = store_.lock();
    auto it = std::find_if(store_.connect_requests.begin(), store_.connect_requests.end(),
        [&](const ConnectRequest &r) { return r.id == id; });
    if (id.isEmpty() || it == store_.connect_requests.end() || it->expires_at < now_seconds()) {
        send_html(res, 400,
            message_page(QStringLiteral("Anmeldung abgelaufen"),
                QStringLiteral("Diese Anmeldung ist abgelaufen. Bitte im Programm erneut starten.")));
        return;
    }
    if (!valid_decision(res, decision))
        return;
    const ConnectRequest request = *it;
    store_.connect_requests.erase(it);
    QueryParams params;
    if (decision == QLatin1String("allow"))
        params.emplace_back("code", to_std(approve_connect(request, opts)));
    else
        params.emplace_back("error", "access_denied");
    if (!persist(res))
        return;
    redirect_back(res, request.redirect_uri, params, to_std(request.state));
}

void Service::device_start(const Request &, const Caller &, const Fields &fields, Response &res)
{
    if (field(fields, "client_id") != CLIENT_ID) {
        send_error(res, 400, "invalid_client", QStringLiteral("Unbekanntes Programm."));
        return;
    }
    const Options opts = options();
    const QString device_code = random_token(32);
    DeviceCode code;
    code.hash = sha256_hex(device_code);
    code.client_id = CLIENT_ID;
    code.device_name = field(fields, "device_name").trimmed().left(100);
    code.created = now_seconds();
    code.expires_at = code.created + opts.device_expires_in;
    code.status = QStringLiteral("pending");
    {
        auto lock = store_.lock();
        do {
            const QString raw = random_text(8, USER_CODE_ALPHABET);
            code.user_code = raw.left(4) + QLatin1Char('-') + raw.mid(4);
        } while (std::any_of(store_.device_codes.begin(), store_.device_codes.end(),
            [&](const DeviceCode &c) { return c.user_code == code.user_code; }));
        if (opts.auto_approve) {
            code.status = QStringLiteral("approved");
            code.account = opts.account;
            store_.account_or_create(opts.account);
        }
        store_.device_codes.push_back(code);
        if (!persist(res))
            return;
    }
    {
        std::lock_guard lock(polls_mutex_);
        polls_[code.hash] = Poll {std::chrono::steady_clock::now(), opts.device_interval};
    }
    const QString verification = base_url() + QStringLiteral("/device");
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("device_code"), device_code},
            {QStringLiteral("user_code"), code.user_code},
            {QStringLiteral("verification_uri"), verification},
            {QStringLiteral("verification_uri_complete"),
                verification + QStringLiteral("?user_code=") + code.user_code},
            {QStringLiteral("interval"), opts.device_interval},
            {QStringLiteral("expires_in"), opts.device_expires_in},
        });
}

void Service::device_get(const Request &req, Response &res)
{
    std::string raw = req.get_param_value("user_code");
    if (raw.empty())
        raw = req.get_param_value("code");
    if (raw.empty()) {
        send_html(res, 200, device_code_form());
        return;
    }
    const QString user_code = normalise_user_code(from_std(raw));
    const Options opts = options();
    auto lock = store_.lock();
    for (const DeviceCode &code : store_.device_codes) {
        if (code.user_code != user_code)
            continue;
        if (code.expires_at < now_seconds())
            break;
        if (code.status != QLatin1String("pending")) {
            already_decided(res);
            return;
        }
        send_html(res, 200, device_confirm_page(code, CLIENT_NAME, opts.account));
        return;
    }
    unknown_user_code(res);
}

void Service::device_post(const Request &req, Response &res)
{
    const Fields fields = parse_form(req.body);
    const QString user_code = normalise_user_code(field(fields, "user_code"));
    const QString decision = field(fields, "decision");
    if (!valid_decision(res, decision))
        return;
    const Options opts = options();
    auto lock = store_.lock();
    for (DeviceCode &code : store_.device_codes) {
        if (code.user_code != user_code || code.expires_at < now_seconds())
            continue;
        if (code.status != QLatin1String("pending")) {
            already_decided(res);
            return;
        }
        if (decision == QLatin1String("allow")) {
            code.status = QStringLiteral("approved");
            code.account = opts.account;
            store_.account_or_create(opts.account);
            if (!persist(res))
                return;
            send_html(res, 200,
                message_page(QStringLiteral("Gerät verbunden"),
                    QStringLiteral(
                        "Das Gerät ist jetzt mit deinem Konto verbunden. Du kannst dieses Fenster schließen.")));
        } else {
            code.status = QStringLiteral("denied");
            if (!persist(res))
                return;
            send_html(res, 200,
                message_page(
                    QStringLiteral("Anmeldung abgelehnt"), QStringLiteral("Das Gerät wurde nicht verbunden.")));
        }
        return;
    }
    unknown_user_code(res);
}

void Service::token(const Request &req, const Caller &, const Fields &fields, Response &res)
{
    const QString grant = field(fields, "grant_type");
    res.set_header("Pragma", "no-cache");
    const Options opts = options();
    // The refresh and upgrade grants came with refresh tokens: a service without them knows neither.
    if (grant.isEmpty())
        send_error(res, 400, "invalid_request", QStringLiteral("grant_type fehlt."));
    else if (grant == QLatin1String("authorization_code"))
        token_authorization_code(req, fields, opts, res);
    else if (grant == DEVICE_GRANT)
        token_device_code(req, fields, opts, res);
    else if (grant == QLatin1String("refresh_token") && opts.refresh_tokens)
        token_refresh(fields, opts, res);
    else if (grant == UPGRADE_GRANT && opts.refresh_tokens)
        token_upgrade(req, opts, res);
    else
        send_error(res, 400, "unsupported_grant_type", QStringLiteral("Unbekannter grant_type."));
}

void Service::token_authorization_code(const Request &req, const Fields &fields, const Options &opts, Response &res)
{
    const QString code = field(fields, "code");
    const QString verifier = field(fields, "code_verifier");
    const QString redirect_uri = field(fields, "redirect_uri");
    if (code.isEmpty() || !has_field(fields, "code_verifier") || !has_field(fields, "redirect_uri")) {
        send_error(res, 400, "invalid_request", QStringLiteral("code, code_verifier und redirect_uri sind nötig."));
        return;
    }
    auto lock = store_.lock();
    const QString hash = sha256_hex(code);
    auto it = std::find_if(store_.codes.begin(), store_.codes.end(), [&](const AuthCode &c) { return c.hash == hash; });
    if (it == store_.codes.end()) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Unbekannter Code."));
        return;
    }
    if (it->used) {
        // A code presented twice: whoever holds it may have stolen it, so its tokens die too.
        if (it->device)
            revoke_device(it->device);
        store_.save();
        send_error(res, 400, "invalid_grant", QStringLiteral("Der Code wurde bereits eingelöst."));
        return;
    }
    // A code is good for one attempt, whatever its outcome.
    it->used = true;
    QString problem;
    if (it->expires_at <= now_seconds())
        problem = QStringLiteral("Der Code ist abgelaufen.");
    else if (has_field(fields, "client_id") && field(fields, "client_id") != it->client_id)
        problem = QStringLiteral("client_id passt nicht zum Code.");
    else if (redirect_uri != it->redirect_uri)
        problem = QStringLiteral("redirect_uri passt nicht zur Anmeldung.");
    else if (!valid_verifier(verifier) || s256(verifier) != it->challenge)
        problem = QStringLiteral("code_verifier passt nicht zu code_challenge.");
    if (!problem.isEmpty()) {
        store_.save();
        send_error(res, 400, "invalid_grant", problem);
        return;
    }
    const AuthCode granted = *it;
    Device &device = add_device(granted.account, granted.device_name, granted.client_id, user_agent(req));
    it = std::find_if(store_.codes.begin(), store_.codes.end(), [&](const AuthCode &c) { return c.hash == hash; });
    it->device = device.id;
    issue_tokens(device, wants_refresh(fields, opts), opts, res);
}

void Service::token_device_code(const Request &req, const Fields &fields, const Options &opts, Response &res)
{
    const QString device_code = field(fields, "device_code");
    if (device_code.isEmpty()) {
        send_error(res, 400, "invalid_request", QStringLiteral("device_code fehlt."));
        return;
    }
    auto lock = store_.lock();
    const QString hash = sha256_hex(device_code);
    auto it = std::find_if(
        store_.device_codes.begin(), store_.device_codes.end(), [&](const DeviceCode &c) { return c.hash == hash; });
    if (it == store_.device_codes.end()) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Unbekannter Gerätecode."));
        return;
    }
    if (has_field(fields, "client_id") && field(fields, "client_id") != it->client_id) {
        send_error(res, 400, "invalid_grant", QStringLiteral("client_id passt nicht zum Code."));
        return;
    }
    if (it->status == QLatin1String("used")) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Der Code wurde bereits eingelöst."));
        return;
    }
    if (it->expires_at <= now_seconds()) {
        send_error(res, 400, "expired_token", QStringLiteral("Der Code ist abgelaufen."));
        return;
    }
    if (it->status == QLatin1String("denied")) {
        send_error(res, 400, "access_denied", QStringLiteral("Die Anmeldung wurde abgelehnt."));
        return;
    }
    if (it->status == QLatin1String("pending")) {
        bool too_fast = false;
        {
            std::lock_guard poll_lock(polls_mutex_);
            const auto now = std::chrono::steady_clock::now();
            auto poll = polls_.find(hash);
            if (poll != polls_.end()) {
                const double elapsed = std::chrono::duration<double>(now - poll->second.last).count();
                if (elapsed < poll->second.interval * opts.poll_scale * POLL_TOLERANCE) {
                    too_fast = true;
                    poll->second.interval += 5;
                }
                poll->second.last = now;
            } else {
                polls_[hash] = Poll {now, opts.device_interval};
            }
        }
        if (too_fast)
            send_error(res, 400, "slow_down", QStringLiteral("Bitte seltener nachfragen."));
        else
            send_error(res, 400, "authorization_pending", QStringLiteral("Noch nicht bestätigt."));
        return;
    }
    // Approved.
    it->status = QStringLiteral("used");
    const DeviceCode granted = *it;
    Device &device = add_device(granted.account, granted.device_name, granted.client_id, user_agent(req));
    if (!issue_tokens(device, wants_refresh(fields, opts), opts, res))
        return;
    std::lock_guard poll_lock(polls_mutex_);
    polls_.erase(hash);
}

void Service::token_refresh(const Fields &fields, const Options &opts, Response &res)
{
    const QString refresh = field(fields, "refresh_token");
    if (refresh.isEmpty()) {
        send_error(res, 400, "invalid_request", QStringLiteral("refresh_token fehlt."));
        return;
    }
    auto lock = store_.lock();
    Token *t = store_.token(sha256_hex(refresh));
    if (!t || t->kind != QLatin1String("refresh")) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Unbekanntes Erneuerungs-Token."));
        return;
    }
    g_note.device = t->device;
    Device *device = store_.device(t->device);
    if (t->used) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Das Erneuerungs-Token wurde bereits verwendet."));
        return;
    }
    if (t->revoked || !device || device->revoked) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Das Gerät wurde getrennt."));
        return;
    }
    if (t->expires_at <= now_seconds()) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Das Erneuerungs-Token ist abgelaufen."));
        return;
    }
    t->used = true;
    issue_tokens(*device, true, opts, res);
}

void Service::token_upgrade(const Request &req, const Options &opts, Response &res)
{
    const std::optional<Caller> caller = authenticate(req, res);
    if (!caller)
        return;
    auto lock = store_.lock();
    Token *old = store_.token(caller->token_hash);
    Device *device = store_.device(caller->device);
    if (!old || !device) {
        send_error(res, 401, "invalid_token", QStringLiteral("Unbekanntes Token."));
        return;
    }
    if (!old->legacy) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Dieses Token hat bereits ein Erneuerungs-Token."));
        return;
    }
    old->revoked = true;
    issue_tokens(*device, true, opts, res);
}

void Service::revoke(const Request &, const Caller &caller, const Fields &, Response &res)
{
    auto lock = store_.lock();
    revoke_device(caller.device);
    if (!persist(res))
        return;
    send_json(res, 200, QJsonObject {{QStringLiteral("revoked"), true}});
}

// ---------------------------------------------------------------------------------------------
// Account calls

void Service::settings(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    auto lock = store_.lock();
    Account &account = store_.account_or_create(caller.account);
    bool changed = false;
    if (has_field(fields, "domain")) {
        const QString domain = field(fields, "domain");
        if (!DOMAINS.contains(domain)) {
            send_error(res, 400, "invalid_domain", QStringLiteral("Diese Domain steht nicht zur Auswahl."));
            return;
        }
        account.domain = domain;
        changed = true;
    }
    if (has_field(fields, "retention_days")) {
        long long days = 0;
        if (!parse_int(fields.at("retention_days"), &days) || days < RETENTION_MIN || days > RETENTION_MAX) {
            send_error(res, 400, "invalid_retention",
                QStringLiteral("Die Aufbewahrung muss zwischen %1 und %2 Tagen liegen.")
                    .arg(RETENTION_MIN)
                    .arg(RETENTION_MAX));
            return;
        }
        account.retention_days = static_cast<int>(days);
        changed = true;
    }
    if (changed && !persist(res))
        return;
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("domain"), account.domain},
            {QStringLiteral("domains"), QJsonArray::fromStringList(DOMAINS)},
            {QStringLiteral("retention_days"), account.retention_days},
            {QStringLiteral("retention_min"), RETENTION_MIN},
            {QStringLiteral("retention_max"), RETENTION_MAX},
            {QStringLiteral("premium"), account.premium},
        });
}

void Service::upload(const Request &req, const Caller &caller, const Fields &, Response &res)
{
    if (!req.is_multipart_form_data()) {
        send_error(res, 400, "invalid_request", QStringLiteral("multipart/form-data erwartet."));
        return;
    }
    const auto file_part = req.files.find("file");
    if (file_part == req.files.end() || file_part->second.filename.empty()) {
        send_error(res, 400, "no_file", QStringLiteral("Keine Datei im Feld \"file\"."));
        return;
    }
    const std::string &content = file_part->second.content;
    if (content.empty()) {
        send_error(res, 400, "empty_file", QStringLiteral("Die Datei ist leer."));
        return;
    }
    const QByteArray bytes = QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    const QString mime = mime_of(format);
    if (mime.isEmpty()) {
        send_error(res, 415, "unsupported_type", QStringLiteral("Kein unterstütztes Bildformat."));
        return;
    }
    bool wants_direct = false;
    const auto link = req.files.find("link");
    if (link != req.files.end())
        wants_direct = link->second.content == "direct";

    Image image;
    image.account = caller.account;
    image.name = clean_file_name(file_part->second.filename);
    image.extension = extension_of(format);
    image.mime = mime;
    image.size = static_cast<qint64>(content.size());
    image.uploaded = now_seconds();
    {
        auto lock = store_.lock();
        do {
            image.key = random_alnum(8);
        } while (store_.image(image.key));
        // Reserve the key before the file is written outside the lock.
        image.id = store_.next_image_id++;
    }
    if (!write_file(store_.image_path(image), bytes)) {
        send_error(res, 500, "storage_failed", QStringLiteral("Das Bild konnte nicht gespeichert werden."));
        return;
    }
    QString page_link;
    QString direct_link;
    bool premium = false;
    {
        auto lock = store_.lock();
        Account &account = store_.account_or_create(caller.account);
        image.expires = iso_date(image.uploaded, account.retention_days);
        store_.images.push_back(image);
        if (!persist(res)) {
            // Not recorded, so not stored either: the client may simply try again.
            store_.images.pop_back();
            QFile::remove(store_.image_path(image));
            return;
        }
        page_link = page_url(account, image);
        direct_link = direct_url(account, image);
        premium = account.premium;
    }
    QString body;
    if (wants_direct && premium) {
        body = QStringLiteral("<p>Direktlink: <a href=\"%1\">%1</a></p>\n<p>Bildseite: <a href=\"%2\">%2</a></p>\n")
                   .arg(html_escape(direct_link), html_escape(page_link));
    } else {
        body = QStringLiteral("<p>Bildseite: <a href=\"%1\">%1</a></p>\n").arg(html_escape(page_link));
        if (wants_direct)
            body += QStringLiteral("<p>Direktlinks gibt es nur mit Premium.</p>\n");
    }
    send_html(res, 200,
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Hochgeladen</title>"
                       "</head><body>\n<h1>Hochgeladen</h1>\n%1</body></html>\n")
            .arg(body));
}

void Service::images(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    long long page_no = 1;
    long long per_page = 30;
    if (has_field(fields, "page") && (!parse_int(fields.at("page"), &page_no) || page_no < 1)) {
        send_error(res, 400, "invalid_request", QStringLiteral("page muss eine ganze Zahl ab 1 sein."));
        return;
    }
    if (has_field(fields, "per_page") &&
        (!parse_int(fields.at("per_page"), &per_page) || per_page < 1 || per_page > MAX_PER_PAGE)) {
        send_error(
            res, 400, "invalid_request", QStringLiteral("per_page muss zwischen 1 und %1 liegen.").arg(MAX_PER_PAGE));
        return;
    }
    const QString search = field(fields, "search").trimmed();
    auto lock = store_.lock();
    const Account account = store_.account_or_create(caller.account);
    std::vector<Image> found;
    for (const Image &image : live_images(caller.account)) {
        if (search.isEmpty() || QString::number(image.id) == search || image.key == search ||
            image.name.contains(search, Qt::CaseInsensitive))
            found.push_back(image);
    }
    const long long total = static_cast<long long>(found.size());
    const long long pages = std::max(1LL, (total + per_page - 1) / per_page);
    QJsonArray list;
    for (long long i = (page_no - 1) * per_page; i < std::min(total, page_no * per_page); ++i) {
        const Image &image = found[static_cast<size_t>(i)];
        list.append(QJsonObject {
            {QStringLiteral("id"), image.id},
            {QStringLiteral("image"), image.key},
            {QStringLiteral("url"), page_url(account, image)},
            {QStringLiteral("direct"), account.premium ? direct_url(account, image) : QString()},
            {QStringLiteral("uploaded"), iso_time(image.uploaded)},
            {QStringLiteral("expires"), image.expires},
            {QStringLiteral("views"), image.views},
            {QStringLiteral("name"), image.name},
            {QStringLiteral("extension"), image.extension},
            {QStringLiteral("size"), static_cast<double>(image.size)},
        });
    }
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("page"), static_cast<double>(page_no)},
            {QStringLiteral("pages"), static_cast<double>(pages)},
            {QStringLiteral("per_page"), static_cast<double>(per_page)},
            {QStringLiteral("total"), static_cast<double>(total)},
            {QStringLiteral("images"), list},
        });
}

void Service::thumb(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    const QString key = field(fields, "image");
    if (!is_alnum_key(key)) {
        send_error(res, 400, "invalid_request", QStringLiteral("image muss ein Bildschlüssel sein."));
        return;
    }
    Image image;
    {
        auto lock = store_.lock();
        const Image *found = store_.image(key);
        if (!found || found->account != caller.account || expired(*found, today_utc())) {
            send_error(res, 404, "not_found", QStringLiteral("Kein solches Bild."));
            return;
        }
        image = *found;
    }
    const QString thumb_path = QDir(store_.thumbs_dir()).filePath(key + QStringLiteral(".png"));
    QFile cached(thumb_path);
    if (cached.open(QIODevice::ReadOnly)) {
        res.set_content(cached.readAll().toStdString(), "image/png");
        return;
    }
    QImage picture(store_.image_path(image));
    if (picture.isNull()) {
        QFile original(store_.image_path(image));
        if (!original.open(QIODevice::ReadOnly)) {
            send_error(res, 404, "not_found", QStringLiteral("Kein solches Bild."));
            return;
        }
        res.set_content(original.readAll().toStdString(), to_std(image.mime));
        return;
    }
    if (picture.width() > THUMB_WIDTH || picture.height() > THUMB_HEIGHT)
        picture = picture.scaled(THUMB_WIDTH, THUMB_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "PNG");
    write_file(thumb_path, png);
    res.set_content(png.toStdString(), "image/png");
}

void Service::delete_images(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    std::vector<int> ids;
    const QStringList parts = field(fields, "ids").split(QLatin1Char(','));
    for (const QString &part : parts) {
        long long id = 0;
        if (!parse_int(to_std(part.trimmed()), &id) || id < 1) {
            send_error(res, 400, "invalid_request", QStringLiteral("ids muss eine Liste von Bild-IDs sein."));
            return;
        }
        ids.push_back(static_cast<int>(id));
    }
    if (ids.size() > static_cast<size_t>(MAX_DELETE_IDS)) {
        send_error(res, 400, "too_many_ids", QStringLiteral("Höchstens %1 Bilder auf einmal.").arg(MAX_DELETE_IDS));
        return;
    }
    QJsonArray deleted;
    auto lock = store_.lock();
    for (const int id : ids) {
        auto it = std::find_if(store_.images.begin(), store_.images.end(),
            [&](const Image &image) { return image.id == id && image.account == caller.account; });
        if (it == store_.images.end())
            continue;
        QFile::remove(store_.image_path(*it));
        QFile::remove(QDir(store_.thumbs_dir()).filePath(it->key + QStringLiteral(".png")));
        store_.images.erase(it);
        deleted.append(id);
    }
    if (!deleted.isEmpty() && !persist(res))
        return;
    send_json(res, 200, QJsonObject {{QStringLiteral("deleted"), deleted}});
}

void Service::prefs(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    auto lock = store_.lock();
    Account &account = store_.account_or_create(caller.account);
    if (has_field(fields, "prefs")) {
        const std::string &text = fields.at("prefs");
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        if (static_cast<qsizetype>(text.size()) > MAX_PREFS_BYTES || !doc.isObject()) {
            send_error(
                res, 400, "invalid_prefs", QStringLiteral("prefs muss ein JSON-Objekt sein (höchstens 64 KiB)."));
            return;
        }
        // Every write gets a stamp of its own, later than the one before.
        qint64 stamp = QDateTime::currentMSecsSinceEpoch();
        const QDateTime previous = QDateTime::fromString(account.prefs_updated_at, Qt::ISODateWithMs);
        if (previous.isValid() && previous.toMSecsSinceEpoch() >= stamp)
            stamp = previous.toMSecsSinceEpoch() + 1;
        account.prefs = doc.object();
        account.prefs_updated_at = iso_time_ms(stamp);
        if (!persist(res))
            return;
    }
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("prefs"), account.prefs}, {QStringLiteral("updated_at"), account.prefs_updated_at}});
}

// ---------------------------------------------------------------------------------------------
// Browser pages

void Service::gallery_page(const Request &, Response &res)
{
    const QString account_name = options().account;
    auto lock = store_.lock();
    const Account account = store_.account_or_create(account_name);
    send_html(res, 200, devserver::gallery_page(account_name, live_images(account_name), link_base(account)));
}

void Service::devices_get(const Request &, Response &res)
{
    const QString account = options().account;
    auto lock = store_.lock();
    std::vector<Device> mine;
    for (const Device &d : store_.devices) {
        if (d.account == account)
            mine.push_back(d);
    }
    send_html(res, 200, devices_page(account, mine));
}

void Service::devices_post(const Request &req, Response &res)
{
    const Fields fields = parse_form(req.body);
    long long id = 0;
    const QString account = options().account;
    auto lock = store_.lock();
    Device *d = parse_int(fields.count("device") ? fields.at("device") : std::string(), &id)
        ? store_.device(static_cast<int>(id))
        : nullptr;
    if (!d || d->account != account) {
        send_html(res, 404, message_page(QStringLiteral("Nicht gefunden"), QStringLiteral("Kein solches Gerät.")));
        return;
    }
    revoke_device(d->id);
    if (!persist(res))
        return;
    res.set_redirect("/devices", 303);
}

void Service::image_page(const Request &req, Response &res)
{
    const QString key = from_std(req.matches[1]);
    auto lock = store_.lock();
    Image *image = store_.image(key);
    if (!image || expired(*image, today_utc())) {
        not_found(res);
        return;
    }
    image->views += 1;
    store_.save();
    const Account account = store_.account_or_create(image->account);
    send_html(res, 200, devserver::image_page(*image, direct_url(account, *image)));
}

void Service::image_file(const Request &req, Response &res)
{
    const QString key = from_std(req.matches[1]);
    const QString extension = from_std(req.matches[2]);
    Image image;
    {
        auto lock = store_.lock();
        const Image *found = store_.image(key);
        if (!found || found->extension != extension || expired(*found, today_utc())) {
            not_found(res);
            return;
        }
        image = *found;
    }
    QFile file(store_.image_path(image));
    if (!file.open(QIODevice::ReadOnly)) {
        not_found(res);
        return;
    }
    res.set_content(file.readAll().toStdString(), to_std(image.mime));
}

// ---------------------------------------------------------------------------------------------
// Control endpoint

void Service::dev_state(const Request &, Response &res)
{
    const Options opts = options();
    auto lock = store_.lock();
    const double now = now_seconds();
    QJsonArray accounts;
    for (const Account &a : store_.accounts) {
        accounts.append(QJsonObject {
            {QStringLiteral("name"), a.name},
            {QStringLiteral("premium"), a.premium},
            {QStringLiteral("domain"), a.domain},
            {QStringLiteral("retention_days"), a.retention_days},
            {QStringLiteral("images"), static_cast<int>(live_images(a.name).size())},
            {QStringLiteral("prefs"), a.prefs},
            {QStringLiteral("prefs_updated_at"), a.prefs_updated_at},
        });
    }
    QJsonArray devices;
    for (const Device &d : store_.devices) {
        int access = 0;
        int refresh = 0;
        for (const Token &t : store_.tokens) {
            if (t.device != d.id || t.revoked || t.used || (t.expires_at > 0 && t.expires_at <= now))
                continue;
            (t.kind == QLatin1String("access") ? access : refresh) += 1;
        }
        devices.append(QJsonObject {
            {QStringLiteral("id"), d.id},
            {QStringLiteral("account"), d.account},
            {QStringLiteral("name"), d.name},
            {QStringLiteral("user_agent"), d.user_agent},
            {QStringLiteral("revoked"), d.revoked},
            {QStringLiteral("valid_access_tokens"), access},
            {QStringLiteral("valid_refresh_tokens"), refresh},
        });
    }
    QJsonArray device_codes;
    for (const DeviceCode &c : store_.device_codes) {
        device_codes.append(QJsonObject {
            {QStringLiteral("user_code"), c.user_code},
            {QStringLiteral("device_name"), c.device_name},
            {QStringLiteral("status"),
                c.expires_at <= now && c.status == QLatin1String("pending") ? QStringLiteral("expired") : c.status},
        });
    }
    QJsonObject options_out = options_json(opts);
    const Account *current = store_.account(opts.account);
    options_out.insert(QStringLiteral("premium"), current && current->premium);
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("port"), port_},
            {QStringLiteral("url"), base_url()},
            {QStringLiteral("data"), data_dir_},
            {QStringLiteral("options"), options_out},
            {QStringLiteral("faults"), faults_.json()},
            {QStringLiteral("accounts"), accounts},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("device_codes"), device_codes},
            {QStringLiteral("connect_requests"), static_cast<int>(store_.connect_requests.size())},
        });
}

void Service::dev_options(const Request &req, Response &res)
{
    const std::optional<Fields> fields = control_form(req, res);
    if (!fields)
        return;
    Options changed = options();
    std::optional<bool> premium;
    for (const auto &[name, value] : *fields) {
        if (name == "premium") {
            premium = parse_bool(value);
            if (!premium) {
                send_error(res, 400, "invalid_request", QStringLiteral("invalid value for premium"));
                return;
            }
            continue;
        }
        if (const std::optional<QString> problem = set_option(changed, name, value)) {
            send_error(res, 400, "invalid_request", *problem);
            return;
        }
    }
    {
        std::lock_guard lock(options_mutex_);
        options_ = changed;
    }
    {
        auto lock = store_.lock();
        Account &account = store_.account_or_create(changed.account);
        if (premium)
            account.premium = *premium;
        store_.save();
    }
    dev_state(req, res);
}

void Service::dev_faults_add(const Request &req, Response &res)
{
    const std::optional<Fields> fields = control_form(req, res);
    if (!fields)
        return;
    Fault fault;
    if (const std::optional<QString> problem = fault_from_fields(*fields, &fault)) {
        send_error(res, 400, "invalid_request", *problem);
        return;
    }
    const int id = faults_.add(fault);
    send_json(res, 200, QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("faults"), faults_.json()}});
}

void Service::dev_requests(const Request &req, Response &res)
{
    const std::string path = req.get_param_value("path");
    long long since = 0;
    if (req.has_param("since"))
        parse_int(req.get_param_value("since"), &since);
    QJsonArray list;
    std::lock_guard lock(log_mutex_);
    for (const QJsonObject &entry : log_) {
        if (!path.empty() && entry.value(QStringLiteral("path")).toString() != from_std(path))
            continue;
        if (entry.value(QStringLiteral("seq")).toInt() <= since)
            continue;
        list.append(entry);
    }
    send_json(res, 200, QJsonObject {{QStringLiteral("requests"), list}});
}

void Service::dev_expire_tokens(const Request &, Response &res)
{
    auto lock = store_.lock();
    const double now = now_seconds();
    int count = 0;
    for (Token &t : store_.tokens) {
        if (t.kind == QLatin1String("access") && !t.revoked && (t.expires_at == 0 || t.expires_at > now)) {
            t.expires_at = now - 1;
            ++count;
        }
    }
    store_.save();
    send_json(res, 200, QJsonObject {{QStringLiteral("expired"), count}});
}

void Service::dev_disconnect(const Request &req, Response &res)
{
    const std::optional<Fields> fields = control_fields(req);
    long long only = 0;
    if (fields && fields->count("device") && !parse_int(fields->at("device"), &only)) {
        send_error(res, 400, "invalid_request", QStringLiteral("device must be a device id"));
        return;
    }
    auto lock = store_.lock();
    QJsonArray revoked;
    for (const Device &d : store_.devices) {
        if (!d.revoked && (only == 0 || d.id == only))
            revoked.append(d.id);
    }
    for (const QJsonValue &id : revoked)
        revoke_device(id.toInt());
    store_.save();
    send_json(res, 200, QJsonObject {{QStringLiteral("revoked"), revoked}});
}

}  // namespace pictrove::devserver
