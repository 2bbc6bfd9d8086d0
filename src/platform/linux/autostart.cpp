// Autostart on Linux: an XDG autostart entry; an AppImage is started from a copy in ~/.local/bin,
// so that the entry does not depend on where the user keeps the downloaded file.
#include "platform/autostart.h"

#include "capture/sources/sources.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/desktop_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace pictrove::platform {

namespace {

// 1 MiB (1048576 bytes). The cancel flag is read once per piece, so this bounds what is still
// copied after a cancel.
constexpr qint64 COPY_CHUNK = qint64(1) << 20;

Logger logger()
{
    return get_logger(QStringLiteral("platform"));
}

// Describes the current errno, so it belongs directly after the failed system call.
QString system_error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Compares device and inode instead of paths, so a symbolic or hard link to the same file counts
// as the same. False when either file is missing, as before the first copy.
bool same_file(const QString &a, const QString &b)
{
    struct stat sa { };
    struct stat sb { };
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Nanoseconds decide only when the seconds are equal: 100 s + 5 ns is newer than 100 s + 3 ns.
// Equal times are not newer, so a copy that carries its source's time is not made again.
bool newer_than(const struct stat &a, const struct stat &b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Copies the file to `part` with its times, in pieces, so that a cancel ends it soon.
void copy_with_times(const QString &source, const QString &part, const std::atomic_bool *cancelled)
{
    // The times are taken before the first read. If the source is modified during the copy, the
    // copy keeps the older time and the next comparison finds the source newer.
    struct stat info { };
    if (::stat(QFile::encodeName(source).constData(), &info) != 0)
        throw DesktopFileError(source + QStringLiteral(": ") + system_error());
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw DesktopFileError(source + QStringLiteral(": ") + in.errorString());
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DesktopFileError(part + QStringLiteral(": ") + out.errorString());
    QByteArray buffer;
    while (!in.atEnd()) {
        if (cancelled && cancelled->load())
            throw DesktopFileError(QStringLiteral("Kopie abgebrochen"));
        buffer = in.read(COPY_CHUNK);
        // read() gives an empty array on an error as well as at the end; only atEnd() tells them
        // apart, and without this check a failing read could loop forever.
        if (buffer.isEmpty() && !in.atEnd())
            throw DesktopFileError(source + QStringLiteral(": ") + in.errorString());
        if (out.write(buffer) != buffer.size())
            throw DesktopFileError(part + QStringLiteral(": ") + out.errorString());
    }
    // Buffered data must reach the file before the times are set, since a later write would move
    // the modification time to now.
    if (!out.flush())
        throw DesktopFileError(part + QStringLiteral(": ") + out.errorString());
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out.handle(), times) != 0)
        throw DesktopFileError(part + QStringLiteral(": ") + system_error());
    out.close();
    // close() returns nothing, so a failure in it shows only in error().
    if (out.error() != QFileDevice::NoError)
        throw DesktopFileError(part + QStringLiteral(": ") + out.errorString());
}

// Brings the running AppImage into the copy when the copy is missing or older. A failed copy
// leaves no ".part" file behind.
void appimage_copy_for(const QString &source, const std::atomic_bool *cancelled)
{
    const QString target = AutostartManager::appimage_copy();
    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir))
        throw DesktopFileError(QStringLiteral("Ordner kann nicht angelegt werden: ") + dir);
    // Started from the copy itself: nothing to do.
    if (same_file(source, target))
        return;
    struct stat source_info { };
    struct stat target_info { };
    if (::stat(QFile::encodeName(source).constData(), &source_info) != 0)
        throw DesktopFileError(source + QStringLiteral(": ") + system_error());
    const bool have_copy = ::stat(QFile::encodeName(target).constData(), &target_info) == 0;
    // A source with the same or an older time leaves the copy alone, so starting an older AppImage
    // does not replace a newer copy.
    if (have_copy && !newer_than(source_info, target_info))
        return;
    logger().info(QStringLiteral("Autostart: kopiere ") + source + QStringLiteral(" nach ") + target);
    // The part file lies in the target's folder, so the rename stays on one file system and swaps
    // the copy in one step. The mode is set before that, so the target is executable as soon as it
    // appears.
    const QString part = target + QStringLiteral(".part");
    try {
        copy_with_times(source, part, cancelled);
        set_mode(part, MODE_0755);
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
            throw DesktopFileError(target + QStringLiteral(": ") + system_error());
    } catch (...) {
        // A cancel arrives here as an exception too. The previous copy is still intact, because
        // only the rename touches it.
        QFile::remove(part);
        throw;
    }
}

// Picks the command by how the program runs: Flatpak first, then AppImage, else the plain launch
// command. Throws when a path does not fit into an entry or the AppImage copy fails or is
// cancelled.
QString exec_line(const std::atomic_bool *cancelled)
{
    if (in_flatpak())
        return QStringLiteral("flatpak run ") + exec_argument(qEnvironmentVariable("FLATPAK_ID"));
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    // A variable that names no existing file is ignored and the launch command is used.
    if (!appimage.isEmpty() && QFileInfo(appimage).isFile()) {
        // A copy whose path cannot stand in the entry is not made at all.
        const QString exec = exec_argument(AutostartManager::appimage_copy(), true);
        appimage_copy_for(appimage, cancelled);
        return exec;
    }
    const auto [program, arguments] = launch_command();
    return exec_command(QStringList {program} + arguments, true);
}

}  // namespace

// Also creates the folder, so the path getters and is_autostart_enabled do so as well.
QString AutostartManager::autostart_dir()
{
    const QString dir = QDir(xdg_config_home()).filePath(QStringLiteral("autostart"));
    QDir().mkpath(dir);
    return dir;
}

QString AutostartManager::autostart_file()
{
    return QDir(autostart_dir()).filePath(AUTOSTART_FILE_NAME);
}

QString AutostartManager::legacy_file()
{
    return QDir(autostart_dir()).filePath(LEGACY_AUTOSTART_FILE_NAME);
}

QString AutostartManager::appimage_copy()
{
    return QDir::homePath() + QStringLiteral("/.local/bin/") + APPIMAGE_COPY_NAME;
}

// A legacy entry counts as enabled, which is why enabling and disabling both deal with that file
// too.
bool AutostartManager::is_autostart_enabled()
{
    return QFileInfo::exists(autostart_file()) || QFileInfo::exists(legacy_file());
}

bool AutostartManager::enable_autostart(const std::atomic_bool *cancelled)
{
    try {
        // Built before anything is written: a failed or cancelled AppImage copy throws here and
        // leaves the existing entries as they were.
        const QString exec = exec_line(cancelled);
        const QString path = autostart_file();
        write_file(path,
            entry_text({
                           QStringLiteral("[Desktop Entry]"),
                           QStringLiteral("Type=Application"),
                           QStringLiteral("Name=Pictrove Desktop"),
                           QStringLiteral("Comment=Screenshot tool with upload functionality"),
                           QStringLiteral("Exec=") + exec,
                           QStringLiteral("Icon=camera-photo"),
                           QStringLiteral("Terminal=false"),
                           QStringLiteral("Categories=Utility;Graphics;"),
                           QStringLiteral("StartupNotify=false"),
                           QStringLiteral("X-GNOME-Autostart-enabled=true"),
                       })
                .toUtf8());
        // Runs even when write_file found the content unchanged and wrote nothing, so a lost mode
        // is restored.
        set_mode(path, MODE_0755);
        // Comes last, so a failed write does not cost the user a working legacy entry. With both
        // files left in place the program would be started by two entries.
        remove_file(legacy_file());
        logger().info(QStringLiteral("Autostart enabled: ") + path);
        return true;
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Failed to enable autostart: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Entries that do not exist are no error, so disabling twice succeeds both times.
bool AutostartManager::disable_autostart()
{
    try {
        for (const QString &path : {autostart_file(), legacy_file()}) {
            if (remove_file(path))
                logger().info(QStringLiteral("Autostart disabled: ") + path);
        }
        return true;
    } catch (const std::exception &e) {
        logger().error(QStringLiteral("Failed to disable autostart: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Does nothing while autostart is off. Otherwise the entry follows the running build, and a newer
// AppImage is copied again; the result is dropped because enable_autostart logs its own failures.
void AutostartManager::refresh(const std::atomic_bool *cancelled)
{
    // Only the program's own file: a legacy entry alone is rewritten when the user switches.
    if (QFileInfo::exists(autostart_file()))
        enable_autostart(cancelled);
}

}  // namespace pictrove::platform
