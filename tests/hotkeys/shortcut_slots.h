// The hotkey slots as the portal shortcut tests bind them.
#pragma once

#include "hotkeys/portal_shortcuts.h"
#include "hotkeys/slots.h"

#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

namespace pictrove::testing {

// One shortcut a key, in slot order, with the slots' identifiers and descriptions.
inline QList<portal_shortcuts::Shortcut> slots_of(const QStringList &keys)
{
    QList<portal_shortcuts::Shortcut> shortcuts;
    for (int i = 0; i < keys.size(); ++i)
        shortcuts.append({hotkeys::slot_id(i), hotkeys::slot_description(i), keys[i]});
    return shortcuts;
}

// Starts the client and waits until the portal bound its shortcuts (the first `changed`) or it
// failed.
inline void start_bound(portal_shortcuts::PortalShortcuts &portal, const QSignalSpy &changed, const QSignalSpy &failed)
{
    portal.start();
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() || !failed.isEmpty(), 30000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
}

}  // namespace pictrove::testing
