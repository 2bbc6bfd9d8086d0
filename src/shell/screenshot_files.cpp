/*
 * Puts captures on disk in two ways. save_screenshot() copies a finished file into the user's
 * folder through a hidden partial file that then replaces the target. The temporary files are
 * instead reserved empty in a private folder: capture_file_name() turns the pattern into one plain
 * name and create_new_file() claims it, counting up while names are taken. save_screenshot()
 * reports failure by an exception, the other functions by their return value or a log entry.
 */
#include "shell/screenshot_files.h"

#include "core/constants.h"
#include "core/filenames.h"
#include "core/logger.h"
#include "core/paths.h"
#include "service/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("utils"));
}

QString random_name_part()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    QString out;
    // bounded() excludes its upper limit, and the -1 leaves out the terminating zero of the array:
    // 37 characters, indexes 0 to 36.
    for (int i = 0; i < 8; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

}  // namespace

QString copy_file_with_metadata(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    const QFileInfo target_info(target);
    // Beside the target, so that the swap stays within one folder: /a/shot.png is written as
    // /a/.shot.png.x7_k2m9q.part, for example.
    const QString partial = target_info.absolutePath() + QStringLiteral("/.") + target_info.fileName() +
        QStringLiteral(".") + random_name_part() + QStringLiteral(".part");
    QFile out(partial);
    // NewOnly refuses an existing file. Nothing is removed on this path, since a file of that name
    // would not be ours.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return out.errorString();
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            // The text is taken before remove(), which may reset the file's error state.
            const QString error = in.errorString();
            out.remove();
            return error;
        }
        if (n == 0)
            break;
        if (out.write(buffer, n) != n) {
            const QString error = out.errorString();
            out.remove();
            return error;
        }
    }
    // Comes before the swap, so a failure here still leaves an existing target as it was.
    if (!sync_file(out)) {
        const QString error = out.errorString();
        out.remove();
        return error;
    }
    // The metadata follows the last write, because writing would change the modification time
    // again. The file must still be open for setFileTime().
    out.setPermissions(in.permissions());
    const QFileInfo source_info(source);
    out.setFileTime(source_info.lastModified(), QFileDevice::FileModificationTime);
    out.setFileTime(source_info.lastRead(), QFileDevice::FileAccessTime);
    out.close();
    QString error;
    if (!replace_file_atomically(partial, target, &error)) {
        QFile::remove(partial);
        return QStringLiteral("%1 kann nicht geschrieben werden: %2").arg(target, error);
    }
    return {};
}

QString ScreenshotFileManager::save_screenshot(
    const QString &source, const QString &folder, const QString &pattern, const QString &title)
{
    // The base folder has to exist already; only the sub-folders that come from the pattern are
    // created below.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        const QString message = QStringLiteral("Invalid save directory: ") + folder;
        log().warning(message);
        throw InvalidSaveDirError(message);
    }
    const QString name = format_screenshot_filename(pattern, title);
    const QString target = QDir(folder).filePath(name);
    const QString parent = QFileInfo(target).absolutePath();
    // mkpath() also returns true when the folder is already there.
    if (!QDir().mkpath(parent))
        throw SaveFileError(QStringLiteral("Ordner %1 kann nicht angelegt werden").arg(parent));
    const QString error = copy_file_with_metadata(source, target);
    if (!error.isEmpty()) {
        log().error(QStringLiteral("Error saving screenshot: ") + error);
        throw SaveFileError(QStringLiteral("Failed to save screenshot: ") + error);
    }
    log().info(QStringLiteral("Screenshot saved to: ") + target);
    return target;
}

namespace {

// Creates `path` exclusively, empty, readable and writable by the user only. Sets `taken` when
// the name exists already.
bool create_exclusively(const QString &path, bool *taken)
{
    *taken = false;
#ifdef Q_OS_WIN
    // A failed open() would not tell whether the name was taken, so that is asked first.
    if (QFileInfo::exists(path)) {
        *taken = true;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.close();
    return true;
#else
    // O_EXCL lets the system test and create in one step, so two processes cannot both get the
    // same name. The mode applies from the start, leaving no moment with wider access.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    *taken = errno == EEXIST;
    return false;
#endif
}

// A name that is one plain file name on every system: no folder parts, no control characters,
// nothing Windows refuses.
QString plain_file_name(QString name)
{
    // Both separators count on every system: a/b\c.png becomes c.png.
    name = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"|?*").contains(c))
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    // A name made of dots alone ends up empty here; capture_file_name() handles that case.
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

}  // namespace

// Tries the plain name, then numbered ones: shot.png, shot-2.png, up to shot-999.png. Only a taken
// name leads to the next try; with any other failure, such as a missing folder, further names
// would not help and the result is empty.
QString create_new_file(const QString &folder, const QString &name)
{
    const QFileInfo info(name);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The suffix starts at the last dot, so a.b.png splits into a.b and .png.
    const QString stem = name.left(name.size() - suffix.size());
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        const QString path = QDir(folder).filePath(candidate);
        bool taken = false;
        if (create_exclusively(path, &taken))
            return path;
        if (!taken)
            return {};
    }
    return {};
}

QString capture_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // When the runtime folder exists the choice is final: if the private folder cannot be had
    // there, the result is empty and the cache folder is not tried.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString dir = QDir(runtime).filePath(QStringLiteral("pictrove-captures"));
        return make_private_folder(dir) ? dir : QString();
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    const QString program = QDir(cache).filePath(QStringLiteral("pictrove"));
    const QString dir = QDir(program).filePath(QStringLiteral("captures"));
    // The parent comes first, and both levels must be the user's own.
    return make_private_folder(program) && make_private_folder(dir) ? dir : QString();
}

int clean_capture_dir()
{
    const QString dir = capture_dir();
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    // Hidden and system entries are included so that they do not pile up unseen; sub-folders are
    // left alone.
    for (const QFileInfo &entry : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (QFile::remove(entry.absoluteFilePath()))
            ++removed;
        else
            log().warning(QStringLiteral("Temporäre Datei nicht gelöscht: ") + entry.absoluteFilePath());
    }
    if (removed > 0)
        log().info(QStringLiteral("%1 liegen gebliebene Aufnahmedateien entfernt").arg(removed));
    return removed;
}

QString capture_file_name(const QString &pattern, const QDateTime &when)
{
    const QString trimmed = pattern.trimmed();
    QString name = plain_file_name(format_screenshot_filename(
        trimmed.isEmpty() ? DEFAULT_FILENAME_PATTERN : trimmed, DEFAULT_SCREENSHOT_TITLE, when));
    // A pattern may leave nothing usable after cleaning, or just the suffix. The default pattern
    // then supplies the name, for the same instant.
    if (name.isEmpty() || name == QStringLiteral(".png"))
        name = plain_file_name(format_screenshot_filename(DEFAULT_FILENAME_PATTERN, DEFAULT_SCREENSHOT_TITLE, when));
    // The comparison ignores case: shot.PNG stays as it is, while shot.jpg becomes shot.jpg.png.
    if (!name.endsWith(SCREENSHOT_EXTENSION, Qt::CaseInsensitive))
        name += SCREENSHOT_EXTENSION;
    return name;
}

QString create_temp_screenshot_file(const QString &pattern)
{
    const QString dir = capture_dir();
    if (dir.isEmpty())
        return {};
    return create_new_file(dir, capture_file_name(pattern, QDateTime::currentDateTime()));
}

void cleanup_temp_file(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        log().warning(QStringLiteral("Temporäre Datei nicht gelöscht: ") + file.errorString());
}

}  // namespace pictrove
