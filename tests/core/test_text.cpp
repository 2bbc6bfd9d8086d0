// Texts shortened for notifications: at most so many characters as the user sees them, and
// never a character cut in two.
#include "core/text.h"

#include <QtTest>

using pictrove::elided;

namespace {

QString times(const QString &piece, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

const QString ELLIPSIS = QString(QChar(0x2026));
// e with a combining acute accent: two code units, one character.
const QString E_ACUTE = QStringLiteral("e\u0301");
// A face outside the basic plane: a surrogate pair.
const QString FACE = QString::fromUcs4(U"\U0001F600", 1);
// A family: four faces joined by zero-width joiners, one character.
const QString FAMILY = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 7);

}  // namespace

class TextTest : public QObject {
    Q_OBJECT

private slots:
    void elided_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("120 letters stay whole") << times(QStringLiteral("a"), 120) << times(QStringLiteral("a"), 120);
        QTest::newRow("121 letters") << times(QStringLiteral("a"), 121) << times(QStringLiteral("a"), 117) + ELLIPSIS;
        QTest::newRow("a long text") << times(QStringLiteral("Zeile "), 100)
                                     << times(QStringLiteral("Zeile "), 100).left(117) + ELLIPSIS;
        QTest::newRow("120 accented letters stay whole") << times(E_ACUTE, 120) << times(E_ACUTE, 120);
        QTest::newRow("accents are not cut off their letters") << times(E_ACUTE, 130) << times(E_ACUTE, 117) + ELLIPSIS;
        QTest::newRow("surrogate pairs stay whole") << times(FACE, 130) << times(FACE, 117) + ELLIPSIS;
        QTest::newRow("an emoji sequence is one character") << times(QStringLiteral("a"), 116) + FAMILY +
                times(QStringLiteral("b"), 10) << times(QStringLiteral("a"), 116) + FAMILY + ELLIPSIS;
        QTest::newRow("an emoji sequence at the cut goes whole") << times(QStringLiteral("a"), 117) + FAMILY +
                times(QStringLiteral("b"), 10) << times(QStringLiteral("a"), 117) + ELLIPSIS;
        QTest::newRow("line breaks count as characters")
            << times(QStringLiteral("x\n"), 61) << times(QStringLiteral("x\n"), 61).left(117) + ELLIPSIS;
    }

    void elided()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::elided(text, 120), expected);
    }

    void tiny_limits()
    {
        QCOMPARE(::elided(QStringLiteral("abcdef"), 3), ELLIPSIS);
        QCOMPARE(::elided(QStringLiteral("abc"), 3), QStringLiteral("abc"));
        QCOMPARE(::elided(QStringLiteral("abcdef"), 0), ELLIPSIS);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "test_text.moc"
