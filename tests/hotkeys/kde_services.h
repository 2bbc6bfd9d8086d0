// KDE's shortcut service for the tests: the real kglobalaccel5 (on the X display of the headless
// desktop) or the fake of the older method generation, each on a private session bus with a home
// folder of its own.
#pragma once

#include "capture/wayland/test_processes.h"

#include <QDBusMessage>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace pictrove::testing {

inline const QString KGLOBALACCEL_PROGRAM = QStringLiteral("/usr/bin/kglobalaccel5");

class AccelSession {
public:
    // Why the real service cannot run here, or nothing.
    static std::optional<QString> missing_real()
    {
        if (!QFileInfo(KGLOBALACCEL_PROGRAM).isExecutable())
            return QStringLiteral("kglobalaccel5 is not installed (package libkf5globalaccel-bin)");
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return QStringLiteral("no X display for kglobalaccel5 (run inside tests/session/run-headless)");
        return std::nullopt;
    }

    ~AccelSession() { stop(); }

    // Starts a private bus, points this process at it and starts `program` with `args` there.
    QString start(const QString &program, const QStringList &args = {})
    {
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        bus_ = std::make_unique<PrivateBus>(dir_.filePath(QStringLiteral("bus")));
        if (QString error = bus_->start(); !error.isEmpty())
            return error;
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir_.filePath(QStringLiteral("home"));
        QDir().mkpath(home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        service_ = std::make_unique<Child>(program, args, env, dir_.filePath(QStringLiteral("service.log")));
        if (QString error = service_->start(); !error.isEmpty())
            return error;
        if (!bus_->wait_for_owner(QStringLiteral("org.kde.kglobalaccel"), 20000))
            return QStringLiteral("the shortcut service did not come up: ") + service_->log();
        return {};
    }

    // A call to the service from the test itself (as the portal or the system settings would
    // make it).
    QDBusMessage call(const QString &method, const QList<QVariant> &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
            QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
        message.setArguments(args);
        return bus_->connection().call(message, QDBus::Block, 5000);
    }

    PrivateBus &bus() { return *bus_; }
    QString log() const { return service_ ? service_->log() : QString(); }

    void stop()
    {
        if (service_)
            service_->stop();
        service_.reset();
        if (bus_)
            bus_->stop();
        bus_.reset();
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<Child> service_;
};

}  // namespace pictrove::testing
