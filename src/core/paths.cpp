#include "core/paths.h"

#include "core/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pictrove {

namespace {

QString env_or_empty(const char *name)
{
    return qEnvironmentVariable(name);
}

// The data folder holds the log (with every text put on the clipboard) and the tokens when the
// credential store fails: it is its owner's alone, also when an older version made it open to
// others. Windows folders in the profile inherit the user's own access rights.
void make_private_dir(const QString &dir)
{
#ifdef Q_OS_WIN
    QDir().mkpath(dir);
#else
    const QByteArray path = QFile::encodeName(dir);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        ::mkdir(path.constData(), S_IRWXU);
    } else if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(path.constData(), S_IRWXU);
    }
#endif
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
    QString base = env_or_empty("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    const QString dir = QDir(base).filePath(QStringLiteral("pictrove"));
#endif
    make_private_dir(dir);
    return dir;
}

QString log_path()
{
    return QDir(data_dir()).filePath(QStringLiteral("pictrove.log"));
}

QString executable_path()
{
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (n > 0 && n < std::size(buffer))
        return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
#else
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n > 0)
        return QString::fromLocal8Bit(buffer, int(n));
#endif
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return {};
}

QString resource_dir()
{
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
        if (!system_libs.contains(lib) && QFileInfo(lib).isDir())
            return lib;
#endif
    }
    return {};
}

}  // namespace pictrove
