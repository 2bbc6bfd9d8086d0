// The User-Agent text and its pieces.
#include "service/useragent.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;

// Checks the User-Agent from its parts up to the finished line: cleaning of a field, the
// descriptions of the operating systems, and the assembly into product, version and three fields
// in parentheses. Most tests feed fixed texts, so the Windows and macOS wording can be tested on
// any system. linux_description_from_files() works on temporary files, and this_system() alone
// asks the running machine, which has to be Linux. Slots named like the function they test hide
// it, so those calls are qualified with the namespace.
class UserAgentTest : public QObject {
    Q_OBJECT

private slots:
    // Parentheses, semicolons and line breaks have a meaning in the header, so they become spaces.
    // Runs of white space then shrink to one space, the ends are trimmed, and the result is
    // limited to 80 characters.
    void clean_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Ubuntu 24.04.1 LTS"
                               << "Ubuntu 24.04.1 LTS";
        // The carriage return and line feed between "e" and "f" leave a single space, not two.
        QTest::newRow("separators") << "a(b)c;d\ne\r\nf"
                                    << "a b c d e f";
        QTest::newRow("runs collapse") << "x ;; (( )) y"
                                       << "x y";
        QTest::newRow("white space") << "  a\t\t b  "
                                     << "a b";
        QTest::newRow("only separators") << ";()\n"
                                         << "";
        QTest::newRow("cut to 80") << QString(100, QLatin1Char('x')) << QString(80, QLatin1Char('x'));
        // Shows the order of the steps: the parenthesis goes first, leaving 90 letters to cut to
        // 80. Cutting first would leave only 79.
        QTest::newRow("cut after cleaning")
            << QStringLiteral("(") + QString(90, QLatin1Char('y')) << QString(80, QLatin1Char('y'));
        QTest::newRow("umlauts kept") << "Débian Grün"
                                      << "Débian Grün";
        // This emoji takes two UTF-16 units, so 85 of them are 170 units. The limit counts
        // characters and keeps 80, or 160 units; counting units would keep only 40.
        QTest::newRow("characters, not units") << QString::fromUcs4(std::u32string(85, U'\U0001F600').c_str(), 85)
                                               << QString::fromUcs4(std::u32string(80, U'\U0001F600').c_str(), 80);
    }
    void clean()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(pictrove::clean(input), expected);
    }

    // Windows 11 still reports version 10.0 and release "10", so only the build, the third part,
    // tells the two apart. From 22000 on the result is Windows 11. Without a purely numeric build
    // the release decides.
    void windows_description_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("expected");
        QTest::newRow("11") << "10.0.22631"
                            << "10"
                            << "Windows 11";
        QTest::newRow("first 11 build") << "10.0.22000"
                                        << "10"
                                        << "Windows 11";
        // 19045 is below 22000, so the release is used as it stands.
        QTest::newRow("10") << "10.0.19045"
                            << "10"
                            << "Windows 10";
        QTest::newRow("two parts") << "10.0"
                                   << "10"
                                   << "Windows 10";
        // The digits alone would pass the limit, but the trailing letter makes the build no
        // number.
        QTest::newRow("build not digits") << "10.0.22631a"
                                          << "10"
                                          << "Windows 10";
        QTest::newRow("8.1") << "6.3.9600"
                             << "8.1"
                             << "Windows 8.1";
    }
    void windows_description()
    {
        QFETCH(QString, version);
        QFETCH(QString, release);
        QFETCH(QString, expected);
        QCOMPARE(pictrove::windows_description(version, release), expected);
    }

    void macos_description()
    {
        QCOMPARE(pictrove::macos_description(QStringLiteral(" 14.5 ")), QStringLiteral("macOS 14.5"));
    }

    // The value may stand in double quotes, single quotes or none, and the quotes are not part of
    // the result. A missing key and an empty value both give an empty text.
    void os_release_value_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("double quotes") << "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                       << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("single quotes") << "PRETTY_NAME='Arch Linux'"
                                       << "Arch Linux";
        QTest::newRow("bare") << "PRETTY_NAME=Gentoo"
                              << "Gentoo";
        // The file's text is "My \"OS\" \$1"; the backslashes before the quotes and the dollar
        // sign are removed.
        QTest::newRow("escapes") << "PRETTY_NAME=\"My \\\"OS\\\" \\$1\""
                                 << "My \"OS\" $1";
        // Neither the commented line nor the longer key PRETTY_NAME_X may match, so the whole key
        // has to be compared.
        QTest::newRow("comment and other keys") << "# PRETTY_NAME=no\nPRETTY_NAME_X=no\nID=x"
                                                << "";
        QTest::newRow("empty") << "PRETTY_NAME="
                               << "";
    }
    void os_release_value()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(pictrove::os_release_value(text, QStringLiteral("PRETTY_NAME")), expected);
    }

    void linux_description_from_files()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("missing"));
        const QString empty = dir.filePath(QStringLiteral("empty"));
        const QString good = dir.filePath(QStringLiteral("good"));
        // The temporary QFile creates the file and closes it at the end of the statement, which
        // leaves it present, readable and without content.
        QFile(empty).open(QIODevice::WriteOnly);
        QFile file(good);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ID=ubuntu\nPRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\n");
        // Closing flushes the text, which is read below through the path and not through this
        // object.
        file.close();
        QCOMPARE(pictrove::linux_description({missing}), QStringLiteral("Linux"));
        QCOMPARE(
            pictrove::linux_description({empty, good}), QStringLiteral("Linux"));  // the first readable file counts
        // A missing file is passed over and the search goes on, unlike the empty one above, which
        // ends it.
        QCOMPARE(pictrove::linux_description({missing, good}), QStringLiteral("Ubuntu 24.04.1 LTS"));
    }

    // Fields are cleaned before they are joined. In the last case "Evil (OS); x", the line break
    // and "X-Injected: 1" end up as one field, "Evil OS x X-Injected: 1", so the text cannot start
    // a header of its own. The version is written out in these texts, whereas this_system() takes
    // it from APP_VERSION.
    void user_agent_format()
    {
        QCOMPARE(
            user_agent_for({QStringLiteral("Linux"), QStringLiteral("Ubuntu 24.04.1 LTS"), QStringLiteral("x86_64")}),
            QStringLiteral("Pictrove-Desktop/1.2.0 (Linux; Ubuntu 24.04.1 LTS; x86_64)"));
        // A system without os-release.
        QCOMPARE(user_agent_for({QStringLiteral("Linux"), pictrove::linux_description({QStringLiteral("/nonexistent")}),
                     QStringLiteral("x86_64")}),
            QStringLiteral("Pictrove-Desktop/1.2.0 (Linux; Linux; x86_64)"));
        // Fields cannot break out of their place.
        QCOMPARE(user_agent_for({QStringLiteral("Linux"), QStringLiteral("Evil (OS); x\r\nX-Injected: 1"),
                     QStringLiteral("arm64")}),
            QStringLiteral("Pictrove-Desktop/1.2.0 (Linux; Evil OS x X-Injected: 1; arm64)"));
    }

    void this_system()
    {
        const SystemInfo info = system_info();
        QCOMPARE(info.system, QStringLiteral("Linux"));
        QVERIFY(!info.description.isEmpty());
        QVERIFY(!info.architecture.isEmpty());
        // The constant must equal a freshly built text.
        QCOMPARE(USER_AGENT, user_agent());
        QVERIFY(USER_AGENT.startsWith(QStringLiteral("Pictrove-Desktop/") + APP_VERSION + QStringLiteral(" (Linux; ")));
    }
};

QTEST_GUILESS_MAIN(UserAgentTest)
#include "test_useragent.moc"
