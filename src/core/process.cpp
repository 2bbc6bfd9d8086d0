/*
 * Prepares environments, looks programs up and starts them in two ways: run_program waits for the
 * child and collects its output, while spawn_detached lets it go and reports only whether it
 * started. clean_subprocess_env gathers the bundle's directories and passes them to
 * clean_environment, which filters the environment it is given and reads no global state. The same
 * cleaned environment serves the PATH lookup and the child, so a program is not picked from the
 * bundle by mistake. Nothing is shared between calls.
 */
#include "core/process.h"

#include "core/constants.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <vector>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pictrove {

namespace {

// Path-list variables that packagers point into their bundle, in the order they are cleaned.
const QStringList PATH_VARS = {
    QStringLiteral("LD_LIBRARY_PATH"),
    QStringLiteral("LD_PRELOAD"),
    QStringLiteral("PATH"),
    QStringLiteral("PYTHONHOME"),
    QStringLiteral("PYTHONPATH"),
    QStringLiteral("XDG_DATA_DIRS"),
    QStringLiteral("QT_PLUGIN_PATH"),
    QStringLiteral("PERLLIB"),
    QStringLiteral("GSETTINGS_SCHEMA_DIR"),
    QStringLiteral("GTK_PATH"),
    QStringLiteral("GTK_EXE_PREFIX"),
    QStringLiteral("GTK_DATA_PREFIX"),
    QStringLiteral("GDK_PIXBUF_MODULE_FILE"),
    QStringLiteral("GIO_MODULE_DIR"),
    QStringLiteral("FONTCONFIG_PATH"),
    QStringLiteral("FONTCONFIG_FILE"),
};

// Removed whatever their value once clean_environment cleans at all; APPIMAGE is also one of the
// conditions that start the cleaning.
const QStringList BUNDLE_MARKERS = {
    QStringLiteral("APPIMAGE"), QStringLiteral("APPDIR"), QStringLiteral("ARGV0"), QStringLiteral("OWD")};

QChar list_separator()
{
#ifdef Q_OS_WIN
    return QLatin1Char(';');
#else
    return QLatin1Char(':');
#endif
}

bool is_executable_file(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

QProcessEnvironment clean_environment(const QProcessEnvironment &env, const QStringList &bundle_prefixes, bool packaged)
{
    QProcessEnvironment out = env;
    // Without any sign of a bundle the copy goes back untouched, so even a variable whose name
    // ends in _ORIG survives.
    if (!env.contains(QStringLiteral("APPIMAGE")) && bundle_prefixes.isEmpty() && !packaged)
        return out;
    for (const QString &name : PATH_VARS) {
        const QString orig_name = name + QStringLiteral("_ORIG");
        QString value;
        // A saved _ORIG value wins over the current one and is filtered like it; the _ORIG name
        // itself is not passed on.
        if (out.contains(orig_name)) {
            value = out.value(orig_name);
            out.remove(orig_name);
        } else if (out.contains(name)) {
            value = out.value(name);
        } else {
            continue;
        }
        QStringList kept;
        // With the prefix /tmp/app, "/tmp/app/lib:/usr/lib" becomes "/usr/lib"; empty entries are
        // dropped as well.
        for (const QString &item : value.split(list_separator(), Qt::SkipEmptyParts)) {
            bool bundled = false;
            for (const QString &prefix : bundle_prefixes)
                bundled = bundled || item.startsWith(prefix);
            if (!bundled)
                kept << item;
        }
        // Removed rather than set to an empty string, so that the child sees the variable as
        // unset; an empty _ORIG value ends here too.
        if (kept.isEmpty())
            out.remove(name);
        else
            out.insert(name, kept.join(list_separator()));
    }
    for (const QString &marker : BUNDLE_MARKERS)
        out.remove(marker);
    return out;
}

QProcessEnvironment clean_subprocess_env()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList prefixes;
    const QString appdir = env.value(QStringLiteral("APPDIR"));
    // An empty prefix must stay out of the list: every entry starts with the empty string, so all
    // of them would be dropped.
    if (!appdir.isEmpty())
        prefixes << appdir;
    const QString own_libs = bundled_library_dir();
    if (!own_libs.isEmpty())
        prefixes << own_libs;
    return clean_environment(env, prefixes, PACKAGED);
}

QString find_program(const QString &name, const QProcessEnvironment &env)
{
    if (name.isEmpty())
        return {};
    // A name with a separator skips the PATH; a relative one is resolved against the current
    // directory.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return is_executable_file(name) ? QFileInfo(name).absoluteFilePath() : QString();
    const QStringList dirs = env.value(QStringLiteral("PATH")).split(list_separator(), Qt::SkipEmptyParts);
#ifdef Q_OS_WIN
    QStringList candidates = {name};
    // A name with a dot is taken as complete. "tool" is tried as tool.com, tool.exe, tool.bat and
    // tool.cmd when PATHEXT is unset, all of them in one directory before the next directory.
    if (!name.contains(QLatin1Char('.'))) {
        candidates = {};
        for (const QString &ext : env.value(QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE;.BAT;.CMD"))
                                      .split(QLatin1Char(';'), Qt::SkipEmptyParts))
            candidates << name + ext.toLower();
    }
#else
    const QStringList candidates = {name};
#endif
    for (const QString &dir : dirs) {
        for (const QString &candidate : candidates) {
            const QString path = QDir(dir).filePath(candidate);
            if (is_executable_file(path))
                return QFileInfo(path).absoluteFilePath();
        }
    }
    return {};
}

// The limit counts anew for the start and for the run, and a killed child gets up to two more
// seconds to be reaped.
ProcessResult run_program(const QString &program, const QStringList &arguments, int timeout_ms,
    const QProcessEnvironment &env, const QByteArray &input)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    // With no input the child reads end of file at once instead of waiting on an open pipe.
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeout_ms)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    if (!input.isEmpty()) {
        process.write(input);
        // The child sees end of input only after the channel is closed; a program that reads to
        // the end would otherwise run into the limit.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(timeout_ms)) {
        // waitForFinished also returns false for a process that has already ended, so the state
        // decides whether this was a timeout.
        result.timed_out = process.state() != QProcess::NotRunning;
        if (result.timed_out) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // After a timeout exit_code stays -1 and crashed stays false, so the kill is not reported as a
    // crash; the output so far is kept.
    if (!result.timed_out) {
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exit_code = process.exitCode();
    }
    return result;
}

#ifndef Q_OS_WIN
// Forks twice: the middle process exits and is reaped here, and the orphaned grandchild becomes
// the program, so it never turns into a zombie of this process. execve does not search the PATH,
// so `program` has to be a path.
std::optional<QString> spawn_detached(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<QByteArray> arg_storage;
    arg_storage.push_back(QFile::encodeName(program));
    for (const QString &arg : arguments)
        arg_storage.push_back(arg.toLocal8Bit());
    // These pointers lead into arg_storage, which must stay alive and unchanged until execve; envp
    // depends on env_storage in the same way.
    std::vector<char *> argv;
    for (QByteArray &arg : arg_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env_storage;
    for (const QString &entry : env.toStringList())
        env_storage.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int status_pipe[2];
    // Close-on-exec makes the pipe the success signal: a working exec closes the write end and the
    // parent reads end of file.
    if (pipe2(status_pipe, O_CLOEXEC) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));

    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        close(status_pipe[0]);
        close(status_pipe[1]);
        return QString::fromLocal8Bit(std::strerror(err));
    }
    if (child == 0) {
        close(status_pipe[0]);
        // The middle process leads the new session, so the grandchild, which is no leader, cannot
        // acquire a controlling terminal by opening one.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        // Close every inherited descriptor but the status pipe, which closes itself on exec.
        const unsigned keep = unsigned(status_pipe[1]);
        bool closed = true;
#ifdef SYS_close_range
        // With the status pipe on 7 the two calls close 3 to 6 and everything from 8 up. On 3 the
        // first range would run from 3 to 2, which the kernel rejects, so it is skipped.
        if (keep > 3)
            closed = syscall(SYS_close_range, 3u, keep - 1, 0u) == 0;
        closed = closed && syscall(SYS_close_range, keep + 1, ~0u, 0u) == 0;
#else
        closed = false;
#endif
        if (!closed) {
            // Reached when the system call is unavailable or fails; the cap keeps a huge or
            // unlimited descriptor limit from costing millions of calls.
            const long limit = sysconf(_SC_OPEN_MAX);
            const int max_fd = limit > 0 && limit < 65536 ? int(limit) : 65536;
            for (int fd = 3; fd < max_fd; ++fd) {
                if (fd != status_pipe[1])
                    close(fd);
            }
        }
        // An ignored signal stays ignored across exec, so the default is restored for the new
        // program.
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        // execve returns only on failure; the reason goes to the parent through the pipe.
        const int err = errno;
        ssize_t ignored = write(status_pipe[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    // The parent's own write end has to go first, or the read below would never see end of file.
    close(status_pipe[1]);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) { }
    int exec_errno = 0;
    ssize_t n;
    do {
        n = read(status_pipe[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    close(status_pipe[0]);
    // A complete errno means exec failed. End of file alone is ambiguous: exec worked or the
    // second fork failed, which the middle process's exit status tells apart.
    if (n == sizeof exec_errno)
        return QString::fromLocal8Bit(std::strerror(exec_errno));
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
        return QStringLiteral("fork fehlgeschlagen");
    return std::nullopt;
}
#else
std::optional<QString> spawn_detached(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}
#endif

}  // namespace pictrove
