#include "core/text.h"

namespace pictrove {

namespace {

// The index in `text` after its first `count` code points (the text's size when it has fewer).
qsizetype after_code_points(const QString &text, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype n = 0; n < count && i < text.size(); ++n)
        i += text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    return i;
}

}  // namespace

QString shortened(const QString &text, qsizetype limit, qsizetype keep, const QString &tail)
{
    if (after_code_points(text, limit) == text.size())
        return text;
    return text.left(after_code_points(text, keep)) + tail;
}

}  // namespace pictrove
