// A new user on the local service: the real program starts signed out, signs in through the
// browser, takes a capture from its window (the whole screen, or an area chosen on the overlay),
// and the link of the stored image is on the clipboard.
#include "devserver_fixture.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using namespace pictrove::testing;

namespace {

QString run(const QString &program, const QStringList &args, int timeout_ms = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList read_lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Activates the program's window and presses a key in it.
void press_in_window(const QString &key)
{
    const QString id = run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Pictrove Desktop$")})
                           .split(QLatin1Char('\n'))
                           .value(0);
    QVERIFY2(!id.isEmpty(), "the window is not on screen");
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), id, key});
}

// Waits for the program's full-screen overlay and chooses an area on it with the mouse.
void select_area(qint64 pid, const QRect &area)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList ids = run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid)})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &id : ids) {
                const QString shape = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
                if (shape.contains(QStringLiteral("Geometry: %1x%2").arg(screen.width()).arg(screen.height())))
                    return true;
            }
            return false;
        }(),
        15000);
    QTest::qWait(300);
    const QPoint end = area.topLeft() + QPoint(area.width(), area.height());
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(area.x()), QString::number(area.y()), QStringLiteral("mousedown"),
            QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(area.center().x()),
            QString::number(area.center().y()), QStringLiteral("mousemove"), QString::number(end.x()),
            QString::number(end.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(200);
    // The held area is confirmed with the upload key.
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});
}

}  // namespace

class CaptureUploadTest : public QObject {
    Q_OBJECT

private slots:
    void sign_in_capture_and_find_the_link_on_the_clipboard_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QRect>("area");
        QTest::newRow("full screen") << QStringLiteral("Vollbild") << QRect();
        QTest::newRow("area") << QStringLiteral("Bereich auswählen") << QRect(300, 200, 240, 160);
    }

    void sign_in_capture_and_find_the_link_on_the_clipboard()
    {
        QFETCH(QString, mode);
        QFETCH(QRect, area);
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));

        QTemporaryDir home;
        const QString opened = home.filePath(QStringLiteral("opened.txt"));
        // The capture mode of the window.
        QDir().mkpath(home.filePath(QStringLiteral("config/Pictrove")));
        {
            QSettings conf(
                home.filePath(QStringLiteral("config/Pictrove/Pictrove Desktop.conf")), QSettings::IniFormat);
            conf.setValue(QStringLiteral("mode"), mode);
            conf.setValue(QStringLiteral("migration_checked"), true);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("PICTROVE_SERVER"), server.url());
        env.insert(QStringLiteral("PICTROVE_TEST_OPENED"), opened);
        env.insert(QStringLiteral("PATH"), QStringLiteral(PICTROVE_E2E_BIN ":") + env.value(QStringLiteral("PATH")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(PICTROVE_BINARY), {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
            program.waitForFinished();
        });

        // Signed out, the window shows the sign-in page with its button focused.
        QTRY_VERIFY_WITH_TIMEOUT(!run(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^Pictrove Desktop$")})
                                      .isEmpty(),
            15000);
        press_in_window(QStringLiteral("space"));

        // The program asked the browser to open the service's sign-in page: approve it and follow
        // the redirect to the program's loopback callback, as a browser would.
        QTRY_VERIFY_WITH_TIMEOUT(!read_lines(opened).isEmpty(), 15000);
        const QString connect = read_lines(opened).first();
        QVERIFY2(connect.startsWith(server.url() + QStringLiteral("/connect?")), qPrintable(connect));
        QString error;
        const QString callback = approve_connect(connect, true, &error);
        QVERIFY2(!callback.isEmpty(), qPrintable(error));
        QVERIFY(callback.startsWith(QStringLiteral("http://127.0.0.1:")));
        const HttpAnswer page = http_get(callback);
        QCOMPARE(page.status, 200);
        QVERIFY(
            QString::fromUtf8(page.body).contains(QStringLiteral("Angemeldet. Du kannst dieses Fenster schließen.")));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(home.filePath(QStringLiteral("config/pictrove/account.json"))), 15000);

        // Signed in, the main page's capture button has the focus.
        QTest::qWait(500);
        press_in_window(QStringLiteral("space"));
        if (!area.isEmpty())
            select_area(program.processId(), area);

        // The service stored one image of the screen's size (or the area's).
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
        const double dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        QCOMPARE(image.size(), area.isEmpty() ? QGuiApplication::primaryScreen()->size() * dpr : area.size() * dpr);

        // Its link is on the clipboard.
        const QString key = QFileInfo(file).completeBaseName();
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xclip"),
                                     {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
                                     .endsWith(QStringLiteral("/i/") + key),
            15000);
        const QString link = run(
            QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY2(QUrl(link).port() == server.port(), qPrintable(link));
        // The link was stored as the last one at once.
        QSettings conf(home.filePath(QStringLiteral("config/Pictrove/Pictrove Desktop.conf")), QSettings::IniFormat);
        QCOMPARE(conf.value(QStringLiteral("last_url")).toString(), link);
        // No capture file is left in the temporary folder.
        QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("tmp*.png")}, QDir::Files), QStringList());
    }
};

PICTROVE_TEST_MAIN_DISPLAY(CaptureUploadTest)
#include "test_capture_upload.moc"
