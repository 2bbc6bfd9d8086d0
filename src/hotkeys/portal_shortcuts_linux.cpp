// The portal shortcut session on the bus: its own connection on the thread, match rules set up
// before every call, waits that wake when the answer comes or the thread is stopped.
#include "hotkeys/portal_shortcuts.h"

#include "capture/sources/portal_response.h"
#include "core/constants.h"
#include "core/keynames.h"
#include "core/logger.h"
#include "hotkeys/shortcut_entry.h"
#include "platform/linux/session_bus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

namespace pictrove::portal_shortcuts {

namespace {

// The logger is created on the first call, so it does not depend on the order in which static
// objects of other files are set up.
const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("portal_shortcuts"));
    return logger;
}

// Thrown when stop() ends a wait: the session closes without a message.
struct Stopped { };

// Strips D-Bus variant wrappers until a plain value is left. It loops because a variant may hold
// another variant; an invalid value comes back unchanged.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// Accepts a handle sent either as an object path or as a plain string, and gives the same text for
// both, so that handles can be compared with `!=`. A missing value yields an empty string.
QString path_text(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    if (plain.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return qvariant_cast<QDBusObjectPath>(plain).path();
    return plain.toString();
}

// Structured arguments arrive from the bus still marshalled as a QDBusArgument and have to be
// demarshalled; a value that already holds the list type is taken as it is. A missing or foreign
// value gives an empty list, which run() uses as the cue for its fallback.
QList<ShortcutEntry> entries(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    if (plain.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<ShortcutEntry>>(qvariant_cast<QDBusArgument>(plain));
    return plain.value<QList<ShortcutEntry>>();
}

// Prefers the readable text in the first argument of an error reply and falls back to the D-Bus
// error name when that text is missing or empty.
QString error_text(const QDBusMessage &reply)
{
    const QList<QVariant> args = reply.arguments();
    if (!args.isEmpty() && !args.first().toString().isEmpty())
        return args.first().toString();
    return reply.errorName();
}

// Collects the session's signals on the thread and wakes its wait.
class SignalQueue : public QObject {
    Q_OBJECT
public:
    // The loop is borrowed, so it must outlive the queue; run() declares it first for that reason.
    explicit SignalQueue(QEventLoop *loop) : loop_(loop) { }
    QList<QDBusMessage> messages;

public Q_SLOTS:
    void handle(const QDBusMessage &message)
    {
        // The message is stored before the loop is told to quit, so whoever returns from the wait
        // finds it in the list.
        messages.append(message);
        loop_->quit();
    }

private:
    QEventLoop *loop_;
};

}  // namespace

// Any normal reply counts as support, whatever version it names. No bus, an error reply or no
// answer within PROBE_TIMEOUT_MS all give false. The call blocks the calling thread for that long
// at worst.
bool available()
{
    platform::SessionBusConnection bus;
    if (!bus.connected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << SHORTCUTS << QStringLiteral("version");
    return bus.call(call, PROBE_TIMEOUT_MS).kind == platform::SessionBusConnection::Outcome::Reply;
}

// One pass through the portal protocol, working on the thread of its owner. It lives on the stack
// of PortalShortcuts::run() together with the bus connection, so both references stay valid
// throughout. Errors and stops leave its methods as exceptions, which that run() turns into
// signals or silence before it calls close().
struct PortalShortcuts::Session {
    PortalShortcuts &owner;
    platform::SessionBusConnection &bus;

    // Turns a stop into an exception, so that nested calls unwind through their scope guards
    // without passing a flag back. close() must not use it, because it has to work after a stop as
    // well.
    void check_running() const
    {
        if (!owner.running_)
            throw Stopped {};
    }

    // Runs the thread's event loop until `done` or `timeout_ms`, waking as soon as a signal
    // arrives or the thread is stopped.
    static void wait(QEventLoop &loop, int timeout_ms)
    {
        // The timer belongs to this one wait. If a signal ends the loop early, leaving the
        // function destroys the timer, so it cannot cut a later wait on the same loop short.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout_ms);
        loop.exec();
    }

    // Performs one portal request in its two stages: the method call, whose reply only says that
    // the request was accepted, and the Response signal on the request's own path, which carries
    // the result. Returns the results for code 0 and throws in every other case. `arguments` is
    // given the token and must put it into the options as "handle_token", or the answer would
    // arrive on a path nobody listens to.
    QVariantMap request(const QString &method, const QString &signature,
        const std::function<QList<QVariant>(const QString &)> &arguments)
    {
        check_running();
        const QString token = request_token();
        // The path follows from the connection's unique name and the token, so it is known before
        // the portal has seen the request.
        const QString path = portal::request_path(bus.connection().baseService(), token);
        QEventLoop loop;
        portal::detail::ResponseWaiter waiter(&loop);
        // The rule for the answer is in place before the call, so that no early answer is lost;
        // naming the portal as the sender keeps other programs from answering for it.
        if (!bus.connection().connect(
                SERVICE, path, REQUEST, QStringLiteral("Response"), &waiter, SLOT(handle(QDBusMessage))))
            throw ShortcutsError(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: ") +
                bus.connection().lastError().message());
        // Declared after the waiter and therefore run before the waiter is destroyed, also when
        // one of the checks below throws.
        auto unhook = qScopeGuard([&] {
            bus.connection().disconnect(
                SERVICE, path, REQUEST, QStringLiteral("Response"), &waiter, SLOT(handle(QDBusMessage)));
        });

        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SHORTCUTS, method);
        call.setArguments(arguments(token));
        Q_ASSERT(call.signature() == signature);
        const platform::SessionBusConnection::Outcome outcome = bus.call(call, CALL_TIMEOUT_MS);
        // Looked at before the outcome, so that a stop during the blocking call ends quietly
        // instead of being reported as a refused request.
        check_running();
        if (outcome.kind != platform::SessionBusConnection::Outcome::Reply)
            throw ShortcutsError(method + QStringLiteral(" abgelehnt: ") +
                (outcome.kind == platform::SessionBusConnection::Outcome::ErrorReply ? error_text(outcome.reply)
                                                                                     : outcome.error));

        // The deadline covers the whole wait for the user's decision, while each pass sleeps for
        // POLL_MS at most. With 120000 ms left a pass takes up to 500 ms, with 180 ms left only
        // 180. A wake-up without an answer just starts the next pass.
        QDeadlineTimer deadline(owner.options_.response_timeout_ms);
        while (!waiter.code && !deadline.hasExpired()) {
            check_running();
            wait(loop, int(std::min<qint64>(deadline.remainingTime(), POLL_MS)));
        }
        // A stop during the last pass would otherwise look like a portal that did not answer.
        check_running();
        if (!waiter.code)
            throw ShortcutsError(
                QStringLiteral("Das Portal hat auf ") + method + QStringLiteral(" nicht geantwortet."));
        // Code 1 is the refusal by the user and gets its own advice; other non-zero codes are
        // shown as a number.
        if (*waiter.code == 1)
            throw ShortcutsError(QStringLiteral("Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen."));
        if (*waiter.code != 0)
            throw ShortcutsError(method + QStringLiteral(" fehlgeschlagen (Antwort ") + QString::number(*waiter.code) +
                QStringLiteral(")."));
        return waiter.results;
    }

    // Tells the portal which application this connection belongs to. It has to come before the
    // other portal calls on the connection. Inside Flatpak it is skipped, since the portal knows
    // the application from the sandbox. A failure is only logged, and the session goes on without
    // the registration.
    void register_app()
    {
        if (!qEnvironmentVariableIsEmpty("FLATPAK_ID"))
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, REGISTRY, QStringLiteral("Register"));
        call << APP_ID << QVariantMap();
        const platform::SessionBusConnection::Outcome outcome = bus.call(call, SHORT_CALL_TIMEOUT_MS);
        if (outcome.kind != platform::SessionBusConnection::Outcome::Reply)
            log().info(QStringLiteral("Portal-Registry nicht verfuegbar: ") + outcome.error);
    }

    // Builds the list that both CreateSession and BindShortcuts send. A key without an XDG trigger
    // does not drop its slot: the entry goes out without "preferred_trigger", and the key is left
    // for the system to choose.
    QList<ShortcutEntry> bind_list() const
    {
        QList<ShortcutEntry> list;
        for (const Shortcut &shortcut : owner.shortcuts_) {
            QVariantMap options {{QStringLiteral("description"), shortcut.description}};
            if (const auto preferred = trigger(shortcut.key))
                options.insert(QStringLiteral("preferred_trigger"), *preferred);
            list.append(ShortcutEntry {shortcut.id, options});
        }
        return list;
    }

    // Returns a pointer into the owner's list, or null for an identifier that is not among its
    // slots. Callers use null to ignore shortcuts they did not ask for.
    const Shortcut *find(const QString &id) const
    {
        for (const Shortcut &shortcut : owner.shortcuts_)
            if (shortcut.id == id)
                return &shortcut;
        return nullptr;
    }

    // Works out the key of each known slot and emits them together. The sources are tried from
    // exact to vague: read_key, then the portal's description translated into a key name, then the
    // description as it stands. An identifier listed twice keeps its last entry.
    void report(const QList<ShortcutEntry> &list)
    {
        QMap<QString, QString> keys;
        for (const ShortcutEntry &entry : list) {
            const Shortcut *shortcut = find(entry.id);
            if (!shortcut)
                continue;
            std::optional<QString> name = owner.options_.read_key(shortcut->id, shortcut->description);
            if (!name) {
                const QString description =
                    unwrap(entry.options.value(QStringLiteral("trigger_description"))).toString();
                // A description that cannot be translated is passed on word for word, so receivers
                // must accept text that is not a key name. An empty one stays empty in the signal
                // and appears as "-" in the log.
                name = keynames::from_description(description).value_or(description);
            }
            keys.insert(entry.id, *name);
        }
        // A list without a known slot says nothing about the keys, so no empty map is sent that
        // could be read as "all keys removed".
        if (keys.isEmpty())
            return;
        QStringList shown;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            shown.append(it.key() + QStringLiteral(": ") + (it.value().isEmpty() ? QStringLiteral("-") : it.value()));
        log().info(QStringLiteral("Tastenkuerzel im System: ") + shown.join(QStringLiteral(", ")));
        emit owner.changed(keys);
    }

    // The order matters: register types and application, create the session, listen for its
    // signals, bind, report the keys, then serve signals until stopped. It returns normally only
    // when `running_` turns false.
    void run()
    {
        // Qt must know the D-Bus form of the entry types before a list of them can travel in a
        // message.
        register_shortcut_types();
        register_app();

        const QList<ShortcutEntry> list = bind_list();
        // Plasma 5.27 binds the shortcuts that CreateSession carries and nothing that
        // BindShortcuts alone brings; other portals bind them in BindShortcuts.
        const QVariantMap created =
            request(QStringLiteral("CreateSession"), QStringLiteral("a{sv}"), [&](const QString &token) {
                const QVariantMap options {
                    {QStringLiteral("handle_token"), token},
                    {QStringLiteral("session_handle_token"), owner.options_.session_token},
                    {QStringLiteral("shortcuts"), QVariant::fromValue(list)},
                };
                return QList<QVariant> {options};
            });
        const QString session = path_text(created.value(QStringLiteral("session_handle")));
        if (session.isEmpty())
            throw ShortcutsError(QStringLiteral("Das Portal hat keine Sitzung angelegt."));
        {
            // session() may be called from other threads while this one writes.
            QMutexLocker lock(&owner.session_mutex_);
            // Stored as soon as it is known, so that close() can end the session even if a later
            // step throws.
            owner.session_ = session;
        }

        // Signals of the session, only from the portal itself, routed before the binding.
        QEventLoop loop;
        SignalQueue queue(&loop);
        for (const QString &member : {QStringLiteral("Activated"), QStringLiteral("ShortcutsChanged")}) {
            if (!bus.connection().connect(SERVICE, PATH, SHORTCUTS, member, &queue, SLOT(handle(QDBusMessage))))
                throw ShortcutsError(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: ") +
                    bus.connection().lastError().message());
        }
        auto unhook = qScopeGuard([&] {
            for (const QString &member : {QStringLiteral("Activated"), QStringLiteral("ShortcutsChanged")})
                bus.connection().disconnect(SERVICE, PATH, SHORTCUTS, member, &queue, SLOT(handle(QDBusMessage)));
        });

        // While this request waits in its own loop, session signals are already collected in
        // `queue`. Its quit() then hits a loop that is not running and does nothing, so the
        // messages stay queued for the loop below.
        const QVariantMap bound =
            request(QStringLiteral("BindShortcuts"), QStringLiteral("oa(sa{sv})sa{sv}"), [&](const QString &token) {
                return QList<QVariant> {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list),
                    QString(), QVariantMap {{QStringLiteral("handle_token"), token}}};
            });
        QStringList ids;
        for (const ShortcutEntry &entry : list)
            ids.append(entry.id);
        log().info(QStringLiteral("Tastenkuerzel ueber das Portal gebunden: ") + ids.join(QStringLiteral(", ")));

        // Where the shortcuts were bound by CreateSession, the answer to BindShortcuts may list
        // none; the keys are then taken from the first answer.
        QList<ShortcutEntry> keys = entries(bound.value(QStringLiteral("shortcuts")));
        if (keys.isEmpty())
            keys = entries(created.value(QStringLiteral("shortcuts")));
        report(keys);

        while (owner.running_) {
            // Waiting only on an empty queue keeps messages collected during the binding from
            // lying there for another POLL_MS.
            if (queue.messages.isEmpty())
                wait(loop, POLL_MS);
            // Takes the whole batch and leaves an empty list behind, so signals that arrive during
            // handling go into the next batch and do not disturb this iteration.
            const QList<QDBusMessage> messages = std::exchange(queue.messages, {});
            for (const QDBusMessage &message : messages) {
                if (!owner.running_)
                    break;
                handle(message, session);
            }
        }
    }

    // Both signals carry the session handle first and their content second. Shorter messages and
    // those of another session are dropped, because the match rule covers the portal's object and
    // not a single session.
    void handle(const QDBusMessage &message, const QString &session)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2 || path_text(args.at(0)) != session)
            return;
        if (message.member() == QLatin1String("Activated")) {
            const QString id = args.at(1).toString();
            if (find(id))
                emit owner.activated(id);
        } else if (message.member() == QLatin1String("ShortcutsChanged")) {
            report(entries(args.at(1)));
        }
    }

    // Ends the portal session, if one was created, whether or not the thread was stopped. A failed
    // call is only logged at debug level, and the handle is cleared either way.
    void close()
    {
        // Takes a copy under the lock and releases it, so session() is not blocked for the
        // duration of the bus call.
        const QString session = owner.session();
        if (session.isEmpty())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, session, SESSION, QStringLiteral("Close"));
        const platform::SessionBusConnection::Outcome outcome = bus.call(call, PROBE_TIMEOUT_MS);
        if (outcome.kind != platform::SessionBusConnection::Outcome::Reply)
            log().debug(QStringLiteral("Sitzung nicht geschlossen: ") + outcome.error);
        QMutexLocker lock(&owner.session_mutex_);
        owner.session_.clear();
    }
};

// Maps every outcome of the session to at most one `failed` signal. A stop emits none, a
// ShortcutsError passes its text on as it is, and other exceptions get a general prefix.
void PortalShortcuts::run()
{
    platform::SessionBusConnection bus;
    if (!bus.connected()) {
        emit failed(QStringLiteral("Keine Verbindung zum Session-Bus: ") + bus.error());
        return;
    }
    Session session {*this, bus};
    try {
        session.run();
    } catch (const Stopped &) {
    } catch (const ShortcutsError &e) {
        log().warning(QStringLiteral("Tastenkuerzel ueber das Portal: ") + e.message());
        emit failed(e.message());
    } catch (const std::exception &e) {
        const QString text = describe_exception(e);
        log().error(QStringLiteral("Tastenkuerzel ueber das Portal fehlgeschlagen: ") + text);
        emit failed(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: ") + text);
    }
    // Placed after the handlers so that it follows each of these endings while the connection
    // still exists.
    session.close();
}

}  // namespace pictrove::portal_shortcuts

#include "portal_shortcuts_linux.moc"
