// The signed manifest: checking its signature, reading it and fetching it from the update server.
#include "update/update.h"

#include "core/constants.h"
#include "service/http.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <openssl/evp.h>

#include <cmath>
#include <memory>

namespace pictrove::update {

namespace {

// Sizes of the raw key and signature after base64 decoding. As text they are 44 and 88 characters,
// padding included.
constexpr int ED25519_KEY_BYTES = 32;
constexpr int ED25519_SIGNATURE_BYTES = 64;

// These two deleters let unique_ptr release the OpenSSL objects on every return path of
// verify_with, early ones included.
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Tests one key. A malformed key gives false just like a signature that does not match, so verify
// can go on to the next key in its list.
bool verify_with(const QByteArray &manifest, const QByteArray &signature, const QString &key_text)
{
    const std::optional<QByteArray> key_bytes = decode_base64_strict(key_text.trimmed().toLatin1());
    if (!key_bytes || key_bytes->size() != ED25519_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES)
        return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char *>(key_bytes->constData()), size_t(key_bytes->size())));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing. It also takes the
    // message in one piece, hence the single EVP_DigestVerify call below with no update step.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match. A mismatch gives 0 and other errors can be negative, so using the
    // result directly as a bool would accept an error.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char *>(manifest.constData()),
               size_t(manifest.size())) == 1;
}

[[noreturn]] void incomplete()
{
    throw UpdateError(QStringLiteral("Die Versionsdatei ist unvollständig."));
}

QString required_text(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    // A missing name yields an undefined value, which is not a string, so absent, wrongly typed
    // and empty fields all end here.
    if (!value.isString() || value.toString().isEmpty())
        incomplete();
    return value.toString();
}

// A whole number of bytes that a double holds exactly.
qint64 required_size(const QJsonObject &object)
{
    const QJsonValue value = object.value(QStringLiteral("size"));
    if (!value.isDouble())
        incomplete();
    const double size = value.toDouble();
    // The limit is 2 to the power of 53; beyond it a double skips whole numbers. The range is
    // tested before the cast because converting a double that does not fit into qint64 is
    // undefined. 0 passes, 1.5 fails since its floor is 1.
    if (!std::isfinite(size) || size < 0 || size > 9007199254740992.0 || std::floor(size) != size)
        incomplete();
    return qint64(size);
}

bool is_web_address(const QString &text)
{
    // Strict mode keeps QUrl from repairing a malformed address. A host is asked for separately
    // because "https:/file" parses as a scheme with only a path.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
        !url.host().isEmpty();
}

QString status_text(int status)
{
    return QStringLiteral("HTTP %1").arg(status);
}

[[noreturn]] void unreachable(const QString &reason)
{
    throw UpdateError(QStringLiteral("Update-Server nicht erreichbar: ") + reason);
}

// The body of a GET, or nothing for 404; other failures throw UpdateError.
std::optional<QByteArray> fetch(const QString &url)
{
    HttpOptions options;
    options.timeout_s = MANIFEST_TIMEOUT_S;
    options.max_body = MAX_MANIFEST_BYTES;
    HttpResponse response;
    try {
        response = http::get(url, {}, options);
    } catch (const HttpError &e) {
        // Does not return, so the response is always filled in when the status is read below.
        unreachable(e.message());
    }
    // Has to come before the range test, which would turn a 404 into an error; fetch_latest takes
    // it as "no release".
    if (response.status == 404)
        return std::nullopt;
    if (response.status < 200 || response.status >= 300)
        unreachable(status_text(response.status));
    return response.body;
}

}  // namespace

std::optional<QByteArray> decode_base64_strict(const QByteArray &text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    // "QQ==" has 2 padding characters, "QUI=" has 1. The loop checks everything before them, so a
    // line break or a "=" further forward is refused: "====" counts as 2 and fails at index 0.
    const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

bool verify(const QByteArray &manifest, const QByteArray &signature)
{
    return verify(manifest, signature, public_keys());
}

bool verify(const QByteArray &manifest, const QByteArray &signature, const QStringList &keys)
{
    // Trimmed because a final newline would make 88 characters 89, no longer a multiple of four.
    // The manifest is passed on untouched, as the signature covers its exact bytes.
    const std::optional<QByteArray> raw = decode_base64_strict(signature.trimmed());
    if (!raw)
        return false;
    // One matching key is enough; an empty list verifies nothing and gives false.
    for (const QString &key : keys) {
        if (verify_with(manifest, *raw, key))
            return true;
    }
    return false;
}

QString manifest_url(const QString &channel)
{
    return update_base() + QLatin1Char('/') + known_channel(channel) + QStringLiteral("/latest.json");
}

// Does not look at the signature; fetch_latest calls it only after verify has succeeded. Fields it
// does not read itself stay available in the release's data.
Release parse_manifest(const QByteArray &manifest, const QString &platform)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        incomplete();
    const QJsonObject data = document.object();
    const QJsonValue files = data.value(QStringLiteral("files"));
    if (!files.isObject())
        incomplete();
    QJsonValue entry = files.toObject().value(platform);
    // Only an absent "flatpak" entry falls back to "linux". One that is present but null is not
    // undefined and fails the object test below.
    if (entry.isUndefined() && platform == QLatin1String("flatpak"))
        entry = files.toObject().value(QStringLiteral("linux"));
    if (!entry.isObject())
        incomplete();
    const QJsonObject file_object = entry.toObject();

    Release release;
    release.version = required_text(data, QStringLiteral("version"));
    const QJsonValue channel = data.value(QStringLiteral("channel"));
    // Absent and null both mean the default channel, while another type such as a number is an
    // error.
    if (channel.isUndefined() || channel.isNull())
        release.channel = DEFAULT_CHANNEL;
    else if (channel.isString())
        release.channel = channel.toString();
    else
        incomplete();
    release.file.name = required_text(file_object, QStringLiteral("name"));
    release.file.url = required_text(file_object, QStringLiteral("url"));
    release.file.size = required_size(file_object);
    release.file.sha256 = required_text(file_object, QStringLiteral("sha256"));
    if (!is_web_address(release.file.url))
        incomplete();
    if (!is_plain_file_name(release.file.name, platform))
        throw UpdateError(QStringLiteral("Die Versionsdatei nennt keinen gültigen Dateinamen für dieses System."));
    release.data = data;
    // The entry chosen for this platform is added under "file", replacing a field of that name if
    // the manifest has one; "files" stays beside it.
    release.data.insert(QStringLiteral("file"), file_object);
    return release;
}

// Gives nothing when the manifest or its signature answers 404 or the version is not newer; every
// other failure throws UpdateError. An empty address means the channel's usual one, and empty keys
// mean those from public_keys().
std::optional<Release> fetch_latest(
    const QString &channel, const QString &address, const QStringList &keys, const QString &local_version)
{
    const QString wanted = known_channel(channel);
    const QString url = address.isEmpty() ? manifest_url(wanted) : address;
    const std::optional<QByteArray> manifest = fetch(url);
    if (!manifest)
        return std::nullopt;
    // The signature lies beside the manifest, for example "latest.json.sig".
    const std::optional<QByteArray> signature = fetch(url + QStringLiteral(".sig"));
    if (!signature)
        return std::nullopt;
    // Nothing of the manifest is read before its signature holds.
    if (!(keys.isEmpty() ? verify(*manifest, *signature) : verify(*manifest, *signature, keys)))
        throw UpdateError(QStringLiteral("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert."));
    const Release release = parse_manifest(*manifest, platform_key());
    // A valid signature shows who issued the manifest, not which channel it was meant for, so one
    // signed for another channel would otherwise pass.
    if (release.channel != wanted)
        throw UpdateError(QStringLiteral("Die Versionsdatei gehört zu einem anderen Kanal."));
    // Compared last, so a manifest with a wrong channel or incomplete fields throws even when its
    // version is old.
    if (!is_newer(release.version, local_version))
        return std::nullopt;
    return release;
}

}  // namespace pictrove::update
