// The hotkey slots as the system sees them: identifiers "capture-0" … "capture-3" and the
// descriptions shown in the system's shortcut settings.
#pragma once

#include <QString>

#include <optional>

namespace pictrove::hotkeys {

// "capture-{index}".
QString slot_id(int index);
// "Bildschirmfoto aufnehmen", and for the later slots the slot number in parentheses, so that
// each slot keeps its description.
QString slot_description(int index);
// The index after the last "-" of an identifier; nothing when that is not a number.
std::optional<int> slot_index(const QString &id);

}  // namespace pictrove::hotkeys

namespace pictrove::hotkeys {

// The token of the program's portal shortcut session ("pictrove_" and 12 hexadecimal digits). It
// stays the same from start to start: KDE files the session's shortcuts under it, and a fresh
// one would lose a key that the user set in the system settings.
QString session_token();

}  // namespace pictrove::hotkeys
