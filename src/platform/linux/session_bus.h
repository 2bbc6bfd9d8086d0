// One short exchange with the session bus on a connection of its own.
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>

#include <optional>

namespace pictrove::platform {

// A private connection to the session bus named in DBUS_SESSION_BUS_ADDRESS at the time it is
// made (the per-user bus socket when that is unset), closed again when it goes out of scope.
class SessionBusConnection {
public:
    SessionBusConnection();
    ~SessionBusConnection();
    SessionBusConnection(const SessionBusConnection &) = delete;
    SessionBusConnection &operator=(const SessionBusConnection &) = delete;

    bool connected() const { return connection_ && connection_->isConnected(); }
    // The connection itself, for signal matching; only when connected().
    QDBusConnection &connection() { return *connection_; }
    // Why it is not connected.
    QString error() const
    {
        return connection_ ? connection_->lastError().message() : QStringLiteral("keine Sitzungs-D-Bus");
    }

    struct Outcome {
        enum Kind {
            Reply,       // a normal method reply
            ErrorReply,  // the peer or the bus answered with an error
            Failed,      // no answer in time, connection lost, or the call could not be made
        };
        Kind kind = Failed;
        QDBusMessage reply;
        QString error;  // the error's text for ErrorReply and Failed
    };

    // Sends the call and waits at most `timeout_ms` for its answer.
    Outcome call(const QDBusMessage &message, int timeout_ms);

private:
    QString name_;
    std::optional<QDBusConnection> connection_;
};

}  // namespace pictrove::platform
