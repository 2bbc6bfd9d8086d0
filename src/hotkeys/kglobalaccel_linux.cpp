/*
 * Reads and sets KDE shortcuts with blocking D-Bus calls. read_key() and set_key() register the
 * key types, open a connection and fetch the service's method table, which decides between a call
 * that carries key sequences and one that carries plain key codes. set_key() then reads the key
 * back through read_with(), the same path read_key() takes. A failed call or an exception becomes
 * false or an empty optional.
 */
#include "hotkeys/kglobalaccel.h"

#include "core/constants.h"
#include "core/keynames.h"
#include "core/logger.h"
#include "platform/linux/session_bus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariant>

namespace pictrove::kglobalaccel {

namespace {

using platform::SessionBusConnection;

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("kglobalaccel"));
    return logger;
}

// The error name that tells an unknown component from a call that merely failed.
const QString NO_SUCH_COMPONENT = QStringLiteral("org.kde.kglobalaccel.NoSuchComponent");

// One key sequence as KDE sends it: up to four key codes.
struct KeySequence {
    QList<int> keys;
};

// The structure around the list makes the D-Bus type "(ai)"; without it a list of sequences would
// not have the signature "a(ai)".
QDBusArgument &operator<<(QDBusArgument &arg, const KeySequence &sequence)
{
    arg.beginStructure();
    arg << sequence.keys;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, KeySequence &sequence)
{
    arg.beginStructure();
    arg >> sequence.keys;
    arg.endStructure();
    return arg;
}

}  // namespace
}  // namespace pictrove::kglobalaccel

// Has to stand at global scope, so the namespaces are closed before it and reopened after it.
Q_DECLARE_METATYPE(pictrove::kglobalaccel::KeySequence)

namespace pictrove::kglobalaccel {

namespace {

// Has to run before a list of sequences is put into a message, since QtDBus finds the streaming
// operators through this registration. The static initialiser does the work on the first call
// only, also when several threads call.
void register_types()
{
    static const bool done = [] {
        qDBusRegisterMetaType<KeySequence>();
        qDBusRegisterMetaType<QList<KeySequence>>();
        return true;
    }();
    Q_UNUSED(done);
}

QDBusMessage call_of(const QString &method)
{
    return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

// The first argument of a reply as a list of key codes, from "ai".
QList<int> int_list(const QVariant &value)
{
    // QtDBus hands over an array of integers undecoded, as a QDBusArgument; the plain conversion
    // below serves a value that already is a list.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<int>>(qvariant_cast<QDBusArgument>(value));
    return value.value<QList<int>>();
}

// The first code of every non-empty key sequence, from "a(ai)".
QList<int> first_codes(const QVariant &value)
{
    QList<int> codes;
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return codes;
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
    QList<KeySequence> sequences;
    arg >> sequences;
    // An action may have several alternative sequences. (65, 0, 0, 0), () and (66, 0, 0, 0) give
    // 65 and 66; the later keys of a sequence are ignored.
    for (const KeySequence &sequence : sequences)
        if (!sequence.keys.isEmpty())
            codes.append(sequence.keys.first());
    return codes;
}

// KDE knows the component (getComponent answers NoSuchComponent for one it does not know; the
// key reads then answer an empty list, which must not read as "no key").
std::optional<bool> knows_component(
    SessionBusConnection &bus, const QHash<QString, QString> &table, const QString &component)
{
    // Without that method the question cannot be asked, so the component counts as known and the
    // read goes on.
    if (!table.contains(QStringLiteral("getComponent")))
        return true;
    QDBusMessage call = call_of(QStringLiteral("getComponent"));
    call << component;
    const SessionBusConnection::Outcome outcome = bus.call(call, CALL_TIMEOUT_MS);
    if (outcome.kind == SessionBusConnection::Outcome::Reply)
        return true;
    if (outcome.kind == SessionBusConnection::Outcome::ErrorReply && outcome.reply.errorName() == NO_SUCH_COMPONENT)
        return false;
    // A timeout or another error leaves the question open; read_with() gives up on this just as it
    // does on false.
    return std::nullopt;
}

std::optional<QString> read_with(
    SessionBusConnection &bus, const QHash<QString, QString> &table, const QStringList &action)
{
    const auto known = knows_component(bus, table, action.first());
    if (!known || !*known)
        return std::nullopt;
    QList<int> codes;
    // Where the service offers both read calls, the one with key sequences is taken.
    if (table.contains(QStringLiteral("shortcutKeys"))) {
        QDBusMessage call = call_of(QStringLiteral("shortcutKeys"));
        call << action;
        const SessionBusConnection::Outcome outcome = bus.call(call, CALL_TIMEOUT_MS);
        if (outcome.kind != SessionBusConnection::Outcome::Reply || outcome.reply.arguments().isEmpty())
            return std::nullopt;
        codes = first_codes(outcome.reply.arguments().first());
    } else if (table.contains(QStringLiteral("shortcut"))) {
        QDBusMessage call = call_of(QStringLiteral("shortcut"));
        call << action;
        const SessionBusConnection::Outcome outcome = bus.call(call, CALL_TIMEOUT_MS);
        if (outcome.kind != SessionBusConnection::Outcome::Reply || outcome.reply.arguments().isEmpty())
            return std::nullopt;
        codes = int_list(outcome.reply.arguments().first());
    } else {
        // Also the way out after a failed introspection: an empty table passes knows_component()
        // but offers no read call.
        return std::nullopt;
    }
    // An optional holding an empty text, not an empty optional: the component is known and the
    // action has no key.
    if (codes.isEmpty())
        return QString();
    return keynames::from_qt(codes.first()).value_or(QString());
}

}  // namespace

QHash<QString, QString> methods(QDBusConnection &connection)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = connection.call(call, QDBus::Block, CALL_TIMEOUT_MS);
    // Callers see a failure as an empty table, find no method in it and give up.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return parse_methods(reply.arguments().first().toString());
}

bool available()
{
    try {
        SessionBusConnection bus;
        if (!bus.connected())
            return false;
        const QHash<QString, QString> table = methods(bus.connection());
        // Either method is enough, as set_key() can work with both.
        return table.contains(QStringLiteral("setForeignShortcutKeys")) ||
            table.contains(QStringLiteral("setForeignShortcut"));
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<QString> read_key(const QString &slot, const QString &description, const QString &component)
{
    try {
        register_types();
        SessionBusConnection bus;
        if (!bus.connected())
            return std::nullopt;
        return read_with(bus, methods(bus.connection()), action_id(slot, description, component));
    } catch (const std::exception &e) {
        log().debug(QStringLiteral("kglobalaccel lesen: ") + describe_exception(e));
        return std::nullopt;
    }
}

bool set_key(const QString &slot, const QString &description, const QString &name, const QString &component)
{
    try {
        // Stays empty when the key is to be removed. A name without a Qt code fails here, before
        // the bus is touched.
        std::optional<int> code;
        if (!name.isEmpty()) {
            code = keynames::to_qt(name);
            if (!code)
                return false;
        }
        register_types();
        SessionBusConnection bus;
        if (!bus.connected())
            return false;
        const QHash<QString, QString> table = methods(bus.connection());
        const QStringList action = action_id(slot, description, component);
        QDBusMessage call;
        if (table.contains(QStringLiteral("setForeignShortcutKeys"))) {
            QList<KeySequence> keys;
            // A single key is padded with zeros to the four codes of a sequence. Without a code
            // the list stays empty, which removes the key.
            if (code)
                keys.append(KeySequence {{*code, 0, 0, 0}});
            call = call_of(QStringLiteral("setForeignShortcutKeys"));
            call << action << QVariant::fromValue(keys);
        } else if (table.contains(QStringLiteral("setForeignShortcut"))) {
            QList<int> keys;
            if (code)
                keys.append(*code);
            call = call_of(QStringLiteral("setForeignShortcut"));
            call << action << QVariant::fromValue(keys);
        } else {
            return false;
        }
        const SessionBusConnection::Outcome outcome = bus.call(call, CALL_TIMEOUT_MS);
        if (outcome.kind != SessionBusConnection::Outcome::Reply) {
            log().warning(QStringLiteral("kglobalaccel lehnt ab: ") + outcome.error);
            return false;
        }
        // KDE answers a set for a component or action it does not know normally and changes
        // nothing: only the key read back tells.
        const QString wanted = code ? keynames::from_qt(*code).value_or(QString()) : QString();
        // The wanted name went through the Qt code and back, so both sides of the comparison use
        // the spelling of from_qt(); `name` itself might be another spelling of the same key.
        const std::optional<QString> now = read_with(bus, table, action);
        if (!now || *now != wanted) {
            log().warning(QStringLiteral("kglobalaccel lehnt ab: ") +
                (now ? QStringLiteral("die Taste ist danach ") + (now->isEmpty() ? QStringLiteral("-") : *now)
                     : QStringLiteral("unbekannte Komponente ") + component));
            return false;
        }
        return true;
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("kglobalaccel setzen: ") + describe_exception(e));
        return false;
    }
}

}  // namespace pictrove::kglobalaccel
