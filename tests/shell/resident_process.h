// The built program as a real process in the headless desktop: a private configuration and
// runtime folder per test, a signed-in account in it, starting and stopping the program.
#pragma once

#include "service/account.h"
#include "service/token_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace pictrove::testing {

inline const QString BINARY = QStringLiteral(PICTROVE_BINARY);

// One private configuration and runtime folder shared by the processes of a test.
struct Sandbox {
    QTemporaryDir config;
    // Short: the second-start socket lives here, and socket paths are limited to about 100 bytes
    // (the nested test desktops make the temporary folder's path long).
    QTemporaryDir runtime {QStringLiteral("/tmp/pictrove-rt-XXXXXX")};

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        e.remove(QStringLiteral("PICTROVE_WAIT_PID"));
        e.insert(QStringLiteral("PICTROVE_TOKEN_STORE"), QStringLiteral("file"));
        return e;
    }
    QString log() const
    {
        QFile f(config.filePath(QStringLiteral("pictrove/pictrove.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString lock_file() const { return runtime.filePath(QStringLiteral("pictrove-desktop.lock")); }
    // A signed-in account as a finished sign-in leaves it, its token in the token file: the
    // program starts in the tray.
    bool sign_in(const QString &upload_url = QStringLiteral("https://ombrelo.test/api/upload")) const
    {
        pictrove::Account account;
        account.server = QStringLiteral("https://ombrelo.test");
        account.account = QStringLiteral("Mara");
        account.upload_url = upload_url;
        account.token_ref = QStringLiteral("0123456789abcdef0123456789abcdef");
        QDir().mkpath(config.filePath(QStringLiteral("pictrove")));
        QFile f(config.filePath(QStringLiteral("pictrove/account.json")));
        QFile tokens(config.filePath(QStringLiteral("pictrove/tokens.json")));
        return f.open(QIODevice::WriteOnly) && f.write(pictrove::account_file_text(account)) > 0 &&
            tokens.open(QIODevice::WriteOnly) &&
            tokens.write(pictrove::token_file_text({{account.token_ref, QStringLiteral("zugang")}})) > 0;
    }
};

// Starts the program (or another copy of it) with the sandbox's environment or a given one.
inline std::unique_ptr<QProcess> start_program(const Sandbox &box, const QStringList &args = {},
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
