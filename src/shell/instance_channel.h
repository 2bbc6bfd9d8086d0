// The running program and a second start: the second one asks the first, over a local socket
// that only the user can reach, to show its window, as users expect from a menu entry.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace pictrove {

// The socket's name: beside the single-instance lock in the runtime folder (with the user id in
// the name when that folder is the shared temporary one); on Windows a pipe named for the user.
QString instance_socket_name();

class InstanceChannel : public QObject {
    Q_OBJECT

public:
    explicit InstanceChannel(QObject *parent = nullptr);

    // Listens for later starts; the caller holds the single-instance lock, so a socket left by
    // a crashed instance is replaced. False when the socket cannot be made.
    bool listen(const QString &name = instance_socket_name());

signals:
    // A later start asked for the window.
    void show_requested();

private:
    void accept_pending();

    QLocalServer *server_ = nullptr;
};

// Asks the running instance to show its window; true when it took the request.
bool ask_running_instance_to_show(const QString &name = instance_socket_name(), int timeout_ms = 2000);

}  // namespace pictrove
