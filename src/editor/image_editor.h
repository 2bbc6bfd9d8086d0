// The editor window: a finished capture or an image file is annotated in it before it leaves the
// program. It ends with one of four outcomes: upload or text recognition (done by the caller with
// the rendered image), copy to the clipboard or saved (both done here).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace pictrove {
class Config;
}

namespace pictrove::editor {

class Canvas;
class ToolPanel;

inline const QString ACTION_UPLOAD = QStringLiteral("upload");
inline const QString ACTION_COPY = QStringLiteral("copy");
inline const QString ACTION_OCR = QStringLiteral("ocr");
inline const QString ACTION_SAVED = QStringLiteral("saved");

struct EditOutcome {
    QImage image;  // null when the editor was discarded
    QString action;
    QString saved_path;
};

class ImageEditor : public QDialog {
    Q_OBJECT

public:
    // What the window asks of the desktop; tests give their own.
    struct Services {
        // A question with Yes and No (No the default); true for Yes.
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> question;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
        // The save-file dialog: (parent, title, start path, filter) -> chosen path, empty when cancelled.
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)> save_file;
        std::function<void(const QImage &image)> copy_image;
        std::function<bool()> ocr_available;

        static Services defaults();
    };

    static constexpr int MIN_WIDTH = 760;
    static constexpr int MIN_HEIGHT = 520;
    static constexpr double ZOOM_STEP = 1.25;

    // Runs the editor modally. The image is null when it was discarded; the action is "upload"
    // then.
    static EditOutcome edit(const QImage &image, Config *config = nullptr, QWidget *parent = nullptr,
        const QString &file_path = {}, Services services = Services::defaults());

    ImageEditor(const QImage &image, Config *config = nullptr, QWidget *parent = nullptr, const QString &file_path = {},
        Services services = Services::defaults());
    ~ImageEditor() override;

    // The ways out.
    void accept() override;  // upload
    void reject() override;  // discard
    void copy();
    void recognize();
    void save_locally();
    void save_as();

    // The zoom as the user sees it: screen pixels per image pixel, so that at 1.0 ("100 %") each
    // pixel of a capture takes one pixel of the screen, on a high-density screen too.
    double zoom() const;
    void fit();
    void zoom_by(double factor);
    void set_zoom(double zoom);
    // The canvas's view drag: the image follows the mouse.
    void pan(const QString &phase, const QPoint &global);
    // The file name a capture is saved under.
    QString suggested_name() const;

    const QString &action() const { return action_; }
    const QString &saved_path() const { return saved_path_; }
    const QImage &result_image() const { return result_image_; }
    const QString &file_path() const { return file_path_; }
    ToolPanel *panel() const { return panel_; }
    Canvas *canvas() const { return canvas_; }
    QScrollArea *scroll_area() const { return scroll_; }
    QLabel *zoom_label() const { return zoom_label_; }
    QLabel *hint_label() const { return hint_; }
    QPushButton *ocr_button() const { return ocr_button_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *build_bottom_row();
    void install_shortcuts();
    // Commits any open text, writes the panel's preferences and renders the result.
    QImage finish_editing();
    void saved(const QImage &image, const QString &path);
    void save_as_image(const QImage &image);
    QString default_folder() const;
    // Screen pixels per widget pixel on the screen the window is on.
    double pixel_ratio() const;

    Config *config_;
    QString file_path_;
    Services services_;
    bool ocr_ = false;
    ToolPanel *panel_ = nullptr;
    Canvas *canvas_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QLabel *zoom_label_ = nullptr;
    QLabel *hint_ = nullptr;
    QPushButton *ocr_button_ = nullptr;
    QString action_ = ACTION_UPLOAD;
    QString saved_path_;
    QImage result_image_;
    bool fitted_ = false;
    struct PanStart {
        QPoint global;
        int horizontal;
        int vertical;
    };
    std::optional<PanStart> pan_start_;
};

}  // namespace pictrove::editor
