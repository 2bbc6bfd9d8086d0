// Desktop notifications on Linux: the Notify call as the session bus carries it to the headless
// desktop's notification daemon, and notify-send when no service answers.
#include "platform_support.h"
#include "support/testmain.h"

#include "core/constants.h"
#include "platform/platform.h"

#include <QCoreApplication>

#include <memory>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

const QString TITLE = QStringLiteral("Hochgeladen – Größe");
const QString MESSAGE = QStringLiteral("-Der Link ist in der Zwischenablage.");

// Watches the session bus for Notify calls with dbus-monitor.
class NotifyMonitor {
public:
    NotifyMonitor()
    {
        process_.start(QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")),
            {QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        if (!process_.waitForStarted(5000))
            return;
        // It reports losing its own name once it has become a monitor.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !output_.contains("member=NameLost")) {
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput();
        }
        ready_ = output_.contains("member=NameLost");
    }
    ~NotifyMonitor()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }

    // The arguments of each Notify call seen so far, one normalised line per item.
    QList<QStringList> calls(int wait_ms = 3000)
    {
        QDeadlineTimer deadline(wait_ms);
        do {
            process_.waitForReadyRead(50);
            output_ += process_.readAllStandardOutput();
        } while (!deadline.hasExpired() && !output_.contains("int32"));
        QList<QStringList> out;
        QStringList *current = nullptr;
        for (const QString &line : QString::fromUtf8(output_).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1Char(' '))) {
                current = nullptr;
                if (line.contains(QStringLiteral("member=Notify"))) {
                    out.append(QStringList());
                    current = &out.last();
                }
                continue;
            }
            if (current)
                *current << line.simplified();
        }
        return out;
    }

private:
    QProcess process_;
    QByteArray output_;
    bool ready_ = false;
};

QStringList expected_notify_arguments(const QString &icon)
{
    return {
        QStringLiteral("string \"Pictrove Desktop\""),
        QStringLiteral("uint32 0"),
        QStringLiteral("string \"%1\"").arg(icon),
        QStringLiteral("string \"%1\"").arg(TITLE),
        QStringLiteral("string \"%1\"").arg(MESSAGE),
        QStringLiteral("array ["),
        QStringLiteral("]"),
        QStringLiteral("array ["),
        QStringLiteral("dict entry("),
        QStringLiteral("string \"desktop-entry\""),
        QStringLiteral("variant string \"%1\"").arg(APP_ID),
        QStringLiteral(")"),
        QStringLiteral("dict entry("),
        QStringLiteral("string \"urgency\""),
        QStringLiteral("variant byte 1"),
        QStringLiteral(")"),
        QStringLiteral("]"),
        QStringLiteral("int32 10000"),
    };
}

}  // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LogCapture> log_;

private slots:
    void initTestCase()
    {
        for (const char *program : {"dbus-monitor", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                skip_all(QStringLiteral("%1 is needed (./dev deps)").arg(QString::fromLatin1(program)));
        }
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            skip_all(QStringLiteral("no session bus (run inside tests/session/run-headless)"));
        log_ = std::make_unique<LogCapture>();
    }

    void init() { log_->mark(); }

    void cleanupTestCase() { log_.reset(); }

    void notification_reaches_the_service_data()
    {
        QTest::addColumn<bool>("flatpak");
        QTest::addColumn<bool>("address_known");
        QTest::newRow("desktop") << false << true;
        QTest::newRow("inside a Flatpak") << true << true;
        QTest::newRow("bus found in the runtime folder") << false << false;
    }

    void notification_reaches_the_service()
    {
        QFETCH(bool, flatpak);
        QFETCH(bool, address_known);
        NotifyMonitor monitor;
        QVERIFY(monitor.ready());
        FakeTools tools;
        tools.add(QStringLiteral("notify-send"));
        EnvGuard env;
        env.set("PATH", tools.bin());
        if (flatpak)
            env.set("FLATPAK_ID", APP_ID);
        else
            env.unset("FLATPAK_ID");
        if (!address_known) {
            QVERIFY(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
            env.unset("DBUS_SESSION_BUS_ADDRESS");
        }

        QVERIFY(platform::notify_system(TITLE, MESSAGE, NOTIFICATION_TIMEOUT_MS));
        const QList<QStringList> calls = monitor.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), expected_notify_arguments(flatpak ? APP_ID : NOTIFICATION_ICON));
        QVERIFY(!tools.called(QStringLiteral("notify-send")));
        QVERIFY2(log_->has(QStringLiteral("INFO - Desktop notification sent: ") + TITLE), log_->dump());
    }

    void notify_send_when_no_service_answers_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("bus without a service") << "private" << 0;
        QTest::newRow("bus address leads nowhere") << "nowhere" << 0;
        QTest::newRow("no bus address, none in the runtime folder") << "none" << 0;
        QTest::newRow("notify-send fails") << "private" << 1;
    }

    void notify_send_when_no_service_answers()
    {
        QFETCH(QString, bus);
        QFETCH(int, exit_code);
        PrivateBus private_bus;
        QVERIFY(private_bus.ok());
        FakeTools tools;
        tools.add(QStringLiteral("notify-send"), {exit_code, {}, 0});
        QTemporaryDir empty_runtime;
        EnvGuard env;
        env.set("PATH", tools.bin());
        if (bus == QStringLiteral("private")) {
            env.set("DBUS_SESSION_BUS_ADDRESS", private_bus.address());
        } else if (bus == QStringLiteral("nowhere")) {
            env.set("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/pictrove-test-bus"));
        } else {
            // Nothing to connect to, and no bus may be launched for the call.
            env.unset("DBUS_SESSION_BUS_ADDRESS");
            env.set("XDG_RUNTIME_DIR", empty_runtime.path());
        }

        QVERIFY(platform::notify_system(TITLE, MESSAGE, NOTIFICATION_TIMEOUT_MS));
        QCOMPARE(tools.arguments(QStringLiteral("notify-send")),
            QStringList({
                QStringLiteral("--app-name=Pictrove Desktop"),
                QStringLiteral("--icon=camera-photo"),
                QStringLiteral("--urgency=normal"),
                QStringLiteral("--expire-time=10000"),
                QStringLiteral("--"),
                TITLE,
                MESSAGE,
            }));
        QVERIFY2(log_->has(QStringLiteral("INFO - Desktop notification sent: ") + TITLE), log_->dump());
        // A missing service or bus is no failure worth a log line of its own.
        QVERIFY(!log_->has_prefix(QStringLiteral("DEBUG - Benachrichtigung ueber D-Bus fehlgeschlagen")));
    }

    void no_way_left()
    {
        PrivateBus bus;
        QVERIFY(bus.ok());
        FakeTools tools;
        EnvGuard env;
        env.set("PATH", tools.bin());
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

        QVERIFY(!platform::notify_system(TITLE, MESSAGE, NOTIFICATION_TIMEOUT_MS));
        QVERIFY2(log_->has(QStringLiteral("WARNING - notify-send not available")), log_->dump());
        QVERIFY(!log_->has_prefix(QStringLiteral("INFO - Desktop notification sent")));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notifications.moc"
