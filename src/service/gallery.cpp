/*
 * Lists, previews and deletes an account's images at the service and keeps thumbnails in a folder
 * on disk. The requests go through call(), which supplies the token and turns network failures, a
 * missing sign-in, 401 and 429 into GalleryError; its callers judge the remaining statuses and the
 * body. Thumbnail files are named from their key alone, so fetch_thumb and delete_images reach the
 * same file without an index. Answers are checked before use: list entries without an id are
 * skipped, and deletions count only for ids that were asked for.
 */
#include "service/gallery.h"

#include "core/logger.h"
#include "core/paths.h"
#include "service/atomic_file.h"
#include "service/json.h"
#include "service/requests.h"
#include "service/uploader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <limits>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("service"));
}

// Clamps instead of casting directly: 5000000000 becomes 2147483647, where a plain cast would wrap
// to 705032704.
int to_int(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString unexpected_answer(int status)
{
    return QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(status);
}

std::optional<GalleryEntry> parse_entry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<qint64> id = json::integer(o, QStringLiteral("id"));
    // The id is the one field an entry cannot do without, since deletion goes by it.
    if (!id)
        return std::nullopt;
    GalleryEntry entry;
    entry.id = *id;
    entry.image = json::text(o, QStringLiteral("image"));
    entry.url = json::text(o, QStringLiteral("url"));
    entry.direct = json::text(o, QStringLiteral("direct"));
    entry.uploaded = json::text(o, QStringLiteral("uploaded"));
    entry.expires = json::text(o, QStringLiteral("expires"));
    entry.views = json::integer(o, QStringLiteral("views")).value_or(0);
    entry.name = json::text(o, QStringLiteral("name"));
    entry.extension = json::text(o, QStringLiteral("extension"));
    return entry;
}

GalleryPage parse_page(const HttpResponse &response)
{
    const int status = response.status;
    // Tested before the body is parsed, because a 404 need not carry JSON and would otherwise end
    // in the general message below.
    if (status == 404)
        throw GalleryError(QStringLiteral("Dieser Ombrelo-Server bietet die Galerie für Programme noch nicht an."));
    const json::Document doc = json::parse(response.body);
    if (doc.kind == json::Parsed::NotJson)
        throw GalleryError(unexpected_answer(status));
    const QJsonValue images = doc.object.value(QStringLiteral("images"));
    // A 200 without an "images" array is an error as well, while an empty array gives a page
    // without images.
    if (status != 200 || !images.isArray())
        throw GalleryError(json::error_message(doc.object, status));
    GalleryPage page;
    page.page = to_int(json::integer(doc.object, QStringLiteral("page")).value_or(1));
    page.pages = to_int(json::integer(doc.object, QStringLiteral("pages")).value_or(1));
    page.total = std::max(0, to_int(json::integer(doc.object, QStringLiteral("total")).value_or(0)));
    for (const QJsonValue &value : images.toArray()) {
        // An unusable entry is skipped and the rest kept, so the page can hold fewer images than
        // the server listed; `total` is not adjusted.
        if (const std::optional<GalleryEntry> entry = parse_entry(value))
            page.images.append(*entry);
    }
    return page;
}

QString cache_path(const QString &key)
{
    return QDir(thumbs_dir()).filePath(thumb_file_name(key));
}

}  // namespace

HttpResponse call(const Account &account, const QString &action, const Fields &fields, qint64 max_body)
{
    const QString url = account.server + QStringLiteral("/api/client/") + action;
    std::optional<HttpResponse> response;
    try {
        response = authorized(
            account, [&](const QString &token) { return post(url, fields, token, GALLERY_TIMEOUT_S, max_body); });
    } catch (const HttpError &e) {
        throw GalleryError(QStringLiteral("Ombrelo ist gerade nicht erreichbar: %1").arg(e.message()));
    }
    if (!response)
        throw GalleryError(NOT_SIGNED_IN, true);
    // authorized() has already tried to renew the token after a first 401, so one that arrives
    // here is final. Like the missing token above, it is thrown with the flag set, which tells
    // sign-in failures from the other errors.
    if (response->status == 401)
        throw GalleryError(QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."), true);
    if (response->status == 429)
        throw GalleryError(QStringLiteral("Zu viele Anfragen, bitte kurz warten."));
    return *response;
}

GalleryPage fetch_page(const Account &account, int page, const QString &search, int per_page)
{
    const HttpResponse response = call(account, QStringLiteral("images"),
        {
            {QStringLiteral("page"), QString::number(page)},
            {QStringLiteral("per_page"), QString::number(per_page)},
            {QStringLiteral("search"), search},
        });
    return parse_page(response);
}

// The key becomes a file name. Allowing only ASCII letters and digits rules out separators and
// dots, so the path cannot leave the thumbnail folder; an empty key would name the folder itself.
bool valid_thumb_key(const QString &key)
{
    if (key.isEmpty() || key.size() > THUMB_KEY_MAX_LENGTH)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    });
}

// Puts "_" before each capital so that keys differing only in case get separate files on file
// systems that ignore case: "aB" becomes "a_B", "ab" stays "ab". Valid keys contain no "_", so two
// of them never share a name.
QString thumb_file_name(const QString &key)
{
    QString name;
    name.reserve(key.size() * 2);
    for (const QChar c : key) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            name += QLatin1Char('_');
        name += c;
    }
    return name;
}

QString thumbs_dir()
{
    return QDir(data_dir()).filePath(THUMBS_FOLDER);
}

// Tries the cached file first and asks the server only when it is absent or fails `usable`. Gives
// nothing for an invalid key, a status other than 200, a type other than an image or a rejected
// body; a GalleryError from call() passes through.
std::optional<QByteArray> fetch_thumb(const Account &account, const QString &key, const ThumbCheck &usable)
{
    if (!valid_thumb_key(key))
        return std::nullopt;
    QDir().mkpath(thumbs_dir());
    const QString path = cache_path(key);
    {
        QFile cached(path);
        if (cached.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = cached.readAll();
            cached.close();
            if (!usable || usable(bytes))
                return bytes;
            log().debug(QStringLiteral("Vorschau %1 im Zwischenspeicher unbrauchbar, wird neu geladen").arg(key));
            QFile::remove(path);
        }
    }
    const HttpResponse response =
        call(account, QStringLiteral("thumb"), {{QStringLiteral("image"), key}}, THUMB_MAX_BYTES);
    if (response.status != 200 || !response.header("Content-Type").trimmed().toLower().startsWith("image/"))
        return std::nullopt;
    if (usable && !usable(response.body))
        return std::nullopt;
    QString error;
    // A failed write costs only the cache entry: the caller still gets the image, and the next
    // call downloads it again.
    if (!write_file_atomically(path, response.body, &error))
        log().debug(QStringLiteral("Vorschau nicht zwischengespeichert: %1").arg(error));
    return response.body;
}

void prune_cache(int limit)
{
    QDir dir(thumbs_dir());
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    if (files.size() <= limit)
        return;
    // Oldest first by modification time. A cache hit does not rewrite its file, so age counts from
    // the download, not from the last use. With 130 files and a limit of 100, the first 30 go.
    std::sort(files.begin(), files.end(),
        [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() < b.lastModified(); });
    const qsizetype excess = files.size() - std::max(0, limit);
    for (qsizetype i = 0; i < excess; ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}

QList<qint64> delete_images(const Account &account, const QList<qint64> &ids, const QStringList &keys)
{
    // Ids beyond DELETE_LIMIT are neither sent nor reported, so a caller with more must compare
    // the returned list with its own.
    const QList<qint64> sent = ids.mid(0, DELETE_LIMIT);
    QStringList parts;
    for (const qint64 id : sent)
        parts.append(QString::number(id));
    const HttpResponse response = call(account, QStringLiteral("delete"), {{QStringLiteral("ids"), parts.join(',')}});
    const json::Document doc = json::parse(response.body);
    if (doc.kind == json::Parsed::NotJson)
        throw GalleryError(unexpected_answer(response.status));
    if (response.status != 200)
        throw GalleryError(json::error_message(doc.object, response.status));

    // Only what was asked for counts, each id once.
    const QSet<qint64> asked(sent.begin(), sent.end());
    // Asked for 4 and 7 and answered with 7, 7, 9, the result is just 7.
    QSet<qint64> confirmed;
    QList<qint64> deleted;
    for (const QJsonValue &value : doc.object.value(QStringLiteral("deleted")).toArray()) {
        const std::optional<qint64> id = json::integer(value);
        if (id && asked.contains(*id) && !confirmed.contains(*id)) {
            confirmed.insert(*id);
            deleted.append(*id);
        }
    }
    // `sent` is the front part of `ids`, so index i still pairs an id with its key. `keys` may be
    // shorter or empty; the cached files of the ids left over then stay.
    for (qsizetype i = 0; i < sent.size() && i < keys.size(); ++i) {
        if (confirmed.contains(sent.at(i)) && valid_thumb_key(keys.at(i)))
            QFile::remove(cache_path(keys.at(i)));
    }
    return deleted;
}

QString describe(const GalleryEntry &entry, const QDate &today)
{
    QStringList lines;
    // The first 19 characters drop fractions and any zone suffix, so the date is shown as the
    // server wrote it, without conversion to local time.
    const QDateTime uploaded = QDateTime::fromString(entry.uploaded.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (uploaded.isValid())
        lines.append(uploaded.date().toString(QStringLiteral("dd.MM.yyyy")));
    if (!entry.expires.isEmpty()) {
        const QDate expires = QDate::fromString(entry.expires.left(10), QStringLiteral("yyyy-MM-dd"));
        if (expires.isValid()) {
            // Whole calendar days, whatever the hour: from the 10th to the 12th gives 2. Dates
            // already past are negative and share the text for today.
            const qint64 days = today.daysTo(expires);
            if (days <= 0)
                lines.append(QStringLiteral("läuft heute ab"));
            else if (days == 1)
                lines.append(QStringLiteral("noch 1 Tag"));
            else
                lines.append(QStringLiteral("noch %1 Tage").arg(days));
        }
    }
    // Reached when neither date could be read or given; the extension then stands in, so the entry
    // still has a label if it has one.
    if (lines.isEmpty())
        return entry.extension.toUpper();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace pictrove
