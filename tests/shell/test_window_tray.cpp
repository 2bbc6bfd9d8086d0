// The main window with a real system tray (or none) in the headless desktop: where it starts,
// closing to the tray with the one-time hint, and quitting when there is no tray.
#include "core/constants.h"
#include "core/logger.h"
#include "core/paths.h"
#include "service/account.h"
#include "shell/main_window.h"
#include "shell/signed_in.h"
#include "support/testmain.h"

#include <QCloseEvent>
#include <QProcess>
#include <QTemporaryDir>

using namespace pictrove;

namespace {

// Counts the tray balloons Qt draws itself (each message is a new balloon widget, polished once).
class BalloonCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && QString::fromLatin1(watched->metaObject()->className()) == "QBalloonTip")
            ++count;
        return false;
    }
};

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class WindowTrayTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    BalloonCounter balloons_;
    int quits_ = 0;
    const bool expect_tray_ = qEnvironmentVariable("PICTROVE_EXPECT_TRAY") != QStringLiteral("no");

    WindowServices services()
    {
        WindowServices s = WindowServices::defaults();
        s.quit = [this] { ++quits_; };
        s.open_url = [](const QString &) { return true; };
        return s;
    }

    static bool close(PictroveWindow &w)
    {
        QCloseEvent event;
        QApplication::sendEvent(&w, &event);
        return event.isAccepted();
    }

private slots:
    void initTestCase() { qApp->installEventFilter(&balloons_); }

    void init()
    {
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath(QStringLiteral("config")));
        QSettings(QSettings::NativeFormat, QSettings::UserScope, SETTINGS_ORG, SETTINGS_APP).clear();
        QFile::remove(account_file_path());
        reset_logging_for_tests();
        QFile::remove(log_path());
        setup_logging();
        quits_ = 0;
        balloons_.count = 0;
    }

    void tray_matches_the_desktop() { QCOMPARE(QSystemTrayIcon::isSystemTrayAvailable(), expect_tray_); }

    void signed_out_start_shows_the_window()
    {
        PictroveWindow w(services());
        w.show_on_start();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.isMinimized());
    }

    void signed_in_start()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.show_on_start();
        if (expect_tray_) {
            QVERIFY(!w.isVisible());
            QVERIFY(read_file(log_path()).contains(" - INFO - Minimiert im Tray gestartet\n"));
        } else {
            QTRY_VERIFY(w.isVisible());
            QTRY_VERIFY(w.isMinimized());
        }
    }

    void closing()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.show_window();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (!expect_tray_) {
            QVERIFY(close(w));
            QCOMPARE(quits_, 1);
            return;
        }
        // With a tray the window only hides; the hint comes once ever.
        QVERIFY(!close(w));
        QVERIFY(!w.isVisible());
        QCOMPARE(quits_, 0);
        QTRY_COMPARE(balloons_.count, 1);
        QVERIFY(w.config().flag(QStringLiteral("tray_hint_shown")));
        w.show_window();
        QVERIFY(!close(w));
        QTest::qWait(300);
        QCOMPARE(balloons_.count, 1);

        PictroveWindow again(services());
        again.show_window();
        QVERIFY(!close(again));
        QTest::qWait(300);
        QCOMPARE(balloons_.count, 1);

        // With the tray option off a close ends the program.
        again.prefs().tray = false;
        again.show_window();
        QVERIFY(close(again));
        QCOMPARE(quits_, 1);

        // While the program quits, a close is never turned into hiding (nor a hint).
        PictroveWindow quitting(services());
        quitting.show_window();
        quitting.quit_application();
        QCOMPARE(quits_, 2);
        QVERIFY(close(quitting));
        QTest::qWait(300);
        QCOMPARE(balloons_.count, 1);
    }

    // Hidden to the tray or for a capture and shown again, the window is back where the user
    // left it, not wherever the window manager would place a new window.
    void the_window_comes_back_where_it_was()
    {
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        w.show_window();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The user drags it to a place of their own (a move the window manager makes).
        QProcess::execute(QStringLiteral("xdotool"),
            {QStringLiteral("windowmove"), QString::number(w.winId()), QStringLiteral("37"), QStringLiteral("611")});
        QTRY_VERIFY_WITH_TIMEOUT(
            w.geometry().topLeft() != QPoint() && (w.pos() - QPoint(37, 611)).manhattanLength() < 60, 10000);
        const QPoint left_at = w.pos();
        for (int round = 0; round < 2; ++round) {
            w.hide();
            QTRY_VERIFY(!w.isVisible());
            QTest::qWait(200);
            w.show_window();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTest::qWait(300);
            QCOMPARE(w.pos(), left_at);
        }
    }

    void notifications_follow_the_switch()
    {
        if (!expect_tray_)
            QSKIP("tray balloons need a tray");
        QVERIFY(pictrove::testing::sign_in_on_disk());
        PictroveWindow w(services());
        QSignalSpy shown(&w, &PictroveWindow::notification_shown);
        w.prefs().notify = false;
        w.handle_upload_error(QStringLiteral("Server antwortet nicht."));
        QCOMPARE(shown.size(), 0);
        w.prefs().notify = true;
        w.handle_upload_error(QStringLiteral("Server antwortet nicht."));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0][0].toString(), QStringLiteral("Upload fehlgeschlagen"));
        QCOMPARE(shown[0][1].toString(), QStringLiteral("Server antwortet nicht."));
        QTRY_COMPARE(balloons_.count, 1);
        // Shown window: the error is in the status line only.
        w.show_window();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.handle_upload_error(QStringLiteral("Noch einmal."));
        QCOMPARE(shown.size(), 1);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(WindowTrayTest)
#include "test_window_tray.moc"
