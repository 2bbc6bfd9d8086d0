// The update server's part of the local service: the files of one folder under "/pictrove/",
// as the real update server publishes them (each channel's "latest.json" with its ".sig", and
// the release files), with the same fault injection as every other path.
//
// A file "NAME.redirect" answers requests for NAME with a redirect to the address it holds, as a
// content host in front of the release files would.
#include "http_helpers.h"
#include "service.h"
#include "util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace pictrove::devserver {

namespace {

constexpr qint64 PIECE = 64 * 1024;

// The relative path when every component is a plain name; empty otherwise.
QString plain_relative_path(const std::string &text)
{
    const QString path = from_std(text);
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return {};
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
    }
    return path;
}

const char *content_type_of(const QString &path)
{
    if (path.endsWith(QLatin1String(".json")))
        return "application/json";
    if (path.endsWith(QLatin1String(".sig")))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

void Service::serve_updates(const QString &dir)
{
    updates_dir_ = QDir(dir).absolutePath();
    route("GET", R"(/pictrove/(.+))", [this](const Request &req, Response &res) { update_file(req, res); });
}

void Service::update_file(const Request &req, Response &res)
{
    const QString relative = plain_relative_path(req.matches[1].str());
    const QString root = QFileInfo(updates_dir_).canonicalFilePath();
    if (relative.isEmpty() || root.isEmpty()) {
        not_found(res);
        return;
    }
    const QString path = QDir(root).filePath(relative);
    // Links may not lead out of the folder.
    auto inside = [&root](const QString &file) {
        const QString real = QFileInfo(file).canonicalFilePath();
        return !real.isEmpty() && real.startsWith(root + QLatin1Char('/')) && QFileInfo(real).isFile();
    };
    if (!inside(path)) {
        const QString redirect = path + QStringLiteral(".redirect");
        QFile target(redirect);
        if (inside(redirect) && target.open(QIODevice::ReadOnly)) {
            res.set_redirect(to_std(QString::fromUtf8(target.readAll()).trimmed()), 302);
            return;
        }
        not_found(res);
        return;
    }
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        res.status = 500;
        res.set_content(to_std(file->errorString()), "text/plain; charset=utf-8");
        return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // Streamed from the file in pieces: a release file is never held in memory.
    res.set_content_provider(
        size_t(file->size()), content_type_of(path), [file](size_t offset, size_t length, httplib::DataSink &sink) {
            if (!file->seek(qint64(offset)))
                return false;
            const QByteArray piece = file->read(std::min<qint64>(qint64(length), PIECE));
            return !piece.isEmpty() && sink.write(piece.constData(), size_t(piece.size()));
        });
}

}  // namespace pictrove::devserver
