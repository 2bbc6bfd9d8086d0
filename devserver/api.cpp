// The account's API calls: upload settings, upload, the gallery calls and the editor preferences.
#include "service.h"

#include "http_helpers.h"
#include "util.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace pictrove::devserver {

namespace {

constexpr int THUMB_WIDTH = 336;
constexpr int THUMB_HEIGHT = 240;
// Compared with the size of the text as received, in bytes, so spaces and line breaks in the JSON
// count as well.
constexpr qsizetype MAX_PREFS_BYTES = 64 * 1024;

// Admits 1 to 32 ASCII letters and digits. thumb puts the key into a file name, so slashes and
// dots have to be turned away first. The expression is static and is built once.
bool is_alnum_key(const QString &key)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    return re.match(key).hasMatch();
}

// The list of accepted formats as well as their names: upload refuses a file when this returns an
// empty string, which is also the result for content Qt does not recognize. A new format has to be
// added here.
QString mime_of(const QByteArray &format)
{
    if (format == "png")
        return QStringLiteral("image/png");
    if (format == "jpeg" || format == "jpg")
        return QStringLiteral("image/jpeg");
    if (format == "gif")
        return QStringLiteral("image/gif");
    if (format == "webp")
        return QStringLiteral("image/webp");
    if (format == "bmp")
        return QStringLiteral("image/bmp");
    return {};
}

// Only "jpeg" gets another spelling, "jpg"; the other formats are their own extension, so "png"
// stays "png".
QString extension_of(const QByteArray &format)
{
    return format == "jpeg" ? QStringLiteral("jpg") : QString::fromLatin1(format);
}

QString clean_file_name(const std::string &raw)
{
    QString name = from_std(raw);
    // Looks for both kinds of slash, since a client may send a path of its own system:
    // "C:\shots\a.png" becomes "a.png". Without a slash both searches give -1 and the name stays
    // whole. A name that ends in a slash becomes empty.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    return name.trimmed().left(200);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it in commit, so a reader finds the old
    // file or the complete new one. A failed write makes commit return false, which is why the
    // result of write is not looked at.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

}  // namespace

void Service::api_routes()
{
    // The (B) calls need a bearer token; the gallery calls and prefs can be switched off.
    const Gate bearer_call {.bearer = true};
    // These calls read their input from the Fields they are handed, hence the form flag. The two
    // gates below also name the option that switches their calls off.
    const Gate account_call {.bearer = true, .form = true};
    const Gate gallery_call {.feature = &Options::gallery, .bearer = true, .form = true};
    const Gate prefs_call {.feature = &Options::prefs, .bearer = true, .form = true};
    route("POST", "/api/client/settings", api(&Service::settings, account_call));
    route("POST", "/api/client/images", api(&Service::images, gallery_call));
    route("POST", "/api/client/thumb", api(&Service::thumb, gallery_call));
    route("POST", "/api/client/delete", api(&Service::delete_images, gallery_call));
    route("POST", "/api/client/prefs", api(&Service::prefs, prefs_call));
    // The gate leaves the form flag out: upload ignores its Fields and takes the parts from the
    // multipart request itself.
    route("POST", "/api/upload", api(&Service::upload, bearer_call));
    route("GET", "/api/.*", [](const Request &, Response &res) {
        res.set_header("Allow", "POST");
        send_error(res, 405, "method_not_allowed", QStringLiteral("Nur POST."));
    });
}

// Serves reading and writing: with neither field it changes nothing and returns the current
// values. A field that is absent keeps its value.
void Service::settings(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    // Held until the answer is built, because account is a reference into the store.
    auto lock = store_.lock();
    Account &account = store_.account_or_create(caller.account);
    bool changed = false;
    if (has_field(fields, "domain")) {
        const QString domain = field(fields, "domain");
        if (!DOMAINS.contains(domain)) {
            send_error(res, 400, "invalid_domain", QStringLiteral("Diese Domain steht nicht zur Auswahl."));
            return;
        }
        account.domain = domain;
        changed = true;
    }
    if (has_field(fields, "retention_days")) {
        long long days = 0;
        // Both limits are allowed values. The range check comes before the cast to int below, so
        // the number fits.
        if (!parse_int(fields.at("retention_days"), &days) || days < RETENTION_MIN || days > RETENTION_MAX) {
            send_error(res, 400, "invalid_retention",
                QStringLiteral("Die Aufbewahrung muss zwischen %1 und %2 Tagen liegen.")
                    .arg(RETENTION_MIN)
                    .arg(RETENTION_MAX));
            return;
        }
        account.retention_days = static_cast<int>(days);
        changed = true;
    }
    // A call that only reads does not write the store. When persist fails, the handler returns
    // without an answer of its own; res was handed to persist for that.
    if (changed && !persist(res))
        return;
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("domain"), account.domain},
            {QStringLiteral("domains"), QJsonArray::fromStringList(DOMAINS)},
            {QStringLiteral("retention_days"), account.retention_days},
            {QStringLiteral("retention_min"), RETENTION_MIN},
            {QStringLiteral("retention_max"), RETENTION_MAX},
            {QStringLiteral("premium"), account.premium},
        });
}

// Checks the parts, chooses key and id under the lock, writes the file without it, and takes the
// lock again to record the image. The file is on disk before an entry refers to it.
void Service::upload(const Request &req, const Caller &caller, const Fields &, Response &res)
{
    if (!req.is_multipart_form_data()) {
        send_error(res, 400, "invalid_request", QStringLiteral("multipart/form-data erwartet."));
        return;
    }
    // A part named "file" without a file name is treated like a missing one. Content of zero bytes
    // gets an error of its own below.
    const auto file_part = req.files.find("file");
    if (file_part == req.files.end() || file_part->second.filename.empty()) {
        send_error(res, 400, "no_file", QStringLiteral("Keine Datei im Feld \"file\"."));
        return;
    }
    const std::string &content = file_part->second.content;
    if (content.empty()) {
        send_error(res, 400, "empty_file", QStringLiteral("Die Datei ist leer."));
        return;
    }
    // Wraps the request's bytes without copying them, so bytes must not be used after the request
    // is gone. Both the format check and the write to disk stay within this handler.
    const QByteArray bytes = QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is found from the content. Neither the extension in the file name nor the type
    // the client declares has a say in it.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    const QString mime = mime_of(format);
    if (mime.isEmpty()) {
        send_error(res, 415, "unsupported_type", QStringLiteral("Kein unterstütztes Bildformat."));
        return;
    }
    bool wants_direct = false;
    const auto link = req.files.find("link");
    if (link != req.files.end())
        wants_direct = link->second.content == "direct";

    Image image;
    image.account = caller.account;
    image.name = clean_file_name(file_part->second.filename);
    image.extension = extension_of(format);
    image.mime = mime;
    image.size = static_cast<qint64>(content.size());
    image.uploaded = now_seconds();
    {
        // Draws keys of 8 characters until the store has no image with that key. The id counter
        // moves on under the lock, so two uploads at once get different ids; an upload that fails
        // later leaves a gap in the numbers.
        auto lock = store_.lock();
        do {
            image.key = random_alnum(8);
        } while (store_.image(image.key));
        // Reserve the key before the file is written outside the lock.
        image.id = store_.next_image_id++;
    }
    // Runs without the lock, so that a large file does not hold up the other calls. On failure
    // there is no entry to take back yet.
    if (!write_file(store_.image_path(image), bytes)) {
        send_error(res, 500, "storage_failed", QStringLiteral("Das Bild konnte nicht gespeichert werden."));
        return;
    }
    QString page_link;
    QString direct_link;
    bool premium = false;
    {
        auto lock = store_.lock();
        Account &account = store_.account_or_create(caller.account);
        // Fixed from the retention in force now. A later change through settings alters the
        // account's days but not the date of this image.
        image.expires = iso_date(image.uploaded, account.retention_days);
        // The lock is held from here through persist, so the last entry is still this image if it
        // has to be taken back.
        store_.images.push_back(image);
        if (!persist(res)) {
            // Not recorded, so not stored either: the client may simply try again.
            store_.images.pop_back();
            QFile::remove(store_.image_path(image));
            return;
        }
        // The links are made while the lock protects account; the page below then uses only the
        // copied strings.
        page_link = page_url(account, image);
        direct_link = direct_url(account, image);
        premium = account.premium;
    }
    QString body;
    // Three results: a direct link was asked for and the account has premium, then both links;
    // asked for without premium, then the page link and a note; not asked for, then the page link
    // alone.
    if (wants_direct && premium) {
        // The two links go into one arg call, which replaces both places in one pass, so a percent
        // sign followed by a digit in the first link is not taken for a place to fill.
        body = QStringLiteral("<p>Direktlink: <a href=\"%1\">%1</a></p>\n<p>Bildseite: <a href=\"%2\">%2</a></p>\n")
                   .arg(html_escape(direct_link), html_escape(page_link));
    } else {
        body = QStringLiteral("<p>Bildseite: <a href=\"%1\">%1</a></p>\n").arg(html_escape(page_link));
        if (wants_direct)
            body += QStringLiteral("<p>Direktlinks gibt es nur mit Premium.</p>\n");
    }
    send_html(res, 200,
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Hochgeladen</title>"
                       "</head><body>\n<h1>Hochgeladen</h1>\n%1</body></html>\n")
            .arg(body));
}

void Service::images(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    long long page_no = 1;
    long long per_page = 30;
    // An absent field keeps the default, page 1 or 30 per page; a field that is present but wrong
    // is refused and not replaced by the default.
    if (has_field(fields, "page") && (!parse_int(fields.at("page"), &page_no) || page_no < 1)) {
        send_error(res, 400, "invalid_request", QStringLiteral("page muss eine ganze Zahl ab 1 sein."));
        return;
    }
    if (has_field(fields, "per_page") &&
        (!parse_int(fields.at("per_page"), &per_page) || per_page < 1 || per_page > MAX_PER_PAGE)) {
        send_error(
            res, 400, "invalid_request", QStringLiteral("per_page muss zwischen 1 und %1 liegen.").arg(MAX_PER_PAGE));
        return;
    }
    const QString search = field(fields, "search").trimmed();
    auto lock = store_.lock();
    const Account account = store_.account_or_create(caller.account);
    std::vector<Image> found;
    for (const Image &image : live_images(caller.account)) {
        // An empty search keeps all live images. Otherwise id and key have to match exactly and
        // the name only in part, regardless of case: "12" finds id 12 and "shot-12.png", but not
        // id 120 by its number.
        if (search.isEmpty() || QString::number(image.id) == search || image.key == search ||
            image.name.contains(search, Qt::CaseInsensitive))
            found.push_back(image);
    }
    const long long total = static_cast<long long>(found.size());
    // Rounds up and gives at least one page: 61 images at 30 per page are (61 + 29) / 30 = 3
    // pages, and no images are still page 1 of 1.
    const long long pages = std::max(1LL, (total + per_page - 1) / per_page);
    QJsonArray list;
    // Page 3 of 61 images at 30 per page runs from index 60 to 60, one image. A page behind the
    // last starts at or after total, so the list is empty and the call still succeeds.
    for (long long i = (page_no - 1) * per_page; i < std::min(total, page_no * per_page); ++i) {
        const Image &image = found[static_cast<size_t>(i)];
        // Without premium the direct link is present but empty, so the entry has the same fields
        // for both kinds of account.
        list.append(QJsonObject {
            {QStringLiteral("id"), image.id},
            {QStringLiteral("image"), image.key},
            {QStringLiteral("url"), page_url(account, image)},
            {QStringLiteral("direct"), account.premium ? direct_url(account, image) : QString()},
            {QStringLiteral("uploaded"), iso_time(image.uploaded)},
            {QStringLiteral("expires"), image.expires},
            {QStringLiteral("views"), image.views},
            {QStringLiteral("name"), image.name},
            {QStringLiteral("extension"), image.extension},
            {QStringLiteral("size"), static_cast<double>(image.size)},
        });
    }
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("page"), static_cast<double>(page_no)},
            {QStringLiteral("pages"), static_cast<double>(pages)},
            {QStringLiteral("per_page"), static_cast<double>(per_page)},
            {QStringLiteral("total"), static_cast<double>(total)},
            {QStringLiteral("images"), list},
        });
}

void Service::thumb(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    const QString key = field(fields, "image");
    if (!is_alnum_key(key)) {
        send_error(res, 400, "invalid_request", QStringLiteral("image muss ein Bildschlüssel sein."));
        return;
    }
    Image image;
    {
        // The pointer is valid only while the store is locked, so the entry is copied and the slow
        // reading and scaling happen without the lock.
        auto lock = store_.lock();
        const Image *found = store_.image(key);
        // An unknown key, another account's image and an expired one get the same answer, so the
        // caller does not learn that a foreign key exists.
        if (!found || found->account != caller.account || expired(*found, today_utc())) {
            send_error(res, 404, "not_found", QStringLiteral("Kein solches Bild."));
            return;
        }
        image = *found;
    }
    const QString thumb_path = QDir(store_.thumbs_dir()).filePath(key + QStringLiteral(".png"));
    QFile cached(thumb_path);
    // A thumbnail made earlier is served as it is. The ownership and expiry checks above come
    // first, so the cache does not bypass them.
    if (cached.open(QIODevice::ReadOnly)) {
        res.set_content(cached.readAll().toStdString(), "image/png");
        return;
    }
    QImage picture(store_.image_path(image));
    // An image Qt can recognize but not decode is sent whole, with its own type, in place of a
    // thumbnail. The second open can fail because the file may have been deleted since the lock
    // was released.
    if (picture.isNull()) {
        QFile original(store_.image_path(image));
        if (!original.open(QIODevice::ReadOnly)) {
            send_error(res, 404, "not_found", QStringLiteral("Kein solches Bild."));
            return;
        }
        res.set_content(original.readAll().toStdString(), to_std(image.mime));
        return;
    }
    // Shrinks to fit both limits and keeps the proportions: 1920x1080 becomes 336x189, 1000x2000
    // becomes 120x240. A smaller picture keeps its size and is not enlarged.
    if (picture.width() > THUMB_WIDTH || picture.height() > THUMB_HEIGHT)
        picture = picture.scaled(THUMB_WIDTH, THUMB_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "PNG");
    // The result is not needed: if the thumbnail cannot be stored, this answer is still complete
    // and the next call makes it again.
    write_file(thumb_path, png);
    res.set_content(png.toStdString(), "image/png");
}

void Service::delete_images(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    std::vector<int> ids;
    // The whole list is checked before the first deletion, so one bad entry refuses the call with
    // nothing removed. An empty field still yields one empty part, which goes through the same
    // check.
    const QStringList parts = field(fields, "ids").split(QLatin1Char(','));
    for (const QString &part : parts) {
        long long id = 0;
        if (!parse_int(to_std(part.trimmed()), &id) || id < 1) {
            send_error(res, 400, "invalid_request", QStringLiteral("ids muss eine Liste von Bild-IDs sein."));
            return;
        }
        ids.push_back(static_cast<int>(id));
    }
    if (ids.size() > static_cast<size_t>(MAX_DELETE_IDS)) {
        send_error(res, 400, "too_many_ids", QStringLiteral("Höchstens %1 Bilder auf einmal.").arg(MAX_DELETE_IDS));
        return;
    }
    QJsonArray deleted;
    auto lock = store_.lock();
    for (const int id : ids) {
        auto it = std::find_if(store_.images.begin(), store_.images.end(),
            [&](const Image &image) { return image.id == id && image.account == caller.account; });
        // An id that is unknown, foreign or already removed by this call is passed over without an
        // error. For "5,5,9", where 9 belongs to another account, the answer lists 5 once.
        if (it == store_.images.end())
            continue;
        // Both paths come from the entry, so the files go first: erase ends the entry and makes
        // the iterator invalid.
        QFile::remove(store_.image_path(*it));
        QFile::remove(QDir(store_.thumbs_dir()).filePath(it->key + QStringLiteral(".png")));
        store_.images.erase(it);
        deleted.append(id);
    }
    // The store is written once for the whole list, and not at all when nothing was removed.
    if (!deleted.isEmpty() && !persist(res))
        return;
    send_json(res, 200, QJsonObject {{QStringLiteral("deleted"), deleted}});
}

// Without the field "prefs" this is a read; with it, the stored object is replaced as a whole, not
// merged, and the answer returns what is now stored together with its stamp.
void Service::prefs(const Request &, const Caller &caller, const Fields &fields, Response &res)
{
    auto lock = store_.lock();
    Account &account = store_.account_or_create(caller.account);
    if (has_field(fields, "prefs")) {
        const std::string &text = fields.at("prefs");
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        // Text that is not JSON gives an empty document, which is not an object, so this one test
        // refuses broken text as well as arrays. Exactly 65536 bytes are still accepted.
        if (static_cast<qsizetype>(text.size()) > MAX_PREFS_BYTES || !doc.isObject()) {
            send_error(
                res, 400, "invalid_prefs", QStringLiteral("prefs muss ein JSON-Objekt sein (höchstens 64 KiB)."));
            return;
        }
        // Every write gets a stamp of its own, later than the one before.
        qint64 stamp = QDateTime::currentMSecsSinceEpoch();
        // If the stored stamp ends in 500 ms and the clock says 498 because it was set back, the
        // new stamp is 501. Two writes within the same millisecond are kept apart in the same way.
        // Without a readable earlier stamp the clock's time stands.
        const QDateTime previous = QDateTime::fromString(account.prefs_updated_at, Qt::ISODateWithMs);
        if (previous.isValid() && previous.toMSecsSinceEpoch() >= stamp)
            stamp = previous.toMSecsSinceEpoch() + 1;
        account.prefs = doc.object();
        account.prefs_updated_at = iso_time_ms(stamp);
        if (!persist(res))
            return;
    }
    send_json(res, 200,
        QJsonObject {
            {QStringLiteral("prefs"), account.prefs}, {QStringLiteral("updated_at"), account.prefs_updated_at}});
}

}  // namespace pictrove::devserver
