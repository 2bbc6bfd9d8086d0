// Installing on Linux: the downloaded AppImage takes the place of the running one and is started;
// the new instance waits for the old one to end.
#include "update/install.h"

#include "core/logger.h"
#include "core/paths.h"
#include "core/process.h"
#include "service/atomic_file.h"
#include "update/update.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictrove::update {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("update"));
}

void make_executable(const QString &path)
{
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        throw InstallError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

}  // namespace

bool process_exists(qint64 pid)
{
    // A signal test without effect: only "no such process" means it has ended.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

QString replace_appimage(const QString &downloaded, const QString &current)
{
    // A link to the AppImage stays a link: the file it points to is the one replaced.
    const QString target = resolved(current);
    make_executable(downloaded);
    if (resolved(downloaded) != target) {
        QString error;
        if (!replace_file_atomically(downloaded, target, &error))
            throw InstallError(target + QStringLiteral(": ") + error);
    }
    make_executable(target);
    return target;
}

void install(const QString &path)
{
    QString current = qEnvironmentVariable("APPIMAGE");
    if (current.isEmpty())
        current = executable_path();
    log().info(QStringLiteral("Ersetze %1 durch %2 und starte neu").arg(current, QFileInfo(path).fileName()));
    const QString target = replace_appimage(path, current);
    QProcessEnvironment env = launch_env();
    env.insert(WAIT_PID_VARIABLE, QString::number(::getpid()));
    if (const auto error = spawn_detached(target, {}, env))
        throw InstallError(*error);
}

std::optional<qint64> wait_for_previous(int timeout_ms, const std::function<bool()> &ready)
{
    const QString value = qEnvironmentVariable(qPrintable(WAIT_PID_VARIABLE));
    // No child of this instance may inherit it.
    qunsetenv(qPrintable(WAIT_PID_VARIABLE));
    if (!is_wait_pid(value, ::getpid()) || platform_key() != QLatin1String("linux"))
        return std::nullopt;
    const qint64 pid = value.toLongLong();
    QElapsedTimer clock;
    clock.start();
    bool got_ready = !ready;
    while (clock.elapsed() < timeout_ms && process_exists(pid)) {
        if (!got_ready)
            got_ready = ready();
        QThread::msleep(WAIT_POLL_MS);
    }
    return pid;
}

void hold_running_mutex() { }

}  // namespace pictrove::update
