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
inline const QList<SpecialKey> SPECIAL = {
    {QStringLiteral("print_screen"), QStringLiteral("Print"), Qt::Key_Print},
    {QStringLiteral("pause"), QStringLiteral("Pause"), Qt::Key_Pause},
    {QStringLiteral("scroll_lock"), QStringLiteral("Scroll_Lock"), Qt::Key_ScrollLock},
    {QStringLiteral("insert"), QStringLiteral("Insert"), Qt::Key_Insert},
    {QStringLiteral("delete"), QStringLiteral("Delete"), Qt::Key_Delete},
    {QStringLiteral("home"), QStringLiteral("Home"), Qt::Key_Home},
    {QStringLiteral("end"), QStringLiteral("End"), Qt::Key_End},
    {QStringLiteral("page_up"), QStringLiteral("Page_Up"), Qt::Key_PageUp},
    {QStringLiteral("page_down"), QStringLiteral("Page_Down"), Qt::Key_PageDown},
    {QStringLiteral("backspace"), QStringLiteral("BackSpace"), Qt::Key_Backspace},
    {QStringLiteral("enter"), QStringLiteral("Return"), Qt::Key_Return},
    {QStringLiteral("tab"), QStringLiteral("Tab"), Qt::Key_Tab},
    {QStringLiteral("space"), QStringLiteral("space"), Qt::Key_Space},
    {QStringLiteral("esc"), QStringLiteral("Escape"), Qt::Key_Escape},
    {QStringLiteral("caps_lock"), QStringLiteral("Caps_Lock"), Qt::Key_CapsLock},
    {QStringLiteral("num_lock"), QStringLiteral("Num_Lock"), Qt::Key_NumLock},
    {QStringLiteral("media_play_pause"), QStringLiteral("XF86AudioPlay"), Qt::Key_MediaTogglePlayPause},
    {QStringLiteral("media_volume_mute"), QStringLiteral("XF86AudioMute"), Qt::Key_VolumeMute},
    {QStringLiteral("media_volume_down"), QStringLiteral("XF86AudioLowerVolume"), Qt::Key_VolumeDown},
    {QStringLiteral("media_volume_up"), QStringLiteral("XF86AudioRaiseVolume"), Qt::Key_VolumeUp},
    {QStringLiteral("media_previous"), QStringLiteral("XF86AudioPrev"), Qt::Key_MediaPrevious},
    {QStringLiteral("media_next"), QStringLiteral("XF86AudioNext"), Qt::Key_MediaNext},
};

// Replacements for the key word.
struct Alias {
    QString from;
    QString to;
};
inline const QList<Alias> ALIASES = {
    {QStringLiteral("escape"), QStringLiteral("esc")},
    {QStringLiteral("return"), QStringLiteral("enter")},
};

// A modifier word with its XDG trigger word and its Qt modifier, in the order in which from_qt
// writes them.
struct ModifierWord {
    QString word;
    QString trigger;
    Qt::KeyboardModifier qt_modifier;
};
inline const QList<ModifierWord> MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("CTRL"), Qt::ControlModifier},
    {QStringLiteral("alt"), QStringLiteral("ALT"), Qt::AltModifier},
    {QStringLiteral("shift"), QStringLiteral("SHIFT"), Qt::ShiftModifier},
    {QStringLiteral("meta"), QStringLiteral("LOGO"), Qt::MetaModifier},
};

inline constexpr Qt::KeyboardModifiers MODIFIER_MASK = Qt::KeyboardModifierMask;

// Key words of the system's descriptions (lower case, without underscores) and their key names.
struct Description {
    QString word;
    QString name;
};
inline const QList<Description> DESCRIPTIONS = {
    {QStringLiteral("print"), QStringLiteral("print_screen")},
    {QStringLiteral("druck"), QStringLiteral("print_screen")},
    {QStringLiteral("sysreq"), QStringLiteral("print_screen")},
    {QStringLiteral("pause"), QStringLiteral("pause")},
    {QStringLiteral("scrolllock"), QStringLiteral("scroll_lock")},
    {QStringLiteral("rollen"), QStringLiteral("scroll_lock")},
    {QStringLiteral("ins"), QStringLiteral("insert")},
    {QStringLiteral("insert"), QStringLiteral("insert")},
    {QStringLiteral("einfg"), QStringLiteral("insert")},
    {QStringLiteral("del"), QStringLiteral("delete")},
    {QStringLiteral("delete"), QStringLiteral("delete")},
    {QStringLiteral("entf"), QStringLiteral("delete")},
    {QStringLiteral("home"), QStringLiteral("home")},
    {QStringLiteral("pos1"), QStringLiteral("home")},
    {QStringLiteral("end"), QStringLiteral("end")},
    {QStringLiteral("ende"), QStringLiteral("end")},
    {QStringLiteral("pgup"), QStringLiteral("page_up")},
    {QStringLiteral("pageup"), QStringLiteral("page_up")},
    {QStringLiteral("bildauf"), QStringLiteral("page_up")},
    {QStringLiteral("pgdown"), QStringLiteral("page_down")},
    {QStringLiteral("pagedown"), QStringLiteral("page_down")},
    {QStringLiteral("bildab"), QStringLiteral("page_down")},
    {QStringLiteral("backspace"), QStringLiteral("backspace")},
    {QStringLiteral("return"), QStringLiteral("enter")},
    {QStringLiteral("enter"), QStringLiteral("enter")},
    {QStringLiteral("tab"), QStringLiteral("tab")},
    {QStringLiteral("space"), QStringLiteral("space")},
    {QStringLiteral("leertaste"), QStringLiteral("space")},
    {QStringLiteral("esc"), QStringLiteral("esc")},
    {QStringLiteral("escape"), QStringLiteral("esc")},
};
// Modifier words of the system's descriptions (compared in lower case) and their modifier words.
inline const QList<Description> DESCRIPTION_MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("ctrl")},
    {QStringLiteral("strg"), QStringLiteral("ctrl")},
    {QStringLiteral("control"), QStringLiteral("ctrl")},
    {QStringLiteral("alt"), QStringLiteral("alt")},
    {QStringLiteral("shift"), QStringLiteral("shift")},
    {QStringLiteral("umschalt"), QStringLiteral("shift")},
    {QStringLiteral("meta"), QStringLiteral("meta")},
    {QStringLiteral("super"), QStringLiteral("meta")},
    {QStringLiteral("logo"), QStringLiteral("meta")},
    {QStringLiteral("win"), QStringLiteral("meta")},
};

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

namespace detail {
QStringList listener_special_keys();
}

// The names of keys the listener understands: the named keys above, the modifier keys themselves
// ("cmd" is the Windows or Super key) and f1 to f24.
inline const QStringList SPECIAL_KEYS = detail::listener_special_keys();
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
