// Text and images to the clipboard: Qt's clipboard first, checked by reading it back, and the
// platform layer's fallbacks after it.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QString>

#include <functional>

namespace pictrove {

class ClipboardManager {
public:
    // What the manager uses; each member can be replaced (tests). The defaults are the Qt
    // clipboard and the platform layer.
    struct Backend {
        std::function<QString(QClipboard::Mode)> read_text;
        std::function<QImage()> read_image;
        std::function<bool(const QString &)> text_fallback;
        std::function<bool(const QByteArray &)> image_fallback;
        std::function<bool()> image_fallback_usable;
    };

    ClipboardManager();
    // Members left empty take their defaults.
    explicit ClipboardManager(Backend backend);

    // True when the text is on the clipboard. With the Qt clipboard (the resident program) the
    // text is set in Qt's clipboard and X11 selection and read back; the platform fallback then
    // gets it too, and decides alone when Qt is not wanted, not there or did not keep the text.
    // UI thread only when use_qt_clipboard is true.
    bool set_clipboard(const QString &text, bool use_qt_clipboard = true) const;

    // True when the image reached the clipboard by at least one way (Qt, then the platform's
    // image fallback, which is always tried as well). UI thread only.
    bool set_image(const QImage &image) const;

    static Backend default_backend();

private:
    Backend backend_;
};

}  // namespace pictrove
