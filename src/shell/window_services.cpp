// The real capture, editor, upload, text recognition and clipboard behind the main window.
#include "shell/main_window.h"

#include "capture/overlay/region_selector.h"
#include "core/process.h"
#include "editor/image_editor.h"
#include "ocr/ocr.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "service/login.h"
#include "update/install.h"
#include "update/worker.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace pictrove {

// Binds the main window's service hooks to the real capture, editor, upload, recognition,
// clipboard, dialog and update code. The window calls these functions instead of the backends, so
// a caller can swap single ones. The lambdas capture nothing and can therefore be copied and kept
// beyond this call.
WindowServices WindowServices::defaults()
{
    WindowServices s;
    // "area" captures go to the region overlay.
    install_region_selection();
    // The options carry the address of the caller's config, not a copy, so it must stay alive
    // until the capture returns.
    s.capture = [](const QString &mode, bool annotate, Config &config, const QString &source, bool live) {
        CaptureOptions options;
        options.annotate = annotate;
        options.config = &config;
        options.source = source;
        options.live = live;
        return pictrove::capture(mode, options);
    };
    s.edit = [](const QImage &image, Config &config, const QString &path) {
        const editor::EditOutcome outcome = editor::ImageEditor::edit(image, &config, nullptr, path);
        return CaptureResult {outcome.image, outcome.action};
    };
    // The cancel flag is passed on by address, so a change made during the transfer can still be
    // seen. It has to outlive the call.
    s.upload = [](const QString &path, const std::optional<Account> &account, bool direct_link,
                   const std::atomic_bool &cancelled) { return upload_file(path, account, direct_link, &cancelled); };
    s.recognize = [](const QImage &image) { return ocr::recognize(image); };
    // The manager is a temporary that is gone after this statement, so the longer-lived
    // application object is handed over as well, and done is moved along to receive the result.
    s.set_clipboard = [](const QString &text, std::function<void(bool)> done) {
        ClipboardManager().set_clipboard_async(text, qApp, std::move(done));
    };
    s.open_url = [](const QString &url) { return platform::open_url(url); };
    // Returns a thread that is not started yet; start_login connects its signals first, and
    // login_worker_finished deletes it.
    s.make_login_worker = [](const QString &server, bool device_code) { return new LoginWorker(server, device_code); };
    // Blocks until the dialog closes and gives an empty string when the user cancels.
    s.save_file_dialog = [](QWidget *parent, const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    s.open_file_dialog = [](QWidget *parent, const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };
    s.warn = [](QWidget *parent, const QString &title, const QString &text) {
        // Messages carry outside text (paths, server answers): never read as markup.
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Not QApplication::quit(): that asks every window to close and gives up when one stays open.
    s.quit = [] { QCoreApplication::exit(0); };
    s.inform = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        // The default format guesses from the content, so a text containing tags could be rendered
        // as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    s.make_update_worker = [](const std::optional<update::Release> &release, const QString &channel) {
        return new update::UpdateWorker(release, channel);
    };
    s.can_install = [] { return update::can_install(); };
    s.install = [](const QString &path) { update::install(path); };
    s.exchange_prefs = [](const Account &account, const std::optional<prefsync::PrefSet> &set,
                           const std::atomic_bool &cancelled) { return prefsync::request(account, set, &cancelled); };
    // run_settings_dialog is not set here; when it is empty, open_settings_dialog runs the
    // dialog's own exec().
    return s;
}

}  // namespace pictrove
