// Screenshot file names from the user's pattern.
#pragma once

#include <QDateTime>
#include <QString>

namespace pictrove {

inline const QString DEFAULT_SCREENSHOT_TITLE = QStringLiteral("Screenshot");

// The file name for a capture: the placeholders <yyyy> <yy> <MM> <dd> <hh> <mm> <ss> of the
// local time, then <title> (the title, or "Screenshot" when it is empty). Placeholders are
// case-sensitive; unknown ones stay as they are and no suffix is added.
//
// The result is a relative path that stays inside the folder it is joined to: folder parts of
// the pattern are kept as sub-folders, but empty, "." and ".." parts and a leading root or drive
// are dropped. A pattern that leaves no name at all gives the default pattern's name.
QString format_screenshot_filename(const QString &pattern, const QString &title = DEFAULT_SCREENSHOT_TITLE);

// The same at a given instant.
QString format_screenshot_filename(const QString &pattern, const QString &title, const QDateTime &when);

}  // namespace pictrove
