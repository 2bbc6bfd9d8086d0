// The PNG writer for every image the program writes while the user waits (capture files, local
// saves, the editor's saves): lossless and fast. Every row goes through the Paeth filter and
// zlib's run-length deflate (as fast as level 1, and smaller behind that filter on screen
// content); the rows are split into strips that are filtered and compressed in parallel and join
// into one ordinary PNG stream that every decoder reads. bench/README.md has the measurements.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace pictrove {

struct PngWriteOptions {
    int threads = 0;     // 0: one per core, at most PNG_MAX_THREADS
    int strip_rows = 0;  // 0: chosen from the image height and the thread count
};

inline constexpr int PNG_MAX_THREADS = 16;
// Strips below this many rows are not worth a thread of their own.
inline constexpr int PNG_MIN_STRIP_ROWS = 64;

// The PNG file content for `image`; empty for a null image. 8-bit images are written as RGB or,
// when the image has an alpha channel and a pixel that is not opaque, as RGBA (premultiplied pixels are
// un-premultiplied as Qt's own writer does); images with more than 8 bits per channel go through Qt's writer so that
// nothing is lost. The physical resolution (dots per metre) and the text keys are kept.
QByteArray encode_png(const QImage &image, const PngWriteOptions &options = {});

// Writes `image` as PNG to `path` (overwriting it). On failure returns false and, when `error`
// is given, the reason.
bool write_png(const QImage &image, const QString &path, QString *error = nullptr, const PngWriteOptions &options = {});

}  // namespace pictrove
