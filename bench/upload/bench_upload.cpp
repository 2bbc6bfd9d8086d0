// Upload benchmark: the wall time of uploading a large PNG to the local service and the client's
// peak memory, which must not grow with the file because the file part streams from disk.
//
//   bench_upload make PATH MEGABYTES        a PNG of random pixels of about that size
//   bench_upload upload SERVER PATH COUNT   sign in (the service approves at once), upload COUNT times
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace pictrove;

namespace {

long peak_rss_kb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int make(const QString &path, double megabytes)
{
    // Random RGB pixels do not compress: the file is about three bytes a pixel.
    const int side = int(std::sqrt(megabytes * 1024 * 1024 / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    QRandomGenerator random(42);
    for (int y = 0; y < side; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    if (!image.save(path, "PNG", 0))
        return 1;
    std::printf("%s: %dx%d, %lld bytes\n", qPrintable(path), side, side, QFileInfo(path).size());
    return 0;
}

int upload(const QString &server, const QString &path, int count)
{
    const Account account = sign_in(device_login(
        server, [](const QString &, const QString &) {}, QStringLiteral("bench"), nullptr, [](double) {}));
    const long before = peak_rss_kb();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        const UploadResult result = upload_file(path, account);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!result.success) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.text));
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    const long after = peak_rss_kb();
    std::printf("file %lld bytes, %d uploads: median %.1f ms, min %.1f ms, max %.1f ms\n", QFileInfo(path).size(),
        count, times[times.size() / 2], times.front(), times.back());
    std::printf("peak RSS %ld KiB before the uploads, %ld KiB after (+%ld KiB)\n", before, after, after - before);
    sign_out(false);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("make"))
        return make(args[2], args[3].toDouble());
    if (args.size() == 5 && args[1] == QLatin1String("upload"))
        return upload(args[2], args[3], args[4].toInt());
    std::fprintf(stderr, "usage: bench_upload make PATH MEGABYTES | upload SERVER PATH COUNT\n");
    return 2;
}
