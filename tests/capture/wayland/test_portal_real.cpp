// The portal screenshot client against the real desktop portal with its KDE backend, on top of a
// real headless KWin showing a Wayland window of known content.
#include "capture/sources/portal.h"
#include "fakes/window/test_window.h"
#include "kwin_session.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QtTest>

using namespace pictrove;
using pictrove::testing::WINDOW_HEIGHT;
using pictrove::testing::WINDOW_QUARTERS;
using pictrove::testing::WINDOW_WIDTH;

namespace {

// Pixels of each quarter colour of the test window.
std::array<qint64, 4> quarter_counts(const QImage &image)
{
    std::array<qint64, 4> counts {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            for (int q = 0; q < 4; ++q)
                if ((line[x] | 0xff000000) == WINDOW_QUARTERS[q])
                    ++counts[q];
    }
    return counts;
}

// The portal's capture includes the mouse pointer, which may cover a little of the window.
bool shows_window(const QImage &image)
{
    const qint64 quarter = qint64(WINDOW_WIDTH / 2) * (WINDOW_HEIGHT / 2);
    for (const qint64 count : quarter_counts(image))
        if (count > quarter || count < quarter - 1500)
            return false;
    return true;
}

}  // namespace

class PortalRealTest : public QObject {
    Q_OBJECT

    testing::KWinSession session_;

    [[noreturn]] void skip(const QString &reason)
    {
        session_.stop();
        testing::skip_all(reason);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const testing::KWinOptions options;
        if (const auto missing = testing::KWinSession::missing_piece_for_portal(options))
            skip(*missing);

        const QString error = session_.start(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The KDE backend saves the capture under the pictures folder.
        QVERIFY(QDir().mkpath(session_.home() + QStringLiteral("/Pictures")));

        const QString ready = session_.root() + QStringLiteral("/window.ready");
        testing::Child &window = session_.spawn(QStringLiteral(TEST_WINDOW), {QStringLiteral("--window"), ready},
            session_.wayland_env(), QStringLiteral("window.log"));
        QCOMPARE(window.start(), QString());
        QVERIFY2(testing::wait_for([&] { return QFileInfo::exists(ready); }, 20000), qPrintable(window.log()));

        QCOMPARE(session_.start_kde_portal(), QString());
    }

    void cleanupTestCase() { session_.stop(); }

    void screenshot_through_the_portal()
    {
        QVERIFY(portal::available());
        // KWin fades a new window in; the portal's capture shows it once it stands still.
        QImage image;
        QString failure;
        const bool shown = testing::wait_for(
            [&] {
                try {
                    image = portal::screenshot(30000);
                } catch (const portal::PortalError &e) {
                    failure = e.message();
                    return true;
                }
                return shows_window(image);
            },
            20000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(shown);
        QCOMPARE(image.size(), QSize(1280, 800));
        // The portal's file is gone again.
        QCOMPARE(QDir(session_.home() + QStringLiteral("/Pictures")).entryList(QDir::Files), QStringList());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortalRealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_portal_real.moc"
