// Key names: how a global hotkey is stored and shown ("print_screen", "f9", "ctrl+shift+s"), and
// its conversions for the global keyboard listener, the desktop portal (XDG trigger notation) and
// KDE (Qt key codes with modifier bits).
//
// A key name is zero or more modifier words and one key word joined by "+", all lower case; the
// empty text means "no hotkey". Every function here is pure and never fails: where there is no
// result, the result is empty (std::nullopt).
#pragma once

#include <QKeyCombination>
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

namespace pictrove::keynames {

// A named key: the program's name, the XDG trigger name and the Qt key.
struct SpecialKey {
    QString name;
    QString trigger;
    Qt::Key qt_key;
};

// The named keys, in this order (from_qt takes the first whose Qt key matches).
extern const QList<SpecialKey> SPECIAL;

// Replacements for the key word.
struct Alias {
    QString from;
    QString to;
};
extern const QList<Alias> ALIASES;

// A modifier word with its XDG trigger word and its Qt modifier, in the order in which from_qt
// writes them.
struct ModifierWord {
    QString word;
    QString trigger;
    Qt::KeyboardModifier qt_modifier;
};
extern const QList<ModifierWord> MODIFIERS;

inline constexpr Qt::KeyboardModifiers MODIFIER_MASK = Qt::KeyboardModifierMask;

// Key words of the system's descriptions (lower case, without underscores) and their key names.
struct Description {
    QString word;
    QString name;
};
extern const QList<Description> DESCRIPTIONS;
// Modifier words of the system's descriptions (compared in lower case) and their modifier words.
extern const QList<Description> DESCRIPTION_MODIFIERS;

// Function keys of the key name notation, and the highest one the Qt conversions accept.
inline constexpr int MAX_FUNCTION_KEY = 24;
inline constexpr int MAX_QT_FUNCTION_KEY = 35;

struct SplitName {
    QStringList modifiers;
    QString key;
    bool operator==(const SplitName &) const = default;
};

// The modifier words (in the text's order, unknown words dropped, repeats kept) and the key word
// (the last piece, through ALIASES). The empty text gives no modifiers and an empty key word.
SplitName split(const QString &name);

// The XDG trigger for the portal: "ctrl+shift+s" gives "CTRL+SHIFT+s", "print_screen" "Print".
std::optional<QString> to_trigger(const QString &name);

// The Qt key code with modifier bits, as KDE stores it.
std::optional<int> to_qt(const QString &name);

// The key name of a Qt key code with modifier bits (modifiers always in the order ctrl, alt,
// shift, meta).
std::optional<QString> from_qt(int code);

// The key name of a description such as "Strg+Bild auf" or "Meta+Shift+S".
std::optional<QString> from_description(const QString &description);

// Qt 6 key combinations and the integer key codes with modifier bits that KDE stores: every
// conversion between the two goes through these.
int key_code(QKeyCombination combination);
QKeyCombination key_combination(int code);

// ---------------------------------------------------------------------------------------------
// The global keyboard listener's side.

// The names of keys the listener understands: the named keys above, the modifier keys themselves
// ("cmd" is the Windows or Super key) and f1 to f24.
extern const QStringList SPECIAL_KEYS;
// The listener's only alias.
inline const QString LISTENER_ESCAPE_ALIAS = QStringLiteral("escape");

// A key as the listener reports it: either a name of SPECIAL_KEYS or a character, and where the
// platform has one, its virtual key code.
struct ListenerKey {
    QString name;
    QString character;
    std::optional<quint32> vk;

    static ListenerKey named(const QString &name, std::optional<quint32> vk = std::nullopt);
    static ListenerKey of_character(const QString &character, std::optional<quint32> vk = std::nullopt);
    bool operator==(const ListenerKey &) const = default;
};

// What a platform's listener knows about its keys. The default knows every name of SPECIAL_KEYS
// (without virtual key codes) and takes every character as it is.
class ListenerKeyboard {
public:
    virtual ~ListenerKeyboard() = default;
    // The listener's key for a name of SPECIAL_KEYS, or nothing when the platform lacks it.
    virtual std::optional<ListenerKey> named_key(const QString &name) const;
    // The listener's key for one character.
    virtual ListenerKey character_key(const QString &character) const;
};

// The listener's key for a key name: single keys only (a name with "+" gives nothing).
std::optional<ListenerKey> parse_key(const ListenerKeyboard &listener, const QString &name);
std::optional<ListenerKey> parse_key(const QString &name);

// Whether a pressed key is the wanted one: equal keys, the same character, or the same virtual key
// code. Modifiers play no part.
bool same_key(const ListenerKey &pressed, const ListenerKey &wanted);

}  // namespace pictrove::keynames
