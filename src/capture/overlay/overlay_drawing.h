// Thin lines drawn as filled rectangles: on a scaled screen a pen line goes through the stroker,
// which costs tens of microseconds a line; a filled rectangle of the same pixels costs almost
// nothing. Each covers what an aliased pen of width 1 covers.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace pictrove::overlay {

// The family of `font` at `points`, nothing else of it.
inline QFont sized(const QFont &font, int points)
{
    QFont result(font.family());
    result.setPointSize(points);
    return result;
}

// Like drawLine from (x1, y) to (x2, y), both ends included.
inline void horizontal_line(QPainter &painter, int x1, int x2, int y, const QColor &colour)
{
    painter.fillRect(QRect(std::min(x1, x2), y, std::abs(x2 - x1) + 1, 1), colour);
}

// Like drawLine from (x, y1) to (x, y2), both ends included.
inline void vertical_line(QPainter &painter, int x, int y1, int y2, const QColor &colour)
{
    painter.fillRect(QRect(x, std::min(y1, y2), 1, std::abs(y2 - y1) + 1), colour);
}

// Like drawRect of `rect` with a pen of width 1 and no brush: the columns x … x + width and the
// rows y … y + height, every pixel once.
inline void outline(QPainter &painter, const QRect &rect, const QColor &colour)
{
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    painter.fillRect(QRect(x, y, w + 1, 1), colour);
    if (h > 0)
        painter.fillRect(QRect(x, y + h, w + 1, 1), colour);
    if (h > 1) {
        painter.fillRect(QRect(x, y + 1, 1, h - 1), colour);
        if (w > 0)
            painter.fillRect(QRect(x + w, y + 1, 1, h - 1), colour);
    }
}

}  // namespace pictrove::overlay
