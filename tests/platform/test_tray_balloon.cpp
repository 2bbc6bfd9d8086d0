// The balloon notification of the Windows side, which needs nothing but Qt and a tray: shown on
// the headless desktop's tray, and refused without one.
#include "support/testmain.h"

#include "core/paths.h"
#include "platform/qt_fallbacks.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace pictrove;

namespace {

// Class names of the visible top-level widgets.
QStringList visible_widgets()
{
    QStringList names;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            names << QString::fromLatin1(widget->metaObject()->className());
    }
    return names;
}

// The desktop of this run has no tray (set by the test that runs without one).
bool without_tray()
{
    return qEnvironmentVariableIsSet("PICTROVE_TEST_NO_TRAY");
}

}  // namespace

class TrayBalloonTest : public QObject {
    Q_OBJECT

private slots:
    void balloon_keeps_the_caller_waiting_data()
    {
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<int>("expected_ms");
        QTest::newRow("notification time-out") << 10000 << platform::BALLOON_MAX_WAIT_MS;
        QTest::newRow("short time-out") << 800 << 800;
    }

    void balloon_keeps_the_caller_waiting()
    {
        QFETCH(int, timeout_ms);
        QFETCH(int, expected_ms);
        if (without_tray())
            QSKIP("this desktop has no tray");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
        QStringList while_waiting;
        QTimer::singleShot(400, [&while_waiting] { while_waiting = visible_widgets(); });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(platform::show_tray_balloon(
            QStringLiteral("Hochgeladen"), QStringLiteral("Größe ändern"), timeout_ms, icon_path()));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= expected_ms - 50 && elapsed < expected_ms + 3000, qPrintable(QString::number(elapsed)));
        // The balloon was up while the caller waited, and went with the temporary icon.
        QVERIFY2(while_waiting.contains(QStringLiteral("QBalloonTip")), qPrintable(while_waiting.join(u',')));
        QTRY_VERIFY_WITH_TIMEOUT(!visible_widgets().contains(QStringLiteral("QBalloonTip")), 2000);
    }

    void no_tray_no_balloon()
    {
        if (!without_tray())
            QSKIP("this desktop has a tray");
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!platform::show_tray_balloon(QStringLiteral("T"), QStringLiteral("M"), 10000, icon_path()));
        QVERIFY(timer.elapsed() < 1000);
    }
};

PICTROVE_TEST_MAIN_DISPLAY(TrayBalloonTest)
#include "test_tray_balloon.moc"
