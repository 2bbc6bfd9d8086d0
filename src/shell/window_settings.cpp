// The main window's side of the settings dialog: the account's upload settings read before it
// opens and written after it, running it, and applying what the user saved.
//
// Both service calls run on a worker thread, so the window never waits on the network; the
// busy cursor shows that the dialog is on its way.
#include "shell/main_window.h"

#include "core/logger.h"
#include "editor/keymap.h"
#include "platform/autostart.h"
#include "service/upload_settings.h"
#include "shell/background.h"
#include "shell/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>

#include <algorithm>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

}  // namespace

AdvancedSettingsDialog *PictroveWindow::settings_dialog() const
{
    return settings_dialog_;
}

void PictroveWindow::show_advanced_settings()
{
    // One dialog at a time: the menus stay reachable while it loads or is open.
    if (settings_dialog_) {
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
        return;
    }
    if (settings_loading_ || quitting_)
        return;
    if (!account_) {
        open_settings_dialog(std::nullopt);
        return;
    }
    settings_loading_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::shared_ptr<const Account> asked_for = account_;
    load_upload_settings([this, asked_for](const std::optional<UploadRecord> &record) {
        QApplication::restoreOverrideCursor();
        settings_loading_ = false;
        if (quitting_)
            return;
        // Signed out or in again meanwhile: the dialog is for the account there is now.
        if (account_ != asked_for) {
            show_advanced_settings();
            return;
        }
        open_settings_dialog(record);
    });
}

void PictroveWindow::load_upload_settings(std::function<void(const std::optional<UploadRecord> &)> done)
{
    if (!account_) {
        done(std::nullopt);
        return;
    }
    auto record = std::make_shared<UploadRecord>();
    background_->start(
        BackgroundWork::Kind::Settings,
        [record, account = *account_](const std::atomic_bool &) {
            try {
                record->settings = upload_settings(account);
            } catch (const std::exception &e) {
                record->error = error_text(e);
            }
        },
        [record, done = std::move(done)] { done(*record); });
}

void PictroveWindow::save_upload_settings(
    const std::optional<QString> &domain, const std::optional<int> &retention_days)
{
    if (!account_)
        return;
    auto saved = std::make_shared<std::optional<UploadSettings>>();
    auto error = std::make_shared<QString>();
    background_->start(
        BackgroundWork::Kind::Settings,
        [saved, error, account = *account_, domain, retention_days](const std::atomic_bool &) {
            try {
                *saved = upload_settings(account, domain, retention_days);
            } catch (const std::exception &e) {
                *error = error_text(e);
            }
        },
        [this, saved, error] {
            if (!*saved) {
                services_.warn(this, QStringLiteral("Uploads"), QStringLiteral("Nicht gespeichert: ") + *error);
                return;
            }
            set_upload_status(QStringLiteral("Neue Uploads: ") + (*saved)->domain + QStringLiteral(", ") +
                    QString::number((*saved)->retention_days) + QStringLiteral(" Tage."),
                QStringLiteral("ok"));
        });
}

void PictroveWindow::open_settings_dialog(const std::optional<UploadRecord> &upload)
{
    SettingsDialogServices services = SettingsDialogServices::defaults();
    if (services_.warn)
        services.warn = services_.warn;
    if (services_.inform)
        services.inform = services_.inform;
    // A global hotkey must not fire while a key is being recorded.
    services.record_key = [this, record = services.record_key](QWidget *parent, bool combination) {
        stop_listener();
        const QString key = record(parent, combination);
        if (hotkey_switch_->isChecked())
            start_listener();
        return key;
    };
    // The file manager entries go one after the other with the autostart work of the window.
    services.run_file_manager_task = [this](std::function<FileManagerOutcome()> work,
                                         std::function<void(FileManagerOutcome)> done) {
        auto outcome = std::make_shared<FileManagerOutcome>();
        run_desktop_task(
            [work = std::move(work), outcome](const std::atomic_bool &) {
                *outcome = work();
                return outcome->first;
            },
            [done = std::move(done), outcome](bool) { done(*outcome); });
    };

    const SettingsInput input {prefs_, hotkeys_, keymap::load(config_.get())};
    AdvancedSettingsDialog dialog(this, input, upload, services);
    settings_dialog_ = &dialog;
    const bool accepted =
        services_.run_settings_dialog ? services_.run_settings_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    settings_dialog_ = nullptr;
    if (accepted && !quitting_)
        apply_settings(dialog.get_settings(), upload);
}

void PictroveWindow::apply_settings(const SettingsResult &result, const std::optional<UploadRecord> &loaded)
{
    // Only what the user changed goes to the service: a value it would refuse (a retention
    // stored outside today's range) is not sent along with another change.
    if (result.upload && loaded && !loaded->error) {
        const UploadSettings &before = loaded->settings;
        std::optional<QString> domain;
        std::optional<int> retention_days;
        if (result.upload->domain != before.domain)
            domain = result.upload->domain;
        if (result.upload->retention_days != before.retention_days)
            retention_days = result.upload->retention_days;
        if (domain || retention_days)
            save_upload_settings(domain, retention_days);
    }
    if (result.autostart != platform::AutostartManager::is_autostart_enabled())
        set_autostart(result.autostart);
    keymap::save(*config_, result.editor_keys);

    // Hotkey 1 is set in the window; the dialog sets 2-4.
    const QStringList before = hotkeys_;
    for (int i = 1; i < HOTKEY_COUNT; ++i)
        hotkeys_[i] = result.hotkeys.value(i);
    const bool channel_changed = result.update_channel != prefs_.update_channel;
    const bool sync_switched_on = !prefs_.sync_prefs && result.sync_prefs;

    prefs_.delay = result.delay;
    prefs_.tool = result.tool;
    prefs_.region_live = result.region_live;
    prefs_.show_magnifier = result.show_magnifier;
    prefs_.magnifier_pixel_count = result.magnifier_pixel_count;
    prefs_.magnifier_zoom = result.magnifier_zoom;
    prefs_.notify = result.notify;
    prefs_.tray = result.tray;
    prefs_.auto_update = result.auto_update;
    prefs_.update_channel = result.update_channel;
    prefs_.sync_prefs = result.sync_prefs;
    prefs_.save_locally = result.save_locally;
    prefs_.local_save_path = result.local_save_path;
    prefs_.filename_pattern = result.filename_pattern;
    if (result.direct_link)
        prefs_.direct_link = *result.direct_link;
    save_settings();

    push_hotkeys_to_system(before);
    if (channel_changed)
        update_channel_changed();
    restart_listener();
    // The first hotkey there is switches the hotkeys on, as recording one in the window does.
    const auto set = [](const QString &name) { return !name.isEmpty(); };
    if (std::none_of(before.cbegin(), before.cend(), set) && std::any_of(hotkeys_.cbegin(), hotkeys_.cend(), set))
        hotkey_switch_->setChecked(true);
    update_hotkey_ui();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    // Just switched on, the account's keys and tool values come first; otherwise what was saved
    // here goes to the account.
    sync_prefs(!sync_switched_on);
}

}  // namespace pictrove
