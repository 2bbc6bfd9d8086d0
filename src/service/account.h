// The signed-in account: its record in "account.json", valid access tokens for every caller
// (refreshed under one process-wide lock), one retry after a refused token, and signing out.
//
// Several processes of the program may use the same account at once, so everything that
// matters is read back from disk when it is needed.
#pragma once

#include "service/http.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace pictrove {

inline constexpr int REFRESH_MARGIN_S = 120;
inline const QString UPGRADE_GRANT = QStringLiteral("urn:ombrelo:params:oauth:grant-type:upgrade");
inline const QString ACCOUNT_FILE_NAME = QStringLiteral("account.json");
inline constexpr int TOKEN_TIMEOUT_S = 15;
inline constexpr int REVOKE_TIMEOUT_S = 10;

// The account record, passed to every service call.
struct Account {
    QString server;                    // without trailing "/"
    QString account;                   // the account's name as the service reported it; may be empty
    QString device;                    // the device as the service reported it; may be empty
    QString upload_url;                // where uploads go
    QString token_ref;                 // 32 lowercase hex characters: the access token's name in the token store
    QString refresh_ref;               // token_ref + "-refresh" once a refresh token exists; else empty
    std::optional<double> expires_at;  // seconds since the epoch; set together with refresh_ref

    // Only a record with token_ref and upload_url counts as signed in.
    bool signed_in() const { return !token_ref.isEmpty() && !upload_url.isEmpty(); }
    bool operator==(const Account &) const = default;
};

QString account_file_path();

// The record's file text: UTF-8 JSON indented by two blanks, fields in the order above.
QByteArray account_file_text(const Account &account);
// A record from file text; nothing when the text is no usable signed-in record.
std::optional<Account> parse_account(const QByteArray &text);

// The record from "account.json", or nothing when nobody is signed in.
std::optional<Account> current();

// Stores the account of a sign-in result (signing out a present account first, with revocation)
// and gives its record.
Account sign_in(const QJsonObject &result);

// A valid access token for the account, or nothing when it is no longer usable. `force_refresh`
// says that the server has just refused the present token.
std::optional<QString> access_token(const Account &account, bool force_refresh = false);

// One call to the token endpoint: the answer when it holds an access token, otherwise nothing.
std::optional<QJsonObject> token_request(const Account &account, const Fields &fields, const QString &bearer = {});

// Sends one request with the token it is given.
using Sender = std::function<HttpResponse(const QString &token)>;

// Sends with a valid token and, after a 401, once more with a refreshed one. Nothing when there
// is no usable token. HttpError thrown by the sender reaches the caller.
std::optional<HttpResponse> authorized(const Account &account, const Sender &sender);

// Signs out locally at once. With `revoke` the device is also signed out at the server: on a
// thread named "revoke" when `background`, else on the calling thread.
void sign_out(bool revoke = true, bool background = false);

// The sign-out at the server: refreshes first when the access token is due, then revokes.
void revoke_device(const Account &account, const QString &access_token, const QString &refresh_token = {});
void revoke(const QString &server, const QString &token);

// Waits for sign-outs still running on "revoke" threads. The program calls it before it exits;
// it also runs when the process ends.
void wait_for_revoke();

// The host name of the record's server, or the whole address when it has none.
QString host(const Account &account);
QString host(const QString &server);

}  // namespace pictrove
