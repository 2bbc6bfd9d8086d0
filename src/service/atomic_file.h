// Replacing a file as a whole: a temporary file in the same folder, then a rename over the old one,
// so that a crash or a full disk never leaves a truncated file behind.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace pictrove {

// Writes what is buffered for an open file and waits until the system has it on disk.
bool sync_file(QFile &file);

// Renames `from` onto `to` in one step, replacing a file of that name; both must lie on one file
// system. Returns false and sets `error` when it failed.
bool replace_file(const QString &from, const QString &to, QString *error = nullptr);

// Writes `data` to `path` atomically. The temporary file is readable and writable by its owner
// only from the moment it exists, so a private file is never visible to others, not even empty.
// Returns false and sets `error` when it failed; the old file is then left as it was.
bool write_file_atomically(const QString &path, const QByteArray &data, QString *error = nullptr);

}  // namespace pictrove
