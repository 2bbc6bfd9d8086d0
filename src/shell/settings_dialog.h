// The settings dialog: the main window's preferences, the three further capture hotkeys, the
// editor's key map, the account's upload settings and the file manager entries in one place.
//
// The dialog edits a copy. Nothing is stored while it is open, except the file manager entries,
// whose button acts at once; on "Speichern" the window takes the result (get_settings) and
// applies it.
#pragma once

#include "core/config.h"
#include "editor/keymap.h"
#include "service/upload_settings.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace pictrove {

// What the dialog shows: the window's preferences, its four capture hotkeys (the dialog edits
// the last three) and the editor's key map (empty: the defaults).
struct SettingsInput {
    Prefs prefs;
    QStringList hotkeys;
    keymap::KeyMap editor_keys;
};

// The account's upload settings as the window loaded them, or the message of a failed load.
struct UploadRecord {
    std::optional<QString> error;
    UploadSettings settings;
};

// The upload settings the user wants. A value the user did not touch is the one loaded, even
// when the dialog shows it corrected (a domain missing from the list, a retention outside the
// allowed range), so that nobody's account changes by merely opening the dialog.
struct UploadChoice {
    QString domain;
    int retention_days = 0;
    bool operator==(const UploadChoice &) const = default;
};

// What "Speichern" hands the window, in the dialog's order.
struct SettingsResult {
    qint64 delay = 0;
    QString tool;
    bool region_live = false;
    bool show_magnifier = true;
    qint64 magnifier_pixel_count = 15;
    qint64 magnifier_zoom = 8;
    bool notify = true;
    bool tray = true;
    bool auto_update = false;
    QString update_channel;
    bool sync_prefs = true;
    bool autostart = false;
    bool save_locally = false;
    QString local_save_path;
    QString filename_pattern;
    QStringList hotkeys;  // all four; the first as it came in
    keymap::KeyMap editor_keys;
    std::optional<UploadChoice> upload;  // only when upload settings were loaded
    std::optional<bool> direct_link;     // only for accounts that may ask for direct links
    bool operator==(const SettingsResult &) const = default;
};

// The result of installing or removing the file manager entries: success and the message.
using FileManagerOutcome = std::pair<bool, QString>;

// What the dialog asks of the rest of the program. The defaults are the recorder dialog, Qt's
// folder chooser, message boxes and a thread of Qt's pool; tests and the window give their own.
struct SettingsDialogServices {
    // The recorder: a hotkey name (plain), or a key sequence in portable text (combination);
    // "" when nothing was taken.
    std::function<QString(QWidget *parent, bool combination)> record_key;
    // A folder chooser: (parent, title, start folder) -> the chosen folder or "".
    std::function<QString(QWidget *parent, const QString &title, const QString &start)> choose_folder;
    // Message boxes: (parent, title, text), the text never read as markup.
    std::function<void(QWidget *, const QString &title, const QString &text)> inform;
    std::function<void(QWidget *, const QString &title, const QString &text)> warn;
    // Runs the file manager work off the UI thread; `done` gets its outcome on the UI thread.
    std::function<void(std::function<FileManagerOutcome()> work, std::function<void(FileManagerOutcome)> done)>
        run_file_manager_task;
    // What this platform offers: the screen sources and the hint under the hotkeys.
    QStringList screenshot_tools;
    QString print_key_hint;

    static SettingsDialogServices defaults();
};

class AdvancedSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // The dialog's controls, for the window's tests and the dialog's own.
    struct Widgets {
        // Uploads (absent when signed out; only `upload_error` when loading failed).
        QLabel *upload_error = nullptr;
        QComboBox *domain = nullptr;
        QSlider *retention = nullptr;
        QLabel *retention_value = nullptr;
        QLabel *retention_hint = nullptr;
        QCheckBox *direct_link = nullptr;
        // Further hotkeys 2-4 (index 0-2) and the print-key hint.
        QLineEdit *hotkeys[3] = {};
        QPushButton *record_hotkey[3] = {};
        QPushButton *clear_hotkey[3] = {};
        QLabel *print_key_hint = nullptr;
        // Capture.
        QSpinBox *delay = nullptr;
        QLabel *tool_label = nullptr;
        QComboBox *tool = nullptr;
        QComboBox *region = nullptr;
        QCheckBox *magnifier = nullptr;
        QSpinBox *grid = nullptr;
        QSpinBox *zoom = nullptr;
        // Editor keys, by action.
        QHash<QString, QLineEdit *> key_fields;
        QHash<QString, QPushButton *> key_record;
        QHash<QString, QPushButton *> key_clear;
        QComboBox *wheel_modifier = nullptr;
        QComboBox *drag_modifier = nullptr;
        QLabel *conflicts = nullptr;
        QPushButton *restore_keys = nullptr;
        // Saving locally.
        QCheckBox *save_locally = nullptr;
        QLineEdit *folder = nullptr;
        QPushButton *choose_folder = nullptr;
        QLineEdit *pattern = nullptr;
        // The program.
        QCheckBox *notify = nullptr;
        QCheckBox *tray = nullptr;
        QCheckBox *autostart = nullptr;
        QLabel *channel_label = nullptr;
        QComboBox *channel = nullptr;
        QCheckBox *auto_update = nullptr;
        QCheckBox *sync = nullptr;
        // The file manager (absent when there is no integration here).
        QPushButton *file_manager = nullptr;
        // The button row.
        QPushButton *cancel = nullptr;
        QPushButton *save = nullptr;
    };

    AdvancedSettingsDialog(QWidget *parent, const SettingsInput &settings, const std::optional<UploadRecord> &upload,
        SettingsDialogServices services = SettingsDialogServices::defaults());

    // The result; meaningful once the dialog was accepted.
    SettingsResult get_settings() const;
    // Closes the dialog as accepted only when no two editor actions share a key.
    void accept() override;

    // Editor keys.
    void record_editor_key(const QString &action);
    void set_editor_key(const QString &action, const QString &portable);
    void set_editor_keys(const keymap::KeyMap &keys);
    keymap::KeyMap editor_keys() const;
    void update_key_conflicts();

    // Further hotkeys, index 1-3 (hotkeys 2-4).
    void record_hotkey(int index);
    void clear_hotkey(int index);

    void select_local_save_path();

    // The file manager entries: the button shows the real state; the toggle acts at once.
    void update_dolphin_button();
    void toggle_dolphin_integration();
    bool file_manager_busy() const { return file_manager_busy_; }

    const Widgets &widgets() const { return w_; }
    // The section titles from top to bottom.
    QStringList section_titles() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The file manager entries were installed or removed (or that failed) and the button shows
    // the state now.
    void file_manager_done();

private:
    void init_ui();
    void load_settings();
    // A section: its title, and the layout its rows go into.
    QVBoxLayout *section(QVBoxLayout *parent, const QString &title);
    QLabel *hint(const QString &text);
    void build_uploads(QVBoxLayout *layout);
    void build_hotkeys(QVBoxLayout *layout);
    void build_capture(QVBoxLayout *layout);
    void build_editor_keys(QVBoxLayout *layout);
    void build_local_save(QVBoxLayout *layout);
    void build_program(QVBoxLayout *layout);
    void build_file_manager(QVBoxLayout *layout);
    void show_retention(int days);

    QScrollArea *scroll_ = nullptr;
    SettingsInput input_;
    std::optional<UploadRecord> upload_;
    SettingsDialogServices services_;
    Widgets w_;
    QList<QLabel *> sections_;
    // The portable key of each editor action.
    keymap::KeyMap keys_;
    // The user chose a domain or moved the retention (rather than the dialog correcting it).
    bool domain_touched_ = false;
    bool retention_touched_ = false;
    bool file_manager_busy_ = false;
};

}  // namespace pictrove
