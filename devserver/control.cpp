// The control endpoint of this local service ("/__dev/..."): its state, options, faults and
// request log, what a test needs to play the service's web site (expire tokens, disconnect), and
// accounts seeded with many images.
#include "service.h"

#include "http_helpers.h"
#include "seed.h"
#include "util.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace pictrove::devserver {

namespace {

// The fields of a control request: form-encoded, or a JSON object whose values become texts.
std::optional<Fields> control_fields(const httplib::Request &req)
{
    // The type is compared by its beginning, so "application/json; charset=utf-8" counts as JSON
    // too. Parameters of the query string are merged in for form requests only; the JSON branch
    // returns before that.
    const std::string type = req.get_header_value("Content-Type");
    if (starts_with_ci(type, "application/json")) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        // A body that does not parse gives a null document, which is no object either, so both
        // cases end here.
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
    // try_emplace leaves existing names alone, so a value from the body wins over one of the same
    // name in the query string.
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

}  // namespace

void Service::control_routes()
{
    // Not faulted, not logged.
    http_.Get("/__dev/state", handler(&Service::dev_state));
    http_.Post("/__dev/options", handler(&Service::dev_options));
    http_.Get("/__dev/faults", [this](const Request &, Response &res) {
        send_json(res, 200, QJsonObject {{QStringLiteral("faults"), faults_.json()}});
    });
    http_.Post("/__dev/faults", handler(&Service::dev_faults_add));
    // One handler serves both POST on .../clear and DELETE on the list, so the two ways cannot
    // drift apart. The answer is the empty list in the shape that the GET route uses.
    auto clear_faults = [this](const Request &, Response &res) {
        faults_.clear();
        send_json(res, 200, QJsonObject {{QStringLiteral("faults"), QJsonArray()}});
    };
    http_.Post("/__dev/faults/clear", clear_faults);
    http_.Delete("/__dev/faults", clear_faults);
    http_.Get("/__dev/requests", handler(&Service::dev_requests));
    auto clear_requests = [this](const Request &, Response &res) {
        // log_ is shared between requests; dev_requests reads it under the same mutex.
        std::lock_guard lock(log_mutex_);
        log_.clear();
        send_json(res, 200, QJsonObject {{QStringLiteral("requests"), QJsonArray()}});
    };
    http_.Post("/__dev/requests/clear", clear_requests);
    http_.Delete("/__dev/requests", clear_requests);
    http_.Post("/__dev/expire-tokens", handler(&Service::dev_expire_tokens));
    http_.Post("/__dev/disconnect", handler(&Service::dev_disconnect));
    http_.Post("/__dev/seed", [this](const Request &req, Response &res) {
        // When the fields are empty, control_form has already filled in the 400 answer, so nothing
        // may be sent here.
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

// Takes the store lock once for the whole snapshot, so accounts, devices and tokens belong to the
// same moment, and compares all expiry times with one reading of the clock. The options are copied
// before that.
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
            // Counts only tokens that would still work: not revoked, not used up and not expired.
            // An expires_at of 0 means no expiry, which is why the time is compared only when it
            // is above 0. With now at 100, a token with expires_at 100 is already out.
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
        // A pending code past its time is reported as "expired" although the stored status stays
        // "pending"; other statuses are shown as stored, even after the expiry time.
        device_codes.append(QJsonObject {
            {QStringLiteral("user_code"), c.user_code},
            {QStringLiteral("device_name"), c.device_name},
            {QStringLiteral("status"),
                c.expires_at <= now && c.status == QLatin1String("pending") ? QStringLiteral("expired") : c.status},
        });
    }
    QJsonObject options_out = options_json(opts);
    // Premium belongs to the account and not to the options, so it is added here. The lookup does
    // not create the account: asking for the state leaves the store unchanged, and a missing
    // account reads as not premium.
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
    // All fields are applied to a copy, and the first bad one returns before anything is stored. A
    // request therefore takes effect as a whole or not at all.
    Options changed = options();
    // Held back until all fields are read, because it must go to the account selected by the final
    // options, whatever the order of the fields. Empty means the request did not mention it, and
    // the account keeps its value.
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
        // The options mutex and the store lock are taken one after the other, never nested, so no
        // lock order has to be kept here. Both are released before dev_state, which takes the
        // store lock itself.
        std::lock_guard lock(options_mutex_);
        options_ = changed;
    }
    {
        auto lock = store_.lock();
        // Runs without a premium field too, so the selected account exists from here on.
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
    // Adding and listing lock separately. Another request may use up the new fault in between, so
    // the returned list need not contain the returned id.
    const int id = faults_.add(fault);
    send_json(res, 200, QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("faults"), faults_.json()}});
}

void Service::dev_requests(const Request &req, Response &res)
{
    const std::string path = req.get_param_value("path");
    long long since = 0;
    // The result of parse_int is not checked, so an unreadable number is not answered with 400.
    if (req.has_param("since"))
        parse_int(req.get_param_value("since"), &since);
    QJsonArray list;
    std::lock_guard lock(log_mutex_);
    for (const QJsonObject &entry : log_) {
        if (!path.empty() && entry.value(QStringLiteral("path")).toString() != from_std(path))
            continue;
        // The bound is exclusive: a test that has seen entry 7 passes since=7 and gets 8 onwards.
        // The path filter above compares the whole path, not a prefix.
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
        // Refresh tokens are left as they are, so a client can still be tested on renewing its
        // access. Tokens that have already expired are skipped, so a second call reports 0 unless
        // new ones were issued.
        if (t.kind == QLatin1String("access") && !t.revoked && (t.expires_at == 0 || t.expires_at > now)) {
            // One second in the past, not 0, because 0 would mean that the token never expires.
            t.expires_at = now - 1;
            ++count;
        }
    }
    store_.save();
    send_json(res, 200, QJsonObject {{QStringLiteral("expired"), count}});
}

// Revokes one device or all of them. The number 0 stands for all and is what remains when no
// device field is given. An id that is unknown or already revoked is no error: the answer is 200
// with an empty list.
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
    // The ids are collected before anything is revoked, so revoke_device does not work on the
    // store while this loop walks its devices. The same list becomes the answer.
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
