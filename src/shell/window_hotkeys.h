// What the main window's hotkey concern asks of the rest of the program. The defaults are the
// real backends, KDE's shortcut service, the portal and the recorder dialog; tests give their
// own.
#pragma once

#include "hotkeys/portal_shortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QThread;
class QWidget;

namespace pictrove {

namespace hotkeys {
class HotkeyWorker;
}

struct HotkeyServices {
    // The system owns global shortcuts (Wayland, Flatpak).
    std::function<bool()> system_owns;
    // The portal offers global shortcuts. Called off the UI thread.
    std::function<bool()> portal_available;
    // KDE's shortcut service can set the program's keys. Called off the UI thread.
    std::function<bool()> kde_available;
    // Sets a slot's key in KDE (identifier, description, key name); true when KDE took it.
    // Called off the UI thread.
    std::function<bool(const QString &, const QString &, const QString &)> kde_set_key;
    // The backends.
    std::function<hotkeys::HotkeyWorker *(const QStringList &names)> make_worker;
    std::function<portal_shortcuts::PortalShortcuts *(const QList<portal_shortcuts::Shortcut> &)> make_portal;
    // Runs the recorder dialog in single-key mode: the key, or "" when nothing was taken.
    std::function<QString(QWidget *parent)> record;
    // An information box (parent, title, text).
    std::function<void(QWidget *, const QString &, const QString &)> inform;

    static HotkeyServices defaults();
};

}  // namespace pictrove
