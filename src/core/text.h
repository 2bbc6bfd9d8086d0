// Texts cut to a length for messages and notifications.
#pragma once

#include <QString>

namespace pictrove {

// The text when it has at most `limit` characters, else its first `keep` characters followed by
// `tail`. Characters are code points: one beyond the BMP is never cut in two.
QString shortened(const QString &text, qsizetype limit, qsizetype keep, const QString &tail);

// The first `limit` characters of the text, for texts of a server that end up in a message.
inline QString shortened(const QString &text, qsizetype limit = 200)
{
    return shortened(text, limit, limit, {});
}

}  // namespace pictrove
