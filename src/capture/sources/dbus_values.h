// Values as they arrive over D-Bus.
#pragma once

#include <QDBusVariant>
#include <QMetaType>
#include <QVariant>

namespace pictrove {

// The value inside any number of variant wrappers (a "v" holding a "v" ...).
inline QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

}  // namespace pictrove
