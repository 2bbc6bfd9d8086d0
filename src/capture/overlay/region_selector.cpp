/*
 * Runs an area selection from the first overlay to the finished picture. One overlay per screen is
 * built around a shared group and shown, under Wayland with the frozen pictures read only
 * afterwards, and a nested event loop then holds the caller until an overlay reports. The group
 * carries the end of the selection and its error from the overlays to the waiting call, so
 * overlays passed in must share one group as well.
 */
#include "capture/overlay/region_selector.h"

#include "capture/sources/sources.h"
#include "core/logger.h"
#include "platform/clipboard.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <memory>

namespace pictrove {

namespace {

Logger log()
{
    return get_logger(QStringLiteral("capture"));
}

qint64 elapsed_ms(const QElapsedTimer &timer)
{
    // Rounded, not cut off: 1,600,000 ns gives 2 ms.
    return std::llround(timer.nsecsElapsed() / 1e6);
}

OverlayOptions overlay_options(const CaptureOptions &options)
{
    OverlayOptions result;
    result.annotate = options.annotate;
    result.config = options.config;
    result.live = options.live;
    result.source = options.source;
    return result;
}

// The overlay on the screen under the pointer, else the first one.
ScreenOverlay *overlay_at_pointer(const QList<QPointer<ScreenOverlay>> &overlays)
{
    const QPoint pointer = QCursor::pos();
    for (const QPointer<ScreenOverlay> &overlay : overlays) {
        if (overlay && overlay->screen_ref() && overlay->screen_ref()->geometry().contains(pointer))
            return overlay;
    }
    for (const QPointer<ScreenOverlay> &overlay : overlays) {
        if (overlay)
            return overlay;
    }
    return nullptr;
}

}  // namespace

QList<ScreenOverlay *> RegionSelector::overlays(const CaptureOptions &options)
{
    // The clock starts before the screens are read, so the logged time includes the reading.
    auto group = std::make_shared<OverlayGroup>();
    group->started.start();
    const QList<QScreen *> screens = QGuiApplication::screens();
    OverlayOptions base = overlay_options(options);
    QList<ScreenOverlay *> result;
    if (options.live) {
        for (QScreen *screen : screens)
            result.append(new ScreenOverlay(screen, base));
    } else if (is_wayland()) {
        base.deferred = true;
        for (QScreen *screen : screens)
            result.append(new ScreenOverlay(screen, base));
    } else {
        // Read before an overlay is shown, so that none appears in the pictures. Should the reader
        // return too few, value(i) gives a null pixmap and the constructor reads that screen
        // itself.
        const QList<QPixmap> pixmaps = read_screens(screens, options.source);
        for (qsizetype i = 0; i < screens.size(); ++i)
            result.append(new ScreenOverlay(screens[i], base, pixmaps.value(i)));
        log().info(QStringLiteral("Bildschirm eingefroren in %1 ms").arg(elapsed_ms(group->started)));
    }
    // Each constructor made a group of its own; the shared one replaces it, or a result on one
    // screen would not stop the others.
    for (ScreenOverlay *overlay : result) {
        overlay->set_group(group);
        group->overlays.append(overlay);
    }
    return result;
}

void RegionSelector::freeze_shown(const QList<ScreenOverlay *> &overlays)
{
    if (overlays.isEmpty())
        return;
    // A copy of the pointer: the group outlives the nested loop even if the overlays do not.
    const std::shared_ptr<OverlayGroup> group = overlays.first()->group();
    {
        QEventLoop settle;
        QTimer::singleShot(SETTLE_MS, &settle, &QEventLoop::quit);
        settle.exec();
    }
    // Cancelled meanwhile, or a screen went away: nothing to read.
    if (group->finished)
        return;
    // Same order as the overlays, since the pictures are matched by index below.
    QList<QScreen *> screens;
    for (ScreenOverlay *overlay : overlays)
        screens.append(overlay->screen_ref());
    const QList<QPixmap> pixmaps = read_screens(screens, overlays.first()->source());
    for (qsizetype i = 0; i < overlays.size(); ++i) {
        if (overlays[i]->waiting())
            overlays[i]->freeze(pixmaps.value(i));
    }
    log().info(
        QStringLiteral("Bildschirm eingefroren in %1 ms (Overlay schon sichtbar)").arg(elapsed_ms(group->started)));
}

CaptureResult RegionSelector::select(const CaptureOptions &options, QList<ScreenOverlay *> given)
{
    const QList<ScreenOverlay *> built = given.isEmpty() ? overlays(options) : given;
    if (built.isEmpty())
        return {};
    // Overlays delete themselves on close, so close_all works on guarded pointers and skips those
    // already gone.
    QList<QPointer<ScreenOverlay>> guarded_overlays;
    for (ScreenOverlay *overlay : built)
        guarded_overlays.append(overlay);
    const std::shared_ptr<OverlayGroup> group = built.first()->group();
    auto close_all = [&] {
        for (const QPointer<ScreenOverlay> &overlay : guarded_overlays) {
            if (overlay)
                overlay->close();
        }
    };

    CaptureResult result;
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    // Runs inside the signal that ends the selection, and the first call wins. A clipboard failure
    // is stored instead of being thrown through Qt's event loop, and rethrown once the overlays
    // are closed.
    auto complete = [&](const QImage &image, const QString &action) {
        if (done)
            return;
        done = true;
        result.image = image;
        result.action = action;
        // The workflow only reports a copy: the image is on the clipboard before select returns.
        if (!image.isNull() && action == COPY) {
            try {
                ClipboardManager().set_image(image);
            } catch (...) {
                log_unhandled_current_exception();
                failure = std::current_exception();
            }
        }
        loop.quit();
    };

    // Declared after the locals that the slots capture, so it is destroyed before them and no slot
    // can run on dead references.
    QObject connections;  // every connection below ends with this call
    for (ScreenOverlay *overlay : built) {
        QObject::connect(overlay, &ScreenOverlay::finished, &connections,
            [&complete, overlay](const QImage &image) { complete(image, overlay->action()); });
    }
    // A screen that goes away takes its overlay's picture with it: the selection ends as cancelled.
    QObject::connect(qApp, &QGuiApplication::screenRemoved, &connections, [&](QScreen *screen) {
        for (const QPointer<ScreenOverlay> &overlay : guarded_overlays) {
            if (overlay && overlay->screen_ref() == screen) {
                log().warning(QStringLiteral("Bildschirm entfernt, Bereichsauswahl abgebrochen"));
                // Set by hand because no overlay's finish() runs here; later reports from the
                // group are then dropped.
                group->finished = true;
                complete(QImage(), UPLOAD);
                return;
            }
        }
    });

    try {
        bool any_waiting = false;
        for (ScreenOverlay *overlay : built) {
            overlay->show_on_screen();
            any_waiting = any_waiting || overlay->waiting();
        }
        if (any_waiting && !done)
            freeze_shown(built);
    } catch (...) {
        // A failed read must not leave full-screen windows covering the screens.
        close_all();
        throw;
    }
    // Showing or freezing may already have ended the selection. quit() has no effect on a loop
    // that is not running yet, so exec() would then wait for a second end that is not coming.
    if (!done) {
        if (ScreenOverlay *target = overlay_at_pointer(guarded_overlays)) {
            target->activateWindow();
            target->raise();
            target->setFocus(Qt::ActiveWindowFocusReason);
        }
        loop.exec();
    }
    close_all();
    // Filled by fail(), which ends the selection with a null image; without this throw the failure
    // would look like a cancel.
    if (group->error)
        std::rethrow_exception(group->error);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void install_region_selection()
{
    set_region_selection([](const CaptureOptions &options) { return RegionSelector::select(options); });
}

}  // namespace pictrove
