// The settings store: value conversions, the preferences record, and the one-time migration.
#include "core/config.h"
#include "core/constants.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;

namespace {

// A store in an INI file of its own, as the Linux build keeps it.
std::unique_ptr<QSettings> ini_store(const QString &path)
{
    // Opening by path, not by organisation and application name, keeps these tests away from the
    // user's own settings.
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// The file is closed when f goes out of scope, so the content is on disk before a store is opened
// on the same path.
void write_file(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

}  // namespace

// The first tests check the conversions alone, as tables. The later ones put a Config on an INI
// file in a temporary folder, load the shell settings, save them and read the stored texts back.
// The last ones cover the migration from the predecessor's store. The tests share no members; only
// migration_copies_once changes process-wide state, the QSettings search paths.
class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    // A flag is true only for a real bool or the word \"true\" in any case. Everything else,
    // absent values included, counts as false without an error.
    void flag_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("any case") << QVariant(QStringLiteral("TrUe")) << true;
        QTest::newRow("bool true") << QVariant(true) << true;
        QTest::newRow("bool false") << QVariant(false) << false;
        QTest::newRow("text false") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("one is not true") << QVariant(QStringLiteral("1")) << false;
        QTest::newRow("yes is not true") << QVariant(QStringLiteral("yes")) << false;
        // Flags are compared untrimmed, whereas numbers below may have blanks around them.
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" true")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("absent") << QVariant() << false;
    }
    void flag()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        QCOMPARE(to_flag(value), expected);
    }

    // The test passes 99 as the fallback, so an expected 99 means that the value was refused.
    void number_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("text") << QVariant(QStringLiteral("3")) << qint64(3);
        QTest::newRow("blanks and sign") << QVariant(QStringLiteral("  -12 ")) << qint64(-12);
        QTest::newRow("plus sign") << QVariant(QStringLiteral("+7")) << qint64(7);
        QTest::newRow("int") << QVariant(42) << qint64(42);
        QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << qint64(99);
        QTest::newRow("fraction") << QVariant(QStringLiteral("2.5")) << qint64(99);
        QTest::newRow("hex is not decimal") << QVariant(QStringLiteral("0x10")) << qint64(99);
        QTest::newRow("empty") << QVariant(QString()) << qint64(99);
        QTest::newRow("absent") << QVariant() << qint64(99);
        // QVariant itself would convert true to 1; to_number has to refuse it.
        QTest::newRow("bool") << QVariant(true) << qint64(99);
        // Beyond the range of qint64: the fallback is returned, not a clamped or wrapped value.
        QTest::newRow("too large") << QVariant(QStringLiteral("99999999999999999999999")) << qint64(99);
    }
    void number()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        QCOMPARE(to_number(value, 99), expected);
    }

    void set_is_durable_at_once()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.conf"));
        Config config(ini_store(path));
        config.set(QStringLiteral("last_url"), QStringLiteral("https://example.test/abc"));
        // Another reader sees the value without the writer being closed or synced again.
        QSettings other(path, QSettings::IniFormat);
        QCOMPARE(other.value(QStringLiteral("last_url")).toString(), QStringLiteral("https://example.test/abc"));
    }

    void prefs_from_a_linux_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store.conf"));
        // A mix of good values and ones the program does not accept. Loading must replace each bad
        // value by itself and keep the good ones next to it.
        write_file(path,
            "[General]\n"
            "notifications=false\n"
            "delay=3\n"
            "mode=Bereich\n"
            "update_channel=beta\n"
            "region_capture=Live\n"
            "screenshot_tool=Flameshot\n"
            "magnifier_zoom=twelve\n"
            "tray_minimize=TRUE\n"
            "hotkey_0=ctrl+shift+s\n");
        Config config(ini_store(path));
        ShellSettings s = load_shell_settings(config);
        QCOMPARE(s.prefs.notify, false);
        QCOMPARE(s.prefs.delay, qint64(3));
        // \"Bereich\" is not the full name of a mode, so the first mode is used; saving then
        // writes its full name, \"Bereich auswählen\".
        QCOMPARE(s.mode_index, 0);
        QCOMPARE(s.prefs.update_channel, QStringLiteral("stable"));
        // The stored word does not count as live here, and the save below turns it into
        // \"frozen\".
        QCOMPARE(s.prefs.region_live, false);
        QCOMPARE(s.prefs.tool, QStringLiteral("Auto"));
        // \"twelve\" is no number, so the zoom falls back to 8.
        QCOMPARE(s.prefs.magnifier_zoom, qint64(8));
        QCOMPARE(s.prefs.tray, true);
        // The list has four places even if the file names a single hotkey; the missing ones are
        // empty strings.
        QCOMPARE(s.hotkeys, QStringList({QStringLiteral("ctrl+shift+s"), QString(), QString(), QString()}));

        // Saving writes the cleaned values, so one load and save also repairs the file.
        save_shell_settings(config, s);
        QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("mode")).toString(), QStringLiteral("Bereich auswählen"));
        QCOMPARE(written.value(QStringLiteral("update_channel")).toString(), QStringLiteral("stable"));
        QCOMPARE(written.value(QStringLiteral("region_capture")).toString(), QStringLiteral("frozen"));
        QCOMPARE(written.value(QStringLiteral("notifications")).toString(), QStringLiteral("false"));
        QCOMPARE(written.value(QStringLiteral("delay")).toString(), QStringLiteral("3"));
    }

    void prefs_defaults_and_round_trip()
    {
        QTemporaryDir dir;
        Config config(ini_store(dir.filePath(QStringLiteral("store.conf"))));
        ShellSettings s = load_shell_settings(config);
        // An empty store must give the same record as a default-constructed Prefs, so a default
        // changed in one place only fails here.
        QCOMPARE(s.prefs, Prefs());
        QCOMPARE(s.prefs.local_save_path, QDir::homePath() + QStringLiteral("/Pictures"));
        QCOMPARE(s.prefs.filename_pattern, DEFAULT_FILENAME_PATTERN);
        QCOMPARE(s.current_mode(), QStringLiteral("Bereich auswählen"));
        QVERIFY(s.last_url.isEmpty());

        // The empty third entry has to survive in its place. If it were dropped, \"alt+x\" would
        // move to another action.
        s.hotkeys = {QStringLiteral("print"), QStringLiteral("ctrl+f9"), QString(), QStringLiteral("alt+x")};
        s.mode_index = 2;
        s.last_url = QStringLiteral("https://ombrelo.test/AbC123");
        s.prefs.delay = 5;
        s.prefs.region_live = true;
        s.prefs.tool = QStringLiteral("grim");
        s.prefs.update_channel = QStringLiteral("ptb");
        s.prefs.sync_prefs = false;
        s.prefs.magnifier_pixel_count = 21;
        save_shell_settings(config, s);
        const ShellSettings again = load_shell_settings(config);
        QCOMPARE(again.hotkeys, s.hotkeys);
        QCOMPARE(again.current_mode(), QStringLiteral("Aktuelles Fenster"));
        QCOMPARE(again.last_url, s.last_url);
        // Compares the whole record, so preferences not set above are covered by the round trip
        // too.
        QCOMPARE(again.prefs, s.prefs);
    }

    void delay_wait()
    {
        QCOMPARE(delay_ms(0), 0);
        QCOMPARE(delay_ms(3), 3000);
        QCOMPARE(delay_ms(-4), 0);
        // Multiplying this many seconds by 1000 overflows qint64, so the limit has to be applied
        // before the multiplication.
        QVERIFY(delay_ms(std::numeric_limits<qint64>::max()) > 0);
        // 5,000,000 s are 5,000,000,000 ms, more than the 2,147,483,647 a 32-bit int can hold.
        QVERIFY(delay_ms(5000000) > 0);
    }

    void migration_copies_once()
    {
        QTemporaryDir dir;
        // The paths apply only to QSettings objects created afterwards, so both calls come before
        // the first store is opened. They stay in force for the rest of the process.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        {
            QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, LEGACY_SETTINGS_ORG, LEGACY_SETTINGS_APP);
            legacy.setValue(QStringLiteral("hotkey_0"), QStringLiteral("print"));
            legacy.setValue(QStringLiteral("delay"), 2);
            legacy.sync();
        }
        {
            // Constructing a Config without a store of its own runs the migration: it copies the
            // old values and sets migration_checked.
            Config config;
            QCOMPARE(config.get(QStringLiteral("hotkey_0")).toString(), QStringLiteral("print"));
            QCOMPARE(config.number(QStringLiteral("delay")), qint64(2));
            QVERIFY(config.flag(QStringLiteral("migration_checked")));
        }
        {
            QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, LEGACY_SETTINGS_ORG, LEGACY_SETTINGS_APP);
            // Changed after the migration. The second Config must still see the delay of 2, not 9,
            // and no notifications key, because the mark is already set.
            legacy.setValue(QStringLiteral("delay"), 9);
            legacy.setValue(QStringLiteral("notifications"), false);
            legacy.sync();
            // The old store keeps its values: they are copied, not moved.
            QCOMPARE(legacy.value(QStringLiteral("hotkey_0")).toString(), QStringLiteral("print"));
        }
        Config config;
        QCOMPARE(config.number(QStringLiteral("delay")), qint64(2));
        QVERIFY(!config.contains(QStringLiteral("notifications")));
    }

    void migration_of_an_empty_predecessor_writes_only_the_mark()
    {
        QTemporaryDir dir;
        QSettings current(dir.filePath(QStringLiteral("current.conf")), QSettings::IniFormat);
        QSettings legacy(dir.filePath(QStringLiteral("legacy.conf")), QSettings::IniFormat);
        // The result is false because nothing was copied, yet the mark is written. That is why the
        // value added afterwards is not picked up by the second call.
        QVERIFY(!migrate_settings(current, legacy));
        QCOMPARE(current.allKeys(), QStringList({QStringLiteral("migration_checked")}));
        legacy.setValue(QStringLiteral("delay"), 4);
        QVERIFY(!migrate_settings(current, legacy));
        QVERIFY(!current.contains(QStringLiteral("delay")));
    }

    void app_id_is_the_reversed_domain()
    {
        QCOMPARE(APP_ID, QStringLiteral("com.ombrelo.Pictrove"));
        QCOMPARE(SCREENSHOT_MODES_UI.size(), 3);
    }
};

// Needs no display: the stores work on files alone.
QTEST_GUILESS_MAIN(ConfigTest)
#include "test_config.moc"
