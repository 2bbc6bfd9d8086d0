/*
 * Works out the program's folders from environment variables, the home folder and the place of the
 * running executable. Data and log paths build on the configuration folder, and asking for either
 * creates the folder. Icon and font paths build on resource_dir, which in a packaged build depends
 * on executable_path and otherwise points into the source tree.
 */
#include "core/paths.h"

#include "core/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace pictrove {

namespace {

QString env_or_empty(const char *name)
{
    return qEnvironmentVariable(name);
}

// A relative value does not count: the XDG rules ask for it to be ignored.
QString xdg_folder(const char *name, const QString &fallback)
{
    const QString value = env_or_empty(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallback;
}

}  // namespace

QString data_dir()
{
#ifdef Q_OS_WIN
    QString base = env_or_empty("APPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    const QString dir = QDir(base).filePath(QStringLiteral("Pictrove"));
#else
    const QString dir = QDir(xdg_config_home()).filePath(QStringLiteral("pictrove"));
#endif
    // mkpath also succeeds when the folder is already there; its result is not passed on, so
    // callers notice a failure only when they use the path.
    QDir().mkpath(dir);
    return dir;
}

QString log_path()
{
    return QDir(data_dir()).filePath(QStringLiteral("pictrove.log"));
}

QString xdg_config_home()
{
    return xdg_folder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString xdg_data_home()
{
    return xdg_folder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString executable_path()
{
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A return value equal to the buffer size means the path was cut off, so only a smaller one
    // counts.
    if (n > 0 && n < std::size(buffer))
        return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
#else
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating zero; the length n marks the end of the path.
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n > 0)
        return QString::fromLocal8Bit(buffer, int(n));
#endif
    // applicationFilePath needs an application object, so without one the result is empty.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return {};
}

QString resource_dir()
{
    // Outside a template the branch not taken is still compiled, so the names used in both must be
    // defined in either kind of build.
    if constexpr (PACKAGED) {
        // The packaged build installs icons/ and fonts/ beside its executable's prefix.
        const QDir exe_dir = QFileInfo(executable_path()).absoluteDir();
#ifdef Q_OS_WIN
        return exe_dir.absolutePath();
#else
        return QDir::cleanPath(
            exe_dir.absoluteFilePath(QStringLiteral("../") + QStringLiteral(PICTROVE_DATA_INSTALL_DIR)));
#endif
    }
    return QDir::cleanPath(QStringLiteral(PICTROVE_SOURCE_DIR) + QStringLiteral("/resources"));
}

QString icon_path(const QString &name)
{
    return QDir(resource_dir()).filePath(QStringLiteral("icons/") + name);
}

QString font_path(const QString &name)
{
    return QDir(resource_dir()).filePath(QStringLiteral("fonts/") + name);
}

std::pair<QString, QStringList> launch_command()
{
    return {executable_path(), {}};
}

QString bundled_library_dir()
{
    if constexpr (PACKAGED) {
#ifndef Q_OS_WIN
        // A self-contained bundle keeps its libraries in lib/ beside bin/; a build installed
        // into the system's own folders has none of its own.
        const QDir exe_dir = QFileInfo(executable_path()).absoluteDir();
        const QString lib = QDir::cleanPath(exe_dir.absoluteFilePath(QStringLiteral("../lib")));
        static const QStringList system_libs = {
            QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib"), QStringLiteral("/lib")};
        // An executable in /usr/bin gives /usr/lib, which is the system's, so the result is empty;
        // /opt/app/bin gives /opt/app/lib if that folder exists.
        if (!system_libs.contains(lib) && QFileInfo(lib).isDir())
            return lib;
#endif
    }
    return {};
}

}  // namespace pictrove
