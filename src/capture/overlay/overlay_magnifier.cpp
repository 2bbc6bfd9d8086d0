// The magnifier that follows the pointer on the frozen picture: its settings (shared by every
// overlay of the group and remembered in the settings store), the colour copy and its painting.
#include "capture/overlay/screen_overlay.h"

#include "capture/overlay/overlay_drawing.h"

#include "core/config.h"
#include "platform/clipboard.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace pictrove {

// What the magnifier shows for one pointer position, and how large it is.
struct MagnifierLayout {
    QPoint pixel;
    QColor colour;
    int count = 0;  // n: picture pixels per side
    int half = 0;
    int zoom = 0;  // z: screen pixels per picture pixel
    int grid = 0;  // n × z
    overlay::MagnifierTexts texts;
    int content_width = 0;
    QSize size;
};

namespace {

const QString SHOW_MAGNIFIER = QStringLiteral("show_magnifier");
const QString MAGNIFIER_GRID = QStringLiteral("magnifier_grid");
const QString MAGNIFIER_ZOOM = QStringLiteral("magnifier_zoom");
const QString MAGNIFIER_PIXEL_COUNT = QStringLiteral("magnifier_pixel_count");
const QString COPY_HINT = QStringLiteral("C: Kopieren");
const QString COPIED = QStringLiteral("✓ Kopiert: ");

constexpr int PAD = 6;
constexpr int SWATCH = 11;

const QColor WINDOW_FILL(13, 17, 23, 240);
const QColor GRID_FILL(20, 20, 20);
const QColor GRID_LINE(0, 0, 0, 75);
const QColor CROSSHAIR(53, 200, 240, 160);
const QColor CELL_SHADOW(0, 0, 0, 220);
const QColor GRID_BORDER(80, 95, 110, 180);
const QColor SWATCH_OUTLINE(255, 255, 255, 180);
const QColor POSITION_TEXT(0xe6, 0xee, 0xf2);
const QColor COLOUR_TEXT(0xa0, 0xb0, 0xba);
const QColor HINT_TEXT(0x6b, 0x80, 0x90);

MagnifierLayout layout_magnifier(const QImage &image, const QPointF &pointer, double dpr, int count, int zoom,
    const QSize &selection, const QFontMetrics &metrics)
{
    MagnifierLayout m;
    m.pixel = overlay::picture_pixel(pointer, dpr, image.size());
    m.colour = image.pixelColor(m.pixel);
    m.count = count;
    m.half = count / 2;
    m.zoom = zoom;
    m.grid = count * zoom;
    m.texts = overlay::magnifier_texts(m.pixel, m.colour, count, selection);

    const int info_width =
        std::max({metrics.horizontalAdvance(m.texts.position) + metrics.horizontalAdvance(m.texts.grid) + 24,
            metrics.horizontalAdvance(m.texts.colour) + metrics.horizontalAdvance(COPY_HINT) + 36,
            m.texts.selection.isEmpty() ? 0 : metrics.horizontalAdvance(m.texts.selection) + 16});
    m.content_width = std::max(m.grid, info_width);
    const int info_height = m.texts.selection.isEmpty() ? 34 : 48;
    m.size = QSize(m.content_width + 2 * PAD, PAD + m.grid + PAD + info_height + PAD);
    return m;
}

// The n × n picture pixels as sharp blocks on the dark fill (near the picture's border the
// missing cells stay dark).
void paint_cells(QPainter &painter, const QImage &image, const MagnifierLayout &m, const QPoint &grid_origin)
{
    const int gx = grid_origin.x();
    const int gy = grid_origin.y();
    const int z = m.zoom;
    painter.fillRect(QRect(gx, gy, m.grid, m.grid), GRID_FILL);
    const QRect wanted(m.pixel.x() - m.half, m.pixel.y() - m.half, m.count, m.count);
    const QRect source = wanted.intersected(image.rect());
    if (!source.isEmpty()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QRect target(gx + (source.x() - wanted.x()) * z, gy + (source.y() - wanted.y()) * z, source.width() * z,
            source.height() * z);
        painter.drawImage(target, image, source);
    }
}

// The grid lines, the crosshair, the frame of the centre cell and the grid's border, with the
// grid's top-left at (0, 0). They reach one pixel beyond the grid on the right and bottom.
void paint_marks(QPainter &painter, const MagnifierLayout &m, bool with_grid)
{
    const int z = m.zoom;
    if (with_grid && z >= 3) {
        for (int i = 1; i < m.count; ++i) {
            overlay::vertical_line(painter, i * z, 0, m.grid - 1, GRID_LINE);
            overlay::horizontal_line(painter, 0, m.grid - 1, i * z, GRID_LINE);
        }
    }
    const int ox = m.half * z;
    const int oy = m.half * z;
    const int mid = z / 2;
    overlay::horizontal_line(painter, 0, ox, oy + mid, CROSSHAIR);
    overlay::horizontal_line(painter, ox + z, m.grid, oy + mid, CROSSHAIR);
    overlay::vertical_line(painter, ox + mid, 0, oy, CROSSHAIR);
    overlay::vertical_line(painter, ox + mid, oy + z, m.grid, CROSSHAIR);

    overlay::outline(painter, QRect(ox - 1, oy - 1, z + 1, z + 1), CELL_SHADOW);
    overlay::outline(painter, QRect(ox, oy, z, z), QColor(ACCENT));
    overlay::outline(painter, QRect(0, 0, m.grid, m.grid), GRID_BORDER);
}

// A transparent picture of `size` logical pixels at `ratio`, painted by `paint`.
template <typename F> QImage painted(const QSize &size, double ratio, F &&paint)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter);
    return image;
}

// Position and grid size; the colour with its swatch and the copy hint, or the copy feedback;
// the selection's size while dragging.
void paint_info(QPainter &painter, const MagnifierLayout &m, const QRect &window, int info_top,
    const QFontMetrics &metrics, const QString &feedback)
{
    const int text_x = window.x() + PAD + 2;
    const int right = window.x() + window.width() - PAD - 2;
    const int ascent = metrics.ascent();
    const int line_height = metrics.height();

    const int baseline_1 = info_top + ascent;
    painter.setPen(POSITION_TEXT);
    painter.drawText(text_x, baseline_1, m.texts.position);
    painter.setPen(QColor(ACCENT));
    painter.drawText(right - metrics.horizontalAdvance(m.texts.grid), baseline_1, m.texts.grid);

    const int top_2 = info_top + line_height + 4;
    const int baseline_2 = top_2 + ascent - 1;
    if (!feedback.isEmpty()) {
        painter.setPen(QColor(ACCENT));
        painter.drawText(text_x, baseline_2, COPIED + feedback);
    } else {
        painter.fillRect(QRect(text_x, top_2, SWATCH, SWATCH), m.colour);
        overlay::outline(painter, QRect(text_x, top_2, SWATCH, SWATCH), SWATCH_OUTLINE);
        painter.setPen(COLOUR_TEXT);
        painter.drawText(text_x + SWATCH + 6, baseline_2, m.texts.colour);
        painter.setPen(HINT_TEXT);
        painter.drawText(right - metrics.horizontalAdvance(COPY_HINT), baseline_2, COPY_HINT);
    }

    if (!m.texts.selection.isEmpty()) {
        const int top_3 = top_2 + line_height + 3;
        painter.setPen(QColor(ACCENT));
        painter.drawText(text_x, top_3 + ascent, m.texts.selection);
    }
}

}  // namespace

void ScreenOverlay::load_magnifier_settings()
{
    if (!config_)
        return;
    show_magnifier_ = config_->flag(SHOW_MAGNIFIER, true);
    magnifier_grid_ = config_->flag(MAGNIFIER_GRID, true);
    magnifier_zoom_ = overlay::loaded_zoom(config_->number(MAGNIFIER_ZOOM, 8));
    magnifier_pixel_count_ = overlay::loaded_pixel_count(config_->number(MAGNIFIER_PIXEL_COUNT, 15));
}

template <typename F> void ScreenOverlay::for_each_in_group(F &&apply)
{
    for (const QPointer<ScreenOverlay> &overlay : group_->overlays) {
        if (overlay) {
            apply(*overlay);
            overlay->update();
        }
    }
}

void ScreenOverlay::adjust_magnifier_pixel_count(int step)
{
    const int count = overlay::stepped_pixel_count(magnifier_pixel_count_, step);
    if (count == magnifier_pixel_count_)
        return;
    if (config_)
        config_->set(MAGNIFIER_PIXEL_COUNT, count);
    for_each_in_group([count](ScreenOverlay &overlay) { overlay.magnifier_pixel_count_ = count; });
}

void ScreenOverlay::adjust_magnifier_zoom(int step)
{
    const int zoom = overlay::stepped_zoom(magnifier_zoom_, step);
    if (config_)
        config_->set(MAGNIFIER_ZOOM, zoom);
    for_each_in_group([zoom](ScreenOverlay &overlay) { overlay.magnifier_zoom_ = zoom; });
}

void ScreenOverlay::toggle_magnifier()
{
    const bool shown = !show_magnifier_;
    if (config_)
        config_->set(SHOW_MAGNIFIER, shown);
    for_each_in_group([shown](ScreenOverlay &overlay) { overlay.show_magnifier_ = shown; });
}

void ScreenOverlay::copy_magnifier_color(bool rgb_format)
{
    if (!cursor_pos_ || image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return;
    const QPoint pixel = overlay::picture_pixel(*cursor_pos_, dpr(), image_.size());
    const QString text = overlay::colour_text(image_.pixelColor(pixel), rgb_format);
    ClipboardManager().set_clipboard_async(text, this, [](bool) {});
    copied_feedback_ = text;
    update(magnifier_rect_.adjusted(-2, -2, 2, 2));
    // The overlay is the timer's context: a feedback still pending when it closes never fires.
    QTimer::singleShot(FEEDBACK_MS, this, [this] { guarded([this] { clear_copied_feedback(); }); });
}

void ScreenOverlay::clear_copied_feedback()
{
    copied_feedback_.clear();
    update(magnifier_rect_.adjusted(-2, -2, 2, 2));
}

void ScreenOverlay::update_magnifier()
{
    if (!show_magnifier_)
        return;  // nothing on the screen follows the pointer
    update(magnifier_change());
}

// Where the magnifier was and where it goes for the current pointer and selection: all that a
// pointer move changes of it. (A 4K screen repaints a few hundred thousand pixels, not millions.)
QRegion ScreenOverlay::magnifier_change() const
{
    QRegion region(magnifier_rect_.adjusted(-2, -2, 2, 2));
    if (show_magnifier_ && !annotating())
        region += magnifier_window().adjusted(-2, -2, 2, 2);
    return region;
}

MagnifierLayout ScreenOverlay::magnifier_layout() const
{
    const QRect chosen = selection();
    const QSize selection_size = chosen.isEmpty() ? QSize() : source_rect(chosen).size();
    return layout_magnifier(image_, *cursor_pos_, dpr(), magnifier_pixel_count_, magnifier_zoom_, selection_size,
        QFontMetrics(overlay::sized(font(), 8)));
}

QRect ScreenOverlay::magnifier_window() const
{
    if (!cursor_pos_ || image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return {};
    return overlay::magnifier_placement(cursor_pos_->toPoint(), magnifier_layout().size, size());
}

void ScreenOverlay::paint_magnifier(QPainter &painter)
{
    if (!cursor_pos_ || vanishing_ || waiting_ || image_.isNull() || image_.width() <= 0 || image_.height() <= 0)
        return;
    const MagnifierLayout m = magnifier_layout();
    const QRect window = overlay::magnifier_placement(cursor_pos_->toPoint(), m.size, size());
    magnifier_rect_ = window;
    const double ratio = painter.device()->devicePixelRatioF();

    // What does not follow the pointer is painted once and kept: a pen or a translucent fill on
    // a scaled screen is slow per line, a kept picture is put on the screen in one go.
    if (magnifier_frame_.isNull() || magnifier_frame_.size() != (window.size() + QSize(2, 2)) * ratio) {
        magnifier_frame_ = painted(window.size() + QSize(2, 2), ratio, [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(QColor(ACCENT), 1));
            p.setBrush(WINDOW_FILL);
            p.drawRoundedRect(QRect(QPoint(1, 1), window.size()), 4, 4);
        });
    }
    const QString marks_key = QStringLiteral("%1 %2 %3 %4").arg(m.count).arg(m.zoom).arg(magnifier_grid_).arg(ratio);
    if (marks_key != magnifier_marks_key_) {
        magnifier_marks_key_ = marks_key;
        magnifier_marks_ =
            painted(QSize(m.grid + 1, m.grid + 1), ratio, [&](QPainter &p) { paint_marks(p, m, magnifier_grid_); });
    }

    painter.drawImage(window.topLeft() - QPoint(1, 1), magnifier_frame_);
    const QPoint grid_origin(window.x() + PAD + (m.content_width - m.grid) / 2, window.y() + PAD);
    paint_cells(painter, image_, m, grid_origin);
    painter.drawImage(grid_origin, magnifier_marks_);

    const QFont previous = painter.font();
    const QFont font_8 = overlay::sized(font(), 8);
    painter.setFont(font_8);
    paint_info(painter, m, window, grid_origin.y() + m.grid + PAD, QFontMetrics(font_8), copied_feedback_);
    painter.setFont(previous);
}

}  // namespace pictrove
