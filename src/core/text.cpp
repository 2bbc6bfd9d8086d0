#include "core/text.h"

#include <QTextBoundaryFinder>

namespace pictrove {

QString shortened(const QString &text, int limit, int keep, const QString &tail)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    int count = 0;
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
        ++count;
        if (count == keep)
            cut = end;
        if (count > limit)
            return text.left(cut) + tail;
    }
    return text;
}

}  // namespace pictrove
