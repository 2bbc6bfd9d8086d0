// The KWin screenshot client against the real KWin on a screen scaled by 2: captures come in
// the screen's physical pixels.
#include "capture/sources/kwin_screenshot.h"
#include "fakes/window/test_window.h"
#include "kwin_session.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QImage>
#include <QtTest>

using namespace pictrove;

class KWinRealScaledTest : public QObject {
    Q_OBJECT

    testing::KWinSession session_;
    QStringList screen_;  // name, x, y, width, height, ratio as Qt sees them

private Q_SLOTS:
    void initTestCase()
    {
        testing::KWinOptions options;
        options.width = 1280;
        options.height = 800;
        options.scale = 2;
        if (const auto missing = testing::KWinSession::missing_piece(options)) {
            session_.stop();
            testing::skip_all(*missing);
        }
        const auto executable = kwin::running_executable();
        QVERIFY(executable.has_value());
        options.desktop_entries.emplace_back(
            QStringLiteral("pictrove-kwin-test.desktop"), kwin::desktop_entry(*executable));
        const QString error = session_.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QString problem;
        const QList<QStringList> screens = session_.qt_screens(QStringLiteral(TEST_WINDOW), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(screens.size(), 1);
        screen_ = screens[0];
        QCOMPARE(screen_.size(), 6);
        QCOMPARE(screen_[5].toDouble(), 2.0);
    }

    void cleanupTestCase() { session_.stop(); }

    void captures_in_physical_pixels()
    {
        // Qt sees the screen in logical pixels at a ratio of 2; the image has twice as many.
        const QSize logical(screen_[3].toInt(), screen_[4].toInt());
        QVERIFY(!logical.isEmpty());
        QCOMPARE(kwin::capture(QStringLiteral("workspace")).size(), logical * 2);
        QCOMPARE(kwin::capture(QStringLiteral("screen"), screen_[0]).size(), logical * 2);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    KWinRealScaledTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_real_scaled.moc"
