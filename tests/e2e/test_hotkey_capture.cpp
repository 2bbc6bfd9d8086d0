// A new user on the local service with a hotkey: the real program signs in through the browser,
// its own keyboard listener starts, F9 pressed anywhere on the desktop (xdotool, no window
// focused) captures the screen into the editor, Ctrl+Return uploads it, and the link of the
// uploaded image is on the clipboard.
#include "devserver_fixture.h"
#include "e2e_helpers.h"
#include "support/testmain.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

using namespace pictrove::testing;

class HotkeyCaptureTest : public QObject {
    Q_OBJECT

    static QStringList stored_images(const DevServer &server)
    {
        return QDir(server.data_dir() + QStringLiteral("/images")).entryList(QDir::Files);
    }

    static QString editor_window()
    {
        return run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Pictrove bearbeiten$")})
            .split(QLatin1Char('\n'))
            .value(0);
    }

private slots:
    void press_the_hotkey_and_find_the_link_on_the_clipboard()
    {
        DevServer server({QStringLiteral("--quiet")});
        QVERIFY2(server.start(), qPrintable(server.error()));

        QTemporaryDir home;
        // A full-screen capture on F9, without delay.
        ProgramRun program(home.path(), server, "mode=Vollbild\nhotkey_0=f9\ndelay=0\n");
        QVERIFY(program.started());

        sign_in_through_the_browser(server, program.opened(), program.account_path());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(stored_images(server).isEmpty());

        // Another window has the focus: the hotkey is global. The listener starts a second after
        // the window; until it runs, presses are lost, so F9 is pressed until the capture opens
        // the editor, where Ctrl+Return uploads it.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Pictrove Desktop$"),
                QStringLiteral("windowminimize")});
        const QDeadlineTimer deadline(30000);
        QString editor;
        while (editor.isEmpty() && !deadline.hasExpired()) {
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F9")});
            const QDeadlineTimer round(3000);
            while ((editor = editor_window()).isEmpty() && !round.hasExpired())
                QTest::qWait(100);
        }
        QVERIFY2(!editor.isEmpty(), "F9 opened no editor");
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), editor});
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--window"), editor, QStringLiteral("ctrl+Return")});
        QTRY_VERIFY_WITH_TIMEOUT(!stored_images(server).isEmpty(), 20000);

        // The link of one of the uploaded images is on the clipboard.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QString text = clipboard_text();
                for (const QString &file : stored_images(server))
                    if (text.endsWith(QStringLiteral("/i/") + QFileInfo(file).completeBaseName()))
                        return true;
                return false;
            }(),
            15000);
        const QString link = clipboard_text();
        QCOMPARE(QUrl(link).port(), server.port());
        QSettings conf(program.preferences_path(), QSettings::IniFormat);
        QCOMPARE(conf.value(QStringLiteral("hotkey_0")).toString(), QStringLiteral("f9"));
    }
};

PICTROVE_TEST_MAIN_DISPLAY(HotkeyCaptureTest)
#include "test_hotkey_capture.moc"
