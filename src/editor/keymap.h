// The editor's key map: the user-assignable shortcuts of the image editor and the region overlay,
// and the two modifier keys that change what the mouse wheel and a drag on the image do.
//
// A key map holds one entry per action (the key in Qt's portable key-sequence text, such as
// "Ctrl+Z"; the empty text means no key) and the entries "wheel_modifier" and "drag_modifier"
// (a modifier name). Each entry is stored under "keys/" followed by its name.
#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <Qt>

class QKeyEvent;

namespace pictrove {
class Config;
}

namespace pictrove::keymap {

using KeyMap = QMap<QString, QString>;

struct Action {
    QString id;
    QString name;  // shown to the user
    QString default_key;
};

// Every action, in the order in which they are shown and checked for double assignments.
inline const QList<Action> ACTIONS = {
    {QStringLiteral("tool_move"), QStringLiteral("Werkzeug Verschieben"), QStringLiteral("V")},
    {QStringLiteral("tool_pen"), QStringLiteral("Werkzeug Stift"), QStringLiteral("S")},
    {QStringLiteral("tool_arrow"), QStringLiteral("Werkzeug Pfeil"), QStringLiteral("A")},
    {QStringLiteral("tool_rect"), QStringLiteral("Werkzeug Rechteck"), QStringLiteral("R")},
    {QStringLiteral("tool_step"), QStringLiteral("Werkzeug Zähler"), QStringLiteral("N")},
    {QStringLiteral("tool_text"), QStringLiteral("Werkzeug Text"), QStringLiteral("T")},
    {QStringLiteral("tool_redact"), QStringLiteral("Werkzeug Unkenntlich"), QStringLiteral("U")},
    {QStringLiteral("undo"), QStringLiteral("Rückgängig"), QStringLiteral("Ctrl+Z")},
    {QStringLiteral("redo"), QStringLiteral("Wiederholen"), QStringLiteral("Ctrl+Y")},
    {QStringLiteral("delete"), QStringLiteral("Ausgewähltes löschen"), QStringLiteral("Del")},
    {QStringLiteral("size_up"), QStringLiteral("Größer"), QStringLiteral("+")},
    {QStringLiteral("size_down"), QStringLiteral("Kleiner"), QStringLiteral("-")},
    {QStringLiteral("upload"), QStringLiteral("Hochladen"), QStringLiteral("Ctrl+Return")},
    {QStringLiteral("copy"), QStringLiteral("In die Zwischenablage"), QStringLiteral("Ctrl+C")},
    {QStringLiteral("ocr"), QStringLiteral("Text erkennen und kopieren"), QStringLiteral("O")},
    {QStringLiteral("cancel"), QStringLiteral("Abbrechen"), QStringLiteral("Esc")},
    {QStringLiteral("zoom_in"), QStringLiteral("Hineinzoomen (Fenster)"), QStringLiteral("Ctrl++")},
    {QStringLiteral("zoom_out"), QStringLiteral("Herauszoomen (Fenster)"), QStringLiteral("Ctrl+-")},
    {QStringLiteral("zoom_fit"), QStringLiteral("Einpassen (Fenster)"), QStringLiteral("Ctrl+0")},
    {QStringLiteral("toggle_magnifier"), QStringLiteral("Lupe ein-/ausschalten"), QStringLiteral("M")},
    {QStringLiteral("copy_color"), QStringLiteral("Farbcode unter der Lupe kopieren"), QStringLiteral("C")},
};

struct Modifier {
    QString id;
    QString label;
    Qt::KeyboardModifier flag;
};

inline const QList<Modifier> MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("Strg"), Qt::ControlModifier},
    {QStringLiteral("shift"), QStringLiteral("Umschalt"), Qt::ShiftModifier},
    {QStringLiteral("alt"), QStringLiteral("Alt"), Qt::AltModifier},
    {QStringLiteral("meta"), QStringLiteral("Meta"), Qt::MetaModifier},
};

inline const QString WHEEL_MODIFIER = QStringLiteral("wheel_modifier");
inline const QString DRAG_MODIFIER = QStringLiteral("drag_modifier");
inline const QString DEFAULT_WHEEL = QStringLiteral("ctrl");
inline const QString DEFAULT_DRAG = QStringLiteral("alt");
inline const QString GROUP = QStringLiteral("keys/");

inline const QString SAME_MODIFIER_MESSAGE = QStringLiteral("Mausrad und Ziehen nutzen dieselbe Taste");

// The shown name of an action; empty for an unknown one.
QString action_name(const QString &action);

// Every action with its default key, and the two default modifiers.
KeyMap defaults();
// The defaults, with every entry the store holds under "keys/" taken over as text (an empty
// text included). Names that are not in the defaults are never read.
KeyMap load(const Config *config = nullptr);
// Writes every entry of `keys` under "keys/".
void save(Config &config, const KeyMap &keys);

// The action's key; empty for a missing action, an empty text or a text that names no key.
QKeySequence sequence(const KeyMap &keys, const QString &action);
// The action's key as shown: native text in German ("Strg+Z", "Entf"); empty without key.
QString label(const KeyMap &keys, const QString &action);

// The Qt modifier of a modifier entry; an unknown name gives Control for the wheel and Alt for
// any other entry.
Qt::KeyboardModifier modifier(const KeyMap &keys, const QString &entry);
// The German label of a modifier entry; an unknown name is shown as it is, a missing entry as
// the empty text.
QString modifier_label(const KeyMap &keys, const QString &entry);

// The double assignments, one German message each.
QStringList conflicts(const KeyMap &keys);

// Whether a pressed key is exactly the action's key (modifiers included).
bool matches(const KeyMap &keys, const QString &action, QKeyCombination pressed);
bool matches(const KeyMap &keys, const QString &action, const QKeyEvent &event);

}  // namespace pictrove::keymap
