// One entry of the portal's shortcut lists, a(sa{sv}): a shortcut's identifier and its options.
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace pictrove::portal_shortcuts {

struct ShortcutEntry {
    QString id;
    QVariantMap options;
};

inline QDBusArgument &operator<<(QDBusArgument &arg, const ShortcutEntry &entry)
{
    arg.beginStructure();
    arg << entry.id << entry.options;
    arg.endStructure();
    return arg;
}

inline const QDBusArgument &operator>>(const QDBusArgument &arg, ShortcutEntry &entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.options;
    arg.endStructure();
    return arg;
}

}  // namespace pictrove::portal_shortcuts

Q_DECLARE_METATYPE(pictrove::portal_shortcuts::ShortcutEntry)

namespace pictrove::portal_shortcuts {

// Makes the entry and lists of it known to QtDBus (once per process).
inline void register_shortcut_types()
{
    static const bool done = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace pictrove::portal_shortcuts
