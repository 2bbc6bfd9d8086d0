/*
 * Builds three widgets that keep themselves consistent and report changes by signal. In the size
 * control the spin box holds the value: slider moves, setValue and step end up there, and its
 * change signal is passed on as the control's own. The colour button routes swatch clicks and the
 * colour dialog through set_color, which stores, redraws and announces in that order. The option
 * pages hide and show their children in one layout and tell the enclosing widgets when the size
 * they need may have changed.
 */
#include "editor/panel_widgets.h"

#include "editor/tools.h"
#include "theme/theme.h"

#include <QColorDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace pictrove::editor {

// ---------------------------------------------------------------------------------------------
// SizeControl

int size_step(int value)
{
    // The floor of 1 keeps small values moving: at 4, 0.48 rounds to 0 and becomes 1, while at 40,
    // 4.8 rounds to 5.
    return std::max(1, int(std::lround(0.12 * value)));
}

SizeControl::SizeControl(
    int minimum, int maximum, int value, const QString &suffix, const QString &tooltip, QWidget *parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal, this)), spin_(new QSpinBox(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    slider_->setRange(minimum, maximum);
    slider_->setFixedWidth(SLIDER_WIDTH);
    slider_->setToolTip(tooltip);
    spin_->setRange(minimum, maximum);
    spin_->setSuffix(suffix);
    spin_->setFixedWidth(SPIN_WIDTH);
    spin_->setToolTip(tooltip);
    spin_->setValue(value);
    // The slider takes the value after the spin box has clamped it, so both start equal. No signal
    // is connected yet, so construction announces nothing.
    slider_->setValue(spin_->value());
    row->addWidget(slider_);
    row->addWidget(spin_);
    // The two setters call each other, but the loop ends because neither box emits when its value
    // stays the same. Forwarding from the spin box alone reports a slider move once.
    connect(slider_, &QSlider::valueChanged, spin_, &QSpinBox::setValue);
    connect(spin_, &QSpinBox::valueChanged, slider_, &QSlider::setValue);
    connect(spin_, &QSpinBox::valueChanged, this, &SizeControl::valueChanged);
}

int SizeControl::value() const
{
    return spin_->value();
}

void SizeControl::setValue(int value)
{
    spin_->setValue(value);
}

void SizeControl::step(int steps)
{
    // The step size is taken once from the starting value: at 50, three steps add 3 * 6 and give
    // 68. Steps up and down need not cancel: 50 goes down to 44, then up by 5 to 49. The 64-bit
    // sum keeps a large step count from overflowing before the clamp.
    const qint64 wanted = qint64(value()) + qint64(steps) * size_step(value());
    setValue(int(std::clamp<qint64>(wanted, minimum(), maximum())));
}

int SizeControl::minimum() const
{
    return spin_->minimum();
}

int SizeControl::maximum() const
{
    return spin_->maximum();
}

// ---------------------------------------------------------------------------------------------
// ColorButton

ColorButton::ColorButton(const QString &color, const QString &title, QWidget *parent)
    : QToolButton(parent), color_(color), title_(title)
{
    // An invalid colour string falls back to the first swatch, so color_ starts out usable. It is
    // assigned directly, without colorChanged.
    if (!color_.isValid())
        color_ = QColor(SWATCHES.front());
    setObjectName(QStringLiteral("colorButton"));
    setToolTip(QStringLiteral("Farbe"));
    setFixedSize(34, 28);
    setPopupMode(QToolButton::InstantPopup);
    setIconSize(QSize(18, 18));

    auto *menu = new QMenu(this);
    auto *grid_host = new QWidget(menu);
    auto *grid = new QGridLayout(grid_host);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    for (qsizetype i = 0; i < SWATCHES.size(); ++i) {
        const QString hex = SWATCHES[i];
        auto *swatch = new QToolButton(grid_host);
        swatch->setObjectName(QStringLiteral("swatch"));
        swatch->setToolTip(hex);
        swatch->setFixedSize(SWATCH_SIZE, SWATCH_SIZE);
        swatch->setStyleSheet(QStringLiteral("QToolButton#swatch { background: %1; border: 1px solid %2; padding: 0; }"
                                             "QToolButton#swatch:hover { border: 2px solid %3; }")
                                  .arg(hex, theme::LINE, theme::SAFELIGHT));
        // A click on a widget embedded in a menu does not close the menu by itself. It is closed
        // before the colour is set, so receivers of colorChanged run after that.
        connect(swatch, &QToolButton::clicked, this, [this, menu, hex] {
            menu->close();
            set_color(QColor(hex));
        });
        // Fills row by row: with 6 columns, index 7 lands in row 1, column 1.
        grid->addWidget(swatch, int(i / SWATCH_COLUMNS), int(i % SWATCH_COLUMNS));
        swatches_.append(swatch);
    }
    auto *grid_action = new QWidgetAction(menu);
    grid_action->setDefaultWidget(grid_host);
    menu->addAction(grid_action);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Weitere Farben …"), this, &ColorButton::choose_more);
    setMenu(menu);
    redraw_icon();
}

void ColorButton::set_color(const QColor &color)
{
    // Setting the colour already held is not filtered out: it emits colorChanged again.
    if (!color.isValid())
        return;
    color_ = color;
    redraw_icon();
    emit colorChanged(color_);
}

void ColorButton::choose_more()
{
    // A child of the window the button is in: it opens above that window, also when it is a
    // full-screen window kept above all others (the capture overlay).
    QColorDialog dialog(color_, window());
    dialog.setWindowTitle(title_);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec blocks until the dialog is closed; cancelling leaves the colour as it was and emits
    // nothing.
    if (dialog.exec() == QDialog::Accepted)
        set_color(dialog.selectedColor());
}

void ColorButton::redraw_icon()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(color_);
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(theme::LINE), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset runs the 1-wide frame through the centres of the outermost pixels, from
    // 0.5 to 17.5 of 18.
    painter.drawRect(QRectF(0.5, 0.5, 17, 17));
    painter.end();
    setIcon(QIcon(pixmap));
}

// ---------------------------------------------------------------------------------------------
// OptionPages

OptionPages::OptionPages(QWidget *parent) : QWidget(parent), layout_(new QHBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

int OptionPages::addWidget(QWidget *page)
{
    const int index = int(pages_.size());
    pages_.append(page);
    // The layout makes the page a child of this widget. That has to come before setVisible, since
    // showing a page without a parent would open it as a window.
    layout_->addWidget(page);
    // current_ starts at 0, so the first page added is shown and later ones wait hidden.
    page->setVisible(index == current_);
    page->installEventFilter(this);
    return index;
}

void OptionPages::setCurrentIndex(int index)
{
    // An index without a page is ignored, so a page can be selected only after it has been added.
    if (index < 0 || index >= pages_.size())
        return;
    current_ = index;
    // Hide first, so that the container never holds two pages at once.
    for (qsizetype i = 0; i < pages_.size(); ++i) {
        if (i != index)
            pages_[i]->hide();
    }
    pages_[index]->show();
    relayout_ancestors();
}

bool OptionPages::eventFilter(QObject *watched, QEvent *event)
{
    // A page gets LayoutRequest when its own contents need a new layout, for example after a child
    // is shown or hidden. The event is only observed here; the page still handles it.
    if (event->type() == QEvent::LayoutRequest && pages_.contains(watched))
        relayout_ancestors();
    return QWidget::eventFilter(watched, event);
}

void OptionPages::relayout_ancestors()
{
    // Goes from this widget up to, but not including, the window, so that each layout on the way
    // asks for the size hints again.
    for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget())
        w->updateGeometry();
}

}  // namespace pictrove::editor
