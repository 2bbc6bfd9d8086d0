// The real Tesseract on text drawn with DejaVu Sans.
#include "ocr/engines.h"
#include "ocr/ocr.h"
#include "support/testmain.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove::ocr;

namespace {

// Draws text into an image, sends it through recognize with the installed engine and compares the
// result exactly. initTestCase skips the whole run if the program, its German data or the font is
// absent, then points TMPDIR at a private folder that cleanup expects to find empty after each
// test. main selects the offscreen platform before it creates the application, since drawing text
// needs a QGuiApplication but no display.
const QString SENTENCE = QStringLiteral("Größe ändern über das Mausrad");

// Black text on white, as a screenshot of a dialog would show it.
QImage render(const QStringList &lines, int point_size)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(point_size);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = qMax(width, metrics.horizontalAdvance(line));
    // The 80 extra pixels are a margin of 40 on each side.
    QImage image(width + 80, metrics.lineSpacing() * int(lines.size()) + 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText takes the baseline, so the ascent is added to the top margin to keep the first line
    // inside the image.
    int y = 40 + metrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(40, y, line);
        y += metrics.lineSpacing();
    }
    return image;
}

}  // namespace

class OcrTesseractTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;

    QStringList temp_files() const { return QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        if (find_tesseract().isEmpty())
            pictrove::testing::skip_all(QStringLiteral("tesseract is not installed (./dev deps)"));
        if (!tesseract_languages().split(QLatin1Char('+')).contains(QStringLiteral("deu")))
            pictrove::testing::skip_all(QStringLiteral("tesseract-ocr-deu is not installed (./dev deps)"));
        // Qt silently substitutes another family for a missing font, so the one actually resolved
        // is compared.
        if (QFontInfo(QFont(QStringLiteral("DejaVu Sans"))).family() != QStringLiteral("DejaVu Sans"))
            pictrove::testing::skip_all(QStringLiteral("DejaVu Sans is not installed (fonts-dejavu-core)"));
        QVERIFY(tmp_.isValid());
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    }

    void cleanup() { QCOMPARE(temp_files(), QStringList()); }

    void engine_and_languages()
    {
        QVERIFY(available());
        // Needs the English data as well, which initTestCase does not check.
        QCOMPARE(tesseract_languages(), QStringLiteral("deu+eng"));
    }

    void german_sentence_is_recognised() { QCOMPARE(recognize(render({SENTENCE}, 24)), SENTENCE); }

    void small_text_on_a_small_capture()
    {
        // An everyday dialog capture below the enlargement limit, at a common UI size.
        const QImage image = render({SENTENCE, QStringLiteral("Bild öffnen")}, 14);
        // Secures the premise: with a wider font the image could reach the limit and would no
        // longer be enlarged.
        QVERIFY(qMax(image.width(), image.height()) < UPSCALE_BELOW);
        QCOMPARE(recognize(image), SENTENCE + QStringLiteral("\nBild öffnen"));
    }

    void blank_image_gives_no_text()
    {
        QImage image(800, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QCOMPARE(recognize(image), QString());
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    OcrTesseractTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ocr_tesseract.moc"
