// Texts shortened for a notification, a status line or a message, without splitting a character.
#pragma once

#include <QString>

namespace pictrove {

// The text unchanged when it has at most `limit` characters, else its first `keep` characters
// followed by `tail`. Characters are counted as the user sees them: a letter with its combining
// marks, a surrogate pair or an emoji sequence is one character and is never cut.
QString shortened(const QString &text, int limit, int keep, const QString &tail);

// For a server's text that ends up in a message: its first `limit` characters.
inline QString shortened(const QString &text, int limit = 200)
{
    return shortened(text, limit, limit, {});
}

// For a notification: the text unchanged when it has at most `limit` characters, else its first
// `limit` - 3 characters followed by "…".
inline QString elided(const QString &text, int limit)
{
    return shortened(text, limit, limit > 3 ? limit - 3 : 0, QString(QChar(0x2026)));
}

}  // namespace pictrove
