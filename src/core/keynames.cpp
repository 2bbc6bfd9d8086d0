/*
 * Translates key combinations between names joined by "+", trigger text, Qt key codes,
 * descriptions and listener keys. split breaks a name into modifiers and one final key; to_trigger
 * and to_qt build on it and try the SPECIAL table first, then function keys, then single
 * characters. from_qt and from_description go the other way and produce names. An empty optional
 * means that the input has no counterpart. For a listener, parse_key turns a name into a key and
 * same_key compares it with a pressed one.
 */
#include "core/keynames.h"

#include <QChar>

namespace pictrove::keynames {

namespace {

const SpecialKey *special_named(const QString &name)
{
    for (const SpecialKey &key : SPECIAL) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

// Null means that the word is no modifier. The match is case-sensitive, and split passes words
// already in lower case.
const ModifierWord *modifier_named(const QString &word)
{
    for (const ModifierWord &modifier : MODIFIERS) {
        if (modifier.word == word)
            return &modifier;
    }
    return nullptr;
}

std::optional<QString> lookup(const QList<Description> &table, const QString &word)
{
    for (const Description &entry : table) {
        if (entry.word == word)
            return entry.name;
    }
    return std::nullopt;
}

// The one code point of a text of exactly one character (a letter outside the basic plane
// included).
std::optional<char32_t> single_character(const QString &text)
{
    // The size counts UTF-16 units, and a letter outside the basic plane takes two. "ab" takes two
    // as well, so the code points are counted below.
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
    const QList<uint> points = text.toUcs4();
    if (points.size() != 1)
        return std::nullopt;
    return char32_t(points.front());
}

bool printable_non_blank(char32_t c)
{
    return QChar::isPrint(c) && !QChar::isSpace(c);
}

bool all_ascii_digits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The number of a function key word "f" + digits with 2 or 3 characters in all, or nothing.
std::optional<int> function_key_number(const QString &key)
{
    // "f5" and "f12" qualify, while a lone "f" stays a letter. The number is not range-checked:
    // "f0" gives 0, and callers apply their own limits.
    if (key.size() < 2 || key.size() > 3 || key.front() != u'f')
        return std::nullopt;
    const QStringView digits = QStringView(key).mid(1);
    if (!all_ascii_digits(digits))
        return std::nullopt;
    return digits.toInt();
}

}  // namespace

SplitName split(const QString &name)
{
    QStringList pieces;
    for (const QString &piece : name.split(u'+')) {
        const QString word = piece.trimmed().toLower();
        // Empty pieces vanish, so "+" only separates and cannot itself be the key: "a++" gives the
        // key "a".
        if (!word.isEmpty())
            pieces.append(word);
    }
    SplitName result;
    if (pieces.isEmpty())
        return result;
    result.key = pieces.takeLast();
    // Only the key is aliased, and only once; the replacement is not looked up again.
    for (const Alias &alias : ALIASES) {
        if (result.key == alias.from) {
            result.key = alias.to;
            break;
        }
    }
    for (const QString &word : pieces) {
        // Unknown modifier words are dropped without failing the name, unlike in from_description.
        // Those kept can therefore be looked up again by to_trigger and to_qt without a null
        // check.
        if (modifier_named(word))
            result.modifiers.append(word);
    }
    return result;
}

std::optional<QString> to_trigger(const QString &name)
{
    const SplitName parts = split(name);
    QString base;
    if (const SpecialKey *special = special_named(parts.key)) {
        base = special->trigger;
    } else if (const auto number = function_key_number(parts.key); number) {
        if (*number < 1 || *number > MAX_FUNCTION_KEY)
            return std::nullopt;
        base = parts.key.toUpper();
    } else if (const auto c = single_character(parts.key); c && printable_non_blank(*c)) {
        base = parts.key;
    } else {
        return std::nullopt;
    }
    QStringList words;
    for (const QString &word : parts.modifiers)
        words.append(modifier_named(word)->trigger);
    words.append(base);
    return words.join(u'+');
}

std::optional<int> to_qt(const QString &name)
{
    const SplitName parts = split(name);
    int code = 0;
    if (const SpecialKey *special = special_named(parts.key)) {
        code = special->qt_key;
    } else if (const auto number = function_key_number(parts.key); number) {
        if (*number < 1 || *number > MAX_QT_FUNCTION_KEY)
            return std::nullopt;
        // Qt numbers its function keys consecutively, so "f5" is Key_F1 + 4.
        code = Qt::Key_F1 + *number - 1;
    } else if (const auto c = single_character(parts.key); c && printable_non_blank(*c)) {
        // Qt's letter codes are those of the capitals, so "a" gives 65. Upper-casing can lengthen
        // a text: "ß" becomes "SS", which is no single character and gives nothing.
        const auto upper = single_character(QString::fromUcs4(&*c, 1).toUpper());
        if (!upper || *upper >= 127)
            return std::nullopt;
        code = int(*upper);
    } else {
        return std::nullopt;
    }
    // Modifier bits lie apart from the key's bits, and a repeated modifier changes nothing.
    for (const QString &word : parts.modifiers)
        code |= int(modifier_named(word)->qt_modifier);
    return code;
}

std::optional<QString> from_qt(int code)
{
    if (code == 0)
        return std::nullopt;
    const quint32 bits = quint32(code);
    const quint32 mask = quint32(MODIFIER_MASK.toInt());
    const quint32 key = bits & ~mask;
    QStringList words;
    // Modifiers come out in table order, whatever order a name once had.
    for (const ModifierWord &modifier : MODIFIERS) {
        if (bits & quint32(modifier.qt_modifier))
            words.append(modifier.word);
    }
    QString word;
    for (const SpecialKey &special : SPECIAL) {
        if (quint32(special.qt_key) == key) {
            word = special.name;
            break;
        }
    }
    // The SPECIAL table has precedence; only a key it lacks is read as a function key or visible
    // ASCII character. Code 65 becomes "a", the reverse of to_qt.
    if (word.isEmpty()) {
        if (key >= quint32(Qt::Key_F1) && key <= quint32(Qt::Key_F35))
            word = QStringLiteral("f") + QString::number(key - quint32(Qt::Key_F1) + 1);
        else if (key >= 33 && key <= 126)
            word = QString(QChar(char16_t(key))).toLower();
        else
            return std::nullopt;
    }
    words.append(word);
    return words.join(u'+');
}

std::optional<QString> from_description(const QString &description)
{
    QString text;
    text.reserve(description.size());
    // Blanks inside a key's name go too, and underscores follow below, so "Page Up" and "Page_Up"
    // are both looked up as "pageup".
    for (QChar c : description) {
        if (!c.isSpace())
            text.append(c);
    }
    QStringList pieces;
    for (const QString &piece : text.split(u'+')) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    if (pieces.isEmpty())
        return std::nullopt;
    const QString last = pieces.takeLast().toLower().remove(u'_');
    QStringList words;
    for (const QString &piece : pieces) {
        // One unknown modifier rejects the whole description, since leaving it out would yield a
        // different combination.
        const auto modifier = lookup(DESCRIPTION_MODIFIERS, piece.toLower());
        if (!modifier)
            return std::nullopt;
        words.append(*modifier);
    }
    if (const auto named = lookup(DESCRIPTIONS, last)) {
        // The digits are not checked against a limit here; to_trigger and to_qt do that when they
        // convert the name.
        words.append(*named);
    } else if (last.size() > 1 && last.front() == u'f' && all_ascii_digits(QStringView(last).mid(1))) {
        words.append(last);
    } else if (single_character(last)) {
        words.append(last);
    } else {
        return std::nullopt;
    }
    return words.join(u'+');
}

int key_code(QKeyCombination combination)
{
    // The combined value has the layout that to_qt builds and from_qt takes apart: key and
    // modifier bits in one int.
    return combination.toCombined();
}

QKeyCombination key_combination(int code)
{
    return QKeyCombination::fromCombined(code);
}

// ---------------------------------------------------------------------------------------------

namespace detail {

QStringList listener_special_keys()
{
    QStringList names;
    for (const SpecialKey &key : SPECIAL)
        names.append(key.name);
    names << QStringLiteral("shift") << QStringLiteral("ctrl") << QStringLiteral("alt") << QStringLiteral("cmd");
    // The bound is included, so the list covers the same function keys that to_trigger accepts.
    for (int n = 1; n <= MAX_FUNCTION_KEY; ++n)
        names.append(QStringLiteral("f") + QString::number(n));
    return names;
}

}  // namespace detail

// Fills the name and leaves the character empty; of_character does the opposite. same_key has to
// allow for the empty character.
ListenerKey ListenerKey::named(const QString &name, std::optional<quint32> vk)
{
    return ListenerKey {name, QString(), vk};
}

ListenerKey ListenerKey::of_character(const QString &character, std::optional<quint32> vk)
{
    return ListenerKey {QString(), character, vk};
}

std::optional<ListenerKey> ListenerKeyboard::named_key(const QString &name) const
{
    if (!SPECIAL_KEYS.contains(name))
        return std::nullopt;
    return ListenerKey::named(name);
}

ListenerKey ListenerKeyboard::character_key(const QString &character) const
{
    return ListenerKey::of_character(character);
}

std::optional<ListenerKey> parse_key(const ListenerKeyboard &listener, const QString &name)
{
    QString key = name.toLower();
    // Replaced before the lookup, so both spellings of the escape key give the same result.
    if (key == LISTENER_ESCAPE_ALIAS)
        key = QStringLiteral("esc");
    if (SPECIAL_KEYS.contains(key))
        return listener.named_key(key);
    // The text is already in lower case, so "A" and "a" ask the listener for the same key.
    if (single_character(key))
        return listener.character_key(key);
    return std::nullopt;
}

std::optional<ListenerKey> parse_key(const QString &name)
{
    // Created on the first call and shared by later ones.
    static const ListenerKeyboard every_key;
    return parse_key(every_key, name);
}

bool same_key(const ListenerKey &pressed, const ListenerKey &wanted)
{
    if (pressed == wanted)
        return true;
    // Named keys have an empty character, so without the first test any two of them would match.
    if (!pressed.character.isEmpty() && pressed.character == wanted.character)
        return true;
    // Two absent codes compare equal, so pressed must have one before the comparison counts.
    if (pressed.vk && pressed.vk == wanted.vk)
        return true;
    return false;
}

}  // namespace pictrove::keynames
