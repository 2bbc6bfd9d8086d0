/*
 * Keeps failed captures as plain files in one folder, with the modification time as their only
 * order. keep_unsent() moves a file in and then prunes; prune_unsent() and newest_unsent() work
 * from the same oldest-first list. Only unsent_dir(), which keep_unsent() calls, creates the
 * folder; the rest cope with its absence.
 */
#include "shell/unsent.h"

#include "core/logger.h"
#include "core/paths.h"
#include "service/atomic_file.h"
#include "shell/screenshot_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

// The kept captures, oldest first.
QFileInfoList kept_files(const QString &dir)
{
    // QDir::Time alone puts the newest first; Reversed turns that round.
    return QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
}

}  // namespace

QString unsent_dir()
{
    const QString dir = QDir(data_dir()).filePath(QStringLiteral("unsent"));
    return make_private_folder(dir) ? dir : QString();
}

bool is_unsent(const QString &path)
{
    const QString dir = QDir(data_dir()).filePath(QStringLiteral("unsent"));
    // Compares the parent folder as text, so a file in a subfolder does not count.
    return !path.isEmpty() && QFileInfo(path).absolutePath() == QFileInfo(dir).absoluteFilePath();
}

QString keep_unsent(const QString &path)
{
    const QString dir = unsent_dir();
    if (dir.isEmpty() || !QFileInfo(path).isFile())
        return {};
    const QString target = create_new_file(dir, QFileInfo(path).fileName());
    if (target.isEmpty())
        return {};
    // One rename on the same file system; the capture folder is usually elsewhere (the runtime
    // folder), then a copy that replaces the reserved name as a whole.
    QString error;
    if (!replace_file_atomically(path, target, &error)) {
        error = copy_file_with_metadata(path, target);
        if (!error.isEmpty()) {
            // Otherwise newest_unsent() could offer the empty or partial file.
            QFile::remove(target);
            log().error(QStringLiteral("Aufnahme nicht gesichert: ") + error);
            return {};
        }
        QFile::remove(path);
    }
    log().info(QStringLiteral("Nicht gesendete Aufnahme gesichert: ") + target);
    prune_unsent();
    return target;
}

void prune_unsent(const QDateTime &now)
{
    const QString dir = QDir(data_dir()).filePath(QStringLiteral("unsent"));
    if (!QFileInfo(dir).isDir())
        return;
    QFileInfoList files = kept_files(dir);
    const QDateTime oldest = now.addDays(-UNSENT_MAX_DAYS);
    qsizetype left = files.size();
    for (const QFileInfo &file : files) {
        // With 53 files, two of them too old, those two go first, then one more to reach 50. A
        // failed removal leaves `left` unchanged, so while over the limit the next file goes
        // instead.
        if (file.lastModified() >= oldest && left <= UNSENT_MAX_FILES)
            continue;
        if (QFile::remove(file.absoluteFilePath())) {
            --left;
            log().info(QStringLiteral("Alte nicht gesendete Aufnahme entfernt: ") + file.fileName());
        }
    }
}

QString newest_unsent()
{
    const QString dir = QDir(data_dir()).filePath(QStringLiteral("unsent"));
    if (!QFileInfo(dir).isDir())
        return {};
    const QFileInfoList files = kept_files(dir);
    return files.isEmpty() ? QString() : files.last().absoluteFilePath();
}

}  // namespace pictrove
