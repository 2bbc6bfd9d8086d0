// The portal shortcut client against a fake portal: refusals, answers that never come, a portal
// without KDE behind it, signals that are not the session's, and no registration in Flatpak.
#include "capture/wayland/test_processes.h"
#include "core/constants.h"
#include "hotkeys/portal_shortcuts.h"
#include "hotkeys/slots.h"
#include "shortcut_slots.h"
#include "support/testmain.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove;
using portal_shortcuts::PortalShortcuts;

namespace {

// Takes the argument list of one recorded `changed` emission and unpacks its first argument. The
// list must not be empty, so callers wait for the emission count before they ask for it.
QMap<QString, QString> keys_of(const QList<QVariant> &signal)
{
    return signal.first().value<QMap<QString, QString>>();
}

// A map with exactly one entry. Comparing it with a whole report also proves that the report
// carries no other slot, which a lookup by identifier would let pass.
QMap<QString, QString> pair(const QString &id, const QString &name)
{
    QMap<QString, QString> map;
    map.insert(id, name);
    return map;
}

// A private bus with the fake portal on it, started with `args`.
class FakePortal {
public:
    // Returns an empty string on success and otherwise the reason, so a test can compare it with
    // QString() and see the text on failure. The bus has to run first, because both this process
    // and the portal process are given its address.
    QString start(const QStringList &args)
    {
        bus_ = std::make_unique<testing::PrivateBus>(dir_.filePath(QStringLiteral("bus")));
        if (QString error = bus_->start(); !error.isEmpty())
            return error;
        // Changes the environment of the test process itself, and the value outlives this object.
        // Each test that needs a bus therefore sets its own address before it uses the client.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
        // The log switch goes in front of the test's own switches. It names the file that calls()
        // reads back, which is separate from fake.log.
        portal_ = std::make_unique<testing::Child>(QStringLiteral(FAKE_PORTAL_SHORTCUTS),
            QStringList {QStringLiteral("--log"), log_path()} + args, env, dir_.filePath(QStringLiteral("fake.log")));
        if (QString error = portal_->start(); !error.isEmpty())
            return error;
        // A started process does not own its bus name yet. Without this wait the client could look
        // for the portal too early and find none.
        if (!bus_->wait_for_owner(portal_shortcuts::SERVICE, 10000))
            return QStringLiteral("the fake portal did not come up: ") + portal_->log();
        return {};
    }

    QString log_path() const { return dir_.filePath(QStringLiteral("calls.log")); }
    // Reads the whole file anew on each call, so it can be polled while the fake is running. A
    // file that does not exist yet gives an empty list; first() and last() on the result need at
    // least one logged call.
    QStringList calls() const
    {
        QFile file(log_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Tells the fake to emit a signal. The call blocks until the fake has replied, but the client
    // handles the signal on its own time, so tests still have to wait for the effect.
    void control(const QString &method, const QList<QVariant> &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(portal_shortcuts::SERVICE, QStringLiteral("/control"),
            QStringLiteral("org.pictrove.FakeShortcuts"), method);
        call.setArguments(args);
        const QDBusMessage reply = bus_->connection().call(call, QDBus::Block, 5000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }

private:
    // Members are destroyed in reverse order: the portal process goes first, then its bus, and the
    // directory holding their files last.
    QTemporaryDir dir_;
    std::unique_ptr<testing::PrivateBus> bus_;
    std::unique_ptr<testing::Child> portal_;
};

}  // namespace

// Each test starts a fake whose switches choose its behaviour, runs a client against it, and
// checks both ends: signal spies show what the client reported, and the fake's log shows which
// calls reached the portal and in what order.
class PortalShortcutsFakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so the Flatpak identifier set by one
    // test, or inherited from the surroundings, does not change how the others register.
    void init() { qunsetenv("FLATPAK_ID"); }

    void tokens()
    {
        const QString token = portal_shortcuts::request_token();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^pictrove_[0-9a-f]{16}$")).match(token).hasMatch(), qPrintable(token));
        QVERIFY(portal_shortcuts::request_token() != token);
        // The session token stays the same from start to start.
        QVERIFY(
            QRegularExpression(QStringLiteral("^pictrove_[0-9a-f]{12}$")).match(hotkeys::session_token()).hasMatch());
        QCOMPARE(hotkeys::session_token(), hotkeys::session_token());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused by the user")
            << QStringList {QStringLiteral("--create"), QStringLiteral("1")}
            << QStringLiteral("Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen.");
        QTest::newRow("other code") << QStringList {QStringLiteral("--create"), QStringLiteral("2")}
                                    << QStringLiteral("CreateSession fehlgeschlagen (Antwort 2).");
        // Here the method call itself fails, and the error text follows the colon. In the two rows
        // above the call is accepted and the refusal comes as a response code.
        QTest::newRow("call refused") << QStringList {QStringLiteral("--create"), QStringLiteral("refuse")}
                                      << QStringLiteral("CreateSession abgelehnt: CreateSession nicht erlaubt");
        QTest::newRow("bind refused") << QStringList {QStringLiteral("--bind"), QStringLiteral("refuse")}
                                      << QStringLiteral("BindShortcuts abgelehnt: BindShortcuts nicht erlaubt");
        QTest::newRow("bind code") << QStringList {QStringLiteral("--bind"), QStringLiteral("3")}
                                   << QStringLiteral("BindShortcuts fehlgeschlagen (Antwort 3).");
        QTest::newRow("no session") << QStringList {QStringLiteral("--no-session")}
                                    << QStringLiteral("Das Portal hat keine Sitzung angelegt.");
        QTest::newRow("no answer") << QStringList {QStringLiteral("--create"), QStringLiteral("none")}
                                   << QStringLiteral("Das Portal hat auf CreateSession nicht geantwortet.");
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        FakePortal fake;
        QCOMPARE(fake.start(args), QString());
        PortalShortcuts::Options options;
        // Shortens the wait so that the row without an answer fails well within the 15 seconds
        // allowed below.
        options.response_timeout_ms = 1500;
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9")}), options);
        QSignalSpy failed(&portal, &PortalShortcuts::failed);
        QSignalSpy changed(&portal, &PortalShortcuts::changed);
        portal.start();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 15000);
        QCOMPARE(failed.first().first().toString(), message);
        // After a failure the thread ends without stop(). Waiting for it comes before the checks
        // below, so nothing can be emitted or closed after them.
        QVERIFY(portal.wait(5000));
        QCOMPARE(changed.count(), 0);
        // A session that was opened is closed again.
        if (args.contains(QStringLiteral("--bind")))
            QVERIFY(fake.calls().last().startsWith(QStringLiteral("Close ")));
        QCOMPARE(portal.session(), QString());
    }

    void stop_ends_a_wait_for_an_answer()
    {
        FakePortal fake;
        QCOMPARE(fake.start({QStringLiteral("--create"), QStringLiteral("none")}), QString());
        // The answer could take two minutes; stopping must not wait for it.
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9")}));
        QSignalSpy failed(&portal, &PortalShortcuts::failed);
        portal.start();
        // Stops only once the call has been logged; otherwise stop() could end the thread before
        // it waits for an answer, and the test would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(fake.calls().join(QLatin1Char('\n')).contains(QStringLiteral("CreateSession")), 10000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(portal.stop());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // Being stopped is not reported as a failure.
        QCOMPARE(failed.count(), 0);
    }

    void a_portal_without_kde()
    {
        FakePortal fake;
        QCOMPARE(fake.start({QStringLiteral("--description"), QStringLiteral("Strg+Umschalt+S")}), QString());
        QVERIFY(portal_shortcuts::available());
        // No KDE shortcut service on this bus: the keys come from the portal's descriptions.
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9"), QStringLiteral("f30")}));
        // The spies are connected before start(), so an early signal is not missed.
        QSignalSpy changed(&portal, &PortalShortcuts::changed);
        QSignalSpy activated(&portal, &PortalShortcuts::activated);
        QSignalSpy failed(&portal, &PortalShortcuts::failed);
        portal.start();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 15000);
        const QMap<QString, QString> keys = changed.first().first().value<QMap<QString, QString>>();
        // The result is the key the portal described, not the proposed f9. Both slots get the same
        // one because the fake was given a single description.
        QCOMPARE(keys.value(QStringLiteral("capture-0")), QStringLiteral("ctrl+shift+s"));
        QCOMPARE(keys.value(QStringLiteral("capture-1")), QStringLiteral("ctrl+shift+s"));
        // The proposal: f9 as its trigger, f30 (which has none) without one, also in the session.
        const QStringList calls = fake.calls();
        // value() gives an empty string for a missing entry, so a short log fails the comparison
        // instead of going out of range.
        QCOMPARE(calls.value(0), QStringLiteral("Register ") + APP_ID);
        QCOMPARE(calls.value(1), QStringLiteral("CreateSession capture-0=F9,capture-1=-"));
        QCOMPARE(calls.value(2), QStringLiteral("BindShortcuts capture-0=F9,capture-1=-"));

        // Signals of another session and for identifiers that are not the program's are ignored.
        fake.control(QStringLiteral("Activate"), {QStringLiteral("capture-0"), true});
        fake.control(QStringLiteral("Activate"), {QStringLiteral("capture-7"), false});
        // The valid activation comes last. Had one of the two before it been accepted, it would
        // have been recorded first, and the check of the first identifier would fail.
        fake.control(QStringLiteral("Activate"), {QStringLiteral("capture-1"), false});
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
        QCOMPARE(activated.first().first().toString(), QStringLiteral("capture-1"));

        // A changed key: converted from the description, or the description itself.
        fake.control(QStringLiteral("Change"), {QStringLiteral("capture-0"), QStringLiteral("Druck")});
        // The binding was report 1, so this change is report 2 and the next one is report 3.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
        QCOMPARE(keys_of(changed.last()), pair(QStringLiteral("capture-0"), QStringLiteral("print_screen")));
        fake.control(QStringLiteral("Change"), {QStringLiteral("capture-1"), QStringLiteral("Hyper+X")});
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 10000);
        QCOMPARE(keys_of(changed.last()), pair(QStringLiteral("capture-1"), QStringLiteral("Hyper+X")));
        QVERIFY(portal.stop());
        QVERIFY(failed.isEmpty());
        // The session's object path lies below the portal's own path, and closing it is the last
        // call logged.
        QVERIFY(fake.calls().last().startsWith(QStringLiteral("Close ") + portal_shortcuts::PATH));
    }

    void no_registration_inside_flatpak()
    {
        FakePortal fake;
        QCOMPARE(fake.start({QStringLiteral("--no-registry")}), QString());
        {
            // A portal without the registry is no failure.
            PortalShortcuts portal(testing::slots_of({QStringLiteral("f9")}));
            QSignalSpy failed(&portal, &PortalShortcuts::failed);
            portal.start();
            QTRY_VERIFY_WITH_TIMEOUT(
                fake.calls().join(QLatin1Char('\n')).contains(QStringLiteral("BindShortcuts")), 15000);
            QVERIFY(portal.stop());
            QVERIFY(failed.isEmpty());
            // The registration was still attempted; only its failure is tolerated.
            QCOMPARE(fake.calls().first(), QStringLiteral("Register ") + APP_ID);
        }
        qputenv("FLATPAK_ID", APP_ID.toUtf8());
        // Both clients write to the same log, so this count marks where the second one begins.
        // With 4 lines so far, its first call is at index 4.
        const qsizetype before = fake.calls().size();
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9")}));
        portal.start();
        // Two calls are enough: a registration would come ahead of CreateSession and so show up
        // among them.
        QTRY_VERIFY_WITH_TIMEOUT(fake.calls().size() >= before + 2, 15000);
        QVERIFY(portal.stop());
        QVERIFY(fake.calls().at(before).startsWith(QStringLiteral("CreateSession")));
        QVERIFY(!fake.calls().mid(before).join(QLatin1Char('\n')).contains(QStringLiteral("Register")));
    }

    // The bus itself works here, so the negative answer comes from the absent portal and not from
    // a failed connection.
    void no_portal()
    {
        QTemporaryDir dir;
        testing::PrivateBus bus(dir.filePath(QStringLiteral("bus")));
        QCOMPARE(bus.start(), QString());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        QVERIFY(!portal_shortcuts::available());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortalShortcutsFakeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_portal_shortcuts_fake.moc"
