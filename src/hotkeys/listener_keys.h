// How a platform's keyboard listener names its keys: a table of key codes (X11 key symbols,
// Windows virtual keys) for the names of keynames::SPECIAL_KEYS and for the modifier keys.
#pragma once

#include "core/keynames.h"

#include <QString>

#include <optional>
#include <span>

namespace pictrove::hotkeys {

struct NamedCode {
    const char *name;
    quint32 code;
};

struct KeyCodeTable {
    // The names of SPECIAL_KEYS but the function keys, and their codes.
    std::span<const NamedCode> named;
    // What a pressed modifier key is called: the side is part of its name ("ctrl_l"); the hotkey
    // names "shift", "ctrl", "alt" and "cmd" match their left keys through the code.
    std::span<const NamedCode> modifiers;
    // The code of F1; F2 … F24 follow it.
    quint32 f1;
};

// The code of a name of SPECIAL_KEYS, or nothing.
std::optional<quint32> code_of(const KeyCodeTable &table, const QString &name);
// The name of a pressed key's code (modifier keys with their side), or empty.
QString name_of(const KeyCodeTable &table, quint32 code);

// A listener's keyboard that knows the table's keys, with their codes.
class TableKeyboard : public keynames::ListenerKeyboard {
public:
    explicit TableKeyboard(KeyCodeTable table) : table_(table) { }
    std::optional<keynames::ListenerKey> named_key(const QString &name) const override;

private:
    KeyCodeTable table_;
};

}  // namespace pictrove::hotkeys
