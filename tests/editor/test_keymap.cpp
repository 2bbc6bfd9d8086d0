// The editor key map: defaults, the store, labels, double assignments and matching.
#include "editor/keymap.h"

#include "core/config.h"
#include "editor/editor_helpers.h"
#include "support/testmain.h"

#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using namespace pictrove;
using keymap::KeyMap;

// Builds key maps from the defaults, changes single entries and checks what the keymap functions
// make of them: parsed sequences, German labels, modifier flags, conflict messages and matches
// against key events. A map is a plain value of names and texts, so most tests need no store;
// those for loading and saving take a new Config from the shared stores member. Slots ending in
// _data fill the table of rows that QTest feeds to the slot of the same name. Unreadable text
// stays in the map as it is and only counts as no key once it is parsed.
class TestKeymap : public QObject {
    Q_OBJECT

    testing::Stores stores;

    std::unique_ptr<Config> store() { return stores.fresh(); }

    // Starts from the full defaults, so a row names only what differs and its changes still meet
    // every untouched key. A name is not checked: operator[] adds an unknown one as a further
    // entry.
    static KeyMap with(std::initializer_list<std::pair<const char *, const char *>> changes)
    {
        KeyMap keys = keymap::defaults();
        for (const auto &[name, value] : changes)
            keys[QString::fromUtf8(name)] = QString::fromUtf8(value);
        return keys;
    }

private slots:
    void defaults_hold_every_action_and_no_double_assignment()
    {
        const KeyMap keys = keymap::defaults();
        // The map holds the 21 actions and the two modifier entries, 23 in all.
        QCOMPARE(keys.size(), keymap::ACTIONS.size() + 2);
        QCOMPARE(keymap::ACTIONS.size(), 21);
        // The order of ACTIONS counts as well as its content: conflicts() names the earlier action
        // first, and copy_color comes last although its id would sort before tool_pen.
        QCOMPARE(keymap::ACTIONS.front().id, QStringLiteral("tool_move"));
        QCOMPARE(keymap::ACTIONS.back().id, QStringLiteral("copy_color"));
        for (const keymap::Action &action : keymap::ACTIONS) {
            QCOMPARE(keys.value(action.id), action.default_key);
            // Comparing the text alone would let a misspelt default through; only a sequence that
            // is not empty proves that Qt can read it.
            QVERIFY2(!keymap::sequence(keys, action.id).isEmpty(), qPrintable(action.id));
        }
        QCOMPARE(keys.value(QStringLiteral("wheel_modifier")), QStringLiteral("ctrl"));
        QCOMPARE(keys.value(QStringLiteral("drag_modifier")), QStringLiteral("alt"));
        QCOMPARE(keymap::conflicts(keys), QStringList());
        QCOMPARE(keymap::action_name(QStringLiteral("tool_step")), QStringLiteral("Werkzeug Zähler"));
        QCOMPARE(keymap::action_name(QStringLiteral("nothing")), QString());
    }

    void load_takes_over_stored_entries()
    {
        QCOMPARE(keymap::load(), keymap::defaults());
        auto config = store();
        QCOMPARE(keymap::load(config.get()), keymap::defaults());

        // An empty text is a stored choice, "no key", and must not be replaced by the default.
        // Redo below is the counterpart: it was never stored and keeps Ctrl+Y.
        config->set(QStringLiteral("keys/undo"), QString());
        config->set(QStringLiteral("keys/upload"), QStringLiteral("Ctrl+Shift+S"));
        config->set(QStringLiteral("keys/drag_modifier"), QStringLiteral("meta"));
        // A value stored as a number is taken over as its text, so 5 becomes "5".
        config->set(QStringLiteral("keys/size_up"), 5);
        // Neither of these two entries may reach the map: the first has the prefix but names no
        // action, the second names an action but lacks the "keys/" prefix. If the prefix were
        // ignored, undo would read "Q" below instead of being empty.
        config->set(QStringLiteral("keys/not_an_action"), QStringLiteral("X"));
        config->set(QStringLiteral("undo"), QStringLiteral("Q"));
        const KeyMap keys = keymap::load(config.get());

        QCOMPARE(keys.value(QStringLiteral("undo")), QString());
        QVERIFY(keymap::sequence(keys, QStringLiteral("undo")).isEmpty());
        QCOMPARE(keymap::label(keys, QStringLiteral("undo")), QString());
        QCOMPARE(keymap::label(keys, QStringLiteral("upload")), QStringLiteral("Strg+Umschalt+S"));
        QCOMPARE(keys.value(QStringLiteral("drag_modifier")), QStringLiteral("meta"));
        QCOMPARE(keys.value(QStringLiteral("size_up")), QStringLiteral("5"));
        QVERIFY(!keys.contains(QStringLiteral("not_an_action")));
        QCOMPARE(keys.size(), keymap::defaults().size());
        QCOMPARE(keys.value(QStringLiteral("redo")), QStringLiteral("Ctrl+Y"));
    }

    void save_writes_every_entry_and_loads_back()
    {
        auto config = store();
        // One entry of each kind: a changed key, a cleared key and a modifier.
        const KeyMap keys = with({{"undo", "Ctrl+Alt+Z"}, {"ocr", ""}, {"wheel_modifier", "shift"}});
        keymap::save(*config, keys);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            // Walking the whole map proves that unchanged defaults are written too. The check with
            // contains() matters for the cleared "ocr": a missing entry could also read back as
            // empty text, and load() would then bring its default back.
            QVERIFY2(config->contains(QStringLiteral("keys/") + it.key()), qPrintable(it.key()));
            QCOMPARE(config->get(QStringLiteral("keys/") + it.key()).toString(), it.value());
        }
        QCOMPARE(keymap::load(config.get()), keys);
    }

    void a_comma_key_survives_the_store()
    {
        auto config = store();
        // In the INI format of QSettings a bare comma separates the items of a list, so a key text
        // with a comma has to come back as one string and not as two parts.
        const KeyMap keys = with({{"size_down", "Ctrl+,"}});
        keymap::save(*config, keys);
        QCOMPARE(keymap::load(config.get()).value(QStringLiteral("size_down")), QStringLiteral("Ctrl+,"));
    }

    void sequence_of_missing_or_unreadable_keys_is_empty()
    {
        // "Banana" is no key at all, and "Strg+Y" is the notation of the labels. Labels are for
        // display only: a map entry has to use the English names, so a label cannot be stored as a
        // key.
        const KeyMap keys = with({{"undo", "Banana"}, {"redo", "Strg+Y"}});
        QVERIFY(keymap::sequence(keys, QStringLiteral("undo")).isEmpty());
        QVERIFY(keymap::sequence(keys, QStringLiteral("redo")).isEmpty());
        QVERIFY(keymap::sequence(keys, QStringLiteral("no_such_action")).isEmpty());
        // Bad entries do not affect their neighbours; copy still has its default.
        QCOMPARE(keymap::sequence(keys, QStringLiteral("copy")), QKeySequence(Qt::ControlModifier | Qt::Key_C));
        QCOMPARE(keymap::label(keys, QStringLiteral("no_such_action")), QString());
    }

    void label_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("undo") << "Ctrl+Z"
                              << "Strg+Z";
        QTest::newRow("delete") << "Del"
                                << "Entf";
        // Not every key name is translated: Return and Esc stay as they are, while Ctrl, Shift and
        // Del change.
        QTest::newRow("upload") << "Ctrl+Return"
                                << "Strg+Return";
        QTest::newRow("shift") << "Ctrl+Shift+S"
                               << "Strg+Umschalt+S";
        QTest::newRow("shift delete") << "Shift+Delete"
                                      << "Umschalt+Entf";
        QTest::newRow("plus") << "+"
                              << "+";
        // The last plus is the key and the one before it the separator, so the text cannot simply
        // be split at each plus.
        QTest::newRow("ctrl plus") << "Ctrl++"
                                   << "Strg++";
        QTest::newRow("escape") << "Esc"
                                << "Esc";
        // The label is made from the parsed key, not from the stored text, which is why the
        // capitals appear.
        QTest::newRow("lower-case notation") << "ctrl+alt+x"
                                             << "Strg+Alt+X";
        QTest::newRow("empty") << ""
                               << "";
    }
    void label()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        KeyMap keys = keymap::defaults();
        // label() takes an action and not a key text, so the key under test is put on an action
        // first; copy is as good as another.
        keys[QStringLiteral("copy")] = key;
        QCOMPARE(keymap::label(keys, QStringLiteral("copy")), label);
    }

    void modifiers_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("label");
        QTest::newRow("wheel ctrl") << "wheel_modifier"
                                    << "ctrl" << int(Qt::ControlModifier) << "Strg";
        QTest::newRow("wheel shift") << "wheel_modifier"
                                     << "shift" << int(Qt::ShiftModifier) << "Umschalt";
        QTest::newRow("drag alt") << "drag_modifier"
                                  << "alt" << int(Qt::AltModifier) << "Alt";
        QTest::newRow("drag meta") << "drag_modifier"
                                   << "meta" << int(Qt::MetaModifier) << "Meta";
        // An unknown modifier falls back to the default of its own entry, Ctrl for the wheel and
        // Alt for dragging, while the label still shows the stored text. Flag and label can
        // therefore disagree.
        QTest::newRow("wheel hyper") << "wheel_modifier"
                                     << "hyper" << int(Qt::ControlModifier) << "hyper";
        QTest::newRow("drag hyper") << "drag_modifier"
                                    << "hyper" << int(Qt::AltModifier) << "hyper";
        QTest::newRow("drag empty") << "drag_modifier"
                                    << "" << int(Qt::AltModifier) << "";
        // Modifier names are compared with their case, unlike key texts, where "ctrl+z" is read as
        // Ctrl+Z.
        QTest::newRow("upper case is unknown") << "wheel_modifier"
                                               << "Shift" << int(Qt::ControlModifier) << "Shift";
    }
    void modifiers()
    {
        QFETCH(QString, entry);
        QFETCH(QString, stored);
        QFETCH(int, flag);
        QFETCH(QString, label);
        KeyMap keys = keymap::defaults();
        keys[entry] = stored;
        QCOMPARE(int(keymap::modifier(keys, entry)), flag);
        QCOMPARE(keymap::modifier_label(keys, entry), label);
    }

    void modifier_of_a_missing_entry()
    {
        KeyMap keys = keymap::defaults();
        keys.remove(QStringLiteral("wheel_modifier"));
        keys.remove(QStringLiteral("drag_modifier"));
        QCOMPARE(keymap::modifier(keys, QStringLiteral("wheel_modifier")), Qt::ControlModifier);
        QCOMPARE(keymap::modifier(keys, QStringLiteral("drag_modifier")), Qt::AltModifier);
        QCOMPARE(keymap::modifier_label(keys, QStringLiteral("wheel_modifier")), QString());
        // Both entries are missing and so equally empty as text, yet this is no conflict, because
        // the modifiers in effect are Ctrl and Alt.
        QCOMPARE(keymap::conflicts(keys), QStringList());
    }

    void conflicts_data()
    {
        QTest::addColumn<KeyMap>("keys");
        QTest::addColumn<QStringList>("messages");
        // Only delete is changed; it collides with the default of undo, which the row does not
        // mention.
        QTest::newRow("undo and delete") << with({{"delete", "Ctrl+Z"}})
                                         << QStringList {"Strg+Z: Rückgängig und Ausgewähltes löschen"};
        // Keys are compared after parsing, so a different spelling does not hide a double
        // assignment.
        QTest::newRow("different notations of one key") << with({{"undo", "ctrl+z"}, {"copy", "Ctrl+Z"}})
                                                        << QStringList {"Strg+Z: Rückgängig und In die Zwischenablage"};
        // Three actions on one key give two messages, each pairing a later action with the first
        // one. Text and copy_color are not reported as a pair of their own.
        QTest::newRow("three on one key both name the first")
            << with({{"tool_pen", "X"}, {"tool_text", "X"}, {"copy_color", "X"}})
            << QStringList {
                   "X: Werkzeug Stift und Werkzeug Text", "X: Werkzeug Stift und Farbcode unter der Lupe kopieren"};
        QTest::newRow("plus and ctrl plus differ") << with({{"size_up", "+"}, {"zoom_in", "Ctrl++"}}) << QStringList();
        // Without the skip, two actions with no key would count as sharing the empty one. The same
        // holds for the two unreadable keys in the next row.
        QTest::newRow("actions without key are skipped") << with({{"undo", ""}, {"redo", ""}}) << QStringList();
        QTest::newRow("unreadable keys are skipped") << with({{"undo", "Banana"}, {"redo", "Apple"}}) << QStringList();
        QTest::newRow("same modifier") << with({{"wheel_modifier", "alt"}, {"drag_modifier", "alt"}})
                                       << QStringList {"Mausrad und Ziehen nutzen dieselbe Taste"};
        // Messages about keys come before the one about modifiers; the lists are compared in
        // order.
        QTest::newRow("keys and modifiers")
            << with({{"redo", "Ctrl+Z"}, {"wheel_modifier", "meta"}, {"drag_modifier", "meta"}})
            << QStringList {"Strg+Z: Rückgängig und Wiederholen", "Mausrad und Ziehen nutzen dieselbe Taste"};
    }
    void conflicts()
    {
        QFETCH(KeyMap, keys);
        QFETCH(QStringList, messages);
        QCOMPARE(keymap::conflicts(keys), messages);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("match");
        QTest::newRow("esc") << "cancel" << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
        // Modifiers have to match exactly: an extra Shift spoils the match just as a missing Ctrl
        // does.
        QTest::newRow("shift esc") << "cancel" << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << false;
        QTest::newRow("ctrl z") << "undo" << int(Qt::Key_Z) << int(Qt::ControlModifier) << true;
        QTest::newRow("z alone") << "undo" << int(Qt::Key_Z) << int(Qt::NoModifier) << false;
        QTest::newRow("ctrl shift z") << "undo" << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                      << false;
        QTest::newRow("m") << "toggle_magnifier" << int(Qt::Key_M) << int(Qt::NoModifier) << true;
        // Qt marks keys of the number pad with KeypadModifier. That flag is left out of the
        // comparison, or the plus there would never match "+"; Ctrl beside it still counts, as the
        // next row shows.
        QTest::newRow("number pad plus") << "size_up" << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << true;
        QTest::newRow("number pad ctrl plus")
            << "zoom_in" << int(Qt::Key_Plus) << int(Qt::ControlModifier | Qt::KeypadModifier) << true;
        QTest::newRow("plus is not ctrl plus") << "zoom_in" << int(Qt::Key_Plus) << int(Qt::NoModifier) << false;
        QTest::newRow("unknown action") << "no_such_action" << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    }
    void matches()
    {
        QFETCH(QString, action);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, match);
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(keymap::matches(keymap::defaults(), action, event), match);
    }

    void matches_nothing_without_key()
    {
        const KeyMap keys = with({{"cancel", ""}, {"undo", "Banana"}});
        const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Key_unknown is the code Qt uses for a key it cannot name. An unreadable entry must not
        // be equal to it, or such a key press would trigger undo.
        const QKeyEvent unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
        QVERIFY(!keymap::matches(keys, QStringLiteral("cancel"), escape));
        QVERIFY(!keymap::matches(keys, QStringLiteral("undo"), unknown));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(TestKeymap)
#include "test_keymap.moc"
