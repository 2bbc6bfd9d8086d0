// Filling the thumbnail cache for the gallery tests.
#pragma once

#include "service/gallery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace pictrove::testing {

// Writes `count` small files "<prefix>0" … into the cache, one second apart, the oldest ten days
// ago; false when one could not be written.
inline bool fill_thumb_cache(int count, const QString &prefix)
{
    QDir().mkpath(thumbs_dir());
    const QDateTime base = QDateTime::currentDateTime().addDays(-10);
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(thumbs_dir()).filePath(prefix + QString::number(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1 ||
            !file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

}  // namespace pictrove::testing
