// KWin's capture reply (a map of image properties) and the bytes from its pipe, as a hostile or
// broken compositor might send them: image_from_reply either builds exactly the image described
// or refuses with KWinError.
#include "capture/sources/kwin_screenshot.h"
#include "fuzzing.h"

#include <QImage>

#include <cstring>

using namespace fuzzing;

namespace {

const QStringList KEYS = {QStringLiteral("type"), QStringLiteral("width"), QStringLiteral("height"),
    QStringLiteral("stride"), QStringLiteral("format")};

// The value under `key` as image_from_reply must read it, or nothing when it may not use it.
std::optional<qint64> number(const QVariantMap &info, const QString &key, qint64 fallback)
{
    const auto it = info.constFind(key);
    if (it == info.cend())
        return fallback;
    bool ok = false;
    const qlonglong value = it->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    QVariantMap info;
    const int entries = in.ConsumeIntegralInRange<int>(0, 7);
    for (int i = 0; i < entries; ++i) {
        const QString key =
            in.ConsumeBool() ? KEYS.at(in.ConsumeIntegralInRange<int>(0, int(KEYS.size()) - 1)) : text(in, 8);
        // Mostly plausible numbers, so that whole images come out as often as refusals.
        if (key != QLatin1String("type") && in.ConsumeIntegralInRange<int>(0, 3) != 0)
            info.insert(key, static_cast<int>(in.ConsumeIntegralInRange<int>(-2, 70)));
        else
            info.insert(key,
                key == QLatin1String("type") && in.ConsumeBool() ? QVariant(QStringLiteral("raw")) : dbus_value(in));
    }
    const qint64 received = in.ConsumeBool() ? -1 : whole(in);
    // The pipe's bytes: the whole input, so that they are plentiful and arbitrary.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    QImage image;
    try {
        image = pictrove::kwin::image_from_reply(info, bytes, received);
    } catch (const pictrove::kwin::KWinError &e) {
        check(!e.message().isEmpty());
        return 0;
    }
    // Built: exactly the image the reply describes, row by row from the bytes.
    check(!image.isNull());
    const qint64 width = *number(info, QStringLiteral("width"), 0);
    const qint64 height = *number(info, QStringLiteral("height"), 0);
    const qint64 format = *number(info, QStringLiteral("format"), QImage::Format_ARGB32_Premultiplied);
    const qint64 stride = *number(info, QStringLiteral("stride"), width * 4);
    check(image.width() == width && image.height() == height && image.format() == format);
    const qint64 row = (width * image.depth() + 7) / 8;
    check(stride >= row && stride * height <= bytes.size());
    for (int y = 0; y < image.height(); ++y)
        check(std::memcmp(image.constScanLine(y), bytes.constData() + y * stride, size_t(row)) == 0);
    return 0;
}
