// Grab-and-encode benchmark: what the user waits for between the trigger of a full-screen
// capture and its PNG file.
//
//   bench_capture show           shows a realistic desktop picture on every screen until killed
//   bench_capture grab qt|shm|prepared  grab_all_screens: the first call in the process, then later ones
//   bench_capture area           the area capture's per-screen pixmaps (Desktop per screen)
//   bench_capture png            the PNG writers on one grab of the desktop: time and size
//   bench_capture resident DIR   grab + PNG file in a running program, segment prepared
//   bench_capture shot FILE      one full-screen capture written as PNG, then exit
#include "capture/sources/desktop.h"
#include "capture/sources/screen_grab.h"
#include "core/png_writer.h"
#include "support/desktop_picture.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace pictrove;

namespace {

// Times screen grabs and PNG encoding, one command per process: main picks a function by the first
// argument, whose return value becomes the exit code. Two commands switch the grab method through
// screen_grab::set_enabled, which has to come before the grabs it should affect. In the PNG
// comparison, the libdeflate and zlib paths share one pipeline: filtered prepares the rows, the
// library compresses them and png_around frames the result, while the other writers start from the
// image. Each writer's last output is decoded and compared with the grab.
double ms_since(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy, so sorting leaves the caller's run order intact; callers still read times[0] as
// the first run. An even count gives the upper middle value: of 20 values, index 10, the 11th
// smallest. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class Picture : public QWidget {
public:
    // Bypassing the window manager on X11 keeps it from decorating or moving the window, so it
    // covers exactly the screen's geometry.
    Picture(QScreen *screen) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    {
        setScreen(screen);
        setGeometry(screen->geometry());
        // The picture is made in native pixels and then tagged with the screen's ratio, so drawing
        // it does not rescale it: at ratio 2, a 3840 pixel wide image fills 1920 logical units.
        image_ = bench::desktop_picture(screen_grab::native_geometry(screen).size());
        image_.setDevicePixelRatio(screen->devicePixelRatio());
    }

protected:
    // The temporary painter ends with this statement, before the handler returns.
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(QPoint(0, 0), image_); }

private:
    QImage image_;
};

int show()
{
    // Owns the windows until the event loop returns.
    std::vector<std::unique_ptr<Picture>> pictures;
    for (QScreen *screen : QGuiApplication::screens()) {
        pictures.push_back(std::make_unique<Picture>(screen));
        pictures.back()->show();
    }
    // The timer fires only once exec runs, which gives the windows a second to appear before a
    // waiting script reads "ready". The flush matters because piped output is buffered and the
    // loop may never end normally.
    QTimer::singleShot(1000, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}

int grab(bool shm, bool prepared)
{
    screen_grab::set_enabled(shm);
    // Runs before the timer starts, so the cost of preparing stays out of the first figure.
    if (prepared)
        prepare_screen_grab();
    QElapsedTimer timer;
    timer.start();
    // Kept apart from the loop because one-time setup falls on the first call and would distort
    // the later figures.
    const QImage first = grab_all_screens();
    const double first_ms = ms_since(timer);
    std::vector<double> later;
    for (int i = 0; i < 20; ++i) {
        timer.restart();
        const QImage image = grab_all_screens();
        // Taken while the image still exists, so releasing it is not counted.
        later.push_back(ms_since(timer));
    }
    std::printf("grab_all_screens (%s)  %dx%d  first %.1f ms  later %.1f ms (median of 20, min %.1f)\n",
        shm ? (prepared ? "MIT-SHM, segment prepared at start" : "MIT-SHM") : "Qt grabWindow", first.width(),
        first.height(), first_ms, median(later), *std::min_element(later.begin(), later.end()));
    return 0;
}

int area()
{
    for (const bool shm : {true, false}) {
        screen_grab::set_enabled(shm);
        std::vector<double> times;
        for (int i = 0; i < 21; ++i) {
            QElapsedTimer timer;
            timer.start();
            // A new Desktop in each round puts its construction inside the measured time; its
            // destruction comes after the time is taken.
            Desktop desktop(QStringLiteral("Auto"), true);
            for (QScreen *screen : desktop.screens) {
                const QPixmap pixmap = desktop.pixmap(screen);
                Q_UNUSED(pixmap);
            }
            times.push_back(ms_since(timer));
        }
        std::printf(
            "area capture, per-screen pixmaps (%s)  %lld screens  %.1f ms (median of 20 after the first %.1f)\n",
            shm ? "MIT-SHM" : "Qt grabWindow", qlonglong(QGuiApplication::screens().size()),
            median({times.begin() + 1, times.end()}), times[0]);
    }
    return 0;
}

// The samples of an RGB32 image as RGB rows, each behind its filter byte ("up" or "Paeth").
std::vector<unsigned char> filtered(const QImage &image, bool paeth)
{
    const int w = image.width();
    const size_t row = size_t(w) * 3;
    // Each row grows by its filter byte: a 2 pixel wide image has 6 sample bytes and takes 7 per
    // row.
    std::vector<unsigned char> out((row + 1) * size_t(image.height()));
    // PNG treats the row above the first one as zeros, so prev has to start that way.
    std::vector<unsigned char> prev(row, 0), cur(row);
    for (int y = 0; y < image.height(); ++y) {
        const auto *in = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // A pixel is a 32-bit value with red in bits 16 to 23, green in 8 to 15 and blue in 0
            // to 7; the casts drop the higher bits, alpha included.
            cur[size_t(x) * 3] = (unsigned char)(in[x] >> 16);
            cur[size_t(x) * 3 + 1] = (unsigned char)(in[x] >> 8);
            cur[size_t(x) * 3 + 2] = (unsigned char)in[x];
        }
        unsigned char *dst = out.data() + size_t(y) * (row + 1);
        // PNG filter type 4 is Paeth, 2 is Up; the decoder reads it to undo the row.
        dst[0] = paeth ? 4 : 2;
        for (size_t i = 0; i < row; ++i) {
            // The byte above is the Up predictor. It also serves Paeth for the first pixel, where
            // left and upper left count as 0 and the choice falls on the byte above.
            int predictor = prev[i];
            if (paeth && i >= 3) {
                const int a = cur[i - 3], b = prev[i], c = prev[i - 3];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                // Picks the neighbour nearest to a + b - c. With a = 10, b = 20, c = 12 the
                // distances are 8, 2 and 6, so b is used. Ties must go to a, then b, then c, as in
                // the decoder, or pixels come back wrong.
                predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            // Wraps modulo 256: 5 minus a predictor of 10 is stored as 251, and the decoder's 251
            // + 10 wraps back to 5.
            dst[i + 1] = (unsigned char)(cur[i] - predictor);
        }
        // The row becomes the next one's prev without copying; the old bytes left in cur are all
        // overwritten.
        cur.swap(prev);
    }
    return out;
}

QByteArray png_around(const QImage &image, const QByteArray &z);

// Appends one PNG chunk: big-endian length, type, data, checksum. The length counts the data
// alone, so IHDR stores 13 and IEND 0, while the CRC covers type and data.
void chunk(QByteArray &out, const char *type, const QByteArray &data)
{
    const quint32 size = quint32(data.size());
    const char len[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    out.append(len, 4);
    QByteArray body = QByteArray(type, 4) + data;
    out.append(body);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    const char c[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    out.append(c, 4);
}

QByteArray with_libdeflate(const QImage &image, bool paeth)
{
    const std::vector<unsigned char> raw = filtered(image, paeth);
    libdeflate_compressor *c = libdeflate_alloc_compressor(1);
    // Sized for the worst case, so the compressor has room even for data that does not shrink; the
    // resize below cuts it to the bytes written.
    QByteArray z(qsizetype(libdeflate_zlib_compress_bound(c, raw.size())), Qt::Uninitialized);
    const size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), size_t(z.size()));
    libdeflate_free_compressor(c);
    z.resize(qsizetype(n));
    return png_around(image, z);
}

QByteArray with_zlib(const QImage &image)
{
    const std::vector<unsigned char> raw = filtered(image, false);
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray z(qsizetype(size), Qt::Uninitialized);
    // Reads size as the buffer's capacity and overwrites it with the compressed length, so the
    // resize has to follow.
    compress2(reinterpret_cast<Bytef *>(z.data()), &size, raw.data(), uLong(raw.size()), 1);
    z.resize(qsizetype(size));
    return png_around(image, z);
}

QByteArray png_around(const QImage &image, const QByteArray &z)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The three bytes not set below stay 0: the standard compression and filter methods, no
    // interlacing.
    QByteArray ihdr(13, 0);
    const quint32 w = quint32(image.width()), h = quint32(image.height());
    for (int i = 0; i < 4; ++i) {
        // Most significant byte first: a width of 3840 becomes 0, 0, 15, 0.
        ihdr[i] = char(w >> (24 - 8 * i));
        ihdr[4 + i] = char(h >> (24 - 8 * i));
    }
    // 8 bits per sample and colour type 2, RGB without alpha, matching the three bytes per pixel
    // from filtered.
    ihdr[8] = 8;
    ihdr[9] = 2;
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

QByteArray with_spng(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Needed for spng_get_png_buffer below, which hands out the internally collected output.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_ihdr ihdr {};
    ihdr.width = uint32_t(rgb.width());
    ihdr.height = uint32_t(rgb.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // Rows of the converted image are padded to 4 bytes; hand them over packed.
    std::vector<unsigned char> packed(size_t(rgb.width()) * 3 * size_t(rgb.height()));
    // At width 5, a row has 15 sample bytes but takes 16 in the image, so one copy of the whole
    // block would shift every later row.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(packed.data() + size_t(y) * size_t(rgb.width()) * 3, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    QByteArray out;
    // On failure the result stays empty, which png() then reports as differing pixels because it
    // cannot be decoded.
    if (spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t size = 0;
        int error = 0;
        void *buffer = spng_get_png_buffer(ctx, &size, &error);
        out = QByteArray(static_cast<const char *>(buffer), qsizetype(size));
        // The caller owns the buffer handed out by libspng, so it is freed once its bytes are
        // copied.
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return out;
}

QByteArray with_qt(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return out;
}

int png()
{
    const QImage image = grab_all_screens();
    std::printf("PNG of one grab, %dx%d (raw %.1f MB)\n", image.width(), image.height(),
        image.width() * image.height() * 3 / 1e6);
    struct Writer {
        const char *name;
        std::function<QByteArray(const QImage &)> encode;
        int runs;
    };
    // The first entry is the baseline for the size and speed columns, so Qt's writer has to stay
    // on top. Conversions inside an entry count towards its time.
    const std::vector<Writer> writers = {
        {"Qt default, the grab as it is (RGBA)", with_qt, 3},
        {"Qt default, the grab as RGB32 (RGB)",
            [](const QImage &i) { return with_qt(i.convertToFormat(QImage::Format_RGB32)); }, 3},
        {"libspng, level 1, up, 1 thread", with_spng, 5},
        {"zlib, level 1, up, 1 thread", with_zlib, 5},
        {"libdeflate, level 1, up, 1 thread", [](const QImage &i) { return with_libdeflate(i, false); }, 5},
        {"libdeflate, level 1, Paeth, 1 thread", [](const QImage &i) { return with_libdeflate(i, true); }, 5},
        {"zlib RLE, Paeth, 1 thread (writer, threads=1)",
            [](const QImage &i) {
                return encode_png(i, {1, 0});
            },
            5},
        {"pictrove writer: zlib RLE, Paeth, parallel", [](const QImage &i) { return encode_png(i); }, 11},
    };
    double qt_ms = 0;
    qsizetype qt_size = 0;
    for (const Writer &writer : writers) {
        std::vector<double> times;
        QByteArray data;
        for (int i = 0; i < writer.runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            data = writer.encode(image);
            times.push_back(ms_since(timer));
        }
        QImage back;
        // Both sides are compared as RGB32 because most writers here drop alpha. Only the last
        // run's data is checked, outside the timing.
        const bool same = back.loadFromData(data, "PNG") &&
            back.convertToFormat(QImage::Format_RGB32) == image.convertToFormat(QImage::Format_RGB32);
        const double ms = median(times);
        // Zero means no baseline yet, so the first writer sets it and prints 100 % and 1.0x for
        // itself.
        if (qt_ms == 0) {
            qt_ms = ms;
            qt_size = data.size();
        }
        std::printf("  %-46s %8.1f ms  %6.2f MB  (%.0f %% of Qt's size, %.1fx faster)%s\n", writer.name, ms,
            data.size() / 1e6, 100.0 * double(data.size()) / double(qt_size), qt_ms / ms,
            same ? "" : "  PIXELS DIFFER");
    }
    return 0;
}

// The resident program's part of a full-screen capture: the grab (its segment prepared at start)
// and the temporary PNG file, as the workflow writes it.
int resident(const QString &folder)
{
    prepare_screen_grab();
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = grab_all_screens();
        // A failed write ends the run with exit code 1 and no figures.
        if (!write_png(image, folder + QStringLiteral("/resident-%1.png").arg(i)))
            return 1;
        times.push_back(ms_since(timer));
    }
    std::printf("resident program: grab_all_screens + write_png to a file  first %.1f ms  median %.1f ms (of 11)\n",
        times[0], median(times));
    return 0;
}

int shot(const QString &path)
{
    const QImage image = grab_all_screens();
    return write_png(image, path) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // value() gives an empty string for a missing argument, so a call without a command reaches
    // the usage text.
    const QString command = args.value(1);
    if (command == QLatin1String("show"))
        return show();
    if (command == QLatin1String("grab"))
        return grab(args.value(2) != QLatin1String("qt"), args.value(2) == QLatin1String("prepared"));
    if (command == QLatin1String("area"))
        return area();
    if (command == QLatin1String("png"))
        return png();
    if (command == QLatin1String("resident") && args.size() > 2)
        return resident(args[2]);
    if (command == QLatin1String("shot") && args.size() > 2)
        return shot(args[2]);
    std::fprintf(stderr, "usage: bench_capture show | grab qt|shm|prepared | area | png | resident DIR | shot FILE\n");
    // Also reached when resident or shot lacks its path; 2 tells wrong usage apart from a failed
    // write, which returns 1.
    return 2;
}
