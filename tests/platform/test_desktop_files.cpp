// The desktop entry writer: Exec arguments quoted by the entry rules, values escaped, control
// characters refused, files replaced whole and only when their text changed.
#include "platform/desktop_file.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace pictrove::platform;

// Checks the text and file helpers that desktop entries are made with. One table pairs Exec
// arguments with their exact written form, and another lists texts that both exec_argument and
// entry_value must refuse by throwing. The file tests work in a temporary folder that is deleted
// when they end. There write_file returns true when it wrote and false when the content was
// already the same, while a failure throws DesktopFileError.
class DesktopFilesTest : public QObject {
    Q_OBJECT

private slots:
    void exec_argument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("always");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/usr/bin/pictrove" << false << "/usr/bin/pictrove";
        QTest::newRow("plain, always quoted") << "/usr/bin/pictrove" << true << "\"/usr/bin/pictrove\"";
        QTest::newRow("blank") << "/home/u/My Apps/P.AppImage" << false << "\"/home/u/My Apps/P.AppImage\"";
        QTest::newRow("parentheses") << "/home/u/Pictrove(1).AppImage" << false << "\"/home/u/Pictrove(1).AppImage\"";
        QTest::newRow("ampersand") << "/a&b" << false << "\"/a&b\"";
        QTest::newRow("single quote") << "/it's" << false << "\"/it's\"";
        QTest::newRow("semicolon, hash, tilde, pipe, glob")
            << "/a;b#c~d|e*f?g<h>i" << false << "\"/a;b#c~d|e*f?g<h>i\"";
        // Inside quotes ", `, $ and \ take a backslash, which the file doubles like any other.
        QTest::newRow("dollar") << "/$HOME" << false << "\"/\\\\$HOME\"";
        // Each inner quote gains a backslash by the quoting rule, and the file's escaping doubles
        // it, so two backslashes stand before each quote.
        QTest::newRow("double quote") << "/\"q\"" << false << "\"/\\\\\"q\\\\\"\"";
        QTest::newRow("backtick") << "/`x`" << false << "\"/\\\\`x\\\\`\"";
        // One backslash becomes two by the quoting rule and four by the file's escaping.
        QTest::newRow("backslash") << "/a\\b" << false << "\"/a\\\\\\\\b\"";
        // A percent sign is doubled but doesn't call for quotes by itself.
        QTest::newRow("percent, unquoted") << "/100%" << false << "/100%%";
        // Doubling turns %F into %%F, which a launcher reads as literal text and not as a place
        // for file names.
        QTest::newRow("percent, quoted") << "/a b%F" << false << "\"/a b%%F\"";
        // Without the quotes an empty argument would vanish from the command.
        QTest::newRow("empty") << "" << false << "\"\"";
        QTest::newRow("unicode") << "/home/jürgen/Bilder" << false << "/home/jürgen/Bilder";
    }
    void exec_argument()
    {
        QFETCH(QString, argument);
        QFETCH(bool, always);
        QFETCH(QString, expected);
        // Qualified because the plain name would find this test function, which takes no
        // arguments.
        QCOMPARE(pictrove::platform::exec_argument(argument, always), expected);
    }

    void control_characters_are_refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("line break") << "/tmp/a\nExec=/bin/evil";
        QTest::newRow("carriage return") << "/tmp/a\rb";
        QTest::newRow("tab") << "/tmp/a\tb";
        QTest::newRow("escape") << "/tmp/a\x1b[0m";
        QTest::newRow("delete") << "/tmp/a\x7f";
        // Built from a QChar because the lone byte 0x85 isn't valid UTF-8 in a string literal.
        QTest::newRow("C1 control") << QStringLiteral("/tmp/a") + QChar(0x85);
        // Not a control character by its Unicode category, but a line break all the same, so it is
        // refused too.
        QTest::newRow("line separator") << QStringLiteral("/tmp/a") + QChar(0x2028);
    }
    void control_characters_are_refused()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, pictrove::platform::exec_argument(text));
        // Quoting doesn't make such characters acceptable.
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, pictrove::platform::exec_argument(text, true));
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, entry_value(text));
    }

    void values_and_commands()
    {
        QCOMPARE(entry_value(QStringLiteral("C:\\icons\\p.ico")), QStringLiteral("C:\\\\icons\\\\p.ico"));
        // Unlike in an Exec argument, blanks and percent signs stay as they are in a plain value.
        QCOMPARE(entry_value(QStringLiteral("/a b/100%.svg")), QStringLiteral("/a b/100%.svg"));
        // Each argument is quoted by its own need: the path stays bare and only "a b" gets quotes.
        // With true, as below, even x is quoted.
        QCOMPARE(
            exec_command({QStringLiteral("/usr/bin/p"), QStringLiteral("a b")}), QStringLiteral("/usr/bin/p \"a b\""));
        QCOMPARE(exec_command({QStringLiteral("/usr/bin/p"), QStringLiteral("x")}, true),
            QStringLiteral("\"/usr/bin/p\" \"x\""));
        // Every line gets a break, the last one included, and an empty string gives a blank line.
        QCOMPARE(entry_text({QStringLiteral("[Desktop Entry]"), QString(), QStringLiteral("A=b")}),
            QStringLiteral("[Desktop Entry]\n\nA=b\n"));
    }

    void files_are_written_whole_and_only_when_changed()
    {
        QTemporaryDir dir;
        // Neither folder exists yet, so write_file has to create both.
        const QString path = dir.filePath(QStringLiteral("new/folder/entry.desktop"));
        QVERIFY(write_file(path, "one\n"));
        QCOMPARE(read_file(path), std::optional<QByteArray>("one\n"));

        // The same text again: the file is left alone (its time stays).
        const QDateTime old(QDate(2020, 1, 2), QTime(3, 4, 5));
        {
            // The inner block closes the file before write_file looks at it again.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(!write_file(path, "one\n"));
        QCOMPARE(QFileInfo(path).lastModified(), old);
        // Passing false turns the comparison off, so the same text is written again and the old
        // time is lost.
        QVERIFY(write_file(path, "one\n", false));
        QVERIFY(QFileInfo(path).lastModified() != old);

        // A new text replaces the file as a whole; no temporary file stays behind.
        QVERIFY(write_file(path, "two\n"));
        QCOMPARE(read_file(path), std::optional<QByteArray>("two\n"));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList({"entry.desktop"}));

        set_mode(path, MODE_0755);
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permission and special bits, which must
        // be exactly 0755.
        QCOMPARE(st.st_mode & 07777, mode_t(0755));

        QVERIFY(remove_file(path));
        // Removing a file that is already gone returns false and doesn't throw.
        QVERIFY(!remove_file(path));
        QVERIFY(!read_file(path));
    }

    void failures_name_what_failed()
    {
        QTemporaryDir dir;
        // A file where the folder should be.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QVERIFY(write_file(blocker, "x"));
        try {
            write_file(blocker + QStringLiteral("/sub/entry.desktop"), "y");
            QFAIL("no error");
        } catch (const DesktopFileError &e) {
            // The message must name the path that was in the way.
            QVERIFY2(e.message().contains(blocker), qPrintable(e.message()));
        }
        // A folder where the file should be.
        const QString folder = dir.filePath(QStringLiteral("folder.desktop"));
        // The inner folder keeps this one from being empty, so it can be neither replaced by a
        // file nor removed as an empty folder.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inside")));
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, write_file(folder, "z"));
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, remove_file(folder));
        // Unlike remove_file, set_mode treats a missing file as an error.
        QVERIFY_THROWS_EXCEPTION(DesktopFileError, set_mode(dir.filePath(QStringLiteral("gone")), MODE_0644));
    }
};

QTEST_GUILESS_MAIN(DesktopFilesTest)
#include "test_desktop_files.moc"
