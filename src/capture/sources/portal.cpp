/*
 * Gets one screenshot over D-Bus: screenshot() invents a token, derives the request's object path
 * from it, subscribes a ResponseWaiter to that path and only then sends the call. A local event
 * loop runs until the signal or a timer ends it. parse_response() reduces the signal's arguments
 * to a code and a map, and response_file() turns those into a local path or a PortalError. The
 * image is loaded from that path before the file is deleted.
 */
#include "capture/sources/portal.h"

#include "capture/sources/dbus_values.h"
#include "capture/sources/portal_response.h"
#include "core/logger.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <limits>

namespace pictrove::portal {

namespace {

// 64 random bits become 16 hex digits. With the prefix the token holds only letters, digits and an
// underscore, as an element of a D-Bus object path must.
QString new_token()
{
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    return QStringLiteral("pictrove_") + QString::fromLatin1(bytes.toHex());
}

// A whole number of any integer type, or nothing.
std::optional<qint64> whole_number(const QVariant &value)
{
    // The switch is on the stored type because QVariant's own conversions would also accept
    // strings, booleans and fractions, which yield nothing here.
    switch (value.metaType().id()) {
    case QMetaType::UChar: return value.value<uchar>();
    case QMetaType::Short: return value.value<short>();
    case QMetaType::UShort: return value.value<ushort>();
    case QMetaType::Int: return value.toInt();
    case QMetaType::UInt: return value.toUInt();
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // Beyond this limit the cast to a signed type would give a negative number.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    default: return std::nullopt;
    }
}

}  // namespace

namespace detail {

Response parse_response(const QList<QVariant> &arguments)
{
    Response response;
    if (!arguments.isEmpty()) {
        // A rejected value leaves the default code 2 in place: 4294967295 is a whole number but
        // does not fit an int, so it reads as 2, not as -1.
        const std::optional<qint64> code = whole_number(unwrap(arguments.at(0)));
        if (code && *code >= 0 && *code <= std::numeric_limits<int>::max())
            response.code = int(*code);
    }
    if (arguments.size() > 1) {
        const QVariant second = arguments.at(1);
        // QtDBus hands over a nested map still marshalled, as a QDBusArgument; arguments built in
        // the program may hold a plain QVariantMap. Both forms are accepted.
        if (second.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument arg = qvariant_cast<QDBusArgument>(second);
            // The type is checked before the cast, so an argument of another shape is not
            // demarshalled as a map and the results stay empty.
            if (arg.currentType() == QDBusArgument::MapType)
                response.results = qdbus_cast<QVariantMap>(arg);
        } else if (second.metaType() == QMetaType::fromType<QVariantMap>()) {
            response.results = second.toMap();
        }
    }
    return response;
}

QString response_file(const std::optional<Response> &response)
{
    // Empty means that the event loop ended without the waiter having stored a signal.
    if (!response)
        throw PortalError(QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    if (response->code == 1)
        throw PortalError(QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
    const auto uri = response->results.constFind(QStringLiteral("uri"));
    // Success needs both code 0 and a "uri" entry, so code 0 without one also ends here, reported
    // as answer 0.
    if (response->code != 0 || uri == response->results.cend())
        throw PortalError(QStringLiteral("Das Portal lieferte kein Bild (Antwort %1).").arg(response->code));
    return file_from_uri(unwrap(*uri).toString());
}

}  // namespace detail

std::optional<QDBusConnection> bus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        QDBusConnection connection = QDBusConnection::sessionBus();
        if (!connection.isConnected())
            return std::nullopt;
        return connection;
    }
    // The name depends on the address: the same address finds its open connection again, while a
    // changed variable leads to another connection.
    const QString name = QStringLiteral("pictrove-portal-%1").arg(qHash(address));
    {
        // A connection of this name that lost its bus is replaced by a fresh one.
        const QDBusConnection existing(name);
        // connectToBus() returns an existing connection of the same name, even a dead one, so the
        // name has to be freed first.
        if (!existing.isConnected())
            QDBusConnection::disconnectFromBus(name);
    }
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected())
        return std::nullopt;
    return connection;
}

bool available()
{
    const auto connection = bus();
    if (!connection)
        return false;
    QDBusConnectionInterface *daemon = connection->interface();
    if (!daemon)
        return false;
    // This only asks whether the name has an owner at the moment; it does not start the service. A
    // failed query counts as not available.
    const QDBusReply<bool> reply = daemon->isServiceRegistered(SERVICE);
    return reply.isValid() && reply.value();
}

// For ":1.42" and the token "pictrove_ab" the result ends in "/request/1_42/pictrove_ab". The
// portal builds the path by the same rule, so it is known before the call is made.
QString request_path(const QString &unique_name, const QString &token)
{
    QString sender = unique_name;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString file_from_uri(const QString &uri)
{
    const QUrl url(uri);
    if (url.scheme() != QLatin1String("file"))
        throw PortalError(QStringLiteral("Unerwartete Antwort des Portals: ") + uri);
    return url.path(QUrl::FullyDecoded);
}

QImage screenshot(int timeout_ms)
{
    auto connection = bus();
    if (!connection)
        throw PortalError(QStringLiteral("Kein Session-Bus erreichbar."));

    const QString token = new_token();
    QEventLoop loop;
    // The waiter keeps a bare pointer to the loop, so the loop is declared first and destroyed
    // last.
    detail::ResponseWaiter waiter(&loop);
    const QString request = request_path(connection->baseService(), token);
    const QString signal = QStringLiteral("Response");
    // Subscribing comes before the call, because the portal may answer quickly and a signal sent
    // before the subscription would be lost.
    if (!connection->connect(SERVICE, request, REQUEST, signal, &waiter, SLOT(handle(QDBusMessage))))
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));

    try {
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SCREENSHOT, QStringLiteral("Screenshot"));
        const QVariantMap options {
            {QStringLiteral("handle_token"), token},
            {QStringLiteral("interactive"), false},
        };
        call << QString() << options;
        const QDBusMessage reply = connection->call(call, QDBus::Block);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            throw PortalError(QStringLiteral("Portal lehnt ab: ") + text);
        }
        // If the answer is already here, the loop must not start: a quit() from before exec() has
        // no effect, and the wait would last the whole timeout.
        if (!waiter.response) {
            QTimer timer;
            timer.setSingleShot(true);
            // A coarse timer may be off by 5 percent, which is 3 s at 60000 ms.
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            // The time counts from here, after the blocking call has returned, so the call's own
            // duration comes on top.
            timer.start(timeout_ms);
            loop.exec();
        }
    } catch (...) {
        // The request path is used once, so the subscription ends on the error path as well as on
        // the normal one.
        connection->disconnect(SERVICE, request, REQUEST, signal, &waiter, SLOT(handle(QDBusMessage)));
        throw;
    }
    connection->disconnect(SERVICE, request, REQUEST, signal, &waiter, SLOT(handle(QDBusMessage)));

    const QString path = detail::response_file(waiter.response);
    const QImage image(path);
    if (image.isNull())
        throw PortalError(QStringLiteral("Bild des Portals nicht lesbar: ") + path);
    QFile file(path);
    // The pixels are already in memory, so a file that cannot be removed is only logged and the
    // capture still succeeds.
    if (!file.remove())
        get_logger(QStringLiteral("portal")).debug(QStringLiteral("Portal-Datei bleibt liegen: ") + file.errorString());
    return image;
}

}  // namespace pictrove::portal
