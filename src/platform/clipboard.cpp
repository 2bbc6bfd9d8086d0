#include "platform/clipboard.h"

#include "platform/platform.h"

#include "core/logger.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageWriter>

#include <exception>
#include <utility>

namespace pictrove {

namespace {

// Low zlib effort: the bytes only travel to a local clipboard tool.
constexpr int FALLBACK_PNG_QUALITY = 80;

Logger logger()
{
    return get_logger(QStringLiteral("clipboard"));
}

bool have_gui_application()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

QByteArray encode_png(const QImage &image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(FALLBACK_PNG_QUALITY);
    if (!writer.write(image))
        bytes.clear();
    return bytes;
}

}  // namespace

ClipboardManager::Backend ClipboardManager::default_backend()
{
    Backend backend;
    backend.read_text = [](QClipboard::Mode mode) { return QGuiApplication::clipboard()->text(mode); };
    backend.read_image = [] { return QGuiApplication::clipboard()->image(QClipboard::Clipboard); };
    backend.text_fallback = [](const QString &text) { return platform::clipboard_fallback(text); };
    backend.image_fallback = [](const QByteArray &png) { return platform::image_clipboard_fallback(png); };
    backend.image_fallback_usable = [] { return platform::image_clipboard_fallback_usable(); };
    return backend;
}

ClipboardManager::ClipboardManager() : backend_(default_backend()) { }

ClipboardManager::ClipboardManager(Backend backend) : backend_(std::move(backend))
{
    Backend defaults = default_backend();
    if (!backend_.read_text)
        backend_.read_text = std::move(defaults.read_text);
    if (!backend_.read_image)
        backend_.read_image = std::move(defaults.read_image);
    if (!backend_.text_fallback)
        backend_.text_fallback = std::move(defaults.text_fallback);
    if (!backend_.image_fallback)
        backend_.image_fallback = std::move(defaults.image_fallback);
    if (!backend_.image_fallback_usable)
        backend_.image_fallback_usable = std::move(defaults.image_fallback_usable);
}

bool ClipboardManager::set_clipboard(const QString &text, bool use_qt_clipboard) const
{
    const Logger log = logger();
    if (use_qt_clipboard && have_gui_application()) {
        bool kept = false;
        try {
            QClipboard *clipboard = QGuiApplication::clipboard();
            clipboard->setText(text, QClipboard::Clipboard);
            if (clipboard->supportsSelection())
                clipboard->setText(text, QClipboard::Selection);
            QCoreApplication::processEvents();
            const QString retrieved = backend_.read_text(QClipboard::Clipboard);
            kept = retrieved == text;
            if (kept)
                log.info(QStringLiteral("Clipboard set via QApplication: ") + text);
            else
                log.debug(QStringLiteral("QApplication clipboard verification failed (expected '%1', got '%2')")
                              .arg(text, retrieved));
        } catch (const std::exception &e) {
            log.debug(QStringLiteral("QApplication clipboard failed: ") + QString::fromUtf8(e.what()));
        }
        if (kept) {
            // Also into the desktop's clipboard service or tools, so that the text outlives this
            // program and reaches every clipboard the desktop keeps.
            try {
                backend_.text_fallback(text);
            } catch (const std::exception &) { }
            return true;
        }
    }
    try {
        return backend_.text_fallback(text);
    } catch (const std::exception &) {
        return false;
    }
}

bool ClipboardManager::set_image(const QImage &image) const
{
    const Logger log = logger();
    bool copied = false;
    if (have_gui_application()) {
        try {
            QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
            QCoreApplication::processEvents();
            copied = !backend_.read_image().isNull();
        } catch (const std::exception &e) {
            log.debug(QStringLiteral("Bild in die Qt-Zwischenablage fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        }
    }
    // Tried after a Qt success as well: under Wayland only wl-copy keeps the image available
    // without focus and after the program ends.
    try {
        if (backend_.image_fallback_usable()) {
            const QByteArray png = encode_png(image);
            if (!png.isEmpty() && backend_.image_fallback(png))
                copied = true;
        }
    } catch (const std::exception &) { }
    log.info(copied ? QStringLiteral("Bild in die Zwischenablage kopiert")
                    : QStringLiteral("Bild nicht in die Zwischenablage gekommen"));
    return copied;
}

}  // namespace pictrove
