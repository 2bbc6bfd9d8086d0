// The capture workflow of the main window: from the trigger to a link, an image or text on the
// clipboard, or a file on disk.
#include "shell/main_window.h"

#include "capture/sources/capture.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/filenames.h"
#include "core/logger.h"
#include "core/png_writer.h"
#include "service/uploader.h"
#include "shell/screenshot_files.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <limits>
#include <memory>

namespace pictrove {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("app"));
    return logger;
}

QString error_text(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

// The pattern without surrounding blanks, or the default when that leaves nothing.
QString effective_pattern(const QString &pattern)
{
    const QString trimmed = pattern.trimmed();
    return trimmed.isEmpty() ? DEFAULT_FILENAME_PATTERN : trimmed;
}

// A local copy of a capture; empty when none was made (the reason is logged).
QString save_local_copy(const QString &path, const QString &folder, const QString &pattern)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        log().warning(
            QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(folder));
        return {};
    }
    try {
        return ScreenshotFileManager::save_screenshot(
            path, folder, effective_pattern(pattern), QStringLiteral("Screenshot"));
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: ") + error_text(e));
        return {};
    }
}

// Runs `work` on a thread of its own; `done` runs afterwards on the thread of `context`, unless
// `context` is gone by then. Nobody waits for the thread.
void run_in_background(QObject *context, std::function<void()> work, std::function<void()> done)
{
    QThread *thread = QThread::create([work = std::move(work)] { run_guarded(work); });
    QObject::connect(thread, &QThread::finished, context, std::move(done));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QString shortened(const QString &text, int limit)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), limit - 3) + QChar(0x2026);
}

}  // namespace

int PictroveWindow::capture_delay_ms(bool window_visible) const
{
    const bool live_area = prefs_.region_live && current_mode() == SCREENSHOT_MODES_UI.first();
    const qint64 wait = qint64(delay_ms(prefs_.delay)) + (window_visible && !live_area ? 250 : 0);
    return int(std::min<qint64>(wait, std::numeric_limits<int>::max()));
}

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
    capturing_ = true;
    set_upload_status(QStringLiteral("Aufnahme …"));
    start_builtin_capture();
}

void PictroveWindow::start_builtin_capture()
{
    was_visible_ = isVisible();
    if (was_visible_)
        hide();
    QTimer::singleShot(capture_delay_ms(was_visible_), this, &PictroveWindow::capture_builtin);
}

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
    const bool annotate = mode == SCREENSHOT_MODES_UI.first();
    emit capture_started();
    CaptureResult captured;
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
    const QString path = create_temp_screenshot_file();
    if (path.isEmpty() || !write_png(captured.image, path)) {
        cleanup_temp_file(path);
        emit upload_error_signal(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
        return;
    }
    handle_captured(path, annotate, captured.action, captured.image);
}

void PictroveWindow::handle_captured(const QString &path, bool edited, QString action, const QImage &captured)
{
    if (!edited) {
        // The image just written to the file needs no decoding from it again.
        const QImage image = captured.isNull() ? QImage(path) : captured;
        CaptureResult result;
        if (!image.isNull()) {
            result = services_.edit(image, *config_, QString());
            // The editor stores its keys and tool values whichever way it was left.
            schedule_prefs_push();
        }
        if (result.action == QStringLiteral("saved")) {
            cleanup_temp_file(path);
            set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
            return;
        }
        if (result.image.isNull()) {
            cleanup_temp_file(path);
            set_upload_status(QStringLiteral("Aufnahme verworfen."));
            return;
        }
        // An image the editor handed back unchanged is in the file already.
        const bool unchanged = result.image.cacheKey() == image.cacheKey();
        if (!unchanged && !write_png(result.image, path)) {
            cleanup_temp_file(path);
            emit upload_error_signal(QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden"));
            return;
        }
        action = result.action;
    }
    // The overlay's tool settings may have changed too.
    if (edited)
        schedule_prefs_push();
    if (action == OCR) {
        finish_ocr(path);
    } else if (action == COPY) {
        finish_copy(path);
    } else if (action == SAVE) {
        finish_save(path, false);
    } else if (action == SAVE_AS) {
        finish_save(path, true);
    } else {
        set_upload_status(QStringLiteral("Lade hoch …"));
        start_upload(path);
    }
}

void PictroveWindow::finish_copy(const QString &path)
{
    if (prefs_.save_locally)
        save_screenshot_locally(path);
    cleanup_temp_file(path);
    set_upload_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
    notify(QStringLiteral("Kopiert"), QStringLiteral("Screenshot liegt in der Zwischenablage."));
}

void PictroveWindow::finish_ocr(const QString &path)
{
    set_upload_status(QStringLiteral("Erkenne Text …"));
    struct Outcome {
        QString text;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto recognize = services_.recognize;
    run_in_background(
        this,
        [path, outcome, recognize] {
            try {
                outcome->text = recognize(QImage(path));
            } catch (const UserError &e) {
                outcome->error = e.message();
            } catch (const std::exception &e) {
                log().exception(QStringLiteral("Texterkennung"), e);
                outcome->error = QStringLiteral("Texterkennung fehlgeschlagen: ") + QString::fromUtf8(e.what());
            }
            cleanup_temp_file(path);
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
    if (text.trimmed().isEmpty()) {
        set_upload_status(QStringLiteral("Kein Text erkannt."));
        notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return;
    }
    const bool copied = services_.set_clipboard(text);
    if (copied)
        set_upload_status(QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.toUcs4().size()), QStringLiteral("ok"));
    else
        set_upload_status(QStringLiteral("Text erkannt, Zwischenablage nicht erreichbar."), QStringLiteral("error"));
    notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), shortened(text, 120));
}

void PictroveWindow::finish_save(const QString &path, bool save_as)
{
    QString written;
    if (!save_as)
        written = save_screenshot_locally(path);
    if (save_as || written.isEmpty())
        written = ask_save_path(path);
    if (!written.isEmpty()) {
        set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
        notify(QStringLiteral("Gespeichert"), QFileInfo(written).fileName());
    } else {
        set_upload_status(QStringLiteral("Speichern abgebrochen."));
    }
    cleanup_temp_file(path);
}

QString PictroveWindow::ask_save_path(const QString &path)
{
    QString folder = prefs_.local_save_path;
    if (folder.isEmpty())
        folder = Prefs::default_local_save_path();
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString proposed =
        QDir(folder).filePath(format_screenshot_filename(save_pattern(), QStringLiteral("Screenshot")));
    const QString chosen = services_.save_file_dialog(this, QStringLiteral("Screenshot speichern unter"), proposed,
        QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
    if (chosen.isEmpty())
        return {};
    const QString error = copy_file_with_metadata(path, chosen);
    if (!error.isEmpty()) {
        services_.warn(this, QStringLiteral("Speichern"), QStringLiteral("Nicht gespeichert: ") + error);
        return {};
    }
    return chosen;
}

QString PictroveWindow::save_pattern() const
{
    return effective_pattern(prefs_.filename_pattern);
}

QString PictroveWindow::save_screenshot_locally(const QString &path) const
{
    return save_local_copy(path, prefs_.local_save_path, prefs_.filename_pattern);
}

UploadJob PictroveWindow::upload_job(const QString &path) const
{
    UploadJob job;
    job.path = path;
    if (account_)
        job.account = *account_;
    job.direct_link = prefs_.direct_link;
    job.save_locally = prefs_.save_locally;
    job.local_save_path = prefs_.local_save_path;
    job.filename_pattern = prefs_.filename_pattern;
    return job;
}

void PictroveWindow::start_upload(const QString &path)
{
    struct Outcome {
        bool ok = false;
        QString result;
    };
    auto outcome = std::make_shared<Outcome>();
    const UploadJob job = upload_job(path);
    auto upload = services_.upload;
    run_in_background(
        this,
        [job, outcome, upload] {
            try {
                if (job.save_locally)
                    save_local_copy(job.path, job.local_save_path, job.filename_pattern);
                const UploadResult result = upload(job.path, job.account, job.direct_link);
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
            cleanup_temp_file(job.path);
        },
        [this, outcome] {
            if (outcome->ok)
                emit upload_success_signal(outcome->result);
            else
                emit upload_error_signal(outcome->result);
        });
}

void PictroveWindow::handle_upload_success(const QString &url)
{
    // The gallery window reloads here once it exists.
    last_url_ = url;
    config_->set(QStringLiteral("last_url"), url);
    update_last_url();
    const bool copied = services_.set_clipboard(url);
    set_upload_status(
        copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."), QStringLiteral("ok"));
    notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), url);
}

void PictroveWindow::handle_upload_error(const QString &message)
{
    log().error(QStringLiteral("Upload fehlgeschlagen: ") + message);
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
    repolish(status_label_);
    status_label_->setVisible(!text.isEmpty());
    if (current_page() == PAGE_MAIN)
        fit();
}

void PictroveWindow::notify(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (!prefs_.notify || !tray_ || !QSystemTrayIcon::supportsMessages())
        return;
    tray_->showMessage(title, message, icon, NOTIFICATION_TIMEOUT_MS);
    emit notification_shown(title, message);
}

void PictroveWindow::open_image_in_editor()
{
    const QString path = services_.open_file_dialog(this, QStringLiteral("Bild öffnen"), QString(),
        QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)"));
    if (!path.isEmpty())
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
    if (result.action != OCR && result.action != UPLOAD)
        return;
    const QString temp = create_temp_screenshot_file();
    if (temp.isEmpty() || !write_png(result.image, temp)) {
        cleanup_temp_file(temp);
        return;
    }
    if (result.action == OCR) {
        finish_ocr(temp);
    } else {
        set_upload_status(QStringLiteral("Lade hoch …"));
        start_upload(temp);
    }
}

}  // namespace pictrove
