// Writing an edited image to a file without ever leaving a damaged one behind.
#pragma once

#include <QImage>
#include <QString>

namespace pictrove::editor {

// Writes the image in the format its extension names (PNG through the program's fast writer).
// The data goes to a temporary file beside the target, which replaces the target only once it
// is complete: on every failure (a format that cannot be written, a full disk, a read-only
// target) the old file is left exactly as it was. False on failure.
bool write_image_file(const QImage &image, const QString &path, QString *error = nullptr);

}  // namespace pictrove::editor
