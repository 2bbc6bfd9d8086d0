// Replacing a file as a whole: a temporary file in the same folder, then a rename over the old one,
// so that a crash or a full disk never leaves a truncated file behind.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace pictrove {

// Writes what is buffered for an open file and waits until the system has it on disk.
bool sync_file(QFile &file);

// Writes `data` to `path` atomically. The temporary file is readable and writable by its owner
// only from the moment it exists, so a private file is never visible to others, not even empty.
// Returns false and sets `error` when it failed; the old file is then left as it was.
bool write_file_atomically(const QString &path, const QByteArray &data, QString *error = nullptr);

// Puts the finished file `from` in the place of `to` in one step (a rename over it, on Windows
// MoveFileEx with write-through): `to` is either the old or the new file, never missing. Both
// must be on the same file system. Returns false and sets `error` when it failed; `to` is then
// left as it was and `from` is not removed.
bool replace_file_atomically(const QString &from, const QString &to, QString *error = nullptr);

}  // namespace pictrove
