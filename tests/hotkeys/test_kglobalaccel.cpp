// The KDE shortcut client: its reading of introspection data, and its reads and writes against
// the real kglobalaccel5 (the newer method generation) and the fake of the older one.
#include "core/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "kde_services.h"
#include "support/testmain.h"

#include <QtTest>

using namespace pictrove;

namespace {

const QString COMPONENT = QStringLiteral("pictrove_0123456789ab");
const QString SLOT0 = QStringLiteral("capture-0");
const QString DESCRIPTION = QStringLiteral("Bildschirmfoto aufnehmen");

int code_of(const char *name)
{
    return *keynames::to_qt(QString::fromLatin1(name));
}

}  // namespace

class KGlobalAccelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void methods_from_introspection()
    {
        const QString xml = QStringLiteral(
            "<node><interface name=\"org.kde.KGlobalAccel\">"
            "<method name=\"shortcutKeys\"><arg type=\"as\" direction=\"in\"/><arg type=\"a(ai)\" "
            "direction=\"out\"/></method>"
            "<method name=\"setForeignShortcutKeys\">\n  <arg name=\"actionId\" type=\"as\" direction=\"in\"/>\n"
            "  <arg name=\"keys\" type=\"a(ai)\"/>\n</method>"
            "<method name=\"blockGlobalShortcuts\"/>"
            "<method name=\"getComponent\"><arg type=\"s\" direction=\"in\"/><arg type=\"o\" "
            "direction=\"out\"/></method>"
            "</interface></node>");
        const QHash<QString, QString> table = kglobalaccel::parse_methods(xml);
        QCOMPARE(table.value(QStringLiteral("shortcutKeys")), QStringLiteral("as"));
        // An argument without a direction counts as input.
        QCOMPARE(table.value(QStringLiteral("setForeignShortcutKeys")), QStringLiteral("asa(ai)"));
        QCOMPARE(table.value(QStringLiteral("getComponent")), QStringLiteral("s"));
        // A method written as an empty element is not seen.
        QVERIFY(!table.contains(QStringLiteral("blockGlobalShortcuts")));
        QCOMPARE(table.size(), 3);
        QCOMPARE(kglobalaccel::action_id(SLOT0, DESCRIPTION, COMPONENT),
            QStringList({COMPONENT, SLOT0, QStringLiteral("Pictrove Desktop"), DESCRIPTION}));
    }

    void no_service_on_the_bus()
    {
        QTemporaryDir dir;
        testing::PrivateBus bus(dir.filePath(QStringLiteral("bus")));
        QCOMPARE(bus.start(), QString());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        QVERIFY(!kglobalaccel::available());
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), std::nullopt);
        QVERIFY(!kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("f9"), COMPONENT));
    }

    void real_service()
    {
        if (const auto missing = testing::AccelSession::missing_real())
            QSKIP(qPrintable(*missing));
        testing::AccelSession kde;
        const QString error = kde.start(testing::KGLOBALACCEL_PROGRAM);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(kglobalaccel::available());

        // A component KDE does not know: the key read answers an empty list there, which is not
        // "no key"; a set is answered and changes nothing, which is not success.
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), std::nullopt);
        QVERIFY(!kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("print_screen"), COMPONENT));

        // The portal registers the session's shortcuts under the component.
        const QStringList action = kglobalaccel::action_id(SLOT0, DESCRIPTION, COMPONENT);
        QCOMPARE(kde.call(QStringLiteral("doRegister"), {action}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());

        QVERIFY(kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("print_screen"), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QStringLiteral("print_screen"));
        const QDBusMessage stored = kde.call(QStringLiteral("shortcut"), {action});
        QCOMPARE(qdbus_cast<QList<int>>(stored.arguments().value(0)), QList<int>({code_of("print_screen")}));

        // A key set in the system settings, read with the modifiers in the notation's order.
        const int meta_shift_s = int(Qt::Key_S) | int(Qt::MetaModifier) | int(Qt::ShiftModifier);
        QCOMPARE(
            kde.call(QStringLiteral("setForeignShortcut"), {action, QVariant::fromValue(QList<int> {meta_shift_s})})
                .type(),
            QDBusMessage::ReplyMessage);
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QStringLiteral("shift+meta+s"));

        QVERIFY(kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("ctrl+f9"), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QStringLiteral("ctrl+f9"));

        // An empty name removes the key.
        QVERIFY(kglobalaccel::set_key(SLOT0, DESCRIPTION, QString(), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());

        // A name without a Qt code is refused before the bus.
        QVERIFY(!kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("ä"), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());
    }

    void older_generation()
    {
        testing::AccelSession kde;
        const QString error = kde.start(QStringLiteral(FAKE_KGLOBALACCEL), {COMPONENT});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(kglobalaccel::available());
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());
        QVERIFY(kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("f9"), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QStringLiteral("f9"));
        QVERIFY(kglobalaccel::set_key(SLOT0, DESCRIPTION, QString(), COMPONENT));
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());
        QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, QStringLiteral("other")), std::nullopt);
    }

    void refusals()
    {
        {
            testing::AccelSession kde;
            QCOMPARE(kde.start(QStringLiteral(FAKE_KGLOBALACCEL), {QStringLiteral("--refuse"), COMPONENT}), QString());
            QVERIFY(kglobalaccel::available());
            QVERIFY(!kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("f9"), COMPONENT));
        }
        {
            // A service that cannot set keys of other components.
            testing::AccelSession kde;
            QCOMPARE(
                kde.start(QStringLiteral(FAKE_KGLOBALACCEL), {QStringLiteral("--read-only"), COMPONENT}), QString());
            QVERIFY(!kglobalaccel::available());
            QVERIFY(!kglobalaccel::set_key(SLOT0, DESCRIPTION, QStringLiteral("f9"), COMPONENT));
            QCOMPARE(kglobalaccel::read_key(SLOT0, DESCRIPTION, COMPONENT), QString());
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    KGlobalAccelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kglobalaccel.moc"
