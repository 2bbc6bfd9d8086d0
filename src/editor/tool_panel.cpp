/*
 * Builds the editor's toolbar, keeps the current tool with its options and links both to an
 * attached canvas. The constructor loads the key map and the stored values, creates the buttons
 * and one option page per tool, then selects the stored tool. After that the widgets themselves
 * hold the option values: settings, text_mark and size_control read them when asked. Tool buttons
 * and tool shortcuts both end in select_tool, which announces the change by signal, and the
 * canvas's changed signal comes back to refresh undo and redo. A host calls attach for its canvas
 * and install_shortcuts for the widget that should receive the keys.
 */
#include "editor/tool_panel.h"

#include "core/config.h"
#include "editor/canvas.h"
#include "editor/marks_internal.h"
#include "editor/panel_widgets.h"
#include "editor/tool_icons.h"
#include "editor/tools.h"
#include "theme/theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pictrove::editor {

namespace {

QLabel *hint_label(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    return label;
}

// Buttons of the panel never become the dialog's default and never take the keyboard focus
// from the canvas, where the user types.
void quiet_button(QPushButton *button)
{
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
}

// The layout is installed on the page at once, so a widget added to the row becomes a child of the
// page immediately. update_redact_page relies on this: setVisible(true) on a widget without a
// parent would open it as a window of its own.
QHBoxLayout *page_row(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}

QString text_or_default(const QString &text, const QString &fallback)
{
    return text.isEmpty() ? fallback : text;
}

}  // namespace

// keys_ and loaded_ are filled before build() runs, which needs the first for the tooltips and the
// second for the start values of the controls.
ToolPanel::ToolPanel(Config *config, QWidget *parent, bool compact)
    : QWidget(parent), config_(config), keys_(keymap::load(config)), loaded_(load(config)), compact_(compact)
{
    const QString stored = loaded_.value(QStringLiteral("tool")).toString();
    // A stored id that names no tool becomes the pen. select_tool ignores unknown ids, so without
    // this no button would be checked.
    tool_ = find_tool(stored) ? stored : PEN;
    build();
    // Has to follow build(), since select_tool touches the buttons, the pages and the delete
    // button. Nobody can be connected to the new panel yet, so the signals sent here are not
    // received; attach therefore hands the tool to the canvas itself.
    select_tool(tool_);
}

ToolPanel::~ToolPanel() = default;

// `name` must be a preference that find_pref knows, because the result is used unchecked for the
// range. The control has no parent until the caller adds it to the row of a page.
SizeControl *ToolPanel::size_control_for(const QString &name, const QString &tooltip, const QString &suffix)
{
    const Pref *pref = find_pref(name);
    auto *control = new SizeControl(pref->minimum, pref->maximum, loaded_.value(name).toInt(), suffix, tooltip);
    return control;
}

// Gives the button two colours: the fallback of the preference at construction and the loaded
// value as the current colour right after. `name` must be a known preference here as well.
ColorButton *ToolPanel::color_button_for(const QString &name, const QString &title)
{
    auto *button = new ColorButton(find_pref(name)->fallback.toString(), title);
    button->set_color(QColor(loaded_.value(name).toString()));
    return button;
}

void ToolPanel::build()
{
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    for (qsizetype i = 0; i < TOOLS.size(); ++i) {
        const Tool &tool = TOOLS[i];
        auto *button = new QPushButton(tool.label);
        button->setObjectName(QStringLiteral("segment"));
        // With seven tools, index 0 is "first", 1 to 5 are "middle" and 6 is "last".
        button->setProperty("position", i == 0 ? "first" : (i == TOOLS.size() - 1 ? "last" : "middle"));
        button->setCheckable(true);
        quiet_button(button);
        button->setIcon(tool_icon(tool.id));
        button->setIconSize(QSize(18, 18));
        button->setMinimumWidth(compact_ ? 0 : TOOL_BUTTON_MIN_WIDTH);
        if (compact_)
            button->setStyleSheet(QStringLiteral("padding: 7px 10px;"));
        // An action without a key gives an empty label here; the tooltip is then the bare tool
        // name instead of a name followed by empty brackets.
        const QString key = key_label(TOOL_ACTIONS.value(tool.id));
        button->setToolTip(key.isEmpty() ? tool.label : tool.label + QStringLiteral(" (") + key + QStringLiteral(")"));
        const QString id = tool.id;
        // Qt toggles a checkable button before it emits clicked, so a click on the current tool
        // unchecks it for a moment. select_tool sets the checked state of all tool buttons again
        // and so repairs that.
        connect(button, &QPushButton::clicked, this, [this, id] { select_tool(id); });
        tools->addWidget(button);
        tool_buttons_.insert(tool.id, button);
    }

    // The pages are added in the order of TOOLS because select_tool uses a tool's index there as
    // the page index: TOOLS[2] shows page 2. Adding a page in between would shift the ones after
    // it.
    pages_ = new OptionPages;
    for (const Tool &tool : TOOLS)
        pages_->addWidget(build_page(tool.id));

    undo_button_ = new QPushButton;
    redo_button_ = new QPushButton;
    for (auto [button, redo] : {std::pair {undo_button_, false}, std::pair {redo_button_, true}}) {
        quiet_button(button);
        button->setIcon(history_icon(redo));
        button->setIconSize(QSize(18, 18));
        button->setFixedWidth(HISTORY_BUTTON_WIDTH);
        // Without a canvas there is no history to ask about; attach enables the buttons through
        // refresh_history_buttons.
        button->setEnabled(false);
    }
    undo_button_->setToolTip(QStringLiteral("Rückgängig (") + key_label(QStringLiteral("undo")) + QStringLiteral(")"));
    redo_button_->setToolTip(QStringLiteral("Wiederholen (") + key_label(QStringLiteral("redo")) + QStringLiteral(")"));

    if (compact_) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        top_row_ = new QHBoxLayout;
        top_row_->setSpacing(8);
        top_row_->addLayout(tools);
        // The stretch keeps the tools on the left, so buttons that a host appends to this row end
        // up at its right edge.
        top_row_->addStretch(1);
        bottom_row_ = new QHBoxLayout;
        bottom_row_->setSpacing(8);
        bottom_row_->addWidget(pages_, 1);
        bottom_row_->addWidget(undo_button_);
        bottom_row_->addWidget(redo_button_);
        box->addLayout(top_row_);
        box->addLayout(bottom_row_);
    } else {
        // In this form the row is the panel's own layout and bottom_row_ stays null, so a host
        // must check compact() before it uses bottom_row().
        top_row_ = new QHBoxLayout(this);
        top_row_->setContentsMargins(0, 0, 0, 0);
        top_row_->setSpacing(10);
        top_row_->addLayout(tools);
        top_row_->addWidget(pages_, 1);
        top_row_->addWidget(undo_button_);
        top_row_->addWidget(redo_button_);
    }
}

// Creates the controls of one tool, fills them from loaded_ and stores them in the members.
// settings, attach and the text methods use those members without a null check, so every tool
// handled here has to be in TOOLS, for which build() calls this once each.
QWidget *ToolPanel::build_page(const QString &tool)
{
    auto *page = new QWidget;
    QHBoxLayout *row = page_row(page);
    if (tool == MOVE) {
        row->addWidget(hint_label(QStringLiteral("Anklicken zum Auswählen, ziehen zum Verschieben")));
        delete_button_ = new QPushButton(QStringLiteral("Löschen"));
        quiet_button(delete_button_);
        delete_button_->setToolTip(key_label(QStringLiteral("delete")));
        delete_button_->setEnabled(false);
        // The canvas is looked up when the click arrives, not when the connection is made. The
        // connection thus survives a change of canvas and is not among those that attach replaces.
        connect(delete_button_, &QPushButton::clicked, this,
            [this] { with_canvas([](Canvas &canvas) { canvas.delete_selected(); }); });
        row->addWidget(delete_button_);
    } else if (tool == PEN) {
        row->addWidget(hint_label(QStringLiteral("Farbe")));
        pen_color_ = color_button_for(QStringLiteral("pen_color"), QStringLiteral("Farbe des Stifts"));
        row->addWidget(pen_color_);
        row->addWidget(hint_label(QStringLiteral("Größe")));
        pen_width_ =
            size_control_for(QStringLiteral("pen_width"), QStringLiteral("Strichstärke (Mausrad auf dem Bild)"));
        row->addWidget(pen_width_);
    } else if (tool == ARROW) {
        row->addWidget(hint_label(QStringLiteral("Farbe")));
        arrow_color_ = color_button_for(QStringLiteral("arrow_color"), QStringLiteral("Farbe des Pfeils"));
        row->addWidget(arrow_color_);
        row->addWidget(hint_label(QStringLiteral("Stärke")));
        arrow_width_ =
            size_control_for(QStringLiteral("arrow_width"), QStringLiteral("Stärke des Pfeils (Mausrad auf dem Bild)"));
        row->addWidget(arrow_width_);
        row->addWidget(hint_label(QStringLiteral("Umschalt: 45°-Raster")));
    } else if (tool == RECT) {
        row->addWidget(hint_label(QStringLiteral("Farbe")));
        rect_color_ = color_button_for(QStringLiteral("rect_color"), QStringLiteral("Farbe des Rechtecks"));
        row->addWidget(rect_color_);
        row->addWidget(hint_label(QStringLiteral("Rand")));
        rect_width_ =
            size_control_for(QStringLiteral("rect_width"), QStringLiteral("Randstärke (Mausrad auf dem Bild)"));
        row->addWidget(rect_width_);
        row->addWidget(hint_label(QStringLiteral("Umschalt: Quadrat")));
    } else if (tool == STEP) {
        row->addWidget(hint_label(QStringLiteral("Farbe")));
        step_color_ = color_button_for(QStringLiteral("step_color"), QStringLiteral("Farbe des Zählers"));
        row->addWidget(step_color_);
        row->addWidget(hint_label(QStringLiteral("Größe")));
        step_radius_ = size_control_for(
            QStringLiteral("step_radius"), QStringLiteral("Radius des Kreises (Mausrad auf dem Bild)"));
        row->addWidget(step_radius_);
        reset_step_button_ = new QPushButton(QStringLiteral("Zähler zurücksetzen (1)"));
        quiet_button(reset_step_button_);
        reset_step_button_->setToolTip(QStringLiteral("Nächsten Zähler wieder bei 1 beginnen lassen"));
        connect(reset_step_button_, &QPushButton::clicked, this,
            [this] { with_canvas([](Canvas &canvas) { canvas.set_force_next_step(1); }); });
        row->addWidget(reset_step_button_);
    } else if (tool == TEXT) {
        font_combo_ = new QFontComboBox;
        font_combo_->setToolTip(QStringLiteral("Schriftart"));
        font_combo_->setMinimumWidth(170);
        // The constructor of QFont takes the family only; size and style come from the other
        // controls of this page.
        font_combo_->setCurrentFont(
            QFont(text_or_default(loaded_.value(QStringLiteral("font_family")).toString(), theme::FONT_FAMILY)));
        row->addWidget(font_combo_);
        font_size_ =
            size_control_for(QStringLiteral("font_size"), QStringLiteral("Schriftgröße (Mausrad auf dem Bild)"));
        row->addWidget(font_size_);
        bold_ = new QToolButton;
        bold_->setText(QStringLiteral("F"));
        bold_->setToolTip(QStringLiteral("Fett"));
        italic_ = new QToolButton;
        italic_->setText(QStringLiteral("K"));
        italic_->setToolTip(QStringLiteral("Kursiv"));
        // quiet_button takes push buttons only, so the toggles get their focus policy here:
        // clicking one must not end the typing in the canvas.
        for (QToolButton *toggle : {bold_, italic_}) {
            toggle->setObjectName(QStringLiteral("styleToggle"));
            toggle->setCheckable(true);
            toggle->setFixedSize(30, 28);
            toggle->setFocusPolicy(Qt::NoFocus);
        }
        QFont bold_font = bold_->font();
        bold_font.setBold(true);
        bold_->setFont(bold_font);
        QFont italic_font = italic_->font();
        italic_font.setItalic(true);
        italic_->setFont(italic_font);
        bold_->setChecked(loaded_.value(QStringLiteral("bold")).toBool());
        italic_->setChecked(loaded_.value(QStringLiteral("italic")).toBool());
        row->addWidget(bold_);
        row->addWidget(italic_);
        text_color_ = color_button_for(QStringLiteral("text_color"), QStringLiteral("Farbe des Textes"));
        row->addWidget(text_color_);
        text_box_ = new QCheckBox(QStringLiteral("Hintergrund"));
        text_box_->setToolTip(QStringLiteral("Kasten hinter dem Text, damit er auf jedem Bild lesbar bleibt"));
        text_box_->setFocusPolicy(Qt::NoFocus);
        text_box_->setChecked(loaded_.value(QStringLiteral("text_box")).toBool());
        row->addWidget(text_box_);
        // Connected after the start values are set, so building the page emits nothing. All six
        // text controls feed one signal, which attach forwards to the canvas; that is why its own
        // lists leave them out.
        connect(font_combo_, &QFontComboBox::currentFontChanged, this, &ToolPanel::textStyleChanged);
        connect(font_size_, &SizeControl::valueChanged, this, &ToolPanel::textStyleChanged);
        connect(bold_, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
        connect(italic_, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
        connect(text_color_, &ColorButton::colorChanged, this, &ToolPanel::textStyleChanged);
        connect(text_box_, &QCheckBox::toggled, this, &ToolPanel::textStyleChanged);
    } else if (tool == REDACT) {
        row->addWidget(hint_label(QStringLiteral("Art")));
        redact_combo_ = new QComboBox;
        for (const marks::RedactMode &mode : marks::REDACT_MODES)
            redact_combo_->addItem(mode.label, mode.id);
        // findData returns -1 for an id that is not in the list; the first mode is then chosen, so
        // the box does not start without a current entry.
        const int stored = redact_combo_->findData(loaded_.value(QStringLiteral("redact_mode")).toString());
        redact_combo_->setCurrentIndex(stored >= 0 ? stored : 0);
        row->addWidget(redact_combo_);
        strength_label_ = hint_label(QStringLiteral("Stärke"));
        row->addWidget(strength_label_);
        redact_strength_ = size_control_for(
            QStringLiteral("redact_strength"), QStringLiteral("Stärke (Mausrad auf dem Bild)"), QString());
        row->addWidget(redact_strength_);
        row->addWidget(hint_label(QStringLiteral("Bereich aufziehen")));
        // The start index was set before this connection existed, so the page is brought into line
        // once by hand. The label and the strength control must exist by now, as
        // update_redact_page uses both unchecked.
        connect(redact_combo_, &QComboBox::currentIndexChanged, this, &ToolPanel::update_redact_page);
        update_redact_page();
    }
    row->addStretch(1);
    return page;
}

// Hides the strength for blackout, the same mode in which size_control returns null, so the
// visible controls and the ones that can be stepped agree.
void ToolPanel::update_redact_page()
{
    const bool blackout = redact_mode() == marks::BLACKOUT;
    strength_label_->setVisible(!blackout);
    redact_strength_->setVisible(!blackout);
}

void ToolPanel::attach(Canvas *canvas)
{
    // The connections of the previous canvas go first. Otherwise it would still follow this panel,
    // and attaching the same canvas twice would run each undo click twice.
    for (const QMetaObject::Connection &c : std::as_const(canvas_connections_))
        disconnect(c);
    canvas_connections_.clear();
    // canvas_ is a QPointer and turns null by itself when the canvas is destroyed, so the null
    // checks in with_canvas and refresh_history_buttons also cover a canvas that is gone.
    canvas_ = canvas;
    if (!canvas)
        return;
    auto &c = canvas_connections_;
    c << connect(this, &ToolPanel::toolSelected, canvas, &Canvas::tool_changed);
    c << connect(this, &ToolPanel::textStyleChanged, canvas, &Canvas::options_changed);
    // The text colour and the font size are not listed because they already arrive through
    // textStyleChanged; connecting them here too would report one change twice.
    for (ColorButton *button : {arrow_color_, rect_color_, step_color_})
        c << connect(button, &ColorButton::colorChanged, canvas, &Canvas::options_changed);
    for (SizeControl *control : {pen_width_, arrow_width_, rect_width_, step_radius_, redact_strength_})
        c << connect(control, &SizeControl::valueChanged, canvas, &Canvas::options_changed);
    c << connect(redact_combo_, &QComboBox::currentIndexChanged, canvas, &Canvas::options_changed);
    c << connect(undo_button_, &QPushButton::clicked, canvas, &Canvas::undo);
    c << connect(redo_button_, &QPushButton::clicked, canvas, &Canvas::redo);
    c << connect(canvas, &Canvas::changed, this, &ToolPanel::refresh_history_buttons);
    refresh_history_buttons();
    // toolSelected is only sent on a selection, so a newly attached canvas has to be told the
    // current tool directly. This comes last, when the signals in both directions are connected.
    canvas->tool_changed(tool_);
}

// Runs once on attach and then on each changed signal of the canvas; both buttons are off when
// there is no canvas.
void ToolPanel::refresh_history_buttons()
{
    undo_button_->setEnabled(canvas_ && canvas_->can_undo());
    redo_button_->setEnabled(canvas_ && canvas_->can_redo());
}

void ToolPanel::with_canvas(const std::function<void(Canvas &)> &work) const
{
    if (canvas_)
        work(*canvas_);
}

// Collects the handlers by action, lets `extra` replace or extend them, then creates the
// shortcuts, fixed ones first. The order of the list decides who gets a key that two actions
// share: the earlier one.
void ToolPanel::install_shortcuts(QWidget *host, const Handlers &extra, const QList<FixedShortcut> &fixed)
{
    // A repeated call replaces the earlier set. Left in place, the old shortcuts would hold the
    // same keys and make them ambiguous.
    qDeleteAll(shortcuts_);
    shortcuts_.clear();
    Handlers handlers;
    for (const Tool &tool : TOOLS) {
        const QString id = tool.id;
        handlers.append({TOOL_ACTIONS.value(id), [this, id] { select_tool(id); }});
    }
    handlers.append({QStringLiteral("undo"), [this] { with_canvas([](Canvas &c) { c.undo(); }); }});
    handlers.append({QStringLiteral("redo"), [this] { with_canvas([](Canvas &c) { c.redo(); }); }});
    handlers.append({QStringLiteral("delete"), [this] { with_canvas([](Canvas &c) { c.delete_selected(); }); }});
    handlers.append({QStringLiteral("size_up"), [this] { with_canvas([](Canvas &c) { c.resize_tool(1); }); }});
    handlers.append({QStringLiteral("size_down"), [this] { with_canvas([](Canvas &c) { c.resize_tool(-1); }); }});
    for (const auto &[action, handler] : extra) {
        const auto it = std::find_if(
            handlers.begin(), handlers.end(), [&action](const auto &entry) { return entry.first == action; });
        // An action that is taken over keeps its place in the list and with it its priority for a
        // shared key. A new action goes to the end and loses such a key to all before it.
        if (it != handlers.end())
            it->second = handler;
        else
            handlers.append({action, handler});
    }

    // The handler is copied into the connection because the list it comes from is local to
    // install_shortcuts. The shortcut is a child of `host`, which decides where the key is active,
    // while `this` as context ends the connection with the panel.
    const auto add = [this, host](const QKeySequence &key, const Handler &handler) {
        auto *shortcut = new QShortcut(key, host);
        connect(shortcut, &QShortcut::activated, this, [this, handler] {
            // Escape in an open list closes it, and Qt then hands the same key to the window's
            // shortcuts: it must not also cancel the whole work.
            if (list_closed_by_key_)
                return;
            handler();
        });
        shortcuts_.append(shortcut);
    };
    // The popup of a combo box is a separate top-level window, reached through its view, and that
    // window receives the Hide event. Installing the filter again on a later call does not make it
    // run twice.
    for (QComboBox *list : {static_cast<QComboBox *>(font_combo_), redact_combo_}) {
        if (list)
            list->view()->window()->installEventFilter(this);
    }
    QSet<QString> taken;
    for (const FixedShortcut &shortcut : fixed) {
        if (shortcut.key.isEmpty())
            continue;
        // Keys are compared as portable text. If the host fixes Ctrl+S, "Ctrl+S" is in the set
        // before the key map is read, and an action mapped to the same key is skipped below.
        taken.insert(shortcut.key.toString(QKeySequence::PortableText));
        add(shortcut.key, shortcut.handler);
    }
    for (const auto &[action, handler] : std::as_const(handlers)) {
        const QKeySequence key = keymap::sequence(keys_, action);
        if (key.isEmpty())
            continue;
        const QString text = key.toString(QKeySequence::PortableText);
        if (taken.contains(text))
            continue;
        taken.insert(text);
        add(key, handler);
    }
}

bool ToolPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The list's popup hides while the shortcut override of the key that closed it is handled;
    // the shortcut comes next, in the same turn of the event loop.
    if (event->type() == QEvent::Hide && !list_closed_by_key_) {
        // The flag is set for every way of hiding the list, a mouse click included. The zero timer
        // clears it once control is back in the event loop, so only a shortcut handled before that
        // is swallowed. The check above keeps a second Hide in the same turn from starting another
        // timer.
        list_closed_by_key_ = true;
        QTimer::singleShot(0, this, [this] { list_closed_by_key_ = false; });
    }
    // The event is only observed, not consumed, so the popup closes as usual.
    return QWidget::eventFilter(watched, event);
}

QString ToolPanel::key_label(const QString &action) const
{
    return keymap::label(keys_, action);
}

// Puts together a sentence for the tool, the size hint where one applies and the hint for moving
// the view. The move tool gets no size hint, since size_control has nothing to step for it. Key
// and modifier names come from the key map, so the text follows the user's own keys.
QString ToolPanel::hint_text(const QString &tool_id) const
{
    const QString tool = tool_id.isEmpty() ? tool_ : tool_id;
    const QString size =
        keymap::modifier_label(keys_, keymap::WHEEL_MODIFIER) + QStringLiteral("+Mausrad ändert die Größe.");
    QString sentence;
    if (tool == MOVE)
        sentence = QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. ") +
            key_label(QStringLiteral("delete")) + QStringLiteral(" löscht, Doppelklick ändert Text.");
    else if (tool == PEN)
        sentence = QStringLiteral("Klicken und ziehen zum Zeichnen. ") + size;
    else if (tool == ARROW)
        sentence = QStringLiteral("Pfeil aufziehen, Umschalt rastet auf 45°-Winkel ein. ") + size;
    else if (tool == RECT)
        sentence = QStringLiteral("Rechteck aufziehen, mit Umschalt ein Quadrat. ") + size;
    else if (tool == STEP)
        sentence = QStringLiteral("Klicken platziert den nächsten nummerierten Schritt (①, ②, ③...). ") + size;
    else if (tool == TEXT)
        sentence = QStringLiteral("Ins Bild klicken und tippen, Umschalt+Enter für eine neue Zeile. Vorhandenen Text "
                                  "anklicken oder ziehen. ") +
            size;
    else if (tool == REDACT)
        sentence = QStringLiteral("Bereich aufziehen, vorhandenen Bereich ziehen zum Verschieben. ") + size;
    return sentence + QLatin1Char(' ') + keymap::modifier_label(keys_, keymap::DRAG_MODIFIER) +
        QStringLiteral("+Ziehen verschiebt die Ansicht.");
}

void ToolPanel::set_icon_only(bool on)
{
    icon_only_ = on;
    for (const Tool &tool : TOOLS) {
        QPushButton *button = tool_buttons_.value(tool.id);
        if (on) {
            button->setText(QString());
            // setFixedWidth sets the minimum and the maximum width together, so the way back has
            // to undo both. Resetting the minimum alone would leave the button stuck at 32 pixels
            // with its label cut off.
            button->setFixedWidth(ICON_ONLY_WIDTH);
        } else {
            button->setText(tool.label);
            button->setMinimumWidth(compact_ ? 0 : TOOL_BUTTON_MIN_WIDTH);
            button->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    // The cached size hint of the layout still belongs to the old button widths; it is dropped
    // before adjustSize asks for it.
    if (layout())
        layout()->invalidate();
    adjustSize();
}

// This alone enables the button; select_tool only turns it off, when another tool than the move
// tool is chosen.
void ToolPanel::selection_changed(bool selected)
{
    delete_button_->setEnabled(selected);
}

// Reads the live controls under the same names with which build_page looked up the start values,
// so a new option needs an entry in both places. Colours are stored as QColor names, for example
// "#ff0000" for pure red, a form without the alpha value.
Values ToolPanel::settings() const
{
    Values values;
    values.insert(QStringLiteral("tool"), tool_);
    values.insert(QStringLiteral("pen_color"), pen_color_->color().name());
    values.insert(QStringLiteral("pen_width"), pen_width_->value());
    values.insert(QStringLiteral("arrow_color"), arrow_color_->color().name());
    values.insert(QStringLiteral("arrow_width"), arrow_width_->value());
    values.insert(QStringLiteral("rect_color"), rect_color_->color().name());
    values.insert(QStringLiteral("rect_width"), rect_width_->value());
    values.insert(QStringLiteral("step_color"), step_color_->color().name());
    values.insert(QStringLiteral("step_radius"), step_radius_->value());
    values.insert(QStringLiteral("font_family"), font_combo_->currentFont().family());
    values.insert(QStringLiteral("font_size"), font_size_->value());
    values.insert(QStringLiteral("bold"), bold_->isChecked());
    values.insert(QStringLiteral("italic"), italic_->isChecked());
    values.insert(QStringLiteral("text_color"), text_color_->color().name());
    values.insert(QStringLiteral("text_box"), text_box_->isChecked());
    values.insert(QStringLiteral("redact_mode"), redact_mode());
    values.insert(QStringLiteral("redact_strength"), redact_strength_->value());
    return values;
}

void ToolPanel::save_settings()
{
    if (config_)
        save(*config_, settings());
}

// Callers have to expect null: the move tool has no size, and redaction has none while blackout is
// chosen. For the other redaction modes it is the strength.
SizeControl *ToolPanel::size_control() const
{
    if (tool_ == PEN)
        return pen_width_;
    if (tool_ == ARROW)
        return arrow_width_;
    if (tool_ == RECT)
        return rect_width_;
    if (tool_ == STEP)
        return step_radius_;
    if (tool_ == TEXT)
        return font_size_;
    if (tool_ == REDACT)
        return redact_mode() == marks::BLACKOUT ? nullptr : redact_strength_;
    return nullptr;
}

void ToolPanel::load_text_style(const marks::TextMark &mark)
{
    {
        // Without the blockers each setter could send textStyleChanged on its own, and the canvas
        // would see a mixture of the old and the new style after the first of up to six changes.
        const QSignalBlocker b1(font_combo_);
        const QSignalBlocker b2(font_size_);
        const QSignalBlocker b3(bold_);
        const QSignalBlocker b4(italic_);
        const QSignalBlocker b5(text_color_);
        const QSignalBlocker b6(text_box_);
        font_combo_->setCurrentFont(QFont(mark.font.family()));
        // The control holds whole pixels, so a size of 23.6 becomes 24.
        font_size_->setValue(int(std::lround(marks::detail::pixel_size(mark.font))));
        bold_->setChecked(mark.font.bold());
        italic_->setChecked(mark.font.italic());
        text_color_->set_color(mark.color);
        text_box_->setChecked(mark.box);
    }
    // Sent after the inner block has ended, so the controls signal normally again while the
    // receivers run.
    emit textStyleChanged();
}

QString ToolPanel::redact_mode() const
{
    // Also covers a call before the redaction page has been built, when the box is still null.
    if (!redact_combo_ || redact_combo_->currentIndex() < 0)
        return marks::PIXELATE;
    return redact_combo_->currentData().toString();
}

// The counterpart of load_text_style: it builds the mark from the same six controls. The font
// starts from the family name alone, so no other property of the combo box's font slips into the
// mark, and its size is set in pixels.
marks::TextMark ToolPanel::text_mark(const QPointF &pos, const QString &text) const
{
    QFont font(font_combo_->currentFont().family());
    font.setPixelSize(font_size_->value());
    font.setBold(bold_->isChecked());
    font.setItalic(italic_->isChecked());
    return marks::TextMark {QPointF(pos), text, font, text_color_->color(), text_box_->isChecked()};
}

// An unknown id changes nothing and sends nothing. Choosing the current tool again runs through
// completely, signals included.
void ToolPanel::select_tool(const QString &tool)
{
    if (!find_tool(tool))
        return;
    tool_ = tool;
    // setChecked does not emit clicked, so this loop cannot call select_tool again.
    for (auto it = tool_buttons_.cbegin(); it != tool_buttons_.cend(); ++it)
        it.value()->setChecked(it.key() == tool);
    for (qsizetype i = 0; i < TOOLS.size(); ++i) {
        if (TOOLS[i].id == tool)
            pages_->setCurrentIndex(int(i));
    }
    if (tool != MOVE)
        delete_button_->setEnabled(false);
    // Sent last, when tool_, the buttons and the page already agree, so a receiver that asks the
    // panel gets the new state.
    emit toolSelected(tool);
    emit hintChanged(hint_text(tool));
}

}  // namespace pictrove::editor
