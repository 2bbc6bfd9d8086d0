// The capture toolbar: a frame beside the annotated selection holding the compact tool panel and
// the buttons that end the capture ("Abbrechen", "Kopieren", "Text", "Hochladen", "Speichern"
// with "Speichern unter …"), and where it goes so that it stays whole on the screen.
#include "capture/overlay/screen_overlay.h"

#include "editor/tool_panel.h"
#include "theme/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace pictrove {

namespace {

// Buttons of the toolbar never take the keyboard from the canvas, where the user types.
QPushButton *toolbar_button(const QString &text, const QString &tooltip)
{
    auto *button = new QPushButton(text);
    button->setToolTip(tooltip);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

void ScreenOverlay::build_toolbar()
{
    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(QStringLiteral("captureToolbar"));
    toolbar_->setStyleSheet(QStringLiteral("QFrame#captureToolbar { background: %1; border: 1px solid %2; "
                                           "border-radius: %3; }")
                                .arg(theme::BLACK, theme::LINE, theme::RADIUS));
    // A click between the buttons is not a press on the screen behind (no resize, no cancel).
    toolbar_->setAttribute(Qt::WA_NoMousePropagation);
    auto *layout = new QHBoxLayout(toolbar_);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(panel_);

    const auto act = [this](void (ScreenOverlay::*action)()) {
        return [this, action] { guarded([this, action] { (this->*action)(); }); };
    };
    const auto label = [this](const QString &action) { return panel_->key_label(action); };

    QPushButton *cancel = toolbar_button(
        QStringLiteral("Abbrechen"), label(QStringLiteral("cancel")) + QStringLiteral(" oder Rechtsklick"));
    connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { finish(QImage()); }); });
    QPushButton *copy_button = toolbar_button(QStringLiteral("Kopieren"),
        QStringLiteral("In die Zwischenablage, ohne Hochladen (") + label(QStringLiteral("copy")) +
            QStringLiteral(")"));
    connect(copy_button, &QPushButton::clicked, this, act(&ScreenOverlay::copy));
    QPushButton *upload = toolbar_button(QStringLiteral("Hochladen"), label(QStringLiteral("upload")));
    upload->setObjectName(QStringLiteral("primaryButton"));
    connect(upload, &QPushButton::clicked, this, act(&ScreenOverlay::confirm));

    auto *save = new QToolButton;
    save->setText(QStringLiteral("Speichern"));
    save->setToolTip(QStringLiteral("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
    save->setPopupMode(QToolButton::MenuButtonPopup);
    save->setFocusPolicy(Qt::NoFocus);
    auto *menu = new QMenu(save);
    connect(
        menu->addAction(QStringLiteral("Lokal speichern")), &QAction::triggered, this, act(&ScreenOverlay::save_local));
    connect(
        menu->addAction(QStringLiteral("Speichern unter …")), &QAction::triggered, this, act(&ScreenOverlay::save_as));
    save->setMenu(menu);
    connect(save, &QToolButton::clicked, this, act(&ScreenOverlay::save_local));

    QHBoxLayout *top = panel_->top_row();
    top->addWidget(cancel);
    top->addWidget(copy_button);
    if (text_recognition_) {
        QPushButton *text = toolbar_button(QStringLiteral("Text"),
            QStringLiteral("Text erkennen und kopieren, ohne Hochladen (") + label(QStringLiteral("ocr")) +
                QStringLiteral(")"));
        connect(text, &QPushButton::clicked, this, act(&ScreenOverlay::recognize_text));
        top->addWidget(text);
    }
    top->addWidget(upload);
    (panel_->bottom_row() ? panel_->bottom_row() : top)->addWidget(save);
}

QPoint ScreenOverlay::toolbar_position(const QRect &chosen, const QSize &size)
{
    const overlay::ToolbarPlace place = overlay::toolbar_position(chosen, size, this->size(), toolbar_side_);
    toolbar_side_ = place.side;
    return place.position;
}

void ScreenOverlay::place_toolbar()
{
    // Fitting the toolbar resizes it, and its resize comes back here.
    if (!toolbar_ || !panel_ || placing_toolbar_)
        return;
    placing_toolbar_ = true;
    const auto fit = [this] {
        toolbar_->layout()->invalidate();
        toolbar_->layout()->activate();
        toolbar_->adjustSize();
    };
    // Tool buttons without their texts, for the rest of this overlay.
    const auto icons_only = [&] {
        panel_->set_icon_only(true);
        toolbar_->setMinimumSize(0, 0);
        toolbar_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        fit();
    };
    fit();
    if (toolbar_->width() > width() - 16 && !panel_->icon_only())
        icons_only();
    QPoint position = toolbar_position(selection(), toolbar_->size());
    if (toolbar_side_ == overlay::INSIDE && !panel_->icon_only()) {
        icons_only();
        toolbar_side_.clear();
        position = toolbar_position(selection(), toolbar_->size());
    }
    toolbar_->move(position);
    placing_toolbar_ = false;
}

}  // namespace pictrove
