/*
 * Keeps a chosen set of preferences in step between the local configuration and the account.
 * collect gathers the stored values, request exchanges them with the server, and decide compares
 * the server's stamp with the remembered one to push, apply or do nothing. Two values in the
 * configuration carry the state between runs: the stamp of the last known account set and a
 * fingerprint of the local set, which changed_since_sync compares with the present values.
 * remember writes both and therefore has to follow a completed exchange.
 */
#include "service/prefsync.h"

#include "core/logger.h"
#include "service/json.h"
#include "service/requests.h"
#include "service/upload_settings.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace pictrove::prefsync {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

const SyncedKey *find_key(const SyncedKeys &keys, const QString &key)
{
    for (const SyncedKey &entry : keys) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

// A JSON value as the value of a key with that default; nothing when its type is another.
std::optional<QVariant> typed(const QJsonValue &value, const QVariant &fallback)
{
    // The fallback's type decides what is accepted, and keys that are neither bool nor int take
    // strings. For an int, 3.0 passes, while 3.5 and 3000000000 are refused, because converting a
    // double outside int's range is undefined.
    switch (fallback.metaType().id()) {
    case QMetaType::Bool:
        if (value.isBool())
            return QVariant(value.toBool());
        return std::nullopt;
    case QMetaType::Int: {
        if (!value.isDouble())
            return std::nullopt;
        const double d = value.toDouble();
        if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
            d > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        return QVariant(int(d));
    }
    default:
        if (value.isString())
            return QVariant(value.toString());
        return std::nullopt;
    }
}

void append_value(QByteArray &out, const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool: out += value.toBool() ? "true" : "false"; break;
    case QMetaType::Int:
    case QMetaType::LongLong: out += QByteArray::number(value.toLongLong()); break;
    default: json::append_string(out, to_text(value), true);
    }
}

}  // namespace

QString decision_name(Decision decision)
{
    switch (decision) {
    case Decision::Push: return QStringLiteral("push");
    case Decision::Apply: return QStringLiteral("apply");
    case Decision::Unchanged: break;
    }
    return QStringLiteral("unchanged");
}

bool enabled(const Config &config)
{
    return config.flag(ENABLED_KEY, true);
}

// Keys that were never stored are left out, so a default in use here is not sent to the account as
// if it had been chosen.
PrefSet collect(const Config &config, const SyncedKeys &keys)
{
    PrefSet set;
    for (const SyncedKey &entry : keys) {
        if (config.contains(entry.key))
            set.insert(entry.key, to_typed(config.get(entry.key), entry.fallback));
    }
    return set;
}

// This text is both what is sent and what is hashed. Changing the spacing or number format would
// alter the fingerprints and make unchanged devices look changed. An empty set gives "{}".
QByteArray set_text(const PrefSet &set)
{
    QByteArrayList entries;
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        QByteArray entry;
        json::append_string(entry, it.key(), true);
        entry += ": ";
        append_value(entry, it.value());
        entries.append(entry);
    }
    return '{' + entries.join(", ") + '}';
}

QString fingerprint(const PrefSet &set)
{
    return QString::fromLatin1(QCryptographicHash::hash(set_text(set), QCryptographicHash::Sha256).toHex());
}

// Keys missing from `prefs` keep their local value, and unknown keys or wrong types are skipped
// without stopping the rest. The fingerprint is left alone, so remember must follow.
int apply(Config &config, const SyncedKeys &keys, const QJsonObject &prefs)
{
    int stored = 0;
    QSettings &store = config.store();
    for (auto it = prefs.begin(); it != prefs.end(); ++it) {
        const SyncedKey *entry = find_key(keys, it.key());
        if (!entry)
            continue;
        const std::optional<QVariant> value = typed(it.value(), entry->fallback);
        if (!value) {
            log().warning(QStringLiteral("Wert vom Konto übergangen, falscher Typ: ") + entry->key);
            continue;
        }
        store.setValue(entry->key, *value);
        ++stored;
    }
    // One flush for the whole set.
    if (stored > 0)
        store.sync();
    return stored;
}

Answer request(const Account &account, const std::optional<PrefSet> &set, const std::atomic_bool *cancel)
{
    Fields fields;
    // No set means a plain read; an empty set is still sent, as "{}".
    if (set)
        fields.append({QStringLiteral("prefs"), QString::fromUtf8(set_text(*set))});
    const HttpResponse response = settings_call(account, PREFS_PATH, fields, DEFAULT_TIMEOUT_S, cancel);
    Answer answer;
    if (response.status == 404) {
        answer.unsupported = true;
        return answer;
    }
    const QJsonObject body = settings_body(response);
    answer.prefs = body.value(QStringLiteral("prefs")).toObject();
    answer.updated_at = json::text(body, QStringLiteral("updated_at"));
    return answer;
}

Decision decide(Config &config, const SyncedKeys &keys, const Answer &answer)
{
    if (answer.unsupported)
        return Decision::Unchanged;
    // Without a stamp the account holds no set yet, so local values are pushed if there are any.
    if (answer.updated_at.isEmpty())
        return collect(config, keys).isEmpty() ? Decision::Unchanged : Decision::Push;
    // Stamps are compared for equality, not age: any other stamp makes the account's values
    // replace the local ones.
    if (answer.updated_at == to_text(config.get(STAMP_KEY)))
        return Decision::Unchanged;
    apply(config, keys, answer.prefs);
    // Must come after apply, so that the fingerprint covers the values just stored; otherwise they
    // would look like local changes.
    remember(config, keys, answer);
    return Decision::Apply;
}

// `sent` is the fingerprint of the set that was pushed. Storing it rather than a fresh one lets a
// preference changed during the request still count as unsynchronised. An empty stamp leaves the
// old one in place.
void remember(Config &config, const SyncedKeys &keys, const Answer &answer, const std::optional<QString> &sent)
{
    if (!answer.updated_at.isEmpty())
        config.set(STAMP_KEY, answer.updated_at);
    config.set(HASH_KEY, sent ? *sent : fingerprint(collect(config, keys)));
}

bool changed_since_sync(const Config &config, const SyncedKeys &keys)
{
    const PrefSet set = collect(config, keys);
    const QString last = to_text(config.get(HASH_KEY));
    // A device that never synchronised has changes once it holds a value: an empty set pushed
    // from it would wipe the account's set.
    if (last.isEmpty())
        return !set.isEmpty();
    // A removed key counts as a change too, since collect then leaves it out.
    return fingerprint(set) != last;
}

}  // namespace pictrove::prefsync
