// The tool panel: its preferences (loading, clamping, saving), the tools and their option pages,
// the shortcuts it installs, the hint line, the size control, the colour button and the icons.
#include "editor/tool_panel.h"

#include "editor/canvas.h"
#include "editor/editor_helpers.h"
#include "editor/panel_widgets.h"
#include "editor/tool_icons.h"
#include "editor/tools.h"
#include "support/testmain.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

using namespace pictrove;
using namespace pictrove::editor;
using namespace pictrove::testing;

namespace {

// Only opaque pixels of exactly this colour count. Antialiased edges are blended and drop out, so
// the tests ask for a minimum and not for an exact number.
int count_colour(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // rgb() ignores the alpha of a QColor, so alpha is tested separately. Without that,
            // translucent edge pixels of the same colour would count too.
            if (c.alpha() == 255 && c.rgb() == colour.rgb())
                ++n;
        }
    }
    return n;
}

// A window that holds a panel and a canvas and has the keyboard, as the editor window does.
struct Host {
    // The window owns the panel and the canvas as child widgets and deletes them with itself. The
    // two pointers must not be deleted by a test and are valid only as long as the Host lives.
    QWidget window;
    ToolPanel *panel;
    Canvas *canvas;
    explicit Host(Config *config = nullptr)
    {
        auto *layout = new QVBoxLayout(&window);
        // The panel comes first because the canvas receives it in its constructor. That link is
        // what lets undo buttons, sizes and shortcuts reach from one to the other.
        panel = new ToolPanel(config, &window);
        canvas = new Canvas(test_image(200, 150), panel, &window);
        layout->addWidget(panel);
        layout->addWidget(canvas);
        // Widgets count as visible, and shortcuts fire, only in a window that is shown and active.
        // Activation may take a moment, so the shortcut tests also wait with
        // qWaitForWindowActive().
        window.show();
        window.activateWindow();
    }
};

}  // namespace

// Each test builds its own panel, so no widget state carries over from one to the next. Tests that
// need preferences take a store from stores.fresh() and set its keys before building the panel,
// which reads them while it is constructed.
class TestToolPanel : public QObject {
    Q_OBJECT

    Stores stores;

private slots:
    // Size hints and the stored font family depend on the fonts, so without the bundled ones the
    // later comparisons would mean nothing. A failure here keeps Qt Test from running any other
    // test of the class.
    void initTestCase() { QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded"); }

    void without_a_store_the_defaults_apply_and_nothing_is_written()
    {
        ToolPanel panel;
        QCOMPARE(panel.tool(), PEN);
        QVERIFY(panel.tool_buttons().value(PEN)->isChecked());
        QCOMPARE(panel.pen_color()->color(), QColor("#ff3b30"));
        QCOMPARE(panel.pen_width()->value(), 6);
        // The expected values are the table of defaults with one change: the font family is the
        // theme font. The lambda builds them in place because QCOMPARE takes a single expression.
        QCOMPARE(panel.settings(), [] {
            Values values = default_values();
            values[QStringLiteral("font_family")] = theme::FONT_FAMILY;
            return values;
        }());
        panel.save_settings();  // no store: nothing to write to, and no crash
    }

    // Every row stores one raw value and names what the panel must make of it. A number out of
    // range goes to the nearest limit, such as 500 to 120 for a pen width, while text that is no
    // number gives the default, such as "abc" giving 6.
    void stored_preferences_are_converted_by_the_type_of_the_default_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("tool") << "tool" << QVariant("text") << QVariant("text");
        QTest::newRow("unknown tool") << "tool" << QVariant("lasso") << QVariant("pen");
        QTest::newRow("width") << "pen_width" << QVariant("12") << QVariant(12);
        QTest::newRow("width with blanks") << "arrow_width" << QVariant(" 9 ") << QVariant(9);
        QTest::newRow("width not a number") << "pen_width" << QVariant("abc") << QVariant(6);
        QTest::newRow("width too large") << "pen_width" << QVariant("500") << QVariant(120);
        QTest::newRow("width too small") << "rect_width" << QVariant("0") << QVariant(1);
        QTest::newRow("radius too small") << "step_radius" << QVariant("2") << QVariant(8);
        // This number does not fit in a 32-bit int. It still has to count as too large and give
        // the maximum of 300, not fall back to the default as text would.
        QTest::newRow("font size too large") << "font_size" << QVariant("999999999999") << QVariant(300);
        QTest::newRow("strength") << "redact_strength" << QVariant("40") << QVariant(40);
        QTest::newRow("bold true") << "bold" << QVariant("true") << QVariant(true);
        QTest::newRow("bold false") << "bold" << QVariant("false") << QVariant(false);
        QTest::newRow("italic True") << "italic" << QVariant("True") << QVariant(true);
        // Only the word "true" counts as true, in any case. "1" and "yes" are read as false and do
        // not fall back to the default.
        QTest::newRow("italic 1") << "italic" << QVariant("1") << QVariant(false);
        QTest::newRow("box yes") << "text_box" << QVariant("yes") << QVariant(false);
        QTest::newRow("mode blur") << "redact_mode" << QVariant("blur") << QVariant("blur");
        QTest::newRow("unknown mode") << "redact_mode" << QVariant("swirl") << QVariant("pixelate");
        // Colours come back in lower case, whatever case they were stored in. A value that is no
        // colour, as in the next row, gives the default.
        QTest::newRow("colour") << "pen_color" << QVariant("#34C759") << QVariant("#34c759");
        QTest::newRow("bad colour") << "arrow_color" << QVariant("#zzz") << QVariant("#ff3b30");
        QTest::newRow("empty font") << "font_family" << QVariant("") << QVariant(theme::FONT_FAMILY);
        QTest::newRow("theme font") << "font_family" << QVariant(theme::FONT_FAMILY) << QVariant(theme::FONT_FAMILY);
    }
    void stored_preferences_are_converted_by_the_type_of_the_default()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        auto config = stores.fresh();
        config->set(PREFS_GROUP + name, stored);
        ToolPanel panel(config.get());
        // Both sides are compared as strings, so a row checks the value and not the type inside
        // the QVariant.
        QCOMPARE(panel.settings().value(name).toString(), expected.toString());
    }

    void the_conversion_table_holds_for_sync_as_well()
    {
        // The same 17 appears as the number of saved keys in the next test. A new preference
        // changes both numbers.
        QCOMPARE(DEFAULTS.size(), 17);
        // An invalid QVariant stands for a key that was never stored and gives the default. The
        // type of the second argument decides how the first one is read.
        QCOMPARE(convert(QVariant(), QVariant(true)), QVariant(true));
        QCOMPARE(convert(QVariant("TRUE"), QVariant(false)), QVariant(true));
        QCOMPARE(convert(QVariant(7), QVariant(6)), QVariant(7));
        // A number has to be valid as a whole. "7x" gives the default 6 and not the leading 7.
        QCOMPARE(convert(QVariant("7x"), QVariant(6)), QVariant(6));
        QCOMPARE(convert(QVariant(), QVariant(QStringLiteral("pen"))), QVariant(QStringLiteral("pen")));
        // QSettings reads an INI value with an unquoted comma as a list of strings. Joining the
        // parts with a comma and a blank restores such a text instead of losing it.
        QCOMPARE(convert(QVariant(QStringList {"a", "b"}), QVariant(QString())), QVariant(QStringLiteral("a, b")));
    }

    void save_writes_every_preference_and_loads_back()
    {
        auto config = stores.fresh();
        {
            // The inner block destroys this panel before the second one is built, so whatever the
            // second panel shows can only have come from the store.
            ToolPanel panel(config.get());
            panel.select_tool(REDACT);
            panel.pen_color()->set_color(QColor("#0A84FF"));
            panel.pen_width()->setValue(33);
            panel.step_radius()->setValue(20);
            panel.font_size()->setValue(48);
            panel.bold()->setChecked(false);
            panel.italic()->setChecked(true);
            panel.text_box()->setChecked(false);
            panel.text_color()->set_color(Qt::black);
            // Index 2 is blackout, as the saved mode below confirms. The order of the entries
            // matters here and in blackout_has_no_strength().
            panel.redact_combo()->setCurrentIndex(2);
            panel.redact_strength()->setValue(30);
            panel.save_settings();
        }
        const QStringList keys = config->store().allKeys();
        // All 17 preferences are written, including those this test never touched, such as the
        // arrow width.
        QCOMPARE(keys.size(), 17);
        QCOMPARE(config->get("editor/tool").toString(), QStringLiteral("redact"));
        QCOMPARE(config->get("editor/pen_color").toString(), QStringLiteral("#0a84ff"));
        QCOMPARE(config->get("editor/pen_width").toInt(), 33);
        QCOMPARE(config->get("editor/text_color").toString(), QStringLiteral("#000000"));
        QCOMPARE(config->get("editor/redact_mode").toString(), QStringLiteral("blackout"));
        QCOMPARE(config->get("editor/font_family").toString(), theme::FONT_FAMILY);
        QCOMPARE(config->flag("editor/italic"), true);
        QCOMPARE(config->flag("editor/bold"), false);

        ToolPanel again(config.get());
        QCOMPARE(again.tool(), REDACT);
        QCOMPARE(again.pen_width()->value(), 33);
        QCOMPARE(again.step_radius()->value(), 20);
        QCOMPARE(again.font_size()->value(), 48);
        QVERIFY(!again.bold()->isChecked());
        QVERIFY(again.italic()->isChecked());
        QVERIFY(!again.text_box()->isChecked());
        QCOMPARE(again.redact_mode(), QStringLiteral("blackout"));
        QCOMPARE(again.redact_strength()->value(), 30);
    }

    void the_size_step_grows_with_the_value_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("step");
        // The expected steps fit 12 percent of the value, rounded, and at least 1: 12 gives 1.44
        // and so 1, 13 gives 1.56 and so 2, 300 gives 36. Only the first entry names std::pair,
        // and the others take their type from it.
        for (auto [value, step] :
            {std::pair {1, 1}, {12, 1}, {13, 2}, {20, 2}, {21, 3}, {29, 3}, {30, 4}, {100, 12}, {300, 36}})
            QTest::addRow("%d", value) << value << step;
    }
    void the_size_step_grows_with_the_value()
    {
        QFETCH(int, value);
        QFETCH(int, step);
        QCOMPARE(size_step(value), step);
    }

    void size_control_steps_within_its_range()
    {
        SizeControl control(8, 300, 12);
        QSignalSpy changed(&control, &SizeControl::valueChanged);
        // The step depends on the value before the change. At 12 it is 1 and leads to 13, and at
        // 13 it is 2, so one step back leads to 11.
        control.step(1);
        QCOMPARE(control.value(), 13);
        control.step(-1);
        QCOMPARE(control.value(), 11);  // steps are not symmetric
        QCOMPARE(changed.count(), 2);
        // The slider and the value follow each other in both directions: moving the slider sets
        // the value, and setValue() moves the slider.
        control.slider()->setValue(200);
        QCOMPARE(control.value(), 200);
        control.setValue(290);
        QCOMPARE(control.slider()->value(), 290);
        // A full step from 290 would go past the range, so the control stops at 300. The next step
        // then changes nothing and must not emit valueChanged.
        control.step(1);
        QCOMPARE(control.value(), 300);
        changed.clear();
        control.step(1);  // at the maximum nothing changes
        QCOMPARE(control.value(), 300);
        QCOMPARE(changed.count(), 0);
        control.setValue(-5);
        QCOMPARE(control.value(), 8);
        QCOMPARE(control.spin_box()->suffix(), QStringLiteral(" px"));
    }

    void selecting_a_tool_shows_its_page_and_tells_the_canvas()
    {
        ToolPanel panel;
        QSignalSpy selected(&panel, &ToolPanel::toolSelected);
        QSignalSpy hint(&panel, &ToolPanel::hintChanged);
        // Reporting a selection first gives the change of tool something to undo: after it the
        // delete button has to be disabled again.
        panel.selection_changed(true);
        panel.select_tool(ARROW);
        QCOMPARE(panel.tool(), ARROW);
        for (const Tool &tool : TOOLS)
            QCOMPARE(panel.tool_buttons().value(tool.id)->isChecked(), tool.id == ARROW);
        QCOMPARE(panel.pages()->currentIndex(), 2);
        // The panel is never shown here, so isVisible() would be false for every page.
        // isVisibleTo() asks whether the page would be seen if the panel were.
        QVERIFY(!panel.pages()->widget(0)->isVisibleTo(&panel));
        QVERIFY(!panel.delete_button()->isEnabled());
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), ARROW);
        QCOMPARE(hint.first().first().toString(), panel.hint_text(ARROW));
        QCOMPARE(panel.size_control(), panel.arrow_width());
        // An unknown tool id is ignored, and the arrow stays selected.
        panel.select_tool(QStringLiteral("lasso"));
        QCOMPARE(panel.tool(), ARROW);
    }

    void the_size_control_follows_the_tool()
    {
        ToolPanel panel;
        // The move tool has no size and so no control. Callers of size_control() have to expect a
        // null pointer, which blackout gives as well.
        const QList<std::pair<QString, SizeControl *>> expected = {{MOVE, nullptr}, {PEN, panel.pen_width()},
            {ARROW, panel.arrow_width()}, {RECT, panel.rect_width()}, {STEP, panel.step_radius()},
            {TEXT, panel.font_size()}, {REDACT, panel.redact_strength()}};
        for (const auto &[tool, control] : expected) {
            panel.select_tool(tool);
            QCOMPARE(panel.size_control(), control);
        }
    }

    void blackout_has_no_strength()
    {
        // A shown window is needed here because the test asks for isVisible(), which is false for
        // the children of a hidden panel.
        Host host;
        host.panel->select_tool(REDACT);
        host.panel->redact_combo()->setCurrentIndex(2);
        QCOMPARE(host.panel->redact_mode(), marks::BLACKOUT);
        QVERIFY(!host.panel->redact_strength()->isVisible());
        QVERIFY(host.panel->size_control() == nullptr);
        const int before = host.panel->redact_strength()->value();
        // With no size control both ways of resizing must do nothing. No shortcuts are installed
        // in this test, so the plus key goes straight to the canvas. The hidden strength keeps its
        // value and is there again once another mode is chosen.
        host.canvas->resize_tool(1);
        QTest::keyClick(host.canvas, Qt::Key_Plus);
        QCOMPARE(host.panel->redact_strength()->value(), before);
        host.panel->redact_combo()->setCurrentIndex(0);
        QVERIFY(host.panel->redact_strength()->isVisible());
    }

    void hint_lines_name_the_modifiers()
    {
        ToolPanel panel;
        QCOMPARE(panel.hint_text(PEN),
            QStringLiteral("Klicken und ziehen zum Zeichnen. Strg+Mausrad ändert die Größe. Alt+Ziehen verschiebt die "
                           "Ansicht."));
        QCOMPARE(panel.hint_text(MOVE),
            QStringLiteral("Zeichnung, Text oder Bereich anfassen und ziehen. Entf löscht, Doppelklick ändert Text. "
                           "Alt+Ziehen verschiebt die Ansicht."));
        // Without an argument the hint is for the current tool, which is the pen in a new panel.
        QCOMPARE(panel.hint_text(), panel.hint_text(PEN));

        auto config = stores.fresh();
        // An unknown modifier name appears in the hint just as it was stored, while a known one is
        // shown by its display name: "hyper" stays as it is and "meta" becomes "Meta".
        config->set(QStringLiteral("keys/wheel_modifier"), QStringLiteral("hyper"));
        config->set(QStringLiteral("keys/drag_modifier"), QStringLiteral("meta"));
        ToolPanel changed(config.get());
        QCOMPARE(changed.hint_text(STEP),
            QStringLiteral("Klicken platziert den nächsten nummerierten Schritt (①, ②, ③...). hyper+Mausrad ändert die "
                           "Größe. Meta+Ziehen verschiebt die Ansicht."));
    }

    void tooltips_show_the_keys_and_a_cleared_key_gets_no_shortcut()
    {
        auto config = stores.fresh();
        // An empty key means the action was cleared by the user. The tooltip then shows the name
        // without brackets, and install_shortcuts() creates no shortcut for it.
        config->set(QStringLiteral("keys/tool_arrow"), QString());
        config->set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z"));
        ToolPanel panel(config.get());
        QCOMPARE(panel.tool_buttons().value(PEN)->toolTip(), QStringLiteral("Stift (S)"));
        QCOMPARE(panel.tool_buttons().value(ARROW)->toolTip(), QStringLiteral("Pfeil"));
        QCOMPARE(panel.undo_button()->toolTip(), QStringLiteral("Rückgängig (Strg+Umschalt+Z)"));
        QCOMPARE(panel.redo_button()->toolTip(), QStringLiteral("Wiederholen (Strg+Y)"));
        QCOMPARE(panel.delete_button()->toolTip(), QStringLiteral("Entf"));

        QWidget host;
        panel.install_shortcuts(&host);
        QStringList keys;
        // PortableText always gives the English key names. The tooltips above use the translated
        // ones, such as Strg+Umschalt+Z for the same Ctrl+Shift+Z.
        for (const QShortcut *s : panel.shortcuts())
            keys << s->key().toString(QKeySequence::PortableText);
        // Six tools (the arrow has no key), undo, redo, delete, size up and down.
        QCOMPARE(keys.size(), 11);
        QVERIFY(!keys.contains(QStringLiteral("A")));
        QVERIFY(keys.contains(QStringLiteral("Ctrl+Shift+Z")));
        // Actions the host does not pass get none.
        QVERIFY(!keys.contains(QStringLiteral("Ctrl+Return")));
        QVERIFY(!keys.contains(QStringLiteral("M")));
    }

    void shortcuts_select_tools_and_reach_the_canvas()
    {
        Host host;
        host.panel->install_shortcuts(&host.window);
        // Qt delivers shortcuts only in the active window, so a key sent too early would be lost
        // and the test would fail now and then.
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QTest::keyClick(host.canvas, Qt::Key_R);
        QCOMPARE(host.panel->tool(), RECT);
        const int width = host.panel->rect_width()->value();
        QTest::keyClick(host.canvas, Qt::Key_Plus);
        // Plus and then minus return to the start only while the step is 1 in both directions,
        // which holds for widths of up to 12. From a larger width, minus could end below the
        // start.
        QCOMPARE(host.panel->rect_width()->value(), width + 1);
        QTest::keyClick(host.canvas, Qt::Key_Minus);
        QCOMPARE(host.panel->rect_width()->value(), width);
        host.canvas->add(marks::Shape {QRectF(10, 10, 50, 50), Qt::red, 3});
        QTest::keyClick(host.canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(host.canvas->mark_count(), 0);
        QTest::keyClick(host.canvas, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(host.canvas->mark_count(), 1);
    }

    void a_fixed_shortcut_keeps_working_when_the_key_map_uses_its_key()
    {
        // A key map from the account may hold anything, also keys that conflicts() would refuse.
        auto config = stores.fresh();
        // Two QShortcuts on one key are ambiguous to Qt, which then triggers neither action. The
        // panel may therefore create only one shortcut per key: the fixed Ctrl+S wins over the
        // upload action, and the pen wins over the arrow on P.
        config->set(QStringLiteral("keys/upload"), QStringLiteral("Ctrl+S"));
        config->set(QStringLiteral("keys/tool_pen"), QStringLiteral("P"));
        config->set(QStringLiteral("keys/tool_arrow"), QStringLiteral("P"));
        Host host(config.get());
        int saves = 0;
        int uploads = 0;
        // The second argument maps action names to handlers, with the keys taken from the key map.
        // The third holds fixed key sequences with their handlers, which the key map cannot move.
        host.panel->install_shortcuts(&host.window, {{QStringLiteral("upload"), [&] { ++uploads; }}},
            {{QKeySequence(QStringLiteral("Ctrl+S")), [&] { ++saves; }}});
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QTest::keyClick(host.canvas, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saves, 1);
        QCOMPARE(uploads, 0);
        // Of two actions on one key the first one keeps it.
        host.panel->select_tool(MOVE);
        QTest::keyClick(host.canvas, Qt::Key_P);
        QCOMPARE(host.panel->tool(), PEN);
    }

    void loading_a_text_style_sets_every_control_and_tells_once()
    {
        ToolPanel panel;
        QSignalSpy style(&panel, &ToolPanel::textStyleChanged);
        // A single change by hand emits textStyleChanged once. It also leaves bold off, so that
        // loading a bold text below really has to change the control.
        panel.bold()->setChecked(false);
        QCOMPARE(style.count(), 1);
        style.clear();
        // The loaded style sets size, bold, italic, colour and box together. A signal for each
        // control would pass on half-loaded styles, so a single one comes at the end.
        panel.load_text_style(marks::TextMark {{0, 0}, QStringLiteral("x"), pixel_font(20, true), Qt::white, true});
        QCOMPARE(style.count(), 1);
        QCOMPARE(panel.font_size()->value(), 20);
        QCOMPARE(panel.font_size()->slider()->value(), 20);
        QVERIFY(panel.bold()->isChecked());
        QVERIFY(!panel.italic()->isChecked());
        QCOMPARE(panel.text_color()->color(), QColor(Qt::white));
        QVERIFY(panel.text_box()->isChecked());
        // text_mark() builds the new mark from the controls, so the loaded style has to reappear
        // in it. Position and text come from the arguments alone.
        const marks::TextMark made = panel.text_mark({5, 6}, QStringLiteral("Hallo"));
        QCOMPARE(made.pos, QPointF(5, 6));
        QCOMPARE(made.font.pixelSize(), 20);
        QCOMPARE(made.font.family(), theme::FONT_FAMILY);
        QVERIFY(made.font.bold());
        QVERIFY(made.box);
    }

    void a_quick_colour_closes_the_menu_and_tells_once()
    {
        ColorButton button(QStringLiteral("#ff3b30"), QStringLiteral("Farbe des Stifts"));
        QSignalSpy changed(&button, &ColorButton::colorChanged);
        QCOMPARE(button.swatches().size(), 12);
        QCOMPARE(button.swatches().at(5)->toolTip(), QStringLiteral("#0a84ff"));
        button.show();
        // popup() returns at once, whereas exec() would block until the menu closes and the test
        // could not click the swatch.
        button.menu()->popup(button.mapToGlobal(QPoint(0, button.height())));
        QTRY_VERIFY(button.menu()->isVisible());
        button.swatches().at(5)->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(button.color(), QColor("#0a84ff"));
        QTRY_VERIFY(!button.menu()->isVisible());
        // The icon shows the colour.
        QVERIFY(count_colour(button.icon().pixmap(18, 18).toImage(), QColor("#0a84ff")) > 100);
        // The check above asks for more than 100 of the 18 x 18 = 324 icon pixels in the new
        // colour. An invalid QColor, by contrast, is ignored: the colour stays and no second
        // signal is sent.
        button.set_color(QColor());
        QCOMPARE(button.color(), QColor("#0a84ff"));
        QCOMPARE(changed.count(), 1);
    }

    void cancelling_more_colours_keeps_the_colour()
    {
        ColorButton button(QStringLiteral("#ffcc00"), QStringLiteral("Farbe des Textes"));
        QSignalSpy changed(&button, &ColorButton::colorChanged);
        QString title;
        // choose_more() does not return before the dialog is closed, so the steps that operate the
        // dialog have to be queued first. The timer then fires inside the event loop of the
        // dialog.
        QTimer::singleShot(0, [&title] {
            QTRY_VERIFY(qobject_cast<QColorDialog *>(QApplication::activeModalWidget()));
            auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
            title = dialog->windowTitle();
            // Another colour is picked before rejecting, so the test shows that the choice is
            // dropped and not merely that nothing was chosen.
            dialog->setCurrentColor(Qt::green);
            dialog->reject();
        });
        button.choose_more();
        QCOMPARE(title, QStringLiteral("Farbe des Textes"));
        QCOMPARE(button.color(), QColor("#ffcc00"));
        QCOMPARE(changed.count(), 0);
    }

    void option_pages_take_the_size_of_the_page_shown()
    {
        OptionPages pages;
        auto *small = new QLabel(QStringLiteral("x"));
        auto *large = new QLabel(QStringLiteral("a much longer text than the first page"));
        pages.addWidget(small);
        pages.addWidget(large);
        pages.show();
        QVERIFY(small->isVisible());
        QVERIFY(!large->isVisible());
        const int narrow = pages.sizeHint().width();
        pages.setCurrentIndex(1);
        QVERIFY(!small->isVisible());
        QCOMPARE(pages.currentWidget(), large);
        // A QStackedWidget takes its size hint from the largest of its pages. Here the hint
        // follows the current page, so a short page does not reserve the width of a long one.
        QVERIFY(pages.sizeHint().width() > narrow + 100);
        QCOMPARE(pages.count(), 2);
    }

    void the_compact_form_has_two_rows_and_icon_only_buttons()
    {
        // The third argument selects the compact form. In it undo moves from the top row to a
        // bottom row that the normal form does not have, where bottom_row() is null.
        ToolPanel panel(nullptr, nullptr, true);
        QVERIFY(panel.compact());
        QVERIFY(panel.bottom_row() != nullptr);
        QVERIFY(panel.bottom_row()->indexOf(panel.undo_button()) >= 0);
        QVERIFY(panel.top_row()->indexOf(panel.undo_button()) < 0);
        QCOMPARE(panel.tool_buttons().value(PEN)->minimumWidth(), 0);
        QCOMPARE(panel.tool_buttons().value(PEN)->styleSheet(), QStringLiteral("padding: 7px 10px;"));
        panel.show();
        const int wide = panel.sizeHint().width();
        // Icon-only mode removes the text and sets a fixed button width, which makes the whole
        // panel narrower. Switching it off has to bring back the label, so the panel must keep the
        // name somewhere other than in the button text.
        panel.set_icon_only(true);
        QVERIFY(panel.icon_only());
        QCOMPARE(panel.tool_buttons().value(PEN)->text(), QString());
        QCOMPARE(panel.tool_buttons().value(PEN)->width(), ToolPanel::ICON_ONLY_WIDTH);
        QVERIFY(panel.sizeHint().width() < wide);
        panel.set_icon_only(false);
        QCOMPARE(panel.tool_buttons().value(PEN)->text(), QStringLiteral("Stift"));

        ToolPanel normal;
        QVERIFY(normal.bottom_row() == nullptr);
        QCOMPARE(normal.tool_buttons().value(PEN)->minimumWidth(), ToolPanel::TOOL_BUTTON_MIN_WIDTH);
        // The position tells where a button stands in the row of tools: move is the first and
        // redact the last, and those between them are in the middle. A tool added at either end
        // changes these expectations.
        QCOMPARE(normal.tool_buttons().value(TEXT)->property("position").toString(), QStringLiteral("middle"));
        QCOMPARE(normal.tool_buttons().value(MOVE)->property("position").toString(), QStringLiteral("first"));
        QCOMPARE(normal.tool_buttons().value(REDACT)->property("position").toString(), QStringLiteral("last"));
    }

    void undo_and_redo_buttons_follow_the_canvas()
    {
        Host host;
        QVERIFY(!host.panel->undo_button()->isEnabled());
        // The panel is told about changes made directly on the canvas. After one mark, undo is
        // possible and redo is not, and clicking undo swaps the two.
        host.canvas->add(marks::StepBadge {{20, 20}, 1, Qt::red, 14});
        QVERIFY(host.panel->undo_button()->isEnabled());
        QVERIFY(!host.panel->redo_button()->isEnabled());
        host.panel->undo_button()->click();
        QCOMPARE(host.canvas->mark_count(), 0);
        QVERIFY(!host.panel->undo_button()->isEnabled());
        QVERIFY(host.panel->redo_button()->isEnabled());
        host.panel->redo_button()->click();
        QCOMPARE(host.canvas->mark_count(), 1);
    }

    void icons_are_drawn_in_the_theme_colours()
    {
        for (const Tool &tool : TOOLS) {
            const QIcon icon = tool_icon(tool.id);
            // 18 logical pixels at a ratio of 2 give an image of 36 x 36. The Off state is used
            // for an unchecked tool button and On for the selected one, so the two must be drawn
            // in different colours.
            const QImage off = icon.pixmap(QSize(18, 18), 2.0, QIcon::Normal, QIcon::Off).toImage();
            const QImage on = icon.pixmap(QSize(18, 18), 2.0, QIcon::Normal, QIcon::On).toImage();
            QCOMPARE(off.size(), QSize(36, 36));
            QVERIFY2(count_colour(off, QColor(theme::MUTED)) > 10, qPrintable(tool.id));
            QVERIFY2(count_colour(on, QColor(theme::SAFELIGHT)) > 10, qPrintable(tool.id));
            // The unselected icon must contain none of the highlight colour, so a selected tool
            // can be told apart by colour alone.
            QCOMPARE(count_colour(off, QColor(theme::SAFELIGHT)), 0);
        }
        const QImage undo = history_icon(false).pixmap(QSize(18, 18), 2.0).toImage();
        const QImage redo = history_icon(true).pixmap(QSize(18, 18), 2.0).toImage();
        QVERIFY(count_colour(undo, QColor(theme::PAPER)) > 10);
        // Mirrored, up to the rounding of antialiased edges.
        QVERIFY(redo != undo);
        // Redo is undo flipped left to right. The tolerance of 96 and the limit of 20 pixels allow
        // for edges that antialiasing rounds differently after the flip.
        QVERIFY(differing_pixels(redo, undo.mirrored(true, false), redo.rect(), 96) < 20);
        // The disabled state has its own colour, which shows that there is nothing to undo.
        // Without a pixmap drawn for it, Qt would derive a greyed one from the normal icon.
        const QImage disabled = history_icon(false).pixmap(QSize(18, 18), 2.0, QIcon::Disabled).toImage();
        QVERIFY(count_colour(disabled, QColor(theme::LINE)) > 10);
    }
};

// As the test class is defined in this .cpp file, its moc output is included below, after the full
// class definition that it refers to.
PICTROVE_TEST_MAIN_OFFSCREEN(TestToolPanel)
#include "test_tool_panel.moc"
