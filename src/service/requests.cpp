/*
 * Sends form POSTs with an optional bearer token, repeats them through short outages during
 * sign-in, and turns a token answer into the sign-in result. `post_retry` builds on `post` and can
 * hand back an answer of any status; `token_result` then decides whether it is a success. Failures
 * leave as HttpError or, with a text for the user, as LoginError.
 */
#include "service/requests.h"

#include "core/logger.h"
#include "service/json.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

}  // namespace

bool is_transient(int status)
{
    return std::find(TRANSIENT_STATUS.begin(), TRANSIENT_STATUS.end(), status) != TRANSIENT_STATUS.end();
}

void real_pause(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

QString strip_trailing_slashes(QString address)
{
    // A loop, since there may be several: "host//" becomes "host", and a text of slashes alone
    // becomes empty.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

HttpResponse post(const QString &url, const Fields &fields, const QString &token, int timeout_s, qint64 max_body,
    const std::atomic_bool *cancel)
{
    Headers headers;
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token.toUtf8()});
    HttpOptions options;
    options.timeout_s = timeout_s;
    options.max_body = max_body;
    options.cancel = cancel;
    return http::post_form(url, fields, headers, options);
}

HttpResponse post_retry(const QString &url, const Fields &fields, const QString &token, const PauseFunction &pause)
{
    // Each round is one attempt and the pause after it, so the four attempts start after 0, 1, 3
    // and 7 seconds of waiting, plus the time the requests take.
    for (const int delay : RETRY_DELAYS) {
        try {
            HttpResponse response = post(url, fields, token);
            if (!is_transient(response.status))
                return response;
            log().warning(QStringLiteral("%1: HTTP %2, neuer Versuch in %3 s")
                              .arg(url, QString::number(response.status), QString::number(delay)));
        } catch (const HttpError &e) {
            if (!e.is_connection_or_timeout())
                throw;
            log().warning(
                QStringLiteral("%1: %2, neuer Versuch in %3 s").arg(url, e.message(), QString::number(delay)));
        }
        pause(delay);
    }
    try {
        // The last attempt has no pause after it, and a 503 here is returned for `token_result` to
        // report.
        return post(url, fields, token);
    } catch (const HttpError &e) {
        if (e.is_connection_or_timeout())
            throw LoginError(QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
        throw;
    }
}

QJsonObject token_result(const HttpResponse &response, const QString &server)
{
    const int status = response.status;
    // Checked before parsing: a gateway's 502 often carries an HTML page, which would otherwise be
    // reported as an unexpected answer.
    if (is_transient(status)) {
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP %1). Bitte gleich nochmal versuchen.")
                .arg(status));
    }
    const json::Document doc = json::parse(response.body);
    if (doc.kind == json::Parsed::NotJson)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status));
    const QJsonObject &body = doc.object;
    const bool has_token = body.value(QStringLiteral("access_token")).isString() &&
        !body.value(QStringLiteral("access_token")).toString().isEmpty();
    // A 200 without a usable token fails too. Status 400 with the error "invalid_grant" gives a
    // message ending in that word; without an error text it ends in 400.
    if (status != 200 || !has_token) {
        QString reason = json::shortened(json::text(body, QStringLiteral("error")));
        if (reason.isEmpty())
            reason = QString::number(status);
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(reason));
    }
    QJsonObject result = body;
    // Replaces a "server" the answer itself may hold, so the address is the one the caller passed.
    result.insert(QStringLiteral("server"), strip_trailing_slashes(server));
    return result;
}

}  // namespace pictrove
