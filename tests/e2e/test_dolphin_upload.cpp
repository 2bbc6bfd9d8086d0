// A signed-in user sets up the Dolphin entries, right-clicks an image in the real Dolphin and
// chooses "Upload to Ombrelo": the program started by Dolphin uploads it to the local service,
// the link is on the clipboard once that process has ended, and dunst showed "Link kopiert".
#include "platform/desktop_support.h"
#include "platform/file_manager.h"
#include "shell/file_action_support.h"
#include "support/testmain.h"

using namespace pictrove;
using namespace pictrove::platform;
using namespace pictrove::testing;

class DolphinUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *program : {"dolphin", "xdotool", "xclip", "dunstctl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                skip_all(QStringLiteral("%1 is needed (./dev deps)").arg(QString::fromLatin1(program)));
        }
        if (!DunstNotices::available())
            skip_all(QStringLiteral("no notification daemon (run inside tests/session/run-headless)"));
    }

    void upload_from_the_context_menu()
    {
        FileActionHome home;
        EnvGuard env;
        env.set("HOME", home.file(QStringLiteral("home")));
        env.set("XDG_DATA_HOME", home.file(QStringLiteral("home/.local/share")));
        env.set("XDG_CACHE_HOME", home.file(QStringLiteral("home/.cache")));
        QVERIFY(home.start_service());
        QVERIFY(home.sign_in());

        // The program stands at a path with every character an Exec line must survive, as an
        // AppImage would; the entries are set up the way the settings dialog does it.
        const QString program = home.file(ODD_NAME + QStringLiteral("/Pictrove (1).AppImage"));
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QVERIFY(QFile::link(PROGRAM, program));
        env.set("APPIMAGE", program);
        const auto [installed, message] = FileManagerIntegration::install();
        QVERIFY2(installed, qPrintable(message));
        QVERIFY(FileManagerIntegration::is_installed());
        env.unset("APPIMAGE");

        const QString image = home.write_image(QStringLiteral("Fotos (2) & $x 'q'/shot (1) $y.png"));
        QVERIFY(!image.isEmpty());
        QVERIFY(put_on_clipboard(QStringLiteral("vorher")));
        DunstNotices notices;

        // Dolphin keeps the desktop's runtime folder: its worker sockets need a short path.
        QProcessEnvironment dolphin_env = home.env();
        dolphin_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        Dolphin dolphin(image, dolphin_env);
        QVERIFY2(!dolphin.wait_for_window().isEmpty(), dolphin.output().constData());

        // The image is selected: its context menu's "Upload to Ombrelo" has the accelerator "u".
        const bool sent = dolphin.choose(QStringLiteral("u"), [&home] {
            QDeadlineTimer deadline(20000);
            while (home.uploads().isEmpty() && !deadline.hasExpired())
                QTest::qWait(200);
            return !home.uploads().isEmpty();
        });
        QVERIFY2(sent,
            qPrintable(QStringLiteral("the service received no upload; the program's log:\n") + home.log() +
                QStringLiteral("\nDolphin:\n") + QString::fromUtf8(dolphin.output())));

        // The one upload carries the image under its own name; its link is on the clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(home.log().contains(QStringLiteral(" - INFO - Desktop notification sent: ")), 60000);
        const QJsonArray uploads = home.uploads();
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().toObject().value(QStringLiteral("status")).toInt(), 200);
        QCOMPARE(uploads.first()
                     .toObject()
                     .value(QStringLiteral("files"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("filename"))
                     .toString(),
            QStringLiteral("shot (1) $y.png"));
        const QString link = clipboard_text();
        QVERIFY2(is_page_link(link, home.server), qPrintable(link));
        QCOMPARE(notices.wait_for(1),
            QList<Notice>({{QStringLiteral("Pictrove Desktop"), QStringLiteral("Link kopiert"), link}}));
        QVERIFY(home.log().contains(QStringLiteral(" - INFO - Lade hoch: ") + image + QLatin1Char('\n')));
    }
};

PICTROVE_TEST_MAIN_DISPLAY(DolphinUploadTest)
#include "test_dolphin_upload.moc"
