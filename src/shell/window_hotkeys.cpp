// The main window's global hotkeys: choosing, starting and stopping the backend, recording and
// clearing slot 1, keys changed in the system, keys pushed to the system, the tray tooltip.
//
// Whatever talks to the system's shortcut services (the portal probe, KDE's shortcut service)
// runs on one helper thread, in the order it was asked for, so the window never waits on a
// D-Bus call; the answers come back to the UI thread.
#include "shell/window_hotkeys.h"

#include "capture/sources/sources.h"
#include "core/constants.h"
#include "core/logger.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/recorder.h"
#include "hotkeys/slots.h"
#include "hotkeys/threads.h"
#include "shell/main_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

bool any_set(const QStringList &hotkeys)
{
    for (const QString &name : hotkeys)
        if (!name.isEmpty())
            return true;
    return false;
}

}  // namespace

// The hotkey concern's own state.
struct HotkeyState {
    HotkeyServices services = HotkeyServices::defaults();
    // QPointers, because a retired or finished thread may be deleted elsewhere; hotkey_workers()
    // skips the entries that have become null.
    QList<QPointer<QThread>> workers;
    // One thread, so that keys pushed to the system land before a backend that reads them
    // starts.
    QThreadPool system_calls;
    // A start that waits for the portal probe; a stop in between makes it stale.
    bool starting = false;
    quint64 generation = 0;

    HotkeyState() { system_calls.setMaxThreadCount(1); }
    // clear() drops the calls not yet begun and waitForDone() lets the running one end, so no task
    // outlives the state.
    ~HotkeyState()
    {
        system_calls.clear();
        system_calls.waitForDone();
    }
};

HotkeyServices HotkeyServices::defaults()
{
    HotkeyServices s;
    s.system_owns = [] { return is_wayland() || in_flatpak(); };
    s.portal_available = [] { return portal_shortcuts::available(); };
    s.kde_available = [] { return kglobalaccel::available(); };
    s.kde_set_key = [](const QString &id, const QString &description, const QString &name) {
        return kglobalaccel::set_key(id, description, name, hotkeys::session_token());
    };
    s.make_worker = [](const QStringList &names) { return new hotkeys::HotkeyWorker(names); };
    s.make_portal = [](const QList<portal_shortcuts::Shortcut> &shortcuts) {
        return new portal_shortcuts::PortalShortcuts(shortcuts);
    };
    s.record = [](QWidget *parent) {
        hotkeys::HotkeyRecorderDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.get_recorded_key();
    };
    s.inform = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text);
    };
    return s;
}

void PictroveWindow::set_hotkey_services(const HotkeyServices &services)
{
    if (!hotkey_state_)
        hotkey_state_ = std::make_shared<HotkeyState>();
    hotkey_state_->services = services;
}

// The threads still alive. start_listener(), restart_listener() and the tooltip read an empty list
// as "no listener running".
QList<QThread *> PictroveWindow::hotkey_workers() const
{
    QList<QThread *> out;
    if (hotkey_state_)
        for (const QPointer<QThread> &worker : hotkey_state_->workers)
            if (worker)
                out.append(worker);
    return out;
}

QString PictroveWindow::hotkey_description(int index)
{
    return hotkeys::slot_description(index);
}

bool PictroveWindow::system_owns_hotkeys() const
{
    // Without a state the default test is made directly, so that this const query does not have to
    // create one.
    return hotkey_state_ ? hotkey_state_->services.system_owns() : (is_wayland() || in_flatpak());
}

void PictroveWindow::auto_start_listener()
{
    if (any_set(hotkeys_))
        hotkey_switch_->setChecked(true);
}

void PictroveWindow::on_listener_switch(bool checked)
{
    if (checked)
        start_listener();
    else
        stop_listener();
}

void PictroveWindow::start_listener()
{
    if (!hotkey_state_)
        hotkey_state_ = std::make_shared<HotkeyState>();
    HotkeyState &state = *hotkey_state_;
    // Keeps a second listener from starting beside a live worker or a pending probe; two would
    // answer one key press twice.
    if (!hotkey_workers().isEmpty() || state.starting)
        return;

    // Starts the program's own listener (X11, Windows, and Wayland without the portal).
    const auto start_worker = [this] {
        HotkeyState &state = *hotkey_state_;
        if (any_set(hotkeys_)) {
            hotkeys::HotkeyWorker *worker = state.services.make_worker(hotkeys_);
            // Connected before start(), so that a signal sent right after the thread begins is not
            // missed.
            connect(worker, &hotkeys::HotkeyWorker::screenshot_triggered, this, &PictroveWindow::take_screenshot);
            connect(worker, &hotkeys::HotkeyWorker::error_occurred, this, &PictroveWindow::handle_hotkey_error);
            worker->start();
            state.workers.append(worker);
        }
        update_tray_tooltip();
    };
    if (!state.services.system_owns()) {
        start_worker();
        return;
    }

    // Under Wayland and in Flatpak: the portal when it offers global shortcuts. Asking it is a
    // D-Bus call, made off the UI thread.
    state.starting = true;
    // Ties the answer to this start. If it gets number 1 and stop_listener() raises the counter to
    // 2 before the probe returns, the answer still carrying 1 is thrown away below.
    const quint64 generation = ++state.generation;
    const auto probe = state.services.portal_available;
    QPointer<PictroveWindow> window(this);
    state.system_calls.start([probe, window, generation, start_worker] {
        const bool offered = probe();
        QMetaObject::invokeMethod(
            window,
            [window, generation, offered, start_worker] {
                // Must stay first: start_worker holds the bare window pointer and may run only
                // while the window is known to exist. The check also keeps a superseded probe from
                // starting a listener after the user switched it off.
                if (!window || !window->hotkey_state_ || window->hotkey_state_->generation != generation)
                    return;
                HotkeyState &state = *window->hotkey_state_;
                state.starting = false;
                if (!offered) {
                    log().warning(QStringLiteral(
                        "Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen"));
                    start_worker();
                    return;
                }
                QList<portal_shortcuts::Shortcut> shortcuts;
                // Unset slots are left out, but the identifier comes from the index, not the
                // position in the new list: with slot 2 empty, slot 3 is still registered as slot
                // 3 and on_system_hotkeys() finds it again.
                for (int i = 0; i < window->hotkeys_.size(); ++i)
                    if (!window->hotkeys_[i].isEmpty())
                        shortcuts.append({hotkeys::slot_id(i), hotkey_description(i), window->hotkeys_[i]});
                portal_shortcuts::PortalShortcuts *portal = state.services.make_portal(shortcuts);
                // Whatever the identifier: every slot starts the same capture.
                connect(portal, &portal_shortcuts::PortalShortcuts::activated, window,
                    [w = window.data()](const QString &) { w->take_screenshot(); });
                connect(
                    portal, &portal_shortcuts::PortalShortcuts::changed, window, &PictroveWindow::on_system_hotkeys);
                connect(
                    portal, &portal_shortcuts::PortalShortcuts::failed, window, &PictroveWindow::handle_hotkey_error);
                portal->start();
                state.workers.append(portal);
                window->update_tray_tooltip();
            },
            Qt::QueuedConnection);
    });
}

void PictroveWindow::stop_listener()
{
    if (hotkey_state_) {
        HotkeyState &state = *hotkey_state_;
        // Also needed when no worker runs yet: a probe may be on its way, and its answer would
        // start the listener that was just stopped.
        ++state.generation;
        state.starting = false;
        // The list is emptied at once, so hotkey_workers() reports nothing running even while a
        // thread is still ending, and restart_listener() can start anew right away.
        const QList<QPointer<QThread>> workers = std::exchange(state.workers, {});
        for (const QPointer<QThread> &worker : workers) {
            if (!worker)
                continue;
            // Disconnected before the stop request, so that a key pressed while the thread winds
            // down does not start a capture.
            worker->disconnect(this);
            if (auto *hotkey = qobject_cast<hotkeys::HotkeyWorker *>(worker))
                hotkey->stop();
            else if (auto *portal = qobject_cast<portal_shortcuts::PortalShortcuts *>(worker))
                portal->stop();
            // A thread that did not end in time is deleted once it has.
            hotkeys::retire(worker);
        }
    }
    update_tray_tooltip();
}

void PictroveWindow::restart_listener()
{
    // A listener that is off stays off: clearing a key must not turn it on. A pending probe counts
    // as running.
    if (hotkey_workers().isEmpty() && !(hotkey_state_ && hotkey_state_->starting))
        return;
    stop_listener();
    start_listener();
}

void PictroveWindow::record_hotkey()
{
    if (!hotkey_state_)
        hotkey_state_ = std::make_shared<HotkeyState>();
    // Read before stop_listener(), which resets both values.
    bool running = !hotkey_workers().isEmpty() || hotkey_state_->starting;
    // The listener must not fire while a key is recorded.
    stop_listener();
    const QString key = hotkey_state_->services.record(this);
    if (!key.isEmpty()) {
        const QStringList before = hotkeys_;
        hotkeys_[0] = key;
        log().info(QStringLiteral("Hotkey gesetzt auf: ") + key);
        save_settings();
        push_hotkeys_to_system(before);
        // A new key turns the listener on even if it was off; after a cancelled recording it only
        // resumes when it ran before.
        running = true;
    }
    update_hotkey_ui();
    if (running && any_set(hotkeys_)) {
        // setChecked(true) on a switch that is already checked changes nothing and signals
        // nothing, so in that case the listener is started directly.
        if (hotkey_switch_->isChecked())
            start_listener();
        else
            hotkey_switch_->setChecked(true);
    }
}

void PictroveWindow::clear_hotkey()
{
    const QStringList before = hotkeys_;
    hotkeys_[0].clear();
    save_settings();
    // Queued before restart_listener() queues its probe on the same single thread, so the cleared
    // key has been sent to the system when a new backend starts.
    push_hotkeys_to_system(before);
    restart_listener();
    update_hotkey_ui();
}

void PictroveWindow::on_system_hotkeys(const QMap<QString, QString> &keys)
{
    bool changed = false;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // Identifiers that belong to no slot, or to one beyond the list, are ignored, so the list
        // never grows from what the system reports.
        const auto index = hotkeys::slot_index(it.key());
        if (!index || *index < 0 || *index >= hotkeys_.size())
            continue;
        if (hotkeys_[*index] == it.value())
            continue;
        const auto shown = [](const QString &name) { return name.isEmpty() ? QStringLiteral("-") : name; };
        log().info(QStringLiteral("Tastenkürzel %1 im System geändert: %2 -> %3")
                       .arg(*index + 1)
                       .arg(shown(hotkeys_[*index]), shown(it.value())));
        hotkeys_[*index] = it.value();
        changed = true;
    }
    if (!changed)
        return;
    // Saved and shown but not pushed back: the system was the one to report these keys and already
    // holds them.
    save_settings();
    update_hotkey_ui();
    update_tray_tooltip();
}

void PictroveWindow::push_hotkeys_to_system(const QStringList &before)
{
    if (!hotkey_state_)
        hotkey_state_ = std::make_shared<HotkeyState>();
    HotkeyState &state = *hotkey_state_;
    if (!state.services.system_owns() || hotkeys_ == before)
        return;
    // The task works on copies of services and keys, as both may change on the UI thread before it
    // runs.
    const HotkeyServices services = state.services;
    const QStringList now = hotkeys_;
    QPointer<PictroveWindow> window(this);
    state.system_calls.start([services, now, before, window] {
        // Without KDE's service the keys are not set from here, so the user is told where they are
        // managed; the box has to open on the UI thread.
        if (!services.kde_available()) {
            QMetaObject::invokeMethod(
                window,
                [window] {
                    if (window)
                        window->hotkey_state_->services.inform(window, QStringLiteral("Tastenkürzel"),
                            QStringLiteral("Unter Wayland verwaltet das System die Tasten. Änderungen dort übernimmt "
                                           "Pictrove automatisch."));
                },
                Qt::QueuedConnection);
            return;
        }
        for (int i = 0; i < now.size(); ++i) {
            // Only changed slots are sent. From F9, F10 to F11, F10 just slot 1 goes out; a
            // cleared slot goes out as an empty name. value(i) gives an empty string when the old
            // list is shorter.
            if (now[i] == before.value(i))
                continue;
            if (!services.kde_set_key(hotkeys::slot_id(i), hotkey_description(i), now[i]))
                log().warning(QStringLiteral("Tastenkürzel %1 nicht im System gesetzt: %2").arg(i + 1).arg(now[i]));
        }
    });
}

void PictroveWindow::update_hotkey_ui()
{
    hotkey_display_->setText(hotkeys_.value(0));
    hotkey_clear_button_->setEnabled(!hotkeys_.value(0).isEmpty());
    const bool set = any_set(hotkeys_);
    hotkey_switch_->setEnabled(set);
    // With no key left there is nothing to listen for, so the switch goes off as well as being
    // disabled.
    if (!set)
        hotkey_switch_->setChecked(false);
}

void PictroveWindow::update_tray_tooltip()
{
    if (!tray_)
        return;
    QStringList set;
    for (const QString &name : hotkeys_)
        if (!name.isEmpty())
            set.append(name);
    // Keys are listed only while a worker is alive, as they would do nothing otherwise: F9 and F10
    // give the name followed by "(F9, F10)".
    if (hotkey_workers().isEmpty() || set.isEmpty())
        tray_->setToolTip(APP_NAME);
    else
        tray_->setToolTip(APP_NAME + QStringLiteral(" (") + set.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

void PictroveWindow::handle_hotkey_error(const QString &message)
{
    log().error(QStringLiteral("Hotkey-Fehler: ") + message);
    services_.warn(this, QStringLiteral("Tastenkürzel"), message);
}

}  // namespace pictrove
