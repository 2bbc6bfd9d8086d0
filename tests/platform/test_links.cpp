// Opening links: which links pass, and the openers tried in order.
#include "platform/platform.h"
#include "platform_support.h"

#include <QtTest>

using namespace pictrove;
using namespace pictrove::platform;
using pictrove::testing::FakeTools;
using pictrove::testing::LogCapture;

class LinksTest : public QObject {
    Q_OBJECT

private slots:
    void checked_link_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("allowed");
        QTest::addColumn<QString>("expected");  // empty: refused
        // The allowed schemes travel through the table as int and become LinkSchemes again in
        // checked_link().
        const int web = int(LinkScheme::Web);
        const int all = int(LinkScheme::Web | LinkScheme::File | LinkScheme::Mail);
        QTest::newRow("https") << "https://example.test/a?b=1&c=2" << web << "https://example.test/a?b=1&c=2";
        // Scheme and host come back in lower case; port and path stay as they were.
        QTest::newRow("http, any case") << "HTTP://Example.test:8765/x" << web << "http://example.test:8765/x";
        // The host is returned in its ASCII (Punycode) form.
        QTest::newRow("unicode host") << "https://bücher.example/" << web << "https://xn--bcher-kva.example/";
        // The third slash starts the path, which leaves the host empty.
        QTest::newRow("no host") << "https:///path" << web << "";
        QTest::newRow("not a link") << "example.test/a" << web << "";
        QTest::newRow("empty") << "" << all << "";
        QTest::newRow("blank inside") << "https://example.test/a b" << web << "";
        // Rows with `all` permit every scheme the table uses, so their refusal comes from the link
        // itself and not from a narrow choice.
        QTest::newRow("option-like") << "--help" << all << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << all << "";
        QTest::newRow("custom scheme") << "smb://server/share" << all << "";
        QTest::newRow("file refused by default") << "file:///etc/passwd" << web << "";
        // The `%20` stays encoded; a decoded blank would change the link.
        QTest::newRow("file where asked for")
            << "file:///home/u/a%20b.png" << int(LinkScheme::File) << "file:///home/u/a%20b.png";
        QTest::newRow("mail refused by default") << "mailto:a@example.test" << web << "";
        QTest::newRow("mail where asked for")
            << "mailto:a@example.test" << int(LinkScheme::Mail) << "mailto:a@example.test";
        // The choice is exact: asking for files does not bring web links along.
        QTest::newRow("web not asked for") << "https://example.test/" << int(LinkScheme::File) << "";
    }
    void checked_link()
    {
        QFETCH(QString, url);
        QFETCH(int, allowed);
        QFETCH(QString, expected);
        QCOMPARE(platform::checked_link(url, LinkSchemes(allowed)), expected);
    }

    void openers_in_order_and_refused_links()
    {
        LogCapture log;
        FakeTools tools;
        pictrove::testing::EnvGuard env;
        env.set("PATH", tools.bin());

        // Only gio: it gets "open" and the link.
        tools.add(QStringLiteral("gio"));
        QVERIFY(open_url(QStringLiteral("https://example.test/a?b=1&c=2")));
        // The opener is a process of its own and may record its arguments after open_url has
        // returned, hence the repeated check for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(tools.arguments(QStringLiteral("gio")),
            QStringList({QStringLiteral("open"), QStringLiteral("https://example.test/a?b=1&c=2")}), 10000);
        QVERIFY(log.has(QStringLiteral("INFO - Link geoeffnet mit gio")));

        // xdg-open comes first.
        tools.add(QStringLiteral("xdg-open"));
        // gio is still there, so this shows the order and not merely that xdg-open works.
        QVERIFY(open_url(QStringLiteral("https://example.test/x")));
        QTRY_COMPARE_WITH_TIMEOUT(tools.arguments(QStringLiteral("xdg-open")),
            QStringList({QStringLiteral("https://example.test/x")}), 10000);
        QVERIFY(log.has(QStringLiteral("INFO - Link geoeffnet mit xdg-open")));

        // A link of another scheme reaches no opener.
        log.mark();
        QFile::remove(QDir(tools.bin()).filePath(QStringLiteral("gio")));
        QFile::remove(QDir(tools.bin()).filePath(QStringLiteral("xdg-open")));
        tools.add(QStringLiteral("xdg-open"));
        // Called without a choice of schemes, open_url refuses files. The warning names the
        // scheme, "file"; `-x` has none, so its warning ends without the brackets.
        QVERIFY(!open_url(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!open_url(QStringLiteral("-x")));
        QVERIFY2(log.has(QStringLiteral("WARNING - Link nicht geoeffnet, keine erlaubte Adresse (file)")), log.dump());
        QVERIFY(log.has(QStringLiteral("WARNING - Link nicht geoeffnet, keine erlaubte Adresse")));
        // A file link where the caller asks for one.
        QVERIFY(open_url(QStringLiteral("file:///tmp/a.png"), LinkScheme::File));
        QTRY_COMPARE_WITH_TIMEOUT(
            tools.arguments(QStringLiteral("xdg-open")), QStringList({QStringLiteral("file:///tmp/a.png")}), 10000);

        // No opener and no application object: nothing can open it.
        QFile::remove(QDir(tools.bin()).filePath(QStringLiteral("xdg-open")));
        // The web link itself is acceptable, as the steps above show, so the failure comes from
        // the missing openers.
        QVERIFY(!open_url(QStringLiteral("https://example.test/y")));
    }
};

// Creates a QCoreApplication and no QGuiApplication, so the test needs no display.
QTEST_GUILESS_MAIN(LinksTest)
#include "test_links.moc"
