/*
 * Reads or changes the account's upload settings with one authorised POST and checks the answer in
 * stages. `settings_call` deals with transport and sign-in failures, `settings_body` with the
 * status and the JSON, and `parse_upload_settings` with the fields; `upload_settings` runs them in
 * that order. The first two throw SettingsError, while the parser gives nothing and leaves the
 * error to its caller.
 */
#include "service/upload_settings.h"

#include "service/json.h"
#include "service/requests.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace pictrove {

namespace {

int to_int(qint64 value)
{
    // Clamped before the cast: 3000000000 becomes 2147483647 instead of wrapping to a negative
    // number.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<UploadSettings> parse_upload_settings(const QJsonObject &body)
{
    const QJsonValue domain = body.value(QStringLiteral("domain"));
    const std::optional<qint64> retention = json::integer(body, QStringLiteral("retention_days"));
    // Only these two fields are required. An empty domain text passes; a missing or non-text one
    // does not.
    if (!domain.isString() || !retention)
        return std::nullopt;
    UploadSettings settings;
    settings.raw = body;
    settings.domain = domain.toString();
    settings.retention_days = to_int(*retention);
    for (const QJsonValue &value : body.value(QStringLiteral("domains")).toArray()) {
        if (value.isString())
            settings.domains.append(value.toString());
    }
    // Absent limits become 1 and 365 days. They are stored beside `retention_days`, which is not
    // clamped to them.
    settings.retention_min = to_int(json::integer(body, QStringLiteral("retention_min")).value_or(1));
    settings.retention_max = to_int(json::integer(body, QStringLiteral("retention_max")).value_or(365));
    settings.premium = body.value(QStringLiteral("premium")).toBool(false);
    return settings;
}

HttpResponse settings_call(
    const Account &account, const QString &path, const Fields &fields, int timeout_s, const std::atomic_bool *cancel)
{
    const QString url = account.server + path;
    std::optional<HttpResponse> response;
    try {
        // The token comes in as a parameter because the request is sent again with a new one after
        // a refusal; a captured token would stay the refused one.
        response = authorized(account,
            [&](const QString &token) { return post(url, fields, token, timeout_s, DEFAULT_MAX_BODY, cancel); });
    } catch (const HttpError &e) {
        // A cancelled call ends here as well, so callers see it as a SettingsError with `revoked`
        // unset.
        throw SettingsError(QStringLiteral("Ombrelo ist gerade nicht erreichbar: %1").arg(e.message()));
    }
    if (!response)
        throw SettingsError(QStringLiteral("Nicht angemeldet."), true);
    if (response->status == 401)
        throw SettingsError(QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."), true);
    return *response;
}

QJsonObject settings_body(const HttpResponse &response)
{
    const int status = response.status;
    const json::Document doc = json::parse(response.body);
    // This comes before the status check, so an HTML page with status 500 is reported as an
    // unexpected answer naming HTTP 500.
    if (doc.kind == json::Parsed::NotJson)
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status));
    if (status != 200)
        throw SettingsError(json::error_message(doc.object, status));
    return doc.object;
}

UploadSettings upload_settings(
    const Account &account, const std::optional<QString> &domain, const std::optional<int> &retention_days)
{
    Fields fields;
    // With neither value given the form stays empty and the call only reads. A retention of 0
    // counts as given and is sent as "0".
    if (domain)
        fields.append({QStringLiteral("domain"), *domain});
    if (retention_days)
        fields.append({QStringLiteral("retention_days"), QString::number(*retention_days)});
    const HttpResponse response =
        settings_call(account, QStringLiteral("/api/client/settings"), fields, SETTINGS_TIMEOUT_S);
    const std::optional<UploadSettings> settings = parse_upload_settings(settings_body(response));
    if (!settings)
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    return *settings;
}

}  // namespace pictrove
