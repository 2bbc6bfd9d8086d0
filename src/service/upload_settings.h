// The account's upload settings on the server: the domain of new links and how many days new
// uploads stay.
#pragma once

#include "core/errors.h"
#include "service/account.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictrove {

inline constexpr int SETTINGS_TIMEOUT_S = 10;

// A finished German message; `revoked` when the cause is a missing or refused sign-in.
PICTROVE_REVOCABLE_ERROR(SettingsError);

// The settings as the server holds them, every field checked for its type.
struct UploadSettings {
    QString domain;
    QStringList domains;  // the domains the user may choose; may be empty
    int retention_days = 0;
    int retention_min = 1;
    int retention_max = 365;
    bool premium = false;  // the account may ask for direct links
    QJsonObject raw;       // the whole answer
};

// Reads the settings, or changes the values that are given, and gives them as they stand on the
// server afterwards. Throws SettingsError.
UploadSettings upload_settings(const Account &account, const std::optional<QString> &domain = std::nullopt,
    const std::optional<int> &retention_days = std::nullopt);

// One call of the account's settings at the server's `path`, for the calls that report through
// SettingsError: a failure of the HTTP client, a missing token and a refused one (401) throw;
// every other answer is given. Setting `cancel` stops the call.
HttpResponse settings_call(const Account &account, const QString &path, const Fields &fields, int timeout_s,
    const std::atomic_bool *cancel = nullptr);
// The body of such an answer: a body that is not JSON, and any status but 200 (with the body's
// error_description, else its error, else "HTTP <status>"), throw SettingsError.
QJsonObject settings_body(const HttpResponse &response);

// The settings of an answer body; nothing when it lacks a domain or the retention.
std::optional<UploadSettings> parse_upload_settings(const QJsonObject &body);

}  // namespace pictrove
