// The small widgets of the tool panel: a size control (slider and spin box), a colour button
// with the quick colours, and option pages whose container takes the size of the page shown.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QSlider;
class QSpinBox;

namespace pictrove::editor {

class SizeControl : public QWidget {
    Q_OBJECT

public:
    static constexpr int SLIDER_WIDTH = 120;
    static constexpr int SPIN_WIDTH = 72;

    SizeControl(int minimum, int maximum, int value, const QString &suffix = QStringLiteral(" px"),
        const QString &tooltip = QStringLiteral("Größe"), QWidget *parent = nullptr);

    int value() const;
    // Through the spin box, so the value is held in the range.
    void setValue(int value);
    // Steps by the larger of 1 and 12 % of the current value, held in the range.
    void step(int steps);
    int minimum() const;
    int maximum() const;

    QSlider *slider() const { return slider_; }
    QSpinBox *spin_box() const { return spin_; }

signals:
    void valueChanged(int value);

private:
    QSlider *slider_;
    QSpinBox *spin_;
};

// The step of a size control at `value`: the larger of 1 and 12 % of it, rounded.
int size_step(int value);

class ColorButton : public QToolButton {
    Q_OBJECT

public:
    static constexpr int SWATCH_SIZE = 22;
    static constexpr int SWATCH_COLUMNS = 6;

    ColorButton(const QString &color, const QString &title, QWidget *parent = nullptr);

    QColor color() const { return color_; }
    // Ignores an invalid colour; otherwise stores it, redraws the icon and emits colorChanged.
    void set_color(const QColor &color);
    const QString &title() const { return title_; }

    // The quick colour buttons of the menu.
    QList<QToolButton *> swatches() const { return swatches_; }
    // Opens the platform colour dialog with the current colour; sets the chosen one.
    void choose_more();

signals:
    void colorChanged(const QColor &color);

private:
    void redraw_icon();

    QColor color_;
    QString title_;
    QList<QToolButton *> swatches_;
};

// Option pages side by side, only the current one shown, so that the container's size follows
// the page shown rather than the largest one.
class OptionPages : public QWidget {
    Q_OBJECT

public:
    explicit OptionPages(QWidget *parent = nullptr);

    int addWidget(QWidget *page);
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    QWidget *currentWidget() const { return widget(current_); }
    int count() const { return pages_.size(); }
    QWidget *widget(int index) const { return pages_.value(index); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout_ancestors();

    QHBoxLayout *layout_;
    QList<QWidget *> pages_;
    int current_ = 0;
};

}  // namespace pictrove::editor
