/*
 * Runs a keyboard listener on a worker thread and turns presses of the configured keys into a
 * signal. run() makes the listener, resolves the key names through its keyboard, registers it with
 * control_ and blocks until it ends. The callbacks come on the listener's own thread and pass the
 * keys through HeldKeys, while stop() reaches the listener from another thread through control_.
 * Failures in run() end in a log entry and error_occurred, not in an exception.
 */
#include "hotkeys/hotkey_worker.h"

#include "core/logger.h"

namespace pictrove::hotkeys {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("hotkeys"));
}

}  // namespace

bool HeldKeys::press(const keynames::ListenerKey &key)
{
    // The matching wanted key is stored, not the reported one, and once only: down, down, up, down
    // gives true, false, then true again.
    for (const keynames::ListenerKey &wanted : wanted_) {
        if (!keynames::same_key(key, wanted))
            continue;
        if (held_.contains(wanted))
            return false;
        held_.append(wanted);
        return true;
    }
    return false;
}

void HeldKeys::release(const keynames::ListenerKey &key)
{
    held_.removeIf([&](const keynames::ListenerKey &held) { return keynames::same_key(key, held); });
}

HotkeyWorker::HotkeyWorker(const QStringList &key_names, ListenerFactory make) : make_(std::move(make))
{
    for (const QString &name : key_names)
        if (!name.isEmpty())
            key_names_.append(name);
}

HotkeyWorker::~HotkeyWorker()
{
    // Only a finished thread may be destroyed; retire() sees to that.
    stop();
}

bool HotkeyWorker::stop()
{
    // Also done while the thread is not running: control_ keeps the stop and nothing clears it, so
    // a run() started later ends without listening.
    control_.stop();
    if (!isRunning())
        return true;
    return wait(STOP_WAIT_MS);
}

void HotkeyWorker::run()
{
    std::unique_ptr<KeyboardListener> listener;
    try {
        listener = make_();
        if (!listener)
            throw ListenerError(QStringLiteral("kein Tastatur-Listener für dieses System"));
    } catch (const UserError &e) {
        log().error(QStringLiteral("Tastenkuerzel nicht verfuegbar: ") + e.message());
        emit error_occurred(QStringLiteral("Tastenkürzel nicht verfügbar: ") + e.message());
        return;
    } catch (const std::exception &e) {
        const QString text = describe_exception(e);
        log().error(QStringLiteral("Fehler im HotkeyWorker: ") + text);
        emit error_occurred(QStringLiteral("Hotkey-Fehler: ") + text);
        return;
    }

    QList<keynames::ListenerKey> wanted;
    for (const QString &name : key_names_) {
        if (const auto key = keynames::parse_key(listener->keyboard(), name)) {
            wanted.append(*key);
        } else {
            log().warning(QStringLiteral("Ungültiger Hotkey: ") + name);
            emit error_occurred(QStringLiteral("Ungültiger Hotkey: ") + name);
        }
    }
    // An unknown name costs only itself; with no usable key left the listener is not started.
    if (wanted.isEmpty())
        return;

    // Only the listener's thread touches `held`.
    HeldKeys held(wanted);
    try {
        // Declared after `held` and so destroyed before it: the guard stops the listener and waits
        // for it while the callbacks' reference to `held` is still valid, on a return as on an
        // exception.
        const ListenerControl::Hold hold(control_, *listener);
        try {
            listener->start(
                [&](const keynames::ListenerKey &key) {
                    if (held.press(key))
                        emit screenshot_triggered();
                },
                [&](const keynames::ListenerKey &key) { held.release(key); });
        } catch (const ListenerError &e) {
            log().error(QStringLiteral("Tastenkuerzel nicht verfuegbar: ") + e.message());
            emit error_occurred(QStringLiteral("Tastenkürzel nicht verfügbar: ") + e.message());
            return;
        }
        // A stop() that came before the listener existed is seen here.
        if (!control_.stopped())
            listener->wait();
    } catch (const std::exception &e) {
        const QString text = describe_exception(e);
        log().error(QStringLiteral("Fehler im HotkeyWorker: ") + text);
        emit error_occurred(QStringLiteral("Hotkey-Fehler: ") + text);
    }
}

}  // namespace pictrove::hotkeys
