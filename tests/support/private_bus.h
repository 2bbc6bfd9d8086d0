// Child processes and the one private session bus of the tests (capture sources, KWin, portal,
// notifications, clipboard).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>

namespace pictrove::testing {

// Polls `ready` every 20 ms until it holds or `timeout_ms` pass.
inline bool wait_for(const std::function<bool()> &ready, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A program the test started. It gets SIGKILL when the test process dies, so that nothing
// outlives a crashed or killed test; stop() ends it by its process id, politely first.
class Child {
public:
    Child(QString program, QStringList arguments, QProcessEnvironment env, QString log_path)
        : program_(std::move(program)),
          arguments_(std::move(arguments)),
          env_(std::move(env)),
          log_path_(std::move(log_path))
    { }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Empty when the program runs, else why not.
    QString start()
    {
        process_ = std::make_unique<QProcess>();
        process_->setProgram(program_);
        process_->setArguments(arguments_);
        process_->setProcessEnvironment(env_);
        process_->setStandardInputFile(QProcess::nullDevice());
        process_->setStandardOutputFile(log_path_.isEmpty() ? QProcess::nullDevice() : log_path_);
        process_->setStandardErrorFile(log_path_.isEmpty() ? QProcess::nullDevice() : log_path_, QIODevice::Append);
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_->start();
        if (!process_->waitForStarted(5000))
            return program_ + QStringLiteral(": ") + process_->errorString();
        return {};
    }

    qint64 pid() const { return process_ ? process_->processId() : 0; }

    bool running() const
    {
        if (!process_ || process_->state() == QProcess::NotRunning)
            return false;
        return !process_->waitForFinished(0);
    }

    void stop(int grace_ms = 3000)
    {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(grace_ms)) {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        process_.reset();
    }

    QString log() const
    {
        QFile file(log_path_);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(4000)) : QString();
    }

private:
    QString program_;
    QStringList arguments_;
    QProcessEnvironment env_;
    QString log_path_;
    std::unique_ptr<QProcess> process_;
};

// A session bus of the test's own, its socket and configuration in `folder` (a temporary folder
// of its own when none is given). It starts no service by activation: whatever a test talks to,
// it starts itself, and it can stop it by its process id.
class PrivateBus {
public:
    explicit PrivateBus(const QString &folder = {}) : folder_(folder.isEmpty() ? own_.path() : folder) { }

    // Empty when the bus runs, else why not.
    QString start()
    {
        QDir().mkpath(folder_ + QStringLiteral("/services"));
        socket_ = folder_ + QStringLiteral("/bus");
        QFile config(folder_ + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path=%1</listen>\n"
                           "  <servicedir>%2/services</servicedir>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n")
                .arg(socket_, folder_)
                .toUtf8());
        config.close();
        daemon_ = std::make_unique<Child>(QStringLiteral("dbus-daemon"),
            QStringList {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--nopidfile")},
            QProcessEnvironment::systemEnvironment(), folder_ + QStringLiteral("/dbus.log"));
        if (QString error = daemon_->start(); !error.isEmpty())
            return error;
        if (!wait_for([this] { return QFileInfo::exists(socket_); }, 10000))
            return QStringLiteral("dbus-daemon did not open its socket: ") + daemon_->log();
        return {};
    }

    bool running() const { return daemon_ && daemon_->running(); }
    QString address() const { return QStringLiteral("unix:path=") + socket_; }

    // A connection of the test's own to this bus.
    QDBusConnection connection()
    {
        const QString name = QStringLiteral("test-") + socket_;
        QDBusConnection c = QDBusConnection::connectToBus(address(), name);
        return c;
    }

    bool has_owner(const QString &service)
    {
        QDBusConnection c = connection();
        if (!c.isConnected() || !c.interface())
            return false;
        const QDBusReply<bool> reply = c.interface()->isServiceRegistered(service);
        return reply.isValid() && reply.value();
    }

    bool wait_for_owner(const QString &service, int timeout_ms)
    {
        return wait_for([&] { return has_owner(service); }, timeout_ms);
    }

    // The process id of the owner of `service`, or 0.
    qint64 owner_pid(const QString &service)
    {
        QDBusConnection c = connection();
        if (!c.isConnected() || !c.interface())
            return 0;
        const QDBusReply<uint> reply = c.interface()->servicePid(service);
        return reply.isValid() ? reply.value() : 0;
    }

    // The process ids of every client of this bus but this process.
    QList<qint64> client_pids()
    {
        QList<qint64> pids;
        QDBusConnection c = connection();
        if (!c.isConnected() || !c.interface())
            return pids;
        const QDBusReply<QStringList> names = c.interface()->registeredServiceNames();
        for (const QString &name : names.value()) {
            if (!name.startsWith(QLatin1Char(':')))
                continue;
            const QDBusReply<uint> pid = c.interface()->servicePid(name);
            if (pid.isValid() && pid.value() != uint(QCoreApplication::applicationPid()) && !pids.contains(pid.value()))
                pids.append(pid.value());
        }
        return pids;
    }

    void stop()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test-") + socket_);
        if (daemon_)
            daemon_->stop();
        daemon_.reset();
    }
    ~PrivateBus() { stop(); }

private:
    QTemporaryDir own_;
    QString folder_;
    QString socket_;
    std::unique_ptr<Child> daemon_;
};

}  // namespace pictrove::testing
