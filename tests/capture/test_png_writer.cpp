// The fast PNG writer: what it writes decodes to exactly the pixels it was given, in Qt's
// decoder and in an independent one, for every strip layout.
#include "core/png_writer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <spng.h>

#include <vector>

using namespace pictrove;

namespace {

// Noise in the low rows, smooth gradients and flat areas below: every filter and match case.
QImage pattern(int width, int height, QImage::Format format, quint32 seed)
{
    // The picture is drawn in ARGB32 whatever format was asked for, and converted in the last
    // step. The same size and seed therefore give the same starting pixels for each format, and a
    // failing case can be repeated exactly.
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            quint32 p;
            // The kind of row cycles with y: row 0 is noise, row 1 a gradient, row 2 two flat
            // halves, row 3 noise again. A row never sits below one of its own kind, and an image
            // one row high is pure noise.
            if (y % 3 == 0)
                p = rng.generate();
            else if (y % 3 == 1)
                p = qRgba((x * 7) & 255, (y * 5) & 255, (x + y) & 255, (x * 13 + y) & 255);
            else
                p = x < width / 2 ? 0xff204060u : 0x80ff8000u;
            row[x] = p;
        }
    }
    return image.convertToFormat(format);
}

// What a lossless writer must give back, as non-premultiplied ARGB32.
QImage expected_pixels(const QImage &source)
{
    if (source.hasAlphaChannel())
        return source.convertToFormat(QImage::Format_ARGB32);
    // The detour through RGB32 sets alpha to 255, which is what a decoder reports for a file
    // without an alpha channel.
    return source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
}

QImage decode_with_qt(const QByteArray &data)
{
    QImage image;
    // A failed load gives a null image, whose 0x0 size then fails the caller's size check.
    if (!image.loadFromData(data, "PNG"))
        return {};
    // Qt picks the decoded format from the file's contents, and QImage's == treats images of
    // different formats as different, so both sides are brought to ARGB32 first.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Decodes with libspng into RGBA8 and returns it as ARGB32.
QImage decode_with_spng(const QByteArray &data)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (!ctx)
        return {};
    QImage result;
    spng_ihdr ihdr {};
    size_t size = 0;
    // libspng returns 0 on success. The && chain keeps the order it needs: buffer first, then
    // header, then output size, and the first failure skips the rest.
    if (spng_set_png_buffer(ctx, data.constData(), size_t(data.size())) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        std::vector<unsigned char> pixels(size);
        if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
            // This QImage borrows the vector's memory. Converting to another format makes a deep
            // copy, so the result outlives the vector. The stride is given as width * 4 because
            // the decoded rows have no padding.
            QImage rgba(pixels.data(), int(ihdr.width), int(ihdr.height), int(ihdr.width) * 4, QImage::Format_RGBA8888);
            result = rgba.convertToFormat(QImage::Format_ARGB32);
        }
    }
    // The checks above fall through to here instead of returning, so the context is freed after a
    // failed decode too.
    spng_ctx_free(ctx);
    return result;
}

// Lists the chunk names in file order, separated by spaces. The walk starts behind the 8-byte
// signature and stops when fewer than 8 bytes remain for a length and a type.
QByteArray chunk_types(const QByteArray &png)
{
    QByteArray types;
    qsizetype pos = 8;
    while (pos + 8 <= png.size()) {
        const auto len = qFromBigEndian<quint32>(png.constData() + pos);
        types += png.mid(pos + 4, 4) + ' ';
        // The 12 bytes are length, type and checksum, 4 each. IHDR holds 13 bytes of data, so the
        // walk goes from 8 to 33. The cast keeps the addition out of 32-bit unsigned arithmetic,
        // where a huge length would wrap round.
        pos += 12 + qsizetype(len);
    }
    return types.trimmed();
}

}  // namespace

class TestPngWriter : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the test of the same name through the _data suffix, and the
    // values of a row must follow the column order. In the strip cases 397 rows leave a last strip
    // of 1, 2 or 13 rows for strips of 2, 5 or 64, while 500 exceeds the height.
    void decodes_to_the_source_pixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("strip_rows");

        const QList<QPair<const char *, QImage::Format>> formats = {
            {"argb32", QImage::Format_ARGB32},
            {"rgb32", QImage::Format_RGB32},
            {"premultiplied", QImage::Format_ARGB32_Premultiplied},
            {"rgb888", QImage::Format_RGB888},
            {"grayscale8", QImage::Format_Grayscale8},
            {"rgba8888", QImage::Format_RGBA8888},
            {"rgba64", QImage::Format_RGBA64},
        };
        const QList<QSize> sizes = {{1, 1}, {3, 7}, {257, 131}, {1000, 1}, {1, 333}};
        for (const auto &[name, format] : formats)
            for (const QSize &size : sizes)
                QTest::addRow("%s %dx%d", name, size.width(), size.height())
                    << size.width() << size.height() << int(format) << 0 << 0;
        // Strip boundaries: one row per strip, uneven last strips, more strips than threads.
        for (const int rows : {1, 2, 5, 64, 500})
            for (const int threads : {1, 3, 8})
                QTest::addRow("strips of %d rows on %d threads", rows, threads)
                    << 211 << 397 << int(QImage::Format_ARGB32) << threads << rows;
        // 480 rows in strips of 7 make 68 full strips and a last one of 4 rows, here for a source
        // without alpha.
        QTest::addRow("opaque strips") << 640 << 480 << int(QImage::Format_RGB32) << 4 << 7;
    }

    void decodes_to_the_source_pixels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, format);
        QFETCH(int, threads);
        QFETCH(int, strip_rows);
        // The seed depends on the size alone, so the formats of one size share their noise.
        const QImage source = pattern(width, height, QImage::Format(format), quint32(width * 31 + height));
        const QByteArray png = encode_png(source, {threads, strip_rows});
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));

        const QImage want = expected_pixels(source);
        const QImage by_qt = decode_with_qt(png);
        QCOMPARE(by_qt.size(), source.size());
        QVERIFY2(by_qt == want, "Qt's decoder sees other pixels");
        QCOMPARE(by_qt.hasAlphaChannel() || !source.hasAlphaChannel(), true);
        if (format != QImage::Format_RGBA64) {
            const QImage by_spng = decode_with_spng(png);
            QVERIFY2(by_spng == want, "libspng sees other pixels");
        }
    }

    void keeps_opacity_out_of_opaque_files()
    {
        const QByteArray opaque = encode_png(pattern(50, 40, QImage::Format_RGB32, 1));
        // Byte 25 of the file: 8 for the signature, 8 for the chunk's length and type, then 9 into
        // IHDR, past width (4), height (4) and bit depth (1).
        QCOMPARE(opaque.at(8 + 8 + 9), char(2));  // IHDR colour type: RGB
        const QByteArray alpha = encode_png(pattern(50, 40, QImage::Format_ARGB32, 1));
        QCOMPARE(alpha.at(8 + 8 + 9), char(6));  // RGBA
        // A format with alpha whose pixels are all opaque (a composed screen grab) needs none.
        QImage grab(64, 300, QImage::Format_ARGB32);
        grab.fill(qRgb(10, 20, 30));
        QCOMPARE(encode_png(grab).at(8 + 8 + 9), char(2));
        QCOMPARE(decode_with_spng(encode_png(grab)), grab);
        // One translucent pixel anywhere keeps the alpha channel, in whichever strip it is.
        grab.setPixel(63, 299, qRgba(10, 20, 30, 254));
        // The changed pixel is the very last one of the image, so looking for translucency in the
        // first strip alone would miss it.
        const QByteArray translucent = encode_png(grab, {4, 0});
        QCOMPARE(translucent.at(8 + 8 + 9), char(6));
        QCOMPARE(decode_with_spng(translucent), grab);
    }

    void splits_into_parallel_strips_of_one_stream()
    {
        const QImage source = pattern(800, 1000, QImage::Format_RGB32, 9);
        const QByteArray png = encode_png(source, {4, 0});
        // Four threads give four IDAT chunks. The exact comparison also pins the order: PNG wants
        // pHYs ahead of the image data.
        QCOMPARE(chunk_types(png), QByteArray("IHDR pHYs IDAT IDAT IDAT IDAT IEND"));
        // Decoders join the IDAT contents into one zlib stream, so strips that were each a stream
        // of their own would not decode.
        QCOMPARE(decode_with_spng(png), expected_pixels(source));
        // A smooth picture ends far smaller than its raw samples: the strips really are compressed.
        QImage smooth(800, 1000, QImage::Format_RGB32);
        for (int y = 0; y < smooth.height(); ++y)
            for (int x = 0; x < smooth.width(); ++x)
                smooth.setPixel(x, y, qRgb(x & 255, y & 255, 90));
        const QByteArray small = encode_png(smooth, {4, 0});
        QCOMPARE(decode_with_qt(small), expected_pixels(smooth));
        // The raw samples take 2,400,000 bytes; the file must stay below a twentieth of that,
        // 120,000.
        QVERIFY(small.size() < 800 * 1000 * 3 / 20);
    }

    void keeps_resolution_and_text()
    {
        QImage source = pattern(20, 10, QImage::Format_ARGB32, 3);
        // The two axes differ so that swapping them would show. PNG stores whole pixels per metre,
        // the same unit as here, so the values must return exactly.
        source.setDotsPerMeterX(7559);
        source.setDotsPerMeterY(3780);
        source.setText(QStringLiteral("Software"), QStringLiteral("Pictrove"));
        // The arrow does not exist in Latin-1, the character set of PNG's plain text chunks, so
        // this value needs a chunk that carries UTF-8.
        source.setText(QStringLiteral("Title"), QStringLiteral("Größe ändern → rechts"));
        QImage back;
        QVERIFY(back.loadFromData(encode_png(source), "PNG"));
        QCOMPARE(back.dotsPerMeterX(), 7559);
        QCOMPARE(back.dotsPerMeterY(), 3780);
        QCOMPARE(back.text(QStringLiteral("Software")), QStringLiteral("Pictrove"));
        QCOMPARE(back.text(QStringLiteral("Title")), QStringLiteral("Größe ändern → rechts"));
    }

    void writes_files_and_reports_failures()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.png"));
        const QImage source = pattern(64, 48, QImage::Format_RGB32, 5);
        QString error;
        QVERIFY(write_png(source, path, &error));
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_ARGB32), expected_pixels(source));

        QVERIFY(encode_png(QImage()).isEmpty());
        QVERIFY(!write_png(QImage(), path, &error));
        QVERIFY(!error.isEmpty());
        // Cleared so that the message from the null image cannot pass for one from the next call.
        error.clear();
        // The directory "missing" was never created, so the file cannot be opened.
        QVERIFY(!write_png(source, dir.filePath(QStringLiteral("missing/out.png")), &error));
        QVERIFY(!error.isEmpty());
    }
};

// QImage needs no GUI application, so this test runs without a display.
QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_png_writer.moc"
