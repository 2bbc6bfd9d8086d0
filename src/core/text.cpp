/*
 * Finds the cut at a grapheme boundary in one pass that stops at the first character beyond the
 * limit.
 */
#include "core/text.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pictrove {

QString elided(const QString &text, int limit)
{
    // Limit 10, 12 characters: the cut falls after the 7th, the 11th ends the loop.
    const int kept = std::max(limit - 3, 0);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    int count = 0;
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
        ++count;
        if (count == kept)
            cut = end;
        if (count > limit)
            return text.left(cut) + QChar(0x2026);
    }
    return text;
}

}  // namespace pictrove
