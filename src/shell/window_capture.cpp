// The capture workflow of the main window: from the trigger to a link, an image or text on the
// clipboard, or a file on disk.
//
// The UI thread grabs, runs the overlay and the editor and shows the outcome; the capture file
// (a PNG of up to tens of MB), local copies, the upload and the text recognition happen on
// worker threads that the window keeps track of (BackgroundWork), so that a capture never
// stalls the UI and quitting can wait for them.
#include "shell/main_window.h"

#include "capture/sources/capture.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/filenames.h"
#include "core/logger.h"
#include "core/png_writer.h"
#include "core/text.h"
#include "platform/platform.h"
#include "service/uploader.h"
#include "shell/background.h"
#include "shell/gallery_window.h"
#include "shell/screenshot_files.h"
#include "shell/unsent.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("app"));
}

const QString CAPTURE_NOT_WRITTEN = QStringLiteral("Screenshot konnte nicht gespeichert werden");
const QString EDITED_NOT_WRITTEN = QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden");
// Where "Bild im Editor öffnen …" started the last time.
const QString OPEN_FOLDER_KEY = QStringLiteral("open_image_folder");

// The pattern without surrounding blanks, or the default when that leaves nothing.
QString effective_pattern(const QString &pattern)
{
    const QString trimmed = pattern.trimmed();
    return trimmed.isEmpty() ? DEFAULT_FILENAME_PATTERN : trimmed;
}

// Whether local copies can go into the folder; the reason is logged when not.
bool usable_save_folder(const QString &folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return true;
    log().warning(QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(folder));
    return false;
}

// A local copy of a capture file; empty when none was made (the reason is logged).
QString save_local_copy(const QString &path, const QString &folder, const QString &pattern)
{
    if (!usable_save_folder(folder))
        return {};
    // Caught here because start_upload() calls this inside its own try: an exception passed on
    // would end there as a failed upload and skip the upload itself.
    try {
        return ScreenshotFileManager::save_screenshot(
            path, folder, effective_pattern(pattern), QStringLiteral("Screenshot"));
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: ") + error_text(e));
        return {};
    }
}

// Writes the image into its capture file; false (logged) when that failed. One core is left
// to the UI thread.
bool write_capture(const QImage &image, const QString &path)
{
    QString error;
    PngWriteOptions options;
    // With eight cores this is 7; with one core the subtraction gives 0 and max() lifts it back to
    // 1.
    options.threads = std::max(1, QThread::idealThreadCount() - 1);
    if (write_png(image, path, &error, options))
        return true;
    log().error(QStringLiteral("Aufnahme nicht geschrieben: %1: %2").arg(path, error));
    return false;
}

}  // namespace

int PictroveWindow::capture_delay_ms(bool window_visible) const
{
    // A window that was visible has just been hidden, so 250 ms are added for it to disappear; a
    // live area capture goes without them. A set delay of 3000 ms thus becomes 3250 ms from a
    // visible window and stays 3000 ms from the tray.
    const bool live_area = prefs_.region_live && current_mode() == SCREENSHOT_MODES_UI.first();
    const qint64 wait = qint64(delay_ms(prefs_.delay)) + (window_visible && !live_area ? 250 : 0);
    // The sum is made in 64 bits and then cut to the int range, so a delay near the int limit
    // cannot wrap to a negative wait.
    return int(std::min<qint64>(wait, std::numeric_limits<int>::max()));
}

// Past the checks below, the work runs through start_builtin_capture(), a timer and
// capture_builtin(). Without an account the window comes up instead.
void PictroveWindow::take_screenshot()
{
    if (!account_) {
        show_window();
        return;
    }
    if (capturing_) {
        log().info(QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert"));
        return;
    }
    if (quitting_)
        return;
    // Set before the timer starts, so a second key press during the delay already meets the check
    // above. capture_builtin() clears it.
    capturing_ = true;
    set_upload_status(QStringLiteral("Aufnahme …"));
    start_builtin_capture();
}

void PictroveWindow::start_builtin_capture()
{
    // Read before hide(), since capture_and_handle() brings the window back only when it was up at
    // the trigger; a capture from the tray leaves it hidden.
    was_visible_ = isVisible();
    if (was_visible_)
        hide();
    QTimer::singleShot(capture_delay_ms(was_visible_), this, &PictroveWindow::capture_builtin);
}

// Nothing may escape from here: an exception would skip the reset below, and capturing_ would then
// block later triggers for good. The flag covers the grab, the editor and a save dialog opened
// inside the call, but not the uploads or copies left to workers.
void PictroveWindow::capture_builtin()
{
    try {
        capture_and_handle();
    } catch (...) {
        log_unhandled_current_exception();
    }
    capturing_ = false;
}

void PictroveWindow::capture_and_handle()
{
    const QString mode = current_mode();
    // In the first mode the annotating happens during the grab itself, so the same flag later
    // tells handle_captured() to skip the editor.
    const bool annotate = mode == SCREENSHOT_MODES_UI.first();
    emit capture_started();
    CaptureResult captured;
    // Remembered instead of returning from the catch block: the hidden window has to come back
    // first, after a failure as well as after a cancelled capture.
    bool failed = false;
    try {
        captured = services_.capture(mode, annotate, *config_, prefs_.tool, prefs_.region_live);
    } catch (const std::exception &e) {
        const QString message = QStringLiteral("Aufnahme fehlgeschlagen: ") + error_text(e);
        log().error(message);
        emit upload_error_signal(message);
        failed = true;
    }
    if (was_visible_)
        show_window();
    if (failed)
        return;
    if (captured.image.isNull()) {
        log().info(QStringLiteral("Aufnahme abgebrochen"));
        set_upload_status(QStringLiteral("Aufnahme abgebrochen."));
        return;
    }
    handle_captured(captured.image, annotate, captured.action);
}

// Takes the grabbed image to its destination. Unless `edited` says the overlay did the annotating,
// the editor runs first and its result replaces both image and action; then the action picks
// recognition, clipboard or saving, and whatever remains is uploaded.
void PictroveWindow::handle_captured(QImage image, bool edited, QString action)
{
    QString write_error = CAPTURE_NOT_WRITTEN;
    if (!edited) {
        const CaptureResult result = services_.edit(image, *config_, QString());
        // The editor stores its keys and tool values whichever way it was left.
        schedule_prefs_push();
        // Tested ahead of the null check: the editor has dealt with the file itself, and a result
        // without an image would otherwise be reported as discarded.
        if (result.action == QStringLiteral("saved")) {
            set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
            return;
        }
        if (result.image.isNull()) {
            set_upload_status(QStringLiteral("Aufnahme verworfen."));
            return;
        }
        // QImage copies share their cache key until one is modified, so a differing key means the
        // editor handed back another image and a write error has to speak of the edited capture.
        if (result.image.cacheKey() != image.cacheKey())
            write_error = EDITED_NOT_WRITTEN;
        image = result.image;
        action = result.action;
    }
    // The overlay's tool settings may have changed too.
    if (edited)
        schedule_prefs_push();
    if (action == OCR) {
        finish_ocr(image);
        return;
    }
    if (action == COPY) {
        finish_copy(image);
        return;
    }
    if (action == SAVE || action == SAVE_AS) {
        finish_save(image, action == SAVE_AS, write_error);
        return;
    }
    // Only the name is reserved here; the worker in start_upload() encodes the image into it. An
    // action that none of the tests above matched, an empty one included, ends in an upload too.
    const QString path = create_temp_screenshot_file(save_pattern());
    if (path.isEmpty()) {
        emit upload_error_signal(write_error);
        return;
    }
    set_upload_status(QStringLiteral("Lade hoch …"));
    start_upload(path, image, write_error);
}

void PictroveWindow::finish_copy(const QImage &image)
{
    // The image is on the clipboard already; a local copy is written in the background.
    if (prefs_.save_locally) {
        // The copy goes by way of a temporary PNG because save_local_copy() works from a file.
        // Folder and pattern are taken out of prefs_ now, so the worker does not read settings the
        // UI thread may be changing.
        const QString path = create_temp_screenshot_file(save_pattern());
        const QString folder = prefs_.local_save_path;
        const QString pattern = prefs_.filename_pattern;
        if (path.isEmpty()) {
            log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: ") + CAPTURE_NOT_WRITTEN);
        } else {
            background_->start(BackgroundWork::Kind::File, [image, path, folder, pattern](const std::atomic_bool &) {
                if (write_capture(image, path))
                    save_local_copy(path, folder, pattern);
                cleanup_temp_file(path);
            });
        }
    }
    set_upload_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
    notify(QStringLiteral("Kopiert"), QStringLiteral("Screenshot liegt in der Zwischenablage."));
}

void PictroveWindow::finish_ocr(const QImage &image)
{
    set_upload_status(QStringLiteral("Erkenne Text …"));
    struct Outcome {
        QString text;
        QString error;
    };
    // Shared by both callbacks: the worker fills it, the completion reads it afterwards. The
    // worker gets copies of the image and the function and does not touch the window.
    auto outcome = std::make_shared<Outcome>();
    auto recognize = services_.recognize;
    background_->start(
        BackgroundWork::Kind::Recognition,
        [image, outcome, recognize](const std::atomic_bool &) {
            try {
                // Handlers are tried in order, so the specific one stands first: its message is
                // shown as it is, while other exceptions are logged and get a prefix.
                outcome->text = recognize(image);
            } catch (const UserError &e) {
                outcome->error = e.message();
            } catch (const std::exception &e) {
                log().exception(QStringLiteral("Texterkennung"), e);
                outcome->error = QStringLiteral("Texterkennung fehlgeschlagen: ") + QString::fromUtf8(e.what());
            }
        },
        [this, outcome] { emit ocr_done(outcome->text, outcome->error); });
}

void PictroveWindow::on_ocr_done(const QString &text, const QString &error)
{
    if (!error.isEmpty()) {
        log().error(error);
        set_upload_status(error, QStringLiteral("error"));
        notify(QStringLiteral("Texterkennung"), error, QSystemTrayIcon::Warning);
        return;
    }
    // Blank text stops here, before set_clipboard(), so that an empty recognition does not
    // overwrite what the user had copied.
    if (text.trimmed().isEmpty()) {
        set_upload_status(QStringLiteral("Kein Text erkannt."));
        notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return;
    }
    // The clipboard answers through a callback, possibly after the window is gone; the QPointer is
    // null then and the answer is dropped.
    services_.set_clipboard(text, [self = QPointer<PictroveWindow>(this), text](bool copied) {
        if (!self)
            return;
        // The number counts code points, not QString units: a letter and an emoji outside the
        // basic plane make 2, where size() would say 3.
        if (copied)
            self->set_upload_status(
                QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.toUcs4().size()), QStringLiteral("ok"));
        else
            self->set_upload_status(
                QStringLiteral("Text erkannt, Zwischenablage nicht erreichbar."), QStringLiteral("error"));
        self->notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), elided(text, 120));
    });
}

// Writes a temporary PNG and copies it to its destination, so once the file is reserved each way
// out has to clean it up. The one way that does not do it here, the second dialog, passes the file
// to copy_to_chosen_path().
void PictroveWindow::finish_save(const QImage &image, bool save_as, const QString &write_error)
{
    const QString path = create_temp_screenshot_file(save_pattern());
    if (path.isEmpty()) {
        emit upload_error_signal(write_error);
        return;
    }
    // Into the local folder under the pattern when it is usable; otherwise, or for "save as",
    // through the dialog, which is answered while the file is written.
    const bool local = !save_as && usable_save_folder(prefs_.local_save_path);
    // The dialog returns before the worker starts, so cancelling only has an unfilled reservation
    // to remove.
    const QString chosen = local ? QString() : ask_save_path();
    if (!local && chosen.isEmpty()) {
        cleanup_temp_file(path);
        set_upload_status(QStringLiteral("Speichern abgebrochen."));
        return;
    }
    struct Outcome {
        bool written = false;
        QString saved;  // the path written
        QString error;  // why the chosen path was not written
    };
    auto outcome = std::make_shared<Outcome>();
    const QString folder = prefs_.local_save_path;
    const QString pattern = prefs_.filename_pattern;
    background_->start(
        BackgroundWork::Kind::File,
        [image, path, local, chosen, folder, pattern, outcome](const std::atomic_bool &) {
            outcome->written = write_capture(image, path);
            if (!outcome->written)
                return;
            if (local) {
                outcome->saved = save_local_copy(path, folder, pattern);
                return;
            }
            outcome->error = copy_file_with_metadata(path, chosen);
            if (outcome->error.isEmpty())
                outcome->saved = chosen;
        },
        [this, path, local, outcome, write_error] {
            if (!outcome->written) {
                cleanup_temp_file(path);
                emit upload_error_signal(write_error);
                return;
            }
            if (local && outcome->saved.isEmpty()) {
                // The folder would not take it after all: the dialog, as for an unusable folder.
                copy_to_chosen_path(path);
                return;
            }
            cleanup_temp_file(path);
            if (!outcome->error.isEmpty()) {
                services_.warn(
                    this, QStringLiteral("Speichern"), QStringLiteral("Nicht gespeichert: ") + outcome->error);
                set_upload_status(QStringLiteral("Speichern abgebrochen."));
                return;
            }
            set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
            notify(QStringLiteral("Gespeichert"), QFileInfo(outcome->saved).fileName());
        });
}

// Expects a finished PNG at `path` and takes the file over: it is cleaned up after a cancelled
// dialog and after the copy, whether that worked or not. The image is not encoded a second time.
void PictroveWindow::copy_to_chosen_path(const QString &path)
{
    const QString chosen = ask_save_path();
    if (chosen.isEmpty()) {
        cleanup_temp_file(path);
        set_upload_status(QStringLiteral("Speichern abgebrochen."));
        return;
    }
    auto error = std::make_shared<QString>();
    background_->start(
        BackgroundWork::Kind::File,
        [path, chosen, error](const std::atomic_bool &) { *error = copy_file_with_metadata(path, chosen); },
        [this, path, chosen, error] {
            cleanup_temp_file(path);
            if (!error->isEmpty()) {
                services_.warn(this, QStringLiteral("Speichern"), QStringLiteral("Nicht gespeichert: ") + *error);
                set_upload_status(QStringLiteral("Speichern abgebrochen."));
                return;
            }
            set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
            notify(QStringLiteral("Gespeichert"), QFileInfo(chosen).fileName());
        });
}

QString PictroveWindow::ask_save_path()
{
    // Falls back from the set folder to the default one, and from either to the home folder when
    // it does not exist, so the dialog opens in a real place. Both callers read an empty return
    // value as a cancelled dialog.
    QString folder = prefs_.local_save_path;
    if (folder.isEmpty())
        folder = Prefs::default_local_save_path();
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString proposed =
        QDir(folder).filePath(format_screenshot_filename(save_pattern(), QStringLiteral("Screenshot")));
    // Over the window when it is up; from the tray the window is hidden and would put the dialog
    // where it was last, maybe on another screen: without it the dialog comes up on the screen
    // under the pointer, where the capture was just taken.
    return services_.save_file_dialog(isVisible() ? this : nullptr, QStringLiteral("Screenshot speichern unter"),
        proposed, QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
}

QString PictroveWindow::save_pattern() const
{
    return effective_pattern(prefs_.filename_pattern);
}

// A snapshot made on the UI thread: the worker reads this job and not prefs_ or account_, which
// may change while it runs. Without an account the job keeps its default one.
UploadJob PictroveWindow::upload_job(const QString &path) const
{
    UploadJob job;
    job.path = path;
    if (account_)
        job.account = *account_;
    job.direct_link = prefs_.direct_link;
    job.save_locally = prefs_.save_locally;
    job.local_save_path = prefs_.local_save_path;
    // Passed on raw; save_local_copy() applies the default to a blank pattern itself.
    job.filename_pattern = prefs_.filename_pattern;
    return job;
}

// Takes over the file at `path`. With an image, the worker first encodes it there; a null image
// says the file is already complete. Afterwards the file is cleaned up on success, and on failure
// it goes to the unsent folder, or is cleaned up when it cannot be kept there.
void PictroveWindow::start_upload(const QString &path, const QImage &image, const QString &write_error)
{
    struct Outcome {
        bool written = true;
        bool ok = false;
        QString result;
        QString kept;  // where the capture is kept after a failure
    };
    auto outcome = std::make_shared<Outcome>();
    const UploadJob job = upload_job(path);
    auto upload = services_.upload;
    background_->start(
        BackgroundWork::Kind::Upload,
        [job, image, outcome, upload](const std::atomic_bool &cancelled) {
            if (!image.isNull() && !write_capture(image, job.path)) {
                outcome->written = false;
                cleanup_temp_file(job.path);
                return;
            }
            // The local copy comes before the upload and so exists even when the server cannot be
            // reached; its own failure is logged and does not stop the upload.
            try {
                if (job.save_locally)
                    save_local_copy(job.path, job.local_save_path, job.filename_pattern);
                const UploadResult result = upload(job.path, job.account, job.direct_link, cancelled);
                outcome->ok = result.success;
                outcome->result = result.text;
                if (result.success)
                    log().info(QStringLiteral("Upload erfolgreich: ") + result.text);
                else
                    log().error(QStringLiteral("Upload fehlgeschlagen: ") + result.text);
            } catch (const std::exception &e) {
                outcome->ok = false;
                outcome->result = QStringLiteral("Screenshot-Fehler: ") + error_text(e);
                log().error(outcome->result);
            }
            // A capture being sent again already lies in the unsent folder. is_unsent() then
            // leaves it in place after another failure, where keep_unsent() would move it to a
            // second name such as one with "-2".
            if (outcome->ok) {
                cleanup_temp_file(job.path);
                return;
            }
            // The capture is not lost with a failed upload: it waits in the unsent folder.
            outcome->kept = is_unsent(job.path) ? job.path : keep_unsent(job.path);
            if (outcome->kept.isEmpty())
                cleanup_temp_file(job.path);
        },
        [this, outcome, write_error] {
            // Comes before the early returns because a success can empty the unsent folder just as
            // a failure can fill it.
            update_unsent_entry();
            if (!outcome->written) {
                if (!write_error.isEmpty())
                    emit upload_error_signal(write_error);
                return;
            }
            if (outcome->ok) {
                emit upload_success_signal(outcome->result);
                return;
            }
            // handle_upload_error() signs out only when the whole text equals REVOKED; with a path
            // appended the comparison would fail and the account would stay signed in.
            QString message = outcome->result;
            // The revoked message is compared by its text; where the capture is, is in the log.
            if (!outcome->kept.isEmpty() && message != REVOKED)
                message += QStringLiteral("\nAufnahme gesichert: ") + QDir::toNativeSeparators(outcome->kept);
            emit upload_error_signal(message);
        });
}

void PictroveWindow::handle_upload_success(const QString &url)
{
    if (gallery_window_ && gallery_window_->isVisible())
        gallery_window_->reload();
    if (url == UPLOAD_NO_ADDRESS) {
        // An answer without an address is a success, but nothing to hand out as a link.
        set_upload_status(UPLOAD_NO_ADDRESS, QStringLiteral("ok"));
        notify(QStringLiteral("Hochgeladen"), UPLOAD_NO_ADDRESS);
        return;
    }
    last_url_ = url;
    config_->set(QStringLiteral("last_url"), url);
    update_last_url();
    services_.set_clipboard(url, [self = QPointer<PictroveWindow>(this), url](bool copied) {
        if (!self)
            return;
        self->set_upload_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."),
            QStringLiteral("ok"));
        self->notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), url);
    });
}

void PictroveWindow::handle_upload_error(const QString &message)
{
    log().error(QStringLiteral("Upload fehlgeschlagen: ") + message);
    // Handled apart from other errors because the account itself is finished. Once account_ is
    // reset, take_screenshot() shows the window instead of capturing until an account is set
    // again.
    if (message == REVOKED) {
        close_gallery();
        sign_out(false);
        account_.reset();
        show_page();
        login_message(message);
        show_window();
        return;
    }
    set_upload_status(message, QStringLiteral("error"));
    if (!isVisible())
        notify(QStringLiteral("Upload fehlgeschlagen"), message, QSystemTrayIcon::Warning);
}

void PictroveWindow::set_upload_status(const QString &text, const QString &state)
{
    status_label_->setText(text);
    status_label_->setProperty("state", state);
    // Style sheet rules that select on a property are not evaluated again when it changes, so the
    // label needs a repolish to take on the new look.
    repolish(status_label_);
    status_label_->setVisible(!text.isEmpty());
    if (current_page() == PAGE_MAIN)
        fit();
}

void PictroveWindow::notify(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (!prefs_.notify || !tray_ || !QSystemTrayIcon::supportsMessages())
        return;
    tray_->showMessage(title, platform::tray_message_text(message), icon, NOTIFICATION_TIMEOUT_MS);
    emit notification_shown(title, message);
}

void PictroveWindow::open_image_in_editor()
{
    // The folder used last time, else the user's pictures, else the home folder.
    QString start = config_->get(OPEN_FOLDER_KEY).toString();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString path = services_.open_file_dialog(this, QStringLiteral("Bild öffnen"), start,
        QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)"));
    if (path.isEmpty())
        return;
    // Reached only with a chosen file, so a cancelled dialog leaves the remembered folder alone.
    config_->set(OPEN_FOLDER_KEY, QFileInfo(path).absolutePath());
    open_image_file_in_editor(path);
}

void PictroveWindow::open_image_file_in_editor(const QString &path)
{
    const QImage image(path);
    if (image.isNull())
        return;
    const CaptureResult result = services_.edit(image, *config_, path);
    schedule_prefs_push();
    if (result.action == QStringLiteral("saved")) {
        set_upload_status(QStringLiteral("Bild gespeichert."), QStringLiteral("ok"));
        return;
    }
    if (result.image.isNull())
        return;
    if (result.action == COPY) {
        set_upload_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
        return;
    }
    if (result.action == OCR) {
        finish_ocr(result.image);
        return;
    }
    // Only an explicit upload sends an opened file, whereas handle_captured() uploads whenever no
    // other action matched.
    if (result.action != UPLOAD)
        return;
    const QString temp = create_temp_screenshot_file(save_pattern());
    if (temp.isEmpty())
        return;
    set_upload_status(QStringLiteral("Lade hoch …"));
    start_upload(temp, result.image, EDITED_NOT_WRITTEN);
}

}  // namespace pictrove
