// The gallery window against the local service with an account of 1,000 images:
//   - the first page's status after opening,
//   - the first page's 30 thumbnails, cold (empty cache) and warm (from the cache),
//   - search results after the last key (the debounce included),
//   - the longest UI-thread stall while scrolling to the end, and the resident memory with all
//     1,000 images and thumbnails loaded,
//   - closing the window while its requests hang (delay fault on every gallery call).
//
//   bench_gallery [RUNS]    (run it inside tests/session/run-headless, see bench/gallery/run)
#include "core/paths.h"
#include "devserver_fixture.h"
#include "service/account.h"
#include "service/gallery.h"
#include "service/login.h"
#include "shell/gallery_window.h"
#include "support/bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>

#include <cstdio>
#include <functional>
#include <memory>

using namespace pictrove;
using pictrove::bench::print;
using pictrove::bench::StallMeter;

namespace {

constexpr int IMAGES = 1000;

// Runs the event loop until `done` holds; false after `timeout_ms`.
bool wait_for(const std::function<bool()> &done, int timeout_ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double rss_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double ms_since(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

std::unique_ptr<GalleryWindow> open_window(const std::shared_ptr<const Account> &account)
{
    auto window = std::make_unique<GalleryWindow>(
        account, [](const QString &, const std::function<void(bool)> &done) { done(true); },
        [](const QString &) { return true; });
    window->show();
    return window;
}

bool first_page_in(const GalleryWindow &w)
{
    return !w.loading() && w.loaded_count() > 0;
}

void clear_cache()
{
    QDir(thumbs_dir()).removeRecursively();
}

int run(int runs)
{
    testing::DevServer server({QStringLiteral("--quiet")});
    if (!server.start()) {
        std::fprintf(stderr, "local service: %s\n", qPrintable(server.error()));
        return 1;
    }
    if (server.seed_images(IMAGES).first <= 0) {
        std::fprintf(stderr, "seeding: %s\n", qPrintable(server.error()));
        return 1;
    }
    server.set_option(QStringLiteral("auto_approve"), QStringLiteral("1"));
    std::shared_ptr<const Account> account;
    try {
        account = std::make_shared<const Account>(sign_in(device_login(
            server.url(), [](const QString &, const QString &) {}, QStringLiteral("bench"), nullptr, [](double) {})));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        return 1;
    }
    std::printf("local service %s, %d images, token store: %s\n", qPrintable(server.url()), IMAGES,
        qEnvironmentVariable("PICTROVE_TOKEN_STORE", QStringLiteral("keyring")).toUtf8().constData());
    std::printf("RSS before the first window: %.1f MB\n", rss_mb());

    // The service makes its thumbnails on the first request and keeps them; ask once for all so
    // that "cold" measures the client's side (network, cache, decoding), not the service's.
    try {
        for (int page = 1; page <= (IMAGES + PER_PAGE - 1) / PER_PAGE; ++page) {
            for (const GalleryEntry &entry : fetch_page(*account, page).images)
                fetch_thumb(*account, entry.image);
        }
    } catch (const GalleryError &e) {
        std::fprintf(stderr, "warming up the service: %s\n", qPrintable(e.message()));
        return 1;
    }

    // Memory first, while the process has held no other window.
    {
        clear_cache();
        auto w = open_window(account);
        wait_for([&] { return w->thumbnails_shown() == PER_PAGE; });
        StallMeter meter;
        QElapsedTimer timer;
        meter.start();
        timer.start();
        QScrollBar *bar = w->grid()->verticalScrollBar();
        QElapsedTimer step;
        step.start();
        // 60 steps a second of 120 px, as a fast scroll wheel or a dragged scroll bar does.
        wait_for(
            [&] {
                if (step.elapsed() >= 16) {
                    step.restart();
                    bar->setValue(std::min(bar->maximum(), bar->value() + THUMB_HEIGHT));
                }
                return w->loaded_count() == IMAGES && bar->value() == bar->maximum() && w->thumbnails_shown() == IMAGES;
            },
            180000);
        const double stall = meter.stop();
        std::printf("%-34s %8.1f ms  (scrolled to image %d of %d in %.1f s, target <= 50 ms)\n",
            "longest UI stall while scrolling", stall, w->loaded_count(), IMAGES, ms_since(timer) / 1000);
        std::printf("%-34s %8.1f MB  (target <= 150 MB)\n", "RSS with all 1,000 loaded", rss_mb());
        std::fflush(stdout);
    }

    QList<double> first_page, cold, warm, search;
    for (int i = 0; i < runs; ++i) {
        for (const bool from_cache : {false, true}) {
            if (!from_cache)
                clear_cache();
            QElapsedTimer timer;
            timer.start();
            auto w = open_window(account);
            double page_ms = 0;
            if (!wait_for([&] {
                    if (page_ms == 0 && first_page_in(*w))
                        page_ms = ms_since(timer);
                    return w->thumbnails_shown() == PER_PAGE;
                })) {
                std::fprintf(stderr, "thumbnails did not arrive: %s\n", qPrintable(w->status_label()->text()));
                return 1;
            }
            (from_cache ? warm : cold) << ms_since(timer);
            first_page << page_ms;
        }
    }
    print("first page status after opening", first_page, QStringLiteral("target <= 300 ms"));
    print("30 thumbnails, cold cache", cold, QStringLiteral("target <= 1500 ms"));
    print("30 thumbnails, warm cache", warm, QStringLiteral("target <= 200 ms"));

    {
        auto w = open_window(account);
        wait_for([&] { return first_page_in(*w); });
        for (int i = 0; i < runs; ++i) {
            const QString term = QStringLiteral("Bildschirmfoto-%1").arg(100 + i * 37, 4, 10, QLatin1Char('0'));
            // Typed at about 12 keys a second.
            QElapsedTimer timer;
            for (qsizetype n = 1; n <= term.size(); ++n) {
                if (n > 1) {
                    QElapsedTimer pause;
                    pause.start();
                    wait_for([&] { return pause.elapsed() >= 80; });
                }
                w->search_field()->setText(term.left(n));
                timer.start();
            }
            const int generation = w->generation();
            wait_for([&] {
                return w->generation() > generation && !w->loading() &&
                    w->status_label()->text() == QStringLiteral("1 Bild");
            });
            search << ms_since(timer);
        }
        print("search result after the last key", search, QStringLiteral("target <= 600 ms, debounce 400 ms"));
    }

    QList<double> closing;
    server.add_fault(QStringLiteral("path=/api/client/*,delay_ms=5000,count=-1"));
    for (int i = 0; i < runs; ++i) {
        clear_cache();
        auto w = open_window(account);
        QElapsedTimer settle;
        settle.start();
        wait_for([&] { return settle.elapsed() >= 300; });  // the first page's request now hangs
        QElapsedTimer timer;
        timer.start();
        w->close();
        w.reset();
        QCoreApplication::processEvents();
        closing << ms_since(timer);
    }
    server.clear_faults();
    print("closing while requests hang", closing, QStringLiteral("target <= 1000 ms, requests hang 5 s"));
    // The abandoned requests end on their own; let them before the process does.
    QElapsedTimer tail;
    tail.start();
    wait_for([&] { return tail.elapsed() >= 5500; });
    sign_out(false);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    return run(runs);
}
