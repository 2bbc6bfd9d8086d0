// The service's state: accounts, devices, tokens, pending sign-ins and images, kept in the data
// folder. Every change is written at once (temporary file, then rename), so a kill between two
// requests loses nothing.
#pragma once

#include <QJsonObject>
#include <QString>

#include <mutex>
#include <vector>

namespace pictrove::devserver {

struct Account {
    QString name;
    bool premium = false;
    QString domain;
    int retention_days = 30;
    QJsonObject prefs;
    QString prefs_updated_at;  // empty: no stored set
};

struct Device {
    int id = 0;
    QString account;
    QString name;
    QString client_id;
    double created = 0;
    double last_seen = 0;
    QString user_agent;
    bool revoked = false;
};

// Tokens are kept only as SHA-256 hashes.
struct Token {
    QString hash;
    QString kind;  // "access" or "refresh"
    int device = 0;
    double issued = 0;
    double expires_at = 0;  // 0: never (access tokens from before refresh tokens)
    bool revoked = false;
    bool used = false;    // a refresh token that has been exchanged (rotation)
    bool legacy = false;  // an access token issued without refresh token
};

struct AuthCode {
    QString hash;
    QString client_id;
    QString redirect_uri;
    QString challenge;
    QString device_name;
    QString account;
    double expires_at = 0;
    bool used = false;
    int device = 0;  // the device its tokens went to
};

struct DeviceCode {
    QString hash;
    QString user_code;
    QString client_id;
    QString device_name;
    QString account;
    double created = 0;
    double expires_at = 0;
    QString status;  // "pending", "approved", "denied", "used"
};

// A browser sign-in shown on "/connect" and waiting for the user's decision.
struct ConnectRequest {
    QString id;
    QString client_id;
    QString device_name;
    QString redirect_uri;
    QString state;
    QString challenge;
    double expires_at = 0;
};

struct Image {
    int id = 0;
    QString key;
    QString account;
    QString name;
    QString extension;
    QString mime;
    qint64 size = 0;
    double uploaded = 0;
    QString expires;  // ISO date; empty: does not expire
    int views = 0;
};

// The records of the state.
struct Records {
    std::vector<Account> accounts;
    std::vector<Device> devices;
    std::vector<Token> tokens;
    std::vector<AuthCode> codes;
    std::vector<DeviceCode> device_codes;
    std::vector<ConnectRequest> connect_requests;
    std::vector<Image> images;
};

class Store : public Records {
public:
    explicit Store(const QString &data_dir);

    // Reads the state; a missing file is an empty state. False (with the reason) when the file
    // exists but cannot be used: the server then refuses to start rather than lose it.
    bool load(QString *error);
    // Writes the whole state atomically. Call with the lock held. When it cannot be written,
    // every change since the last good save is undone in memory too, so that nothing is served
    // that a restart would not know; the id counters keep going up (ids handed out stay taken).
    bool save();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    QString images_dir() const;
    QString thumbs_dir() const;
    QString image_path(const Image &image) const;

    // Lookups; call with the lock held. Null when there is none.
    Account *account(const QString &name);
    Account &account_or_create(const QString &name);
    Device *device(int id);
    Token *token(const QString &hash);
    Image *image(const QString &key);

    int next_device_id = 1;
    int next_image_id = 1;

private:
    void prune();

    // The records as last stored.
    Records saved_;

    QString dir_;
    std::mutex mutex_;
};

inline const QString DEFAULT_DOMAIN = QStringLiteral("127.0.0.1");
inline const QStringList DOMAINS = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};

}  // namespace pictrove::devserver
