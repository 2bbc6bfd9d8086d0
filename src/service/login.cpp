/*
 * Obtains account tokens in one of two ways and reports the outcome from a worker thread. The
 * browser way listens on loopback, opens the connect address and trades the returned code for
 * tokens; the device way requests a pair of codes, shows one and polls with the other until the
 * server decides or time runs out. Both pass their result through unless_cancelled and watch one
 * atomic flag shared with the worker's owner. LoginWorker::run picks the way, supplies the pause
 * and turns exceptions into the failed signal.
 */
#include "service/login.h"

#include "core/logger.h"
#include "core/text.h"
#include "service/account.h"
#include "service/json.h"
#include "service/loopback.h"

#include <QByteArray>
#include <QSysInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

QString base64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

using Clock = std::chrono::steady_clock;

bool is_cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

[[noreturn]] void throw_cancelled()
{
    throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
}

// Waits with `pause` and ends the sign-in when it is cancelled before or during the wait.
PauseFunction cancellable(const PauseFunction &pause, const std::atomic<bool> *cancel)
{
    if (!cancel)
        return pause;
    // Holds a copy of `pause` but just the address of the flag, so the flag must outlive the
    // returned function. The first check spares a cancelled sign-in the wait; the second keeps a
    // further retry from being sent after it.
    return [pause, cancel](double seconds) {
        if (is_cancelled(cancel))
            throw_cancelled();
        pause(seconds);
        if (is_cancelled(cancel))
            throw_cancelled();
    };
}

// The result of a sign-in, unless it was cancelled while the tokens were on their way: then they
// are handed back to the server, and the sign-in ends as cancelled.
QJsonObject unless_cancelled(const QJsonObject &result, const std::atomic<bool> *cancel)
{
    if (!is_cancelled(cancel))
        return result;
    // Merely dropping the result would leave a live access token on the server that nobody holds,
    // so the revocation comes before the throw.
    revoke(result.value(QStringLiteral("server")).toString(), result.value(QStringLiteral("access_token")).toString());
    throw_cancelled();
}

}  // namespace

// Three bytes become 4 characters and a single leftover byte becomes 2: 64 bytes give 84 + 2 = 86
// characters, 24 bytes give 32.
QString random_urlsafe(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes signals success with 1 alone; after any other value the buffer must not be used
    // as a secret.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("keine sicheren Zufallszahlen verfügbar");
    return base64url(bytes);
}

QString pkce_challenge(const QString &verifier)
{
    // The digest covers the verifier's text, not the random bytes it encodes, because the server
    // hashes the text it is sent.
    const QByteArray ascii = verifier.toLatin1();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(ascii.constData(), size_t(ascii.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 nicht verfügbar");
    return base64url(QByteArray(reinterpret_cast<const char *>(digest), int(length)));
}

PkcePair pkce_pair()
{
    PkcePair pair;
    pair.verifier = random_urlsafe(64);
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

QString make_state()
{
    return random_urlsafe(24);
}

QString device_name_for(const QString &host_name)
{
    const QString name = host_name.isEmpty() ? QStringLiteral("Mein Rechner") : host_name;
    return name.left(60);
}

QString device_name()
{
    return device_name_for(QSysInfo::machineHostName());
}

// A packaged "1.2.0-ptb" may choose, a packaged "1.2.0" may not, and an unpackaged build may
// whatever its version.
bool server_choice_allowed_for(const QString &version, bool packaged)
{
    return version.contains(QLatin1String("-ptb")) || !packaged;
}

bool server_choice_allowed()
{
    return server_choice_allowed_for(APP_VERSION, PACKAGED);
}

// A wanted address that is not allowed gives way to DEFAULT_SERVER without an error. Slashes are
// stripped because paths such as "/connect?" are appended directly.
QString login_server_for(const QString &wanted, bool choice_allowed)
{
    const QString server = choice_allowed && !wanted.isEmpty() ? wanted : DEFAULT_SERVER;
    return strip_trailing_slashes(server);
}

QString login_server(const QString &wanted)
{
    return login_server_for(wanted, server_choice_allowed());
}

QJsonObject browser_login(const QString &server_address, const Opener &opener, const QString &device, double timeout_s,
    const std::atomic<bool> *cancel, const PauseFunction &pause)
{
    const QString server = strip_trailing_slashes(server_address);
    const PkcePair pkce = pkce_pair();
    const QString state = make_state();

    LoopbackServer loopback;
    // The port exists once start() has bound it, so redirect_uri() must come afterwards, and the
    // browser is opened last so that its answer finds a listening server.
    loopback.start(state);
    const QString redirect_uri = loopback.redirect_uri();
    const QByteArray query = http::form_encode({
        {QStringLiteral("client_id"), CLIENT_ID},
        {QStringLiteral("device_name"), device.isEmpty() ? device_name() : device},
        {QStringLiteral("redirect_uri"), redirect_uri},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), pkce.challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    });
    opener(server + QStringLiteral("/connect?") + QString::fromLatin1(query));

    // The bound keeps the conversion to clock ticks from overflowing: 1e12 seconds become 604800,
    // a negative timeout becomes 0.
    const auto deadline = Clock::now() +
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(qBound(0.0, timeout_s, 7.0 * 24 * 3600)));
    // A cancel goes unnoticed for about 200 ms at most. As the wait precedes both checks, an
    // answer that has arrived wins over an expired deadline, and a timeout of 0 still allows one
    // step.
    while (!loopback.wait_done(std::chrono::milliseconds(200))) {
        if (is_cancelled(cancel))
            throw_cancelled();
        if (Clock::now() > deadline)
            throw LoginError(QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."));
    }
    // Stopping joins the server's thread, so no later callback can replace the parameters read
    // below. On the throwing paths above, the destructor does the stopping.
    loopback.stop();
    if (is_cancelled(cancel))
        throw_cancelled();

    const QMap<QString, QString> params = loopback.params();
    if (params.value(QStringLiteral("state")) != state)
        throw LoginError(QStringLiteral("Die Antwort gehört nicht zu dieser Anmeldung."));
    const QString error = params.value(QStringLiteral("error"));
    if (!error.isEmpty()) {
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(shortened(error)));
    }
    // redirect_uri must equal the one sent to /connect. The verifier leaves the process here for
    // the first time and shows that whoever redeems the code also began the sign-in.
    const HttpResponse response = post_retry(server + QStringLiteral("/api/client/token"),
        {
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), params.value(QStringLiteral("code"))},
            {QStringLiteral("code_verifier"), pkce.verifier},
            {QStringLiteral("redirect_uri"), redirect_uri},
            {QStringLiteral("rotation"), QStringLiteral("1")},
        },
        {}, cancellable(pause, cancel));
    return unless_cancelled(token_result(response, server), cancel);
}

QJsonObject device_login(const QString &server_address, const CodeDisplay &display, const QString &device,
    const std::atomic<bool> *cancel, const PauseFunction &pause)
{
    const QString server = strip_trailing_slashes(server_address);
    const HttpResponse start = post_retry(server + QStringLiteral("/api/client/device"),
        {
            {QStringLiteral("client_id"), CLIENT_ID},
            {QStringLiteral("device_name"), device.isEmpty() ? device_name() : device},
        },
        {}, cancellable(pause, cancel));
    if (start.status != 200)
        throw LoginError(QStringLiteral("Server lehnt die Anmeldung ab (HTTP %1).").arg(start.status));
    const json::Document doc = json::parse(start.body);
    if (doc.kind != json::Parsed::Object)
        throw std::runtime_error("Antwort des Servers ist kein JSON-Objekt");
    const QString user_code = json::text(doc.object, QStringLiteral("user_code"));
    const QString device_code = json::text(doc.object, QStringLiteral("device_code"));
    // Without user_code there is nothing to confirm, without device_code nothing to poll with.
    // Neither case is a LoginError, so run() logs it.
    if (user_code.isEmpty())
        throw std::runtime_error("Antwort des Servers ohne user_code");
    if (device_code.isEmpty())
        throw std::runtime_error("Antwort des Servers ohne device_code");
    QString address = json::text(doc.object, QStringLiteral("verification_uri_complete"));
    if (address.isEmpty())
        address = json::text(doc.object, QStringLiteral("verification_uri"));
    display(shortened(user_code, 100), shortened(address, 2000));

    // A missing interval counts as 5 seconds. The clamp keeps 0 from causing a busy loop and caps
    // long waits: 0 becomes 1, 90000 becomes 3600.
    qint64 interval = std::clamp<qint64>(json::integer(doc.object, QStringLiteral("interval")).value_or(5), 1, 3600);
    // A missing lifetime counts as 600 seconds. With 0 or less the deadline is already reached, so
    // the sign-in ends as expired without a poll.
    const qint64 expires_in =
        std::clamp<qint64>(json::integer(doc.object, QStringLiteral("expires_in")).value_or(600), 0, 86400);
    const auto deadline = Clock::now() + std::chrono::seconds(expires_in);
    const QString token_url = server + QStringLiteral("/api/client/token");
    const Fields poll = {
        {QStringLiteral("grant_type"), DEVICE_GRANT},
        {QStringLiteral("device_code"), device_code},
        {QStringLiteral("rotation"), QStringLiteral("1")},
    };

    // The deadline is tested before the pause, so a pass begun in time may still poll after it:
    // with an interval of 5 and a lifetime of 600, a pass begun at 598 s polls at about 603 s.
    while (Clock::now() < deadline) {
        if (cancel && cancel->load())
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        pause(double(interval));
        if (cancel && cancel->load())
            throw LoginError(QStringLiteral("Anmeldung abgebrochen."));
        HttpResponse response;
        try {
            // A plain post, since this loop is itself the retry. Lost connections and timeouts
            // leave the device code valid and are ridden out until the deadline; other HttpErrors
            // end the sign-in.
            response = post(token_url, poll);
        } catch (const HttpError &e) {
            if (!e.is_connection_or_timeout())
                throw;
            log().warning(QStringLiteral("Warten auf Freigabe: %1").arg(e.message()));
            continue;
        }
        if (is_transient(response.status)) {
            log().warning(QStringLiteral("Warten auf Freigabe: HTTP %1").arg(response.status));
            continue;
        }
        if (response.status == 200)
            return unless_cancelled(token_result(response, server), cancel);
        QString error;
        // The prefix test also accepts "application/json; charset=utf-8". For other content types
        // `error` stays empty and the last throw of the loop is reached.
        if (response.header("Content-Type").trimmed().toLower().startsWith("application/json"))
            error = json::text(json::parse(response.body).object, QStringLiteral("error"));
        if (error == QLatin1String("authorization_pending"))
            continue;
        if (error == QLatin1String("slow_down")) {
            // The increase lasts for the rest of the sign-in and adds up: 5 seconds become 10,
            // then 15 after a second slow_down.
            interval += 5;
            continue;
        }
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde abgelehnt."));
        throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
    }
    throw LoginError(QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden."));
}

// Nothing runs until start(). Set `timeout_s` and `pause` before that, as the thread reads them
// without a lock.
LoginWorker::LoginWorker(QString server, bool use_device_code, QObject *parent)
    : QThread(parent), server_(std::move(server)), use_device_code_(use_device_code)
{ }

// An exception leaving a QThread's run() would terminate the program, hence the final catch-all.
// The signals are emitted on this thread, so receivers living in another one need a queued or
// automatic connection.
void LoginWorker::run()
{
    try {
        // Sleeps in short steps so that a cancel ends the wait at once.
        const PauseFunction pause_fn = pause ? pause : PauseFunction([this](double seconds) {
            const auto until =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            // A cancel ends the wait within about 50 ms by returning, not by throwing; the sign-in
            // functions then check the flag themselves.
            while (!cancelled.load() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        QJsonObject result;
        if (use_device_code_) {
            result = device_login(
                server_, [this](const QString &code, const QString &address) { emit show_code(code, address); }, {},
                &cancelled, pause_fn);
        } else {
            result = browser_login(
                server_, [this](const QString &address) { emit open_url(address); }, {}, timeout_s, &cancelled,
                pause_fn);
        }
        // Cancelled at the last moment: the flows have handed the tokens back already.
        if (cancelled)
            throw_cancelled();
        emit succeeded(result);
    } catch (const LoginError &e) {
        // These texts are worded for the user, so they go out without prefix or log entry; a
        // cancel arrives here too.
        emit failed(e.message());
    } catch (const HttpError &e) {
        const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(e.message());
        log().error(text);
        emit failed(text);
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(QString::fromUtf8(e.what()));
        log().error(text);
        emit failed(text);
    } catch (...) {
        const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(describe_current_exception());
        log().error(text);
        emit failed(text);
    }
}

}  // namespace pictrove
