// Installing on Windows: the downloaded installer runs silently on its own, and a named mutex
// tells it (and every other process) that an instance is running.
#include "update/install.h"

#include "core/logger.h"

#include <QDir>

#include <mutex>

#include <windows.h>

namespace pictrove::update {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("update"));
}

QString last_error_text()
{
    const DWORD code = GetLastError();
    wchar_t *buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = n > 0 ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    if (buffer)
        LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Fehler %1").arg(code);
    return text;
}

}  // namespace

QString replace_appimage(const QString &, const QString &)
{
    throw InstallError(QStringLiteral("Unter Windows gibt es kein AppImage"));
}

void install(const QString &path)
{
    const QString program = QDir::toNativeSeparators(path);
    const QString command = windows_command_line(program, installer_arguments(installer_log()));
    log().info(QStringLiteral("Starte Installer: ") + command);

    std::wstring command_line = command.toStdWString();
    const std::wstring application = program.toStdWString();
    std::wstring environment = windows_environment_block(launch_env());
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // Detached from this program: its own process group, no console, no inherited handles.
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, environment.data(),
            nullptr, &startup, &process))
        throw InstallError(last_error_text());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::optional<qint64> wait_for_previous(int, const std::function<bool()> &)
{
    // The installer replaces the files on Windows; the old instance quits by itself.
    qunsetenv(qPrintable(WAIT_PID_VARIABLE));
    return std::nullopt;
}

bool process_exists(qint64)
{
    return false;
}

void hold_running_mutex()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Not owned at creation and never waited on: the handle only marks a running instance
        // until the process ends.
        const std::wstring name = WINDOWS_MUTEX.toStdWString();
        HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!handle)
            log().warning(QStringLiteral("Mutex nicht angelegt: ") + last_error_text());
    });
}

}  // namespace pictrove::update
