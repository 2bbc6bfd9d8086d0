// Installing a downloaded release and the hand-over between the old and the new instance: the
// installer on Windows, the replaced AppImage on Linux, the wait of the new instance for the old
// one, and the named mutex that tells other processes an instance runs.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pictrove::update {

inline const QString WINDOWS_MUTEX = QStringLiteral("PictroveDesktop.Running");
inline const QString WAIT_PID_VARIABLE = QStringLiteral("PICTROVE_WAIT_PID");
// How long a new instance waits for the one it replaces.
inline constexpr int WAIT_FOR_PREVIOUS_MS = 15000;
inline constexpr int WAIT_POLL_MS = 200;

// A downloaded release that cannot be prepared or started, with the system's reason.
class InstallError : public std::runtime_error {
public:
    explicit InstallError(const QString &message) : std::runtime_error(message.toStdString()) { }
};

// "Pictrove-Update.log" in the temporary folder.
QString installer_log();
// The installer's switches, in order: silent, no message boxes, no restart, "/update=1" and the log.
QStringList installer_arguments(const QString &log_path);
// A command line as Windows programs split it again: each argument quoted where needed.
QString windows_command_line(const QString &program, const QStringList &arguments);
// An environment as CreateProcess takes it: "NAME=value" entries sorted by name without regard
// to case, each ended by a NUL, and one more NUL at the end.
std::wstring windows_environment_block(const QProcessEnvironment &env);

// The environment of the new version: that of every child process, without the hand-over
// variable of this start.
QProcessEnvironment launch_env();

// Starts the new version from the downloaded file and returns at once; the caller quits
// afterwards. Windows runs the installer; Linux puts the file in place of the running AppImage
// (links resolved, mode 0755, one atomic rename) and starts it with PICTROVE_WAIT_PID. Throws
// InstallError.
void install(const QString &path);

// Linux: moves `downloaded` onto the file `current` names (after resolving links) with mode 0755
// and gives the path that was replaced. Throws InstallError.
QString replace_appimage(const QString &downloaded, const QString &current);

// Whether `value` names a process (a decimal number above 0) other than this one.
bool is_wait_pid(const QString &value, qint64 own_pid);

// Called before the single-instance lock is taken. Removes PICTROVE_WAIT_PID from this process's
// environment in every case; on Linux, when it names another process, waits until that process
// has ended or `timeout_ms` passed. `ready`, when given, is tried every round until it gives true
// (the new instance takes the lock as soon as the old one lets go of it, while it goes on waiting
// for the old process to end). Gives the previous instance's process id when this start is a
// hand-over.
std::optional<qint64> wait_for_previous(int timeout_ms = WAIT_FOR_PREVIOUS_MS, const std::function<bool()> &ready = {});

// Whether a process of that id exists (Linux; elsewhere false).
bool process_exists(qint64 pid);

// Windows: creates the named mutex WINDOWS_MUTEX once per process and holds it until the end.
// Elsewhere nothing.
void hold_running_mutex();

}  // namespace pictrove::update
