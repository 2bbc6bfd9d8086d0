/*
 * Maps editor actions and two mouse modifiers to texts that name their keys, and turns those texts
 * into key sequences, labels and comparisons. A map starts from defaults(), and load() lays the
 * stored entries over it. label(), conflicts() and matches() all read an action through
 * sequence(), so a text that cannot be read behaves everywhere like an action without a key.
 */
#include "editor/keymap.h"

#include "core/config.h"

#include <QHash>
#include <QKeyEvent>

namespace pictrove::keymap {

namespace {

// The pointer refers to the entry in MODIFIERS itself; an unknown id gives null, which both
// callers handle.
const Modifier *modifier_named(const QString &id)
{
    for (const Modifier &m : MODIFIERS) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

}  // namespace

QString action_name(const QString &action)
{
    for (const Action &a : ACTIONS) {
        if (a.id == action)
            return a.name;
    }
    return {};
}

KeyMap defaults()
{
    KeyMap keys;
    for (const Action &a : ACTIONS)
        keys.insert(a.id, a.default_key);
    keys.insert(WHEEL_MODIFIER, DEFAULT_WHEEL);
    keys.insert(DRAG_MODIFIER, DEFAULT_DRAG);
    return keys;
}

KeyMap load(const Config *config)
{
    KeyMap keys = defaults();
    if (!config)
        return keys;
    // Only entries known to defaults() are looked up, so other stored names are ignored. An entry
    // replaces its default because it is present, whatever its value.
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const QString key = GROUP + it.key();
        if (config->contains(key))
            it.value() = to_text(config->get(key));
    }
    return keys;
}

void save(Config &config, const KeyMap &keys)
{
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        config.set(GROUP + it.key(), it.value());
}

QKeySequence sequence(const KeyMap &keys, const QString &action)
{
    const QString text = keys.value(action);
    if (text.isEmpty())
        return {};
    const QKeySequence parsed = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A text Qt cannot read comes back as an unknown key, which no key press ever produces.
    for (int i = 0; i < parsed.count(); ++i) {
        // One unreadable part discards the whole sequence.
        if (parsed[i].key() == Qt::Key_unknown)
            return {};
    }
    return parsed;
}

QString label(const KeyMap &keys, const QString &action)
{
    QString text = sequence(keys, action).toString(QKeySequence::NativeText);
    // Turns Qt's English key names into German ones: "Ctrl+Shift+Del" becomes
    // "Strg+Umschalt+Entf".
    text.replace(QStringLiteral("Ctrl"), QStringLiteral("Strg"));
    text.replace(QStringLiteral("Shift"), QStringLiteral("Umschalt"));
    text.replace(QStringLiteral("Del"), QStringLiteral("Entf"));
    return text;
}

Qt::KeyboardModifier modifier(const KeyMap &keys, const QString &entry)
{
    if (const Modifier *m = modifier_named(keys.value(entry)))
        return m->flag;
    // An unknown or missing id falls back to Ctrl for the wheel and to Alt for every other entry.
    return entry == WHEEL_MODIFIER ? Qt::ControlModifier : Qt::AltModifier;
}

QString modifier_label(const KeyMap &keys, const QString &entry)
{
    const auto it = keys.constFind(entry);
    if (it == keys.cend())
        return {};
    if (const Modifier *m = modifier_named(it.value()))
        return m->label;
    // An unknown id is shown as stored, although modifier() uses the fallback for it.
    return it.value();
}

QStringList conflicts(const KeyMap &keys)
{
    QStringList messages;
    QHash<QString, QString> first_by_key;
    for (const Action &a : ACTIONS) {
        // Compares the parsed form, so different spellings such as "ctrl+s" and "Ctrl+S" count as
        // the same key.
        const QString key = sequence(keys, a.id).toString(QKeySequence::PortableText);
        if (key.isEmpty())
            continue;
        const auto first = first_by_key.constFind(key);
        if (first == first_by_key.cend()) {
            first_by_key.insert(key, a.name);
            continue;
        }
        // The first action keeps its place in the table, so three actions on one key give two
        // messages, both naming the first.
        messages.append(label(keys, a.id) + QStringLiteral(": ") + first.value() + QStringLiteral(" und ") + a.name);
    }
    const auto wheel = keys.constFind(WHEEL_MODIFIER);
    const auto drag = keys.constFind(DRAG_MODIFIER);
    if (wheel != keys.cend() && drag != keys.cend() && wheel.value() == drag.value())
        messages.append(SAME_MODIFIER_MESSAGE);
    return messages;
}

bool matches(const KeyMap &keys, const QString &action, QKeyCombination pressed)
{
    const QKeySequence wanted = sequence(keys, action);
    if (wanted.isEmpty())
        return false;
    // A key of the number pad counts as the same key elsewhere on the keyboard, as for shortcuts.
    const QKeyCombination plain(pressed.keyboardModifiers() & ~Qt::KeypadModifier, pressed.key());
    // The pressed key is a single combination, so a shortcut of several successive presses never
    // matches here.
    return QKeySequence(plain) == wanted;
}

bool matches(const KeyMap &keys, const QString &action, const QKeyEvent &event)
{
    return matches(keys, action, event.keyCombination());
}

}  // namespace pictrove::keymap
