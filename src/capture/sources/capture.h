// The capture entry point, the capture modes and the capture actions.
#pragma once

#include "core/errors.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace pictrove {

class Config;

// Capture modes (stored values).
inline const QString AREA = QStringLiteral("area");
inline const QString FULLSCREEN = QStringLiteral("fullscreen");
inline const QString WINDOW = QStringLiteral("window");

// The UI label of each mode and its value, in the order of the main window's mode list.
inline const QList<QPair<QString, QString>> UI_MODES = {
    {QStringLiteral("Bereich auswählen"), AREA},
    {QStringLiteral("Vollbild"), FULLSCREEN},
    {QStringLiteral("Aktuelles Fenster"), WINDOW},
};

// What happens to an image after the capture.
inline const QString UPLOAD = QStringLiteral("upload");
inline const QString COPY = QStringLiteral("copy");
inline const QString SAVE = QStringLiteral("save");
inline const QString SAVE_AS = QStringLiteral("save_as");
inline const QString OCR = QStringLiteral("ocr");

// The accent colour of every drawing on the overlay (the theme's highlight colour).
inline const QString ACCENT = QStringLiteral("#35c8f0");

// Preferred capture sources (the preference "screenshot_tool").
inline const QString AUTO_SOURCE = QStringLiteral("Auto");
inline const QString KWIN = QStringLiteral("KWin");
inline const QString PORTAL = QStringLiteral("Portal");

PICTROVE_USER_ERROR(CaptureError);

// A capture program that could not be started or ran past its time limit.
class CaptureProgramError : public CaptureError {
public:
    using CaptureError::CaptureError;
};

struct CaptureOptions {
    bool annotate = false;     // draw on the region inside the overlay
    Config *config = nullptr;  // handed to the overlay (magnifier, key map, tool settings)
    QString source = AUTO_SOURCE;
    bool live = false;  // region mode reads the screen after the selection
};

// An image (null: the user cancelled) and the action chosen for it.
struct CaptureResult {
    QImage image;
    QString action = UPLOAD;
};

// A mode value for a UI label; any other text comes back unchanged.
QString mode_value(const QString &mode);

// The region selection that "area" captures go to; the overlay installs it. Without one the
// screen under the pointer is captured.
using RegionSelection = std::function<CaptureResult(const CaptureOptions &)>;
void set_region_selection(RegionSelection selection);
bool has_region_selection();

// The capture of `mode` (a UI label or a mode value). Full-screen and window captures come
// back with the action "upload"; a region comes back with the action picked in the overlay.
// Throws CaptureError (CaptureProgramError for a capture program that did not run).
CaptureResult capture(const QString &mode, const CaptureOptions &options = {});

}  // namespace pictrove
