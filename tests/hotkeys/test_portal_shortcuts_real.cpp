// The portal shortcut client against the real desktop portal with its KDE backend on a real
// headless KWin, whose built-in shortcut service holds the keys: binding, the exact key read
// back from KDE, activation, a key changed in the system, a key kept across sessions, and stop.
#include "capture/wayland/kwin_session.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_shortcuts.h"
#include "hotkeys/slots.h"
#include "shortcut_slots.h"
#include "support/testmain.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace pictrove;
using portal_shortcuts::PortalShortcuts;

namespace {

// The last keys that `changed` carried.
QMap<QString, QString> last_keys(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QMap<QString, QString>() : spy.last().first().value<QMap<QString, QString>>();
}

}  // namespace

class PortalShortcutsRealTest : public QObject {
    Q_OBJECT

    testing::KWinSession session_;

    [[noreturn]] void skip(const QString &reason)
    {
        session_.stop();
        testing::skip_all(reason);
    }

    // Invokes a shortcut of the session's component in KDE, as pressing its key would.
    QDBusMessage invoke(const QString &component, const QString &id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
            QStringLiteral("/component/") + component, QStringLiteral("org.kde.kglobalaccel.Component"),
            QStringLiteral("invokeShortcut"));
        call << id;
        return session_.bus().connection().call(call, QDBus::Block, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const testing::KWinOptions options;
        if (const auto missing = testing::KWinSession::missing_piece_for_portal(options))
            skip(*missing);
        const QString error = session_.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(session_.bus().wait_for_owner(kglobalaccel::SERVICE, 20000));
        QCOMPARE(session_.start_kde_portal(), QString());
    }

    void cleanupTestCase() { session_.stop(); }

    void bind_activate_change_and_stop()
    {
        QVERIFY(portal_shortcuts::available());
        const QString token = hotkeys::session_token();
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9"), QStringLiteral("f30")}));
        QSignalSpy changed(&portal, &PortalShortcuts::changed);
        QSignalSpy activated(&portal, &PortalShortcuts::activated);
        QSignalSpy failed(&portal, &PortalShortcuts::failed);
        // The binding is reported with the key KDE holds; a slot without a trigger is bound
        // without a key.
        testing::start_bound(portal, changed, failed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(last_keys(changed).value(QStringLiteral("capture-0")), QStringLiteral("f9"));
        QVERIFY(last_keys(changed).contains(QStringLiteral("capture-1")));
        QCOMPARE(last_keys(changed).value(QStringLiteral("capture-1")), QString());
        const QString session = portal.session();
        QVERIFY(session.endsWith(QLatin1Char('/') + token));
        QCOMPARE(kglobalaccel::read_key(QStringLiteral("capture-0"), hotkeys::slot_description(0), token),
            QStringLiteral("f9"));

        // Another program on the bus cannot pose as the portal.
        QDBusMessage spoof = QDBusMessage::createSignal(
            portal_shortcuts::PATH, portal_shortcuts::SHORTCUTS, QStringLiteral("Activated"));
        spoof << QVariant::fromValue(QDBusObjectPath(session)) << QStringLiteral("capture-0") << quint64(0)
              << QVariantMap();
        QVERIFY(session_.bus().connection().send(spoof));

        // Pressing the key in KDE activates the shortcut.
        QCOMPARE(invoke(token, QStringLiteral("capture-0")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
        QCOMPARE(activated.first().first().toString(), QStringLiteral("capture-0"));
        QTest::qWait(300);
        QCOMPARE(activated.count(), 1);

        // The user changes the key in the system: the portal tells, with the exact key from KDE.
        const qsizetype reports = changed.count();
        QVERIFY(kglobalaccel::set_key(
            QStringLiteral("capture-0"), hotkeys::slot_description(0), QStringLiteral("ctrl+f8"), token));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > reports, 10000);
        QCOMPARE(last_keys(changed).value(QStringLiteral("capture-0")), QStringLiteral("ctrl+f8"));

        // Stopping while the thread waits for signals ends it at once and closes the session.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(portal.stop());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(portal.session(), QString());
        QVERIFY(failed.isEmpty());
    }

    void key_set_in_the_system_survives_a_new_session()
    {
        // The previous test left ctrl+f8 in KDE for slot 1; the program still proposes f9.
        PortalShortcuts portal(testing::slots_of({QStringLiteral("f9")}));
        QSignalSpy changed(&portal, &PortalShortcuts::changed);
        QSignalSpy activated(&portal, &PortalShortcuts::activated);
        QSignalSpy failed(&portal, &PortalShortcuts::failed);
        testing::start_bound(portal, changed, failed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(last_keys(changed).value(QStringLiteral("capture-0")), QStringLiteral("ctrl+f8"));
        QCOMPARE(invoke(hotkeys::session_token(), QStringLiteral("capture-0")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 10000);
        QVERIFY(portal.stop());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortalShortcutsRealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_portal_shortcuts_real.moc"
