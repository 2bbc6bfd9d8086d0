// Key names and their conversions for the listener, the portal and KDE.
#include "core/keynames.h"

#include <QtTest>

#include <climits>

using namespace pictrove::keynames;

// QtTest moves column values through QVariant, which needs these types known to the meta-type
// system. The macro has to stand at global scope and before the first addColumn or QFETCH that
// names the type.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(ListenerKey)
Q_DECLARE_METATYPE(std::optional<ListenerKey>)

namespace {

// Typed rather than a bare std::nullopt, because QtTest checks at run time that each value
// streamed into a row has exactly the type of its column.
const std::optional<QString> NONE;

// Wraps a literal for the optional columns. Streamed directly, a literal would arrive as a plain
// QString and not fit a std::optional<QString> column. Decoding as UTF-8 keeps rows such as "ä"
// and "😀" intact.
std::optional<QString> text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Readable forms for failure messages.
QString show(const std::optional<QString> &value)
{
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("<none>");
}

QString show(const std::optional<int> &value)
{
    // The cast to unsigned gives eight hex digits for negative codes too: Ctrl+S prints as
    // 0x04000053 and -1 as 0xffffffff, so modifier bits and key can be read off separately.
    return value ? QStringLiteral("0x%1").arg(quint32(*value), 8, 16, QLatin1Char('0')) : QStringLiteral("<none>");
}

QString show(const std::optional<ListenerKey> &key)
{
    if (!key)
        return QStringLiteral("<none>");
    // Name, character and virtual key code all go into the text, so a comparison of two shown keys
    // covers the three fields. A missing code prints as "-", and 0x2c prints in decimal as vk=44.
    return QStringLiteral("name=%1 character=%2 vk=%3")
        .arg(key->name, key->character, key->vk ? QString::number(*key->vk) : QStringLiteral("-"));
}

// Builds the integers of the Qt columns through key_code. Shift is 0x02000000 and Ctrl 0x04000000
// in Qt, so S with both should come out as 0x06000053.
int code(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return key_code(QKeyCombination(modifiers, key));
}

// A listener on a platform without media keys that knows virtual key codes for a few keys.
class SmallKeyboard : public ListenerKeyboard {
public:
    std::optional<ListenerKey> named_key(const QString &name) const override
    {
        // These names belong to SPECIAL_KEYS, at least media_next does, so a refusal here shows
        // that parse_key accepts the listener's answer over the name table.
        if (name.startsWith(QStringLiteral("media_")))
            return std::nullopt;
        // The extra code marks the result as coming from this class: the plain
        // ListenerKey::named("print_screen") would show vk=- instead of vk=44.
        if (name == QStringLiteral("print_screen"))
            return ListenerKey::named(name, 0x2c);
        return ListenerKeyboard::named_key(name);
    }
    // Unlike named_key this returns no optional, so a listener cannot refuse a character; it can
    // only add a virtual key code. Only the lower-case "s" gets one, which lets the test see that
    // parse_key lower-cases "S" before it asks.
    ListenerKey character_key(const QString &character) const override
    {
        return ListenerKey::of_character(
            character, character == QStringLiteral("s") ? std::optional<quint32>(0x53) : std::nullopt);
    }
};

}  // namespace

// Each test slot with a partner ending in _data runs once per row of that partner, and QFETCH
// reads the columns by name. Most slots carry the name of the function they test, and inside the
// class that name would find the slot, so the calls are written out as pictrove::keynames::.
// Results pass through show() on both sides, which makes a failure readable. The rows together fix
// how one name behaves across the trigger, Qt, description and listener conversions, which differ
// on purpose in range and strictness.
class TestKeyNames : public QObject {
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "" << QStringList() << "";
        QTest::newRow("blanks only") << "   " << QStringList() << "";
        // The plus sign is the separator, so a lone one leaves nothing but empty pieces and thus
        // neither modifiers nor a key.
        QTest::newRow("lone plus") << "+" << QStringList() << "";
        QTest::newRow("plain") << "f9" << QStringList() << "f9";
        QTest::newRow("spaced and upper case") << "Ctrl + Shift + S" << QStringList {"ctrl", "shift"} << "s";
        // Splitting is lenient: an unknown word before the key disappears without an error.
        // from_description is the strict counterpart and rejects "Hyper+S" as a whole.
        QTest::newRow("unknown modifier dropped") << "hyper+s" << QStringList() << "s";
        QTest::newRow("repeated modifier kept") << "ctrl+ctrl+a" << QStringList {"ctrl", "ctrl"} << "a";
        QTest::newRow("order kept") << "shift+meta+alt+x" << QStringList {"shift", "meta", "alt"} << "x";
        QTest::newRow("alias escape") << "Escape" << QStringList() << "esc";
        QTest::newRow("alias return") << "ctrl+Return" << QStringList {"ctrl"} << "enter";
        // Aliases are looked up for the last piece alone. Here "escape" stands in a modifier's
        // place, is no modifier, and is dropped like "hyper" above.
        QTest::newRow("alias only for the key") << "escape+a" << QStringList() << "a";
        // The two empty pieces go first, which leaves "ctrl" as the last piece. It therefore
        // becomes the key and the modifier list stays empty; to_trigger and to_qt then find no
        // such key and return nothing.
        QTest::newRow("empty pieces dropped") << "ctrl++" << QStringList() << "ctrl";
        QTest::newRow("empty key piece dropped") << "ctrl+ +s" << QStringList {"ctrl"} << "s";
    }
    void split()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, modifiers);
        QFETCH(QString, key);
        const SplitName parts = pictrove::keynames::split(name);
        QCOMPARE(parts.modifiers, modifiers);
        QCOMPARE(parts.key, key);
    }

    void to_trigger_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("trigger");
        QTest::newRow("empty") << "" << NONE;
        QTest::newRow("print screen") << "print_screen" << text("Print");
        // Modifiers turn upper case in a trigger while a character key keeps its lower case, even
        // if the name was typed with a capital S.
        QTest::newRow("ctrl shift s") << "Ctrl + Shift + S" << text("CTRL+SHIFT+s");
        QTest::newRow("meta f9") << "meta+f9" << text("LOGO+F9");
        QTest::newRow("escape alias") << "escape" << text("Escape");
        QTest::newRow("return alias") << "alt+return" << text("ALT+Return");
        QTest::newRow("space") << "space" << text("space");
        QTest::newRow("media") << "media_play_pause" << text("XF86AudioPlay");
        // The trigger keeps the order of the name, unlike from_qt, which has only bits to read and
        // must pick an order itself.
        QTest::newRow("modifier order of the name") << "alt+ctrl+x" << text("ALT+CTRL+x");
        QTest::newRow("unknown modifier") << "hyper+s" << text("s");
        QTest::newRow("f1") << "f1" << text("F1");
        QTest::newRow("f24") << "f24" << text("F24");
        // Function keys end at f24 for triggers but at f35 for Qt codes, so f25 is refused here
        // and accepted in to_qt_data. A shared limit would break one of the two.
        QTest::newRow("f25") << "f25" << NONE;
        QTest::newRow("f0") << "f0" << NONE;
        QTest::newRow("f with four characters") << "f100" << NONE;
        // A number far beyond the integer range must be refused and not wrap round into 1 to 24.
        QTest::newRow("huge function key") << "f99999999999999999999999" << NONE;
        QTest::newRow("f and a letter") << "f1a" << NONE;
        // Without digits the "f" is an ordinary letter and not an incomplete function key.
        QTest::newRow("lone f") << "f" << text("f");
        QTest::newRow("umlaut") << "ä" << text("ä");
        QTest::newRow("symbol") << "ctrl+#" << text("CTRL+#");
        // This character takes two UTF-16 units in a QString. It still counts as one character, so
        // a plain size() == 1 test would lose it.
        QTest::newRow("outside the basic plane") << "😀" << text("😀");
        QTest::newRow("lone plus") << "+" << NONE;
        QTest::newRow("ctrl and two plus signs") << "ctrl++" << NONE;
        // The last piece is the key even if it is a modifier word: "shift" becomes the key with
        // "ctrl" before it, and no key of that name exists.
        QTest::newRow("only modifiers") << "ctrl+shift" << NONE;
        QTest::newRow("unknown word") << "banana" << NONE;
        // Being a single character is not enough; control characters are refused as keys.
        QTest::newRow("control character") << "\x01" << NONE;
        QTest::newRow("line feed") << "\n" << NONE;
    }
    void to_trigger()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, trigger);
        QCOMPARE(show(pictrove::keynames::to_trigger(name)), show(trigger));
    }

    void to_qt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<int>>("expected");
        // NONE holds an optional string and would not fit the column of optional integers.
        const std::optional<int> none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("ctrl shift s") << "Ctrl + Shift + S"
                                      << std::optional(code(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier));
        // Qt names letter keys by their upper-case code, so "s" gives 0x53. The cast to int
        // matters as well: std::optional(Qt::Key_S) would deduce an optional of Qt::Key, which is
        // not the column's type.
        QTest::newRow("letter is upper case code") << "s" << std::optional(int(Qt::Key_S));
        QTest::newRow("digit") << "1" << std::optional(int(Qt::Key_1));
        QTest::newRow("tilde") << "~" << std::optional(int(Qt::Key_AsciiTilde));
        QTest::newRow("print screen") << "print_screen" << std::optional(int(Qt::Key_Print));
        QTest::newRow("all modifiers") << "meta+alt+shift+ctrl+delete"
                                       << std::optional(code(Qt::Key_Delete,
                                              Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier |
                                                  Qt::ControlModifier));
        QTest::newRow("f25") << "f25" << std::optional(int(Qt::Key_F25));
        QTest::newRow("f35") << "f35" << std::optional(int(Qt::Key_F35));
        QTest::newRow("f36") << "f36" << none;
        QTest::newRow("f0") << "f0" << none;
        // A valid trigger, yet no Qt code: the accepted characters are the printable ASCII ones,
        // so "ä" is refused here although Qt has a key constant for it.
        QTest::newRow("umlaut") << "ä" << none;
        QTest::newRow("outside the basic plane") << "😀" << none;
        QTest::newRow("lone plus") << "+" << none;
        QTest::newRow("ctrl and two plus signs") << "ctrl++" << none;
        QTest::newRow("unknown modifier") << "hyper+s" << std::optional(int(Qt::Key_S));
        QTest::newRow("unknown word") << "ctrl+banana" << none;
    }
    void to_qt()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(show(pictrove::keynames::to_qt(name)), show(expected));
    }

    void from_qt_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("zero") << 0 << NONE;
        QTest::newRow("ctrl shift s") << code(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier)
                                      << text("ctrl+shift+s");
        QTest::newRow("print") << int(Qt::Key_Print) << text("print_screen");
        // The keypad's Enter has its own code next to Return. It gets no name, because "enter"
        // already stands for Return and converting back would yield the other key.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << NONE;
        QTest::newRow("return") << int(Qt::Key_Return) << text("enter");
        QTest::newRow("space") << int(Qt::Key_Space) << text("space");
        QTest::newRow("f25") << int(Qt::Key_F25) << text("f25");
        // One past the last function key. The number is already taken by a different key in Qt, so
        // the range check has to stop exactly at F35.
        QTest::newRow("f36") << int(Qt::Key_F35) + 1 << NONE;
        // The bits carry no order, so names come out as ctrl, alt, shift, meta however the
        // combination was put together. qt_round_trips relies on this order.
        QTest::newRow("modifiers in fixed order")
            << code(Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)
            << text("ctrl+alt+shift+meta+a");
        // The keypad flag says where the key sits and has no word in a name, so it is masked out
        // before the key is looked up.
        QTest::newRow("keypad bit ignored") << code(Qt::Key_5, Qt::KeypadModifier) << text("5");
        QTest::newRow("exclamation mark") << 33 << text("!");
        QTest::newRow("tilde") << 126 << text("~");
        // Code 32 lies just below the character range of 33 to 126 and is found as the special key
        // "space". Adding the modifier equals setting its bit, since the two do not overlap.
        QTest::newRow("below printable") << 32 + int(Qt::ControlModifier) << text("ctrl+space");
        QTest::newRow("delete character") << 127 << NONE;
        QTest::newRow("latin-1 letter") << int(Qt::Key_Adiaeresis) << NONE;
        QTest::newRow("unknown key") << int(Qt::Key_unknown) << NONE;
        QTest::newRow("only modifiers") << int(Qt::ControlModifier) << NONE;
        // The extreme values probe the masking: with the modifier bits removed, -1 and INT_MAX
        // leave 0x01ffffff, which is Qt::Key_unknown, and INT_MIN leaves zero.
        QTest::newRow("all bits") << -1 << NONE;
        QTest::newRow("lowest integer") << INT_MIN << NONE;
        QTest::newRow("highest integer") << INT_MAX << NONE;
    }
    void from_qt()
    {
        QFETCH(int, code);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(show(pictrove::keynames::from_qt(code)), show(name));
    }

    // Every key that KDE can store comes back as the same name.
    void qt_round_trips()
    {
        QStringList names;
        for (const SpecialKey &key : SPECIAL)
            names.append(key.name);
        for (int n = 1; n <= MAX_QT_FUNCTION_KEY; ++n)
            names.append(QStringLiteral("f%1").arg(n));
        // The printable ASCII characters after the space. Upper-case letters are folded, so each
        // of the 26 letters appears twice in the list, which does no harm.
        for (char16_t c = 33; c <= 126; ++c) {
            if (c != u'+')  // the separator cannot be a key word
                names.append(QString(QChar(c)).toLower());
        }
        // Pins the size of the list: 22 special keys, 35 function keys, and 94 characters less the
        // plus sign. A key added to SPECIAL needs this number raised.
        QCOMPARE(names.size(), 22 + 35 + 93);
        for (const QString &name : std::as_const(names)) {
            const std::optional<int> qt = pictrove::keynames::to_qt(name);
            // Must come before the dereference below, since reading an empty optional is undefined
            // behaviour.
            QVERIFY2(qt.has_value(), qPrintable(name));
            QCOMPARE(show(pictrove::keynames::from_qt(*qt)), show(name));
            // The modifiers stand in the order that from_qt writes; any other order would convert
            // to the same code but come back as a different text.
            const QString combined = QStringLiteral("ctrl+alt+shift+meta+") + name;
            const std::optional<int> combined_qt = pictrove::keynames::to_qt(combined);
            QVERIFY2(combined_qt.has_value(), qPrintable(combined));
            QCOMPARE(show(pictrove::keynames::from_qt(*combined_qt)), show(combined));
        }
    }

    void qt_conversions_agree_with_key_sequences()
    {
        const int ctrl_s = *pictrove::keynames::to_qt(QStringLiteral("ctrl+s"));
        // Checks both helpers against Qt's own parser: key_combination turns our code into a key
        // sequence, and key_code turns the first combination of a parsed sequence back into our
        // code.
        QCOMPARE(QKeySequence(key_combination(ctrl_s)), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(key_code(QKeySequence(QStringLiteral("Ctrl+Shift+F9"))[0]),
            *pictrove::keynames::to_qt(QStringLiteral("ctrl+shift+f9")));
    }

    void from_description_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("empty") << "" << NONE;
        QTest::newRow("blanks") << "   " << NONE;
        QTest::newRow("lone plus") << "+" << NONE;
        QTest::newRow("plus signs and blanks") << " + + " << NONE;
        QTest::newRow("druck") << "Druck" << text("print_screen");
        QTest::newRow("sysreq") << "SysReq" << text("print_screen");
        QTest::newRow("meta shift s") << "Meta+Shift+S" << text("meta+shift+s");
        QTest::newRow("f9") << "F9" << text("f9");
        // No upper limit applies to function keys in descriptions. The text is taken over as it
        // stands, which is why the huge number in the next row survives as well; the limits belong
        // to to_trigger and to_qt.
        QTest::newRow("f30 unchanged") << "Ctrl+F30" << text("ctrl+f30");
        QTest::newRow("huge function key unchanged") << "F99999999999999999999" << text("f99999999999999999999");
        // Blanks occur around the plus signs and inside a key word, and the German word is still
        // found. "Page_Up" in the next row reaches the same name with an underscore.
        QTest::newRow("german words with blanks") << "Strg + Bild auf" << text("ctrl+page_up");
        QTest::newRow("underscores dropped") << "Page_Up" << text("page_up");
        QTest::newRow("super space") << "Super+Leertaste" << text("meta+space");
        QTest::newRow("umschalt entf") << "Umschalt+Entf" << text("shift+delete");
        QTest::newRow("win pos1") << "Win+Pos1" << text("meta+home");
        QTest::newRow("control return") << "Control+Return" << text("ctrl+enter");
        QTest::newRow("modifier order kept") << "Alt+Strg+Ende" << text("alt+ctrl+end");
        QTest::newRow("meta print") << "Meta+Print" << text("meta+print_screen");
        QTest::newRow("single letter") << "F" << text("f");
        QTest::newRow("umlaut lower-cased") << "Strg+Ä" << text("ctrl+ä");
        // An unknown modifier voids the whole description. Dropping it would report a different
        // shortcut, a bare "s", as if it were the described one.
        QTest::newRow("unknown modifier") << "Hyper+S" << NONE;
        QTest::newRow("unknown key word") << "Ctrl+Banana" << NONE;
        QTest::newRow("only modifiers") << "Ctrl+Alt" << NONE;
        QTest::newRow("trailing plus") << "Ctrl++" << NONE;
    }
    void from_description()
    {
        QFETCH(QString, description);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(show(pictrove::keynames::from_description(description)), show(name));
    }

    void special_keys_of_the_listener()
    {
        // The 22 special keys, the four modifiers shift, ctrl, alt and cmd, and f1 to f24: 50
        // names. A change to one of these groups has to be matched here.
        QCOMPARE(SPECIAL_KEYS.size(), 22 + 4 + 24);
        for (const char *name : {"print_screen", "media_next", "shift", "ctrl", "alt", "cmd", "f1", "f24"})
            QVERIFY2(SPECIAL_KEYS.contains(QString::fromLatin1(name)), name);
        QVERIFY(!SPECIAL_KEYS.contains(QStringLiteral("f25")));
        // The listener's name for this modifier is "cmd"; "meta" is the word used inside
        // combinations.
        QVERIFY(!SPECIAL_KEYS.contains(QStringLiteral("meta")));
    }

    void parse_key_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<ListenerKey>>("key");
        const std::optional<ListenerKey> none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("combination") << "ctrl+s" << none;
        // parse_key takes one key and never splits, so "+" is a character here although it is the
        // separator in a combination, and "ctrl+s" is refused.
        QTest::newRow("lone plus is a character") << "+" << std::optional(ListenerKey::of_character("+"));
        QTest::newRow("escape alias") << "Escape" << std::optional(ListenerKey::named("esc"));
        // The aliases differ from those of split: "escape" is understood, while "return" becomes
        // "enter" only in combinations.
        QTest::newRow("no return alias") << "return" << none;
        QTest::newRow("enter") << "enter" << std::optional(ListenerKey::named("enter"));
        QTest::newRow("upper-case function key") << "F9" << std::optional(ListenerKey::named("f9"));
        QTest::newRow("f25") << "f25" << none;
        QTest::newRow("windows key") << "cmd" << std::optional(ListenerKey::named("cmd"));
        QTest::newRow("character lower-cased") << "S" << std::optional(ListenerKey::of_character("s"));
        QTest::newRow("umlaut") << "ä" << std::optional(ListenerKey::of_character(QString::fromUtf8("ä")));
        QTest::newRow("unknown word") << "banana" << none;
    }
    void parse_key()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<ListenerKey>, key);
        QCOMPARE(show(pictrove::keynames::parse_key(name)), show(key));
    }

    void parse_key_asks_the_listener()
    {
        const SmallKeyboard keyboard;
        // The name is known, but this listener lacks the key, so parse_key has to return nothing.
        QCOMPARE(show(pictrove::keynames::parse_key(keyboard, QStringLiteral("media_next"))),
            show(std::optional<ListenerKey>()));
        QCOMPARE(show(pictrove::keynames::parse_key(keyboard, QStringLiteral("print_screen"))),
            show(ListenerKey::named(QStringLiteral("print_screen"), 0x2c)));
        QCOMPARE(show(pictrove::keynames::parse_key(keyboard, QStringLiteral("S"))),
            show(ListenerKey::of_character(QStringLiteral("s"), 0x53)));
    }

    void same_key_data()
    {
        QTest::addColumn<ListenerKey>("pressed");
        QTest::addColumn<ListenerKey>("wanted");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal named keys") << ListenerKey::named("f9") << ListenerKey::named("f9") << true;
        QTest::newRow("different named keys") << ListenerKey::named("f9") << ListenerKey::named("f10") << false;
        // The virtual key codes count only if both sides have one. Here the wanted key has none,
        // so the characters decide.
        QTest::newRow("same character") << ListenerKey::of_character("s", 0x53) << ListenerKey::of_character("s")
                                        << true;
        QTest::newRow("shifted character") << ListenerKey::of_character("S") << ListenerKey::of_character("s") << false;
        // With a code on both sides the characters no longer matter: "S" and "s" are the same
        // physical key. The row above, without codes, tells them apart.
        QTest::newRow("same virtual key")
            << ListenerKey::of_character("S", 0x53) << ListenerKey::of_character("s", 0x53) << true;
        QTest::newRow("virtual key of a named key")
            << ListenerKey {QString(), QString(), 0x2c} << ListenerKey::named("print_screen", 0x2c) << true;
        // The codes also overrule equal names, 0x78 against 0x79, so the names must not be
        // compared first.
        QTest::newRow("different virtual keys")
            << ListenerKey::named("f9", 0x78) << ListenerKey::named("f9", 0x79) << false;
        QTest::newRow("pressed without virtual key")
            << ListenerKey::named("f9") << ListenerKey::named("print_screen") << false;
        QTest::newRow("wanted without virtual key")
            << ListenerKey::named("f9", 0x78) << ListenerKey::named("pause") << false;
        // A named key and a character never match by look alone, even where both mean the space
        // bar.
        QTest::newRow("named key and character")
            << ListenerKey::named("space") << ListenerKey::of_character(" ") << false;
    }
    void same_key()
    {
        QFETCH(ListenerKey, pressed);
        QFETCH(ListenerKey, wanted);
        QFETCH(bool, same);
        QCOMPARE(pictrove::keynames::same_key(pressed, wanted), same);
    }
};

QTEST_GUILESS_MAIN(TestKeyNames)
#include "test_keynames.moc"
