// Screenshot file names from the user's pattern.
#include "core/constants.h"
#include "core/filenames.h"

#include <QDir>
#include <QtTest>

using pictrove::format_screenshot_filename;

namespace {

// 4 March 2026, 09:05:03 local time.
QDateTime sample_time()
{
    // Without a time zone argument this is local time. The one-digit month, day, hour, minute and
    // second show whether each is padded with a zero.
    return QDateTime(QDate(2026, 3, 4), QTime(9, 5, 3));
}

}  // namespace

// Most checks compare names built for the fixed sample_time with a table. A second group joins the
// name to a folder and tests that the result stays below it, and the last test uses the real
// clock.
class FilenamesTest : public QObject {
    Q_OBJECT

private slots:
    void pattern_table_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");

        QTest::newRow("default pattern") << pictrove::DEFAULT_FILENAME_PATTERN << "Screenshot"
                                         << "Pictrove_20260304_090503.png";
        QTest::newRow("settings example") << "<yyyy>-<MM>-<dd>_<hh><mm><ss>.png"
                                          << "Screenshot"
                                          << "2026-03-04_090503.png";
        // No suffix is added when the pattern has none.
        QTest::newRow("two-digit year, title, no suffix") << "<yy><MM><dd>-<title>"
                                                          << "Screenshot"
                                                          << "260304-Screenshot";
        // Uses each placeholder in both orders, so replacing only the first occurrence would fail.
        QTest::newRow("every placeholder twice") << "<yyyy><yy><MM><dd><hh><mm><ss>-<ss><mm><hh><dd><MM><yy><yyyy>"
                                                 << "Screenshot"
                                                 << "2026260304090503-0305090403262026";
        QTest::newRow("month and minute differ by case") << "<MM>-<mm>"
                                                         << "Screenshot"
                                                         << "03-05";
        QTest::newRow("placeholders are case-sensitive") << "<YYYY>.png"
                                                         << "Screenshot"
                                                         << "<YYYY>.png";
        // An unknown placeholder is left as it stands and does not stop the known ones after it
        // from being filled in.
        QTest::newRow("unknown placeholder stays") << "<foo>_<hh>.png"
                                                   << "Screenshot"
                                                   << "<foo>_09.png";
        QTest::newRow("empty title gives Screenshot") << "<title>.png"
                                                      << ""
                                                      << "Screenshot.png";
        QTest::newRow("other title") << "<title>_<ss>.jpg"
                                     << "Fenster"
                                     << "Fenster_03.jpg";
        // The inserted title is not scanned again, so a window title that looks like a placeholder
        // stays literal.
        QTest::newRow("placeholders in the title are not expanded") << "<title>.png"
                                                                    << "<yyyy>"
                                                                    << "<yyyy>.png";
        QTest::newRow("sub-folders kept") << "<yyyy>/<MM>/shot_<hh><mm><ss>.png"
                                          << "Screenshot"
                                          << "2026/03/shot_090503.png";
        QTest::newRow("umlauts and blanks kept") << "Größe ändern <dd>.png"
                                                 << "Screenshot"
                                                 << "Größe ändern 04.png";

        // Blank patterns fall back to the default name instead of naming the folder itself.
        QTest::newRow("empty pattern") << ""
                                       << "Screenshot"
                                       << "Pictrove_20260304_090503.png";
        QTest::newRow("blank pattern") << "   "
                                       << "Screenshot"
                                       << "Pictrove_20260304_090503.png";

        // Nothing in the pattern or the title leads outside the chosen folder.
        QTest::newRow("absolute path") << "/etc/<hh>.png"
                                       << "Screenshot"
                                       << "etc/09.png";
        // Steps upwards at the start are dropped, leaving just the file name.
        QTest::newRow("parent folders") << "../../<hh>.png"
                                        << "Screenshot"
                                        << "09.png";
        // The \"..\" parts are removed, not resolved: resolving the first one would cancel \"a\",
        // but the expected name keeps it.
        QTest::newRow("parent folder in the middle") << "a/../../b/./<ss>.png"
                                                     << "Screenshot"
                                                     << "a/b/03.png";
        QTest::newRow("doubled separators") << "a//b///<ss>.png"
                                            << "Screenshot"
                                            << "a/b/03.png";
        // The empty part after the last slash is dropped, so the intended folder name becomes the
        // file name.
        QTest::newRow("folder only") << "<yyyy>/"
                                     << "Screenshot"
                                     << "2026";
        // No part is left after the cleaning, so the default name applies, as for a blank pattern.
        QTest::newRow("only a way up") << "../"
                                       << "Screenshot"
                                       << "Pictrove_20260304_090503.png";
        // The path is cleaned after the title has been inserted; cleaning the pattern alone would
        // let \"../../x\" through.
        QTest::newRow("title climbs out") << "<title>.png"
                                          << "../../x"
                                          << "x.png";
        // Only parts that are exactly \".\" or \"..\" are special here; other names may begin with
        // dots.
        QTest::newRow("dots that are names") << "...x/.hidden.png"
                                             << "Screenshot"
                                             << "...x/.hidden.png";
#ifdef Q_OS_WIN
        // On Windows a backslash separates folders as well, and the drive part is dropped like a
        // leading slash.
        QTest::newRow("drive and backslashes") << "C:\\Windows\\..\\<hh>.png"
                                               << "Screenshot"
                                               << "Windows/09.png";
        // Windows ignores dots at the end of a name, so a part made up of dots alone is no usable
        // folder there.
        QTest::newRow("trailing dots") << "...\\<hh>.png"
                                       << "Screenshot"
                                       << "09.png";
#else
        // Elsewhere a backslash is an ordinary character in a file name and must not split it.
        QTest::newRow("backslash is a character") << "a\\b.png"
                                                  << "Screenshot"
                                                  << "a\\b.png";
#endif
    }

    void pattern_table()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(format_screenshot_filename(pattern, title, sample_time()), expected);
    }

    void names_stay_inside_the_folder_data()
    {
        QTest::addColumn<QString>("pattern");
        // Resolved as written, this path would end above the folder: one step down into 09 against
        // three steps up.
        QTest::newRow("dots") << "../<hh>/../../x.png";
        QTest::newRow("root") << "/x.png";
        QTest::newRow("home") << "~/../x.png";
        // Nothing usable remains of this pattern, and the name must still not be empty, or the
        // target would be the folder itself.
        QTest::newRow("only dots") << "./../.";
    }

    void names_stay_inside_the_folder()
    {
        QFETCH(QString, pattern);
        const QString folder = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/captures"));
        const QString name = format_screenshot_filename(pattern, QStringLiteral("Screenshot"), sample_time());
        QVERIFY(!name.isEmpty());
        // cleanPath resolves any \"..\" still in the name, so a name that climbs out ends up with
        // a different beginning. Only text is compared; the folder need not exist.
        const QString target = QDir::cleanPath(QDir(folder).filePath(name));
        // The slash belongs to the check: without it a neighbour such as \"captures2\" would pass,
        // and so would the folder itself.
        QVERIFY2(target.startsWith(folder + QLatin1Char('/')), qPrintable(target));
    }

    void one_instant_for_every_placeholder()
    {
        // Without a given time the name is built from the current local time.
        const QDateTime before = QDateTime::currentDateTime();
        // If each placeholder read the clock by itself, a change of second or minute between two
        // reads could give a time that never was.
        const QString name = format_screenshot_filename(QStringLiteral("<yyyy>-<MM>-<dd> <hh>:<mm>:<ss>"));
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime parsed = QDateTime::fromString(name, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(parsed.isValid(), qPrintable(name));
        // The name holds whole seconds, so the milliseconds are taken off the lower bound: with a
        // start at 12:00:00.700 the name may say 12:00:00. The upper bound needs no such step, as
        // cutting off only makes the time earlier.
        QVERIFY(parsed >= before.addMSecs(-before.time().msec()));
        QVERIFY(parsed <= after);
    }
};

// Runs without an application object, as building names needs no event loop.
QTEST_APPLESS_MAIN(FilenamesTest)
#include "test_filenames.moc"
