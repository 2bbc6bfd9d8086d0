// What a released selection turns into when the capture wants it worked on: the selection stays
// on the screen with its handles, can be resized and moved, and ends with an action.
//
// This is where the editor's canvas and its compact tool bar join: `start_annotating` lays the
// canvas over the selection (on `region`), `set_selection` rebases it, `confirm` takes its result
// instead of the bare region, and the tool panel's shortcuts join the action shortcuts below.
#include "capture/overlay/screen_overlay.h"

#include "ocr/ocr.h"

#include <QCursor>
#include <QKeySequence>
#include <QShortcut>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace pictrove {

namespace {

const QKeySequence SAVE_KEY(QStringLiteral("Ctrl+S"));
const QKeySequence SAVE_AS_KEY(QStringLiteral("Ctrl+Shift+S"));

}  // namespace

void ScreenOverlay::start_annotating(const QRect &selection, const QImage &region)
{
    Q_UNUSED(selection);
    Q_UNUSED(region);  // the picture the canvas is laid over
    annotating_ = true;
    handles_ = new HandleLayer(this);
    handles_->show();
    handles_->raise();
    install_shortcuts();
    hint_ = held_selection_hint();
    // The overlay being worked on takes the keyboard, on whichever screen it is.
    activateWindow();
    raise();
    setFocus(Qt::OtherFocusReason);
    setCursor(cursor_for(edges_at(mapFromGlobal(QCursor::pos()))));
    update();
}

void ScreenOverlay::install_shortcuts()
{
    if (shortcuts_installed_)
        return;
    shortcuts_installed_ = true;
    std::vector<std::pair<QKeySequence, std::function<void()>>> bindings;
    auto bind_action = [&](const QString &action, std::function<void()> handler) {
        const QKeySequence sequence = keymap::sequence(keys_, action);
        // The fixed save keys win over a key map entry on the same key.
        if (!sequence.isEmpty() && sequence != SAVE_KEY && sequence != SAVE_AS_KEY)
            bindings.emplace_back(sequence, std::move(handler));
    };
    bind_action(QStringLiteral("upload"), [this] { confirm(); });
    bind_action(QStringLiteral("copy"), [this] { copy(); });
    bind_action(QStringLiteral("cancel"), [this] { finish(QImage()); });
    if (ocr::available())
        bind_action(QStringLiteral("ocr"), [this] { recognize_text(); });
    bindings.emplace_back(SAVE_KEY, [this] { save_local(); });
    bindings.emplace_back(SAVE_AS_KEY, [this] { save_as(); });
    for (auto &[sequence, handler] : bindings) {
        auto *shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, handler = std::move(handler)] { guarded(handler); });
    }
}

// What the keys do while the selection is held, from the user's key map.
QString ScreenOverlay::held_selection_hint() const
{
    QStringList parts;
    auto add = [&](const QString &action, const QString &what) {
        const QString key = keymap::label(keys_, action);
        if (!key.isEmpty())
            parts << key + QStringLiteral(": ") + what;
    };
    add(QStringLiteral("upload"), QStringLiteral("Hochladen"));
    add(QStringLiteral("copy"), QStringLiteral("Kopieren"));
    parts << QStringLiteral("Strg+S: Speichern");
    if (ocr::available())
        add(QStringLiteral("ocr"), QStringLiteral("Text erkennen"));
    add(QStringLiteral("cancel"), QStringLiteral("Abbrechen"));
    parts << QStringLiteral("Pfeiltasten: Verschieben") << QStringLiteral("Umschalt+Pfeiltasten: Größe ändern");
    return parts.join(QStringLiteral(" · "));
}

}  // namespace pictrove
