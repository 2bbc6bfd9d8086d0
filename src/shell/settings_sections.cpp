// The sections of the settings dialog, from top to bottom.
#include "shell/settings_dialog.h"

#include "platform/file_manager.h"
#include "update/update.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace pictrove {

namespace {

// Builds the dialog's sections, one builder per section, out of a few small widget factories. A
// builder opens its section with section(), which adds a titled box at the end of the given
// layout, then fills that box and keeps the controls that are needed later in w_. The factories
// return widgets without a parent; the layouts they are added to pass them to the dialog's
// widgets, which then own them. The builders read input_, upload_ and services_, so these must be
// set first, and the order of the calls is the order on screen. Apart from the upload values and
// the file manager button, controls are created here without their stored values.
QLabel *plain_label(const QString &text)
{
    auto *label = new QLabel(text);
    // Left to itself, QLabel guesses whether a text is rich text. Some of these texts come from
    // outside, such as the message of a failed load, and a "<b>" in them has to appear as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The growth policy is set explicitly because its default depends on the platform's style; here
// the fields fill the width of the form everywhere.
QFormLayout *form()
{
    auto *layout = new QFormLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return layout;
}

// Read-only, so a key gets in only through the buttons beside the field and nobody can type text
// that is no key. "---" is a placeholder: with no key set, text() is still empty.
QLineEdit *key_display()
{
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("hotkeyDisplay"));
    field->setReadOnly(true);
    field->setPlaceholderText(QStringLiteral("---"));
    return field;
}

QPushButton *small_button(const QString &text, const QString &name, int width, int height)
{
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(width, height);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of these instead of the dialog's own default button. The other buttons created here
    // switch it off for the same reason.
    button->setAutoDefault(false);
    return button;
}

QPushButton *record_button()
{
    auto *button = new QPushButton(QStringLiteral("Festlegen"));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

QVBoxLayout *AdvancedSettingsDialog::section(QVBoxLayout *parent, const QString &title)
{
    auto *box = new QVBoxLayout;
    box->setSpacing(8);
    parent->addLayout(box);
    auto *label = plain_label(title);
    label->setObjectName(QStringLiteral("section"));
    box->addWidget(label);
    // The labels are collected in the order of the calls, which matches the screen only as long as
    // each section goes to the end of the same parent layout.
    sections_.append(label);
    return box;
}

QLabel *AdvancedSettingsDialog::hint(const QString &text)
{
    auto *label = plain_label(text);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(true);
    return label;
}

// Needs upload_ to hold a record, since it is dereferenced unchecked; the caller leaves this
// section out when there is none. After a failed load only w_.upload_error is set, and the domain
// and retention pointers stay null, so code that reads them has to check first.
void AdvancedSettingsDialog::build_uploads(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Uploads"));
    if (upload_->error) {
        w_.upload_error = hint(QStringLiteral("Nicht geladen: ") + *upload_->error);
        box->addWidget(w_.upload_error);
        return;
    }
    const UploadSettings &u = upload_->settings;
    QFormLayout *rows = form();
    box->addLayout(rows);

    // The account's domain is always among the choices, even when the service's list lacks it:
    // otherwise the first domain would be selected and saved without the user asking for it.
    QStringList domains = u.domains.isEmpty() ? QStringList {u.domain} : u.domains;
    if (!domains.contains(u.domain))
        domains.append(u.domain);
    w_.domain = new QComboBox;
    w_.domain->addItems(domains);
    // The index is never -1, because the account's domain was appended if it was missing: with the
    // list a, b and the account on c, the choices are a, b, c and index 2 is selected.
    w_.domain->setCurrentIndex(int(domains.indexOf(u.domain)));
    // activated comes only from the user's choice, not from setCurrentIndex, so the preselection
    // above does not count as a touch. Picking the entry that is already selected does count.
    connect(w_.domain, &QComboBox::activated, this, [this] { domain_touched_ = true; });
    rows->addRow(plain_label(QStringLiteral("Domain")), w_.domain);

    const int low = u.retention_min;
    // Keeps the range valid when the maximum lies below the minimum: 7 and 3 give 7 to 7.
    // std::clamp below requires low <= high.
    const int high = std::max(u.retention_min, u.retention_max);
    auto *retention_row = new QHBoxLayout;
    w_.retention = new QSlider(Qt::Horizontal);
    w_.retention->setRange(low, high);
    w_.retention->setSingleStep(1);
    w_.retention->setPageStep(7);
    w_.retention_value = plain_label(QString());
    w_.retention_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves room for the text of the highest value, so that the slider beside it keeps its
    // length while the number of digits changes. With a maximum of 365 that is the width of "365
    // Tage" plus 4 pixels.
    w_.retention_value->setMinimumWidth(
        w_.retention_value->fontMetrics().horizontalAdvance(QString::number(high) + QStringLiteral(" Tage")) + 4);
    connect(w_.retention, &QSlider::valueChanged, this, &AdvancedSettingsDialog::show_retention);
    // Keys, the wheel, clicks and drags: the user's own change, which is sent even when only
    // the shown (corrected) value was there before.
    connect(w_.retention, &QSlider::actionTriggered, this, [this](int action) {
        // valueChanged could not serve here, as it also fires for the setValue below;
        // actionTriggered does not. With a range of 1 to 30 and a stored 90, the slider moves to
        // 30 and retention_touched_ stays false.
        if (action != QAbstractSlider::SliderNoAction)
            retention_touched_ = true;
    });
    // A stored value outside the range is shown corrected, and sent only when the user moves it.
    w_.retention->setValue(std::clamp(u.retention_days, low, high));
    // Called directly because setValue emits nothing when the value stays the same. With a range
    // starting at 1, setRange has already moved the slider from 0 to 1, so a stored 1 would leave
    // the label empty.
    show_retention(w_.retention->value());
    retention_row->addWidget(w_.retention, 1);
    retention_row->addWidget(w_.retention_value);
    rows->addRow(plain_label(QStringLiteral("Speicherdauer")), retention_row);

    w_.retention_hint = hint(QStringLiteral("Mit deinem Konto bis zu %1 Tage.").arg(high));
    box->addWidget(w_.retention_hint);
    // Without premium the check box is not created and w_.direct_link stays null. Its state comes
    // from the window's preferences, not from the loaded upload settings.
    if (u.premium) {
        w_.direct_link = new QCheckBox(QStringLiteral("Direktlink zum Bild (/p/) statt Bildseite"));
        w_.direct_link->setToolTip(QStringLiteral("Link direkt auf die Bilddatei, gut zum Einbetten."));
        w_.direct_link->setChecked(input_.prefs.direct_link);
        box->addWidget(w_.direct_link);
    }
    box->addWidget(hint(QStringLiteral("Gilt für neue Uploads.")));
}

void AdvancedSettingsDialog::build_hotkeys(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Weitere Hotkeys"));
    // Three numberings meet here: i is the slot in w_, i + 1 the index that record_hotkey and
    // clear_hotkey take, i + 2 the number shown. The first row is slot 0, index 1 and label "2:".
    // The lambdas copy i, since the loop variable is gone by the time of a click.
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *number = plain_label(QStringLiteral("%1:").arg(i + 2));
        number->setFixedWidth(20);
        row->addWidget(number);
        w_.hotkeys[i] = key_display();
        row->addWidget(w_.hotkeys[i], 1);
        w_.record_hotkey[i] = record_button();
        connect(w_.record_hotkey[i], &QPushButton::clicked, this, [this, i] { record_hotkey(i + 1); });
        row->addWidget(w_.record_hotkey[i]);
        w_.clear_hotkey[i] = small_button(QStringLiteral("×"), QStringLiteral("clearButton"), 26, 26);
        connect(w_.clear_hotkey[i], &QPushButton::clicked, this, [this, i] { clear_hotkey(i + 1); });
        row->addWidget(w_.clear_hotkey[i]);
        box->addLayout(row);
    }
    if (!services_.print_key_hint.isEmpty()) {
        w_.print_key_hint = hint(services_.print_key_hint);
        box->addWidget(w_.print_key_hint);
    }
}

void AdvancedSettingsDialog::build_capture(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Aufnahme"));
    QFormLayout *rows = form();
    box->addLayout(rows);

    w_.delay = new QSpinBox;
    w_.delay->setRange(0, 10);
    w_.delay->setSuffix(QStringLiteral(" s"));
    rows->addRow(plain_label(QStringLiteral("Verzögerung")), w_.delay);

    const QString tool_tip = QStringLiteral("Liefert unter Wayland das Bild des Bildschirms.");
    w_.tool_label = plain_label(QStringLiteral("Bildschirm lesen (Wayland)"));
    w_.tool_label->setToolTip(tool_tip);
    w_.tool = new QComboBox;
    w_.tool->setToolTip(tool_tip);
    w_.tool->addItems(services_.screenshot_tools);
    rows->addRow(w_.tool_label, w_.tool);
    // One source only (Windows): nothing to choose.
    if (services_.screenshot_tools.size() <= 1) {
        // Hidden rather than left out, so w_.tool is a valid pointer on every platform and keeps
        // its single entry as the current one.
        w_.tool_label->hide();
        w_.tool->hide();
    }

    const QString region_tip =
        QStringLiteral("Eingefroren: Auswahl auf einem Standbild. Live: Auswahl direkt auf dem Bildschirm.");
    auto *region_label = plain_label(QStringLiteral("Bereich aufnehmen"));
    region_label->setToolTip(region_tip);
    w_.region = new QComboBox;
    w_.region->setToolTip(region_tip);
    // The bool stored with each entry says whether the selection is live; reading currentData()
    // keeps the result independent of the wording and order of the entries.
    w_.region->addItem(QStringLiteral("Eingefroren"), false);
    w_.region->addItem(QStringLiteral("Live (Overlay sofort)"), true);
    rows->addRow(region_label, w_.region);

    w_.magnifier = new QCheckBox(QStringLiteral("Lupe beim Bereich auswählen anzeigen"));
    w_.magnifier->setToolTip(QStringLiteral("Vergrößerte Vorschau mit Pixelraster beim Aufziehen der Auswahl."));
    rows->addRow(w_.magnifier);
    auto *magnifier_row = new QHBoxLayout;
    magnifier_row->setSpacing(6);
    w_.grid = new QSpinBox;
    // A spin box holds any value set on it within its range, so 41 becomes 35. Steps of 2 from an
    // odd count stay odd (15, 17, 19), which leaves one pixel in the middle of the grid.
    w_.grid->setRange(5, 35);
    w_.grid->setSingleStep(2);
    w_.grid->setSuffix(QStringLiteral(" px"));
    w_.grid->setToolTip(QStringLiteral("Anzahl der Pixel im Raster der Lupe (z. B. 15×15)."));
    magnifier_row->addWidget(w_.grid, 1);
    magnifier_row->addWidget(plain_label(QStringLiteral("Zoom")));
    w_.zoom = new QSpinBox;
    w_.zoom->setRange(2, 32);
    w_.zoom->setSingleStep(2);
    w_.zoom->setSuffix(QStringLiteral("×"));
    magnifier_row->addWidget(w_.zoom, 1);
    rows->addRow(plain_label(QStringLiteral("Raster")), magnifier_row);
}

void AdvancedSettingsDialog::build_editor_keys(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Tastenkürzel beim Bearbeiten"));
    box->addWidget(
        hint(QStringLiteral("„Festlegen“ und die neue Tastenkombination drücken. × entfernt die Belegung.")));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // The rows follow the order of the action table. The three hashes are keyed by the action's
    // id, so a new entry in the table gets its field and buttons without further code here.
    for (const keymap::Action &action : keymap::ACTIONS) {
        grid->addWidget(plain_label(action.name), row, 0);
        QLineEdit *field = key_display();
        w_.key_fields.insert(action.id, field);
        grid->addWidget(field, row, 1);
        QPushButton *record = record_button();
        // The id is copied into the lambda, because `action` exists only during its pass through
        // the loop.
        connect(record, &QPushButton::clicked, this, [this, id = action.id] { record_editor_key(id); });
        w_.key_record.insert(action.id, record);
        grid->addWidget(record, row, 2);
        QPushButton *clear = small_button(QStringLiteral("×"), QStringLiteral("clearButton"), 26, 26);
        clear->setToolTip(QStringLiteral("Belegung entfernen"));
        // Removing a key is setting an empty one, so it takes the same path through set_editor_key
        // as any other change.
        connect(clear, &QPushButton::clicked, this, [this, id = action.id] { set_editor_key(id, QString()); });
        w_.key_clear.insert(action.id, clear);
        grid->addWidget(clear, row, 3);
        ++row;
    }
    // Captures row by reference and so continues the numbering below the actions: after ten
    // actions the two combos land in rows 10 and 11. Each spans the three columns that hold field,
    // record button and × above.
    const auto modifier_row = [&](const QString &label) {
        auto *combo = new QComboBox;
        for (const keymap::Modifier &modifier : keymap::MODIFIERS)
            combo->addItem(modifier.label, modifier.id);
        // Connected only after the entries are in, because the first addItem already changes the
        // current index; update_key_conflicts would otherwise run before w_.conflicts exists.
        // Unlike activated, this signal also reports changes made by code.
        connect(combo, &QComboBox::currentIndexChanged, this, &AdvancedSettingsDialog::update_key_conflicts);
        grid->addWidget(plain_label(label), row, 0);
        grid->addWidget(combo, row, 1, 1, 3);
        ++row;
        return combo;
    };
    w_.wheel_modifier = modifier_row(QStringLiteral("Größe per Mausrad mit"));
    w_.drag_modifier = modifier_row(QStringLiteral("Ansicht ziehen mit"));
    box->addLayout(grid);

    w_.conflicts = plain_label(QString());
    w_.conflicts->setObjectName(QStringLiteral("status"));
    w_.conflicts->setProperty("state", QStringLiteral("error"));
    w_.conflicts->setWordWrap(true);
    // A hidden widget takes no space in the layout, so there is no gap while no conflict is shown.
    w_.conflicts->hide();
    box->addWidget(w_.conflicts);

    w_.restore_keys = new QPushButton(QStringLiteral("Standard wiederherstellen"));
    w_.restore_keys->setAutoDefault(false);
    connect(w_.restore_keys, &QPushButton::clicked, this, [this] { set_editor_keys(keymap::defaults()); });
    box->addWidget(w_.restore_keys, 0, Qt::AlignLeft);
}

void AdvancedSettingsDialog::build_local_save(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Lokal speichern"));
    w_.save_locally = new QCheckBox(QStringLiteral("Kopie auf diesem Rechner ablegen"));
    box->addWidget(w_.save_locally);

    auto *folder_row = new QHBoxLayout;
    folder_row->setSpacing(6);
    w_.folder = new QLineEdit;
    // The path can be changed only through the chooser behind the button, not by typing.
    w_.folder->setReadOnly(true);
    w_.folder->setPlaceholderText(QStringLiteral("Ordner …"));
    folder_row->addWidget(w_.folder, 1);
    w_.choose_folder = small_button(QStringLiteral("…"), QStringLiteral("iconButton"), 28, 26);
    connect(w_.choose_folder, &QPushButton::clicked, this, &AdvancedSettingsDialog::select_local_save_path);
    folder_row->addWidget(w_.choose_folder);
    box->addLayout(folder_row);

    w_.pattern = new QLineEdit;
    // Only an example: the field's text stays empty until a pattern is set or typed.
    w_.pattern->setPlaceholderText(QStringLiteral("Dateiname, z. B. <yyyy>-<MM>-<dd>_<hh><mm><ss>.png"));
    box->addWidget(w_.pattern);
}

void AdvancedSettingsDialog::build_program(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Programm"));
    w_.notify = new QCheckBox(QStringLiteral("Benachrichtigungen"));
    box->addWidget(w_.notify);
    w_.tray = new QCheckBox(QStringLiteral("Beim Schließen im Tray weiterlaufen"));
    box->addWidget(w_.tray);
    w_.autostart = new QCheckBox(QStringLiteral("Mit dem System starten"));
    box->addWidget(w_.autostart);

    QFormLayout *rows = form();
    w_.channel_label = plain_label(QStringLiteral("Update-Kanal"));
    w_.channel = new QComboBox;
    // The user sees the label, while the channel's key travels as item data; reading the visible
    // text would give the wrong value.
    for (const auto &[key, label] : update::CHANNELS)
        w_.channel->addItem(label, key);
    rows->addRow(w_.channel_label, w_.channel);
    box->addLayout(rows);
    w_.auto_update = new QCheckBox(QStringLiteral("Updates automatisch installieren"));
    box->addWidget(w_.auto_update);
    // Updates that come from elsewhere (Flatpak): nothing to choose here.
    if (update::managed_externally()) {
        // The controls still exist and hold their values, so code that fills or reads them needs
        // no special case.
        w_.channel_label->hide();
        w_.channel->hide();
        w_.auto_update->hide();
    }

    w_.sync = new QCheckBox(QStringLiteral("Tasten und Werkzeug-Werte mit dem Konto abgleichen"));
    w_.sync->setToolTip(
        QStringLiteral("Editor-Einstellungen auf allen Geräten gleich. Aufnahme-Tasten bleiben pro Gerät."));
    box->addWidget(w_.sync);
}

void AdvancedSettingsDialog::build_file_manager(QVBoxLayout *parent)
{
    QVBoxLayout *box = section(parent, QStringLiteral("Dateimanager: ") + platform::FileManagerIntegration::LABEL);
    auto *label = plain_label(QStringLiteral("Bilder direkt aus dem Dateimanager hochladen:"));
    label->setWordWrap(true);
    box->addWidget(label);
    w_.file_manager = new QPushButton;
    w_.file_manager->setAutoDefault(false);
    connect(w_.file_manager, &QPushButton::clicked, this, &AdvancedSettingsDialog::toggle_dolphin_integration);
    box->addWidget(w_.file_manager, 0, Qt::AlignLeft);
    // Has to come after the button is stored in w_.file_manager: it was created without text, and
    // this call makes it show the current state.
    update_dolphin_button();
}

}  // namespace pictrove
