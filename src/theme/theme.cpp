/*
 * Gives the application its look: fonts, a few palette colours and one style sheet. apply() is the
 * entry point and needs the QApplication; it loads the font files, sets the default font if that
 * worked, adjusts the palette and installs the result of stylesheet(). That text comes from a
 * template whose placeholders are filled with the theme's constants, the paths of the icons and
 * the gradient from prism_gradient(). Nothing is cached, so each call of stylesheet() builds the
 * text again.
 */
#include "theme/theme.h"

#include "core/logger.h"
#include "core/paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

namespace pictrove::theme {

namespace {

// A style sheet reads a backslash inside url() as an escape character, so a native Windows path
// would be broken there. Forward slashes work on every platform.
QString icon_url(const QString &name)
{
    return QDir::fromNativeSeparators(icon_path(name));
}

// Replaces every "@NAME@" in the template by its colour or value.
QString fill(QString text)
{
    // The closing "@" is part of each key, so names that begin alike do not disturb one another:
    // "@LINE@" does not occur in "@LINE_SOFT@", nor "@DANGER@" in "@DANGER_TEXT@". The order of
    // the entries is therefore free in this respect. A new placeholder in the template needs an
    // entry here.
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("@BLACK@"), BLACK},
        {QStringLiteral("@SURFACE@"), SURFACE},
        {QStringLiteral("@RAISED@"), RAISED},
        {QStringLiteral("@FIELD@"), FIELD},
        {QStringLiteral("@LINE_SOFT@"), LINE_SOFT},
        {QStringLiteral("@LINE@"), LINE},
        {QStringLiteral("@PAPER@"), PAPER},
        {QStringLiteral("@MUTED@"), MUTED},
        {QStringLiteral("@SAFELIGHT_HOT@"), SAFELIGHT_HOT},
        {QStringLiteral("@SAFELIGHT@"), SAFELIGHT},
        {QStringLiteral("@ON_SAFELIGHT@"), ON_SAFELIGHT},
        {QStringLiteral("@DANGER_TEXT@"), DANGER_TEXT},
        {QStringLiteral("@DANGER@"), DANGER},
        {QStringLiteral("@RADIUS@"), RADIUS},
        {QStringLiteral("@PRISM@"), prism_gradient()},
        {QStringLiteral("@CHEVRON@"), icon_url(QStringLiteral("chevron-down.svg"))},
        {QStringLiteral("@SWITCH_ON@"), icon_url(QStringLiteral("switch-on.svg"))},
        {QStringLiteral("@SWITCH_OFF@"), icon_url(QStringLiteral("switch-off.svg"))},
        {QStringLiteral("@SWITCH_DISABLED@"), icon_url(QStringLiteral("switch-disabled.svg"))},
    };
    // Each pass goes over the whole text and replaces all occurrences of one key. A placeholder
    // without an entry is not reported; it stays in the style sheet as it is, where Qt cannot read
    // it as a value. Inserted values are searched by the later passes too, so they should not
    // contain a key themselves.
    for (const auto &[key, value] : values)
        text.replace(key, value);
    return text;
}

// Selectors with "#" match object names set in the code, such as "updateBanner", "primaryButton"
// and "linkButton"; renaming one side alone silently loses the style. Selectors in brackets, such
// as [state="ok"] or [position="first"], read dynamic properties, and Qt needs the widget polished
// again when such a property changes later. Between rules of equal specificity the later one wins,
// so the order counts: a disabled button keeps its dim colours under the mouse because that rule
// follows the one for hover. The translucent rgba() colours are literals and do not follow a
// change of the theme's constants.
const char *STYLE_TEMPLATE = R"QSS(
QWidget {
    background: @BLACK@;
    color: @PAPER@;
    font-family: 'Chivo', 'Segoe UI', 'Helvetica Neue', sans-serif;
    font-size: 9pt;
}
QDialog, QMessageBox, QDialog QWidget, QMessageBox QWidget {
    background: @SURFACE@;
}
QLabel {
    color: @MUTED@;
    background: transparent;
}
QLabel#wordmark, QLabel#heading {
    color: @PAPER@;
    font-size: 12pt;
    font-weight: 700;
}
QLabel#section {
    color: @PAPER@;
    font-weight: 600;
    padding-top: 6px;
}
QLabel#status {
    color: @MUTED@;
}
QLabel#status[state="ok"] {
    color: @SAFELIGHT@;
}
QLabel#status[state="error"] {
    color: @DANGER_TEXT@;
}
QLabel#lastUrl {
    color: @SAFELIGHT@;
    background: @FIELD@;
    border: 1px solid @LINE_SOFT@;
    border-radius: @RADIUS@;
    padding: 7px 8px;
}
QLabel#lastUrl[empty="true"] {
    color: @MUTED@;
}
QLabel#subtitle, QLabel#hint {
    color: @MUTED@;
    font-size: 8pt;
}
QLabel#code {
    color: @SAFELIGHT@;
    font-size: 18pt;
    font-weight: 700;
    letter-spacing: 3px;
    padding: 10px;
    background: @FIELD@;
    border: 1px solid @LINE@;
    border-radius: @RADIUS@;
}
QLabel#keyDisplay {
    color: @SAFELIGHT@;
    font-size: 16pt;
    font-weight: 700;
    padding: 10px;
    background: @FIELD@;
    border: 1px solid @LINE@;
    border-radius: @RADIUS@;
}
QLabel#keyDisplay[recorded="true"] {
    border: 1px solid @SAFELIGHT@;
}
QLabel#statusDot {
    background: @LINE@;
    border-radius: 4px;
}
QLabel#statusDot[active="true"] {
    background: @SAFELIGHT@;
}
QFrame#prism {
    background: @PRISM@;
    border: none;
}
QFrame#updateBanner {
    background: rgba(53, 200, 240, 0.08);
    border: 1px solid rgba(53, 200, 240, 0.35);
    border-radius: @RADIUS@;
}
QFrame#updateBanner QLabel {
    background: transparent;
}
QPushButton {
    background: transparent;
    color: @PAPER@;
    border: 1px solid @LINE@;
    border-radius: @RADIUS@;
    padding: 6px 12px;
    font-weight: 600;
}
QPushButton:hover {
    border-color: @SAFELIGHT@;
    color: @SAFELIGHT@;
}
QPushButton:focus {
    border-color: @SAFELIGHT@;
}
QPushButton:pressed {
    background: @RAISED@;
}
QPushButton:disabled {
    color: @LINE@;
    border-color: @LINE_SOFT@;
}
QPushButton#primaryButton {
    background: @SAFELIGHT@;
    border-color: @SAFELIGHT@;
    color: @ON_SAFELIGHT@;
    letter-spacing: 0.5px;
}
QPushButton#primaryButton:hover, QPushButton#primaryButton:focus {
    background: @SAFELIGHT_HOT@;
    border-color: @SAFELIGHT_HOT@;
    color: @ON_SAFELIGHT@;
}
QPushButton#primaryButton:disabled {
    background: @RAISED@;
    border-color: @RAISED@;
    color: @MUTED@;
}
QFrame#updateBanner QPushButton#primaryButton {
    padding: 4px 12px;
}
QPushButton#iconButton, QPushButton#clearButton {
    padding: 0px;
    min-width: 24px;
    min-height: 24px;
}
QPushButton#linkButton {
    border: none;
    color: @MUTED@;
    font-weight: 400;
    padding: 2px 0px;
}
QPushButton#linkButton:hover, QPushButton#linkButton:focus {
    color: @SAFELIGHT@;
}
QPushButton#dangerButton:hover, QPushButton#dangerButton:focus,
QPushButton#clearButton:hover, QPushButton#clearButton:focus {
    background: rgba(214, 69, 69, 0.14);
    border-color: @DANGER@;
    color: @DANGER_TEXT@;
}
QPushButton#segment {
    background: @FIELD@;
    color: @MUTED@;
    border-radius: 0px;
    padding: 7px 0px;
}
QPushButton#segment[position="first"] {
    border-top-left-radius: @RADIUS@;
    border-bottom-left-radius: @RADIUS@;
}
QPushButton#segment[position="last"] {
    border-top-right-radius: @RADIUS@;
    border-bottom-right-radius: @RADIUS@;
}
QPushButton#segment[position="middle"], QPushButton#segment[position="last"] {
    border-left: none;
}
QPushButton#segment:hover {
    color: @PAPER@;
    border-color: @LINE@;
}
QPushButton#segment:checked {
    background: rgba(53, 200, 240, 0.13);
    color: @SAFELIGHT@;
}
QToolButton#menuButton {
    background: transparent;
    color: @MUTED@;
    border: 1px solid transparent;
    border-radius: @RADIUS@;
    font-size: 13pt;
    padding: 0px 6px;
}
QToolButton#menuButton:hover, QToolButton#menuButton:pressed {
    color: @SAFELIGHT@;
    border-color: @LINE@;
}
QToolButton#menuButton::menu-indicator {
    image: none;
    width: 0px;
}
QToolButton#colorButton, QToolButton#styleToggle {
    background: @FIELD@;
    color: @PAPER@;
    border: 1px solid @LINE@;
    border-radius: @RADIUS@;
    padding: 0px;
}
QToolButton#colorButton:hover, QToolButton#styleToggle:hover {
    border-color: @SAFELIGHT@;
}
QToolButton#colorButton::menu-indicator {
    image: none;
    width: 0px;
}
QToolButton#styleToggle:checked {
    background: rgba(53, 200, 240, 0.13);
    color: @SAFELIGHT@;
    border-color: @SAFELIGHT@;
}
QSlider::groove:horizontal {
    height: 4px;
    background: @LINE@;
    border-radius: 2px;
}
QSlider::sub-page:horizontal {
    background: @SAFELIGHT@;
    border-radius: 2px;
}
QSlider::handle:horizontal {
    width: 10px;
    background: @PAPER@;
    border: 2px solid @SAFELIGHT@;
    border-radius: 7px;
    margin: -5px 0px;
}
QSlider::handle:horizontal:hover {
    background: @SAFELIGHT@;
}
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox {
    background: @FIELD@;
    color: @PAPER@;
    border: 1px solid @LINE@;
    border-radius: @RADIUS@;
    padding: 5px 8px;
    selection-background-color: @SAFELIGHT@;
    selection-color: @ON_SAFELIGHT@;
}
QLineEdit:focus, QComboBox:focus, QComboBox:hover, QSpinBox:focus, QDoubleSpinBox:focus {
    border-color: @SAFELIGHT@;
}
QLineEdit:read-only {
    color: @MUTED@;
}
QLineEdit#hotkeyDisplay {
    color: @SAFELIGHT@;
    font-weight: 700;
}
QComboBox::drop-down {
    border: none;
    width: 18px;
}
QComboBox::down-arrow {
    image: url("@CHEVRON@");
    width: 10px;
    height: 6px;
}
QComboBox QAbstractItemView {
    background: @RAISED@;
    color: @PAPER@;
    border: 1px solid @LINE@;
    outline: none;
    selection-background-color: rgba(53, 200, 240, 0.13);
    selection-color: @SAFELIGHT@;
}
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
    width: 0px;
    border: none;
}
QCheckBox {
    color: @PAPER@;
    spacing: 8px;
    background: transparent;
}
QCheckBox::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid @LINE@;
    border-radius: 2px;
    background: @FIELD@;
}
QCheckBox::indicator:hover {
    border-color: @SAFELIGHT@;
}
QCheckBox::indicator:checked {
    background: @SAFELIGHT@;
    border-color: @SAFELIGHT@;
}
QCheckBox#switch {
    spacing: 10px;
}
QCheckBox#switch::indicator {
    width: 30px;
    height: 16px;
    border: none;
    background: transparent;
    image: url("@SWITCH_OFF@");
}
QCheckBox#switch::indicator:checked {
    image: url("@SWITCH_ON@");
}
QCheckBox#switch::indicator:disabled {
    image: url("@SWITCH_DISABLED@");
}
QCheckBox#switch:disabled {
    color: @MUTED@;
}
QGroupBox {
    border: 1px solid @LINE_SOFT@;
    border-radius: @RADIUS@;
    margin-top: 14px;
    padding: 12px 10px 10px 10px;
    color: @PAPER@;
    font-weight: 600;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0px 4px;
    color: @PAPER@;
}
QScrollArea {
    border: none;
}
QScrollBar:vertical {
    background: transparent;
    width: 8px;
}
QScrollBar::handle:vertical {
    background: @LINE@;
    border-radius: 3px;
    min-height: 24px;
}
QScrollBar::handle:vertical:hover {
    background: @MUTED@;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
    border: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: transparent;
}
QMenu {
    background: @RAISED@;
    color: @PAPER@;
    border: 1px solid @LINE@;
    padding: 4px;
}
QMenu::item {
    padding: 5px 18px;
    border-radius: 2px;
}
QMenu::item:selected {
    background: rgba(53, 200, 240, 0.13);
    color: @SAFELIGHT@;
}
QMenu::separator {
    height: 1px;
    background: @LINE_SOFT@;
    margin: 4px 6px;
}
QToolTip {
    background: @RAISED@;
    color: @PAPER@;
    border: 1px solid @LINE@;
    padding: 4px 6px;
}
)QSS";

}  // namespace

// Builds a Qt gradient value that runs from left to right: x goes from 0 to 1 of the widget's
// width while y stays 0. fill() puts it in for "@PRISM@", the background of the frame named
// "prism".
QString prism_gradient()
{
    // Positions for the colours of PRISM, matched by index. PRISM may hold five colours at most,
    // since a sixth would read past the end of this array; with fewer, the last colour would begin
    // before the right edge and fill the rest. Changing the number of colours means changing this
    // list as well.
    static const char *stops[] = {"0.00", "0.25", "0.50", "0.75", "1.00"};
    QString out = QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0");
    // The first round appends ", stop:0.00 " and the first colour, the fifth ", stop:1.00 " and
    // the last; the leading comma continues the coordinates already in the text.
    for (int i = 0; i < PRISM.size(); ++i)
        out += QStringLiteral(", stop:%1 %2").arg(QLatin1String(stops[i]), PRISM.at(i));
    return out + QLatin1Char(')');
}

// Registers the font files for this process only, without installing them on the system. An empty
// directory means the "fonts" folder among the program's resources. True is returned as soon as
// one file could be registered, so it does not promise that all weights are there. Qt's font
// database needs the application object to exist.
bool load_fonts(const QString &fonts_dir)
{
    const QDir dir(fonts_dir.isEmpty() ? QDir(resource_dir()).filePath(QStringLiteral("fonts")) : fonts_dir);
    bool loaded = false;
    for (const QString &name : FONT_FILES) {
        const QString path = dir.filePath(name);
        if (!QFileInfo(path).isFile()) {
            // The system font stands in; an installed copy that lacks its fonts is worth a line.
            get_logger(QStringLiteral("theme")).warning(QStringLiteral("Schrift nicht gefunden: ") + path);
            continue;
        }
        // Qt answers with a negative id for a file it cannot read as a font. Such a file does not
        // count as loaded, and the loop goes on with the next one.
        if (QFontDatabase::addApplicationFont(path) >= 0)
            loaded = true;
    }
    return loaded;
}

QString stylesheet()
{
    // Icon paths are looked up while the text is filled, so they are those valid at the time of
    // the call.
    return fill(QString::fromUtf8(STYLE_TEMPLATE));
}

void apply(QApplication &app)
{
    // Without a single loaded file the application font stays as Qt chose it. The style sheet
    // names further families after the first one, so text still finds a font; its 9pt for all
    // widgets agrees with the size set here.
    if (load_fonts()) {
        QFont font(FONT_FAMILY);
        font.setPointSize(9);
        app.setFont(font);
    }
    // Placeholder text and links get their colours through the palette because no rule in the
    // template covers them. The palette is changed as a copy and has to be set again to take
    // effect; its other colours stay as they were.
    QPalette palette = app.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(PLACEHOLDER));
    palette.setColor(QPalette::Link, QColor(SAFELIGHT));
    app.setPalette(palette);
    app.setStyleSheet(stylesheet());
}

}  // namespace pictrove::theme
