#include "service/token_store.h"

#include "core/logger.h"
#include "core/paths.h"
#include "service/atomic_file.h"
#include "service/json.h"
#include "service/keychain.h"

#include <QDir>
#include <QFile>

#include <mutex>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

// Serialises the read-modify-write of the token file among the threads of this process.
std::mutex &file_mutex()
{
    static std::mutex mutex;
    return mutex;
}

QMap<QString, QString> read_token_file()
{
    QFile file(token_file_path());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Token-Datei nicht lesbar: %1").arg(file.errorString()));
        return {};
    }
    QString error;
    const QMap<QString, QString> tokens = parse_token_file(file.readAll(), &error);
    if (!error.isEmpty())
        log().error(QStringLiteral("Token-Datei nicht lesbar: %1").arg(error));
    return tokens;
}

void write_token_file(const QMap<QString, QString> &tokens)
{
    const QString path = token_file_path();
    QString error;
    if (!write_file_atomically(path, token_file_text(tokens), &error)) {
        log().error(QStringLiteral("Token-Datei nicht schreibbar: %1").arg(error));
        return;
    }
    // Once more after writing; the file was private from its first byte already.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace

bool use_credential_store()
{
    if (!qEnvironmentVariableIsSet("PICTROVE_TOKEN_STORE"))
        return true;
    return qEnvironmentVariable("PICTROVE_TOKEN_STORE") == QLatin1String("keyring");
}

QString token_file_path()
{
    return QDir(data_dir()).filePath(TOKEN_FILE_NAME);
}

QMap<QString, QString> parse_token_file(const QByteArray &text, QString *error)
{
    QMap<QString, QString> tokens;
    const json::Document doc = json::parse(text);
    if (doc.kind == json::Parsed::NotJson) {
        if (error)
            *error = doc.error;
        return tokens;
    }
    for (auto it = doc.object.begin(); it != doc.object.end(); ++it) {
        if (it.value().isString())
            tokens.insert(it.key(), it.value().toString());
    }
    return tokens;
}

QByteArray token_file_text(const QMap<QString, QString> &tokens)
{
    QByteArray out = "{";
    bool first = true;
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (!first)
            out += ", ";
        first = false;
        json::append_string(out, it.key(), true);
        out += ": ";
        json::append_string(out, it.value(), true);
    }
    out += "}";
    return out;
}

void save_token(const QString &ref, const QString &token)
{
    if (use_credential_store()) {
        try {
            keychain::write(CREDENTIAL_SERVICE, ref, token);
            // An entry written to the file during an outage of the store is older now: were it
            // left, it would win over this token on the next read.
            std::lock_guard lock(file_mutex());
            QMap<QString, QString> tokens = read_token_file();
            if (tokens.remove(ref) > 0)
                write_token_file(tokens);
            return;
        } catch (const keychain::KeychainError &e) {
            log().warning(QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: %1")
                              .arg(e.message()));
        }
    }
    std::lock_guard lock(file_mutex());
    QMap<QString, QString> tokens = read_token_file();
    tokens.insert(ref, token);
    write_token_file(tokens);
}

std::optional<QString> load_token(const QString &ref)
{
    {
        // The file first: an entry there is newer than what the store holds (a write to the
        // store failed after it, or the store is not used at all).
        std::lock_guard lock(file_mutex());
        const QMap<QString, QString> tokens = read_token_file();
        const auto it = tokens.constFind(ref);
        if (it != tokens.constEnd())
            return it.value();
    }
    if (!use_credential_store())
        return std::nullopt;
    try {
        const std::optional<QString> token = keychain::read(CREDENTIAL_SERVICE, ref);
        if (token && !token->isEmpty())
            return token;
    } catch (const keychain::KeychainError &e) {
        log().debug(QStringLiteral("Schlüsselbund nicht lesbar: %1").arg(e.message()));
    }
    return std::nullopt;
}

void delete_token(const QString &ref)
{
    if (use_credential_store()) {
        try {
            keychain::remove(CREDENTIAL_SERVICE, ref);
        } catch (const keychain::KeychainError &) {
            // The entry may never have been there; the file below is cleaned in every case.
        }
    }
    std::lock_guard lock(file_mutex());
    QMap<QString, QString> tokens = read_token_file();
    if (tokens.remove(ref) > 0)
        write_token_file(tokens);
}

}  // namespace pictrove
