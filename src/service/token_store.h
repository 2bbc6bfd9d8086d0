// Where tokens live: the system credential store, with the private file "tokens.json" in the
// data folder as fallback. Entries are named by the account record's references.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace pictrove {

// The service name of every entry in the credential store.
inline const QString CREDENTIAL_SERVICE = QStringLiteral("Pictrove Desktop");
inline const QString TOKEN_FILE_NAME = QStringLiteral("tokens.json");

// The credential store is used unless PICTROVE_TOKEN_STORE is set to something else than "keyring".
bool use_credential_store();

QString token_file_path();

// Into the credential store; when that fails, into the file. A file entry is there only while it
// is newer than what the credential store holds: a successful write to the store removes it.
void save_token(const QString &ref, const QString &token);
// The token, or nothing when neither the file nor the credential store holds one. An entry of
// the file wins (see save_token).
std::optional<QString> load_token(const QString &ref);
void delete_token(const QString &ref);

// The token file's text: one JSON object on one line, ", " between entries and ": " after keys,
// non-ASCII characters escaped.
QByteArray token_file_text(const QMap<QString, QString> &tokens);
// The entries of a token file's text: those with a text value of a JSON object. Anything that is
// not JSON gives no entries and the reason in `error`; JSON of another kind gives no entries.
QMap<QString, QString> parse_token_file(const QByteArray &text, QString *error = nullptr);

}  // namespace pictrove
