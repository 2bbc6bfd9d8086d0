/*
 * Fills an account with generated test pictures. The fields are checked first, then ids and keys
 * are reserved under the store's lock, the files are written without it, and a second lock adds
 * the records and saves. When writing or saving fails, the files are removed and no image records
 * from this call stay in the store. The result carries either the answer or a status with an error
 * text.
 */
#include "seed.h"

#include "util.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <vector>

namespace pictrove::devserver {

namespace {

// A missing field counts as valid and leaves *value alone, so the caller's default stays. A field
// that is present must be a number within low and high, both included.
bool number_field(
    const std::map<std::string, std::string> &fields, const char *name, long long low, long long high, long long *value)
{
    const auto it = fields.find(name);
    if (it == fields.end())
        return true;
    return parse_int(it->second, value) && *value >= low && *value <= high;
}

// A picture that tells the images apart: its own colour and a few bars by its number.
QByteArray picture(int number, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // 37 and 360 share no factor, so hues repeat only after 360 numbers: 1 gives 37, and 10 gives
    // 370 % 360 = 10.
    image.fill(QColor::fromHsv((number * 37) % 360, 160, 200));
    QPainter painter(&image);
    // Draws the lowest 12 bits as bars from left to right. Number 5 has bits 0 and 2 set, so a
    // picture 400 wide gets bars at x = 0 and x = 66, each 16 wide.
    for (int bit = 0; bit < 12; ++bit) {
        if (number & (1 << bit))
            painter.fillRect(bit * width / 12, height / 3, width / 24, height / 3, Qt::white);
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace

SeedResult seed_images(Store &store, const std::map<std::string, std::string> &fields, const QString &default_account)
{
    SeedResult result;
    long long count = 0;
    long long width = 400;
    long long height = 300;
    const bool has_count = fields.count("count") > 0;
    // number_field accepts a missing field, so has_count is what makes count mandatory.
    if (!has_count || !number_field(fields, "count", 1, MAX_SEED_COUNT, &count) ||
        !number_field(fields, "width", 16, 2000, &width) || !number_field(fields, "height", 16, 2000, &height)) {
        result.status = 400;
        result.error = QStringLiteral("count (1…%1), width and height (16…2000) expected").arg(MAX_SEED_COUNT);
        return result;
    }
    QString account = default_account;
    if (const auto it = fields.find("account"); it != fields.end())
        account = from_std(it->second).trimmed();
    QString pattern = QStringLiteral("Bildschirmfoto-{n}.png");
    if (const auto it = fields.find("name"); it != fields.end())
        pattern = from_std(it->second);
    // Checked after the fields are applied, since an account sent empty replaces the default.
    if (account.isEmpty() || pattern.trimmed().isEmpty() || pattern.size() > 200) {
        result.status = 400;
        result.error = QStringLiteral("account and name must not be empty; name at most 200 characters");
        return result;
    }

    // Ids and keys are reserved first, the files written outside the lock.
    std::vector<Image> images(static_cast<size_t>(count));
    const double now = now_seconds();
    {
        auto lock = store.lock();
        for (size_t i = 0; i < images.size(); ++i) {
            Image &image = images[i];
            image.account = account;
            image.extension = QStringLiteral("png");
            image.mime = QStringLiteral("image/png");
            // Spaces the uploads a minute apart, oldest first: three images lie 180, 120 and 60
            // seconds before now.
            image.uploaded = now - double(images.size() - i) * 60.0;
            image.views = int(i % 17);
            QString key;
            // The images of this call are not in the store yet, so a new key is also compared with
            // those already made in this loop.
            do {
                key = random_alnum(8);
            } while (store.image(key) ||
                std::any_of(images.begin(), images.begin() + long(i), [&](const Image &o) { return o.key == key; }));
            image.key = key;
            // Raised under the lock, so a parallel call cannot get the same id. Ids are not given
            // back after a failure, which leaves a gap.
            image.id = store.next_image_id++;
            // Pads to four digits, so the first image gets 0001. A pattern without {n} gives every
            // image the same name.
            image.name = QString(pattern).replace(
                QStringLiteral("{n}"), QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0')));
        }
    }
    // Also goes over images whose file was never written; removing a missing file merely returns
    // false.
    auto remove_files = [&] {
        for (const Image &image : images)
            QFile::remove(store.image_path(image));
    };
    for (Image &image : images) {
        const QByteArray png = picture(image.id, int(width), int(height));
        QFile file(store.image_path(image));
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
            remove_files();
            result.status = 500;
            result.error = QStringLiteral("Die Bilder konnten nicht gespeichert werden.");
            return result;
        }
        image.size = png.size();
    }
    {
        auto lock = store.lock();
        const Account &owner = store.account_or_create(account);
        for (Image &image : images) {
            // The expiry is set only now because it depends on the owner's retention days, which
            // are read under the lock.
            image.expires = iso_date(image.uploaded, owner.retention_days);
            store.images.push_back(image);
        }
        if (!store.save()) {
            // The lock has been held since the records were appended, so the last images.size()
            // entries are exactly the ones from this call.
            store.images.resize(store.images.size() - images.size());
            remove_files();
            result.status = 500;
            result.error = QStringLiteral("Der Zustand konnte nicht gespeichert werden.");
            return result;
        }
    }
    // count is at least 1, so front() and back() exist. All ids were drawn under one lock, so the
    // range between them has no gaps.
    result.answer = QJsonObject {
        {QStringLiteral("seeded"), static_cast<double>(count)},
        {QStringLiteral("first_id"), images.front().id},
        {QStringLiteral("last_id"), images.back().id},
        {QStringLiteral("account"), account},
    };
    return result;
}

}  // namespace pictrove::devserver
