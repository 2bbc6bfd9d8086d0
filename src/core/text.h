// Texts shortened for a notification or a status line without splitting a character.
#pragma once

#include <QString>

namespace pictrove {

// The text unchanged when it has at most `limit` characters, else its first `limit` - 3
// characters followed by "…". Characters are counted as the user sees them: a letter with its
// combining marks, a surrogate pair or an emoji sequence is one character and is never cut.
QString elided(const QString &text, int limit);

}  // namespace pictrove
