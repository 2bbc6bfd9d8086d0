// The preference synchronisation without a server: the set and its types, its JSON form and
// fingerprint, taking over a pulled set, deciding after a pull and recording an exchange.
#include "prefsync_support.h"
#include "service/prefsync.h"
#include "support.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using namespace pictrove::prefsync;
using namespace pictrove::testing;

namespace {

const SyncedKeys &KEYS = SAMPLE_KEYS;

// Empty text gives an empty object, which the rows without a set on the service rely on.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

// Each test works on settings files of its own, filled with the text a stored file would hold.
// Values therefore pass through the QSettings parser before collect() sees them, which is where
// text, lists and types can go astray.
class PrefSyncUnitTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Counts up so that no file name is used twice. QSettings objects on the same path share their
    // contents within a process, and a repeated name could bring back values from an earlier
    // store.
    int files_ = 0;

    // A store in a settings file of its own that holds `text`, as Qt writes it on Linux.
    std::unique_ptr<Config> store(const QByteArray &text = {})
    {
        const QString path = dir_.filePath(QStringLiteral("store%1.conf").arg(++files_));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        // The text has to be on disk before QSettings is created, as it reads the file from there.
        file.close();
        return std::make_unique<Config>(std::make_unique<QSettings>(path, QSettings::IniFormat));
    }

private slots:
    void initTestCase() { private_data_dir(); }

    // Only a missing value or the word "true", in either case shown, means on. Other text means
    // off, even the "1" that often stands for true.
    void enabled_unless_switched_off_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unset") << QByteArray() << true;
        QTest::newRow("true") << QByteArray("[sync]\nenabled=true\n") << true;
        QTest::newRow("TRUE") << QByteArray("[sync]\nenabled=TRUE\n") << true;
        QTest::newRow("false") << QByteArray("[sync]\nenabled=false\n") << false;
        QTest::newRow("other text") << QByteArray("[sync]\nenabled=1\n") << false;
    }
    void enabled_unless_switched_off()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);
        QCOMPARE(enabled(*store(stored)), expected);
    }

    // Values as a Linux settings file gives them back: every one as text.
    void the_set_holds_stored_keys_typed_by_their_defaults()
    {
        // Keys under [General] have no prefix, so the first one is plain `hotkey_0`. The quotes
        // around "Ctrl+," keep its comma as text, while the bare comma in `wheel_modifier` makes
        // QSettings return a list.
        auto config = store("[General]\n"
                            "hotkey_0=F9\n"
                            "[editor]\n"
                            "bold=True\n"
                            "italic=yes\n"
                            "pen_width=\" 12 \"\n"
                            "tool=text\n"
                            "unknown=1\n"
                            "[keys]\n"
                            "undo=\n"
                            "copy=\"Ctrl+,\"\n"
                            "wheel_modifier=shift, alt\n");
        // `hotkey_0` and `editor/unknown` drop out because they are not synchronised. "yes" is no
        // true value and becomes false, and " 12 " loses its spaces and becomes the number 12.
        const PrefSet set = collect(*config, KEYS);
        PrefSet expected;
        expected.insert(QStringLiteral("editor/bold"), true);
        expected.insert(QStringLiteral("editor/italic"), false);
        expected.insert(QStringLiteral("editor/pen_width"), 12);
        expected.insert(QStringLiteral("editor/tool"), QStringLiteral("text"));
        // A stored empty text stays in the set, so a cleared shortcut differs from one that was
        // never stored.
        expected.insert(QStringLiteral("keys/undo"), QString());
        expected.insert(QStringLiteral("keys/copy"), QStringLiteral("Ctrl+,"));
        // The list is joined again with ", ", which gives back the text of the file.
        expected.insert(QStringLiteral("keys/wheel_modifier"), QStringLiteral("shift, alt"));
        QCOMPARE(set, expected);
        // QVariant treats numbers of different types as equal, such as 12 and 12.0, so the
        // comparison above does not prove the types. They decide how a value is written as JSON
        // and with that the fingerprint.
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            QCOMPARE(it.value().metaType(), expected.value(it.key()).metaType());

        // A whole number that cannot be read travels as its default.
        auto broken = store("[editor]\npen_width=abc\n");
        // The default is 6. The key stays in the set because it is stored, even though its text is
        // unusable.
        QCOMPARE(collect(*broken, KEYS).value(QStringLiteral("editor/pen_width")), QVariant(6));
        QCOMPARE(set_text(collect(*broken, KEYS)), QByteArray("{\"editor/pen_width\": 6}"));
        // "True" travels as true.
        auto upper = store("[editor]\nbold=True\n");
        QCOMPARE(set_text(collect(*upper, KEYS)), QByteArray("{\"editor/bold\": true}"));
        // Nothing stored, nothing in the set.
        QVERIFY(collect(*store(), KEYS).isEmpty());
    }

    void json_form_and_fingerprint()
    {
        // Inserted out of order on purpose: the text must depend on the content alone, or equal
        // sets could get different fingerprints.
        PrefSet set;
        set.insert(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Z"));
        set.insert(QStringLiteral("editor/bold"), true);
        set.insert(QStringLiteral("editor/pen_width"), 6);
        set.insert(QStringLiteral("editor/font_family"), QStringLiteral("Grüße \"x\"\n\U0001F600\x7f/"));
        // Keys sorted, ", " and ": ", everything outside printable ASCII escaped.
        QCOMPARE(set_text(set),
            QByteArray("{\"editor/bold\": true, \"editor/font_family\": \"Gr\\u00fc\\u00dfe "
                       "\\\"x\\\"\\n\\ud83d\\ude00\\u007f/\", "
                       "\"editor/pen_width\": 6, \"keys/undo\": \"Ctrl+Z\"}"));
        // A fixed value pins the text byte for byte. A change in spacing, order or escaping would
        // alter it, and every device with a recorded fingerprint would then appear to have local
        // changes.
        QCOMPARE(fingerprint(set), QStringLiteral("d599261b55ee94a353b7a04cfbc045fa113c3e36862845bfa93007035d8980e5"));
        // The text reads back as the same values.
        QCOMPARE(QJsonDocument::fromJson(set_text(set)).object().value(QStringLiteral("editor/font_family")).toString(),
            set.value(QStringLiteral("editor/font_family")).toString());
        QCOMPARE(set_text({}), QByteArray("{}"));
        // The empty set has a fingerprint of its own, which is not the same as having none
        // recorded.
        QCOMPARE(fingerprint({}), QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    }

    // Only synchronised keys with values of their default's type are taken over.
    void apply_takes_only_typed_synchronised_values()
    {
        // A stored value outside the synchronised keys, there to show further down that a pulled
        // "F1" does not replace it.
        auto config = store("[General]\nhotkey_0=F9\n");
        // Has to exist before apply() runs in order to catch its warnings.
        LogWatch watch;
        const int stored = apply(*config, KEYS,
            object("{\"keys/undo\": \"Ctrl+U\", \"keys/copy\": 7, \"keys/wheel_modifier\": null, "
                   "\"editor/bold\": false, \"editor/italic\": \"true\", \"editor/pen_width\": 9.0, "
                   "\"editor/tool\": [\"text\"], \"editor/font_family\": \"Chivo\", \"hotkey_0\": \"F1\", "
                   "\"delay\": 5}"));
        // Of the ten entries, undo, bold, pen_width and font_family are taken. Four have the wrong
        // type, and `hotkey_0` and `delay` are not synchronised. JSON has one kind of number, so
        // 9.0 counts as the whole number 9.
        QCOMPARE(stored, 4);
        QCOMPARE(config->get(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+U"));
        QCOMPARE(config->get(QStringLiteral("editor/bold")), QVariant(false));
        QCOMPARE(config->get(QStringLiteral("editor/pen_width")), QVariant(9));
        QCOMPARE(config->get(QStringLiteral("editor/font_family")).toString(), QStringLiteral("Chivo"));
        // Checks for presence and not for a value, so a refused entry may not leave even an empty
        // one behind.
        for (const char *ignored : {"keys/copy", "keys/wheel_modifier", "editor/italic", "editor/tool", "delay"})
            QVERIFY2(!config->contains(QString::fromLatin1(ignored)), ignored);
        QCOMPARE(config->get(QStringLiteral("hotkey_0")).toString(), QStringLiteral("F9"));
        // Each value of a wrong type is logged by its key; keys outside the set are not.
        QStringList logged;
        // The key is the last part of the message, after the final ": ".
        for (const QString &line : watch.matching(QStringLiteral("WARNING"), QStringLiteral("falscher Typ")))
            logged.append(line.section(QStringLiteral(": "), -1));
        // Sorted so that the test does not depend on the order in which apply() visits the keys.
        logged.sort();
        QCOMPARE(logged,
            QStringList({QStringLiteral("editor/italic"), QStringLiteral("editor/tool"), QStringLiteral("keys/copy"),
                QStringLiteral("keys/wheel_modifier")}));

        // Whole numbers only, and only those an int holds.
        auto numbers = store();
        // 6.5 is not whole, "9" is text and 1e12 is far above the int limit of 2147483647. None of
        // them is rounded, converted or cut off, and the count stays 0.
        QCOMPARE(apply(*numbers, KEYS, object("{\"editor/pen_width\": 6.5}")), 0);
        QCOMPARE(apply(*numbers, KEYS, object("{\"editor/pen_width\": \"9\"}")), 0);
        QCOMPARE(apply(*numbers, KEYS, object("{\"editor/pen_width\": 1e12}")), 0);
        // Only the type and the range of an int are checked, so a negative width is taken over as
        // well.
        QCOMPARE(apply(*numbers, KEYS, object("{\"editor/pen_width\": -3}")), 1);
        QCOMPARE(numbers->number(QStringLiteral("editor/pen_width")), -3);
    }

    // Each row gives a local store and an answer, then the decision and what `keys/undo` and the
    // stamp hold afterwards. Only "apply" changes the store. "push" leaves it alone, as the new
    // stamp is known only once the service has answered the push.
    void decide_after_a_pull_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("prefs");
        QTest::addColumn<QString>("updated_at");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("undo_after");
        QTest::addColumn<QString>("stamp_after");

        // Carries a stamp but no fingerprint, so by changed_since_sync() it has local changes. The
        // row with the same stamp shows that decide() still does not ask for a push.
        const QByteArray synced = "[keys]\nundo=Ctrl+U\n[sync]\nupdated_at=2024-05-01T10:00:00.000Z\n";
        const QString old_stamp = QStringLiteral("2024-05-01T10:00:00.000Z");
        const QString new_stamp = QStringLiteral("2024-05-02T08:00:00.000Z");
        const QByteArray theirs = "{\"keys/undo\": \"Ctrl+Q\"}";
        // The old stamp survives, so the device can carry on from it if the service offers
        // synchronisation again.
        QTest::newRow("service without synchronisation") << synced << QByteArray() << QString() << true << "unchanged"
                                                         << "Ctrl+U" << old_stamp;
        QTest::newRow("nothing on the service, nothing here")
            << QByteArray() << QByteArray() << QString() << false << "unchanged" << QString() << QString();
        QTest::newRow("nothing on the service, values here") << QByteArray("[editor]\nbold=false\n") << QByteArray()
                                                             << QString() << false << "push" << QString() << QString();
        QTest::newRow("same stamp: local changes wait for the next push")
            << synced << theirs << old_stamp << false << "unchanged"
            << "Ctrl+U" << old_stamp;
        QTest::newRow("newer set on the service") << synced << theirs << new_stamp << false << "apply"
                                                  << "Ctrl+Q" << new_stamp;
        // Without a stamp of its own the device yields to the service: its Ctrl+U is replaced by
        // Ctrl+Q and not merged or pushed.
        QTest::newRow("first pull of a device")
            << QByteArray("[keys]\nundo=Ctrl+U\n") << theirs << new_stamp << false << "apply"
            << "Ctrl+Q" << new_stamp;
    }
    void decide_after_a_pull()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, prefs);
        QFETCH(QString, updated_at);
        QFETCH(bool, unsupported);
        QFETCH(QString, decision);
        QFETCH(QString, undo_after);
        QFETCH(QString, stamp_after);
        auto config = store(local);
        Answer answer;
        answer.unsupported = unsupported;
        answer.prefs = object(prefs);
        answer.updated_at = updated_at;
        // Read beforehand because decide() itself writes to the store when it applies a set.
        const QString hash_before = config->get(HASH_KEY).toString();
        // Compared by name, so a failing row prints readable decisions.
        QCOMPARE(decision_name(decide(*config, KEYS, answer)), decision);
        QCOMPARE(config->get(QStringLiteral("keys/undo")).toString(), undo_after);
        QCOMPARE(config->get(STAMP_KEY).toString(), stamp_after);
        if (decision == QStringLiteral("apply")) {
            // Taken over and recorded: nothing to push afterwards.
            QCOMPARE(config->get(HASH_KEY).toString(), fingerprint(collect(*config, KEYS)));
            QVERIFY(!changed_since_sync(*config, KEYS));
        } else {
            // With nothing taken over, the fingerprint must stay. Recording the local set here
            // would hide changes that still have to be pushed.
            QCOMPARE(config->get(HASH_KEY).toString(), hash_before);
        }
    }

    void remember_records_the_set_that_was_sent()
    {
        // The stamps "old" and "new" are not times: remember() stores them as plain text.
        auto config = store("[keys]\nundo=Ctrl+U\n[sync]\nupdated_at=old\n");
        // A device that never synchronised has changes once it holds a value, not before.
        QVERIFY(!changed_since_sync(*store(), KEYS));
        // The stamp alone does not count as synchronised. Without a recorded fingerprint, one
        // stored value is enough to report changes.
        QVERIFY(changed_since_sync(*config, KEYS));

        // Taken before the edit below, as a push would do it, so it keeps Ctrl+U while the store
        // moves on to Ctrl+J.
        const PrefSet sent = collect(*config, KEYS);
        // An edit made while the push was on its way.
        config->set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+J"));
        Answer pushed;
        pushed.updated_at = QStringLiteral("new");
        // The fingerprint belongs to what was sent. Taking it from the store at this point would
        // record Ctrl+J as synchronised, and the edit would never be pushed.
        remember(*config, KEYS, pushed, fingerprint(sent));
        QCOMPARE(config->get(STAMP_KEY).toString(), QStringLiteral("new"));
        QCOMPARE(config->get(HASH_KEY).toString(), fingerprint(sent));
        // The store now gives the fingerprint for Ctrl+J while the recorded one stands for Ctrl+U,
        // so the edit remains due for the next push.
        QVERIFY(changed_since_sync(*config, KEYS));

        // Without a sent set, the local set as it is now; an answer without stamp keeps the stamp.
        remember(*config, KEYS, Answer {});
        QCOMPARE(config->get(STAMP_KEY).toString(), QStringLiteral("new"));
        QCOMPARE(config->get(HASH_KEY).toString(), fingerprint(collect(*config, KEYS)));
        QVERIFY(!changed_since_sync(*config, KEYS));
        // Adds a second key to the set. Storing `false` counts as a change because the set goes by
        // what is stored.
        config->set(QStringLiteral("editor/bold"), false);
        QVERIFY(changed_since_sync(*config, KEYS));
    }
};

// Runs without a display. The slots run in the order of their declaration, and those with a
// `_data` partner run once for each row.
QTEST_GUILESS_MAIN(PrefSyncUnitTest)
#include "test_prefsync_unit.moc"
