// Writing freedesktop desktop entries (the program's entry, autostart, the Dolphin service
// menu): values escaped as the entry rules ask, Exec lines that no path can break, and files
// replaced whole.
#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <optional>

namespace pictrove::platform {

// The image types the program's entries offer to open.
inline const QString IMAGE_MIME_TYPES =
    QStringLiteral("image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;");

// A file that could not be read, written or removed, or a text that has no place in an entry;
// the message names what failed.
PICTROVE_USER_ERROR(DesktopFileError);

// True when the text holds a control character (a line break, a tab, ...), which no value of
// an entry can carry safely.
bool has_control_characters(const QString &text);

// A string value as the file holds it (a backslash is doubled). Throws DesktopFileError for a
// text with control characters.
QString entry_value(const QString &text);

// One argument of an Exec line as the file holds it. It is quoted when `always_quote` is set or
// when it holds a reserved character (blank, quotes, `$`, `&`, parentheses, ...); inside the
// quotes `"`, `` ` ``, `$` and `\` take a backslash, which the file doubles like every backslash.
// `%` is written `%%`. Throws DesktopFileError for a text with control characters, so that no
// path can add lines or arguments to an entry.
QString exec_argument(const QString &argument, bool always_quote = false);

// A program and its arguments, each through exec_argument.
QString exec_command(const QStringList &command, bool always_quote = false);

// The lines, each ended by a line break.
QString entry_text(const QStringList &lines);

// The file's bytes, or nothing when it cannot be read.
std::optional<QByteArray> read_file(const QString &path);

// Writes the text as UTF-8 (creating the folder), replacing the file as a whole. With
// `only_when_changed` a file that already holds exactly this text is left alone. Returns whether
// the file was written. Throws DesktopFileError.
bool write_file(const QString &path, const QByteArray &data, bool only_when_changed = true);

// Sets the file's mode. Throws DesktopFileError.
void set_mode(const QString &path, QFileDevice::Permissions mode);

// rw-r--r-- and rwxr-xr-x.
inline constexpr QFileDevice::Permissions MODE_0644 =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
inline constexpr QFileDevice::Permissions MODE_0755 =
    MODE_0644 | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Removes the file when it exists; true when it was removed. Throws DesktopFileError when it
// exists and cannot be removed.
bool remove_file(const QString &path);

}  // namespace pictrove::platform
