// Notifications on Linux: the desktop's notification service over D-Bus (which also works inside
// a Flatpak), then notify-send.
#include "platform/linux/session_bus.h"
#include "platform/platform.h"

#include "core/environment.h"
#include "core/logger.h"
#include "core/process.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <exception>

namespace pictrove::platform {

namespace {

constexpr int NOTIFY_TIMEOUT_MS = 3000;
// notify-send normally returns at once; the limit only keeps a stuck one from blocking the
// caller for good (it may wait for the bus to start a notification service).
constexpr int NOTIFY_SEND_LIMIT_MS = 30000;

const QString NOTIFICATIONS_SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString NOTIFICATIONS_INTERFACE = QStringLiteral("org.freedesktop.Notifications");

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

// Whether the notification service reads markup in bodies ("body-markup" among its capabilities).
bool reads_markup(SessionBusConnection &bus)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, QStringLiteral("GetCapabilities"));
    const SessionBusConnection::Outcome outcome = bus.call(call, NOTIFY_TIMEOUT_MS);
    if (outcome.kind != SessionBusConnection::Outcome::Reply || outcome.reply.arguments().isEmpty())
        return false;
    return outcome.reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

// The arguments of Notify, signature "susssasa{sv}i".
QVariantList notify_arguments(const QString &title, const QString &message, int timeout_ms)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), APP_ID);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    return {
        NOTIFICATION_APP_NAME,
        QVariant::fromValue<uint>(0),
        in_flatpak() ? APP_ID : NOTIFICATION_ICON,
        title,
        message,
        QStringList(),
        hints,
        timeout_ms,
    };
}

QStringList notify_send_arguments(const QString &title, const QString &message, int timeout_ms)
{
    return {
        QStringLiteral("--app-name=") + NOTIFICATION_APP_NAME,
        QStringLiteral("--icon=") + NOTIFICATION_ICON,
        QStringLiteral("--urgency=") + NOTIFICATION_URGENCY,
        QStringLiteral("--expire-time=") + QString::number(timeout_ms),
        // A title or message that begins with a dash is text, not an option.
        QStringLiteral("--"),
        title,
        message,
    };
}

bool notify_over_dbus(const QString &title, const QString &message, int timeout_ms)
{
    try {
        SessionBusConnection bus;
        if (!bus.connected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, QStringLiteral("Notify"));
        // A recognised text or a server's error page must not turn into markup (or hide in it).
        call.setArguments(notify_arguments(title, reads_markup(bus) ? markup_escaped(message) : message, timeout_ms));
        const SessionBusConnection::Outcome outcome = bus.call(call, NOTIFY_TIMEOUT_MS);
        switch (outcome.kind) {
        case SessionBusConnection::Outcome::Reply:
            logger().info(QStringLiteral("Desktop notification sent: ") + title);
            return true;
        case SessionBusConnection::Outcome::ErrorReply: return false;
        case SessionBusConnection::Outcome::Failed:
            logger().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: ") + outcome.error);
            return false;
        }
    } catch (const std::exception &e) {
        logger().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool notify_with_notify_send(const QString &title, const QString &message, int timeout_ms)
{
    try {
        const QProcessEnvironment env = clean_subprocess_env();
        const QString program = find_program(QStringLiteral("notify-send"), env);
        if (program.isEmpty()) {
            logger().warning(QStringLiteral("notify-send not available"));
            return false;
        }
        // notify-send cannot tell whether the service reads markup; nearly every one does.
        const ProcessResult result = run_program(
            program, notify_send_arguments(title, markup_escaped(message), timeout_ms), NOTIFY_SEND_LIMIT_MS, env);
        if (!result.started || result.timed_out) {
            const QString why = result.started
                ? QStringLiteral("notify-send antwortete nicht innerhalb von %1 ms").arg(NOTIFY_SEND_LIMIT_MS)
                : result.error;
            logger().error(QStringLiteral("Desktop notification failed: ") + why);
            return false;
        }
        // Its exit status says little: some versions fail after the notification was shown.
        logger().info(QStringLiteral("Desktop notification sent: ") + title);
        return true;
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Desktop notification failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace

QString tray_message_text(const QString &text)
{
    // What Qt asks before it gives a tray icon to the StatusNotifierItem host, whose messages
    // then go to the notification service.
    try {
        SessionBusConnection bus;
        if (!bus.connected())
            return text;
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
        const SessionBusConnection::Outcome outcome = bus.call(call, NOTIFY_TIMEOUT_MS);
        if (outcome.kind != SessionBusConnection::Outcome::Reply || outcome.reply.arguments().isEmpty())
            return text;
        const QVariant value = qvariant_cast<QDBusVariant>(outcome.reply.arguments().first()).variant();
        return value.toBool() ? markup_escaped(text) : text;
    } catch (const std::exception &) {
        return text;
    }
}

bool notify_system(const QString &title, const QString &message, int timeout_ms)
{
    return notify_over_dbus(title, message, timeout_ms) || notify_with_notify_send(title, message, timeout_ms);
}

}  // namespace pictrove::platform
