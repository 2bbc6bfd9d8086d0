// The editor window on a screen of twice the density: "100 %" shows each pixel of the capture on
// one pixel of the screen, and the window and the fitted zoom are reckoned in those pixels.
#include "editor/image_editor.h"

#include "editor/canvas.h"
#include "editor/editor_helpers.h"
#include "support/testmain.h"

#include <QLabel>
#include <QScrollArea>

#include <cmath>

using namespace pictrove;
using namespace pictrove::editor;
using namespace pictrove::testing;

namespace {

ImageEditor::Services quiet()
{
    ImageEditor::Services s;
    s.question = [](QWidget *, const QString &, const QString &) { return true; };
    s.warn = [](QWidget *, const QString &, const QString &) {};
    s.save_file = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
    s.copy_image = [](const QImage &) {};
    s.ocr_available = [] { return false; };
    return s;
}

}  // namespace

class TestImageEditorHiDpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded");
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1920, 1040));
    }

    // A window of 400 x 300 on the screen is captured as 800 x 600 pixels.
    void a_small_capture_opens_at_its_own_pixels()
    {
        ImageEditor editor(test_image(800, 600), nullptr, nullptr, {}, quiet());
        QCOMPARE(editor.size(), QSize(760, 520));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("100 %"));
        QCOMPARE(editor.canvas()->size(), QSize(400, 300));

        editor.zoom_by(ImageEditor::ZOOM_STEP);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("125 %"));
        QCOMPARE(editor.canvas()->size(), QSize(500, 375));
        for (int i = 0; i < 20; ++i)
            editor.zoom_by(ImageEditor::ZOOM_STEP);
        QCOMPARE(editor.zoom_label()->text(), QStringLiteral("800 %"));
        QCOMPARE(editor.canvas()->size(), QSize(3200, 2400));
        editor.set_zoom(1.0);
        QCOMPARE(editor.canvas()->size(), QSize(400, 300));
    }

    // The whole screen is 3840 x 2080 pixels: fitted, it fills the view at more than half size,
    // and "100 %" shows it as large as the screen.
    void a_full_screen_capture_is_fitted_in_screen_pixels()
    {
        ImageEditor editor(test_image(3840, 2080), nullptr, nullptr, {}, quiet());
        QCOMPARE(editor.size(), QSize(1632, 884));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QSize viewport = editor.scroll_area()->viewport()->size();
        const QSize canvas = editor.canvas()->size();
        QVERIFY(canvas.width() <= viewport.width() && canvas.height() <= viewport.height());
        QVERIFY2(canvas.width() >= viewport.width() - 8 || canvas.height() >= viewport.height() - 8,
            qPrintable(QStringLiteral("%1x%2 in %3x%4")
                           .arg(canvas.width())
                           .arg(canvas.height())
                           .arg(viewport.width())
                           .arg(viewport.height())));
        QVERIFY(editor.zoom() > 0.5 && editor.zoom() < 1.0);
        QCOMPARE(editor.zoom_label()->text(), QString::number(std::lround(editor.zoom() * 100)) + QStringLiteral(" %"));
        editor.set_zoom(1.0);
        QCOMPARE(editor.canvas()->size(), QSize(1920, 1040));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PICTROVE_TEST_SOURCE_DIR "/editor/screen_hidpi.json");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestImageEditorHiDpi tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_image_editor_hidpi.moc"
