// The settings dialog: its frame, filling it from the settings, the result, accepting, the
// editor keys, the further hotkeys, the folder chooser and the file manager button. The
// sections themselves are built in settings_sections.cpp.
#include "shell/settings_dialog.h"

#include "hotkeys/recorder.h"
#include "platform/autostart.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "update/update.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace pictrove {

namespace {

void message_box(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Messages carry outside text (server answers, paths): never read as markup.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A stored whole number in a spin box's range (the spin box would clamp too, but the value
// may not even fit an int).
int in_range(qint64 value, const QSpinBox *box)
{
    // The clamping is done in 64 bits and only the result is narrowed: a stored 99999999999 gives
    // the box's maximum instead of a wrapped number.
    return int(std::clamp<qint64>(value, box->minimum(), box->maximum()));
}

void select_data(QComboBox *box, const QVariant &data)
{
    // findData() returns -1 for an unknown value, which max() turns into the first entry, so the
    // box never ends up without a selection.
    box->setCurrentIndex(std::max(0, box->findData(data)));
}

}  // namespace

// Supplies the real dialogs and the thread pool. The settings dialog reaches them only through
// these functions, so a caller can pass others to the constructor and run it without them.
SettingsDialogServices SettingsDialogServices::defaults()
{
    SettingsDialogServices s;
    s.record_key = [](QWidget *parent, bool combination) {
        hotkeys::HotkeyRecorderDialog dialog(parent, combination);
        // A cancelled recording gives an empty string, which the callers take as "keep the present
        // key".
        return dialog.exec() == QDialog::Accepted ? dialog.get_recorded_key() : QString();
    };
    s.choose_folder = [](QWidget *parent, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(
            parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    s.inform = [](QWidget *parent, const QString &title, const QString &text) {
        message_box(parent, QMessageBox::Information, title, text);
    };
    s.warn = [](QWidget *parent, const QString &title, const QString &text) {
        message_box(parent, QMessageBox::Warning, title, text);
    };
    s.run_file_manager_task = [](std::function<FileManagerOutcome()> work,
                                  std::function<void(FileManagerOutcome)> done) {
        // The work runs on a pool thread, but its outcome is posted to the application object, so
        // done() runs on the UI thread, where it may touch widgets. The queued call carries its
        // own copies of both values, because the pool task may be gone by then.
        QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)] {
            const FileManagerOutcome outcome = work();
            QMetaObject::invokeMethod(
                qApp, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
        });
    };
    s.screenshot_tools = platform::SCREENSHOT_TOOLS_UI;
    s.print_key_hint = platform::PRINT_KEY_HINT;
    return s;
}

AdvancedSettingsDialog::AdvancedSettingsDialog(QWidget *parent, const SettingsInput &settings,
    const std::optional<UploadRecord> &upload, SettingsDialogServices services)
    : QDialog(parent), input_(settings), upload_(upload), services_(std::move(services))
{
    // The order matters: load_settings() writes into the controls that init_ui() creates.
    init_ui();
    load_settings();
}

void AdvancedSettingsDialog::init_ui()
{
    setWindowTitle(QStringLiteral("Einstellungen"));
    setMinimumSize(400, 450);
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroll_ = new QScrollArea;
    // The content follows the width of the area, which matters because there is no horizontal
    // scroll bar to reach anything cut off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The keyboard goes to the controls, not to the area around them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(20);
    // Without an upload record this section is not built, so code that uses its controls has to
    // allow for their absence.
    if (upload_)
        build_uploads(layout);
    build_hotkeys(layout);
    build_capture(layout);
    build_editor_keys(layout);
    build_local_save(layout);
    build_program(layout);
    if (platform::FileManagerIntegration::is_available())
        build_file_manager(layout);
    layout->addStretch();
    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);
    // The wheel scrolls the dialog; it changes a value only once that control has the focus.
    for (QWidget *control : std::initializer_list<QWidget *> {w_.domain, w_.retention, w_.delay, w_.tool, w_.region,
             w_.grid, w_.zoom, w_.wheel_modifier, w_.drag_modifier, w_.channel}) {
        // Controls of a section that was not built are null.
        if (!control)
            continue;
        // Strong focus means by Tab or click. The usual policy of spin boxes and combo boxes also
        // takes focus from the wheel, which would defeat the check in eventFilter().
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 12, 12);
    buttons->setSpacing(8);
    buttons->addStretch();
    w_.cancel = new QPushButton(QStringLiteral("Abbrechen"));
    // A push button in a dialog is an auto-default button, so with the focus on it Enter would
    // cancel instead of saving.
    w_.cancel->setAutoDefault(false);
    connect(w_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(w_.cancel);
    w_.save = new QPushButton(QStringLiteral("Speichern"));
    w_.save->setObjectName(QStringLiteral("primaryButton"));
    // Enter saves, wherever the focus is.
    w_.save->setDefault(true);
    connect(w_.save, &QPushButton::clicked, this, &AdvancedSettingsDialog::accept);
    buttons->addWidget(w_.save);
    outer->addLayout(buttons);

    // Room for several sections at once, within the screen.
    int height = 680;
    if (const QScreen *shown_on = screen())
        height = std::min(height, shown_on->availableGeometry().height() - 80);
    // With 700 pixels available the height is 620, and with 900 it stays 680. With 500 the 420
    // left over is raised to the minimum of 450.
    resize(440, std::max(height, minimumHeight()));
}

// Sends the wheel to the scroll bar when the control under the pointer lacks the focus. Returning
// true keeps the event from that control, so its value does not change while the user scrolls
// past. A focused control gets the event as usual.
bool AdvancedSettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && watched->isWidgetType() && !static_cast<QWidget *>(watched)->hasFocus()) {
        QCoreApplication::sendEvent(scroll_->verticalScrollBar(), event);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AdvancedSettingsDialog::load_settings()
{
    const Prefs &p = input_.prefs;
    w_.delay->setValue(in_range(p.delay, w_.delay));
    // A stored tool that is not in the list selects the first entry.
    w_.tool->setCurrentIndex(std::max(0, w_.tool->findText(p.tool)));
    // Relies on the order of the entries: the second one must be the live variant, since
    // get_settings() reads the choice back from the entry's data and not from its index.
    w_.region->setCurrentIndex(p.region_live ? 1 : 0);
    w_.magnifier->setChecked(p.show_magnifier);
    w_.grid->setValue(in_range(p.magnifier_pixel_count, w_.grid));
    w_.zoom->setValue(in_range(p.magnifier_zoom, w_.zoom));
    w_.notify->setChecked(p.notify);
    w_.tray->setChecked(p.tray);
    w_.auto_update->setChecked(p.auto_update);
    w_.sync->setChecked(p.sync_prefs);
    select_data(w_.channel, p.update_channel.isEmpty() ? update::default_channel() : p.update_channel);
    // What the system does now, not what was last chosen here.
    w_.autostart->setChecked(platform::AutostartManager::is_autostart_enabled());
    // An empty map means nothing was stored. In a map that is not empty, a missing action is shown
    // without a key.
    set_editor_keys(input_.editor_keys.isEmpty() ? keymap::defaults() : input_.editor_keys);
    w_.save_locally->setChecked(p.save_locally);
    w_.folder->setText(p.local_save_path);
    // Shows the start of a long path; setText() would leave the cursor, and so the view, at its
    // end.
    w_.folder->setCursorPosition(0);
    w_.pattern->setText(p.filename_pattern);
    w_.pattern->setCursorPosition(0);
    for (int i = 0; i < 3; ++i) {
        // The fields 0 to 2 hold the list entries 1 to 3; entry 0 is not edited here. value()
        // gives an empty string when the list is shorter, and the field then keeps the text it was
        // built with.
        const QString key = input_.hotkeys.value(i + 1);
        if (!key.isEmpty())
            w_.hotkeys[i]->setText(key);
    }
}

// Reads the controls into a result without storing anything. What the dialog does not show, or
// could not load, is passed on unchanged or left unset, so that the caller does not overwrite it
// by accident.
SettingsResult AdvancedSettingsDialog::get_settings() const
{
    SettingsResult r;
    r.delay = w_.delay->value();
    r.tool = w_.tool->currentText();
    r.region_live = w_.region->currentData().toBool();
    r.show_magnifier = w_.magnifier->isChecked();
    r.magnifier_pixel_count = w_.grid->value();
    r.magnifier_zoom = w_.zoom->value();
    r.notify = w_.notify->isChecked();
    r.tray = w_.tray->isChecked();
    r.auto_update = w_.auto_update->isChecked();
    r.update_channel = w_.channel->currentData().toString();
    r.sync_prefs = w_.sync->isChecked();
    r.autostart = w_.autostart->isChecked();
    r.save_locally = w_.save_locally->isChecked();
    r.local_save_path = w_.folder->text();
    r.filename_pattern = w_.pattern->text();
    // Starting from the input keeps entry 0 and whatever follows entry 3. The padding has to come
    // before the loop, which writes to indexes 1 to 3 and would otherwise run past a short list.
    r.hotkeys = input_.hotkeys;
    while (r.hotkeys.size() < HOTKEY_COUNT)
        r.hotkeys.append(QString());
    for (int i = 0; i < 3; ++i)
        r.hotkeys[i + 1] = w_.hotkeys[i]->text();
    r.editor_keys = editor_keys();
    // Without a record, or after a failed load, there is no upload choice at all, so values the
    // user never saw are not taken for their decision.
    if (upload_ && !upload_->error) {
        const UploadSettings &loaded = upload_->settings;
        // Only a control the user has touched counts. If 45 days were loaded and the control was
        // left alone, the result is 45, whatever the control is able to display.
        r.upload = UploadChoice {domain_touched_ ? w_.domain->currentText() : loaded.domain,
            retention_touched_ ? w_.retention->value() : loaded.retention_days};
    }
    // Left unset when the section with this box was not built.
    if (w_.direct_link)
        r.direct_link = w_.direct_link->isChecked();
    return r;
}

// Saving is refused while two actions share a key: the warning lists the clashes and the dialog
// stays open with all entries kept. The base class is called only when there are none, so an
// accepted dialog holds a key map free of conflicts.
void AdvancedSettingsDialog::accept()
{
    const QStringList problems = keymap::conflicts(editor_keys());
    if (!problems.isEmpty()) {
        services_.warn(this, QStringLiteral("Tastenkürzel"),
            QStringLiteral("Bitte zuerst doppelte Belegungen auflösen:\n") + problems.join(QLatin1Char('\n')));
        return;
    }
    QDialog::accept();
}

QStringList AdvancedSettingsDialog::section_titles() const
{
    QStringList titles;
    for (const QLabel *label : sections_)
        titles.append(label->text());
    return titles;
}

void AdvancedSettingsDialog::record_editor_key(const QString &action)
{
    // true asks the recorder for a combination; record_hotkey() passes false.
    const QString key = services_.record_key(this, true);
    if (!key.isEmpty())
        set_editor_key(action, key);
}

// Keeps two forms of a key: keys_ holds the portable text that is returned later, the field only
// the label for reading. An action without a field is ignored.
void AdvancedSettingsDialog::set_editor_key(const QString &action, const QString &portable)
{
    QLineEdit *field = w_.key_fields.value(action);
    if (!field)
        return;
    keys_[action] = portable;
    // label() looks the key up in a map, so it gets one with just this entry.
    field->setText(keymap::label(keymap::KeyMap {{action, portable}}, action));
    update_key_conflicts();
}

void AdvancedSettingsDialog::set_editor_keys(const keymap::KeyMap &keys)
{
    // Each call checks for conflicts against a mix of new and old keys, so a clash may be reported
    // that vanishes by the end of the loop.
    for (const keymap::Action &action : keymap::ACTIONS)
        set_editor_key(action.id, keys.value(action.id));
    select_data(w_.wheel_modifier, keys.value(keymap::WHEEL_MODIFIER));
    select_data(w_.drag_modifier, keys.value(keymap::DRAG_MODIFIER));
    // Needed again although the loop has checked already: the two modifiers are part of the
    // comparison and were set after it.
    update_key_conflicts();
}

// Collects the map from keys_ and not from the fields, whose text is meant for display. Each known
// action gets an entry, with an empty string where no key is set.
keymap::KeyMap AdvancedSettingsDialog::editor_keys() const
{
    keymap::KeyMap keys;
    for (const keymap::Action &action : keymap::ACTIONS)
        keys.insert(action.id, keys_.value(action.id));
    keys.insert(keymap::WHEEL_MODIFIER, w_.wheel_modifier->currentData().toString());
    keys.insert(keymap::DRAG_MODIFIER, w_.drag_modifier->currentData().toString());
    return keys;
}

void AdvancedSettingsDialog::update_key_conflicts()
{
    // Allows keys to be set while the label does not exist.
    if (!w_.conflicts)
        return;
    const QStringList problems = keymap::conflicts(editor_keys());
    w_.conflicts->setText(QStringLiteral("Doppelt belegt: ") + problems.join(QStringLiteral("; ")));
    w_.conflicts->setVisible(!problems.isEmpty());
}

void AdvancedSettingsDialog::record_hotkey(int index)
{
    // The index counts as in the hotkey list, so 1 to 3 are valid and field 0 belongs to index 1.
    // Entry 0 has no field here.
    if (index < 1 || index > 3)
        return;
    const QString key = services_.record_key(this, false);
    if (!key.isEmpty())
        w_.hotkeys[index - 1]->setText(key);
}

void AdvancedSettingsDialog::clear_hotkey(int index)
{
    // An emptied field is returned by get_settings() as an empty string in the list.
    if (index >= 1 && index <= 3)
        w_.hotkeys[index - 1]->clear();
}

void AdvancedSettingsDialog::select_local_save_path()
{
    const QString current = w_.folder->text();
    // An empty or vanished folder is no use as a starting point; the chooser then opens at
    // Pictures in the home folder.
    const QString start =
        QFileInfo(current).isDir() ? current : QDir(QDir::homePath()).filePath(QStringLiteral("Pictures"));
    const QString chosen = services_.choose_folder(this, QStringLiteral("Ordner für lokale Screenshots"), start);
    if (chosen.isEmpty())
        return;
    w_.folder->setText(chosen);
    w_.folder->setCursorPosition(0);
}

void AdvancedSettingsDialog::update_dolphin_button()
{
    if (!w_.file_manager)
        return;
    const bool installed = platform::FileManagerIntegration::is_installed();
    w_.file_manager->setText(installed ? QStringLiteral("Eingerichtet, entfernen") : QStringLiteral("Einrichten"));
    // The style sheet selects by object name, but Qt does not re-evaluate it when the name
    // changes. Unpolishing and polishing again applies the new look.
    w_.file_manager->setObjectName(installed ? QStringLiteral("dangerButton") : QStringLiteral("primaryButton"));
    w_.file_manager->style()->unpolish(w_.file_manager);
    w_.file_manager->style()->polish(w_.file_manager);
}

void AdvancedSettingsDialog::toggle_dolphin_integration()
{
    if (!w_.file_manager || file_manager_busy_)
        return;
    // Writing the entries may start a program (Windows' Send To shortcut): off the UI thread,
    // with the button disabled until it is done.
    file_manager_busy_ = true;
    w_.file_manager->setEnabled(false);
    // Read once, before the task starts, so the worker does the opposite of the state found at the
    // click.
    const bool installed = platform::FileManagerIntegration::is_installed();
    // The dialog may be closed and destroyed while the work runs; the pointer then becomes null
    // and the outcome is dropped.
    QPointer<AdvancedSettingsDialog> self(this);
    services_.run_file_manager_task(
        [installed] {
            using platform::FileManagerIntegration;
            return installed ? FileManagerIntegration::uninstall() : FileManagerIntegration::install();
        },
        [self](const FileManagerOutcome &outcome) {
            if (!self)
                return;
            self->file_manager_busy_ = false;
            self->w_.file_manager->setEnabled(true);
            // The button shows the real state before the message is read.
            self->update_dolphin_button();
            if (outcome.first) {
                QStringList parts;
                // Empty parts are left out, so no blank lines hang at the end of the message.
                for (const QString &part : {outcome.second, platform::FileManagerIntegration::RESTART_HINT})
                    if (!part.isEmpty())
                        parts.append(part);
                self->services_.inform(self, QStringLiteral("Dateimanager"), parts.join(QStringLiteral("\n\n")));
            } else {
                self->services_.warn(self, QStringLiteral("Dateimanager"), outcome.second);
            }
            // The message box runs its own event loop, in which the dialog may have been
            // destroyed, so the pointer is checked a second time.
            if (self)
                emit self->file_manager_done();
        });
}

void AdvancedSettingsDialog::show_retention(int days)
{
    // Only 1 takes the singular: "1 Tag", but "0 Tage" and "30 Tage".
    w_.retention_value->setText(QString::number(days) + (days == 1 ? QStringLiteral(" Tag") : QStringLiteral(" Tage")));
}

}  // namespace pictrove
