// A new user on the local service changes how long new uploads stay: the real program signs in
// through the browser, "Einstellungen …" is chosen from its tray menu, the retention slider is
// moved to its minimum with the keyboard and Enter saves. The service then holds one day, and
// the only field the program sent is the retention.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/program_menus.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QTemporaryDir>

using namespace pictrove::testing;

class SettingsRetentionTest : public QObject {
    Q_OBJECT

    static QJsonObject demo_account(const DevServer &server)
    {
        for (const QJsonValue &a : server.state().value(QStringLiteral("accounts")).toArray())
            if (a.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("demo"))
                return a.toObject();
        return {};
    }

    static QString settings_window() { return window_named(QStringLiteral("^Einstellungen$")); }

private slots:
    void retention_changed_from_the_tray_menu_reaches_the_service()
    {
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir home;
        ProgramRun program(home.path(), server, "delay=0\n");
        QVERIFY(program.started());
        sign_in_through_the_browser(server, program.opened(), program.account_path());
        if (QTest::currentTestFailed())
            return;
        const int before = demo_account(server).value(QStringLiteral("retention_days")).toInt();
        QVERIFY(before > 1);
        QVERIFY(server.clear_requests());

        // "Einstellungen …" is the fourth entry from the bottom of the tray menu.
        QVERIFY(choose_from_tray_menu(4));
        QTRY_VERIFY_WITH_TIMEOUT(!settings_window().isEmpty(), 20000);
        // The dialog read the account's settings before it opened.
        QCOMPARE(server.requests(QStringLiteral("/api/client/settings")).size(), 1);

        // The focus starts on the domain; the retention slider is next. Home moves it to the
        // minimum, Enter saves.
        const QString dialog = settings_window();
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Home")});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(settings_window().isEmpty(), 20000);

        QTRY_COMPARE_WITH_TIMEOUT(demo_account(server).value(QStringLiteral("retention_days")).toInt(), 1, 20000);
        const QJsonArray calls = server.requests(QStringLiteral("/api/client/settings"));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last().toObject().value(QStringLiteral("fields")).toObject(),
            QJsonObject({{QStringLiteral("retention_days"), QStringLiteral("1")}}));
        QCOMPARE(demo_account(server).value(QStringLiteral("domain")).toString(), QStringLiteral("127.0.0.1"));
    }
};

PICTROVE_TEST_MAIN_DISPLAY(SettingsRetentionTest)
#include "test_settings_retention.moc"
