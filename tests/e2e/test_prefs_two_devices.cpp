// Two devices of one account on the local service, each the real program in a home of its own
// (configuration and runtime folders): the first signs in with a key of its own and pushes it to
// the empty account, changes the tool in the editor of a capture and pushes that, and sends
// nothing after an editor that changed nothing; the second signs in and takes both over.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

using namespace pictrove::testing;

namespace {

const QString PREFS = QStringLiteral("/api/client/prefs");

// The set the service holds for the demo account.
QJsonObject account_prefs(const DevServer &server)
{
    for (const QJsonValue &a : server.state().value(QStringLiteral("accounts")).toArray()) {
        if (a.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("demo"))
            return a.toObject().value(QStringLiteral("prefs")).toObject();
    }
    return {};
}

// The exchanges that sent a set.
int pushes(const DevServer &server)
{
    int n = 0;
    for (const QJsonValue &r : server.requests(PREFS)) {
        if (r.toObject().value(QStringLiteral("fields")).toObject().contains(QStringLiteral("prefs")))
            ++n;
    }
    return n;
}

int image_count(const DevServer &server)
{
    return QDir(server.data_dir() + QStringLiteral("/images")).entryList(QDir::Files).size();
}

QString log_of(const QString &home)
{
    QFile file(home + QStringLiteral("/config/pictrove/pictrove.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One full-screen capture from the window; `keys` are pressed in its editor, then the upload key.
void capture_and_upload(const DevServer &server, const QStringList &keys)
{
    const int before = image_count(server);
    QTRY_VERIFY_WITH_TIMEOUT(window_named(QStringLiteral("^Pictrove bearbeiten$")).isEmpty(), 15000);
    press_in_window(QStringLiteral("space"));
    QString editor;
    QTRY_VERIFY_WITH_TIMEOUT(!(editor = window_named(QStringLiteral("^Pictrove bearbeiten$"))).isEmpty(), 20000);
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
    QTest::qWait(300);
    for (const QString &key : keys)
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    QTRY_COMPARE_WITH_TIMEOUT(image_count(server), before + 1, 20000);
}

}  // namespace

class PrefsTwoDevicesTest : public QObject {
    Q_OBJECT

private slots:
    void a_key_changed_on_one_device_reaches_the_other()
    {
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir first_home;
        QTemporaryDir second_home;

        {
            // The first device has its own undo key and captures the full screen.
            ProgramRun first(first_home.path(), server, "mode=Vollbild\n[keys]\nundo=Ctrl+U\n");
            QVERIFY(first.started());
            sign_in_through_the_browser(server, first.opened(), first.account_path());
            if (QTest::currentTestFailed())
                return;

            // The pull after the sign-in finds an empty account, so the device's own set goes up.
            QTRY_COMPARE_WITH_TIMEOUT(
                account_prefs(server).value(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+U"), 20000);
            QCOMPARE(pushes(server), 1);

            // The text tool chosen in the editor goes up a second after the editor closed.
            QTest::qWait(500);
            capture_and_upload(server, {QStringLiteral("t")});
            if (QTest::currentTestFailed())
                return;
            QTRY_COMPARE_WITH_TIMEOUT(
                account_prefs(server).value(QStringLiteral("editor/tool")).toString(), QStringLiteral("text"), 20000);
            QCOMPARE(account_prefs(server).value(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+U"));
            QCOMPARE(pushes(server), 2);

            // An editor that changed nothing sends nothing.
            QTest::qWait(500);
            const int exchanges = server.requests(PREFS).size();
            capture_and_upload(server, {});
            if (QTest::currentTestFailed())
                return;
            QTest::qWait(3000);
            QCOMPARE(server.requests(PREFS).size(), exchanges);
            QVERIFY(!log_of(first_home.path()).contains(QStringLiteral("Abgleich der Einstellungen fehlgeschlagen")));
        }

        // The second device signs in and takes the account's set over.
        ProgramRun second(second_home.path(), server, "");
        QVERIFY(second.started());
        sign_in_through_the_browser(server, second.opened(), second.account_path());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(
            log_of(second_home.path())
                .contains(QStringLiteral(" - INFO - Tasten und Werkzeug-Werte vom Konto übernommen")),
            20000);
        QSettings stored(second.preferences_path(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("keys/undo")).toString(), QStringLiteral("Ctrl+U"));
        QCOMPARE(stored.value(QStringLiteral("editor/tool")).toString(), QStringLiteral("text"));
        // Only the editor's keys and tool values travel.
        QVERIFY(stored.value(QStringLiteral("mode")).toString() != QStringLiteral("Vollbild"));
        // Taken over, and nothing pushed back.
        QTest::qWait(1500);
        QCOMPARE(pushes(server), 2);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(PrefsTwoDevicesTest)
#include "test_prefs_two_devices.moc"
