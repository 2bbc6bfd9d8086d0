// The arithmetic of the region overlay, free of widgets: the selection rectangle, picture pixels,
// the edges under the pointer, resizing, moving, the handles and the magnifier's settings,
// placement and texts. ScreenOverlay keeps the state and calls these.
#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

namespace pictrove::overlay {

// Side of a resize handle and width of the band around an edge that grabs it (logical pixels).
inline constexpr int HANDLE = 8;
inline constexpr int GRAB = 10;
// The smallest selection that resizing leaves, and the smallest drag that counts as a selection.
inline constexpr int MIN_RESIZE = 8;
inline constexpr int MIN_SELECTION = 3;

// The normalised rectangle spanned by two corners; the corners are one past the last pixel, so
// a click without movement spans nothing.
QRect span(const QPoint &origin, const QPoint &current);

// A point held inside a window of `size` (0 … width, 0 … height: a corner may lie on the far edge).
QPoint clip_corner(const QPoint &point, const QSize &size);

// Picture pixels of a logical rectangle: every coordinate multiplied by `dpr` and truncated.
QRect source_rect(const QRect &rect, double dpr);

// The edge letters grabbed at `point` ("l", "r", "t", "b", "lt", "lb", "rt", "rb"), or empty.
// The band outside the selection grabs; where a screen border leaves less than GRAB pixels of
// room, the band reaches inside by at most a quarter of the selection.
QString edges_at(const QRect &selection, const QSize &window, const QPoint &point);

Qt::CursorShape cursor_for(const QString &edges);

// The selection after dragging `edges` from `start` to `position`: held on the screen and never
// smaller than MIN_RESIZE on a dragged side.
QRect resized(const QString &edges, const QPoint &start, const QRect &old, const QPoint &position, const QSize &window);

// The selection moved by `delta`, of unchanged size, held whole on the screen.
QRect moved(const QRect &old, const QPoint &delta, const QSize &window);

// The eight handle squares by name ("lt", "rt", "lb", "rb", "t", "b", "l", "r"), just outside the
// selection and pushed inside where the screen edge leaves no room.
QList<QPair<QString, QRect>> handle_rects(const QRect &selection, const QSize &window);

// ---- the capture toolbar beside an annotated selection

// Distance of the toolbar from the overlay's edges; from the selection it keeps this plus HANDLE,
// clear of the handles.
inline constexpr int TOOLBAR_MARGIN = 8;

inline const QString BELOW = QStringLiteral("below");
inline const QString ABOVE = QStringLiteral("above");
inline const QString RIGHT = QStringLiteral("right");
inline const QString LEFT = QStringLiteral("left");
inline const QString INSIDE = QStringLiteral("inside");

struct ToolbarPlace {
    QPoint position;
    QString side;  // BELOW, ABOVE, RIGHT, LEFT or INSIDE
};

// Where a toolbar of `size` goes next to `selection` on an overlay of `window`: the first side
// (below, above, right, left) where it fits whole, 8 pixels inside the overlay; the side used
// last (`last_side`) again while it still fits; inside the selection at its bottom-left corner
// when no side fits.
ToolbarPlace toolbar_position(const QRect &selection, const QSize &size, const QSize &window, const QString &last_side);

// The text of a picture size: "1920 × 1080".
QString size_text(const QSize &size);

// ---- magnifier

inline constexpr int ZOOM_STEPS[] = {2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 32};
inline constexpr int MIN_PIXEL_COUNT = 5;
inline constexpr int MAX_PIXEL_COUNT = 35;
inline constexpr int MIN_ZOOM = 2;
// A stored zoom above this is taken as this: the grid is pixel count × zoom pixels wide.
inline constexpr int MAX_LOADED_ZOOM = 256;

// Settings as stored, made usable: the pixel count odd and within 5 … 35, the zoom 2 … 256.
int loaded_pixel_count(qint64 stored);
int loaded_zoom(qint64 stored);
// One grid step (+1 or −1): ±2 pixels, held within 5 … 35.
int stepped_pixel_count(int count, int step);
// One zoom step from the entry of ZOOM_STEPS closest to `zoom` (the smaller one on a tie).
int stepped_zoom(int zoom, int step);

// The picture pixel under a logical pointer position, held inside the picture.
QPoint picture_pixel(const QPointF &pointer, double dpr, const QSize &picture);

// "#35C8F0", or "rgb(53, 200, 240)".
QString colour_text(const QColor &colour, bool rgb_format);

// The magnifier's texts for a picture pixel and its colour: "X: 12  Y: 34", "15×15",
// "#35C8F0  (53, 200, 240)", and with a selection (picture pixels) "Auswahl: 200 × 100".
struct MagnifierTexts {
    QString position;
    QString grid;
    QString colour;
    QString selection;
};
MagnifierTexts magnifier_texts(const QPoint &pixel, const QColor &colour, int count, const QSize &selection);

// Where the magnifier window of `size` goes for the pointer: below right of it, else left of or
// above it, at least 8 pixels from the overlay's top and left.
QRect magnifier_placement(const QPoint &pointer, const QSize &size, const QSize &overlay);

}  // namespace pictrove::overlay
