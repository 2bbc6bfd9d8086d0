// The theme: gradient, font loading and the style sheet reaching widgets by name and state.
#include "core/paths.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

using namespace pictrove;

namespace {

// Reads the colour the widget's own foreground role has in its palette. A style sheet colour
// reaches that palette only when the widget is polished, so callers run ensurePolished() or
// repolish() first.
QColor text_colour(QWidget &w)
{
    return w.palette().color(w.foregroundRole());
}

// Makes the style evaluate the sheet's selectors again. Changing a dynamic property does not do
// that by itself, and ensurePolished() does nothing for a widget that is already polished.
void repolish(QWidget &w)
{
    w.style()->unpolish(&w);
    w.style()->polish(&w);
}

}  // namespace

// The slots run in declared order on one QApplication, and a style sheet set by one stays in place
// for the next. Each slot that checks widget colours therefore sets the sheet itself, so it also
// works when run alone.
class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void gradient_stops_in_order()
    {
        // Five colours span four equal steps, so the stops lie 1/4 = 0.25 apart. The comparison is
        // of the whole string, so spacing and the two decimals count too.
        QCOMPARE(theme::prism_gradient(),
            QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0.00 #ff4b28, stop:0.25 #ffab4d, "
                           "stop:0.50 #6ee7a0, stop:0.75 #5ab9ff, stop:1.00 #a78bfa)"));
    }

    // Qt Test calls fonts_none_one_three() once for each row. The "broken:" prefix is a convention
    // between these two functions: it asks for a file with that name but no font data.
    void fonts_none_one_three_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("one") << QStringList({QStringLiteral("Chivo-Bold.ttf")}) << true;
        QTest::newRow("three") << theme::FONT_FILES << true;
        QTest::newRow("not a font") << QStringList({QStringLiteral("broken:Chivo-Regular.ttf")}) << false;
    }
    void fonts_none_one_three()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, loaded);
        QTemporaryDir dir;
        for (const QString &entry : present) {
            if (entry.startsWith(QStringLiteral("broken:"))) {
                // mid(7) drops the seven characters of "broken:", leaving "Chivo-Regular.ttf". The
                // file is closed at the end of this block, so its text is on disk before
                // load_fonts() looks.
                QFile f(dir.filePath(entry.mid(7)));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("this is not a font");
                continue;
            }
            QVERIFY(QFile::copy(font_path(entry), dir.filePath(entry)));
        }
        // One usable font is enough for true; an empty folder, or a font's file name on other
        // content, gives false.
        QCOMPARE(theme::load_fonts(dir.path()), loaded);
    }

    void apply_sets_font_palette_and_sheet()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        theme::apply(*app);
        QCOMPARE(app->font().family(), theme::FONT_FAMILY);
        QCOMPARE(app->font().pointSize(), 9);
        // font().family() only repeats the name that was requested, so the database is asked
        // whether the family was really loaded.
        QVERIFY(QFontDatabase::families().contains(theme::FONT_FAMILY));
        QCOMPARE(app->palette().color(QPalette::PlaceholderText), QColor(theme::PLACEHOLDER));
        QCOMPARE(app->palette().color(QPalette::Link), QColor(theme::SAFELIGHT));
        QCOMPARE(app->styleSheet(), theme::stylesheet());
        // Icon paths in the sheet point at files that exist.
        const QString sheet = theme::stylesheet();
        for (const QString &name : {QStringLiteral("chevron-down.svg"), QStringLiteral("switch-on.svg"),
                 QStringLiteral("switch-off.svg"), QStringLiteral("switch-disabled.svg")}) {
            // Brings the path to forward slashes, the form in which the sheet is searched for it.
            const QString path = QDir::fromNativeSeparators(icon_path(name));
            QVERIFY2(sheet.contains(QStringLiteral("url(\"") + path + QStringLiteral("\")")), qPrintable(name));
            QVERIFY(QFileInfo::exists(path));
        }
    }

    void status_state_colours_follow_a_repolish()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        app->setStyleSheet(theme::stylesheet());
        QLabel status(QStringLiteral("Bereit"));
        status.setObjectName(QStringLiteral("status"));
        // The label is never shown, so polishing has to be forced before its colour can be read.
        status.ensurePolished();
        QCOMPARE(text_colour(status), QColor(theme::MUTED));
        status.setProperty("state", QStringLiteral("ok"));
        repolish(status);
        QCOMPARE(text_colour(status), QColor(theme::SAFELIGHT));
        status.setProperty("state", QStringLiteral("error"));
        repolish(status);
        QCOMPARE(text_colour(status), QColor(theme::DANGER_TEXT));
    }

    void object_names_pick_their_rules()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        app->setStyleSheet(theme::stylesheet());
        QLabel plain(QStringLiteral("x"));
        QLabel heading(QStringLiteral("x"));
        heading.setObjectName(QStringLiteral("heading"));
        QLabel last_url(QStringLiteral("x"));
        last_url.setObjectName(QStringLiteral("lastUrl"));
        // Set before the first polish, so the rule for this value applies without a repolish; the
        // later change to "false" needs one.
        last_url.setProperty("empty", QStringLiteral("true"));
        plain.ensurePolished();
        heading.ensurePolished();
        last_url.ensurePolished();
        QCOMPARE(text_colour(plain), QColor(theme::MUTED));
        QCOMPARE(text_colour(heading), QColor(theme::PAPER));
        QCOMPARE(heading.font().pointSize(), 12);
        QCOMPARE(heading.font().weight(), QFont::Bold);
        QCOMPARE(text_colour(last_url), QColor(theme::MUTED));
        last_url.setProperty("empty", QStringLiteral("false"));
        repolish(last_url);
        QCOMPARE(text_colour(last_url), QColor(theme::SAFELIGHT));

        QPushButton primary(QStringLiteral("Anmelden"));
        primary.setObjectName(QStringLiteral("primaryButton"));
        primary.ensurePolished();
        QCOMPARE(primary.palette().color(QPalette::ButtonText), QColor(theme::ON_SAFELIGHT));
    }
};

PICTROVE_TEST_MAIN_OFFSCREEN(ThemeTest)
#include "test_theme.moc"
