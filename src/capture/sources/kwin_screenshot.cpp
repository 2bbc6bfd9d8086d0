#include "capture/sources/kwin_screenshot.h"

#include "capture/sources/dbus_values.h"
#include "core/constants.h"
#include "core/environment.h"

#ifdef Q_OS_UNIX
#include "capture/sources/kwin_pipe.h"
#endif

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFileInfo>
#include <QList>
#include <QVariant>

#include <cmath>
#include <cstring>
#include <limits>

namespace pictrove::kwin {

namespace {

const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int PROBE_TIMEOUT_MS = 3000;
constexpr int REPLY_TIMEOUT_MS = 10000;

// A private connection to the session bus for one call, closed again when it goes out of scope.
// It follows the current DBUS_SESSION_BUS_ADDRESS rather than the address of the first call.
class BusConnection {
public:
    BusConnection()
    {
        static QAtomicInteger<quint64> counter;
        name_ = QStringLiteral("pictrove-kwin-%1").arg(counter.fetchAndAddRelaxed(1));
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        connection_.emplace(address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                                              : QDBusConnection::connectToBus(address, name_));
    }
    ~BusConnection()
    {
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    QDBusConnection &operator*() { return *connection_; }
    QDBusConnection *operator->() { return &*connection_; }

private:
    QString name_;
    std::optional<QDBusConnection> connection_;
};

QVariantMap reply_map(const QDBusMessage &reply)
{
    QVariantMap result;
    const QList<QVariant> args = reply.arguments();
    if (args.isEmpty())
        return result;
    QVariantMap raw;
    const QVariant first = args.first();
    if (first.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument arg = qvariant_cast<QDBusArgument>(first);
        if (arg.currentType() == QDBusArgument::MapType)
            raw = qdbus_cast<QVariantMap>(arg);
    } else if (first.metaType() == QMetaType::fromType<QVariantMap>()) {
        raw = first.toMap();
    }
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        result.insert(it.key(), unwrap(it.value()));
    return result;
}

// An integer of the reply, or the default when it is missing; a value that is no integer (or
// does not fit) gives nothing.
std::optional<qint64> integer(const QVariantMap &info, const QString &key, qint64 fallback)
{
    const auto it = info.constFind(key);
    if (it == info.cend())
        return fallback;
    if (it->metaType() == QMetaType::fromType<double>() || it->metaType() == QMetaType::fromType<float>()) {
        // Only whole numbers in range; a conversion of anything else would be undefined.
        const double value = it->toDouble();
        if (!std::isfinite(value) || std::abs(value) > 1e15 || value != std::trunc(value))
            return std::nullopt;
        return static_cast<qint64>(value);
    }
    bool ok = false;
    const qlonglong value = it->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The number of bytes one row of `width` pixels takes in `format`, or nothing for formats an image
// cannot be built over without more information (a colour table) or that Qt does not know.
std::optional<qint64> row_bytes(qint64 format, qint64 width)
{
    if (format <= QImage::Format_Indexed8 || format >= QImage::NImageFormats)
        return std::nullopt;
    // The bits a pixel takes in memory: QPixelFormat's bitsPerPixel counts only the used ones
    // (12 for RGB444, which takes 16), so it is asked of a tiny image instead.
    const int depth = QImage(1, 1, static_cast<QImage::Format>(format)).depth();
    if (depth <= 0)
        return std::nullopt;
    return (width * depth + 7) / 8;
}

KWinError incomplete(qint64 received, qint64 width, qint64 height)
{
    return KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                         .arg(received)
                         .arg(width)
                         .arg(height));
}

// The number of bytes the described image takes, or nothing when it cannot be built safely.
std::optional<qint64> expected_bytes(const QVariantMap &info)
{
    const auto width = integer(info, QStringLiteral("width"), 0);
    const auto height = integer(info, QStringLiteral("height"), 0);
    const auto format = integer(info, QStringLiteral("format"), QImage::Format_ARGB32_Premultiplied);
    if (!width || !height || !format || *width <= 0 || *height <= 0 || *width > MAX_SIDE || *height > MAX_SIDE)
        return std::nullopt;
    // Only now, with the width in range, may the default stride be computed from it.
    const auto stride = integer(info, QStringLiteral("stride"), *width * 4);
    if (!stride)
        return std::nullopt;
    const auto row = row_bytes(*format, *width);
    if (!row || *stride < *row || *stride > MAX_IMAGE_BYTES)
        return std::nullopt;
    const qint64 total = *stride * *height;
    if (total > MAX_IMAGE_BYTES)
        return std::nullopt;
    return total;
}

}  // namespace

QImage image_from_reply(const QVariantMap &info, const QByteArray &data, qint64 received)
{
    const QString type = info.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
    if (type != QLatin1String("raw"))
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: ") + type);
    if (received < 0)
        received = data.size();
    const qint64 width = integer(info, QStringLiteral("width"), 0).value_or(0);
    const qint64 height = integer(info, QStringLiteral("height"), 0).value_or(0);
    const auto needed = expected_bytes(info);
    if (!needed || data.size() < *needed)
        throw incomplete(received, width, height);
    const qint64 stride = *integer(info, QStringLiteral("stride"), width * 4);
    const auto format =
        static_cast<QImage::Format>(*integer(info, QStringLiteral("format"), QImage::Format_ARGB32_Premultiplied));
    // QImage wants row starts on 32-bit boundaries; rows of other lengths are moved into place.
    QImage image;
    if (stride % 4 == 0) {
        image = QImage(reinterpret_cast<const uchar *>(data.constData()), static_cast<int>(width),
            static_cast<int>(height), static_cast<qsizetype>(stride), format)
                    .copy();
    } else {
        image = QImage(static_cast<int>(width), static_cast<int>(height), format);
        if (!image.isNull()) {
            const qsizetype row = static_cast<qsizetype>(*row_bytes(format, width));
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(image.scanLine(y), data.constData() + y * stride, static_cast<size_t>(row));
        }
    }
    if (image.isNull())
        throw incomplete(received, width, height);
    return image;
}

bool available()
{
    if (in_flatpak())
        return false;
    BusConnection bus;
    if (!bus->isConnected())
        return false;
    QDBusMessage probe = QDBusMessage::createMethodCall(SERVICE, PATH, PROPERTIES, QStringLiteral("Get"));
    probe << INTERFACE << QStringLiteral("Version");
    const QDBusMessage reply = bus->call(probe, QDBus::Block, PROBE_TIMEOUT_MS);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QImage capture(const QString &kind, const QString &screen)
{
    QVariantMap options {
        {QStringLiteral("include-cursor"), false},
        {QStringLiteral("native-resolution"), true},
    };
    QString method = QStringLiteral("CaptureWorkspace");
    if (kind == QLatin1String("screen")) {
        method = QStringLiteral("CaptureScreen");
    } else if (kind == QLatin1String("window")) {
        method = QStringLiteral("CaptureActiveWindow");
        options.insert(QStringLiteral("include-decoration"), true);
    }

    BusConnection bus;
    if (!bus->isConnected())
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus: ") + bus->lastError().message());
#ifdef Q_OS_UNIX
    if (!(bus->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus: ") +
            QStringLiteral("der Bus reicht keine Dateideskriptoren weiter"));

    detail::Pipe pipe;
    QDBusMessage reply;
    {
        // The call, its arguments and the descriptor object all hold copies of the write end:
        // they must be gone before the read can see the end of the data.
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
        QDBusUnixFileDescriptor write_end(pipe.write_end());
        if (kind == QLatin1String("screen"))
            call << screen;
        call << options << QVariant::fromValue(write_end);
        reply = bus->call(call, QDBus::Block, REPLY_TIMEOUT_MS);
    }
    pipe.close_write();

    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        QString text = reply.errorMessage();
        if (text.isEmpty())
            text = name;
        if (name.contains(QLatin1String("NoAuthorized")) || name.contains(QLatin1String("NotAuthorized")) ||
            text.contains(QLatin1String("authorized"), Qt::CaseInsensitive))
            throw KWinError(
                QStringLiteral("KWin erlaubt Pictrove die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht)."));
        throw KWinError(QStringLiteral("KWin lehnt ab: ") + text);
    }
    const QVariantMap info = reply_map(reply);
    reply = QDBusMessage();
    const detail::PipeData data = detail::read_all(pipe.read_end(), READ_TIMEOUT_S, expected_bytes(info).value_or(0));
    return image_from_reply(info, data.data, data.received);
#else
    Q_UNUSED(screen);
    throw KWinError(
        QStringLiteral("Keine Verbindung zum Session-Bus: ") + QStringLiteral("KWin gibt es auf diesem System nicht"));
#endif
}

namespace {

// A value with the escapes of every desktop-entry string, so that a backslash survives and a line
// break cannot end the entry's line. KWin compares the Exec path after this unescaping only.
QString entry_value(const QString &text)
{
    QString value;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

}  // namespace

QString desktop_entry(const QString &executable, const std::optional<QString> &icon)
{
    const QStringList lines {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + APP_NAME,
        QStringLiteral("Exec=\"") + entry_value(executable) + QLatin1Char('"'),
        QStringLiteral("Icon=") + entry_value(icon ? *icon : APP_ID),
        QStringLiteral("NoDisplay=true"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("X-KDE-DBUS-Restricted-Interfaces=") + INTERFACE,
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<QString> running_executable()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

}  // namespace pictrove::kwin
