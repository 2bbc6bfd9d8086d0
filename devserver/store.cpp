/*
 * Keeps accounts, devices, tokens, sign-ins and image records in memory as plain lists and writes
 * them as a whole to one JSON file. Tables of names and member pointers drive both writing and
 * reading. load fills the lists at the start; afterwards callers change records directly through
 * the pointers that the lookups give and then call save, which prunes, writes and keeps a copy of
 * what was written. If the write fails, that copy replaces the lists, so memory doesn't run ahead
 * of the file.
 */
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
#include <tuple>
#include <type_traits>

namespace pictrove::devserver {

namespace {

const QString STATE_FILE = QStringLiteral("state.json");
// load accepts this number alone. A new field needs no new version, because a file without it
// leaves the default in place.
constexpr int STATE_VERSION = 1;
// Finished sign-ins and dead tokens are kept this long, so that a late request is told apart from
// a made-up one, and then forgotten.
constexpr double KEEP_DEAD_S = 24 * 3600;

// A record's fields as the state file names them, so that writing and reading it are one table.
template <typename Record, typename Value> struct Member {
    // Only the pointer is kept, so the name has to outlive the table; the tables below use string
    // literals.
    const char *name;
    Value Record::*field;
};
// Lets the tables write Member {"name", &Account::name} and have both the record and the value
// type deduced.
template <typename Record, typename Value> Member(const char *, Value Record::*) -> Member<Record, Value>;

// Sizes are stored as JSON numbers, that is doubles.
template <typename Value> QJsonValue json_value(const Value &v)
{
    // A double holds whole numbers exactly up to 2^53, about 9 * 10^15, far above the size of a
    // file.
    if constexpr (std::is_same_v<Value, qint64>)
        return static_cast<double>(v);
    else
        return QJsonValue(v);
}

// Reads `v` into `out`; a missing value or one of another type leaves `out` as it is.
template <typename Value> void read_value(const QJsonValue &v, Value &out)
{
    // The last branch takes the remaining number types, double and qint64, both by way of double.
    if constexpr (std::is_same_v<Value, QString>)
        out = v.toString(out);
    else if constexpr (std::is_same_v<Value, bool>)
        out = v.toBool(out);
    else if constexpr (std::is_same_v<Value, int>)
        out = v.toInt(out);
    else if constexpr (std::is_same_v<Value, QJsonObject>)
        out = v.toObject(out);
    else
        out = static_cast<Value>(v.toDouble(static_cast<double>(out)));
}

// A field missing from its table is neither written nor read and falls back to its default after a
// restart. Changing a name here has the same effect on existing files.
const auto ACCOUNT = std::tuple {Member {"name", &Account::name}, Member {"premium", &Account::premium},
    Member {"domain", &Account::domain}, Member {"retention_days", &Account::retention_days},
    Member {"prefs", &Account::prefs}, Member {"prefs_updated_at", &Account::prefs_updated_at}};

const auto DEVICE = std::tuple {Member {"id", &Device::id}, Member {"account", &Device::account},
    Member {"name", &Device::name}, Member {"client_id", &Device::client_id}, Member {"created", &Device::created},
    Member {"last_seen", &Device::last_seen}, Member {"user_agent", &Device::user_agent},
    Member {"revoked", &Device::revoked}};

// Holds the hash of a token and not its value, so the state file can't be used to sign in.
const auto TOKEN = std::tuple {Member {"hash", &Token::hash}, Member {"kind", &Token::kind},
    Member {"device", &Token::device}, Member {"issued", &Token::issued}, Member {"expires_at", &Token::expires_at},
    Member {"revoked", &Token::revoked}, Member {"used", &Token::used}, Member {"legacy", &Token::legacy}};

const auto AUTH_CODE = std::tuple {Member {"hash", &AuthCode::hash}, Member {"client_id", &AuthCode::client_id},
    Member {"redirect_uri", &AuthCode::redirect_uri}, Member {"challenge", &AuthCode::challenge},
    Member {"device_name", &AuthCode::device_name}, Member {"account", &AuthCode::account},
    Member {"expires_at", &AuthCode::expires_at}, Member {"used", &AuthCode::used},
    Member {"device", &AuthCode::device}};

// The status is stored as text, so the words set in the sign-in code are part of the file format.
const auto DEVICE_CODE = std::tuple {Member {"hash", &DeviceCode::hash}, Member {"user_code", &DeviceCode::user_code},
    Member {"client_id", &DeviceCode::client_id}, Member {"device_name", &DeviceCode::device_name},
    Member {"account", &DeviceCode::account}, Member {"created", &DeviceCode::created},
    Member {"expires_at", &DeviceCode::expires_at}, Member {"status", &DeviceCode::status}};

const auto CONNECT_REQUEST = std::tuple {Member {"id", &ConnectRequest::id},
    Member {"client_id", &ConnectRequest::client_id}, Member {"device_name", &ConnectRequest::device_name},
    Member {"redirect_uri", &ConnectRequest::redirect_uri}, Member {"state", &ConnectRequest::state},
    Member {"challenge", &ConnectRequest::challenge}, Member {"expires_at", &ConnectRequest::expires_at}};

const auto IMAGE = std::tuple {Member {"id", &Image::id}, Member {"key", &Image::key},
    Member {"account", &Image::account}, Member {"name", &Image::name}, Member {"extension", &Image::extension},
    Member {"mime", &Image::mime}, Member {"size", &Image::size}, Member {"uploaded", &Image::uploaded},
    Member {"expires", &Image::expires}, Member {"views", &Image::views}};

template <typename Record, typename Members>
QJsonArray array_of(const std::vector<Record> &records, const Members &members)
{
    QJsonArray out;
    for (const Record &record : records) {
        QJsonObject o;
        // apply unpacks the table and the fold runs one insert for each entry, so an account, with
        // six entries, becomes an object of six names.
        std::apply(
            [&](const auto &...m) { (o.insert(QLatin1String(m.name), json_value(record.*m.field)), ...); }, members);
        out.append(o);
    }
    return out;
}

// The records of a list in the state file; each starts as `blank`, so its defaults stand for
// fields that the file does not have.
template <typename Record, typename Members>
std::vector<Record> vector_of(const QJsonValue &value, const Members &members, const Record &blank = {})
{
    std::vector<Record> out;
    // toArray gives an empty array for a missing value, so a file without this list reads as
    // having no such records.
    for (const QJsonValue &item : value.toArray()) {
        const QJsonObject o = item.toObject();
        Record record = blank;
        std::apply(
            [&](const auto &...m) { (read_value(o.value(QLatin1String(m.name)), record.*m.field), ...); }, members);
        out.push_back(record);
    }
    return out;
}

// The record whose `key` is `value`, or null.
template <typename Record, typename Key>
Record *find_record(std::vector<Record> &records, Key Record::*key, const Key &value)
{
    // The pointer leads into the vector: adding or removing records can leave it dangling. The
    // search is linear and gives the first match.
    const auto it = std::find_if(records.begin(), records.end(), [&](const Record &r) { return r.*key == value; });
    return it == records.end() ? nullptr : &*it;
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

// The path is built from the key, not from the name of the upload: key "abc" and extension "png"
// give "abc.png" in the images folder.
QString Store::image_path(const Image &image) const
{
    return QDir(images_dir()).filePath(image.key + QLatin1Char('.') + image.extension);
}

// Must run before the store is used. Missing folders are created, and without a state file an
// initial one is written. An unreadable or unknown file stops the load before any list is touched,
// so it isn't overwritten by an empty state.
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
    // A missing version reads as 0 and is refused too.
    if (o.value("version").toInt() != STATE_VERSION) {
        *error = QStringLiteral("%1 has an unknown version").arg(file.fileName());
        return false;
    }
    // Accounts from a file without a domain get the default one, as new accounts do in
    // account_or_create.
    Account blank_account;
    blank_account.domain = DEFAULT_DOMAIN;
    accounts = vector_of(o.value("accounts"), ACCOUNT, blank_account);
    devices = vector_of<Device>(o.value("devices"), DEVICE);
    tokens = vector_of<Token>(o.value("tokens"), TOKEN);
    codes = vector_of<AuthCode>(o.value("codes"), AUTH_CODE);
    device_codes = vector_of<DeviceCode>(o.value("device_codes"), DEVICE_CODE);
    connect_requests = vector_of<ConnectRequest>(o.value("connect_requests"), CONNECT_REQUEST);
    images = vector_of<Image>(o.value("images"), IMAGE);
    next_device_id = o.value("next_device_id").toInt(1);
    next_image_id = o.value("next_image_id").toInt(1);
    // Without this copy, a failed first save after the start would replace all loaded records with
    // empty lists.
    saved_ = *this;
    return true;
}

// Connect requests go as soon as they expire, since an expired and an unknown one get the same
// answer. The rest stay a day longer. A revoked or used token is measured by its issue: one issued
// 30 hours ago goes at the next save, one issued an hour ago stays for 23 more. An expiry of 0
// means none, so such a token stays until it is revoked.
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

// Callers must hold the store lock. Pruning moves list elements and a failed write replaces the
// lists, so pointers and iterators into them must not be used after this call.
bool Store::save()
{
    prune();
    const QJsonObject o {
        {"version", STATE_VERSION},
        {"next_device_id", next_device_id},
        {"next_image_id", next_image_id},
        {"accounts", array_of(accounts, ACCOUNT)},
        {"devices", array_of(devices, DEVICE)},
        {"tokens", array_of(tokens, TOKEN)},
        {"codes", array_of(codes, AUTH_CODE)},
        {"device_codes", array_of(device_codes, DEVICE_CODE)},
        {"connect_requests", array_of(connect_requests, CONNECT_REQUEST)},
        {"images", array_of(images, IMAGE)},
    };
    // QSaveFile writes to a temporary file and puts it in place of the old one in commit, so a
    // crash or a full disk leaves the previous state whole.
    QSaveFile file(QDir(dir_).filePath(STATE_FILE));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(o).toJson(QJsonDocument::Indented)) < 0 ||
        !file.commit()) {
        std::fprintf(stderr, "pictrove-devserver: cannot write the state: %s\n", qPrintable(file.errorString()));
        // Undoes every change since the last good save, not just the latest one, and the pruning
        // with it.
        static_cast<Records &>(*this) = saved_;
        return false;
    }
    saved_ = *this;
    return true;
}

Account *Store::account(const QString &name)
{
    return find_record(accounts, &Account::name, name);
}

// A new account is only in memory until the next save. Adding it can move the others, so Account
// pointers taken before are no longer valid.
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

// Finds revoked devices too, so the caller has to test `revoked` itself.
Device *Store::device(int id)
{
    return find_record(devices, &Device::id, id);
}

// Takes the hash, not the token as sent. Used, revoked and expired tokens are found as well, which
// lets token_refresh give each its own error.
Token *Store::token(const QString &hash)
{
    return find_record(tokens, &Token::hash, hash);
}

Image *Store::image(const QString &key)
{
    return find_record(images, &Image::key, key);
}

}  // namespace pictrove::devserver
