// The gallery calls: the account's images page by page, their thumbnails through a small disk
// cache ("thumbs" in the data folder), and deleting images on the server.
#pragma once

#include "core/errors.h"
#include "service/account.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pictrove {

inline constexpr int PER_PAGE = 30;
inline constexpr int THUMB_WIDTH = 168;
inline constexpr int THUMB_HEIGHT = 120;
inline constexpr QSize THUMB_SIZE {THUMB_WIDTH, THUMB_HEIGHT};
inline constexpr int THUMB_CACHE_LIMIT = 600;
inline constexpr int GALLERY_TIMEOUT_S = 15;
// The most ids one delete request may carry.
inline constexpr int DELETE_LIMIT = 100;
// A thumbnail answer larger than this is refused.
inline constexpr qint64 THUMB_MAX_BYTES = 2 * 1024 * 1024;
// The longest image key that is fetched and cached.
inline constexpr int THUMB_KEY_MAX_LENGTH = 64;
inline const QString THUMBS_FOLDER = QStringLiteral("thumbs");

// A finished German message; `revoked` when the device is no longer signed in.
PICTROVE_REVOCABLE_ERROR(GalleryError);

// One image of a page answer, every field checked for its type.
struct GalleryEntry {
    qint64 id = 0;
    QString image;  // the key: thumbnail and cache file name
    QString url;
    QString direct;  // empty when the account has no direct links
    QString uploaded;
    QString expires;  // empty when the image does not expire
    qint64 views = 0;
    QString name;
    QString extension;
};

struct GalleryPage {
    int page = 1;
    int pages = 1;
    int total = 0;
    QList<GalleryEntry> images;  // entries without a usable id are left out
};

// One call to "/api/client/<action>" with a valid token. Throws GalleryError when the service
// cannot be reached, nobody is signed in, the token is refused (401) or there were too many
// requests (429); every other answer is given.
HttpResponse call(
    const Account &account, const QString &action, const Fields &fields, qint64 max_body = DEFAULT_MAX_BODY);

// One page of the account's images, `search` matching ids and file names. Throws GalleryError.
GalleryPage fetch_page(const Account &account, int page, const QString &search = {}, int per_page = PER_PAGE);

// Image keys are ASCII letters and digits, at most THUMB_KEY_MAX_LENGTH of them. Anything else
// never reaches the server or the disk.
bool valid_thumb_key(const QString &key);

// The cache file's name for a key: the key itself, with every capital letter marked by a
// preceding "_", so that keys differing only in case never share a file on a file system that
// ignores case.
QString thumb_file_name(const QString &key);
QString thumbs_dir();

// Says whether the bytes of a thumbnail are usable (they decode as an image).
using ThumbCheck = std::function<bool(const QByteArray &bytes)>;

// The thumbnail's bytes, from the cache or else from the service (then cached), or nothing for
// an invalid key, an answer other than an image, or bytes that `usable` refuses. A cached file
// that `usable` refuses is deleted and fetched again. Throws GalleryError as `call` does.
std::optional<QByteArray> fetch_thumb(const Account &account, const QString &key, const ThumbCheck &usable = {});

// Deletes the oldest written cache files until at most `limit` remain.
void prune_cache(int limit = THUMB_CACHE_LIMIT);

// Deletes the images with these ids (at most the first DELETE_LIMIT; `keys[i]` is the key of
// `ids[i]`) and gives the ids that the service confirmed, of those sent. Only the cache files of
// confirmed ids are removed. Throws GalleryError.
QList<qint64> delete_images(const Account &account, const QList<qint64> &ids, const QStringList &keys);

// The text under a thumbnail: the upload date and, for an image that expires, the days left;
// the extension in capitals when neither can be read.
QString describe(const GalleryEntry &entry, const QDate &today = QDate::currentDate());

}  // namespace pictrove
