// Client of KDE's global shortcut service (kglobalaccel): writes the key recorded in the program
// into KDE and reads back the exact key KDE holds for a hotkey slot.
//
// The shortcuts are those the portal binds for the program (the portal files them under its
// session's token: `shortcut_component()`). Every call opens a connection of its own and waits
// at most CALL_TIMEOUT_MS for each answer. Nothing here throws.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

class QDBusConnection;

namespace pictrove::kglobalaccel {

inline const QString SERVICE = QStringLiteral("org.kde.kglobalaccel");
inline const QString PATH = QStringLiteral("/kglobalaccel");
inline const QString INTERFACE = QStringLiteral("org.kde.KGlobalAccel");
inline constexpr int CALL_TIMEOUT_MS = 3000;

// Method name -> input signature, from the service's introspection data (empty when it does not
// answer). The two generations of KDE's frameworks offer different methods.
QHash<QString, QString> methods(QDBusConnection &connection);
// The same, from introspection XML: methods with a separate closing tag, their "in" arguments.
QHash<QString, QString> parse_methods(const QString &xml);

// The action identifier: component, action, component's friendly name, action's friendly name.
QStringList action_id(const QString &slot, const QString &description, const QString &component);

// KDE's service can set shortcuts of other components.
bool available();

// The key KDE holds for the slot: a key name, "" when the action has no key, nothing when KDE
// does not know the component or failed.
std::optional<QString> read_key(const QString &slot, const QString &description, const QString &component);

// Sets (an empty name: removes) the key of the slot. True only when KDE holds the key
// afterwards.
bool set_key(const QString &slot, const QString &description, const QString &name, const QString &component);

}  // namespace pictrove::kglobalaccel
