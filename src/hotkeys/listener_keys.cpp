/*
 * Translates between key names and key codes with one platform's table: TableKeyboard looks up
 * hotkey names through code_of(), and name_of() names the keys that are pressed.
 */
#include "hotkeys/listener_keys.h"

namespace pictrove::hotkeys {

std::optional<quint32> code_of(const KeyCodeTable &table, const QString &name)
{
    for (const NamedCode &key : table.named)
        if (name == QLatin1String(key.name))
            return key.code;
    // Function keys are computed, not listed: "f5" gives table.f1 + 4, while "f", "f0" and "f2x"
    // give nothing.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('f'))) {
        bool ok = false;
        const int n = name.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= keynames::MAX_FUNCTION_KEY)
            return table.f1 + quint32(n - 1);
    }
    return std::nullopt;
}

QString name_of(const KeyCodeTable &table, quint32 code)
{
    if (code >= table.f1 && code < table.f1 + quint32(keynames::MAX_FUNCTION_KEY))
        return QStringLiteral("f") + QString::number(code - table.f1 + 1);
    // Modifiers are searched first because the left keys stand in both tables: a pressed left
    // Shift has to be "shift_l", not "shift".
    for (const NamedCode &key : table.modifiers)
        if (key.code == code)
            return QString::fromLatin1(key.name);
    for (const NamedCode &key : table.named)
        if (key.code == code)
            return QString::fromLatin1(key.name);
    return {};
}

std::optional<keynames::ListenerKey> TableKeyboard::named_key(const QString &name) const
{
    if (!keynames::SPECIAL_KEYS.contains(name))
        return std::nullopt;
    const auto code = code_of(table_, name);
    if (!code)
        return std::nullopt;
    return keynames::ListenerKey::named(name, *code);
}

}  // namespace pictrove::hotkeys
