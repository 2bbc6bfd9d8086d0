// A stand-in for the desktop portal's GlobalShortcuts interface, for what the real portal of
// this desktop cannot be made to do: refuse, never answer, or be a portal other than KDE's.
//
// Owns "org.freedesktop.portal.Desktop" and serves "org.freedesktop.portal.GlobalShortcuts"
// (version 1) and "org.freedesktop.host.portal.Registry" at "/org/freedesktop/portal/desktop".
// Requests are answered with the "Response" signal on the request path made of the caller's
// unique name and its "handle_token".
//   fake_portal_shortcuts --log FILE [--create ANSWER] [--bind ANSWER] [--no-session]
//                         [--no-registry] [--description TEXT]
// ANSWER: a response code (default 0), "none" (the Response never comes) or "refuse" (an error
// reply to the call). --description: the "trigger_description" of every bound shortcut (none:
// no shortcuts in BindShortcuts' answer). The log gets one line per call: "Register APP",
// "CreateSession id=trigger,...", "BindShortcuts id=trigger,...", "Close PATH".
// Tests steer it through "org.pictrove.FakeShortcuts" at "/control":
//   Activate(s id, b other_session)   emits Activated for the session (or for another one)
//   Change(s id, s description)       emits ShortcutsChanged with that description
#include "hotkeys/shortcut_entry.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

#include <cstdio>

using pictrove::portal_shortcuts::ShortcutEntry;

namespace {

// Serves two portal interfaces on one path by attaching two adaptors to a single Portal, which
// keeps the current session path and builds the answers. CreateSession and BindShortcuts log the
// call, let Portal::answer() schedule the Response through the event loop, and return the request
// path, so the reply leaves before the signal. main() fills config() before anything is registered
// on the bus, and after that it is only read. Control emits its signals for the session stored by
// the latest CreateSession, and does nothing until there is one.
const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

struct Config {
    QString log;
    // Kept as text because an answer is either a number or one of the words "none" and "refuse";
    // Portal::answer() tells them apart.
    QString create = QStringLiteral("0");
    QString bind = QStringLiteral("0");
    bool no_session = false;
    bool no_registry = false;
    // Null means the option was not given. BindShortcuts tests isNull(), so an empty text still
    // counts as a description.
    QString description;
};

Config &config()
{
    static Config c;
    return c;
}

// Opens and closes the file for each line, so a line is written out before the call that caused it
// is answered. If the file can't be opened, the line is dropped silently.
void log_line(const QString &line)
{
    QFile file(config().log);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

QVariant plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(qvariant_cast<QDBusVariant>(value).variant());
    return value;
}

// A list nested in an options map arrives still marshalled, as a QDBusArgument, and has to be
// demarshalled here. A value that already holds the list is taken as it is, and a missing key
// gives an empty list.
QList<ShortcutEntry> entries_of(const QVariant &value)
{
    const QVariant v = plain(value);
    if (v.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<ShortcutEntry>>(qvariant_cast<QDBusArgument>(v));
    return v.value<QList<ShortcutEntry>>();
}

// A shortcut without a preferred trigger is shown with "-": "area" with Meta+S and "full" with
// none give "area=Meta+S,full=-". An empty list gives an empty text.
QString describe(const QList<ShortcutEntry> &entries)
{
    QStringList parts;
    for (const ShortcutEntry &entry : entries)
        parts << entry.id + QLatin1Char('=') +
                plain(entry.options.value(QStringLiteral("preferred_trigger"), QStringLiteral("-"))).toString();
    return parts.join(QLatin1Char(','));
}

// Sender ":1.42" and token "t1" give "/org/freedesktop/portal/desktop/request/1_42/t1". Both
// answer() and handle_of() build the path here, so the signal comes from the very path the caller
// was given.
QString request_path(const QString &sender, const QString &token)
{
    QString name = sender.mid(1);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PATH + QStringLiteral("/request/") + name + QLatin1Char('/') + token;
}

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    QString path;
public Q_SLOTS:
    // Only logs: the object stays on the bus and Portal::session keeps its value, so Activate()
    // and Change() still emit after a Close.
    void Close() { log_line(QStringLiteral("Close ") + path); }
};

// QtDBus sets the call context on the object an adaptor is attached to, not on the adaptor. The
// adaptors therefore reach the current message and the error reply through this class, and only
// while a call is being handled.
class Portal : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    QString session;

    // The call being answered, for the adaptors.
    QDBusMessage call() const { return message(); }
    void refuse(QDBusError::ErrorType type, const QString &text) { sendErrorReply(type, text); }

    QList<ShortcutEntry> bound;

    // Answers a request as ANSWER says; false when the call itself is refused.
    bool answer(const QString &method, const QString &how, const QVariantMap &options, const QVariantMap &results)
    {
        if (how == QLatin1String("refuse")) {
            sendErrorReply(QDBusError::AccessDenied, method + QStringLiteral(" nicht erlaubt"));
            return false;
        }
        // The call still gets its request path as a normal reply; only the signal is left out.
        if (how == QLatin1String("none"))
            return true;
        // Worked out now and captured by value, because message() is valid only during the call
        // and the timer fires after it.
        const QString path =
            request_path(message().service(), plain(options.value(QStringLiteral("handle_token"))).toString());
        // Text that is not a number becomes 0, the same as the default code.
        const uint code = how.toUInt();
        // A delay of 0 still waits for the event loop, so the slot returns and its reply goes out
        // before the Response.
        QTimer::singleShot(0, this, [path, code, results] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << code << results;
            QDBusConnection::sessionBus().send(response);
        });
        return true;
    }

    QDBusObjectPath handle_of(const QVariantMap &options)
    {
        return QDBusObjectPath(
            request_path(message().service(), plain(options.value(QStringLiteral("handle_token"))).toString()));
    }

    // Gives every entry the same description and drops the options it came with, so the preferred
    // trigger is not echoed.
    QVariantMap keys_of(const QList<ShortcutEntry> &entries, const QString &description) const
    {
        QList<ShortcutEntry> out;
        for (const ShortcutEntry &entry : entries)
            out.append({entry.id, {{QStringLiteral("trigger_description"), description}}});
        return {{QStringLiteral("shortcuts"), QVariant::fromValue(out)}};
    }
};

class ShortcutsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit ShortcutsAdaptor(Portal *portal) : QDBusAbstractAdaptor(portal), portal_(portal) { }
    uint version() const { return 1; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QList<ShortcutEntry> entries = entries_of(options.value(QStringLiteral("shortcuts")));
        log_line(QStringLiteral("CreateSession ") + describe(entries));
        const QString sender = portal_->call().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        // Stored whatever the configured answer is: Activate() and Change() work even after a
        // CreateSession that was refused, left unanswered or given no handle.
        portal_->session = PATH + QStringLiteral("/session/") + sender + QLatin1Char('/') +
            plain(options.value(QStringLiteral("session_handle_token"))).toString();
        auto *session = new Session;
        session->path = portal_->session;
        // Registered before the Response is sent, so the client can call Close as soon as it
        // learns the path. A Session has no parent and stays until the process ends.
        QDBusConnection::sessionBus().registerObject(portal_->session, session, QDBusConnection::ExportAllSlots);
        QVariantMap results;
        if (!config().no_session)
            results.insert(QStringLiteral("session_handle"), portal_->session);
        // The result can be ignored: after a refusal the error reply has already gone out, and
        // QtDBus doesn't send the path returned below.
        portal_->answer(QStringLiteral("CreateSession"), config().create, options, results);
        return portal_->handle_of(options);
    }

    // The session path and the parent window are ignored, so a bind for any session is answered
    // alike.
    QDBusObjectPath BindShortcuts(const QDBusObjectPath &,
        const QList<pictrove::portal_shortcuts::ShortcutEntry> &shortcuts, const QString &, const QVariantMap &options)
    {
        log_line(QStringLiteral("BindShortcuts ") + describe(shortcuts));
        portal_->bound = shortcuts;
        const QVariantMap results =
            config().description.isNull() ? QVariantMap() : portal_->keys_of(shortcuts, config().description);
        portal_->answer(QStringLiteral("BindShortcuts"), config().bind, options, results);
        return portal_->handle_of(options);
    }

private:
    Portal *portal_;
};

class RegistryAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.host.portal.Registry")
public:
    explicit RegistryAdaptor(Portal *portal) : QDBusAbstractAdaptor(portal), portal_(portal) { }

public Q_SLOTS:
    // The call is logged even when it is refused. With --no-registry the interface is still
    // exported, but the caller gets the error it would get from a service without this method.
    void Register(const QString &app, const QVariantMap &)
    {
        log_line(QStringLiteral("Register ") + app);
        if (config().no_registry)
            portal_->refuse(QDBusError::UnknownMethod, QStringLiteral("No such method"));
    }

private:
    Portal *portal_;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pictrove.FakeShortcuts")
public:
    explicit Control(Portal *portal) : portal_(portal) { }

public Q_SLOTS:
    void Activate(const QString &id, bool other_session)
    {
        if (portal_->session.isEmpty())
            return;
        // The other session's path is the current one with "_other" appended, for instance
        // ".../session/1_42/s_other" for ".../session/1_42/s".
        const QString session = other_session ? portal_->session + QStringLiteral("_other") : portal_->session;
        QDBusMessage signal = QDBusMessage::createSignal(PATH, SHORTCUTS, QStringLiteral("Activated"));
        // The argument types make up the signal's signature: object path, string, 64-bit unsigned
        // timestamp and options map. A plain string for the session or an int for the 0 would
        // change it.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(0) << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
    }

    void Change(const QString &id, const QString &description)
    {
        if (portal_->session.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(PATH, SHORTCUTS, QStringLiteral("ShortcutsChanged"));
        // The list names just this one shortcut, and the id is not checked against those that were
        // bound.
        const QList<ShortcutEntry> list {{id, {{QStringLiteral("trigger_description"), description}}}};
        signal << QVariant::fromValue(QDBusObjectPath(portal_->session)) << QVariant::fromValue(list);
        QDBusConnection::sessionBus().send(signal);
    }

private:
    Portal *portal_;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes before the objects are registered, because QtDBus can match a slot that takes a custom
    // type only once it knows that type.
    pictrove::portal_shortcuts::register_shortcut_types();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Null when the option is the last argument. The options with a value then step over it
        // with ++i: in "--create none --no-session" the loop goes on at "--no-session". Unknown
        // arguments are skipped.
        const QString value = args.value(i + 1);
        if (arg == QLatin1String("--log"))
            config().log = value, ++i;
        else if (arg == QLatin1String("--create"))
            config().create = value, ++i;
        else if (arg == QLatin1String("--bind"))
            config().bind = value, ++i;
        else if (arg == QLatin1String("--description"))
            config().description = value, ++i;
        else if (arg == QLatin1String("--no-session"))
            config().no_session = true;
        else if (arg == QLatin1String("--no-registry"))
            config().no_registry = true;
    }
    auto *portal = new Portal;
    // The adaptors need no variable: the Portal owns them as children, and ExportAdaptors finds
    // them there.
    new ShortcutsAdaptor(portal);
    new RegistryAdaptor(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // ExportAdaptors publishes the adaptors' interfaces and not Portal's own methods. The name is
    // claimed last, so whoever waits for it finds both paths served.
    if (!bus.registerObject(PATH, portal, QDBusConnection::ExportAdaptors) ||
        !bus.registerObject(QStringLiteral("/control"), new Control(portal), QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_portal_shortcuts: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fake_portal_shortcuts.moc"
