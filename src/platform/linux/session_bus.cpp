#include "platform/linux/session_bus.h"

#include <QDBusError>
#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace pictrove::platform {

namespace {

// Errors that QtDBus or libdbus produce locally rather than receive from the other side.
bool is_local_failure(const QString &name)
{
    return name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Timeout") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.NoMemory") ||
        name.startsWith(QStringLiteral("org.qtproject."));
}

// The session bus's address; without DBUS_SESSION_BUS_ADDRESS the per-user bus socket, if there
// is one. Never an address that would make libdbus launch a bus of its own, which would outlive
// this process.
QString session_bus_address()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString socket = QDir(runtime).filePath(QStringLiteral("bus"));
    return QFileInfo(socket).exists() ? QStringLiteral("unix:path=") + socket : QString();
}

}  // namespace

SessionBusConnection::SessionBusConnection()
{
    static std::atomic<unsigned> counter {0};
    name_ = QStringLiteral("pictrove-platform-%1").arg(++counter);
    const QString address = session_bus_address();
    if (!address.isEmpty())
        connection_ = QDBusConnection::connectToBus(address, name_);
}

SessionBusConnection::~SessionBusConnection()
{
    connection_.reset();
    QDBusConnection::disconnectFromBus(name_);
}

SessionBusConnection::Outcome SessionBusConnection::call(const QDBusMessage &message, int timeout_ms)
{
    Outcome outcome;
    if (!connected()) {
        outcome.error = error();
        return outcome;
    }
    outcome.reply = connection_->call(message, QDBus::Block, timeout_ms);
    switch (outcome.reply.type()) {
    case QDBusMessage::ReplyMessage: outcome.kind = Outcome::Reply; break;
    case QDBusMessage::ErrorMessage: {
        const QString name = outcome.reply.errorName();
        outcome.kind = is_local_failure(name) ? Outcome::Failed : Outcome::ErrorReply;
        outcome.error = outcome.reply.errorMessage().isEmpty() ? name : outcome.reply.errorMessage();
        break;
    }
    default:
        outcome.kind = Outcome::Failed;
        outcome.error = connection_->lastError().message();
        break;
    }
    return outcome;
}

}  // namespace pictrove::platform
