/*
 * Shows an image in a modal window and hands back the edited picture together with what is to
 * happen to it. The panel supplies tools, hints and key names, the canvas holds the image and its
 * marks, and the bottom row and the shortcuts trigger the ways out. Upload, copy and text
 * recognition go through accept(), which renders the result; saving renders first, writes the file
 * and closes through saved() only when that worked. action_ carries the choice to the caller.
 * Message boxes, the file dialog and the clipboard are reached through the Services given to the
 * constructor.
 */
#include "editor/image_editor.h"

#include "core/config.h"
#include "core/constants.h"
#include "core/filenames.h"
#include "core/paths.h"
#include "editor/canvas.h"
#include "editor/image_file.h"
#include "editor/tool_panel.h"
#include "ocr/ocr.h"
#include "platform/clipboard.h"
#include "theme/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pictrove::editor {

namespace {

const QString SAVE_TITLE = QStringLiteral("Screenshot speichern unter");
const QString SAVE_FILTER = QStringLiteral("Bilder (*.png *.jpg *.jpeg *.webp *.bmp);;Alle Dateien (*)");
const QString SAVE_ERROR_TITLE = QStringLiteral("Fehler beim Speichern");

QPushButton *push_button(const QString &text, const QString &tooltip = {})
{
    auto *button = new QPushButton(text);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Return would then
    // click it.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

// The save button with its menu looks like the push buttons beside it, its menu part set off by
// a line and the theme's chevron.
QString save_button_style()
{
    // All values go in through one arg() call, so a percent sign in the icon path is not taken for
    // a further placeholder. The path needs forward slashes because a backslash is an escape
    // character in a style sheet.
    return QStringLiteral(
        "QToolButton#saveButton { background: transparent; color: %1; border: 1px solid %2; "
        "border-radius: %3; padding: 6px 12px; padding-right: 28px; font-weight: 600; }"
        "QToolButton#saveButton:hover { border-color: %4; color: %4; }"
        "QToolButton#saveButton:focus { border-color: %4; }"
        "QToolButton#saveButton:pressed { background: %5; }"
        "QToolButton#saveButton::menu-button { border: none; border-left: 1px solid %2; width: 20px; }"
        "QToolButton#saveButton::menu-arrow { image: url(\"%6\"); width: 10px; height: 6px; }")
        .arg(theme::PAPER, theme::LINE, theme::RADIUS, theme::SAFELIGHT, theme::RAISED,
            QDir::fromNativeSeparators(icon_path(QStringLiteral("chevron-down.svg"))));
}

}  // namespace

ImageEditor::Services ImageEditor::Services::defaults()
{
    Services s;
    s.question = [](QWidget *parent, const QString &title, const QString &text) {
        // Only an explicit Yes counts as consent; closing the box gives No.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
            QMessageBox::Yes;
    };
    s.warn = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text);
    };
    s.save_file = [](QWidget *parent, const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
    s.copy_image = [](const QImage &image) { ClipboardManager().set_image(image); };
    s.ocr_available = [] { return ocr::available(); };
    return s;
}

EditOutcome ImageEditor::edit(
    const QImage &image, Config *config, QWidget *parent, const QString &file_path, Services services)
{
    ImageEditor editor(image, config, parent, file_path, std::move(services));
    // Modal from the first moment it is on screen, not only once the modal loop runs.
    editor.setWindowModality(Qt::ApplicationModal);
    editor.show();
    editor.raise();
    editor.activateWindow();
    // exec() blocks until a way out closes the window. The outcome copies the image and texts,
    // because the editor is destroyed on return.
    if (editor.exec() == QDialog::Accepted)
        return {editor.result_image(), editor.action(), editor.saved_path()};
    return {QImage(), editor.action(), QString()};
}

ImageEditor::ImageEditor(
    const QImage &image, Config *config, QWidget *parent, const QString &file_path, Services services)
    : QDialog(parent), config_(config), file_path_(file_path), services_(std::move(services))
{
    // Asked once, before the bottom row and the shortcuts are built, since both leave out text
    // recognition when this is false. A missing function counts as not available.
    ocr_ = services_.ocr_available && services_.ocr_available();
    setWindowTitle(file_path.isEmpty() ? QStringLiteral("Pictrove bearbeiten")
                                       : QStringLiteral("Pictrove bearbeiten – ") + QFileInfo(file_path).fileName());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
        Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    // The panel has to exist before the canvas, which is given it, and before the bottom row,
    // which asks it for the hint and the key names.
    panel_ = new ToolPanel(config_, this, false);
    layout->addWidget(panel_);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("editorScroll"));
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea#editorScroll, QScrollArea#editorScroll > QWidget, "
                                          "QScrollArea#editorScroll > QWidget > QWidget { background: %1; }")
                               .arg(theme::FIELD));
    canvas_ =
        new Canvas(image, panel_, nullptr, [this](const QString &phase, const QPoint &global) { pan(phase, global); });
    // The scroll area takes ownership of the canvas.
    scroll_->setWidget(canvas_);
    layout->addWidget(scroll_, 1);
    layout->addWidget(build_bottom_row());
    install_shortcuts();

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The image's size in widget pixels at "100 %".
    const double ratio = pixel_ratio();
    const int image_width = int(std::ceil(image.width() / ratio));
    const int image_height = int(std::ceil(image.height() / ratio));
    // The extra 60 and 140 leave room around the image for margins, panel and bottom row. For
    // example, 1920 x 1080 pixels at a ratio of 1.5 are 1280 x 720 widget pixels, so 1340 x 860 is
    // requested. The limit of 85 % of the primary screen is applied last and outranks the minimum
    // size.
    resize(std::min(int(available.width() * 0.85), std::max(MIN_WIDTH, image_width + 60)),
        std::min(int(available.height() * 0.85), std::max(MIN_HEIGHT, image_height + 140)));
    // Needs the canvas and the zoom label, so it comes after the bottom row is built. The first
    // showEvent() replaces this zoom with a fitted one.
    set_zoom(1.0);
    canvas_->setFocus(Qt::OtherFocusReason);
}

ImageEditor::~ImageEditor() = default;

QWidget *ImageEditor::build_bottom_row()
{
    auto *host = new QWidget;
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    zoom_label_ = new QLabel;
    zoom_label_->setObjectName(QStringLiteral("hint"));
    row->addWidget(zoom_label_);
    QPushButton *fit_button = push_button(QStringLiteral("Einpassen"));
    connect(fit_button, &QPushButton::clicked, this, &ImageEditor::fit);
    row->addWidget(fit_button);
    QPushButton *actual = push_button(QStringLiteral("100 %"));
    connect(actual, &QPushButton::clicked, this, [this] { set_zoom(1.0); });
    row->addWidget(actual);
    hint_ = new QLabel(panel_->hint_text());
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    connect(panel_, &ToolPanel::hintChanged, hint_, &QLabel::setText);
    row->addWidget(hint_, 1);

    QPushButton *discard = push_button(QStringLiteral("Verwerfen"), panel_->key_label(QStringLiteral("cancel")));
    connect(discard, &QPushButton::clicked, this, &ImageEditor::reject);
    row->addWidget(discard);
    QPushButton *copy_button = push_button(QStringLiteral("Kopieren"),
        QStringLiteral("In die Zwischenablage, ohne Hochladen (") + panel_->key_label(QStringLiteral("copy")) +
            QStringLiteral(")"));
    connect(copy_button, &QPushButton::clicked, this, &ImageEditor::copy);
    row->addWidget(copy_button);
    // Without text recognition ocr_button_ stays null, and so does what ocr_button() returns.
    if (ocr_) {
        ocr_button_ = push_button(QStringLiteral("Text"),
            QStringLiteral("Text erkennen und kopieren, ohne Hochladen (") + panel_->key_label(QStringLiteral("ocr")) +
                QStringLiteral(")"));
        connect(ocr_button_, &QPushButton::clicked, this, &ImageEditor::recognize);
        row->addWidget(ocr_button_);
    }
    auto *save = new QToolButton;
    save->setObjectName(QStringLiteral("saveButton"));
    save->setStyleSheet(save_button_style());
    save->setText(QStringLiteral("Speichern"));
    save->setToolTip(QStringLiteral("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
    save->setPopupMode(QToolButton::MenuButtonPopup);
    auto *menu = new QMenu(save);
    menu->addAction(QStringLiteral("Lokal speichern"), this, &ImageEditor::save_locally);
    menu->addAction(QStringLiteral("Speichern unter …"), this, &ImageEditor::save_as);
    save->setMenu(menu);
    // The main part of the button saves directly; only the part with the arrow opens the menu.
    connect(save, &QToolButton::clicked, this, &ImageEditor::save_locally);
    // A tool button counts its height from the icon size: it takes the height of its neighbours.
    save->setFixedHeight(copy_button->sizeHint().height());
    row->addWidget(save);
    QPushButton *upload = push_button(QStringLiteral("Hochladen"), panel_->key_label(QStringLiteral("upload")));
    upload->setObjectName(QStringLiteral("primaryButton"));
    connect(upload, &QPushButton::clicked, this, &ImageEditor::accept);
    row->addWidget(upload);
    return host;
}

void ImageEditor::install_shortcuts()
{
    // These handlers are named by action, and the panel is left to find their keys. The two save
    // shortcuts below bring their own fixed key sequences instead.
    ToolPanel::Handlers extra = {
        {QStringLiteral("upload"), [this] { accept(); }},
        {QStringLiteral("copy"), [this] { copy(); }},
        {QStringLiteral("cancel"), [this] { reject(); }},
        {QStringLiteral("zoom_in"), [this] { zoom_by(ZOOM_STEP); }},
        {QStringLiteral("zoom_out"), [this] { zoom_by(1 / ZOOM_STEP); }},
        {QStringLiteral("zoom_fit"), [this] { fit(); }},
    };
    if (ocr_)
        extra.append({QStringLiteral("ocr"), [this] { recognize(); }});
    panel_->install_shortcuts(this, extra,
        {{QKeySequence(QStringLiteral("Ctrl+S")), [this] { save_locally(); }},
            {QKeySequence(QStringLiteral("Ctrl+Shift+S")), [this] { save_as(); }}});
}

void ImageEditor::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Fits only on the first show, so showing the window again keeps the zoom the user has chosen.
    if (!fitted_) {
        fitted_ = true;
        // Lays the window out now; otherwise fit() could measure a viewport that does not have its
        // final size yet.
        layout()->activate();
        fit();
    }
}

void ImageEditor::keyPressEvent(QKeyEvent *event)
{
    // Escape acts only through the "cancel" shortcut, and no button is pressed by Return.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void ImageEditor::fit()
{
    // A null or empty image would make the divisions below meaningless, so the zoom is left alone.
    const QImage &image = canvas_->base();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    // The viewport without scroll bars: those of the present zoom go once the picture fits.
    const QSize viewport = scroll_->maximumViewportSize();
    const double ratio = pixel_ratio();
    // The smaller of the two ratios makes both sides fit, and 1.0 keeps small images from being
    // enlarged. With a 1000 x 600 viewport, a 1920 x 1080 image and a pixel ratio of 1, the
    // candidates are 996 / 1920 = 0.519 and 596 / 1080 = 0.552, so the zoom is 0.519. A tiny
    // viewport can give a negative value, which set_zoom() raises to the minimum.
    set_zoom(std::min(
        {1.0, ratio * (viewport.width() - 4) / image.width(), ratio * (viewport.height() - 4) / image.height()}));
}

double ImageEditor::pixel_ratio() const
{
    const double ratio = devicePixelRatioF();
    // The ratio is used as a divisor, so it must never be zero.
    return ratio > 0 ? ratio : 1.0;
}

double ImageEditor::zoom() const
{
    // Derived from the canvas each time instead of being stored, so the two cannot drift apart.
    return canvas_->scale() * pixel_ratio();
}

void ImageEditor::zoom_by(double factor)
{
    set_zoom(zoom() * factor);
}

void ImageEditor::set_zoom(double zoom)
{
    // The limits apply to the zoom the user sees, before it is turned into the canvas scale. On a
    // screen with a ratio of 2, a zoom of 1.0 becomes a scale of 0.5.
    if (std::isfinite(zoom))
        zoom = std::clamp(zoom, Canvas::MIN_SCALE, Canvas::MAX_SCALE);
    canvas_->set_scale(zoom / pixel_ratio());
    // Reads the zoom back from the canvas, so the label shows the scale in effect and not the one
    // requested. The parameter hides the method of the same name, hence the explicit this.
    zoom_label_->setText(QString::number(std::lround(this->zoom() * 100)) + QStringLiteral(" %"));
}

void ImageEditor::pan(const QString &phase, const QPoint &global)
{
    if (phase == QStringLiteral("start")) {
        // Keeps the mouse and scroll bar positions of the start. Each later position is computed
        // from these and not from the previous event, so the bars stopping at their ends adds up
        // to no offset.
        pan_start_ = PanStart {global, scroll_->horizontalScrollBar()->value(), scroll_->verticalScrollBar()->value()};
        return;
    }
    // A move or an end without a start has nothing to refer to and is ignored.
    if (!pan_start_)
        return;
    // The bars run against the mouse: with the bar at 200 and the mouse 30 pixels right of its
    // start, the bar goes to 170 and the image moves right. The "end" phase also moves the view
    // before the start is forgotten.
    scroll_->horizontalScrollBar()->setValue(pan_start_->horizontal - (global.x() - pan_start_->global.x()));
    scroll_->verticalScrollBar()->setValue(pan_start_->vertical - (global.y() - pan_start_->global.y()));
    if (phase == QStringLiteral("end"))
        pan_start_.reset();
}

QImage ImageEditor::finish_editing()
{
    // Open text has to be committed before rendering, or it would be missing from the result.
    // Since this happens before a save is attempted, the text stays committed even if the save
    // dialog is then cancelled.
    canvas_->commit_text();
    panel_->save_settings();
    return canvas_->result();
}

void ImageEditor::accept()
{
    result_image_ = finish_editing();
    // copy() and recognize() also arrive here, having set action_ beforehand; the clipboard is
    // filled before the window closes.
    if (action_ == ACTION_COPY && services_.copy_image)
        services_.copy_image(result_image_);
    QDialog::accept();
}

void ImageEditor::copy()
{
    action_ = ACTION_COPY;
    accept();
}

void ImageEditor::recognize()
{
    action_ = ACTION_OCR;
    accept();
}

void ImageEditor::saved(const QImage &image, const QString &path)
{
    saved_path_ = path;
    action_ = ACTION_SAVED;
    result_image_ = image;
    // Calls the base class directly, because the override would render the image a second time.
    QDialog::accept();
}

void ImageEditor::save_locally()
{
    const QImage image = finish_editing();
    if (!file_path_.isEmpty()) {
        // An image opened from a file overwrites that file. If this fails, the window stays open
        // after the warning and no other place is tried.
        if (write_image_file(image, file_path_))
            saved(image, file_path_);
        else
            services_.warn(
                this, SAVE_ERROR_TITLE, QStringLiteral("Datei konnte nicht überschrieben werden:\n") + file_path_);
        return;
    }
    const QString folder = config_ ? config_->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        const QString path = QDir(folder).filePath(suggested_name());
        // Creates any folders contained in the suggested name. The result needs no check: if a
        // folder is missing, the write below fails.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (write_image_file(image, path)) {
            saved(image, path);
            return;
        }
    }
    // Reached without a usable folder and also when writing into it failed, so the user picks a
    // place in the dialog without seeing a warning first.
    save_as_image(image);
}

void ImageEditor::save_as()
{
    save_as_image(finish_editing());
}

QString ImageEditor::default_folder() const
{
    const QString stored = config_ ? config_->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
    // A stored folder that no longer exists is passed over in favour of Pictures, and then of the
    // home folder, so the dialog does not start in a missing place.
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    if (QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void ImageEditor::save_as_image(const QImage &image)
{
    const QString start = file_path_.isEmpty() ? QDir(default_folder()).filePath(suggested_name()) : file_path_;
    QString chosen = services_.save_file(this, SAVE_TITLE, start, SAVE_FILTER);
    // After a cancelled dialog, as after a failed write, the editor stays open with its marks.
    if (chosen.isEmpty())
        return;
    // write_image_file() takes the format from the extension, so a name without one becomes a PNG:
    // "shot" is written as "shot.png".
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QStringLiteral(".png");
    if (write_image_file(image, chosen))
        saved(image, chosen);
    else
        services_.warn(this, SAVE_ERROR_TITLE, QStringLiteral("Datei konnte nicht gespeichert werden:\n") + chosen);
}

QString ImageEditor::suggested_name() const
{
    QString pattern = config_ ? config_->get(QStringLiteral("filename_pattern"), QString()).toString() : QString();
    // Covers both a missing store and an empty pattern.
    if (pattern.isEmpty())
        pattern = DEFAULT_FILENAME_PATTERN;
    QString name = format_screenshot_filename(pattern, QStringLiteral("Screenshot"));
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    return name;
}

void ImageEditor::reject()
{
    // While text is being typed, the first cancel only drops that text; another one is needed to
    // leave. The window's close button takes the same path, because QDialog calls reject() when it
    // is closed.
    if (canvas_->text_input()) {
        canvas_->cancel_text();
        return;
    }
    // With no marks on the image there is nothing to lose, so the window closes without a
    // question.
    if (canvas_->mark_count() > 0 &&
        !services_.question(this, QStringLiteral("Verwerfen"),
            QStringLiteral("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen.")))
        return;
    // The tool preferences are kept even though the picture is discarded.
    panel_->save_settings();
    QDialog::reject();
}

}  // namespace pictrove::editor
