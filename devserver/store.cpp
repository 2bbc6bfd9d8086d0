#include "store.h"

#include "util.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace pictrove::devserver {

namespace {

const QString STATE_FILE = QStringLiteral("state.json");
constexpr int STATE_VERSION = 1;
// Finished sign-ins and dead tokens are kept this long, so that a late request is told apart from
// a made-up one, and then forgotten.
constexpr double KEEP_DEAD_S = 24 * 3600;

QJsonObject to_json(const Account &a)
{
    return {{"name", a.name}, {"premium", a.premium}, {"domain", a.domain}, {"retention_days", a.retention_days},
        {"prefs", a.prefs}, {"prefs_updated_at", a.prefs_updated_at}};
}

Account account_from(const QJsonObject &o)
{
    Account a;
    a.name = o.value("name").toString();
    a.premium = o.value("premium").toBool();
    a.domain = o.value("domain").toString(DEFAULT_DOMAIN);
    a.retention_days = o.value("retention_days").toInt(30);
    a.prefs = o.value("prefs").toObject();
    a.prefs_updated_at = o.value("prefs_updated_at").toString();
    return a;
}

QJsonObject to_json(const Device &d)
{
    return {{"id", d.id}, {"account", d.account}, {"name", d.name}, {"client_id", d.client_id}, {"created", d.created},
        {"last_seen", d.last_seen}, {"user_agent", d.user_agent}, {"revoked", d.revoked}};
}

Device device_from(const QJsonObject &o)
{
    Device d;
    d.id = o.value("id").toInt();
    d.account = o.value("account").toString();
    d.name = o.value("name").toString();
    d.client_id = o.value("client_id").toString();
    d.created = o.value("created").toDouble();
    d.last_seen = o.value("last_seen").toDouble();
    d.user_agent = o.value("user_agent").toString();
    d.revoked = o.value("revoked").toBool();
    return d;
}

QJsonObject to_json(const Token &t)
{
    return {{"hash", t.hash}, {"kind", t.kind}, {"device", t.device}, {"issued", t.issued},
        {"expires_at", t.expires_at}, {"revoked", t.revoked}, {"used", t.used}, {"legacy", t.legacy}};
}

Token token_from(const QJsonObject &o)
{
    Token t;
    t.hash = o.value("hash").toString();
    t.kind = o.value("kind").toString();
    t.device = o.value("device").toInt();
    t.issued = o.value("issued").toDouble();
    t.expires_at = o.value("expires_at").toDouble();
    t.revoked = o.value("revoked").toBool();
    t.used = o.value("used").toBool();
    t.legacy = o.value("legacy").toBool();
    return t;
}

QJsonObject to_json(const AuthCode &c)
{
    return {{"hash", c.hash}, {"client_id", c.client_id}, {"redirect_uri", c.redirect_uri}, {"challenge", c.challenge},
        {"device_name", c.device_name}, {"account", c.account}, {"expires_at", c.expires_at}, {"used", c.used},
        {"device", c.device}};
}

AuthCode code_from(const QJsonObject &o)
{
    AuthCode c;
    c.hash = o.value("hash").toString();
    c.client_id = o.value("client_id").toString();
    c.redirect_uri = o.value("redirect_uri").toString();
    c.challenge = o.value("challenge").toString();
    c.device_name = o.value("device_name").toString();
    c.account = o.value("account").toString();
    c.expires_at = o.value("expires_at").toDouble();
    c.used = o.value("used").toBool();
    c.device = o.value("device").toInt();
    return c;
}

QJsonObject to_json(const DeviceCode &c)
{
    return {{"hash", c.hash}, {"user_code", c.user_code}, {"client_id", c.client_id}, {"device_name", c.device_name},
        {"account", c.account}, {"created", c.created}, {"expires_at", c.expires_at}, {"status", c.status}};
}

DeviceCode device_code_from(const QJsonObject &o)
{
    DeviceCode c;
    c.hash = o.value("hash").toString();
    c.user_code = o.value("user_code").toString();
    c.client_id = o.value("client_id").toString();
    c.device_name = o.value("device_name").toString();
    c.account = o.value("account").toString();
    c.created = o.value("created").toDouble();
    c.expires_at = o.value("expires_at").toDouble();
    c.status = o.value("status").toString();
    return c;
}

QJsonObject to_json(const ConnectRequest &r)
{
    return {{"id", r.id}, {"client_id", r.client_id}, {"device_name", r.device_name}, {"redirect_uri", r.redirect_uri},
        {"state", r.state}, {"challenge", r.challenge}, {"expires_at", r.expires_at}};
}

ConnectRequest connect_from(const QJsonObject &o)
{
    ConnectRequest r;
    r.id = o.value("id").toString();
    r.client_id = o.value("client_id").toString();
    r.device_name = o.value("device_name").toString();
    r.redirect_uri = o.value("redirect_uri").toString();
    r.state = o.value("state").toString();
    r.challenge = o.value("challenge").toString();
    r.expires_at = o.value("expires_at").toDouble();
    return r;
}

QJsonObject to_json(const Image &i)
{
    return {{"id", i.id}, {"key", i.key}, {"account", i.account}, {"name", i.name}, {"extension", i.extension},
        {"mime", i.mime}, {"size", static_cast<double>(i.size)}, {"uploaded", i.uploaded}, {"expires", i.expires},
        {"views", i.views}};
}

Image image_from(const QJsonObject &o)
{
    Image i;
    i.id = o.value("id").toInt();
    i.key = o.value("key").toString();
    i.account = o.value("account").toString();
    i.name = o.value("name").toString();
    i.extension = o.value("extension").toString();
    i.mime = o.value("mime").toString();
    i.size = static_cast<qint64>(o.value("size").toDouble());
    i.uploaded = o.value("uploaded").toDouble();
    i.expires = o.value("expires").toString();
    i.views = o.value("views").toInt();
    return i;
}

template <typename T> QJsonArray array_of(const std::vector<T> &items)
{
    QJsonArray out;
    for (const T &item : items)
        out.append(to_json(item));
    return out;
}

template <typename T, typename F> std::vector<T> vector_of(const QJsonValue &value, F from)
{
    std::vector<T> out;
    for (const QJsonValue &item : value.toArray())
        out.push_back(from(item.toObject()));
    return out;
}

}  // namespace

Store::Store(const QString &data_dir) : dir_(data_dir) { }

QString Store::images_dir() const
{
    return QDir(dir_).filePath(QStringLiteral("images"));
}

QString Store::thumbs_dir() const
{
    return QDir(dir_).filePath(QStringLiteral("thumbs"));
}

QString Store::image_path(const Image &image) const
{
    return QDir(images_dir()).filePath(image.key + QLatin1Char('.') + image.extension);
}

bool Store::load(QString *error)
{
    QDir dir(dir_);
    if (!dir.mkpath(QStringLiteral(".")) || !dir.mkpath(QStringLiteral("images")) ||
        !dir.mkpath(QStringLiteral("thumbs"))) {
        *error = QStringLiteral("cannot create the data folder %1").arg(dir_);
        return false;
    }
    QFile file(dir.filePath(STATE_FILE));
    if (!file.exists())
        return save();
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse_error);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a state file: %2").arg(file.fileName(), parse_error.errorString());
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value("version").toInt() != STATE_VERSION) {
        *error = QStringLiteral("%1 has an unknown version").arg(file.fileName());
        return false;
    }
    accounts = vector_of<Account>(o.value("accounts"), account_from);
    devices = vector_of<Device>(o.value("devices"), device_from);
    tokens = vector_of<Token>(o.value("tokens"), token_from);
    codes = vector_of<AuthCode>(o.value("codes"), code_from);
    device_codes = vector_of<DeviceCode>(o.value("device_codes"), device_code_from);
    connect_requests = vector_of<ConnectRequest>(o.value("connect_requests"), connect_from);
    images = vector_of<Image>(o.value("images"), image_from);
    next_device_id = o.value("next_device_id").toInt(1);
    next_image_id = o.value("next_image_id").toInt(1);
    return true;
}

void Store::prune()
{
    const double now = now_seconds();
    const double cutoff = now - KEEP_DEAD_S;
    std::erase_if(codes, [&](const AuthCode &c) { return c.expires_at < cutoff; });
    std::erase_if(device_codes, [&](const DeviceCode &c) { return c.expires_at < cutoff; });
    std::erase_if(connect_requests, [&](const ConnectRequest &r) { return r.expires_at < now; });
    std::erase_if(tokens, [&](const Token &t) {
        const bool expired = t.expires_at > 0 && t.expires_at < cutoff;
        return expired || ((t.revoked || t.used) && t.issued < cutoff);
    });
}

bool Store::save()
{
    prune();
    const QJsonObject o {
        {"version", STATE_VERSION},
        {"next_device_id", next_device_id},
        {"next_image_id", next_image_id},
        {"accounts", array_of(accounts)},
        {"devices", array_of(devices)},
        {"tokens", array_of(tokens)},
        {"codes", array_of(codes)},
        {"device_codes", array_of(device_codes)},
        {"connect_requests", array_of(connect_requests)},
        {"images", array_of(images)},
    };
    QSaveFile file(QDir(dir_).filePath(STATE_FILE));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "pictrove-devserver: cannot write the state: %s\n", qPrintable(file.errorString()));
        return false;
    }
    file.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        std::fprintf(stderr, "pictrove-devserver: cannot write the state: %s\n", qPrintable(file.errorString()));
        return false;
    }
    return true;
}

Account *Store::account(const QString &name)
{
    for (Account &a : accounts) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

Account &Store::account_or_create(const QString &name)
{
    if (Account *a = account(name))
        return *a;
    Account a;
    a.name = name;
    a.domain = DEFAULT_DOMAIN;
    accounts.push_back(a);
    return accounts.back();
}

Device *Store::device(int id)
{
    for (Device &d : devices) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

Token *Store::token(const QString &hash)
{
    for (Token &t : tokens) {
        if (t.hash == hash)
            return &t;
    }
    return nullptr;
}

Image *Store::image(const QString &key)
{
    for (Image &i : images) {
        if (i.key == key)
            return &i;
    }
    return nullptr;
}

}  // namespace pictrove::devserver
