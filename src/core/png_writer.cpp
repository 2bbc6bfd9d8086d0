/*
 * Encodes an image as PNG by cutting it into strips of rows that several threads filter and
 * compress independently. encode_png brings the image to 32-bit pixels, drops an alpha channel
 * that is opaque throughout, lets compress_strip fill each Strip, and then joins the results in
 * row order into one zlib stream with one combined checksum. Formats with more than 8 bits per
 * channel take Qt's writer instead. The threads only read the shared image and each strip is
 * written by one thread, so no locks are needed. write_png stores the finished bytes in a file.
 */
#include "core/png_writer.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace pictrove {

namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char FILTER_PAETH = 4;
// Rows filtered before they are handed to the compressor in one go.
constexpr int ROWS_PER_FEED = 16;

// Lists the formats whose channels hold more than 8 bits, which the conversion to 32-bit pixels
// would cut down.
bool needs_qt_writer(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied: return true;
    default: return false;
    }
}

void put_u32(QByteArray &out, quint32 value)
{
    // PNG numbers are big-endian: 1000 is written as 00 00 03 E8.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void put_chunk(QByteArray &out, const char type[4], const char *data, qsizetype size)
{
    put_u32(out, quint32(size));
    // The checksum covers the type and the data but not the length, so it starts after the length
    // field.
    const qsizetype start = out.size();
    out.append(type, 4);
    if (size > 0)
        out.append(data, size);
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(out.constData() + start), uInt(size + 4));
    put_u32(out, quint32(crc));
}

// One row of the image as PNG samples: R G B, or R G B A. The source is RGB32 or ARGB32, whose
// pixels are 0xAARRGGBB words.
void convert_row(const QImage &image, int y, bool alpha, unsigned char *out)
{
    // Shifting whole words makes the result independent of the machine's byte order: 0x80FF4020
    // gives FF 40 20, then 80 if alpha is kept.
    const auto *in = reinterpret_cast<const quint32 *>(image.constScanLine(y));
    const int width = image.width();
    if (alpha) {
        for (int x = 0; x < width; ++x) {
            const quint32 p = in[x];
            out[0] = (unsigned char)(p >> 16);
            out[1] = (unsigned char)(p >> 8);
            out[2] = (unsigned char)p;
            out[3] = (unsigned char)(p >> 24);
            out += 4;
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const quint32 p = in[x];
            out[0] = (unsigned char)(p >> 16);
            out[1] = (unsigned char)(p >> 8);
            out[2] = (unsigned char)p;
            out += 3;
        }
    }
}

// The Paeth filter of one row: each byte minus the nearest of its left, upper and upper-left
// neighbours' predictor (the neighbours left of the row's start are zero).
void paeth_row(const unsigned char *cur, const unsigned char *prev, size_t size, int bpp, unsigned char *out)
{
    const size_t step = size_t(bpp);
    // In the first pixel left and upper-left are zero, so the predictor is always the byte above.
    for (size_t k = 0; k < step && k < size; ++k)
        out[k] = (unsigned char)(cur[k] - prev[k]);
    for (size_t k = step; k < size; ++k) {
        const int a = cur[k - step];
        const int b = prev[k];
        const int c = prev[k - step];
        // These are the distances of a + b - c from a, b and c. With a = 100, b = 110 and c = 105
        // they are 5, 5 and 0, so c is the predictor and a byte of 107 is stored as 2.
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        // Ties go to a, then b, then c. The decoder repeats this choice, so another order would
        // give wrong pixels.
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        // The difference wraps modulo 256: 3 - 5 is stored as 254, and the decoder's addition
        // wraps back.
        out[k] = (unsigned char)(cur[k] - predictor);
    }
}

// encode_png sets the row range and last before the threads start; compress_strip fills in the
// rest.
struct Strip {
    int first_row = 0;
    int rows = 0;
    bool last = false;
    std::vector<unsigned char> data;  // raw deflate, ending byte-aligned (or final)
    uLong adler = 1;
    // Counts the filter bytes too, as adler32_combine needs the exact length that the strip's
    // checksum covers.
    uLong raw_size = 0;
    bool ok = false;
};

// Filters and compresses one strip. A strip that is not the last ends with a sync flush, so the
// strips join into one deflate stream; back-references never cross a strip's start.
void compress_strip(const QImage &image, bool alpha, Strip &strip)
{
    const int bpp = alpha ? 4 : 3;
    const size_t row_bytes = size_t(image.width()) * size_t(bpp);
    // Each PNG row is preceded by one byte that names its filter.
    const size_t line = row_bytes + 1;
    std::vector<unsigned char> prev(row_bytes, 0), cur(row_bytes);
    std::vector<unsigned char> feed(line * ROWS_PER_FEED);
    // The filter looks at the row above even when that row belongs to the preceding strip, so it
    // is converted again here. The image's first row has zeros above it.
    if (strip.first_row > 0)
        convert_row(image, strip.first_row - 1, alpha, prev.data());

    z_stream zs {};
    // Runs only: as fast as level 1 and, behind the Paeth filter, smaller on screen content.
    if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
        return;
    const uLong raw_size = uLong(line) * uLong(strip.rows);
    strip.raw_size = raw_size;
    strip.data.resize(deflateBound(&zs, raw_size) + 64);
    zs.next_out = strip.data.data();
    zs.avail_out = uInt(strip.data.size());
    uLong adler = adler32(0, nullptr, 0);

    // Feeds one block to deflate and returns once it is fully taken in and the requested flush is
    // complete; false means a stream error.
    auto pump = [&](unsigned char *in, size_t size, int flush) {
        zs.next_in = in;
        zs.avail_in = uInt(size);
        for (;;) {
            // Growing the vector can move its data, so next_out is set again from the new start
            // plus the bytes already used.
            if (zs.avail_out == 0) {
                const size_t used = strip.data.size();
                strip.data.resize(used * 2);
                zs.next_out = strip.data.data() + used;
                zs.avail_out = uInt(strip.data.size() - used);
            }
            const int rc = deflate(&zs, flush);
            // Z_BUF_ERROR is not an error here: it only means that no progress was possible, and
            // the loop goes on with more room or finds itself done.
            if (rc == Z_STREAM_ERROR)
                return false;
            if (flush == Z_FINISH) {
                if (rc == Z_STREAM_END)
                    return true;
            } else if (zs.avail_in == 0 && zs.avail_out > 0) {
                // Room left in the output shows that nothing is held back; with a full buffer
                // deflate has to be called again with the same flush.
                return true;
            }
        }
    };

    bool ok = true;
    int pending = 0;
    for (int i = 0; i < strip.rows && ok; ++i) {
        convert_row(image, strip.first_row + i, alpha, cur.data());
        unsigned char *dst = feed.data() + size_t(pending) * line;
        dst[0] = FILTER_PAETH;
        paeth_row(cur.data(), prev.data(), row_bytes, bpp, dst + 1);
        // The row just filtered becomes the row above for the next one; the other buffer is
        // overwritten by the next convert_row.
        cur.swap(prev);
        // A strip of 40 rows is fed as 16, 16 and 8 rows.
        if (++pending == ROWS_PER_FEED || i + 1 == strip.rows) {
            const size_t size = size_t(pending) * line;
            adler = adler32(adler, feed.data(), uInt(size));
            const bool end = i + 1 == strip.rows;
            // Only the image's last strip may finish the stream: a final block in an earlier one
            // would make decoders stop there.
            ok = pump(feed.data(), size, end ? (strip.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
            pending = 0;
        }
    }
    if (strip.rows == 0 && ok)
        ok = pump(feed.data(), 0, strip.last ? Z_FINISH : Z_SYNC_FLUSH);
    // Cuts off the spare room, so that the size of data is the length of the compressed strip.
    strip.data.resize(zs.total_out);
    deflateEnd(&zs);
    strip.adler = adler;
    strip.ok = ok;
}

int thread_count(const PngWriteOptions &options)
{
    if (options.threads > 0)
        return std::min(options.threads, PNG_MAX_THREADS);
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into one
    // thread.
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, PNG_MAX_THREADS);
}

QByteArray encode_with_qt(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1);
    if (!writer.write(image))
        return {};
    return out;
}

void put_text_chunks(QByteArray &out, const QImage &image)
{
    for (const QString &key : image.textKeys()) {
        const QString value = image.text(key);
        // A PNG keyword has 1 to 79 bytes: longer keys are cut and empty ones skipped.
        const QByteArray latin_key = key.toLatin1().left(79);
        if (latin_key.isEmpty())
            continue;
        QByteArray data = latin_key;
        data.append('\0');
        const QByteArray latin_value = value.toLatin1();
        // toLatin1 replaces what it cannot represent, so only a value that survives the way back
        // unchanged fits into tEXt.
        if (QString::fromLatin1(latin_value) == value) {
            data.append(latin_value);
            put_chunk(out, "tEXt", data.constData(), data.size());
        } else {
            // International text: uncompressed, no language tag, no translated keyword.
            data.append('\0');  // compression flag
            data.append('\0');  // compression method
            data.append('\0');  // language tag
            data.append('\0');  // translated keyword
            data.append(value.toUtf8());
            put_chunk(out, "iTXt", data.constData(), data.size());
        }
    }
}

// True when every pixel of an ARGB32 image is opaque. Checked in parallel: a 4K screen is 33 MB,
// and writing it without the alpha channel saves a quarter of the work and of the file.
bool all_opaque(const QImage &image, int threads)
{
    const int height = image.height();
    const int parts = std::clamp(height / PNG_MIN_STRIP_ROWS, 1, threads);
    // Relaxed loads suffice because the flag only lets threads stop early; joining them makes the
    // final value visible.
    std::atomic<bool> opaque {true};
    auto check = [&](int first, int last) {
        const int width = image.width();
        for (int y = first; y < last && opaque.load(std::memory_order_relaxed); ++y) {
            const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            // The AND of all pixels in a row keeps alpha at FF only if each pixel has it: a single
            // 80 leaves at most 80.
            quint32 all = 0xff000000u;
            for (int x = 0; x < width; ++x)
                all &= row[x];
            if ((all & 0xff000000u) != 0xff000000u)
                opaque = false;
        }
    };
    // Rounded up so that no row is left over: 100 rows in 3 parts give 34, 34 and 32.
    const int step = (height + parts - 1) / parts;
    std::vector<std::thread> pool;
    for (int i = 1; i < parts; ++i)
        pool.emplace_back(check, i * step, std::min(height, (i + 1) * step));
    // The calling thread checks the first part itself, so a single part starts no thread.
    check(0, std::min(height, step));
    for (std::thread &t : pool)
        t.join();
    return opaque;
}

}  // namespace

QByteArray encode_png(const QImage &source, const PngWriteOptions &options)
{
    // An empty result stands for failure throughout this function.
    if (source.isNull())
        return {};
    if (needs_qt_writer(source.format()))
        return encode_with_qt(source);

    const int threads = thread_count(options);
    QImage image = source;
    const QImage::Format wanted = source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // PNG stores colours not multiplied by alpha; converting to ARGB32 also undoes premultiplied
    // formats.
    if (image.format() != wanted)
        image = image.convertToFormat(wanted);
    if (image.isNull())
        return {};
    // An image that could be transparent but is not (a composed screen grab) goes without alpha.
    const bool alpha = wanted == QImage::Format_ARGB32 && !all_opaque(image, threads);

    const int width = image.width();
    const int height = image.height();
    int strip_rows = options.strip_rows;
    if (strip_rows <= 0) {
        const int strips = std::clamp(height / PNG_MIN_STRIP_ROWS, 1, threads);
        strip_rows = (height + strips - 1) / strips;
    }
    // Rounded up, with the last strip taking the remainder: 1000 rows at 300 per strip give 300,
    // 300, 300 and 100.
    const int strip_count = std::max(1, (height + strip_rows - 1) / strip_rows);
    std::vector<Strip> strips(static_cast<size_t>(strip_count));
    for (int i = 0; i < strip_count; ++i) {
        strips[size_t(i)].first_row = i * strip_rows;
        strips[size_t(i)].rows = std::min(strip_rows, height - i * strip_rows);
        strips[size_t(i)].last = i + 1 == strip_count;
    }

    const int workers = std::min(threads, strip_count);
    if (workers <= 1) {
        for (Strip &strip : strips)
            compress_strip(image, alpha, strip);
    } else {
        // Threads draw strip numbers from this counter, so each strip is done once and a slow one
        // does not hold up the others. The vector must not be resized meanwhile.
        std::atomic<int> next {0};
        auto work = [&] {
            for (int i = next++; i < strip_count; i = next++)
                compress_strip(image, alpha, strips[size_t(i)]);
        };
        std::vector<std::thread> pool;
        pool.reserve(size_t(workers - 1));
        for (int i = 1; i < workers; ++i)
            pool.emplace_back(work);
        work();
        for (std::thread &t : pool)
            t.join();
    }

    uLong adler = adler32(0, nullptr, 0);
    qsizetype compressed = 0;
    for (const Strip &strip : strips) {
        if (!strip.ok)
            return {};
        // Combining depends on the order of the strips and yields the checksum of all rows as if
        // computed in one pass.
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.raw_size));
        compressed += qsizetype(strip.data.size());
    }

    QByteArray out;
    // Each chunk adds 12 bytes for length, type and checksum. The rest is a rough allowance; out
    // grows if it is exceeded.
    out.reserve(compressed + qsizetype(strips.size()) * 12 + 1024);
    out.append(reinterpret_cast<const char *>(SIGNATURE), 8);

    QByteArray ihdr;
    put_u32(ihdr, quint32(width));
    put_u32(ihdr, quint32(height));
    ihdr.append(char(8));              // bit depth
    ihdr.append(char(alpha ? 6 : 2));  // colour type: RGBA or RGB
    ihdr.append(char(0));              // deflate
    ihdr.append(char(0));              // adaptive filtering
    ihdr.append(char(0));              // no interlace
    put_chunk(out, "IHDR", ihdr.constData(), ihdr.size());

    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        QByteArray phys;
        put_u32(phys, quint32(image.dotsPerMeterX()));
        put_u32(phys, quint32(image.dotsPerMeterY()));
        phys.append(char(1));  // per metre
        put_chunk(out, "pHYs", phys.constData(), phys.size());
    }
    put_text_chunks(out, image);

    // One IDAT per strip: the zlib header goes before the first, the checksum after the last.
    for (size_t i = 0; i < strips.size(); ++i) {
        const Strip &strip = strips[i];
        const bool first = i == 0;
        const bool last = i + 1 == strips.size();
        // The zlib header takes 2 bytes and the checksum 4, so a single strip, being first and
        // last, adds 6.
        const qsizetype size = qsizetype(strip.data.size()) + (first ? 2 : 0) + (last ? 4 : 0);
        put_u32(out, quint32(size));
        const qsizetype start = out.size();
        out.append("IDAT", 4);
        // The header read as one number, 0x7801 or 30721, is divisible by 31, as zlib demands.
        if (first)
            out.append("\x78\x01", 2);  // deflate, 32 KiB window, fastest
        out.append(reinterpret_cast<const char *>(strip.data.data()), qsizetype(strip.data.size()));
        if (last)
            put_u32(out, quint32(adler));
        const auto crc = crc32_z(0, reinterpret_cast<const Bytef *>(out.constData() + start), size_t(size + 4));
        put_u32(out, quint32(crc));
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

bool write_png(const QImage &image, const QString &path, QString *error, const PngWriteOptions &options)
{
    // Encoding is complete before the file is opened, so a failed encoding leaves an existing file
    // untouched.
    const QByteArray data = encode_png(image, options);
    if (data.isEmpty()) {
        if (error)
            *error = image.isNull() ? QStringLiteral("Kein Bild") : QStringLiteral("PNG-Kodierung fehlgeschlagen");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // QFile buffers its writes, so a full disk may show only at the flush.
    if (file.write(data) != data.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.close();
        return false;
    }
    file.close();
    return true;
}

}  // namespace pictrove
