// The tool panel: the seven tools as one segmented row, the options of the current tool, undo
// and redo, every editor shortcut of the key map, the hint line, and the editor's preferences,
// which it reads when it is built and writes when its host asks.
//
// The normal form sits above the image in the editor window; the compact form (two rows, the
// host's own buttons joining them) lives in the capture overlay's toolbar.
#pragma once

#include "editor/editor_prefs.h"
#include "editor/keymap.h"
#include "editor/marks.h"

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;

namespace pictrove {
class Config;
}

namespace pictrove::editor {

class Canvas;
class ColorButton;
class OptionPages;
class SizeControl;

class ToolPanel : public QWidget {
    Q_OBJECT

public:
    using Handler = std::function<void()>;
    // Key map action -> what its shortcut does, in the order in which they are installed.
    using Handlers = QList<QPair<QString, Handler>>;
    // A shortcut of the host that is not part of the key map (the editor's Ctrl+S). It wins
    // over a key map action on the same key.
    struct FixedShortcut {
        QKeySequence key;
        Handler handler;
    };

    static constexpr int TOOL_BUTTON_MIN_WIDTH = 116;
    static constexpr int ICON_ONLY_WIDTH = 32;
    static constexpr int HISTORY_BUTTON_WIDTH = 36;

    // Loads the key map and the preferences of `config` (the defaults without one).
    explicit ToolPanel(Config *config = nullptr, QWidget *parent = nullptr, bool compact = false);
    ~ToolPanel() override;

    // Connects the panel to the canvas and applies the current tool to it.
    void attach(Canvas *canvas);

    // One shortcut on `host` for every action of the handler map that has a key: the tools,
    // undo, redo, delete, size up and down, then `extra` (added, or taking over an action of the
    // same name); then the fixed shortcuts. A key that a fixed shortcut or an earlier action
    // already holds is not installed again: Qt would take two shortcuts on one key as ambiguous
    // and fire neither.
    void install_shortcuts(QWidget *host, const Handlers &extra = {}, const QList<FixedShortcut> &fixed = {});
    const QList<QShortcut *> &shortcuts() const { return shortcuts_; }

    // The displayed key of an action.
    QString key_label(const QString &action) const;
    // The hint line for a tool (the current one when empty).
    QString hint_text(const QString &tool = {}) const;
    void set_icon_only(bool on);
    bool icon_only() const { return icon_only_; }
    // Enables the delete button exactly when a mark is selected.
    void selection_changed(bool selected);
    // Writes every preference; nothing without a configuration store.
    void save_settings();
    // The current values of every preference, as save_settings writes them.
    Values settings() const;
    // The control that the wheel and the size keys step for the current tool, or null.
    SizeControl *size_control() const;
    // Takes a text mark's style into the text controls; textStyleChanged once.
    void load_text_style(const marks::TextMark &mark);
    // The chosen redaction mode id ("pixelate" without a current entry).
    QString redact_mode() const;
    // A new text mark at the position in the current text style.
    marks::TextMark text_mark(const QPointF &pos, const QString &text) const;
    void select_tool(const QString &tool);

    const QString &tool() const { return tool_; }
    const keymap::KeyMap &keys() const { return keys_; }
    Canvas *canvas() const { return canvas_; }
    bool compact() const { return compact_; }
    const QMap<QString, QPushButton *> &tool_buttons() const { return tool_buttons_; }
    // The rows into which a host adds its own buttons (bottom_row: compact form only).
    QHBoxLayout *top_row() const { return top_row_; }
    QHBoxLayout *bottom_row() const { return bottom_row_; }
    OptionPages *pages() const { return pages_; }

    ColorButton *pen_color() const { return pen_color_; }
    SizeControl *pen_width() const { return pen_width_; }
    ColorButton *arrow_color() const { return arrow_color_; }
    SizeControl *arrow_width() const { return arrow_width_; }
    ColorButton *rect_color() const { return rect_color_; }
    SizeControl *rect_width() const { return rect_width_; }
    ColorButton *step_color() const { return step_color_; }
    SizeControl *step_radius() const { return step_radius_; }
    QFontComboBox *font_combo() const { return font_combo_; }
    SizeControl *font_size() const { return font_size_; }
    QToolButton *bold() const { return bold_; }
    QToolButton *italic() const { return italic_; }
    ColorButton *text_color() const { return text_color_; }
    QCheckBox *text_box() const { return text_box_; }
    QComboBox *redact_combo() const { return redact_combo_; }
    SizeControl *redact_strength() const { return redact_strength_; }
    QPushButton *undo_button() const { return undo_button_; }
    QPushButton *redo_button() const { return redo_button_; }
    QPushButton *delete_button() const { return delete_button_; }
    QPushButton *reset_step_button() const { return reset_step_button_; }

signals:
    void toolSelected(const QString &tool);
    void textStyleChanged();
    void hintChanged(const QString &hint);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    QWidget *build_page(const QString &tool);
    SizeControl *size_control_for(
        const QString &name, const QString &tooltip, const QString &suffix = QStringLiteral(" px"));
    ColorButton *color_button_for(const QString &name, const QString &title);
    void refresh_history_buttons();
    void update_redact_page();
    void set_tool_button_text(bool icon_only);
    // Runs `work` with the attached canvas; nothing without one.
    void with_canvas(const std::function<void(Canvas &)> &work) const;

    Config *config_ = nullptr;
    keymap::KeyMap keys_;
    Values loaded_;
    QString tool_;
    QPointer<Canvas> canvas_;
    bool compact_ = false;
    bool icon_only_ = false;

    QMap<QString, QPushButton *> tool_buttons_;
    QHBoxLayout *top_row_ = nullptr;
    QHBoxLayout *bottom_row_ = nullptr;
    OptionPages *pages_ = nullptr;
    ColorButton *pen_color_ = nullptr;
    SizeControl *pen_width_ = nullptr;
    ColorButton *arrow_color_ = nullptr;
    SizeControl *arrow_width_ = nullptr;
    ColorButton *rect_color_ = nullptr;
    SizeControl *rect_width_ = nullptr;
    ColorButton *step_color_ = nullptr;
    SizeControl *step_radius_ = nullptr;
    QFontComboBox *font_combo_ = nullptr;
    SizeControl *font_size_ = nullptr;
    QToolButton *bold_ = nullptr;
    QToolButton *italic_ = nullptr;
    ColorButton *text_color_ = nullptr;
    QCheckBox *text_box_ = nullptr;
    QComboBox *redact_combo_ = nullptr;
    QLabel *strength_label_ = nullptr;
    SizeControl *redact_strength_ = nullptr;
    QPushButton *undo_button_ = nullptr;
    QPushButton *redo_button_ = nullptr;
    QPushButton *delete_button_ = nullptr;
    QPushButton *reset_step_button_ = nullptr;
    QList<QShortcut *> shortcuts_;
    // A list of the panel (fonts, redaction modes) closed by the key being handled right now.
    bool list_closed_by_key_ = false;
    QList<QMetaObject::Connection> canvas_connections_;
};

}  // namespace pictrove::editor
