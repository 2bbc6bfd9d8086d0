/*
 * Builds the identifiers and captions of the hotkey slots and reads a slot number back out of an
 * identifier, so slot_index must keep undoing slot_id. The session token is cut from a hash of
 * APP_ID and has no random part.
 */
#include "hotkeys/slots.h"

namespace pictrove::hotkeys {

QString slot_id(int index)
{
    return QStringLiteral("capture-") + QString::number(index);
}

QString slot_description(int index)
{
    const QString text = QStringLiteral("Bildschirmfoto aufnehmen");
    if (index == 0)
        return text;
    // Captions count from 1, so index 1 ends in " (2)".
    return text + QStringLiteral(" (") + QString::number(index + 1) + QLatin1Char(')');
}

std::optional<int> slot_index(const QString &id)
{
    const qsizetype dash = id.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    const QString digits = id.mid(dash + 1);
    if (digits.isEmpty())
        return std::nullopt;
    // toInt alone would also take a sign or surrounding spaces; "capture-+2" is refused here.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // Catches overflow: "capture-99999999999" gives nothing.
    bool ok = false;
    const int index = digits.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return index;
}

}  // namespace pictrove::hotkeys

#include "core/constants.h"

#include <QCryptographicHash>

namespace pictrove::hotkeys {

QString session_token()
{
    const QByteArray digest = QCryptographicHash::hash(APP_ID.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("pictrove_") + QString::fromLatin1(digest.toHex().left(12));
}

}  // namespace pictrove::hotkeys
