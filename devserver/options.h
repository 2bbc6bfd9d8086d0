// The local service's options: set on the command line at start and changed at run time
// through the control endpoint.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace pictrove::devserver {

struct Options {
    // Account that browser and device approvals sign in to (created when missing).
    QString account = QStringLiteral("demo");
    // Approve browser and device sign-ins without a click.
    bool auto_approve = false;
    // The gallery calls ("images", "thumb", "delete") and "prefs"; off answers 404.
    bool gallery = true;
    bool prefs = true;
    // Lifetime of new access tokens, in seconds.
    int token_lifetime = 3600;
    // Off: tokens are issued without refresh token, as before refresh tokens existed, and the
    // refresh and upgrade grants are unknown.
    bool refresh_tokens = true;
    // Device sign-in: the advertised poll interval and lifetime of a code, in seconds.
    int device_interval = 5;
    int device_expires_in = 600;
    // Factor on the poll interval that the server enforces (slow_down), so that tests can poll
    // at a fraction of the advertised seconds.
    double poll_scale = 1.0;
    // Lifetime of an authorisation code, in seconds.
    int code_lifetime = 600;
};

// Sets one option from its text form; gives an error text when the name or value is not valid.
// "premium" is not an option of the server but of the account; it is handled by the caller.
std::optional<QString> set_option(Options &options, const std::string &name, const std::string &value);

QJsonObject options_json(const Options &options);

// "1", "true", "yes", "on" and "0", "false", "no", "off" (any case).
std::optional<bool> parse_bool(const std::string &text);

}  // namespace pictrove::devserver
