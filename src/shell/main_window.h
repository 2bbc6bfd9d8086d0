// The program's main window: the sign-in page or the main page, the tray icon and its menus,
// and the capture workflow from the trigger to its outcome.
#pragma once

#include "capture/sources/capture.h"
#include "core/config.h"
#include "service/account.h"
#include "service/prefsync.h"
#include "service/uploader.h"
#include "update/update.h"

#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QThread;
class QThreadPool;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pictrove {

class AdvancedSettingsDialog;
class GalleryWindow;
class BackgroundWork;
class LoginWorker;
namespace update {
class UpdateWorker;
}
struct HotkeyServices;
struct HotkeyState;
struct SettingsResult;
struct UploadRecord;
struct PrefSyncState;

// What the window asks of the rest of the program. The defaults are the real capture, editor,
// upload and text recognition; tests give their own.
struct WindowServices {
    // The capture of a mode text with its options (annotate, source, live). Throws a user error.
    std::function<CaptureResult(const QString &mode, bool annotate, Config &config, const QString &source, bool live)>
        capture;
    // The modal editor: the image, the store and the file path of an opened image (empty for a
    // capture). Returns the edited image (null: cancelled) and its action.
    std::function<CaptureResult(const QImage &image, Config &config, const QString &path)> edit;
    // Uploads a file on a worker thread: (success, link or message). Setting `cancelled` asks a
    // running upload to stop (the program quits).
    std::function<UploadResult(const QString &path, const std::optional<Account> &account, bool direct_link,
        const std::atomic_bool &cancelled)>
        upload;
    // Recognises the text of an image on a worker thread. Throws a user error.
    std::function<QString(const QImage &image)> recognize;
    // Puts text on the clipboard without waiting for the desktop's clipboard tools: `done` gets
    // whether it got there, at once or later on the UI thread.
    std::function<void(const QString &text, std::function<void(bool copied)> done)> set_clipboard;
    // Opens a link in the browser.
    std::function<bool(const QString &url)> open_url;
    // Creates the sign-in worker for a server.
    std::function<LoginWorker *(const QString &server, bool device_code)> make_login_worker;
    // File dialogs and the warning box: (parent, title, start path or folder, filter) -> chosen path.
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> save_file_dialog;
    std::function<QString(QWidget *, const QString &, const QString &, const QString &)> open_file_dialog;
    std::function<void(QWidget *, const QString &title, const QString &text)> warn;
    // Ends the event loop (at once, without asking the windows to close).
    std::function<void()> quit;
    // The information box: (parent, title, text).
    std::function<void(QWidget *, const QString &title, const QString &text)> inform;
    // Updates: the worker for a release to download or a channel to check, whether this copy
    // can replace itself, and starting the downloaded version (throws when it cannot).
    std::function<update::UpdateWorker *(const std::optional<update::Release> &release, const QString &channel)>
        make_update_worker;
    std::function<bool()> can_install;
    std::function<void(const QString &path)> install;
    // One preference exchange with the service, on a worker thread: without a set a read.
    // Throws a user error. Setting `cancelled` stops it (the program quits). Without it the
    // window does not synchronise.
    std::function<prefsync::Answer(
        const Account &, const std::optional<prefsync::PrefSet> &, const std::atomic_bool &cancelled)>
        exchange_prefs;
    // Runs the settings dialog; true when it was accepted. Empty: the dialog runs modally.
    std::function<bool(AdvancedSettingsDialog &dialog)> run_settings_dialog;

    static WindowServices defaults();
};

// What a worker needs of the preferences, copied before it starts.
struct UploadJob {
    QString path;
    std::optional<Account> account;
    bool direct_link = false;
    bool save_locally = false;
    QString local_save_path;
    QString filename_pattern;
};

class PictroveWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int PAGE_LOGIN = 0;
    static constexpr int PAGE_MAIN = 1;
    static const QStringList MODE_LABELS;
    // When the screen grab is prepared after the window is built.
    static constexpr int PREPARE_GRAB_DELAY_MS = 1500;
    // How long quitting waits for running uploads, so that their links still arrive.
    static constexpr int QUIT_UPLOAD_WAIT_MS = 10000;

    explicit PictroveWindow(WindowServices services = WindowServices::defaults(), QWidget *parent = nullptr);
    ~PictroveWindow() override;

    // Settings (load once while built; save on every change that matters).
    void load_settings();
    void save_settings();
    QString current_mode() const;

    // Pages.
    void show_page();
    void fit();
    QString server() const;
    void update_server_hint();
    void toggle_server_edit();
    void update_last_url();
    void copy_last_url();
    void show_info();
    QString info_text() const;

    // Sign-in.
    void start_login(bool device_code);
    void cancel_login();
    void login_message(const QString &text);
    void show_code(const QString &code, const QString &address);
    void login_succeeded(const QJsonObject &result);
    void login_failed(const QString &message);
    void reset_login_ui();
    void logout();

    // Gallery, settings and the tray.
    void open_gallery();
    void close_gallery();
    void show_advanced_settings();
    void setup_tray();
    void tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void show_on_start();
    void show_window();
    void quit_application();
    void stop_workers();
    bool quitting() const { return quitting_; }

    // Desktop integration (file manager entries and autostart), on a worker thread of its own:
    // refreshing autostart may copy a whole AppImage.
    void refresh_desktop_integration();
    void set_autostart(bool enabled);
    // Waits for the desktop work under way; false when it is still running after `timeout_ms`.
    bool wait_for_desktop_tasks(int timeout_ms = -1);

    // The capture workflow.
    void take_screenshot();
    void open_image_in_editor();
    void open_image_file_in_editor(const QString &path);
    void set_upload_status(const QString &text, const QString &state = {});
    void notify(
        const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void handle_upload_success(const QString &url);
    void handle_upload_error(const QString &message);
    void on_ocr_done(const QString &text, const QString &error);
    // Uploads the newest capture kept after a failed upload; it is removed once it is sent.
    void upload_unsent();
    BackgroundWork &background() const { return *background_; }

    // Global hotkeys (window_hotkeys.cpp).
    void record_hotkey();
    void clear_hotkey();
    void auto_start_listener();
    void on_listener_switch(bool checked);
    void start_listener();
    void stop_listener();
    void restart_listener();
    static QString hotkey_description(int index);
    bool system_owns_hotkeys() const;
    void on_system_hotkeys(const QMap<QString, QString> &keys);
    void push_hotkeys_to_system(const QStringList &before);
    void update_hotkey_ui();
    void update_tray_tooltip();
    void handle_hotkey_error(const QString &message);
    const QStringList &hotkeys() const { return hotkeys_; }
    QList<QThread *> hotkey_workers() const;
    void set_hotkey_services(const HotkeyServices &services);

    // The settings dialog (window_settings.cpp). The account's upload settings are read and
    // written on a worker thread; `done` gets the record on the UI thread (none when signed out).
    void load_upload_settings(std::function<void(const std::optional<UploadRecord> &)> done);
    // Changes the given values of the account's upload settings.
    void save_upload_settings(const std::optional<QString> &domain, const std::optional<int> &retention_days);
    void apply_settings(const SettingsResult &result, const std::optional<UploadRecord> &loaded);
    AdvancedSettingsDialog *settings_dialog() const;

    // Updates (window_update.cpp).
    void check_for_updates(bool manual = false);
    void start_update();
    void show_release_notes();
    void hide_update_banner();
    // The update channel was changed in the settings: forget the release and check at once.
    void update_channel_changed();
    void update_found(const std::optional<update::Release> &release, bool manual);
    void update_check_failed(const QString &message, bool manual);
    void update_progress(qint64 done, qint64 total);
    void update_downloaded(const QString &path);
    void update_download_failed(const QString &message);
    // A capture, the overlay, the editor, a modal dialog, a sign-in, an upload or a text
    // recognition is under way: an installation waits for it.
    bool busy_with_user_work() const;
    // Preference synchronisation (window_sync.cpp).
    void sync_prefs(bool push = false);
    void schedule_prefs_push();
    void on_prefs_synced(const QString &kind, const prefsync::Answer &answer);
    bool prefs_exchange_running() const;

    // State, for the rest of the program and for tests.
    const std::shared_ptr<const Account> &account() const { return account_; }
    bool capturing() const { return capturing_; }
    const Prefs &prefs() const { return prefs_; }
    Prefs &prefs() { return prefs_; }
    const QString &last_url() const { return last_url_; }
    Config &config() { return *config_; }
    QSystemTrayIcon *tray_icon() const { return tray_; }
    QMenu *brand_menu() const { return brand_menu_; }
    QMenu *tray_menu() const { return tray_menu_; }
    QFrame *update_banner() const { return update_banner_; }
    update::UpdateWorker *update_worker() const;
    const std::optional<update::Release> &pending_release() const { return pending_release_; }
    GalleryWindow *gallery_window() const;
    int current_page() const;
    int capture_delay_ms(bool window_visible) const;

signals:
    void upload_success_signal(const QString &url);
    void upload_error_signal(const QString &message);
    void ocr_done(const QString &text, const QString &error);
    void prefs_synced(const QString &kind, const pictrove::prefsync::Answer &answer);
    // Emitted right before the capture itself runs (after the wait).
    void capture_started();
    // A tray balloon was shown.
    void notification_shown(const QString &title, const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Layout.
    void init_ui();
    QWidget *build_brand();
    QWidget *build_login_page();
    QWidget *build_main_page();
    QLabel *section(const QString &text);
    static void repolish(QWidget *widget);

    // Sign-in.
    void login_worker_finished(LoginWorker *worker);

    // Updates.
    QFrame *build_update_banner();
    void setup_update_checks();
    void update_worker_done(update::UpdateWorker *worker);
    void set_update_text(const QString &text);
    void show_update_banner();
    void install_downloaded_update();
    void stop_update_worker();

    // The workflow. Images travel in memory; the capture file is written on a worker thread.
    void start_builtin_capture();
    void capture_builtin();
    void capture_and_handle();
    void handle_captured(QImage image, bool edited, QString action);
    void finish_copy(const QImage &image);
    void finish_ocr(const QImage &image);
    void finish_save(const QImage &image, bool save_as, const QString &write_error);
    void copy_to_chosen_path(const QString &path);
    QString ask_save_path();
    void start_upload(const QString &path, const QImage &image = {}, const QString &write_error = {});
    UploadJob upload_job(const QString &path) const;
    QString save_pattern() const;

    // The settings dialog.
    void open_settings_dialog(const std::optional<UploadRecord> &upload);

    // Quitting and kept captures (window_quit.cpp).
    void finish_quit();
    void update_unsent_entry();
    // Preference synchronisation.
    void request_prefs_exchange(bool push, bool forced);
    void start_prefs_exchange(bool push, bool forced);
    void prefs_exchange_ended(bool push, const std::optional<prefsync::Answer> &answer);

    // Runs `task` on the desktop worker; `done` gets its result on the UI thread.
    void run_desktop_task(std::function<bool(const std::atomic_bool &cancelled)> task, std::function<void(bool)> done);

    WindowServices services_;
    std::unique_ptr<Config> config_;
    std::shared_ptr<const Account> account_;
    QStringList hotkeys_;
    Prefs prefs_;
    QPointer<LoginWorker> login_worker_;
    QList<QPointer<LoginWorker>> stale_workers_;
    QString last_url_;
    bool capturing_ = false;
    bool was_visible_ = false;
    QPointer<GalleryWindow> gallery_window_;
    QPointer<AdvancedSettingsDialog> settings_dialog_;
    bool settings_loading_ = false;
    QPointer<update::UpdateWorker> update_worker_;
    std::optional<update::Release> pending_release_;
    QString downloaded_update_;
    bool install_waiting_ = false;
    std::shared_ptr<HotkeyState> hotkey_state_;
    BackgroundWork *background_ = nullptr;
    bool quitting_ = false;
    bool quit_done_ = false;
    QTimer *quit_timer_ = nullptr;
    std::shared_ptr<PrefSyncState> prefsync_;
    QThreadPool *desktop_pool_ = nullptr;
    std::shared_ptr<std::atomic_bool> desktop_cancelled_ = std::make_shared<std::atomic_bool>(false);

    // Widgets.
    QStackedWidget *stack_ = nullptr;
    QMenu *brand_menu_ = nullptr;
    QAction *gallery_action_ = nullptr;
    QAction *logout_action_ = nullptr;
    QPushButton *login_button_ = nullptr;
    QPushButton *code_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QLabel *login_status_ = nullptr;
    QLabel *code_label_ = nullptr;
    QLabel *server_hint_ = nullptr;
    QPushButton *server_change_ = nullptr;
    QLineEdit *server_edit_ = nullptr;
    QLabel *account_label_ = nullptr;
    QButtonGroup *mode_group_ = nullptr;
    QPushButton *capture_button_ = nullptr;
    QLabel *status_label_ = nullptr;
    QLineEdit *hotkey_display_ = nullptr;
    QPushButton *hotkey_record_button_ = nullptr;
    QPushButton *hotkey_clear_button_ = nullptr;
    QCheckBox *hotkey_switch_ = nullptr;
    QLabel *last_url_label_ = nullptr;
    QPushButton *copy_url_button_ = nullptr;
    QPushButton *open_url_button_ = nullptr;
    QSystemTrayIcon *tray_ = nullptr;
    QMenu *tray_menu_ = nullptr;
    QAction *unsent_action_ = nullptr;
    QIcon icon_;
    QTimer *update_timer_ = nullptr;
    QFrame *update_banner_ = nullptr;
    QLabel *update_label_ = nullptr;
    QPushButton *update_notes_button_ = nullptr;
    QPushButton *update_later_button_ = nullptr;
    QPushButton *update_action_button_ = nullptr;
};

}  // namespace pictrove
