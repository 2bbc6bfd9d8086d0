// Desktop notifications on Linux: the Notify call as the session bus carries it to the headless
// desktop's notification daemon, and notify-send when no service answers.
#include "platform_support.h"
#include "support/private_bus.h"
#include "support/testmain.h"

#include "core/constants.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>

#include <memory>
#include <mutex>

using namespace pictrove;
using namespace pictrove::testing;

namespace {

const QString TITLE = QStringLiteral("Hochgeladen – Größe");
const QString MESSAGE = QStringLiteral("-Der Link ist in der Zwischenablage.");
// A recognised text, or a server's error page, with the characters of markup.
const QString MARKUP = QStringLiteral("<b>Größe</b> & <a href='x'>mehr</a>");
const QString MARKUP_ESCAPED = QStringLiteral("&lt;b&gt;Größe&lt;/b&gt; &amp; &lt;a href='x'&gt;mehr&lt;/a&gt;");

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

// The StatusNotifierItem watcher of a desktop whose tray icons show their messages through the
// notification service: Qt then hands a tray message on as a notification body.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)

public:
    bool host_registered() const { return true; }
};

// A notification service with the given capabilities that keeps the bodies it is sent.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotifications(QStringList capabilities) : capabilities_(std::move(capabilities)) { }

    QStringList bodies() const
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

public slots:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body, const QStringList &,
        const QVariantMap &, int)
    {
        std::lock_guard lock(mutex_);
        bodies_ << body;
        return 1;
    }

private:
    QStringList capabilities_;
    mutable std::mutex mutex_;
    QStringList bodies_;
};

// Serves a D-Bus object of the test on a bus of its own, from a thread of its own (a call from
// the test's thread would otherwise wait for the test's thread to answer it).
template <typename Service> class ServedObject {
public:
    template <typename... Args>
    ServedObject(const QString &path, const QString &name, Args &&...args)
        : service_(new Service(std::forward<Args>(args)...))
    {
        if (!bus_.start().isEmpty())
            return;
        service_->moveToThread(&thread_);
        thread_.start();
        QDBusConnection connection = QDBusConnection::connectToBus(bus_.address(), connection_name());
        ok_ = connection.registerObject(
                  path, service_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
            connection.registerService(name);
    }
    ~ServedObject()
    {
        // The object goes first, while its connection still knows it.
        if (thread_.isRunning()) {
            Service *service = service_;
            QMetaObject::invokeMethod(
                service, [service] { delete service; }, Qt::BlockingQueuedConnection);
        } else {
            delete service_;
        }
        QDBusConnection::disconnectFromBus(connection_name());
        thread_.quit();
        thread_.wait();
    }
    ServedObject(const ServedObject &) = delete;
    ServedObject &operator=(const ServedObject &) = delete;

    bool ok() const { return ok_; }
    QString address() const { return bus_.address(); }
    Service *operator->() const { return service_; }

private:
    QString connection_name() const { return QStringLiteral("served-") + bus_.address(); }

    PrivateBus bus_;
    QThread thread_;
    Service *service_;
    bool ok_ = false;
};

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

    // A text with markup characters reaches the body as text: escaped for a service that reads
    // markup, as it is for one that does not, and escaped for notify-send, which cannot tell.
    void markup_in_a_message_is_escaped_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("escaped");
        QTest::newRow("reads markup") << QStringList {QStringLiteral("body"), QStringLiteral("body-markup")} << true;
        QTest::newRow("plain text only") << QStringList {QStringLiteral("body")} << false;
    }

    void markup_in_a_message_is_escaped()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, escaped);
        {
            const ServedObject<FakeNotifications> service(QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), capabilities);
            QVERIFY(service.ok());
            EnvGuard env;
            env.set("DBUS_SESSION_BUS_ADDRESS", service.address());
            QVERIFY(platform::notify_system(TITLE, MARKUP, NOTIFICATION_TIMEOUT_MS));
            QCOMPARE(service->bodies(), QStringList {escaped ? MARKUP_ESCAPED : MARKUP});
        }

        FakeTools tools;
        tools.add(QStringLiteral("notify-send"));
        PrivateBus empty;
        QCOMPARE(empty.start(), QString());
        EnvGuard env;
        env.set("PATH", tools.bin());
        env.set("DBUS_SESSION_BUS_ADDRESS", empty.address());
        QVERIFY(platform::notify_system(TITLE, MARKUP, NOTIFICATION_TIMEOUT_MS));
        QCOMPARE(tools.arguments(QStringLiteral("notify-send")).value(6), MARKUP_ESCAPED);
    }

    // The headless desktop's service reads markup, as those of the big desktops do.
    void markup_reaches_the_real_service_escaped()
    {
        NotifyMonitor monitor;
        QVERIFY(monitor.ready());
        QVERIFY(platform::notify_system(TITLE, MARKUP, NOTIFICATION_TIMEOUT_MS));
        const QList<QStringList> calls = monitor.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value(4), QStringLiteral("string \"%1\"").arg(MARKUP_ESCAPED));
    }

    // Tray messages: as they are where Qt shows them itself (XEmbed tray: plain text), escaped
    // where Qt hands them to the notification service (a StatusNotifierItem host).
    void tray_messages_escaped_only_for_the_notification_service()
    {
        const QString text = QStringLiteral("a < b & c");
        QCOMPARE(platform::tray_message_text(text), text);
        const ServedObject<FakeWatcher> watcher(
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"));
        QVERIFY(watcher.ok());
        EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", watcher.address());
        QCOMPARE(platform::tray_message_text(text), QStringLiteral("a &lt; b &amp; c"));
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
        QCOMPARE(private_bus.start(), QString());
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
        QCOMPARE(bus.start(), QString());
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
