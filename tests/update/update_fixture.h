// What the update tests share: key pairs and signatures made by the real signing tool
// (pictrove-sign), and an update folder served by the local service under "/pictrove/".
//
//     UpdateSite site;
//     QVERIFY2(site.start(), qPrintable(site.error()));
//     const QJsonObject entry = site.add_file("Pictrove-9.9.9.AppImage", bytes);
//     site.publish("stable", manifest_json("9.9.9", "stable", entry), key);
#pragma once

#include "devserver_fixture.h"
#include "support/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace pictrove::testing {

inline const QString SIGN_TOOL = QStringLiteral(PICTROVE_SIGN_BINARY);

struct SigningKey {
    QString private_key;  // PEM file
    QString public_key;   // Base64, 44 characters
    bool valid() const { return !private_key.isEmpty() && public_key.size() == 44; }
};

struct ToolResult {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult run_sign_tool(const QStringList &args)
{
    QProcess tool;
    tool.start(SIGN_TOOL, args);
    ToolResult result;
    if (!tool.waitForFinished(60000))
        return result;
    result.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = tool.readAllStandardOutput();
    result.err = tool.readAllStandardError();
    return result;
}

// A new key pair, its private half in `dir`.
inline SigningKey make_key(const QString &dir, const QString &name = QStringLiteral("key.pem"))
{
    SigningKey key;
    const QString path = QDir(dir).filePath(name);
    const ToolResult made = run_sign_tool({QStringLiteral("keygen"), path});
    if (made.status != 0)
        return key;
    key.private_key = path;
    key.public_key = QString::fromLatin1(made.out.trimmed());
    return key;
}

// The key pair of this build folder, whose public half the build trusts; invalid when the build
// has none (then the tests that need it are skipped).
inline SigningKey build_test_key()
{
    SigningKey key;
    key.private_key = QStringLiteral(PICTROVE_UPDATE_TEST_KEY_FILE);
    key.public_key = QStringLiteral(PICTROVE_UPDATE_TEST_PUBLIC_KEY);
    return key;
}

// The signature file's text for the exact bytes.
inline QByteArray signature_of(const SigningKey &key, const QByteArray &manifest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("manifest.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(manifest) != manifest.size())
        return {};
    file.close();
    if (run_sign_tool({QStringLiteral("sign"), key.private_key, path}).status != 0)
        return {};
    QFile sig(path + QStringLiteral(".sig"));
    return sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray();
}

inline QByteArray json_bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A manifest with one file entry per platform.
inline QJsonObject manifest_json(const QString &version, const QString &channel, const QJsonObject &entry,
    const QStringList &platforms = {QStringLiteral("linux")})
{
    QJsonObject files;
    for (const QString &platform : platforms)
        files.insert(platform, entry);
    QJsonObject manifest {{QStringLiteral("version"), version}, {QStringLiteral("files"), files}};
    if (!channel.isEmpty())
        manifest.insert(QStringLiteral("channel"), channel);
    return manifest;
}

inline QString sha256_hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An update folder served by the local service.
class UpdateSite {
public:
    explicit UpdateSite(QStringList extra_args = {})
    {
        QDir().mkpath(folder_.filePath(QStringLiteral("files")));
        server_ = std::make_unique<DevServer>(
            QStringList {QStringLiteral("--updates"), folder_.path(), QStringLiteral("--quiet")} + extra_args);
    }

    bool start() { return server_->start(); }
    QString error() const { return server_->error(); }
    DevServer &server() { return *server_; }
    QString dir() const { return folder_.path(); }
    // UPDATE_BASE for this site.
    QString base() const { return server_->url() + QStringLiteral("/pictrove"); }
    QString manifest_url(const QString &channel = QStringLiteral("stable")) const
    {
        return base() + QLatin1Char('/') + channel + QStringLiteral("/latest.json");
    }

    // Writes a release file and gives its manifest entry.
    QJsonObject add_file(const QString &name, const QByteArray &content)
    {
        write(QStringLiteral("files/") + name, content);
        return entry(name, content);
    }
    QJsonObject entry(const QString &name, const QByteArray &content) const
    {
        return QJsonObject {
            {QStringLiteral("name"), name},
            {QStringLiteral("url"), base() + QStringLiteral("/files/") + name},
            {QStringLiteral("size"), double(content.size())},
            {QStringLiteral("sha256"), sha256_hex(content)},
        };
    }

    // Publishes exact manifest bytes with a signature text (absent when empty).
    void publish_raw(const QString &channel, const QByteArray &manifest, const QByteArray &signature)
    {
        write(channel + QStringLiteral("/latest.json"), manifest);
        if (signature.isEmpty())
            QFile::remove(folder_.filePath(channel + QStringLiteral("/latest.json.sig")));
        else
            write(channel + QStringLiteral("/latest.json.sig"), signature);
    }
    // Publishes a manifest signed with the key; gives its bytes.
    QByteArray publish(const QString &channel, const QJsonObject &manifest, const SigningKey &key)
    {
        const QByteArray bytes = json_bytes(manifest);
        publish_raw(channel, bytes, signature_of(key, bytes));
        return bytes;
    }
    void unpublish(const QString &channel)
    {
        QFile::remove(folder_.filePath(channel + QStringLiteral("/latest.json")));
        QFile::remove(folder_.filePath(channel + QStringLiteral("/latest.json.sig")));
    }

    void write(const QString &relative, const QByteArray &content)
    {
        const QString path = folder_.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<DevServer> server_;
};

// Bytes that differ from file to file.
inline QByteArray release_bytes(int size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7 + i / 251) % 23);
    return bytes;
}

}  // namespace pictrove::testing
