// A machine without any engine: the search path holds no tesseract (and this is not Windows).
#include "ocr/ocr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace pictrove::ocr;

class OcrAbsentTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root_;
    QString tmp_;

private slots:
    void initTestCase()
    {
        QVERIFY(root_.isValid());
        const QString bin = root_.filePath(QStringLiteral("empty-bin"));
        tmp_ = root_.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(tmp_));
        // Set before anything is looked up: the answers are kept for the whole run.
        qputenv("PATH", QFile::encodeName(bin));
        qputenv("TMPDIR", QFile::encodeName(tmp_));
    }

    void nothing_available()
    {
        QVERIFY(!available());
        QCOMPARE(tesseract_languages(), QString());
    }

    void recognize_names_the_missing_package()
    {
        QImage image(200, 80, QImage::Format_RGB32);
        image.fill(Qt::white);
        try {
            recognize(image);
            QFAIL("recognize did not fail");
        } catch (const OcrError &e) {
            QCOMPARE(e.message(),
                QStringLiteral("Für die Texterkennung fehlt tesseract (Paket tesseract-ocr und tesseract-ocr-deu)."));
        }
        QCOMPARE(QDir(tmp_).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void null_image_is_no_error() { QCOMPARE(recognize(QImage()), QString()); }
};

QTEST_GUILESS_MAIN(OcrAbsentTest)
#include "test_ocr_absent.moc"
