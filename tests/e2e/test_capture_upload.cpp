// A new user on the local service: the real program starts signed out, signs in through the
// browser, takes a full-screen capture from its window, and the link of the stored image is on
// the clipboard.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/testmain.h"

#include <QJsonArray>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using namespace pictrove::testing;

class CaptureUploadTest : public QObject {
    Q_OBJECT

private slots:
    void sign_in_capture_and_find_the_link_on_the_clipboard()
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

        // Signed in, the main page's capture button has the focus.
        QTest::qWait(500);
        press_in_window(QStringLiteral("space"));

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

        // Its link is on the clipboard.
        const QString key = QFileInfo(file).completeBaseName();
        QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().endsWith(QStringLiteral("/i/") + key), 15000);
        const QString link = clipboard_text();
        QVERIFY2(QUrl(link).port() == server.port(), qPrintable(link));
        // The link was stored as the last one at once.
        QSettings conf(program.preferences_path(), QSettings::IniFormat);
        QCOMPARE(conf.value(QStringLiteral("last_url")).toString(), link);
        // No capture file is left in the temporary folder.
        QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("tmp*.png")}, QDir::Files), QStringList());
    }
};

PICTROVE_TEST_MAIN_DISPLAY(CaptureUploadTest)
#include "test_capture_upload.moc"
