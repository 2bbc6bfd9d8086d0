// pictrove-sign: the release manager's tool for signed update manifests, also used by the tests.
//
//   pictrove-sign keygen PRIVATE_KEY
//       makes a new Ed25519 key pair, writes the private key (PEM, mode 0600; an existing file is
//       never overwritten) and prints the public key: 44 characters of Base64, the form the build
//       setting PICTROVE_UPDATE_KEYS takes
//   pictrove-sign public-key PRIVATE_KEY
//       prints the public key of a private key
//   pictrove-sign sign PRIVATE_KEY MANIFEST
//       writes MANIFEST.sig: the signature over the manifest's exact bytes, in Base64
//   pictrove-sign publish PRIVATE_KEY DIR VERSION FILE [--channel C] [--platform P] [--name N]
//                 [--base-url URL]
//       publishes FILE as VERSION in an update folder: copies it to DIR/files/N (default: the
//       file's own name), writes DIR/C/latest.json (channel C, default stable) with the entry of
//       platform P (default linux; repeatable) pointing to URL/files/N (default URL
//       http://127.0.0.1:8765/pictrove, the local service), and signs it
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// These deleters let unique_ptr free OpenSSL objects on every return path, including the early
// error returns below.
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Prints the reason and gives exit status 1, so that callers can write "return fail(…)" and main
// passes it on. Wrong arguments give 2 through usage instead.
int fail(const QString &text)
{
    std::fprintf(stderr, "pictrove-sign: %s\n", qPrintable(text));
    return 1;
}

int usage()
{
    std::fprintf(stderr,
        "usage: pictrove-sign keygen PRIVATE_KEY\n"
        "       pictrove-sign public-key PRIVATE_KEY\n"
        "       pictrove-sign sign PRIVATE_KEY MANIFEST\n"
        "       pictrove-sign publish PRIVATE_KEY DIR VERSION FILE [--channel C] [--platform P] [--name N] "
        "[--base-url URL]\n");
    return 2;
}

// Gives null and fills error when the file cannot be read or holds something other than an Ed25519
// private key. The fixed buffers in public_key and signature rely on that check, as they fit the
// sizes of this key type only.
Key read_key(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return nullptr;
    }
    const QByteArray pem = file.readAll();
    // The BIO reads straight from pem without copying it, so pem must outlive it; being declared
    // first, it is destroyed last.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = path + QStringLiteral(": not an Ed25519 private key");
        return nullptr;
    }
    return key;
}

// The raw key has 32 bytes, which Base64 turns into 11 groups of 4, the 44 characters that keygen
// prints. Gives an empty string if OpenSSL does not deliver exactly 32 bytes.
QString public_key(EVP_PKEY *key)
{
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(size)).toBase64());
}

// Signs the data in a single call, since Ed25519 in OpenSSL has no piecewise signing; the whole
// message must be in memory. The digest argument stays null because the algorithm does its own
// hashing. The 64 raw bytes become 88 Base64 characters.
std::optional<QByteArray> signature(EVP_PKEY *key, const QByteArray &data)
{
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    unsigned char raw[64];
    size_t size = sizeof raw;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), raw, &size, reinterpret_cast<const unsigned char *>(data.constData()),
            size_t(data.size())) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(raw), int(size)).toBase64();
}

// QSaveFile writes to a temporary file and renames it on commit. A reader thus finds either the
// old content or the complete new one, and a failure leaves an existing file as it was.
bool write_file(const QString &path, const QByteArray &data, QString *error)
{
    // The result is not looked at here: if the folder is missing, opening the file fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

int keygen(const QString &path)
{
    // Gives a clear message early, but a file could still appear after this check. O_EXCL below is
    // what makes the creation itself refuse an existing path.
    if (QFileInfo::exists(path))
        return fail(path + QStringLiteral(" exists; a key is never overwritten"));
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return fail(QStringLiteral("no key made"));
    // The PEM is built in memory first, so a failure in OpenSSL leaves no file behind. No cipher
    // is passed, so the key is stored unencrypted and the file mode is what protects it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(QStringLiteral("key not written"));
    char *data = nullptr;
    // data points into the BIO's own buffer and is valid only as long as bio lives, so bio must
    // stay until the write is done.
    const long size = BIO_get_mem_data(bio.get(), &data);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Private from the moment it exists.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    // The QFile takes over the descriptor and closes it. The flush is checked because a buffered
    // write can report success before the data has reached the system.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || file.write(data, size) != size ||
        !file.flush())
        return fail(path + QStringLiteral(": ") + file.errorString());
    std::printf("%s\n", qPrintable(public_key(key.get())));
    return 0;
}

// Reads the manifest back from disk and signs those bytes, so the signature covers the file as
// stored, down to its whitespace. Any later edit, even reformatting, needs a new signature. The
// .sig file ends with a newline after the Base64 text.
int sign(EVP_PKEY *key, const QString &manifest_path)
{
    QFile manifest(manifest_path);
    if (!manifest.open(QIODevice::ReadOnly))
        return fail(manifest_path + QStringLiteral(": ") + manifest.errorString());
    const std::optional<QByteArray> sig = signature(key, manifest.readAll());
    if (!sig)
        return fail(QStringLiteral("not signed"));
    QString error;
    if (!write_file(manifest_path + QStringLiteral(".sig"), *sig + '\n', &error))
        return fail(error);
    return 0;
}

int publish(EVP_PKEY *key, const QStringList &args)
{
    if (args.size() < 4)
        return usage();
    const QString dir = args[0];
    const QString version = args[1];
    const QString source = args[2];
    QString channel = QStringLiteral("stable");
    QStringList platforms;
    QString name = QFileInfo(source).fileName();
    QString base = QStringLiteral("http://127.0.0.1:8765/pictrove");
    // Options come in pairs of name and value, so i moves by two: the name at 3, its value at 4,
    // the next name at 5. A name without a value or an unknown name ends in usage before anything
    // is written. Repeated --platform options add up; for the others the last one counts.
    for (int i = 3; i < args.size(); ++i) {
        if (i + 1 >= args.size())
            return usage();
        const QString &option = args[i];
        const QString &value = args[++i];
        if (option == QLatin1String("--channel"))
            channel = value;
        else if (option == QLatin1String("--platform"))
            platforms << value;
        else if (option == QLatin1String("--name"))
            name = value;
        else if (option == QLatin1String("--base-url"))
            base = value;
        else
            return usage();
    }
    if (platforms.isEmpty())
        platforms << QStringLiteral("linux");
    // Avoids a double slash in the entry's URL: a base ending in "/pictrove//" becomes "/pictrove"
    // before "/files/" is added.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(source + QStringLiteral(": ") + in.errorString());
    const QString target = QDir(dir).filePath(QStringLiteral("files/") + name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Removing the old file first makes the copy a new file instead of overwriting the old one in
    // place. On Linux a process that still has the old file open, or runs it, keeps its content.
    QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(target + QStringLiteral(": ") + out.errorString());
    // Size and hash are gathered from the same pieces that are written, so the source is read only
    // once and never held in memory whole. A file of 2.5 MiB takes three pieces; an empty one
    // takes none and has size 0.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 size = 0;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(1024 * 1024);
        if (piece.isEmpty() || out.write(piece) != piece.size())
            return fail(target + QStringLiteral(": ") + out.errorString());
        digest.addData(piece);
        size += piece.size();
    }
    out.close();
    // Carries the executable bit over to the copy, which a newly created file would lack.
    out.setPermissions(in.permissions());

    // The size is stored as a double, JSON's number type in Qt, which is exact for whole numbers
    // up to 2^53.
    QJsonObject entry {
        {QStringLiteral("name"), name},
        {QStringLiteral("url"), base + QStringLiteral("/files/") + name},
        {QStringLiteral("size"), double(size)},
        {QStringLiteral("sha256"), QString::fromLatin1(digest.result().toHex())},
    };
    QJsonObject files;
    // Each platform gets the same entry, as one call publishes one file. The manifest is built
    // anew, so platforms from an earlier latest.json of this channel are not kept.
    for (const QString &platform : platforms)
        files.insert(platform, entry);
    const QJsonObject manifest {
        {QStringLiteral("version"), version},
        {QStringLiteral("channel"), channel},
        {QStringLiteral("files"), files},
    };
    // Written only after the copy has ended without an error, so a failed copy leaves the
    // channel's manifest and signature untouched.
    const QString manifest_path = QDir(dir).filePath(channel + QStringLiteral("/latest.json"));
    QString error;
    if (!write_file(manifest_path, QJsonDocument(manifest).toJson(QJsonDocument::Indented), &error))
        return fail(error);
    // sign has already printed the reason when it fails, so its status is passed on as it is. The
    // manifest's path is printed only when both files are in place.
    if (const int status = sign(key, manifest_path))
        return status;
    std::printf("%s\n", qPrintable(manifest_path));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Every command needs at least its name and the path of a private key.
    if (args.size() < 2)
        return usage();
    const QString &command = args[0];
    // Handled before the key is read, because here the path must not exist yet; the other commands
    // need an existing key.
    if (command == QLatin1String("keygen"))
        return args.size() == 2 ? keygen(args[1]) : usage();
    QString error;
    // Comes before the command name is checked further, so an unreadable key gives status 1 even
    // with an unknown command, which otherwise ends in usage with status 2.
    const Key key = read_key(args[1], &error);
    if (!key)
        return fail(error);
    if (command == QLatin1String("public-key") && args.size() == 2) {
        std::printf("%s\n", qPrintable(public_key(key.get())));
        return 0;
    }
    if (command == QLatin1String("sign") && args.size() == 3)
        return sign(key.get(), args[2]);
    if (command == QLatin1String("publish"))
        return publish(key.get(), args.mid(2));
    return usage();
}
