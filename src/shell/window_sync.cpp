// The main window's side of the preference synchronisation: when exchanges start, the worker
// thread each one runs on, and what the answers do to the settings store.
//
// Exchanges run one after the other: one that is asked for while another is on its way waits
// for it, so an answer is always evaluated against the state its own exchange started from and a
// late pull can never put an older set over one just pushed.
#include "shell/main_window.h"

#include "core/logger.h"
#include "editor/editor_prefs.h"
#include "editor/keymap.h"
#include "shell/background.h"
#include "shell/window_sync.h"

#include <QTimer>

#include <utility>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("app"));
}

}  // namespace

prefsync::SyncedKeys synced_keys()
{
    prefsync::SyncedKeys keys;
    const keymap::KeyMap key_defaults = keymap::defaults();
    QStringList entries;
    for (const keymap::Action &action : keymap::ACTIONS)
        entries.append(action.id);
    entries << keymap::WHEEL_MODIFIER << keymap::DRAG_MODIFIER;
    for (const QString &entry : entries)
        keys.append({keymap::GROUP + entry, QVariant(key_defaults.value(entry))});
    for (const editor::Pref &pref : editor::DEFAULTS)
        keys.append({editor::PREFS_GROUP + pref.name, pref.fallback});
    return keys;
}

// The exchange on its way and those that wait for it.
struct PrefSyncState {
    struct Pending {
        bool push = false;
        bool forced = false;  // a push that a pull's answer asked for: sent even without changes
    };
    bool running = false;
    QString token_ref;               // the account the running exchange talks to
    std::optional<QString> sending;  // the fingerprint of the set the running push sends
    std::optional<QString> sent;     // that of the push whose answer is being handled
    QList<Pending> waiting;
};

void PictroveWindow::sync_prefs(bool push)
{
    request_prefs_exchange(push, false);
}

void PictroveWindow::schedule_prefs_push()
{
    QTimer::singleShot(SYNC_PUSH_DELAY_MS, this, [this] { sync_prefs(true); });
}

bool PictroveWindow::prefs_exchange_running() const
{
    return prefsync_ && prefsync_->running;
}

void PictroveWindow::request_prefs_exchange(bool push, bool forced)
{
    if (!account_ || !services_.exchange_prefs || !prefsync::enabled(*config_))
        return;
    if (!prefsync_)
        prefsync_ = std::make_shared<PrefSyncState>();
    if (prefsync_->running) {
        for (PrefSyncState::Pending &pending : prefsync_->waiting) {
            if (pending.push == push) {
                pending.forced = pending.forced || forced;
                return;
            }
        }
        prefsync_->waiting.append({push, forced});
        return;
    }
    start_prefs_exchange(push, forced);
}

void PictroveWindow::start_prefs_exchange(bool push, bool forced)
{
    if (!account_ || !prefsync::enabled(*config_))
        return;
    // The store is read here, on the UI thread; the worker only gets copies.
    std::optional<prefsync::PrefSet> set;
    if (push) {
        const prefsync::SyncedKeys keys = synced_keys();
        if (!forced && !prefsync::changed_since_sync(*config_, keys))
            return;
        set = prefsync::collect(*config_, keys);
    }
    PrefSyncState &state = *prefsync_;
    state.running = true;
    state.token_ref = account_->token_ref;
    state.sending = set ? std::optional<QString>(prefsync::fingerprint(*set)) : std::nullopt;

    auto answer = std::make_shared<std::optional<prefsync::Answer>>();
    // Nobody waits for the exchange: quitting stops it, and a window that is gone by its end
    // hears nothing of it.
    background_->start(
        BackgroundWork::Kind::Sync,
        [answer, account = *account_, set, exchange = services_.exchange_prefs](const std::atomic_bool &cancelled) {
            try {
                *answer = exchange(account, set, cancelled);
            } catch (const UserError &e) {
                if (!cancelled)
                    log().warning(QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: ") + e.message());
            } catch (const std::exception &e) {
                log().warning(
                    QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: ") + QString::fromUtf8(e.what()));
            }
        },
        [this, push, answer] { prefs_exchange_ended(push, *answer); });
}

void PictroveWindow::prefs_exchange_ended(bool push, const std::optional<prefsync::Answer> &answer)
{
    PrefSyncState &state = *prefsync_;
    state.running = false;
    state.sent = std::exchange(state.sending, std::nullopt);
    // An answer for an account that has been signed out meanwhile is not this account's.
    if (answer && account_ && account_->token_ref == state.token_ref)
        emit prefs_synced(push ? QStringLiteral("push") : QStringLiteral("pull"), *answer);
    state.sent.reset();
    while (!state.running && !state.waiting.isEmpty()) {
        const PrefSyncState::Pending next = state.waiting.takeFirst();
        start_prefs_exchange(next.push, next.forced);
    }
}

void PictroveWindow::on_prefs_synced(const QString &kind, const prefsync::Answer &answer)
{
    if (!prefsync::enabled(*config_))
        return;
    const prefsync::SyncedKeys keys = synced_keys();
    if (kind == QStringLiteral("push")) {
        // The set that was sent, not the one there is now: an edit made meanwhile goes next time.
        prefsync::remember(*config_, keys, answer, prefsync_ ? prefsync_->sent : std::nullopt);
        return;
    }
    switch (prefsync::decide(*config_, keys, answer)) {
    case prefsync::Decision::Push: request_prefs_exchange(true, true); break;
    case prefsync::Decision::Apply: log().info(QStringLiteral("Tasten und Werkzeug-Werte vom Konto übernommen")); break;
    case prefsync::Decision::Unchanged: break;
    }
}

}  // namespace pictrove
