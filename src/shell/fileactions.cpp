#include "shell/fileactions.h"

#include "core/config.h"
#include "core/constants.h"
#include "core/filenames.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/png_writer.h"
#include "core/text.h"
#include "editor/image_editor.h"
#include "ocr/ocr.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "service/account.h"
#include "service/uploader.h"
#include "shell/application.h"
#include "shell/screenshot_files.h"
#include "shell/startup.h"
#include "shell/translations.h"
#include "theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QScopeGuard>

#include <memory>

namespace pictrove {

namespace {

// The longest recognised text a notification shows whole.
constexpr int OCR_NOTICE_LIMIT = 120;

Logger log()
{
    return get_logger(QStringLiteral("fileactions"));
}

// The application of a file action, made with only the program's name as argument: the widget
// application when a window can be shown (the editor needs it, and so does the notification
// balloon on Windows), else the core application, which is enough for uploads and the
// credential store.
std::unique_ptr<QCoreApplication> make_application(bool widgets)
{
    static QByteArray name = QFile::encodeName(executable_path());
    static char *argv[] = {name.data(), nullptr};
    static int argc = 1;
    if (!widgets)
        return std::make_unique<QCoreApplication>(argc, argv);
    platform::configure_qt();
    return std::make_unique<PictroveApplication>(argc, argv);
}

// What the notification says once at least one file was uploaded: the link (or the message of
// an upload without one) for a single file, else the count; failures on a line of their own.
QString upload_summary(int uploaded, const QString &last_result, int failed)
{
    QString message = uploaded == 1 ? last_result : QString::number(uploaded) + QStringLiteral(" Dateien hochgeladen");
    if (failed > 0)
        message += QLatin1Char('\n') + QString::number(failed) + QStringLiteral(" fehlgeschlagen");
    return message;
}

// The copy of a process that ends right after it: only a copy that stays on the clipboard
// counts.
bool copy_image_for_good(const QImage &image)
{
    const bool copied = platform::lasting_image_clipboard(image);
    if (copied)
        log().info(QStringLiteral("Bild in die Zwischenablage kopiert"));
    else
        log().error(QStringLiteral("Bild nicht in die Zwischenablage gekommen"));
    return copied;
}

bool recognize_text(const QImage &image)
{
    QString text;
    try {
        text = ocr::recognize(image);
    } catch (const ocr::OcrError &e) {
        log().error(e.message());
        notify(QStringLiteral("Texterkennung"), e.message());
        return false;
    }
    if (text.trimmed().isEmpty()) {
        notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return true;
    }
    const bool copied = ClipboardManager().set_clipboard(text, false);
    notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), elided(text, OCR_NOTICE_LIMIT));
    return true;
}

// A new capture file for the edited image, named like the edited file so that the service
// shows the user's own name. It lives in a folder of its own inside the capture folder, which
// the program in the tray empties when it starts, even while a file action is uploading.
QString create_upload_file(const QString &edited)
{
    const QString captures = capture_dir();
    if (captures.isEmpty())
        return {};
    const QString folder = QDir(captures).filePath(QStringLiteral("file-actions"));
    if (!make_private_folder(folder))
        return {};
    QString name = QFileInfo(edited).completeBaseName();
    if (name.isEmpty())
        name = DEFAULT_SCREENSHOT_TITLE;
    return create_new_file(folder, name + SCREENSHOT_EXTENSION);
}

bool upload_edited(const QImage &image, const QString &edited)
{
    const QString path = create_upload_file(edited);
    const auto remove = qScopeGuard([&path] { cleanup_temp_file(path); });
    QString error;
    if (path.isEmpty())
        error = QStringLiteral("keine temporäre Datei");
    else if (!write_png(image, path, &error) && error.isEmpty())
        error = QStringLiteral("unbekannter Fehler");
    if (!error.isEmpty()) {
        const QString message = QStringLiteral("Bild konnte nicht zwischengespeichert werden: ") + error;
        log().error(message);
        notify(QStringLiteral("Upload fehlgeschlagen"), message);
        return false;
    }
    return upload_files({path});
}

}  // namespace

void notify(const QString &title, const QString &message)
{
    if (!platform::notify_system(title, message, NOTIFICATION_TIMEOUT_MS))
        log().warning(QStringLiteral("Keine Desktop-Benachrichtigung möglich."));
}

bool upload_files(const QStringList &paths)
{
    const std::optional<Account> account = current();
    if (!account) {
        log().error(NOT_SIGNED_IN);
        notify(QStringLiteral("Nicht angemeldet"), NOT_SIGNED_IN);
        return false;
    }
    const bool direct_link = Config().flag(QStringLiteral("direct_link"), false);

    QStringList links;
    QStringList errors;
    int uploaded = 0;
    QString last_result;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isFile()) {
            const QString error = QStringLiteral("Datei nicht gefunden: ") + QFileInfo(path).fileName();
            log().error(error);
            errors << error;
            continue;
        }
        log().info(QStringLiteral("Lade hoch: ") + path);
        const UploadResult result = FileUploader::upload_file(path, account, direct_link);
        if (!result.success) {
            errors << result.text;
            log().error(QStringLiteral("Upload fehlgeschlagen: ") + result.text);
            continue;
        }
        ++uploaded;
        last_result = result.text;
        // An answer without an address is a success, but nothing to hand out as a link.
        if (result.text != UPLOAD_NO_ADDRESS)
            links << result.text;
    }

    if (uploaded > 0) {
        const bool copied = !links.isEmpty() && ClipboardManager().set_clipboard(links.join(QLatin1Char('\n')), false);
        notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"),
            upload_summary(uploaded, last_result, int(errors.size())));
    } else if (!errors.isEmpty()) {
        notify(QStringLiteral("Upload fehlgeschlagen"), errors.last());
    }
    return errors.isEmpty();
}

bool edit_file(const QString &path)
{
    log().info(QStringLiteral("Editor für ") + path);
    if (!QFileInfo(path).isFile()) {
        log().error(QStringLiteral("Datei nicht gefunden: ") + path);
        return false;
    }
    std::unique_ptr<QCoreApplication> own;
    if (!QCoreApplication::instance()) {
        if (!platform::display_available()) {
            log().error(QStringLiteral("Keine Anzeige für den Editor (weder DISPLAY noch WAYLAND_DISPLAY gesetzt)"));
            return false;
        }
        own = make_application(true);
    }
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        log().error(QStringLiteral("Der Editor braucht eine grafische Anwendung"));
        return false;
    }
    QApplication::setQuitOnLastWindowClosed(true);
    install_qt_translations(*app);
    theme::apply(*app);

    // Photos are shown (and saved back) the way they are meant to be seen.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        log().error(QStringLiteral("Bild konnte nicht geladen werden: ") + path);
        return false;
    }

    Config config;
    bool copied = false;
    editor::ImageEditor::Services services = editor::ImageEditor::Services::defaults();
    services.copy_image = [&copied](const QImage &result) { copied = copy_image_for_good(result); };
    const editor::EditOutcome outcome = editor::ImageEditor::edit(image, &config, nullptr, path, services);
    log().info(QStringLiteral("Editor beendet: ") + outcome.action);
    if (outcome.image.isNull())
        return true;

    if (outcome.action == editor::ACTION_SAVED) {
        // Where the editor wrote it: over the file, or under the name chosen in "save as".
        const QString saved = outcome.saved_path.isEmpty() ? path : outcome.saved_path;
        notify(QStringLiteral("Gespeichert"), QFileInfo(saved).fileName());
        return true;
    }
    if (outcome.action == editor::ACTION_COPY) {
        if (!copied) {
            notify(QStringLiteral("Nicht kopiert"),
                QStringLiteral("Das Bild konnte nicht in die Zwischenablage gelegt werden."));
            return false;
        }
        notify(QStringLiteral("Kopiert"), QStringLiteral("Bild liegt in der Zwischenablage."));
        return true;
    }
    if (outcome.action == editor::ACTION_OCR)
        return recognize_text(outcome.image);
    if (outcome.action == editor::ACTION_UPLOAD)
        return upload_edited(outcome.image, path);
    return true;
}

bool run_file_action(const CommandLine &command)
{
    if (command.kind == CommandLine::Kind::Edit)
        return edit_file(command.files.value(0));
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = make_application(platform::display_available());
    return upload_files(command.files);
}

}  // namespace pictrove
