// Image preparation, output clean-up and the reading of engine output.
#include "ocr/engines.h"
#include "ocr/ocr.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove::ocr;

// Calls the helpers around an engine directly, so no engine is started. Most cases are tables: a
// function ending in _data fills the rows, and the function of the same name without that ending
// runs once for each row. The tests share no state and may run in any order. The search for the
// program gets its environment as an argument and works in its own temporary folder, so the PATH
// of the test process plays no part.
class OcrTextTest : public QObject {
    Q_OBJECT

private slots:
    void prepare_sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("small is doubled") << QSize(1000, 500) << QImage::Format_RGB32 << QSize(2000, 1000);
        // The longer side decides: 1600 x 900 and 900 x 1600 both stay as they are, while 1599 x
        // 10 is still doubled to 3198 x 20.
        QTest::newRow("1600 wide keeps its size") << QSize(1600, 900) << QImage::Format_RGB32 << QSize(1600, 900);
        QTest::newRow("1600 high keeps its size") << QSize(900, 1600) << QImage::Format_RGB32 << QSize(900, 1600);
        QTest::newRow("just below the limit") << QSize(1599, 10) << QImage::Format_RGB32 << QSize(3198, 20);
        QTest::newRow("large stays") << QSize(3840, 2160) << QImage::Format_RGB32 << QSize(3840, 2160);
        QTest::newRow("one pixel") << QSize(1, 1) << QImage::Format_RGB32 << QSize(2, 2);
        // From here on the source format varies: alpha, grey and one bit per pixel must all end as
        // 8-bit grey.
        QTest::newRow("with alpha") << QSize(800, 600) << QImage::Format_ARGB32_Premultiplied << QSize(1600, 1200);
        QTest::newRow("already grey") << QSize(300, 200) << QImage::Format_Grayscale8 << QSize(600, 400);
        QTest::newRow("indexed") << QSize(200, 100) << QImage::Format_Mono << QSize(400, 200);
    }

    void prepare_sizes()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        QFETCH(QSize, expected);
        QImage image(size, format);
        // A new QImage holds uninitialised pixels, so it is filled before use.
        image.fill(Qt::white);
        const QImage out = prepare(image);
        QCOMPARE(out.size(), expected);
        QCOMPARE(out.format(), QImage::Format_Grayscale8);
    }

    void prepare_keeps_the_picture()
    {
        // Left half black, right half red: after doubling the halves are still where they were,
        // and red turns into a middle grey, not into black or white.
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::black);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 500; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        }
        const QImage out = prepare(image);
        QCOMPARE(out.size(), QSize(2000, 1000));
        // Both sample points lie far from the seam, which is at x = 1000 after doubling, so
        // smoothing along the edge cannot affect them.
        QVERIFY(qGray(out.pixel(100, 500)) < 10);
        const int red_grey = qGray(out.pixel(1900, 500));
        // The range leaves room for different grey weightings; qGray, for one, turns pure red into
        // 255 * 11 / 32 = 87.
        QVERIFY2(red_grey > 40 && red_grey < 170, qPrintable(QString::number(red_grey)));
    }

    void prepare_null() { QVERIFY(prepare(QImage()).isNull()); }

    void clean_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two lines, blank line, form feed at the end")
            << QStringLiteral("Erste Zeile   \n\nZweite Zeile  \n\f\n")
            << QStringLiteral("Erste Zeile\n\nZweite Zeile");
        QTest::newRow("carriage returns") << QStringLiteral("eins\r\nzwei\r\n") << QStringLiteral("eins\nzwei");
        // Only whole blank lines are removed at the start; the four blanks before the first text
        // belong to its line and stay.
        QTest::newRow("leading line feeds go, indentation stays")
            << QStringLiteral("\n\n    eingerückt\n") << QStringLiteral("    eingerückt");
        // A form feed disappears without leaving a line break or a blank behind.
        QTest::newRow("form feed inside a line") << QStringLiteral("a\fb") << QStringLiteral("ab");
        // Blanks go at line ends only: the one before y stays.
        QTest::newRow("tabs and spaces at line ends") << QStringLiteral("x\t \n y \t\nz") << QStringLiteral("x\n y\nz");
        QTest::newRow("blank lines between stay") << QStringLiteral("a\n\n\nb") << QStringLiteral("a\n\n\nb");
        QTest::newRow("a line of spaces at the start goes") << QStringLiteral("   \nText") << QStringLiteral("Text");
        QTest::newRow("lone carriage return at a line end") << QStringLiteral("a\r\nb\r") << QStringLiteral("a\nb");
        QTest::newRow("only white space") << QStringLiteral(" \n \f\n\t\r\n") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("umlauts untouched")
            << QStringLiteral("Größe ändern über das Mausrad\n\f") << QStringLiteral("Größe ändern über das Mausrad");
    }

    void clean()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        // Qualified because inside the class the plain name means this test function, which hides
        // the one under test.
        QCOMPARE(pictrove::ocr::clean(raw), expected);
    }

    void languages_data()
    {
        const QString heading =
            QStringLiteral("List of available languages in \"/usr/share/tesseract-ocr/5/tessdata/\" (3):\n");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("expected");
        // The result puts deu before eng whatever the order of the listing, and osd is never
        // chosen.
        QTest::newRow("eng, osd, deu") << heading + QStringLiteral("eng\nosd\ndeu\n") << QStringLiteral("deu+eng");
        QTest::newRow("osd and fra") << heading + QStringLiteral("osd\nfra\n") << QStringLiteral("fra");
        QTest::newRow("osd alone") << heading + QStringLiteral("osd\n") << QString();
        QTest::newRow("only eng") << heading + QStringLiteral("osd\neng\n") << QStringLiteral("eng");
        QTest::newRow("only deu, Windows line ends")
            << QStringLiteral("List of available languages (2):\r\ndeu\r\nosd\r\n") << QStringLiteral("deu");
        // Without deu and eng the first remaining name is taken alone: osd is passed over, spa is
        // chosen and ita is ignored.
        QTest::newRow("first other language") << heading + QStringLiteral("osd\nspa\nita\n") << QStringLiteral("spa");
        // The first line is skipped whatever it says. Here that drops deu, and osd does not count,
        // so nothing is left.
        QTest::newRow("the heading is not a language") << QStringLiteral("deu\nosd\n") << QString();
        QTest::newRow("padded names") << heading + QStringLiteral("  eng  \n\n deu\n") << QStringLiteral("deu+eng");
        QTest::newRow("heading only") << heading << QString();
        QTest::newRow("nothing") << QString() << QString();
    }

    void languages()
    {
        QFETCH(QString, listing);
        QFETCH(QString, expected);
        QCOMPARE(choose_tesseract_languages(listing), expected);
    }

    void error_excerpt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("long error keeps 300 characters") << QByteArray(500, 'x') << QString(300, QLatin1Char('x'));
        QTest::newRow("stripped") << QByteArray("  \n Fehler beim Lesen \r\n") << QStringLiteral("Fehler beim Lesen");
        QTest::newRow("undecodable bytes replaced")
            << QByteArray("\xff kaputt") << QString(QChar(QChar::ReplacementCharacter)) + QStringLiteral(" kaputt");
        // The limit counts decoded characters, not bytes: 400 umlauts are 800 bytes in UTF-8, and
        // 300 umlauts remain.
        QTest::newRow("umlauts count as one character")
            << QString(400, QChar(0xe4)).toUtf8() << QString(300, QChar(0xe4));
        // This character takes two UTF-16 units. Keeping 300 of them means 600 units; a cut at 300
        // units would leave only 150.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("characters outside the BMP stay whole") << emoji.repeated(301).toUtf8() << emoji.repeated(300);
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void error_excerpt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(pictrove::ocr::error_excerpt(bytes), expected);
    }

    void output_without_byte_order_mark()
    {
        // Only the byte order mark is removed at this stage; the carriage return stays for clean()
        // to handle.
        QCOMPARE(decode_output(QByteArray("\xEF\xBB\xBFZeile\r\n")), QStringLiteral("Zeile\r\n"));
        QCOMPARE(decode_output(QByteArray("\xc3\xbc")), QStringLiteral("ü"));
    }

    void locate_tesseract_on_path_then_fallbacks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile program(bin + QStringLiteral("/tesseract"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        // The search on the path accepts executable files only, so the bit has to be set.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString installed = dir.filePath(QStringLiteral("installed.exe"));
        // The fallback file is empty and not executable: for these candidates it is enough that
        // the file exists.
        QFile fallback(installed);
        QVERIFY(fallback.open(QIODevice::WriteOnly));
        fallback.close();
        const QString missing = dir.filePath(QStringLiteral("missing.exe"));

        QProcessEnvironment with_path;
        with_path.insert(QStringLiteral("PATH"), bin);
        QProcessEnvironment empty_path;
        // Names a folder that does not exist, so the search on the path finds nothing and the
        // fallbacks are tried.
        empty_path.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("nothing")));

        // The fallback exists too, so this shows that the path takes precedence.
        QCOMPARE(locate_tesseract(with_path, {installed}), program.fileName());
        // Candidates are tried in order, and one that is missing is passed over.
        QCOMPARE(locate_tesseract(empty_path, {missing, installed}), installed);
        QCOMPARE(locate_tesseract(empty_path, {missing}), QString());
        QCOMPARE(locate_tesseract(empty_path, {}), QString());
    }

    void windows_script_fits_one_argument()
    {
        // It is handed over as the value of -Command; double quotes would be mangled by the
        // command-line quoting of Windows.
        QVERIFY(!WINDOWS_SCRIPT.contains(QLatin1Char('"')));
        // The script has to read the same variable that recognition sets for the image path; a
        // renamed variable on one side would leave it without a file.
        QVERIFY(WINDOWS_SCRIPT.contains(QStringLiteral("$env:PICTROVE_OCR_FILE")));
        QVERIFY(WINDOWS_SCRIPT.contains(QStringLiteral("'Keine OCR-Sprache installiert'")));
    }
};

// No application object is created, so tests added here must not need an event loop or fonts.
QTEST_APPLESS_MAIN(OcrTextTest)
#include "test_ocr_text.moc"
