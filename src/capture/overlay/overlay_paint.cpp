// Painting the overlay, layer by layer, each layer one small helper; and the handle layer.
#include "capture/overlay/screen_overlay.h"

#include "capture/overlay/overlay_drawing.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace pictrove {

namespace {

const QString BANNER =
    QStringLiteral("Bereich aufziehen. Mausrad: Raster, C: Farbe kopieren, M: Lupe an/aus, Esc: Abbrechen.");
const QColor BOX_FILL(8, 10, 12, 220);
const QColor BANNER_FILL(8, 10, 12, 225);
const QColor TEXT(0xe6, 0xee, 0xf2);
const QColor HANDLE_OUTLINE(8, 10, 12, 200);
constexpr int HINT_MAX_WIDTH = 900;

// A text box with rounded corners and the text centred in it.
void paint_text_box(QPainter &painter, const QRect &box, const QColor &fill, int radius, const QString &text, int flags)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    if (radius > 0)
        painter.drawRoundedRect(box, radius, radius);
    else
        painter.drawRect(box);
    painter.setPen(TEXT);
    painter.drawText(box, flags, text);
}

}  // namespace

// The order of the layers matters: picture, veil, the selection shown clear again over the veil,
// then the labels and the magnifier on top. Qt clips to the region given to update(), so layers
// drawn whole still touch only what changed.
void ScreenOverlay::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    if (vanishing_ || waiting_) {
        // Source mode writes the transparent pixels as they are; normal blending of a transparent
        // fill would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, Qt::transparent);
        return;
    }
    const QRect chosen = selection();
    // Outside the selection everything is veiled, also on the screens that hold none.
    const bool dimmed = !chosen.isEmpty() || group_->any_selection();
    if (!live_)
        paint_picture(painter, area);
    paint_veil(painter, area, dimmed);
    if (!chosen.isEmpty()) {
        paint_selection(painter, chosen);
        paint_size_label(painter, chosen);
        if (annotating())
            paint_hint(painter);
    } else if (!annotating()) {
        paint_banner(painter);
    }
    // Painting also records the place in magnifier_rect_, which magnifier_change() needs to
    // repaint where the magnifier was.
    if (!annotating() && show_magnifier_ && cursor_pos_)
        paint_magnifier(painter);
}

// The frozen picture under `area`, pixel for pixel (scaled only when the picture's density is
// not the screen's).
void ScreenOverlay::paint_picture(QPainter &painter, const QRect &area) const
{
    if (pixmap_.isNull() || width() <= 0 || height() <= 0)
        return;
    // A 2880 pixel wide pixmap on a 1920 wide overlay gives 1.5, so an area at x 100, 200 wide,
    // reads from x 150, 300 wide. The guard above keeps the division from meeting a zero size.
    const double sx = double(pixmap_.width()) / width();
    const double sy = double(pixmap_.height()) / height();
    painter.drawPixmap(
        QRectF(area), pixmap_, QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy));
}

void ScreenOverlay::paint_veil(QPainter &painter, const QRect &area, bool dimmed) const
{
    if (dimmed)
        painter.fillRect(area, QColor(0, 0, 0, DIM));
    else if (live_)
        painter.fillRect(area, QColor(0, 0, 0, 1));  // clear to the eye, but it takes the pointer
}

void ScreenOverlay::paint_selection(QPainter &painter, const QRect &chosen) const
{
    // With no frozen picture to redraw, the veil is erased to leave a hole. The mode has to go
    // back to SourceOver, or the outline and everything painted later would erase too.
    if (live_) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(chosen, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        paint_picture(painter, chosen);
    }
    // An outline reaches one pixel beyond its rectangle on the right and bottom; shrinking it
    // keeps the border within the selection.
    overlay::outline(painter, chosen.adjusted(0, 0, -1, -1), QColor(ACCENT));
}

// Painting and repaint_selection_change() both take the label's place from here, so an old label
// is repainted exactly where it was drawn.
QRect ScreenOverlay::size_label_rect(const QRect &chosen) const
{
    if (chosen.isEmpty())
        return {};
    const QFontMetrics metrics(overlay::sized(font(), 9));
    // The text gives the size in picture pixels, which differs from the logical size on a scaled
    // screen.
    QRect box = metrics.boundingRect(overlay::size_text(source_rect(chosen).size())).adjusted(-6, -3, 6, 3);
    // A 20 pixel high box is lifted by 24: a selection at y 100 gets its label at 76, one at y 10
    // at 0, overlapping the selection. While annotating, HANDLE more leaves room for the handles.
    const int lift = box.height() + 4 + (annotating() ? HANDLE : 0);
    box.moveTopLeft(QPoint(chosen.x(), std::max(0, chosen.y() - lift)));
    return box;
}

void ScreenOverlay::paint_size_label(QPainter &painter, const QRect &chosen) const
{
    painter.setFont(overlay::sized(font(), 9));
    paint_text_box(
        painter, size_label_rect(chosen), BOX_FILL, 0, overlay::size_text(source_rect(chosen).size()), Qt::AlignCenter);
}

void ScreenOverlay::paint_banner(QPainter &painter) const
{
    const QFont font_10 = overlay::sized(font(), 10);
    painter.setFont(font_10);
    QRect box = QFontMetrics(font_10).boundingRect(BANNER).adjusted(-12, -6, 12, 6);
    box.moveTopLeft(QPoint((width() - box.width()) / 2, 24));
    paint_text_box(painter, box, BANNER_FILL, 3, BANNER, Qt::AlignCenter);
}

void ScreenOverlay::paint_hint(QPainter &painter) const
{
    if (hint_.isEmpty())
        return;
    const QFont font_9 = overlay::sized(font(), 9);
    painter.setFont(font_9);
    // A 1920 wide overlay wraps at 900, an 800 wide one at 760, and one under 41 still gets a
    // width of 1.
    const int wrap = std::max(1, std::min(HINT_MAX_WIDTH, width() - 40));
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    // The huge height lets the wrapped text grow freely; the result is the box it really needs,
    // plus padding.
    QRect box = QFontMetrics(font_9).boundingRect(QRect(0, 0, wrap, 100000), flags, hint_).adjusted(-12, -6, 12, 6);
    box.moveTopLeft(QPoint((width() - box.width()) / 2, 16));
    paint_text_box(painter, box, BANNER_FILL, 3, hint_, Qt::AlignCenter | Qt::TextWordWrap);
}

void ScreenOverlay::set_hint(const QString &text)
{
    hint_ = text;
    // The old and new boxes can differ in size, so the whole overlay is repainted.
    update();
}

void ScreenOverlay::paint_handles(QPainter &painter) const
{
    // The layer starts at the overlay's top-left corner, so selection coordinates fit its painter
    // unchanged.
    const QRect chosen = selection();
    if (chosen.isEmpty())
        return;
    for (const auto &handle : overlay::handle_rects(chosen, size())) {
        const QRect square = handle.second.adjusted(0, 0, -1, -1);
        painter.fillRect(square, QColor(ACCENT));
        overlay::outline(painter, square, HANDLE_OUTLINE);
    }
}

HandleLayer::HandleLayer(ScreenOverlay *overlay) : QWidget(overlay), overlay_(overlay)
{
    // Presses on a handle must reach the widgets below, since the overlay itself does the
    // resizing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(overlay->rect());
}

void HandleLayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    overlay_->paint_handles(painter);
}

}  // namespace pictrove
