#include "editor/image_file.h"

#include "core/png_writer.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace pictrove::editor {

bool write_image_file(const QImage &image, const QString &path, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("kein Bild"));
    const QFileInfo target(path);
    // A file the user made read-only stays as it is, also for a user the system would let
    // write it anyway.
    if (target.exists() && !(target.permissions() & QFileDevice::WriteOwner))
        return fail(QStringLiteral("schreibgeschützt"));
    const QByteArray format = target.suffix().toLower().toLatin1();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Until it is committed, the data goes only to the temporary file, which is dropped with
    // `file` on every way out below.
    if (format == "png") {
        const QByteArray data = encode_png(image);
        if (data.isEmpty() || file.write(data) != data.size())
            return fail(file.errorString());
    } else {
        QImageWriter writer(&file, format);
        if (!writer.write(image))
            return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

}  // namespace pictrove::editor
