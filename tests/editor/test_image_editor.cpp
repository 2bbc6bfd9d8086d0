// The editor window: its size and zoom, the four ways out, the discard question, and saving
// (over an opened file, into the default folder, through the save dialog) that never damages
// the file it replaces. Runs on a 1920 x 1040 offscreen screen.
#include "editor/image_editor.h"

#include "core/config.h"
#include "editor/canvas.h"
#include "editor/editor_helpers.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

using namespace pictrove;
using namespace pictrove::editor;
using namespace pictrove::marks;
using namespace pictrove::testing;

namespace {

// Gives the raw bytes on disk, so a test can compare a file byte for byte. A file that cannot be
// opened gives an empty array, which then fails the comparison with the expected bytes.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the editor asked of the desktop.
struct Asked {
    // Questions and warnings are kept as "title|text", one entry for each call, so a whole list
    // comparison also proves that nothing was asked twice.
    QStringList questions;
    QStringList warnings;
    QStringList save_dialogs;  // "title|start|filter"
    QList<QImage> copied;
    // With the default the discard question is declined, so an editor that asks unexpectedly stays
    // open and the test notices.
    bool answer_yes = false;
    // Left empty it stands for a cancelled dialog.
    QString chosen;  // the save dialog's answer
};

// The callbacks hold a reference to asked and write into it, so it has to outlive the editor. The
// tests therefore declare Asked before the editor, which makes it the last of the two to be
// destroyed.
ImageEditor::Services recording(Asked &asked, bool ocr = false)
{
    ImageEditor::Services s;
    s.question = [&asked](QWidget *, const QString &title, const QString &text) {
        asked.questions << title + QLatin1Char('|') + text;
        return asked.answer_yes;
    };
    s.warn = [&asked](QWidget *, const QString &title, const QString &text) {
        asked.warnings << title + QLatin1Char('|') + text;
    };
    s.save_file = [&asked](QWidget *, const QString &title, const QString &start, const QString &filter) {
        asked.save_dialogs << title + QLatin1Char('|') + start + QLatin1Char('|') + filter;
        return asked.chosen;
    };
    s.copy_image = [&asked](const QImage &image) { asked.copied << image; };
    // Captured by value, unlike asked: the parameter is gone once this function returns, while the
    // editor calls the function later.
    s.ocr_available = [ocr] { return ocr; };
    return s;
}

// Serves both as the mark that is added and as the input for the expected rendering. It lies
// wholly inside the 400 x 300 image that most tests use.
const Shape RECTANGLE {QRectF(20, 20, 100, 60), QColor("#ff3b30"), 4};

}  // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each test the rows of
// the slot with the same name plus "_data". Each test that opens an editor builds its own Asked,
// so no answer or recorded call leaks into the next one.
class TestImageEditor : public QObject {
    Q_OBJECT

    Stores stores;

    // Key shortcuts are only delivered in the active window, hence the wait before a test sends
    // keys. A failing QVERIFY leaves this helper alone: the failure is recorded, but the calling
    // test goes on.
    static void show(ImageEditor &editor)
    {
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
    }

private slots:
    // Runs before the tests, and Qt Test skips them all if it fails. The expected pixel sizes
    // below hold only for this screen, so a wrong setup is reported here once and not as many odd
    // size differences.
    void initTestCase()
    {
        QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded");
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1920, 1040));
    }

    // The large image is held to 85 % of the screen: 1920 * 0.85 = 1632 and 1040 * 0.85 = 884. The
    // small one gets 760 x 520, larger than the image itself. The wide one is expected 60 pixels
    // wider than its image, 1500 + 60 = 1560, with the height still at 520.
    void the_window_fits_the_capture_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fitted");
        QTest::newRow("small") << QSize(400, 300) << QSize(760, 520) << false;
        QTest::newRow("large") << QSize(4000, 3000) << QSize(1632, 884) << true;
        QTest::newRow("wide") << QSize(1500, 200) << QSize(1560, 520) << false;
    }
    void the_window_fits_the_capture()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, window);
        QFETCH(bool, fitted);
        Asked asked;
        ImageEditor editor(test_image(image.width(), image.height()), nullptr, nullptr, {}, recording(asked));
        // Checked before the window is shown: the constructor already has to choose the size.
        QCOMPARE(editor.size(), window);
        show(editor);
        // The scale is read once the window is visible and its viewport has been laid out. Only
        // the large image may come out below 1.
        QCOMPARE(editor.canvas()->scale() < 1, fitted);
        if (fitted) {
            QVERIFY(editor.canvas()->width() <= editor.scroll_area()->viewport()->width());
            QVERIFY(editor.canvas()->height() <= editor.scroll_area()->viewport()->height());
        } else {
            QCOMPARE(editor.zoom_label()->text(), QStringLiteral("100 %"));
        }
        QCOMPARE(editor.windowTitle(), QStringLiteral("Pictrove bearbeiten"));
        QVERIFY(editor.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(editor.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(!(editor.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void zoom_steps_and_stops_at_its_limits()
    {
        Asked asked;
        ImageEditor editor(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
        show(editor);
        // One step takes the label from 100 to 125, so a step is a factor of 1.25.
        editor.zoom_by(ImageEditor::ZOOM_STEP);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("125 %"));
        // Twenty more steps without a limit would lead to about 1.25^21, over 10000 %, so the
        // label can only read 800 if the zoom is clamped.
        for (int i = 0; i < 20; ++i)
            editor.zoom_by(ImageEditor::ZOOM_STEP);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("800 %"));
        // Downwards from 800 %, about 23 steps are enough to pass below 5 %. The remaining ones
        // check that the zoom stays at the limit.
        for (int i = 0; i < 40; ++i)
            editor.zoom_by(1 / ImageEditor::ZOOM_STEP);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("5 %"));
        editor.fit();
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("100 %"));  // fitting never enlarges
        QTest::keyClick(editor.canvas(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("125 %"));
        QTest::keyClick(editor.canvas(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("100 %"));
    }

    // Under the program's style sheet the save button with its menu is as tall as the push
    // buttons of its row and written like them, not a bare native tool button.
    void the_save_button_looks_like_its_neighbours()
    {
        // The style sheet applies to the whole application, so it has to be in place before the
        // editor is built and taken away again for the tests that follow.
        qApp->setStyleSheet(theme::stylesheet());
        {
            Asked asked;
            ImageEditor editor(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
            show(editor);
            QToolButton *save = nullptr;
            // The buttons are found by their visible text, so a changed label also has to be
            // changed here. QVERIFY returns from the test when there is no match, before the null
            // pointer would be used.
            for (QToolButton *button : editor.findChildren<QToolButton *>())
                if (button->text() == QStringLiteral("Speichern"))
                    save = button;
            QVERIFY(save);
            QPushButton *copy = nullptr;
            for (QPushButton *button : editor.findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Kopieren"))
                    copy = button;
            QVERIFY(copy);
            QCOMPARE(save->height(), copy->height());
            // fontInfo() tells the font that is really used after the style sheet and font
            // matching, whereas font() would only tell what was requested.
            QCOMPARE(save->fontInfo().weight(), copy->fontInfo().weight());
            QCOMPARE(save->popupMode(), QToolButton::MenuButtonPopup);
        }
        // Reset only after the inner block has ended, when the editor and its widgets are already
        // destroyed.
        qApp->setStyleSheet(QString());
    }

    void discarding_asks_only_when_there_are_marks()
    {
        Asked asked;
        auto config = stores.fresh();
        {
            ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
            show(editor);
            editor.reject();
            QVERIFY(!editor.isVisible());
            QCOMPARE(editor.result(), int(QDialog::Rejected));
            QVERIFY(asked.questions.isEmpty());
            QCOMPARE(config->get("editor/tool").toString(), PEN);  // the preferences were written
        }
        ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        show(editor);
        editor.canvas()->add(RECTANGLE);
        // answer_yes is still false here, so the question is asked once, declined, and both the
        // window and the mark have to survive.
        editor.close();  // the close button goes the same way
        QCOMPARE(asked.questions,
            QStringList {
                QStringLiteral("Verwerfen|Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen.")});
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.canvas()->marks(), MarkList {RECTANGLE});
        asked.answer_yes = true;
        QTest::keyClick(editor.canvas(), Qt::Key_Escape);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        // A discarded editor still reports ACTION_UPLOAD. Whoever reads action() has to look at
        // result() first, since only Rejected tells a discard from an upload.
        QCOMPARE(editor.action(), ACTION_UPLOAD);
    }

    void escape_with_an_open_text_cancels_only_the_text()
    {
        Asked asked;
        ImageEditor editor(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
        show(editor);
        // The mark makes the test meaningful: if the key got through to the discard step, the
        // question would be recorded. With no marks the window would simply close.
        editor.canvas()->add(RECTANGLE);
        editor.panel()->select_tool(TEXT);
        editor.canvas()->start_text(QPointF(50, 50), QStringLiteral("offen"));
        QTest::keyClick(editor.canvas(), Qt::Key_Escape);
        QVERIFY(!editor.canvas()->text_input());
        QVERIFY(editor.isVisible());
        // Also when the canvas does not have the keyboard: the cancel key only closes the text.
        editor.canvas()->start_text(QPointF(50, 50), QStringLiteral("offen"));
        editor.reject();
        QVERIFY(!editor.canvas()->text_input());
        QVERIFY(editor.isVisible());
        QVERIFY(asked.questions.isEmpty());
        // The rectangle is still there and the cancelled text has not become a second mark.
        QCOMPARE(editor.canvas()->mark_count(), 1);
    }

    // In a QDialog, push buttons are autoDefault unless told otherwise, and Return would then
    // click one of them. The loop checks the property on each button, so a newly added button
    // without it fails here under its own label.
    void return_presses_no_button()
    {
        Asked asked;
        ImageEditor editor(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
        show(editor);
        for (QPushButton *button : editor.findChildren<QPushButton *>())
            QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
        // Sent to the dialog itself, because that is where QDialog looks for a default button to
        // press.
        QTest::keyClick(&editor, Qt::Key_Return);
        QVERIFY(editor.isVisible());
    }

    void upload_and_copy_hand_back_the_rendered_image()
    {
        Asked asked;
        auto config = stores.fresh();
        ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        show(editor);
        editor.canvas()->add(RECTANGLE);
        editor.panel()->select_tool(TEXT);
        // The text is left open on purpose. Uploading has to commit it first, or what was just
        // typed would be missing from the image.
        editor.canvas()->start_text(QPointF(200, 100), QStringLiteral("offen"));
        QTest::keyClick(editor.canvas(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(editor.action(), ACTION_UPLOAD);
        QCOMPARE(editor.canvas()->mark_count(), 2);  // the open text was committed
        // QImage compares unequal when the formats differ in a way that matters, so the result is
        // converted before it is held against the rendering. The expected image is rendered from
        // the marks after the upload, which includes the committed text.
        QCOMPARE(editor.result_image().convertToFormat(QImage::Format_ARGB32),
            render(test_image(400, 300), editor.canvas()->marks()));
        // An upload leaves the clipboard alone; only copying calls copy_image.
        QVERIFY(asked.copied.isEmpty());
        QCOMPARE(config->get("editor/tool").toString(), TEXT);

        ImageEditor copying(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        show(copying);
        copying.canvas()->add(RECTANGLE);
        // The click closes the dialog but does not destroy it, as it lives on the stack. The
        // remaining pointers in the list therefore stay valid.
        for (QPushButton *button : copying.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Kopieren"))
                button->click();
        }
        QCOMPARE(copying.action(), ACTION_COPY);
        QCOMPARE(asked.copied.size(), 1);
        QCOMPARE(
            asked.copied.front().convertToFormat(QImage::Format_ARGB32), render(test_image(400, 300), {RECTANGLE}));
    }

    void text_recognition_is_offered_only_when_available()
    {
        Asked asked;
        ImageEditor without(test_image(400, 300), nullptr, nullptr, {}, recording(asked, false));
        show(without);
        QVERIFY(without.ocr_button() == nullptr);
        int texts = 0;
        for (QPushButton *button : without.findChildren<QPushButton *>())
            texts += button->text() == QStringLiteral("Text") ? 1 : 0;
        QCOMPARE(texts, 1);  // the text tool
        // Without text recognition the key must do nothing, not even close the window.
        QTest::keyClick(without.canvas(), Qt::Key_O);
        QVERIFY(without.isVisible());

        ImageEditor with(test_image(400, 300), nullptr, nullptr, {}, recording(asked, true));
        show(with);
        QVERIFY(with.ocr_button() != nullptr);
        QCOMPARE(with.ocr_button()->toolTip(), QStringLiteral("Text erkennen und kopieren, ohne Hochladen (O)"));
        // With text recognition the same key ends the dialog, and action() tells the caller what
        // to do with the image.
        QTest::keyClick(with.canvas(), Qt::Key_O);
        QVERIFY(!with.isVisible());
        QCOMPARE(with.action(), ACTION_OCR);
    }

    void saving_over_the_opened_file()
    {
        Asked asked;
        const QString path = stores.folder() + QStringLiteral("/opened.png");
        QVERIFY(test_image(400, 300).save(path));
        // The image is read from the file and the path is passed along with it. That path is what
        // makes Ctrl+S write back to the same file and puts its name into the window title.
        ImageEditor editor(QImage(path), nullptr, nullptr, path, recording(asked));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Pictrove bearbeiten – opened.png"));
        show(editor);
        editor.canvas()->add(RECTANGLE);
        QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(editor.action(), ACTION_SAVED);
        QCOMPARE(editor.saved_path(), path);
        QVERIFY(!editor.isVisible());
        // Read back from the disk and compared pixel by pixel, which works because PNG is
        // lossless.
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_ARGB32), render(test_image(400, 300), {RECTANGLE}));
    }

    // Qt's image writer empties the file before it knows that it can write the format: a failed
    // save must leave the original exactly as it was.
    void a_failed_save_leaves_the_original_intact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read_only");
        // The two rows fail for different reasons: in one the format cannot be written, in the
        // other the file may not be.
        QTest::newRow("gif, which can be read but not written") << QStringLiteral("animation.gif") << false;
        QTest::newRow("read-only png") << QStringLiteral("locked.png") << true;
    }
    void a_failed_save_leaves_the_original_intact()
    {
        QFETCH(QString, name);
        QFETCH(bool, read_only);
        const QString path = stores.folder() + QLatin1Char('/') + name;
        // A tiny but complete GIF (1 x 1 pixel), or a PNG.
        const QByteArray original = name.endsWith(QStringLiteral(".gif"))
            ? QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")
            : [] {
                  // Encoded in memory, so the exact original bytes are known without reading them
                  // back from the file under test.
                  QByteArray data;
                  QBuffer buffer(&data);
                  buffer.open(QIODevice::WriteOnly);
                  test_image(40, 30).save(&buffer, "PNG");
                  return data;
              }();
        {
            // The block closes the file, which flushes the bytes before the editor's image is
            // loaded from it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        if (read_only)
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QImage opened(path);
        // Guards the setup: if the image could not be read at all, the test would say nothing
        // about saving.
        QVERIFY(!opened.isNull());

        Asked asked;
        ImageEditor editor(opened, nullptr, nullptr, path, recording(asked));
        show(editor);
        editor.canvas()->add(Shape {QRectF(0, 0, 10, 10), Qt::red, 2});
        editor.save_locally();
        // Exactly one warning, with the full path after the line break, so the user learns which
        // file was not written.
        QCOMPARE(asked.warnings,
            QStringList {QStringLiteral("Fehler beim Speichern|Datei konnte nicht überschrieben werden:\n") + path});
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.canvas()->mark_count(), 1);
        // The action must not become ACTION_SAVED when nothing was saved. It keeps its initial
        // value.
        QCOMPARE(editor.action(), ACTION_UPLOAD);
        QCOMPARE(read_file(path), original);
        // The wildcard also matches names that merely begin with the file's name, such as a
        // temporary file beside it. Only the original may be left.
        QCOMPARE(QDir(stores.folder()).entryList({name + QStringLiteral("*")}, QDir::Files), QStringList {name});
        // Write permission is given back so that the file can be replaced or removed afterwards.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void without_a_default_folder_saving_asks_for_a_name()
    {
        Asked asked;
        auto config = stores.fresh();
        // A configured folder that does not exist counts as no default folder, so saving falls
        // back to the dialog.
        config->set(QStringLiteral("local_save_path"), stores.folder() + QStringLiteral("/missing"));
        config->set(QStringLiteral("filename_pattern"), QStringLiteral("Bild_<yyyy>"));
        ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        show(editor);
        editor.canvas()->add(RECTANGLE);
        // Cancelled: the editor stays open.
        editor.save_locally();
        QCOMPARE(asked.save_dialogs.size(), 1);
        // Title, start path and filter, in the order in which recording() joins them. The filter
        // itself contains no "|", so the split gives three parts.
        const QStringList parts = asked.save_dialogs.front().split(QLatin1Char('|'));
        QCOMPARE(parts[0], QStringLiteral("Screenshot speichern unter"));
        // The expected start folder depends on the machine running the test: Pictures in the home
        // folder if there is one, otherwise the home folder itself.
        const QString folder = QDir::home().exists(QStringLiteral("Pictures"))
            ? QDir::home().filePath(QStringLiteral("Pictures"))
            : QDir::homePath();
        // The pattern "Bild_<yyyy>" is filled in with the current year, so in 2030 the proposal
        // would be Bild_2030.png.
        QCOMPARE(parts[1], QDir(folder).filePath(QStringLiteral("Bild_%1.png").arg(QDate::currentDate().year())));
        QCOMPARE(parts[2], QStringLiteral("Bilder (*.png *.jpg *.jpeg *.webp *.bmp);;Alle Dateien (*)"));
        QVERIFY(editor.isVisible());
        // A name without extension is saved as PNG with ".png" added.
        asked.chosen = stores.folder() + QStringLiteral("/gewählt");
        QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(editor.action(), ACTION_SAVED);
        QCOMPARE(editor.saved_path(), asked.chosen + QStringLiteral(".png"));
        // The first four bytes of the PNG signature show that the content is PNG too, not only the
        // name. The hex escape ends after 89 because P is not a hex digit.
        QCOMPARE(read_file(editor.saved_path()).left(4), QByteArray("\x89PNG"));
        QCOMPARE(QImage(editor.saved_path()).convertToFormat(QImage::Format_ARGB32),
            render(test_image(400, 300), {RECTANGLE}));
    }

    void saving_into_the_default_folder()
    {
        Asked asked;
        auto config = stores.fresh();
        const QString folder = stores.folder() + QStringLiteral("/saves");
        // Only "saves" is created here. The slash in the pattern below asks for a subfolder "Tag",
        // which the save has to create itself.
        QVERIFY(QDir().mkpath(folder));
        config->set(QStringLiteral("local_save_path"), folder);
        config->set(QStringLiteral("filename_pattern"), QStringLiteral("Tag/<title>"));
        ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        // With no title given, <title> becomes "Screenshot", and the extension is added to the
        // pattern's result.
        QCOMPARE(editor.suggested_name(), QStringLiteral("Tag/Screenshot.png"));
        show(editor);
        editor.save_locally();
        QVERIFY(asked.save_dialogs.isEmpty());
        QCOMPARE(editor.action(), ACTION_SAVED);
        QCOMPARE(editor.saved_path(), folder + QStringLiteral("/Tag/Screenshot.png"));
        // No mark was added: an unchanged capture can be saved as well and keeps its size.
        QCOMPARE(QImage(editor.saved_path()).size(), QSize(400, 300));
    }

    void the_save_keys_stay_even_when_the_key_map_takes_them()
    {
        Asked asked;
        auto config = stores.fresh();
        // Both save combinations are given to other commands before the editor is built. Qt fires
        // neither of two active shortcuts that share a key, so a clash has to be settled in the
        // editor for the key to work at all.
        config->set(QStringLiteral("keys/copy"), QStringLiteral("Ctrl+S"));
        config->set(QStringLiteral("keys/upload"), QStringLiteral("Ctrl+Shift+S"));
        asked.chosen = stores.folder() + QStringLiteral("/keys.png");
        ImageEditor editor(test_image(400, 300), config.get(), nullptr, {}, recording(asked));
        show(editor);
        QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        // One dialog and ACTION_SAVED show that the save won over the upload mapped to the same
        // keys.
        QCOMPARE(asked.save_dialogs.size(), 1);
        QCOMPARE(editor.action(), ACTION_SAVED);
        QVERIFY(asked.copied.isEmpty());
    }

    void the_view_follows_a_drag_with_the_modifier()
    {
        Asked asked;
        ImageEditor editor(test_image(3000, 2000), nullptr, nullptr, {}, recording(asked));
        show(editor);
        // At full size the image is larger than the whole screen in both directions, which leaves
        // more than enough scroll range for the values below. When fitted there would be nothing
        // to scroll.
        editor.set_zoom(1.0);
        QScrollBar *h = editor.scroll_area()->horizontalScrollBar();
        QScrollBar *v = editor.scroll_area()->verticalScrollBar();
        h->setValue(500);
        v->setValue(400);
        editor.pan(QStringLiteral("move"), QPoint(0, 0));  // no start: ignored
        QCOMPARE(h->value(), 500);
        editor.pan(QStringLiteral("start"), QPoint(100, 100));
        editor.pan(QStringLiteral("move"), QPoint(60, 130));
        // The view moves against the pointer, measured from the start: 500 + (100 - 60) = 540
        // across and 400 + (100 - 130) = 370 down.
        QCOMPARE(h->value(), 540);
        QCOMPARE(v->value(), 370);
        // The end still moves the view to its own position, 500 + (100 - 50) = 550 and 400 + (100
        // - 150) = 350, and then closes the drag, so the move after it is ignored.
        editor.pan(QStringLiteral("end"), QPoint(50, 150));
        QCOMPARE(h->value(), 550);
        QCOMPARE(v->value(), 350);
        editor.pan(QStringLiteral("move"), QPoint(0, 0));
        QCOMPARE(h->value(), 550);
    }

    void edit_runs_modally_and_tells_the_outcome()
    {
        Asked asked;
        // edit() blocks until the dialog closes, so the steps have to be queued beforehand. They
        // run in the dialog's own event loop, and QTRY_VERIFY keeps that loop turning until the
        // editor is the active modal widget.
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(qobject_cast<ImageEditor *>(QApplication::activeModalWidget()));
            auto *editor = qobject_cast<ImageEditor *>(QApplication::activeModalWidget());
            editor->canvas()->add(RECTANGLE);
            editor->copy();
        });
        const EditOutcome copied = ImageEditor::edit(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
        QCOMPARE(copied.action, ACTION_COPY);
        QCOMPARE(copied.image.convertToFormat(QImage::Format_ARGB32), render(test_image(400, 300), {RECTANGLE}));

        QTimer::singleShot(0, [] {
            QTRY_VERIFY(qobject_cast<ImageEditor *>(QApplication::activeModalWidget()));
            qobject_cast<ImageEditor *>(QApplication::activeModalWidget())->reject();
        });
        const EditOutcome discarded = ImageEditor::edit(test_image(400, 300), nullptr, nullptr, {}, recording(asked));
        // The null image is the sign of a discard. The action is no help, as it is ACTION_UPLOAD
        // here too.
        QVERIFY(discarded.image.isNull());
        QCOMPARE(discarded.action, ACTION_UPLOAD);

        // Unchanged, the image handed back is the one given (the caller need not write it again).
        const QImage given = test_image(400, 300);
        QTimer::singleShot(0, [] {
            QTRY_VERIFY(qobject_cast<ImageEditor *>(QApplication::activeModalWidget()));
            qobject_cast<ImageEditor *>(QApplication::activeModalWidget())->accept();
        });
        const EditOutcome unchanged = ImageEditor::edit(given, nullptr, nullptr, {}, recording(asked));
        // Copies of a QImage that share their pixels have the same cache key, and a newly rendered
        // image would have another. Equal keys therefore prove more than equal pixels.
        QCOMPARE(unchanged.image.cacheKey(), given.cacheKey());
    }
};

// The usual QTEST_MAIN macro leaves no room for the environment variable, which must be set before
// QApplication is constructed, because that is when the platform plugin is loaded. The JSON file
// describes the screen that initTestCase checks.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PICTROVE_TEST_SOURCE_DIR "/editor/screen_1920x1040.json");
    QApplication app(argc, argv);
    // Fixes the font resolution, so text and the widgets sized by it measure the same on every
    // machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestImageEditor tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_image_editor.moc"
