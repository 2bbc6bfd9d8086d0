// Sign-in and tokens: the browser sign-in with its "/connect" page, the device code with its
// "/device" page, the token endpoint and the sign-out of a device.
#include "service.h"

#include "http_helpers.h"
#include "pages.h"
#include "util.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace pictrove::devserver {

namespace {

// 90 days are 7,776,000 seconds. A renewal issues a new refresh token with the full span, so a
// device that renews at least once within it stays signed in.
constexpr double REFRESH_LIFETIME_S = 90.0 * 24 * 3600;
// 900 seconds are the 15 minutes the user has to decide on the "/connect" page; after that
// connect_post refuses the request.
constexpr double CONNECT_REQUEST_LIFETIME_S = 900;
// A device poll counts as too fast below this share of the interval (network jitter).
constexpr double POLL_TOLERANCE = 0.8;
// Twenty upper-case consonants give 20^8, about 25.6 billion, codes of eight letters, and without
// vowels these hardly ever spell words. normalise_user_code puts typed text into upper case and
// drops all but letters and digits, so a lower-case letter or a symbol added here would make codes
// that can't be matched.
const QString USER_CODE_ALPHABET = QStringLiteral("BCDFGHJKLMNPQRSTVWXZ");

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

// Unknown and expired codes get the same answer, which contains the entry form so that the user
// can type the code again at once.
void unknown_user_code(httplib::Response &res)
{
    send_html(res, 404, device_code_form(QStringLiteral("Dieser Code ist ungültig oder abgelaufen.")));
}

// A loopback redirect address as a native program uses it: http, 127.0.0.1 or [::1], an explicit
// port, the path "/callback", nothing else.
bool valid_redirect_uri(const QString &text)
{
    // StrictMode refuses malformed text instead of repairing it. port() gives -1 when the address
    // names no port, so the test below demands an explicit one and refuses 0 as well.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0)
        return false;
    // host() gives an IPv6 address without its brackets, hence "::1" for the "[::1]" of the text.
    // The name "localhost" is refused, because only the two literals match.
    if (url.host() != QLatin1String("127.0.0.1") && url.host() != QLatin1String("::1"))
        return false;
    // with_query starts a query of its own, so the address must not bring one, and a fragment
    // would swallow the parameters appended behind it.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    return url.path() == QLatin1String("/callback");
}

// The code verifier of PKCE, 43 to 128 characters of the unreserved set. token_authorization_code
// tests this form besides the hash, so a verifier too short to be hard to guess fails even when
// its hash fits.
bool valid_verifier(const QString &verifier)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9\\-._~]{43,128}$"));
    return re.match(verifier).hasMatch();
}

// A SHA-256 hash has 256 bits; at 6 bits a character, base64url needs 43 characters for it when
// the padding is left off.
bool valid_challenge(const QString &challenge)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return re.match(challenge).hasMatch();
}

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// `base` must not have a query yet, as the first separator is "?" and the later ones are "&": code
// "abc" and state "x" give base?code=abc&state=x. Values are encoded but names are not, so names
// have to be plain words.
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
    // The state goes back only when the program sent one, so that it doesn't get a parameter it
    // never asked for.
    if (!state.empty())
        params.emplace_back("state", state);
    res.set_redirect(with_query(redirect_uri, params), 302);
}

// A client that asks for rotation gets a refresh token, when this service issues them.
bool wants_refresh(const Fields &fields, const Options &options)
{
    return options.refresh_tokens && field(fields, "rotation") == QLatin1String("1");
}

// Lets the user type the code in lower case, with spaces or without the hyphen: "bcdf ghjk"
// becomes "BCDFGHJK" and then "BCDF-GHJK", the form device_start stores. Text that doesn't leave
// eight characters gets no hyphen and so matches no stored code.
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

}  // namespace

// The browser pages go through handler() without a Gate, so connect_post and device_post parse
// their form themselves. The token endpoint asks for no bearer token, since most grants come from
// a client that has none yet; token_upgrade checks it on its own.
void Service::signin_routes()
{
    const Gate form_call {.form = true};
    const Gate bearer_call {.bearer = true};
    route("POST", "/api/client/device", api(&Service::device_start, form_call));
    route("POST", "/api/client/token", api(&Service::token, form_call));
    route("POST", "/api/client/revoke", api(&Service::revoke, bearer_call));
    route("GET", "/connect", handler(&Service::connect_get));
    route("POST", "/connect", handler(&Service::connect_post));
    route("GET", "/device", handler(&Service::device_get));
    route("POST", "/device", handler(&Service::device_post));
}

// Needs the store lock and leaves the writing to the caller. The reference points into
// store_.devices, so it holds only until that list grows or is replaced. The name is cut to 100
// characters here too, whatever the caller passes.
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

// Needs the store lock. Saves the new tokens together with whatever the caller has changed before,
// such as a spent code or a new device, so these reach the state file in one write. It may move
// the elements of store_.tokens, so a Token pointer taken earlier must not be used afterwards.
// False means that nothing was handed out.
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

    // The values exist in clear only in this answer. A client that loses it can't get them again
    // and has to renew or sign in anew.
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
    // The tokens are sent only after persist has succeeded; otherwise the client could hold values
    // whose hashes are missing from the state file after a restart.
    g_note.device = device.id;
    if (!persist(res))
        return false;
    send_json(res, 200, answer);
    return true;
}

// Gives the code in clear for the redirect while the store gets its hash. The redirect address and
// the challenge are copied along, because token_authorization_code compares both when the code is
// redeemed. Needs the store lock, and the caller must persist before it sends the code out.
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

// Checks the program and its redirect address first, and until both hold it answers with a page.
// Later errors go to the program through redirect_back, which is allowed only for an address that
// passed valid_redirect_uri. Then it either stores a request for the user to decide on or, with
// auto_approve, issues the code at once.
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
    // Only S256 is taken, as token_authorization_code compares with the hash of the verifier. A
    // missing method is refused as well.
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
    // With auto_approve the request isn't stored: it serves only to hand its values to
    // approve_connect, and no page asks the user.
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
    // The form carries only the id of the request and the decision. Client, redirect address and
    // challenge come from the stored request, so what connect_get has checked can't be changed by
    // the form.
    auto it = std::find_if(store_.connect_requests.begin(), store_.connect_requests.end(),
        [&](const ConnectRequest &r) { return r.id == id; });
    if (id.isEmpty() || it == store_.connect_requests.end() || it->expires_at < now_seconds()) {
        send_html(res, 400,
            message_page(QStringLiteral("Anmeldung abgelaufen"),
                QStringLiteral("Diese Anmeldung ist abgelaufen. Bitte im Programm erneut starten.")));
        return;
    }
    // Tested before the request is erased, so after an invalid choice the user can still decide on
    // the same page.
    if (!valid_decision(res, decision))
        return;
    // Copied because erase invalidates `it`, while the values are still needed for the code and
    // the redirect. Allowing and denying both use the request up, so sending the form twice gives
    // the "expired" page and no second code.
    const ConnectRequest request = *it;
    store_.connect_requests.erase(it);
    QueryParams params;
    if (decision == QLatin1String("allow"))
        params.emplace_back("code", to_std(approve_connect(request, opts)));
    else
        params.emplace_back("error", "access_denied");
    // Saved before the redirect, because the program may redeem the code as soon as the browser
    // reaches it.
    if (!persist(res))
        return;
    redirect_back(res, request.redirect_uri, params, to_std(request.state));
}

// Starts the sign-in of a device without a browser of its own. The device keeps the long device
// code and polls the token endpoint with it, while the user types the short user code on
// "/device". Both belong to one DeviceCode record, whose status links the two sides: "pending",
// then "approved" or "denied", and "used" once redeemed.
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
        // Drawn again until no stored record has the same user code, expired ones included, since
        // device_get stops at the first match. The check and the push_back share one lock, so two
        // parallel starts can't pick the same code.
        do {
            const QString raw = random_text(8, USER_CODE_ALPHABET);
            code.user_code = raw.left(4) + QLatin1Char('-') + raw.mid(4);
        } while (std::any_of(store_.device_codes.begin(), store_.device_codes.end(),
            [&](const DeviceCode &c) { return c.user_code == code.user_code; }));
        // The code counts as approved from the start, so the first poll gets tokens and doesn't
        // reach the speed check.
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
        // The store lock is released by now. Where both are needed, as in token_device_code, the
        // store lock comes first and polls_mutex_ second; the reverse order could deadlock.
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

// Shows the entry form or the confirmation but changes nothing, so opening a link with the code in
// it doesn't connect a device; that takes the POST to device_post.
void Service::device_get(const Request &req, Response &res)
{
    std::string raw = req.get_param_value("user_code");
    // "code" is taken as a second name of the parameter when "user_code" is missing or empty.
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

// Looks the code up again instead of relying on device_get, as it may have expired or been decided
// since the page was shown. The account is entered only on approval; the device learns the result
// at its next poll.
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
    // Set before the branches, so that refusals carry it too.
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

// Redeems the code of the browser sign-in. Errors found before the lookup leave the code unspent;
// from the moment it is found unused, one attempt uses it up. On success the spent code, the new
// device and its tokens are saved together by issue_tokens.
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
    // The chain reports the first problem only. client_id may be left out, but one that is sent
    // must fit. The verifier is what ties the code to the program that began the sign-in: its hash
    // must equal the challenge given to connect_get, so the code alone is worth nothing.
    if (it->expires_at <= now_seconds())
        problem = QStringLiteral("Der Code ist abgelaufen.");
    else if (has_field(fields, "client_id") && field(fields, "client_id") != it->client_id)
        problem = QStringLiteral("client_id passt nicht zum Code.");
    else if (redirect_uri != it->redirect_uri)
        problem = QStringLiteral("redirect_uri passt nicht zur Anmeldung.");
    else if (!valid_verifier(verifier) || s256(verifier) != it->challenge)
        problem = QStringLiteral("code_verifier passt nicht zu code_challenge.");
    if (!problem.isEmpty()) {
        // The refusal is saved as well, or the spent code would be usable again after a restart.
        store_.save();
        send_error(res, 400, "invalid_grant", problem);
        return;
    }
    const AuthCode granted = *it;
    Device &device = add_device(granted.account, granted.device_name, granted.client_id, user_agent(req));
    it = std::find_if(store_.codes.begin(), store_.codes.end(), [&](const AuthCode &c) { return c.hash == hash; });
    // Remembered so that a second attempt with this code can find the device and revoke it. A code
    // whose attempt failed has no device.
    it->device = device.id;
    issue_tokens(device, wants_refresh(fields, opts), opts, res);
}

// Answers one poll of a device. The order of the tests decides which error it sees: a redeemed
// code is reported as such even after it has expired, and an expired one as expired even if it was
// denied. A wrong client_id doesn't use the code up.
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
                // With an interval of 5 s and a scale of 1 the limit is 5 * 1 * 0.8 = 4 s. A poll
                // after 3 s gets "slow_down" and raises the interval to 10 s, so the next one has
                // to wait 8 s. As `last` moves with refused polls too, the wait starts again each
                // time.
                if (elapsed < poll->second.interval * opts.poll_scale * POLL_TOLERANCE) {
                    too_fast = true;
                    poll->second.interval += 5;
                }
                poll->second.last = now;
            } else {
                // Poll times live in memory and not in the state file, so after a restart a known
                // code has no entry. Its next poll counts as the first and isn't too fast.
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
    // A copy, so that the values for the device don't depend on the list. The status is set before
    // and written by issue_tokens along with the tokens, so a code can't be saved as used without
    // them.
    const DeviceCode granted = *it;
    Device &device = add_device(granted.account, granted.device_name, granted.client_id, user_agent(req));
    if (!issue_tokens(device, wants_refresh(fields, opts), opts, res))
        return;
    std::lock_guard poll_lock(polls_mutex_);
    polls_.erase(hash);
}

// Exchanges a refresh token for a new pair of tokens. It works once: the next renewal needs the
// refresh token from this answer.
void Service::token_refresh(const Fields &fields, const Options &opts, Response &res)
{
    const QString refresh = field(fields, "refresh_token");
    if (refresh.isEmpty()) {
        send_error(res, 400, "invalid_request", QStringLiteral("refresh_token fehlt."));
        return;
    }
    auto lock = store_.lock();
    Token *t = store_.token(sha256_hex(refresh));
    // An access token is in the same list, so the kind is tested too; without that it could be
    // used to renew itself.
    if (!t || t->kind != QLatin1String("refresh")) {
        send_error(res, 400, "invalid_grant", QStringLiteral("Unbekanntes Erneuerungs-Token."));
        return;
    }
    // Noted before the remaining tests, so that a refusal is linked to the device as well.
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
    // Has to come before issue_tokens, which appends to store_.tokens and can leave `t` dangling.
    // `device` stays valid, as no device is added.
    t->used = true;
    issue_tokens(*device, true, opts, res);
}

// Swaps a token without expiry for an access token with one and a refresh token, keeping the
// device. The new tokens aren't marked legacy, so they can't be upgraded again.
void Service::token_upgrade(const Request &req, const Options &opts, Response &res)
{
    const std::optional<Caller> caller = authenticate(req, res);
    if (!caller)
        return;
    // authenticate gives a hash and a device id, no pointers. Both are looked up again under the
    // lock, since the records may be gone by then.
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

// The device comes from the caller's own token and not from the request, so a client can sign out
// only itself.
void Service::revoke(const Request &, const Caller &caller, const Fields &, Response &res)
{
    auto lock = store_.lock();
    revoke_device(caller.device);
    if (!persist(res))
        return;
    send_json(res, 200, QJsonObject {{QStringLiteral("revoked"), true}});
}

}  // namespace pictrove::devserver
