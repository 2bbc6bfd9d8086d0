// The region selection of an "area" capture: one overlay per screen, a local event loop until
// the first of them reports, and the image with its action.
#pragma once

#include "capture/overlay/screen_overlay.h"
#include "capture/sources/capture.h"

#include <QList>

namespace pictrove {

class RegionSelector {
public:
    // After showing transparent overlays, before the screens are read behind them (Wayland).
    static constexpr int SETTLE_MS = 200;

    // Blocks in a local event loop until an overlay finishes; null image: cancelled. With the
    // action "copy" the image is on the clipboard when this returns. Throws CaptureError when
    // the screens cannot be read (the overlays are closed first) or when an overlay failed.
    // Without overlays it builds them.
    static CaptureResult select(const CaptureOptions &options, QList<ScreenOverlay *> overlays = {});

    // One overlay per screen, sharing one group: frozen pictures read before showing (X11,
    // Windows), deferred ones read after showing (Wayland), or live ones.
    static QList<ScreenOverlay *> overlays(const CaptureOptions &options);

    // Shows the overlays and reads the screens behind them once they are on the screen.
    static void freeze_shown(const QList<ScreenOverlay *> &overlays);
};

// Makes "area" captures go to the region selection.
void install_region_selection();

}  // namespace pictrove
