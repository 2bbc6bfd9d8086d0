#include "shell/screenshot_files.h"

#include "core/constants.h"
#include "core/filenames.h"
#include "core/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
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
    const QString partial = target_info.absolutePath() + QStringLiteral("/.") + target_info.fileName() +
        QStringLiteral(".") + random_name_part() + QStringLiteral(".part");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return out.errorString();
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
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
    if (!out.flush()) {
        const QString error = out.errorString();
        out.remove();
        return error;
    }
    out.setPermissions(in.permissions());
    const QFileInfo source_info(source);
    out.setFileTime(source_info.lastModified(), QFileDevice::FileModificationTime);
    out.setFileTime(source_info.lastRead(), QFileDevice::FileAccessTime);
    out.close();
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        QFile::remove(partial);
        return QStringLiteral("%1 kann nicht ersetzt werden").arg(target);
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return QStringLiteral("%1 kann nicht geschrieben werden").arg(target);
    }
    return {};
}

QString ScreenshotFileManager::save_screenshot(
    const QString &source, const QString &folder, const QString &pattern, const QString &title)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        const QString message = QStringLiteral("Invalid save directory: ") + folder;
        log().warning(message);
        throw InvalidSaveDirError(message);
    }
    const QString name = format_screenshot_filename(pattern, title);
    const QString target = QDir(folder).filePath(name);
    const QString parent = QFileInfo(target).absolutePath();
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

QString create_temp_screenshot_file()
{
    // Qt gives an empty path when the temporary folder does not exist; never fall back to the
    // working folder.
    const QString base = QDir::tempPath();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return {};
    const QDir temp(base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = temp.filePath(QStringLiteral("tmp") + random_name_part() + SCREENSHOT_EXTENSION);
#ifdef Q_OS_WIN
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            file.close();
            return path;
        }
#else
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
#endif
    }
    return {};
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
