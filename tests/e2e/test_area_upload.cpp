// A new user on the local service chooses the area mode: the real program signs in through the
// browser, "Screenshot aufnehmen" freezes the screen under the region overlay, an area is dragged
// out with the mouse, a stroke is drawn on it in place and it is confirmed with the upload key: the
// stored image, of the area's size, shows the stroke, and its link is on the clipboard.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/testmain.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>

using namespace pictrove::testing;

namespace {

// True once the program shows a window of the whole screen's size (the overlay).
bool overlay_shown(qint64 pid)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QStringList ids = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString shape = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        if (shape.contains(QStringLiteral("Geometry: %1x%2").arg(screen.width()).arg(screen.height())))
            return true;
    }
    return false;
}

}  // namespace

class AreaUploadTest : public QObject {
    Q_OBJECT

private slots:
    void choose_an_area_and_find_the_link_on_the_clipboard()
    {
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));
        QTemporaryDir home;
        ProgramRun program(home.path(), server, "mode=Bereich ausw\xc3\xa4hlen\ndelay=0\n");
        QVERIFY(program.started());
        sign_in_through_the_browser(server, program.opened(), program.account_path());
        if (QTest::currentTestFailed())
            return;

        // Signed in, the main page's capture button has the focus.
        QTest::qWait(500);
        press_in_window(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(overlay_shown(program.process_id()), 15000);
        QTest::qWait(300);
        const QRect area(300, 200, 240, 160);
        const QPoint end = area.topLeft() + QPoint(area.width(), area.height());
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(area.x()), QString::number(area.y()),
                QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                QString::number(area.center().x()), QString::number(area.center().y()), QStringLiteral("mousemove"),
                QString::number(end.x()), QString::number(end.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(300);
        // The area is annotated in place: a stroke with the pen, the tool of a new user.
        const QPoint stroke_from = area.topLeft() + QPoint(40, 80);
        const QPoint stroke_to = area.topLeft() + QPoint(200, 80);
        QStringList stroke = {QStringLiteral("mousemove"), QString::number(stroke_from.x()),
            QString::number(stroke_from.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int x = stroke_from.x() + 20; x <= stroke_to.x(); x += 20)
            stroke << QStringLiteral("mousemove") << QString::number(x) << QString::number(stroke_to.y());
        stroke << QStringLiteral("mouseup") << QStringLiteral("1");
        run(QStringLiteral("xdotool"), stroke);
        QTest::qWait(200);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});

        // The service stored one image of the area's size; its link is on the clipboard.
        const QDir stored(server.data_dir() + QStringLiteral("/images"));
        QTRY_VERIFY_WITH_TIMEOUT(stored.entryList(QDir::Files).size() == 1, 20000);
        const QString file = stored.filePath(stored.entryList(QDir::Files).first());
        const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        const QImage uploaded(file);
        QCOMPARE(uploaded.size(), area.size() * dpr);
        // The uploaded image shows the mark: the pen's red along the stroke.
        for (const int x : {60, 120, 180})
            QCOMPARE(QColor(uploaded.pixel(QPoint(x, 80) * dpr)), QColor(QStringLiteral("#ff3b30")));
        QVERIFY(QColor(uploaded.pixel(QPoint(120, 20) * dpr)) != QColor(QStringLiteral("#ff3b30")));
        QTRY_VERIFY_WITH_TIMEOUT(
            clipboard_text().endsWith(QStringLiteral("/i/") + QFileInfo(file).completeBaseName()), 15000);
        QCOMPARE(QUrl(clipboard_text()).port(), server.port());
    }
};

PICTROVE_TEST_MAIN_DISPLAY(AreaUploadTest)
#include "test_area_upload.moc"
