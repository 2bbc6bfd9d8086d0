// Signing a device in to an Ombrelo account: in the browser (authorisation code with PKCE,
// answered on a loopback address) or with a device code, on a background thread.
#pragma once

#include "core/constants.h"
#include "service/requests.h"

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

namespace pictrove {

inline const QString CLIENT_ID = QStringLiteral("pictrove-desktop");
inline constexpr int LOGIN_TIMEOUT_S = 300;
inline const QString DEVICE_GRANT = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

struct PkcePair {
    QString verifier;   // 86 characters of URL-safe Base64
    QString challenge;  // URL-safe Base64 of the verifier's SHA-256 digest, 43 characters
};

PkcePair pkce_pair();
QString pkce_challenge(const QString &verifier);
// 24 random bytes in URL-safe Base64: 32 characters.
QString make_state();
// `count` bytes from the system's secure random source in URL-safe Base64 without "=".
QString random_urlsafe(int count);

// The computer's host name ("Mein Rechner" when it has none), cut to 60 characters.
QString device_name();
QString device_name_for(const QString &host_name);

// Whether the user may sign in at another server than DEFAULT_SERVER: test builds ("-ptb") and
// development runs.
bool server_choice_allowed();
bool server_choice_allowed_for(const QString &version, bool packaged);

// The server a sign-in goes to, without trailing "/".
QString login_server(const QString &wanted);
QString login_server_for(const QString &wanted, bool choice_allowed);

// Opens the given address in the browser.
using Opener = std::function<void(const QString &address)>;
// Shows the user code and the address where it is confirmed.
using CodeDisplay = std::function<void(const QString &user_code, const QString &address)>;

// The browser sign-in: gives the sign-in result or throws LoginError. A cancel is honoured up to
// the moment the result is given, also while the code is exchanged (tokens that came meanwhile
// are revoked). `pause` serves the retries of the exchange.
QJsonObject browser_login(const QString &server, const Opener &opener, const QString &device = {},
    double timeout_s = LOGIN_TIMEOUT_S, const std::atomic<bool> *cancel = nullptr,
    const PauseFunction &pause = real_pause);

// The device-code sign-in: gives the sign-in result or throws LoginError (a malformed answer of
// the service throws another error). `pause` serves the retries of the first request and the
// waits between polls. A cancel is honoured as in browser_login.
QJsonObject device_login(const QString &server, const CodeDisplay &display, const QString &device = {},
    const std::atomic<bool> *cancel = nullptr, const PauseFunction &pause = real_pause);

// Runs one sign-in on its own thread. The user-interface thread opens the browser on
// `open_url`, shows the code on `show_code`, and sets `cancelled` to stop the sign-in.
class LoginWorker : public QThread {
    Q_OBJECT
public:
    LoginWorker(QString server, bool use_device_code, QObject *parent = nullptr);

    const QString &server() const { return server_; }
    bool use_device_code() const { return use_device_code_; }

    std::atomic<bool> cancelled {false};
    // How long the browser sign-in waits for the browser's answer.
    double timeout_s = LOGIN_TIMEOUT_S;
    // The pause between polls and retries; by default a real pause that ends early on cancel.
    PauseFunction pause;

signals:
    void open_url(const QString &address);
    void show_code(const QString &user_code, const QString &address);
    void succeeded(const QJsonObject &result);
    void failed(const QString &message);

protected:
    void run() override;

private:
    QString server_;
    bool use_device_code_;
};

}  // namespace pictrove
