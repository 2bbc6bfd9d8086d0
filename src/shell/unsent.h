// Captures whose upload failed: kept in "unsent" in the data folder instead of being deleted,
// so that no capture is lost, until they are sent again (the tray's entry) or grow old.
#pragma once

#include <QDateTime>
#include <QString>

namespace pictrove {

inline constexpr int UNSENT_MAX_FILES = 50;
inline constexpr int UNSENT_MAX_DAYS = 7;

// The folder, "unsent" in the data folder, created with mode 0700; empty when it cannot be had.
QString unsent_dir();

// Whether a path lies in the unsent folder.
bool is_unsent(const QString &path);

// Moves a capture file into the unsent folder (under its own name, or with "-2", ... when that
// is taken) and drops what has grown too old or too many. Returns the new path, or empty when
// the file could not be kept (it is then left where it was).
QString keep_unsent(const QString &path);

// Removes kept captures older than UNSENT_MAX_DAYS, then the oldest beyond UNSENT_MAX_FILES.
void prune_unsent(const QDateTime &now = QDateTime::currentDateTime());

// The newest kept capture, or empty when there is none.
QString newest_unsent();

}  // namespace pictrove
