// Local copies of captures under the user's file-name pattern, and the temporary capture files.
#pragma once

#include "core/constants.h"
#include "core/errors.h"

#include <QDateTime>
#include <QString>

namespace pictrove {

// The folder does not exist.
PICTROVE_USER_ERROR(InvalidSaveDirError);
// The copy could not be written.
PICTROVE_USER_ERROR(SaveFileError);

class ScreenshotFileManager {
public:
    // Copies `source` into `folder` under the name the pattern gives (sub-folders of the pattern
    // are created), with its time stamps and permission bits; an existing file of that name is
    // replaced. Returns the path written.
    static QString save_screenshot(const QString &source, const QString &folder, const QString &pattern,
        const QString &title = QStringLiteral("Screenshot"));
};

// Copies a file with its time stamps and permission bits into a temporary file beside the
// target, then puts it in the target's place in one step (replace_file_atomically), so that a
// failed copy never leaves a truncated target and never loses an existing one. Returns an
// error text, or an empty text on success.
QString copy_file_with_metadata(const QString &source, const QString &target);

// The program's private folder for capture files on their way: "pictrove-captures" in the
// per-user runtime folder, else "pictrove/captures" in the user's cache folder. Created with
// mode 0700 (and made so when it exists); empty when no such folder can be had, or when the
// path is taken by something that is not the user's own folder.
QString capture_dir();

// Removes the files an earlier run left in the capture folder (killed while it uploaded, for
// example). The resident program calls it at start while it holds the single-instance lock.
// Returns how many were removed.
int clean_capture_dir();

// A new, empty capture file in the capture folder, named by the user's file-name pattern (its
// last part, with ".png" added when it has no such suffix; "-2", "-3", ... before the suffix
// when the name is taken), so that the service shows the name the user chose. Created
// exclusively, readable and writable by the user only. Empty on failure.
QString create_temp_screenshot_file(const QString &pattern = DEFAULT_FILENAME_PATTERN);

// A folder of the user's own with mode 0700: made with its parents when missing, its mode set
// when it exists. False when the path is something else (a file, a link, another user's folder).
bool make_private_folder(const QString &path);

// Creates a new, empty file called `name` in `folder`, or "-2", "-3", ... before the suffix when
// that name is taken; exclusively, readable and writable by the user only. Empty on failure.
QString create_new_file(const QString &folder, const QString &name);

// The name a capture file gets for a pattern at a given instant (without the "-2" of a taken name).
QString capture_file_name(const QString &pattern, const QDateTime &when);

// Deletes the file if the path is not empty and exists; a failure is logged.
void cleanup_temp_file(const QString &path);

}  // namespace pictrove
