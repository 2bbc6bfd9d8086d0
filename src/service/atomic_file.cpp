/*
 * Gets a file to disk as a whole by chaining three steps: the bytes go into a temporary file
 * beside the target, are forced to disk, and only then take over the target's name.
 * write_file_atomically drives the other two functions. The order matters: with the rename first,
 * a power loss could leave the target's name on contents that never reached the disk.
 */
#include "service/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#endif

namespace pictrove {

bool sync_file(QFile &file)
{
    // flush() hands Qt's own buffer to the system, and the sync below covers only what the system
    // already has.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool replace_file_atomically(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("Umbenennen fehlgeschlagen (Fehler %1)").arg(GetLastError());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

bool write_file_atomically(const QString &path, const QByteArray &data, QString *error)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // QTemporaryFile creates its file with owner-only permissions.
    QTemporaryFile temp(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX.tmp")));
    // Covers each early return below: the unfinished file disappears together with `temp`.
    temp.setAutoRemove(true);
    if (!temp.open()) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    if (temp.write(data) != data.size() || !sync_file(temp)) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    const QString temp_path = temp.fileName();
    temp.close();
    if (!replace_file_atomically(temp_path, info.absoluteFilePath(), error))
        return false;  // the temporary file is removed with `temp`
    // The data now lives under the target's name, so the destructor has nothing left to remove.
    temp.setAutoRemove(false);
    return true;
}

}  // namespace pictrove
