/*
 * Lets a second start of the program ask the running one to show itself. The running side listens
 * on a local socket, answers the expected request and emits show_requested. The other side sends
 * that request and reports whether the answer came back. Both have to use the same socket name.
 */
#include "shell/instance_channel.h"

#include "core/logger.h"
#include "shell/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace pictrove {

namespace {

const QByteArray SHOW_REQUEST = "show\n";
const QByteArray ACCEPTED = "ok\n";
constexpr int REQUEST_WAIT_MS = 2000;

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("main"));
    return logger;
}

}  // namespace

QString instance_socket_name()
{
#ifdef Q_OS_WIN
    QString user = qEnvironmentVariable("USERNAME");
    user.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("pictrove-desktop-") + user;
#else
    const QString dir = lock_dir();
    // When the socket is not in the user's own runtime directory, others may use the same place,
    // so the user id goes into the name: id 1000 gives "pictrove-desktop-1000.sock".
    const bool shared =
        qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty() || dir != qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString name =
        shared ? QStringLiteral("pictrove-desktop-%1.sock").arg(::getuid()) : QStringLiteral("pictrove-desktop.sock");
    return QDir(dir).filePath(name);
#endif
}

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent) { }

bool InstanceChannel::listen(const QString &name)
{
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed run would make listen() fail on Unix. The removal does not
    // ask whether someone still listens there, so call this only once no other instance is
    // running.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        log().warning(QStringLiteral("Kein Kanal für weitere Starts: ") + server_->errorString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept_pending);
    return true;
}

void InstanceChannel::accept_pending()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that sends nothing, or something else, is dropped after a while.
        QTimer::singleShot(REQUEST_WAIT_MS, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Reads up to one byte more than the request's five, so "show" and its newline
            // followed by anything else does not compare equal.
            const QByteArray data = socket->read(SHOW_REQUEST.size() + 1);
            if (data == SHOW_REQUEST) {
                socket->write(ACCEPTED);
                socket->flush();
                emit show_requested();
            }
            // Closes only after the pending answer has been written, unlike abort().
            socket->disconnectFromServer();
        });
    }
}

bool ask_running_instance_to_show(const QString &name, int timeout_ms)
{
    // Qt's sockets want an application object; a second start has none yet.
    std::unique_ptr<QCoreApplication> own;
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name_arg[] = "pictrove";
        static char *argv[] = {name_arg, nullptr};
        own = std::make_unique<QCoreApplication>(argc, argv);
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(SHOW_REQUEST);
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray answer;
    // The answer may arrive in pieces. The timeout applies to each wait, not to the whole
    // exchange.
    while (answer.size() < ACCEPTED.size() && socket.waitForReadyRead(timeout_ms))
        answer += socket.readAll();
    return answer.startsWith(ACCEPTED);
}

}  // namespace pictrove
