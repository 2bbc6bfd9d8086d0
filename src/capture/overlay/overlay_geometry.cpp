/*
 * Computes where things lie on the capture overlay: the selection while it is dragged, resized or
 * moved, its handles, the toolbar and the magnifier, along with the magnifier's settings and
 * texts. The functions keep no state; the caller passes in the current rectangle and window size
 * and stores the result. A resize runs from edges_at, whose letters choose the cursor in
 * cursor_for and the sides that resized moves. Right and bottom are computed as position plus
 * size, one past the last pixel, unlike QRect::right() and QRect::bottom().
 */
#include "capture/overlay/overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace pictrove::overlay {

QRect span(const QPoint &origin, const QPoint &current)
{
    const int left = std::min(origin.x(), current.x());
    const int top = std::min(origin.y(), current.y());
    // Built from the differences, since QRect's two-corner constructor would count the last pixel
    // too: (10, 20) and (4, 50) give x 4, y 20, 6 wide, 30 high.
    return QRect(left, top, std::max(origin.x(), current.x()) - left, std::max(origin.y(), current.y()) - top);
}

QPoint clip_corner(const QPoint &point, const QSize &size)
{
    return QPoint(
        std::clamp(point.x(), 0, std::max(0, size.width())), std::clamp(point.y(), 0, std::max(0, size.height())));
}

QRect source_rect(const QRect &rect, double dpr)
{
    // The width is scaled by itself, not taken from the scaled right edge: x 1 and width 1 at 1.5
    // give 1 and 1.
    return QRect(int(rect.x() * dpr), int(rect.y() * dpr), int(rect.width() * dpr), int(rect.height() * dpr));
}

namespace {

// How far the grab band reaches inside across one side: only where the screen border leaves less
// than GRAB pixels of room outside.
int inner_depth(int room, int extent)
{
    // With 4 pixels of room, a side 100 long gets a band of 10, one 20 long gets 5, and one under
    // 4 gets none. The quarter keeps the bands of opposite sides from meeting.
    return room < GRAB ? std::min(GRAB, extent / 4) : 0;
}

}  // namespace

QString edges_at(const QRect &selection, const QSize &window, const QPoint &point)
{
    if (selection.isEmpty())
        return {};
    const int left = selection.x();
    const int top = selection.y();
    const int right = left + selection.width();
    const int bottom = top + selection.height();
    const int depth_left = inner_depth(left, selection.width());
    const int depth_right = inner_depth(window.width() - right, selection.width());
    const int depth_top = inner_depth(top, selection.height());
    const int depth_bottom = inner_depth(window.height() - bottom, selection.height());

    const int x = point.x();
    const int y = point.y();
    // From here on the point is within the selection or its outer band, so the tests below need
    // only the inner limits.
    if (x < left - GRAB || x >= right + GRAB || y < top - GRAB || y >= bottom + GRAB)
        return {};
    QString edges;
    // The horizontal letter comes first because cursor_for compares whole strings such as "lt".
    // With the selection's corner at (100, 100) and room around it, (95, 150) gives "l" and (95,
    // 98) gives "lt"; a point well inside gives nothing.
    if (x < left + depth_left)
        edges += QLatin1Char('l');
    else if (x >= right - depth_right)
        edges += QLatin1Char('r');
    if (y < top + depth_top)
        edges += QLatin1Char('t');
    else if (y >= bottom - depth_bottom)
        edges += QLatin1Char('b');
    return edges;
}

Qt::CursorShape cursor_for(const QString &edges)
{
    if (edges == QLatin1String("lt") || edges == QLatin1String("rb"))
        return Qt::SizeFDiagCursor;
    if (edges == QLatin1String("rt") || edges == QLatin1String("lb"))
        return Qt::SizeBDiagCursor;
    if (edges == QLatin1String("l") || edges == QLatin1String("r"))
        return Qt::SizeHorCursor;
    if (edges == QLatin1String("t") || edges == QLatin1String("b"))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

QRect resized(const QString &edges, const QPoint &start, const QRect &old, const QPoint &position, const QSize &window)
{
    // The offset is measured from the start of the drag and applied to the rectangle of that
    // moment, so old must stay the same throughout a drag or the movement adds up.
    const int dx = position.x() - start.x();
    const int dy = position.y() - start.y();
    const int width = window.width();
    const int height = window.height();
    int left = old.x();
    int top = old.y();
    int right = left + old.width();
    int bottom = top + old.height();
    // The screen border is applied first and the minimum size last, so the minimum wins where they
    // conflict. The corrections further down rely on that order.
    if (edges.contains(QLatin1Char('l')))
        left = std::min(std::max(0, left + dx), right - MIN_RESIZE);
    if (edges.contains(QLatin1Char('r')))
        right = std::max(std::min(width, right + dx), left + MIN_RESIZE);
    if (edges.contains(QLatin1Char('t')))
        top = std::min(std::max(0, top + dy), bottom - MIN_RESIZE);
    if (edges.contains(QLatin1Char('b')))
        bottom = std::max(std::min(height, bottom + dy), top + MIN_RESIZE);
    // The minimum size can push a side over the screen border (a thin selection at the edge):
    // keep the size and move the opposite side instead, so the selection stays on the screen.
    if (left < 0) {
        // A selection from 0 to 5 dragged by its left side gets left = 5 - 8 = -3; shifting both
        // sides by 3 makes it 0 to 8.
        right -= left;
        left = 0;
    }
    if (right > width) {
        // The same at the far border: 995 to 1000 in a window 1000 wide first becomes 995 to 1003,
        // then 992 to 1000. In a window narrower than the minimum, left stops at 0 and the
        // selection is cut to the window.
        left = std::max(0, left - (right - width));
        right = width;
    }
    if (top < 0) {
        bottom -= top;
        top = 0;
    }
    if (bottom > height) {
        top = std::max(0, top - (bottom - height));
        bottom = height;
    }
    return QRect(left, top, right - left, bottom - top);
}

ToolbarPlace toolbar_position(const QRect &selection, const QSize &size, const QSize &window, const QString &last_side)
{
    const int margin = TOOLBAR_MARGIN;
    const int gap = TOOLBAR_MARGIN + HANDLE;
    const int right = selection.x() + selection.width();
    const int bottom = selection.y() + selection.height();
    const auto clamp_x = [&](int x) {
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a toolbar too wide for the window starts at the margin.
        return std::clamp(x, margin, std::max(margin, window.width() - size.width() - margin));
    };
    const auto clamp_y = [&](int y) {
        return std::clamp(y, margin, std::max(margin, window.height() - size.height() - margin));
    };
    // In order of preference. Each place slides along the selection's side to stay in the window
    // but keeps its distance from the selection, so it is mostly that distance the fit test below
    // decides on.
    const ToolbarPlace candidates[] = {
        {QPoint(clamp_x(selection.x()), bottom + gap), BELOW},
        {QPoint(clamp_x(selection.x()), selection.y() - gap - size.height()), ABOVE},
        {QPoint(right + gap, clamp_y(bottom - size.height())), RIGHT},
        {QPoint(selection.x() - gap - size.width(), clamp_y(bottom - size.height())), LEFT},
    };
    const QRect room = QRect(QPoint(0, 0), window).adjusted(margin, margin, -margin, -margin);
    // The first fit is only remembered, because a later candidate may be the side used last. An
    // empty last_side or INSIDE matches no candidate, and the first fit wins.
    const ToolbarPlace *first = nullptr;
    for (const ToolbarPlace &candidate : candidates) {
        if (!room.contains(QRect(candidate.position, size)))
            continue;
        // The side used last wins while it fits: the toolbar does not jump when its width changes.
        if (candidate.side == last_side)
            return candidate;
        if (!first)
            first = &candidate;
    }
    if (first)
        return *first;
    return {QPoint(clamp_x(selection.x() + margin), clamp_y(bottom - size.height() - margin)), INSIDE};
}

QRect moved(const QRect &old, const QPoint &delta, const QSize &window)
{
    // A selection wider than the window is placed at 0 and keeps its width.
    const int left = std::clamp(old.x() + delta.x(), 0, std::max(0, window.width() - old.width()));
    const int top = std::clamp(old.y() + delta.y(), 0, std::max(0, window.height() - old.height()));
    return QRect(QPoint(left, top), old.size());
}

QList<QPair<QString, QRect>> handle_rects(const QRect &selection, const QSize &window)
{
    // A selection starting at x 3 would put its left handles at -5, so they move to 0 and overlap
    // it.
    const int left = std::max(0, selection.x() - HANDLE);
    const int right = std::min(window.width() - HANDLE, selection.x() + selection.width());
    const int top = std::max(0, selection.y() - HANDLE);
    const int bottom = std::min(window.height() - HANDLE, selection.y() + selection.height());
    const QPoint centre = selection.center();
    const int middle_x = centre.x() - HANDLE / 2;
    const int middle_y = centre.y() - HANDLE / 2;
    const QSize side(HANDLE, HANDLE);
    return {
        {QStringLiteral("lt"), QRect(QPoint(left, top), side)},
        {QStringLiteral("rt"), QRect(QPoint(right, top), side)},
        {QStringLiteral("lb"), QRect(QPoint(left, bottom), side)},
        {QStringLiteral("rb"), QRect(QPoint(right, bottom), side)},
        {QStringLiteral("t"), QRect(QPoint(middle_x, top), side)},
        {QStringLiteral("b"), QRect(QPoint(middle_x, bottom), side)},
        {QStringLiteral("l"), QRect(QPoint(left, middle_y), side)},
        {QStringLiteral("r"), QRect(QPoint(right, middle_y), side)},
    };
}

QString size_text(const QSize &size)
{
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

int loaded_pixel_count(qint64 stored)
{
    // Clamped while still 64 bits wide, so a huge stored number cannot wrap when narrowed. Both
    // limits are odd, so raising an even count by one stays within them.
    int count = int(std::clamp<qint64>(stored, MIN_PIXEL_COUNT, MAX_PIXEL_COUNT));
    if (count % 2 == 0)
        ++count;
    return count;
}

int loaded_zoom(qint64 stored)
{
    return int(std::clamp<qint64>(stored, MIN_ZOOM, MAX_LOADED_ZOOM));
}

int stepped_pixel_count(int count, int step)
{
    // Steps of two keep an odd count odd, and so do the odd limits: 35 stepped up remains 35.
    return std::clamp(count + 2 * step, MIN_PIXEL_COUNT, MAX_PIXEL_COUNT);
}

int stepped_zoom(int zoom, int step)
{
    const int steps = int(std::size(ZOOM_STEPS));
    int closest = 0;
    for (int i = 1; i < steps; ++i) {
        // The strict comparison keeps the earlier, smaller entry on a tie: zoom 5 counts as 4, so
        // one step up gives 6. A loaded zoom of 256 counts as 32, and one step down gives 24.
        if (std::abs(ZOOM_STEPS[i] - zoom) < std::abs(ZOOM_STEPS[closest] - zoom))
            closest = i;
    }
    return ZOOM_STEPS[std::clamp(closest + step, 0, steps - 1)];
}

QPoint picture_pixel(const QPointF &pointer, double dpr, const QSize &picture)
{
    // A pointer on picture pixel 1003 at 1.25 is reported at 802.4, which gives back 1002.99…
    const auto pixel = [dpr](double logical) { return int(std::floor(logical * dpr + 1e-6)); };
    // The last valid index is size - 1. An empty picture yields (0, 0), which is not a pixel of
    // it, so the caller has to rule that out before reading a colour.
    return QPoint(std::clamp(pixel(pointer.x()), 0, std::max(0, picture.width() - 1)),
        std::clamp(pixel(pointer.y()), 0, std::max(0, picture.height() - 1)));
}

QString colour_text(const QColor &colour, bool rgb_format)
{
    if (rgb_format)
        return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
    // HexRgb leaves out the alpha value.
    return colour.name(QColor::HexRgb).toUpper();
}

MagnifierTexts magnifier_texts(const QPoint &pixel, const QColor &colour, int count, const QSize &selection)
{
    MagnifierTexts texts;
    texts.position = QStringLiteral("X: %1  Y: %2").arg(pixel.x()).arg(pixel.y());
    texts.grid = QStringLiteral("%1×%1").arg(count);
    texts.colour = QStringLiteral("%1  (%2, %3, %4)")
                       .arg(colour_text(colour, false))
                       .arg(colour.red())
                       .arg(colour.green())
                       .arg(colour.blue());
    // Without a selection the text stays empty.
    if (!selection.isEmpty())
        texts.selection = QStringLiteral("Auswahl: ") + size_text(selection);
    return texts;
}

QRect magnifier_placement(const QPoint &pointer, const QSize &size, const QSize &overlay)
{
    constexpr int OFFSET = 18;
    constexpr int MARGIN = 8;
    int x = pointer.x() + OFFSET;
    int y = pointer.y() + OFFSET;
    // With a pointer at 1900, a magnifier 200 wide and an overlay of 1920, the right side would
    // reach 2118, past 1912, so x becomes 1900 - 18 - 200 = 1682. The vertical axis flips
    // independently.
    if (x + size.width() > overlay.width() - MARGIN)
        x = pointer.x() - OFFSET - size.width();
    // Comes after the flip, so where neither side has room the left margin is kept and the window
    // may run past the right edge.
    if (x < MARGIN)
        x = MARGIN;
    if (y + size.height() > overlay.height() - MARGIN)
        y = pointer.y() - OFFSET - size.height();
    if (y < MARGIN)
        y = MARGIN;
    return QRect(QPoint(x, y), size);
}

}  // namespace pictrove::overlay
