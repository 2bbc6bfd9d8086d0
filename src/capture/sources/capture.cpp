/*
 * Turns a mode into a picture and the action that goes with it. The text is mapped to a stored
 * value first; full screen and window are then grabbed directly, and everything else goes to the
 * installed region selection. That selection is one process-wide object, so it stays in force for
 * later captures until it is replaced.
 */
#include "capture/sources/capture.h"

#include "capture/sources/active_window.h"
#include "capture/sources/desktop.h"
#include "core/logger.h"

#include <utility>

namespace pictrove {

namespace {

// Built on first use, so a selection installed during static initialisation finds the object
// already constructed.
RegionSelection &region_selection()
{
    static RegionSelection selection;
    return selection;
}

}  // namespace

QString mode_value(const QString &mode)
{
    for (const auto &[label, value] : UI_MODES) {
        if (label == mode)
            return value;
    }
    return mode;
}

void set_region_selection(RegionSelection selection)
{
    region_selection() = std::move(selection);
}

bool has_region_selection()
{
    return bool(region_selection());
}

CaptureResult capture(const QString &mode, const CaptureOptions &options)
{
    const QString value = mode_value(mode);
    if (value == FULLSCREEN)
        return {grab_all_screens(options.source), UPLOAD};
    if (value == WINDOW) {
        QImage image = grab_active_window(options.source);
        if (image.isNull()) {
            get_logger(QStringLiteral("capture"))
                .info(QStringLiteral("Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
            image = grab_screen_at_cursor(options.source);
        }
        return {image, UPLOAD};
    }
    // Every other mode (normally "area") is a region chosen on the overlay.
    if (const RegionSelection &select = region_selection())
        return select(options);
    return {grab_screen_at_cursor(options.source), UPLOAD};
}

}  // namespace pictrove
