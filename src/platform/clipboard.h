// Text and images to the clipboard: Qt's clipboard first, checked by reading it back, and the
// platform layer's fallbacks after it.
//
// The fallbacks (Klipper, wl-copy, xclip, each with seconds of time-out) run one after the
// other on a thread of their own wherever the platform allows it, so the UI thread never waits
// for them when Qt's clipboard has the content already; the order of copies is kept.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QObject>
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
    // gets it too, in the background, and decides alone (here, on the calling thread) when Qt is
    // not wanted, not there or did not keep the text. UI thread only when use_qt_clipboard is true.
    bool set_clipboard(const QString &text, bool use_qt_clipboard = true) const;

    // The same without ever waiting for a fallback: `done` gets the result, at once when Qt's
    // clipboard kept the text, else later on the thread of `context` once the fallback has
    // answered (not at all when `context` is gone by then). UI thread only.
    void set_clipboard_async(const QString &text, QObject *context, std::function<void(bool copied)> done) const;

    // True when the image reached the clipboard by at least one way (Qt, then the platform's
    // image fallback, which is always tried as well: in the background after a Qt success,
    // else here). The image for the fallback is encoded by the program's fast PNG writer. UI
    // thread only.
    bool set_image(const QImage &image) const;

    // Waits up to `timeout_ms` for the fallbacks handed to the background; true when none is
    // left. With `stop`, the background thread also ends (a later copy starts it again), which
    // the program does before it exits.
    static bool wait_for_fallbacks(int timeout_ms, bool stop = false);

    static Backend default_backend();

private:
    Backend backend_;
};

}  // namespace pictrove
