// The overlay's window, its picture and the end of a selection.
#include "capture/overlay/screen_overlay.h"

#include "capture/sources/desktop.h"
#include "capture/sources/sources.h"
#include "core/config.h"
#include "core/logger.h"
#include "editor/canvas.h"
#include "editor/tool_panel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace pictrove {

namespace {

// Shared by read_screens and set_screen_reader. While the function is empty, the pictures come
// from Desktop.
ScreenReader &custom_reader()
{
    static ScreenReader reader;
    return reader;
}

QList<QPixmap> desktop_pixmaps(const QList<QScreen *> &screens, const QString &source)
{
    // One Desktop serves the whole list. The pictures keep the order of the screens, which callers
    // rely on when they match them by index.
    Desktop desktop(source, true);
    QList<QPixmap> pixmaps;
    pixmaps.reserve(screens.size());
    for (QScreen *screen : screens)
        pixmaps.append(desktop.pixmap(screen));
    return pixmaps;
}

Logger log()
{
    return get_logger(QStringLiteral("capture"));
}

// A capture error for whatever ended a slot: capture errors as they are, every other failure
// with its text (and logged, since nothing expects it).
std::exception_ptr as_capture_error(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. It also makes the failure
    // the current exception, which the logging calls below need.
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &) {
        return error;
    } catch (const UserError &e) {
        return std::make_exception_ptr(CaptureError(e.message()));
    } catch (const std::exception &e) {
        log_unhandled_current_exception();
        return std::make_exception_ptr(CaptureError(QString::fromUtf8(e.what())));
    } catch (...) {
        log_unhandled_current_exception();
        return std::make_exception_ptr(CaptureError(QStringLiteral("Unbekannter Fehler")));
    }
}

}  // namespace

QList<QPixmap> read_screens(const QList<QScreen *> &screens, const QString &source)
{
    if (const ScreenReader &reader = custom_reader())
        return reader(screens, source);
    return desktop_pixmaps(screens, source);
}

void set_screen_reader(ScreenReader reader)
{
    custom_reader() = std::move(reader);
}

// Overlays that are already deleted are skipped, and a selection without area does not count.
bool OverlayGroup::any_selection() const
{
    for (const QPointer<ScreenOverlay> &overlay : overlays) {
        if (overlay && !overlay->selection().isEmpty())
            return true;
    }
    return false;
}

bool OverlayGroup::any_annotating() const
{
    for (const QPointer<ScreenOverlay> &overlay : overlays) {
        if (overlay && overlay->annotating())
            return true;
    }
    return false;
}

ScreenOverlay::ScreenOverlay(QScreen *screen, const OverlayOptions &options, const QPixmap &pixmap)
    : QWidget(nullptr),
      screen_(screen),
      live_(options.live),
      source_(options.source),
      group_(std::make_shared<OverlayGroup>()),
      annotate_(options.annotate),
      config_(options.config)
{
    // A group of one, so that an overlay used alone can finish and fail without set_group.
    group_->overlays.append(this);
    group_->started.start();
    if (is_wayland()) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
            Qt::MaximizeUsingFullscreenGeometryHint);
    } else {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    }
    // Live wins over deferred: a live overlay does not wait for a picture.
    waiting_ = options.deferred && !live_;
    if (live_ || waiting_) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // A picture handed in is used as it is. Without one the overlay reads its own screen, and
        // without a screen the picture stays null.
        pixmap_ = pixmap.isNull() && screen_ ? read_screens({screen_}, source_).value(0) : pixmap;
        image_ = pixmap_.toImage();
        // Every paint covers its whole area with the picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    load_magnifier_settings();
    keys_ = keymap::load(config_);
    text_recognition_option_ = options.text_recognition;

    // Closing deletes the overlay, so whoever keeps a pointer to it across an event loop needs a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (screen_)
        setGeometry(screen_->geometry());
}

ScreenOverlay::~ScreenOverlay() = default;

void ScreenOverlay::set_group(std::shared_ptr<OverlayGroup> group)
{
    // Adds nothing to the new group's list; the caller appends the overlay. Call it before
    // showing, since finish() and fail() work on whichever group is set at that moment.
    group_ = std::move(group);
}

void ScreenOverlay::show_on_screen()
{
    winId();  // the native window first, so that it can be put on the screen before it maps
    sync_to_screen();
    // The handler runs from the event loop, so guarded() turns an exception into the end of the
    // selection.
    if (QWindow *window = windowHandle())
        connect(window, &QWindow::screenChanged, this, [this] { guarded([this] { sync_to_screen(); }); });
    showFullScreen();
    // Applied again, because going full screen can change the size or the screen set before.
    sync_to_screen();
}

void ScreenOverlay::sync_to_screen()
{
    if (!screen_)
        return;
    const QRect geometry = screen_->geometry();
    setFixedSize(geometry.size());
    setGeometry(geometry);
    // Under Wayland a client cannot place a window; the screen assignment is what puts it there.
    QWindow *window = windowHandle();
    // The comparison also ends the recursion: setScreen raises screenChanged, which calls this
    // method again.
    if (window && window->screen() != screen_)
        window->setScreen(screen_);
}

void ScreenOverlay::freeze(const QPixmap &pixmap)
{
    // All state is set before repaint(), which paints at once and not on a later event.
    pixmap_ = pixmap;
    image_ = pixmap_.toImage();
    waiting_ = false;
    repaint();
}

QRect ScreenOverlay::selection() const
{
    // Empty until both corners exist.
    if (!origin_ || !current_)
        return {};
    return overlay::span(*origin_, *current_);
}

double ScreenOverlay::dpr() const
{
    // A frozen picture is measured by its own ratio, since its pixels are what gets cut out. Live
    // or still waiting there is no picture, and the screen's ratio stands in.
    if (live_ || pixmap_.isNull())
        return screen_ ? screen_->devicePixelRatio() : devicePixelRatioF();
    return pixmap_.devicePixelRatio();
}

QRect ScreenOverlay::source_rect(const QRect &rect) const
{
    return overlay::source_rect(rect, dpr());
}

QImage ScreenOverlay::region_image(const QRect &rect) const
{
    const QRect source = source_rect(rect);
    // The blank has the pixel size of the selection; capture_live later scales the real picture to
    // that same size, so marks drawn on it stay in place.
    if (live_) {
        QImage blank(source.size(), QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    QImage region = image_.copy(source);
    region.setDevicePixelRatio(1);  // the caller gets plain picture pixels
    return region;
}

QList<QPair<QString, QRect>> ScreenOverlay::handle_rects() const
{
    return overlay::handle_rects(selection(), size());
}

void ScreenOverlay::finish(const QImage &image)
{
    if (group_->finished)
        return;
    // Set before the signal, so that a report made while the slots run is already dropped.
    group_->finished = true;
    emit finished(image);
}

void ScreenOverlay::fail(std::exception_ptr error) noexcept
{
    try {
        // The first failure is kept, and none is recorded after a result. The null image then
        // wakes select, which throws the stored error.
        if (!group_->finished && !group_->error)
            group_->error = as_capture_error(error);
        finish(QImage());
    } catch (...) {
        log_unhandled_current_exception();
    }
}

QImage ScreenOverlay::capture_live(const QRect &selection)
{
    // Works in two passes: first every overlay of the group repaints without its toolbar, canvas
    // and handles, then all are hidden. The pointers are checked again in the second pass because
    // processEvents may have deleted an overlay.
    for (const QPointer<ScreenOverlay> &overlay : group_->overlays) {
        if (!overlay)
            continue;
        overlay->vanishing_ = true;
        for (QWidget *layer : {static_cast<QWidget *>(overlay->toolbar_), static_cast<QWidget *>(overlay->canvas_),
                 static_cast<QWidget *>(overlay->handles_)}) {
            if (layer)
                layer->hide();
        }
        overlay->repaint();
    }
    QCoreApplication::processEvents();
    for (const QPointer<ScreenOverlay> &overlay : group_->overlays) {
        if (overlay)
            overlay->hide();
    }
    {
        // Gives the window system time to take the hidden windows off the screen; reading sooner
        // could catch them in the picture.
        QEventLoop wait;
        QTimer::singleShot(LIVE_HIDE_MS, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // The screen may have been removed during the wait.
    if (!screen_)
        return {};

    QElapsedTimer timer;
    timer.start();
    QPixmap picture;
    try {
        picture = read_screens({screen_}, source_).value(0);
    } catch (const CaptureError &e) {
        log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: ") + e.message());
        return {};
    }
    if (picture.isNull()) {
        log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: kein Bild"));
        return {};
    }
    log().info(QStringLiteral("Bereich live gelesen in %1 ms").arg(std::llround(timer.nsecsElapsed() / 1e6)));

    // Cut with the ratio of the picture just read, which can differ from the one dpr() reports for
    // the screen.
    QImage image = picture.copy(overlay::source_rect(selection, picture.devicePixelRatio())).toImage();
    image.setDevicePixelRatio(1);
    // The canvas was laid out for this size. If it is 300 x 150 and the cut came out as 200 x 100,
    // the cut is enlarged to 300 x 150 so the marks still fit.
    const QSize wanted = source_rect(selection).size();
    if (image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ScreenOverlay::confirm()
{
    if (!canvas_)
        return;
    if (panel_)
        panel_->save_settings();
    if (live_) {
        // The text being typed belongs to the picture; the screen under the area is read now and
        // the drawing laid onto it, with real redactions.
        canvas_->commit_text();
        const QImage image = capture_live(selection());
        // capture_live runs event loops, so the canvas can be gone by now. Either case ends the
        // selection like a cancel.
        if (image.isNull() || !canvas_) {
            finish(QImage());
            return;
        }
        canvas_->set_live(false);
        canvas_->rebase(image, QPointF(0, 0));
    }
    finish(canvas_->result());
}

void ScreenOverlay::save_local()
{
    // Set before confirm(), which emits finished synchronously; select reads the action inside
    // that signal. The other actions below depend on the same order.
    action_ = SAVE;
    confirm();
}

void ScreenOverlay::save_as()
{
    action_ = SAVE_AS;
    confirm();
}

void ScreenOverlay::copy()
{
    action_ = COPY;
    confirm();
}

void ScreenOverlay::recognize_text()
{
    action_ = OCR;
    confirm();
}

}  // namespace pictrove
