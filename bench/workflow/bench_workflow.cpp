// From the trigger to the link on the clipboard, against the local service:
//   bench_workflow stages   each stage on its own (grab, PNG, upload, clipboard), then the whole
//                           capture through the main window, with the longest stall of its UI
//                           thread, then an image copied to the clipboard (the copy action)
//   bench_workflow account  signs in to a fresh local service and leaves the account in the data
//                           folder (for the start-up and memory measurement of the program)
#include "capture/sources/desktop.h"
#include "core/png_writer.h"
#include "devserver_fixture.h"
#include "platform/clipboard.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"
#include "shell/main_window.h"
#include "support/bench_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace pictrove;
using pictrove::bench::print;
using pictrove::bench::StallMeter;

namespace {

std::optional<Account> sign_in_to(testing::DevServer &server)
{
    const auto opener = [](const QString &url) {
        const QString callback = testing::approve_connect(url, true);
        testing::http_get(callback);
    };
    try {
        return sign_in(browser_login(server.url(), opener));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        return std::nullopt;
    }
}

int copy_image(int runs);

int stages(int runs)
{
    testing::DevServer server({QStringLiteral("--quiet")});
    if (!server.start()) {
        std::fprintf(stderr, "local service: %s\n", qPrintable(server.error()));
        return 1;
    }
    const std::optional<Account> account = sign_in_to(server);
    if (!account)
        return 1;
    QScreen *screen = QGuiApplication::primaryScreen();
    std::printf("screen %dx%d logical, device pixel ratio %.0f\n", screen->size().width(), screen->size().height(),
        screen->devicePixelRatio());

    QTemporaryDir dir;
    QList<double> grab, png, upload, clip, clip_fallback;
    qint64 png_size = 0;
    QSize image_size;
    QString link;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const QImage image = grab_all_screens();
        grab << t.nsecsElapsed() / 1e6;
        image_size = image.size();
        const QString path = dir.filePath(QStringLiteral("shot%1.png").arg(i));
        t.restart();
        write_png(image, path);
        png << t.nsecsElapsed() / 1e6;
        png_size = QFileInfo(path).size();
        t.restart();
        const UploadResult result = upload_file(path, account);
        upload << t.nsecsElapsed() / 1e6;
        if (!result.success) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.text));
            return 1;
        }
        link = result.text;
        t.restart();
        ClipboardManager().set_clipboard(link);
        clip << t.nsecsElapsed() / 1e6;
        // The desktop's clipboard tools (xclip here) get the link in the background.
        ClipboardManager::wait_for_fallbacks(10000);
        clip_fallback << t.nsecsElapsed() / 1e6;
    }
    print("grab (grab_all_screens)", grab, QStringLiteral("%1x%2").arg(image_size.width()).arg(image_size.height()));
    print("PNG (fast writer)", png, QStringLiteral("%1 MB").arg(png_size / 1e6, 0, 'f', 2));
    print("upload to the local service", upload);
    print("clipboard, UI thread (Qt)", clip);
    print("clipboard, until xclip has it", clip_fallback);

    // The whole capture through the window: trigger to the status "Link kopiert". The editor that
    // a full-screen capture opens is the user's time: it hands the capture back unchanged here.
    WindowServices services = WindowServices::defaults();
    services.edit = [](const QImage &image, Config &, const QString &) { return CaptureResult {image, UPLOAD}; };
    PictroveWindow window(services);
    window.prefs().delay = 0;
    window.prefs().notify = false;
    window.findChildren<QAbstractButton *>(QStringLiteral("segment")).at(1)->click();  // full screen
    auto *status = window.findChild<QLabel *>(QStringLiteral("status"));
    QList<double> total, stall;
    StallMeter meter;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        meter.start();
        t.start();
        window.take_screenshot();
        while (status->text() != QStringLiteral("Hochgeladen, Link kopiert.") || window.capturing()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (t.elapsed() > 30000) {
                std::fprintf(stderr, "no link after 30 s: %s\n", qPrintable(status->text()));
                return 1;
            }
        }
        total << t.nsecsElapsed() / 1e6;
        stall << meter.stop();
        window.set_upload_status(QString());
    }
    print("trigger -> link on the clipboard", total);
    print("longest UI-thread stall meanwhile", stall);
    return copy_image(runs);
}

// The copy action with a capture of the whole screen: the UI thread's part (Qt's clipboard), and
// the time until the PNG for the desktop's image clipboard (wl-copy under Wayland) is ready,
// encoded by the fast writer on the clipboard's own thread; Qt's writer for comparison.
int copy_image(int runs)
{
    const QImage image = grab_all_screens();
    std::atomic<qint64> handed_at {0};
    std::atomic<qint64> png_size {0};
    QElapsedTimer clock;
    clock.start();
    ClipboardManager::Backend backend;
    backend.image_fallback_usable = [] { return true; };
    backend.image_fallback = [&](const QByteArray &png) {
        png_size = png.size();
        handed_at = clock.nsecsElapsed();
        return true;
    };
    const ClipboardManager clipboard(backend);
    QList<double> ui, until_png, qt_writer;
    for (int i = 0; i < runs; ++i) {
        const qint64 start = clock.nsecsElapsed();
        clipboard.set_image(image);
        ui << (clock.nsecsElapsed() - start) / 1e6;
        if (!ClipboardManager::wait_for_fallbacks(30000)) {
            std::fprintf(stderr, "the image never reached the fallback\n");
            return 1;
        }
        until_png << (handed_at - start) / 1e6;
        // What the image clipboard used before: Qt's writer.
        QElapsedTimer t;
        t.start();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(80);
        writer.write(image);
        qt_writer << t.nsecsElapsed() / 1e6;
    }
    const QString size = QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
    print("image copy, UI thread (Qt)", ui, size);
    print("image copy, until the PNG is handed over", until_png,
        QStringLiteral("%1 MB, fast writer").arg(png_size / 1e6, 0, 'f', 2));
    print("image PNG with Qt's writer (before)", qt_writer);
    return 0;
}

int account()
{
    static testing::DevServer server({QStringLiteral("--quiet")});
    if (!server.start())
        return 1;
    return sign_in_to(server) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("stages");
    const int runs = qEnvironmentVariableIntValue("PICTROVE_BENCH_RUNS") > 0
        ? qEnvironmentVariableIntValue("PICTROVE_BENCH_RUNS")
        : 7;
    if (what == QStringLiteral("account"))
        return account();
    return stages(runs);
}
