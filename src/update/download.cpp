// The verified download of a release's file: streamed in pieces, hashed while it is written, and
// given its final name only once size and digest are the announced ones.
#include "update/update.h"

#include "service/atomic_file.h"
#include "service/http.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pictrove::update {

namespace {

const QString DAMAGED = QStringLiteral("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");

// Why the body stopped being taken.
enum class Stop { None, Cancelled, TooLong, WriteFailed };

// The partial file: removed when it goes out of scope, unless it was renamed.
class PartFile {
public:
    explicit PartFile(QString path) : file_(std::move(path)) { }
    ~PartFile() { discard(); }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    QFile &file() { return file_; }
    void discard()
    {
        if (kept_)
            return;
        file_.close();
        QFile::remove(file_.fileName());
    }
    void keep() { kept_ = true; }

private:
    QFile file_;
    bool kept_ = false;
};

}  // namespace

QString download_dir()
{
#ifndef Q_OS_WIN
    if (platform_key() == QLatin1String("linux")) {
        const QString appimage = current_appimage();
        if (!appimage.isEmpty())
            return QFileInfo(appimage).absolutePath();
    }
#endif
    return QDir::tempPath();
}

QString download(const Release &release, const Progress &progress, const std::atomic<bool> *cancel,
    const QString &folder, int idle_timeout_s)
{
    const ReleaseFile &entry = release.file;
    // The name becomes a path below: only a plain name of a file this system installs.
    if (!is_plain_file_name(entry.name, platform_key()))
        throw UpdateError(QStringLiteral("Die Versionsdatei nennt keinen gültigen Dateinamen für dieses System."));
    const QDir target(folder.isEmpty() ? download_dir() : folder);
    const QString final_path = target.filePath(entry.name);
    PartFile part(final_path + QStringLiteral(".part"));

    // A file (or a link) of that name is replaced by a new file, never written through.
    QFile::remove(part.file().fileName());
    if (!part.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: ") + part.file().errorString());

    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 received = 0;  // bytes that arrived
    qint64 done = 0;      // bytes written and hashed
    QByteArray piece;
    piece.reserve(PIECE_BYTES);
    Stop stop = Stop::None;
    QString write_error;

    auto take_piece = [&]() -> bool {
        if (cancel && cancel->load()) {
            stop = Stop::Cancelled;
            return false;
        }
        if (part.file().write(piece) != piece.size()) {
            write_error = part.file().errorString();
            stop = Stop::WriteFailed;
            return false;
        }
        digest.addData(piece);
        done += piece.size();
        piece.clear();
        if (progress)
            progress(done, entry.size);
        return true;
    };
    const BodySink sink = [&](const char *data, std::size_t size) -> bool {
        // More than announced is not the published file: stop at once instead of filling the disk.
        received += qint64(size);
        if (received > entry.size) {
            stop = Stop::TooLong;
            return false;
        }
        while (size > 0) {
            const std::size_t room = std::size_t(PIECE_BYTES - piece.size());
            const std::size_t n = std::min(room, size);
            piece.append(data, qsizetype(n));
            data += n;
            size -= n;
            if (piece.size() == PIECE_BYTES && !take_piece())
                return false;
        }
        return true;
    };

    HttpOptions options;
    options.timeout_s = idle_timeout_s;
    options.idle_timeout = true;
    options.follow_https_redirects = true;
    options.cancel = cancel;
    HttpResponse response;
    try {
        response = http::get_stream(entry.url, sink, {}, options);
    } catch (const HttpError &e) {
        switch (stop) {
        case Stop::Cancelled: throw UpdateError(QStringLiteral("Update abgebrochen."));
        case Stop::TooLong: throw UpdateError(DAMAGED);
        case Stop::WriteFailed:
            throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: ") + write_error);
        case Stop::None: break;
        }
        if (cancel && cancel->load())
            throw UpdateError(QStringLiteral("Update abgebrochen."));
        throw UpdateError(QStringLiteral("Download fehlgeschlagen: ") + e.message());
    }
    if (response.status < 200 || response.status >= 300)
        throw UpdateError(QStringLiteral("Download fehlgeschlagen: HTTP %1").arg(response.status));
    if (!piece.isEmpty() && !take_piece()) {
        if (stop == Stop::Cancelled)
            throw UpdateError(QStringLiteral("Update abgebrochen."));
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: ") + write_error);
    }
    if (!sync_file(part.file())) {
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: ") + part.file().errorString());
    }
    part.file().close();
    if (done != entry.size || QString::fromLatin1(digest.result().toHex()) != entry.sha256)
        throw UpdateError(DAMAGED);

    QString error;
    if (!replace_file_atomically(part.file().fileName(), final_path, &error))
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: ") + error);
    part.keep();
    return final_path;
}

}  // namespace pictrove::update
