// Client of the desktop portal's GlobalShortcuts interface: a thread that opens one portal
// session, binds the program's hotkey slots in it, reports activations and the keys the system
// holds, and keeps the session open while it runs.
#pragma once

#include "capture/sources/portal.h"
#include "core/errors.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

namespace pictrove::portal_shortcuts {

inline const QString SERVICE = portal::SERVICE;
inline const QString PATH = portal::PATH;
inline const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString REQUEST = portal::REQUEST;
inline const QString SESSION = QStringLiteral("org.freedesktop.portal.Session");
inline const QString REGISTRY = QStringLiteral("org.freedesktop.host.portal.Registry");
inline constexpr int RESPONSE_TIMEOUT_S = 120;
inline constexpr int CALL_TIMEOUT_MS = 10000;
inline constexpr int SHORT_CALL_TIMEOUT_MS = 5000;
inline constexpr int PROBE_TIMEOUT_MS = 3000;
// How often the thread looks at `running` while it waits.
inline constexpr int POLL_MS = 500;

PICTROVE_USER_ERROR(ShortcutsError);

// One slot to bind: its identifier ("capture-{i}"), description and key name.
struct Shortcut {
    QString id;
    QString description;
    QString key;
};

// The portal offers global shortcuts (it answers the interface's "version" property).
bool available();

// The XDG trigger for a key name, or nothing.
std::optional<QString> trigger(const QString &name);

// A fresh request token: "pictrove_" and 16 lower-case hexadecimal digits.
QString request_token();

class PortalShortcuts : public QThread {
    Q_OBJECT

public:
    struct Options {
        // The longest wait for a request's answer.
        int response_timeout_ms = RESPONSE_TIMEOUT_S * 1000;
        // The exact key KDE holds for a slot (identifier, description); nothing when KDE cannot
        // tell. By default KDE's shortcut service under the session's token.
        std::function<std::optional<QString>(const QString &, const QString &)> read_key;
        // The session token; by default the program's stable one.
        QString session_token;
    };

    explicit PortalShortcuts(QList<Shortcut> shortcuts);
    PortalShortcuts(QList<Shortcut> shortcuts, Options options);
    ~PortalShortcuts() override;

    const QList<Shortcut> &shortcuts() const { return shortcuts_; }
    bool running() const { return running_; }
    QString session() const;

    // Ends the session and waits at most STOP_WAIT_MS for the thread. True when it ended.
    bool stop();
    static constexpr int STOP_WAIT_MS = 2000;

signals:
    void activated(const QString &id);
    void failed(const QString &message);
    void changed(const QMap<QString, QString> &keys);

protected:
    void run() override;

private:
    struct Session;
    friend struct Session;

    QList<Shortcut> shortcuts_;
    Options options_;
    std::atomic<bool> running_ {true};
    mutable QMutex session_mutex_;
    QString session_;
};

}  // namespace pictrove::portal_shortcuts
