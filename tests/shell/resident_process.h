// The built program as a real process in the headless desktop: a private configuration and
// runtime folder per test, starting and stopping it, and its log.
#pragma once

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace pictrove::testing {

inline const QString BINARY = QStringLiteral(PICTROVE_BINARY);

// One private configuration and runtime folder shared by the processes of a test.
struct Sandbox {
    QTemporaryDir config;
    QTemporaryDir runtime;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        e.remove(QStringLiteral("PICTROVE_WAIT_PID"));
        return e;
    }
    QString log() const
    {
        QFile f(config.filePath(QStringLiteral("pictrove/pictrove.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

inline std::unique_ptr<QProcess> start(const Sandbox &box, const QStringList &args = {},
    const QString &program = BINARY, const QProcessEnvironment &env = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env.isEmpty() ? box.env() : env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(program, args);
    p->waitForStarted(5000);
    return p;
}

inline bool window_shown(const QString &title)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^") + title + QStringLiteral("$")});
    xdotool.waitForFinished(5000);
    return !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

inline void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

}  // namespace pictrove::testing
