// A stand-in for the desktop portal's screenshot interface.
//
// Owns "org.freedesktop.portal.Desktop" on the session bus and serves
// "org.freedesktop.portal.Screenshot" at "/org/freedesktop/portal/desktop". A Screenshot call is
// answered with the request path made of the caller's unique name and its "handle_token"; the
// answer follows as the "Response" signal of "org.freedesktop.portal.Request" on that path, sent
// to the caller. Tests steer it through "org.pictrove.FakePortal" at "/control":
//   Configure(a{sv})  the behaviour of the following calls, keys:
//     "code"      u: the response code (default 0)
//     "uri"       s: the "uri" of the results (none when missing)
//     "answer"    b: false: the Response never comes
//     "no_args"   b: a Response without arguments
//     "early"     b: the Response goes out before the reply to the call
//     "delay_ms"  i: the Response follows the reply after this long
//     "spoof"     b: first another connection sends a Response with code 0 to the caller
//     "error_name", "error_text"  refuse the call with this error
//   LastCall() -> a{sv}  "parent_window", "options", "sender", "handle" of the last call and
//                        "calls", the number of calls so far
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

#include <cstdio>

namespace {

const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");

QVariant plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(qvariant_cast<QDBusVariant>(value).variant());
    return value;
}

QVariantMap plain_map(const QVariantMap &map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), plain(it.value()));
    return result;
}

struct State {
    QVariantMap behaviour;
    QVariantMap last_call;
    int calls = 0;
};

State &state()
{
    static State s;
    return s;
}

class ScreenshotPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    uint version() const { return 2; }

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &parent_window, const QVariantMap &options)
    {
        State &s = state();
        const QVariantMap b = s.behaviour;
        ++s.calls;
        const QVariantMap opts = plain_map(options);
        const QString sender = message().service();
        QString sender_text = sender.mid(1);
        sender_text.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender_text +
            QLatin1Char('/') + opts.value(QStringLiteral("handle_token")).toString();
        s.last_call = {
            {QStringLiteral("parent_window"), parent_window},
            {QStringLiteral("options"), opts},
            {QStringLiteral("sender"), sender},
            {QStringLiteral("handle"), handle},
        };
        if (b.contains(QStringLiteral("error_name"))) {
            sendErrorReply(
                b.value(QStringLiteral("error_name")).toString(), b.value(QStringLiteral("error_text")).toString());
            return {};
        }

        QDBusMessage response = QDBusMessage::createTargetedSignal(sender, handle, REQUEST, QStringLiteral("Response"));
        if (!b.value(QStringLiteral("no_args")).toBool()) {
            QVariantMap results;
            if (b.contains(QStringLiteral("uri")))
                results.insert(QStringLiteral("uri"), b.value(QStringLiteral("uri")).toString());
            response << b.value(QStringLiteral("code"), 0u).toUInt() << results;
        }
        if (b.value(QStringLiteral("spoof")).toBool()) {
            QDBusConnection other = QDBusConnection::connectToBus(
                qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("spoof"));
            QDBusMessage fake = QDBusMessage::createTargetedSignal(sender, handle, REQUEST, QStringLiteral("Response"));
            fake << 0u << QVariantMap {{QStringLiteral("uri"), QStringLiteral("file:///nonexistent/spoofed.png")}};
            other.send(fake);
            other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
                QStringLiteral("Ping")));  // the spoofed signal is on its way before the real answer
        }
        if (!b.value(QStringLiteral("answer"), true).toBool())
            return QDBusObjectPath(handle);
        QDBusConnection bus = connection();
        if (b.value(QStringLiteral("early")).toBool()) {
            bus.send(response);
        } else {
            const int delay = b.value(QStringLiteral("delay_ms"), 0).toInt();
            QTimer::singleShot(delay, this, [bus, response]() mutable { bus.send(response); });
        }
        return QDBusObjectPath(handle);
    }
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pictrove.FakePortal")

public Q_SLOTS:
    void Configure(const QVariantMap &behaviour) { state().behaviour = plain_map(behaviour); }
    QVariantMap LastCall()
    {
        QVariantMap call = state().last_call;
        call.insert(QStringLiteral("calls"), state().calls);
        return call;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenshotPortal screenshot;
    Control control;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &screenshot,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_portal: cannot register on the session bus\n");
        return 1;
    }
    return app.exec();
}

#include "fake_portal.moc"
