/*
 * Draws the tool and undo/redo icons as vector strokes at run time, in theme colours. The public
 * functions pass a drawing callback to draw_icon, which prepares the pixmap, pen and painter, and
 * they collect one pixmap per button state into a QIcon. Shapes are given in an 18 x 18 square,
 * whatever the pixel density behind it.
 */
#include "editor/tool_icons.h"

#include "editor/tools.h"
#include "theme/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pictrove::editor {

namespace {

constexpr int LOGICAL_SIZE = 18;
constexpr int PIXEL_RATIO = 2;
// In logical units, so a stroke covers 3.2 device pixels at ratio 2.
constexpr double PEN_WIDTH = 1.6;

// A transparent 36 x 36 pixmap seen as 18 x 18, with an antialiased painter and the icon pen.
template <typename Draw> QPixmap draw_icon(const QColor &color, Draw draw)
{
    QPixmap pixmap(LOGICAL_SIZE * PIXEL_RATIO, LOGICAL_SIZE * PIXEL_RATIO);
    // Must be set before the painter opens, which then maps the 18-unit coordinates onto the 36
    // pixels.
    pixmap.setDevicePixelRatio(PIXEL_RATIO);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(color, PEN_WIDTH, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, color);
    painter.end();
    return pixmap;
}

void line(QPainter &p, double x1, double y1, double x2, double y2)
{
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void draw_tool(QPainter &p, const QColor &color, const QString &tool)
{
    // A name that matches no branch draws nothing and leaves the icon transparent.
    if (tool == MOVE) {
        line(p, 9, 2, 9, 16);
        line(p, 2, 9, 16, 9);
        line(p, 9, 2, 7, 4.5);
        line(p, 9, 2, 11, 4.5);
        line(p, 9, 16, 7, 13.5);
        line(p, 9, 16, 11, 13.5);
        line(p, 2, 9, 4.5, 7);
        line(p, 2, 9, 4.5, 11);
        line(p, 16, 9, 13.5, 7);
        line(p, 16, 9, 13.5, 11);
    } else if (tool == PEN) {
        QPainterPath path(QPointF(3, 15));
        path.lineTo(4, 11);
        path.lineTo(12.5, 2.5);
        path.lineTo(15.5, 5.5);
        path.lineTo(7, 14);
        path.closeSubpath();
        p.drawPath(path);
        line(p, 10.5, 4.5, 13.5, 7.5);
    } else if (tool == ARROW) {
        line(p, 3.5, 14.5, 14.5, 3.5);
        // The barbs run straight left and straight down from the tip at (14.5, 3.5), 6 units each,
        // which suits a shaft at 45 degrees.
        line(p, 14.5, 3.5, 8.5, 3.5);
        line(p, 14.5, 3.5, 14.5, 9.5);
    } else if (tool == RECT) {
        p.drawRect(QRectF(3, 4.5, 12, 9));
    } else if (tool == STEP) {
        // With half the pen width the ring reaches from 1.7 to 16.3, inside the square.
        p.drawEllipse(QPointF(9, 9), 6.5, 6.5);
        QFont font = p.font();
        font.setBold(true);
        font.setPointSize(7);
        p.setFont(font);
        p.drawText(QRectF(3, 3, 12, 12), Qt::AlignCenter, QStringLiteral("1"));
    } else if (tool == TEXT) {
        line(p, 3.5, 4, 14.5, 4);
        line(p, 9, 4, 9, 15);
        line(p, 6.5, 15, 11.5, 15);
    } else if (tool == REDACT) {
        // The cells lie 0.5 apart, so an outline 1.6 wide would run them together; they are filled
        // only.
        p.setPen(Qt::NoPen);
        // Three cells of 4 with gaps of 0.5 span 2.5 to 15.5, which leaves the same margin on both
        // sides.
        const double cells[] = {2.5, 7, 11.5};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                // Corners and centre full, the middles of the edges faint: a checker.
                QColor fill = color;
                fill.setAlpha((row + column) % 2 == 0 ? 255 : 120);
                p.setBrush(fill);
                p.drawRoundedRect(QRectF(cells[column], cells[row], 4, 4), 0.8, 0.8);
            }
        }
    }
}

void draw_history(QPainter &p, bool redo)
{
    if (redo) {
        // Mirrored about the middle of the square.
        p.translate(LOGICAL_SIZE, 0);
        // The scale applies to a point before the translation, so x becomes 18 - x and the arrow
        // tip moves from 4 to 14. In the opposite order the drawing would fall outside the pixmap.
        p.scale(-1, 1);
    }
    QPainterPath path(QPointF(4, 7));
    path.lineTo(11, 7);
    path.cubicTo(QPointF(17, 7), QPointF(17, 15), QPointF(11, 15));
    path.lineTo(7, 15);
    p.drawPath(path);
    // Both head strokes start at (4, 7), where the path begins, so the arrow points back along its
    // upper arm.
    line(p, 4, 7, 7, 4);
    line(p, 4, 7, 7, 10);
}

}  // namespace

QIcon tool_icon(const QString &tool)
{
    QIcon icon;
    // Capturing the name by reference is enough, because draw_icon calls the callback before it
    // returns.
    const auto paint = [&tool](QPainter &p, const QColor &color) { draw_tool(p, color, tool); };
    icon.addPixmap(draw_icon(QColor(theme::MUTED), paint), QIcon::Normal, QIcon::Off);
    // The On state is what a checked tool button shows, so the active tool stands out by colour
    // alone.
    icon.addPixmap(draw_icon(QColor(theme::SAFELIGHT), paint), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon history_icon(bool redo)
{
    QIcon icon;
    // The colour argument goes unused, since the pen draw_icon has set already carries it and
    // nothing here is filled.
    const auto paint = [redo](QPainter &p, const QColor &) { draw_history(p, redo); };
    icon.addPixmap(draw_icon(QColor(theme::PAPER), paint), QIcon::Normal);
    icon.addPixmap(draw_icon(QColor(theme::LINE), paint), QIcon::Disabled);
    return icon;
}

}  // namespace pictrove::editor
