// A new user on the local service: the real program starts signed out, signs in through the
// browser, takes a full-screen capture from its window, draws a rectangle and types a text in the
// editor, uploads, and the service stores the annotated image; its link is on the clipboard.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using namespace pictrove::testing;

namespace {

void xdotool(const QStringList &args)
{
    run(QStringLiteral("xdotool"), args);
}

void mouse_to(const QPoint &p)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())});
}

// The window's frame on the screen, from "xdotool getwindowgeometry --shell".
QRect geometry_of(const QString &id)
{
    QMap<QString, int> values;
    const QStringList lines =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
            .split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList pair = line.split(QLatin1Char('='));
        if (pair.size() == 2)
            values.insert(pair[0], pair[1].toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
        values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

// The smallest rectangle around every pixel of exactly this colour (empty: none).
QRect pixels_of(const QImage &image, QRgb colour, int *count = nullptr)
{
    QRect area;
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] | 0xff000000) == (colour | 0xff000000)) {
                area = area.united(QRect(x, y, 1, 1));
                ++n;
            }
        }
    }
    if (count)
        *count = n;
    return area;
}

}  // namespace

class CaptureUploadTest : public QObject {
    Q_OBJECT

private slots:
    void sign_in_capture_annotate_and_find_the_link_on_the_clipboard()
    {
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));

        QTemporaryDir home;
        // A full-screen capture from the window.
        ProgramRun program(home.path(), server, "mode=Vollbild\n");
        QVERIFY(program.started());

        // Signed out, the window shows the sign-in page; sign in through the browser.
        sign_in_through_the_browser(server, program.opened(), program.account_path());
        if (QTest::currentTestFailed())
            return;

        // A plain backdrop to capture, so that the marks can be told apart from the desktop.
        QWidget backdrop;
        backdrop.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
        backdrop.setStyleSheet(QStringLiteral("background: #406080;"));
        backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

        // Signed in, the main page's capture button has the focus.
        QTest::qWait(500);
        press_in_window(QStringLiteral("space"));

        // The full-screen capture opens the editor. A rectangle with the rectangle tool, then a
        // text with the text tool inside it, then the upload key.
        QString editor;
        QTRY_VERIFY_WITH_TIMEOUT(!(editor = window_named(QStringLiteral("^Pictrove bearbeiten$"))).isEmpty(), 20000);
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
        QTest::qWait(300);
        const QPoint centre = geometry_of(editor).center();
        xdotool({QStringLiteral("key"), QStringLiteral("r")});
        mouse_to(centre + QPoint(-150, -100));
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 6; ++i)
            mouse_to(centre + QPoint(-150 + 50 * i, -100 + 33 * i));
        mouse_to(centre + QPoint(150, 100));
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        xdotool({QStringLiteral("key"), QStringLiteral("t")});
        mouse_to(centre + QPoint(-120, -60));
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        xdotool({QStringLiteral("type"), QStringLiteral("Hallo")});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});

        // The service stored one image of the screen's size.
        QJsonArray images;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QDir stored(server.data_dir() + QStringLiteral("/images"));
                return stored.entryList(QDir::Files).size() == 1;
            }(),
            20000);
        const QDir stored(server.data_dir() + QStringLiteral("/images"));
        const QString file = stored.filePath(stored.entryList(QDir::Files).first());
        const QImage image(file);
        QCOMPARE(image.size(),
            QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio());
        // It shows the rectangle (the default red, 4 px) as drawn at the fitted zoom, larger
        // than on the screen, with the white text inside it.
        int red = 0;
        const QRect outline = pixels_of(image, qRgb(0xff, 0x3b, 0x30), &red);
        QVERIFY2(outline.width() >= 300 && outline.height() >= 200,
            qPrintable(QStringLiteral("red pixels in %1,%2 %3x%4")
                           .arg(outline.x())
                           .arg(outline.y())
                           .arg(outline.width())
                           .arg(outline.height())));
        QVERIFY(outline.width() < 600 && outline.height() < 400);
        QVERIFY2(red >= 2 * (outline.width() + outline.height()) * 2, qPrintable(QString::number(red)));
        QCOMPARE(QColor(image.pixel(outline.center())), QColor(0x40, 0x60, 0x80));
        int white = 0;
        const QRect text = pixels_of(image.copy(outline), qRgb(0xff, 0xff, 0xff), &white);
        QVERIFY2(white > 40, qPrintable(QString::number(white)));
        QVERIFY(text.top() < outline.height() / 2);

        // Its link is on the clipboard.
        const QString key = QFileInfo(file).completeBaseName();
        QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().endsWith(QStringLiteral("/i/") + key), 15000);
        const QString link = clipboard_text();
        QVERIFY2(QUrl(link).port() == server.port(), qPrintable(link));
        // The link was stored as the last one at once.
        QSettings conf(program.preferences_path(), QSettings::IniFormat);
        QCOMPARE(conf.value(QStringLiteral("last_url")).toString(), link);
        // The service got the capture under the name of the file-name pattern, and no capture
        // file is left in the program's folder for them.
        const QJsonArray uploads = server.requests(QStringLiteral("/api/upload"));
        QVERIFY(!uploads.isEmpty());
        const QString sent = uploads.last()
                                 .toObject()
                                 .value(QStringLiteral("files"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("filename"))
                                 .toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^Pictrove_[0-9]{8}_[0-9]{6}\\.png$")).match(sent).hasMatch(),
            qPrintable(sent));
        const QDir captures(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pictrove-captures"));
        QTRY_COMPARE(captures.entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("tmp*.png")}, QDir::Files), QStringList());
    }
};

PICTROVE_TEST_MAIN_DISPLAY(CaptureUploadTest)
#include "test_capture_upload.moc"
