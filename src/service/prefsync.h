// Keeping the editor's key map and tool values the same on every device of an account: the whole
// set is exchanged with the service, and the service's time stamp says whose set is newer.
//
// Which keys travel, and with which defaults (their types), is handed in by the caller; this unit
// knows nothing of the editor. The settings store is read and written only by the caller's
// thread (collect before an exchange, decide and remember after it); `request` alone runs on a
// worker thread and touches no store.
#pragma once

#include "core/config.h"
#include "service/account.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <optional>

namespace pictrove::prefsync {

inline const QString ENABLED_KEY = QStringLiteral("sync/enabled");
inline const QString STAMP_KEY = QStringLiteral("sync/updated_at");
inline const QString HASH_KEY = QStringLiteral("sync/last_hash");
inline const QString PREFS_PATH = QStringLiteral("/api/client/prefs");

// One synchronised key with its default, whose type (bool, int or text) is the value's type.
struct SyncedKey {
    QString key;
    QVariant fallback;
};
using SyncedKeys = QList<SyncedKey>;

// A set: synchronised key -> value (bool, int or QString), holding only keys with a stored value.
using PrefSet = QMap<QString, QVariant>;

// What the service answered.
struct Answer {
    QJsonObject prefs;         // empty when the answer held no map
    QString updated_at;        // empty when the account has no stored set
    bool unsupported = false;  // the service has no synchronisation (404)

    bool operator==(const Answer &) const = default;
};

enum class Decision { Unchanged, Push, Apply };
// "unchanged", "push" or "apply".
QString decision_name(Decision decision);

// Whether synchronisation is on; true when the key is unset.
bool enabled(const Config &config);

// The local set, each value converted by the type of its default.
PrefSet collect(const Config &config, const SyncedKeys &keys);

// The set as JSON: keys sorted, ", " between entries, ": " after keys, every character outside
// printable ASCII escaped. This text is sent and fingerprinted.
QByteArray set_text(const PrefSet &set);

// The SHA-256 digest of set_text, in lowercase hexadecimal.
QString fingerprint(const PrefSet &set);

// Stores every entry of `prefs` whose key is synchronised and whose value has the type of that
// key's default (a JSON string for text, a boolean for bool, a whole number in range for int);
// other keys are passed over, values of another type are logged and passed over. Gives the
// number stored.
int apply(Config &config, const SyncedKeys &keys, const QJsonObject &prefs);

// One exchange with the service: without a set it reads, with one it writes. Gives the answer
// (the unsupported one for 404) or throws SettingsError. Setting `cancel` stops it.
Answer request(
    const Account &account, const std::optional<PrefSet> &set = std::nullopt, const std::atomic_bool *cancel = nullptr);

// Evaluates a pulled answer: "unchanged", "push" (the service holds nothing, the local set is
// not empty) or "apply" (the service's set is newer; it has been stored and remembered).
Decision decide(Config &config, const SyncedKeys &keys, const Answer &answer);

// Records an exchange: the answer's stamp when it has one, and the fingerprint of the set that
// was sent (`sent`), else of the local set as it is now.
void remember(
    Config &config, const SyncedKeys &keys, const Answer &answer, const std::optional<QString> &sent = std::nullopt);

// Whether the local set differs from the one recorded at the last exchange; on a device that
// never synchronised, whether it holds any value.
bool changed_since_sync(const Config &config, const SyncedKeys &keys);

}  // namespace pictrove::prefsync
