// Local copies of captures under the user's file-name pattern, and the temporary capture files.
#pragma once

#include "core/errors.h"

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

// Copies a file with its time stamps and permission bits, replacing the target through a
// temporary file beside it so that a failed copy never leaves a truncated target. Returns an
// error text, or an empty text on success.
QString copy_file_with_metadata(const QString &source, const QString &target);

// A new, empty capture file in the temporary folder: "tmp" + eight characters of a-z, 0-9 and "_"
// + ".png", created exclusively, readable and writable by the user only. Empty on failure.
QString create_temp_screenshot_file();

// Deletes the file if the path is not empty and exists; a failure is logged.
void cleanup_temp_file(const QString &path);

}  // namespace pictrove
