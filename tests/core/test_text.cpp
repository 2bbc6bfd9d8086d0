// Texts cut for messages and notifications.
#include "core/text.h"

#include <QtTest>

using namespace pictrove;

class TextTest : public QObject {
    Q_OBJECT

private slots:
    void shortened_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QString>("expected");
        const QString camera = QStringLiteral("\U0001F4F7");
        const QString ellipsis = QStringLiteral("…");
        QTest::newRow("short enough") << QStringLiteral("abc") << 3 << 3 << QStringLiteral("abc");
        QTest::newRow("cut") << QStringLiteral("abcd") << 3 << 3 << QStringLiteral("abc");
        // A recognised text in a notification: 120 characters shown whole, more as 117 and "…".
        QTest::newRow("120 shown whole") << QString(120, QLatin1Char('x')) << 120 << 117
                                         << QString(120, QLatin1Char('x'));
        QTest::newRow("121 cut with a mark")
            << QString(121, QLatin1Char('x')) << 120 << 117 << QString(117, QLatin1Char('x')) + ellipsis;
        // Characters beyond the BMP count once and are never split.
        QTest::newRow("pictures count once") << camera.repeated(3) << 3 << 3 << camera.repeated(3);
        QTest::newRow("pictures cut whole") << camera.repeated(4) << 3 << 2 << camera.repeated(2) + ellipsis;
        QTest::newRow("a lone surrogate counts once")
            << QString(QChar(0xd800)) + QStringLiteral("ab") << 2 << 2 << QString(QChar(0xd800)) + QStringLiteral("a");
    }

    void shortened()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(int, keep);
        QFETCH(QString, expected);
        const QString tail = keep < limit ? QStringLiteral("…") : QString();
        QCOMPARE(pictrove::shortened(text, limit, keep, tail), expected);
        if (keep == limit)
            QCOMPARE(pictrove::shortened(text, limit), expected);
    }

    void server_texts_are_cut_at_200()
    {
        QCOMPARE(pictrove::shortened(QString(201, QLatin1Char('e'))), QString(200, QLatin1Char('e')));
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "test_text.moc"
