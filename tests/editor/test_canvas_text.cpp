// Text typed on the canvas: opening, typing key by key, the editing keys, paste, input methods,
// committing, cancelling, re-editing in place, and which keys the window's shortcuts still get.
#include "editor/canvas.h"

#include "editor/canvas_fixture.h"
#include "editor/panel_widgets.h"
#include "editor/tools.h"
#include "support/testmain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontComboBox>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QToolButton>

using namespace pictrove;
using namespace pictrove::editor;
using namespace pictrove::marks;
using namespace pictrove::testing;

namespace {

// A canvas in its window with the panel's shortcuts and an upload key, as in the editor window.
struct TextFixture : CanvasFixture {
    int uploads = 0;
    TextFixture()
    {
        // The shortcuts are installed on the window, not the canvas, so a key can reach either of
        // them. The callback captures this fixture, which therefore must stay where it was built.
        panel->install_shortcuts(&window, {{QStringLiteral("upload"), [this] { ++uploads; }}});
        panel->select_tool(TEXT);
    }
    // The marker keeps a closed text apart from an open one that is still empty.
    QString typed() const { return canvas->text_input() ? canvas->text_input()->text : QStringLiteral("<closed>"); }
};

// A key press that carries text beyond what QTest can type, as a keyboard layout sends it.
void type_character(QWidget *widget, const QString &text)
{
    // Key code 0 leaves the text of the event as the only thing the canvas can go by.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

}  // namespace

class TestCanvasText : public QObject {
    Q_OBJECT

private slots:
    // The tests click at fixed points on text, so the letters need the same size on every machine.
    void initTestCase() { QVERIFY2(use_bundled_fonts(), "the bundled fonts could not be loaded"); }

    void a_click_opens_an_empty_text_with_a_blinking_caret()
    {
        TextFixture f;
        f.click(QPointF(40, 50));
        QVERIFY(f.canvas->text_input());
        QCOMPARE(f.canvas->text_input()->pos, QPointF(40, 50));
        QCOMPARE(f.typed(), QString());
        QVERIFY(f.canvas->caret_visible());
        QVERIFY(f.canvas->blinking());
        QVERIFY(f.canvas->hasFocus());
        const double padding = text_padding(*f.canvas->text_input());
        // An empty text still has room for one average letter between the paddings, so there is a
        // frame to see and click; 1e-6 allows for rounding.
        const double average = QFontMetricsF(f.canvas->text_input()->font).averageCharWidth();
        QVERIFY(f.canvas->draft_frame().width() >= average + 2 * padding - 1e-6);
        // The caret blinks.
        QTRY_VERIFY_WITH_TIMEOUT(!f.canvas->caret_visible(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(f.canvas->caret_visible(), 5000);
        // A click elsewhere closes the empty text without a mark and opens a new one there.
        f.click(QPointF(200, 150));
        QCOMPARE(f.canvas->mark_count(), 0);
        QVERIFY(!f.canvas->can_undo());
        QCOMPARE(f.canvas->text_input()->pos, QPointF(200, 150));
    }

    void letters_and_shortcut_keys_are_typed()
    {
        TextFixture f;
        // Shortcuts fire only in an active window. Without the wait the letters could be typed
        // merely because no shortcut was listening.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("Tor V+-"));
        QTest::keyClick(f.canvas, Qt::Key_S);
        QTest::keyClick(f.canvas, Qt::Key_Plus);
        QCOMPARE(f.typed(), QStringLiteral("Tor V+-s+"));
        // The S and plus keys went into the text: the tool and the size of 32 are unchanged.
        QCOMPARE(f.panel->tool(), TEXT);
        QCOMPARE(f.panel->font_size()->value(), 32);
        // Left puts the caret before the last plus sign, and Delete takes that one away.
        QTest::keyClick(f.canvas, Qt::Key_Left);
        QTest::keyClick(f.canvas, Qt::Key_Delete);  // a character, not the selected mark
        QCOMPARE(f.typed(), QStringLiteral("Tor V+-s"));
        QTest::keyClick(f.canvas, Qt::Key_Return);
        QCOMPARE(f.canvas->text_input(), std::nullopt);
        QCOMPARE(f.canvas->mark_count(), 1);
        QCOMPARE(f.canvas->history().size(), 1);
        const TextMark mark = std::get<TextMark>(f.canvas->marks().front());
        QCOMPARE(mark.text, QStringLiteral("Tor V+-s"));
        QCOMPARE(mark.pos, QPointF(30, 40));
        QCOMPARE(mark.font.pixelSize(), 32);
        QVERIFY(mark.font.bold());
        QCOMPARE(mark.color, QColor(Qt::white));
        QVERIFY(mark.box);
        QCOMPARE(f.uploads, 0);
    }

    void editing_keys_move_within_the_line()
    {
        TextFixture f;
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("ab"));
        // Shift with Return breaks the line where Return alone would commit. In ab, line feed, cd
        // the caret places are 0 to 5, with the line feed between 2 and 3.
        QTest::keyClick(f.canvas, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(f.canvas, QStringLiteral("cd"));
        QCOMPARE(f.typed(), QStringLiteral("ab\ncd"));
        // The caret stands at 5, and Home goes to the start of its own line, 3. Left crosses the
        // line feed to 2, and from there Home goes to 0.
        QTest::keyClick(f.canvas, Qt::Key_Home);
        QCOMPARE(f.canvas->caret(), 3);
        QTest::keyClick(f.canvas, Qt::Key_Left);
        QTest::keyClick(f.canvas, Qt::Key_Home);
        QCOMPARE(f.canvas->caret(), 0);
        QTest::keyClick(f.canvas, Qt::Key_Backspace);  // at the start: nothing
        QTest::keyClick(f.canvas, Qt::Key_Left);
        QCOMPARE(f.canvas->caret(), 0);
        // End stops at 2, before the line feed; Right then steps over it to 3, and the next End
        // reaches 5.
        QTest::keyClick(f.canvas, Qt::Key_End);
        QCOMPARE(f.canvas->caret(), 2);
        QTest::keyClick(f.canvas, Qt::Key_Right);
        QTest::keyClick(f.canvas, Qt::Key_End);
        QCOMPARE(f.canvas->caret(), 5);
        QTest::keyClick(f.canvas, Qt::Key_Delete);  // at the end: nothing
        QTest::keyClick(f.canvas, Qt::Key_Right);
        QCOMPARE(f.canvas->caret(), 5);
        QTest::keyClick(f.canvas, Qt::Key_Backspace);
        QCOMPARE(f.typed(), QStringLiteral("ab\nc"));
        QTest::keyClick(f.canvas, Qt::Key_Home);
        // From 3 two characters lead to 5. The second takes two UTF-16 units, so counting units
        // would give 6, and Backspace has to remove both halves at once.
        type_character(f.canvas, QStringLiteral("ä"));
        type_character(f.canvas, QStringLiteral("😀"));
        QCOMPARE(f.typed(), QStringLiteral("ab\nä😀c"));
        QCOMPARE(f.canvas->caret(), 5);  // characters, not UTF-16 units
        QTest::keyClick(f.canvas, Qt::Key_Backspace);
        QCOMPARE(f.typed(), QStringLiteral("ab\näc"));
        // Tab and Ctrl with a letter type nothing; Up and Down are not handled.
        QTest::keyClick(f.canvas, Qt::Key_Tab);
        QTest::keyClick(f.canvas, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(f.canvas, Qt::Key_Up);
        QCOMPARE(f.typed(), QStringLiteral("ab\näc"));
    }

    void escape_cancels_and_blank_texts_are_never_added()
    {
        TextFixture f;
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("weg"));
        QTest::keyClick(f.canvas, Qt::Key_Escape);
        QVERIFY(!f.canvas->text_input());
        QVERIFY(!f.canvas->blinking());
        QCOMPARE(f.canvas->mark_count(), 0);
        f.click(QPointF(30, 40));
        // Spaces and a line feed are text, but none of it can be seen, so Return closes it like an
        // empty one and leaves no undo step.
        QTest::keyClicks(f.canvas, QStringLiteral("   "));
        QTest::keyClick(f.canvas, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(f.canvas, Qt::Key_Space);
        QTest::keyClick(f.canvas, Qt::Key_Return);
        QCOMPARE(f.canvas->mark_count(), 0);
        QVERIFY(!f.canvas->can_undo());
    }

    void re_editing_replaces_the_mark_in_place()
    {
        TextFixture f;
        // One badge before and one after the text give it the middle place, index 1, so a re-edit
        // that appended the mark at the end would be noticed.
        f.canvas->add(StepBadge {{300, 20}, 1, Qt::red, 14});
        f.click(QPointF(40, 60));
        QTest::keyClicks(f.canvas, QStringLiteral("alt"));
        QTest::keyClick(f.canvas, Qt::Key_Return);
        f.canvas->add(StepBadge {{300, 60}, 2, Qt::red, 14});
        const MarkList before = f.canvas->marks();
        const TextMark original = std::get<TextMark>(before[1]);

        // A click on it opens it again; while open it is left out of the picture.
        f.panel->font_size()->setValue(20);
        f.click(QPointF(45, 70));
        QCOMPARE(f.canvas->editing(), std::optional<int>(1));
        QCOMPARE(f.typed(), QStringLiteral("alt"));
        // The size was set to 20 just before the click, so 32 can only have come from the mark.
        QCOMPARE(f.panel->font_size()->value(), 32);  // its style came into the panel
        QCOMPARE(f.canvas->rendered().convertToFormat(QImage::Format_ARGB32),
            render(test_image(320, 200), {before[0], before[2]}));
        // Escape restores it exactly.
        QTest::keyClick(f.canvas, Qt::Key_Escape);
        QCOMPARE(f.canvas->marks(), before);
        QCOMPARE(f.canvas->history().size(), 3);

        // Unchanged and committed: one undo step all the same, in its place.
        f.click(QPointF(45, 70));
        QTest::keyClick(f.canvas, Qt::Key_Return);
        QCOMPARE(f.canvas->marks(), before);
        QCOMPARE(f.canvas->history().size(), 4);

        f.click(QPointF(45, 70));
        // End makes the place of typing certain: "alt" and "e Zeile" join to "alte Zeile", ten
        // characters, which the ten Backspaces further down remove one by one.
        QTest::keyClick(f.canvas, Qt::Key_End);
        QTest::keyClicks(f.canvas, QStringLiteral("e Zeile"));
        QTest::keyClick(f.canvas, Qt::Key_Return);
        QCOMPARE(f.canvas->mark_count(), 3);
        QCOMPARE(std::get<TextMark>(f.canvas->marks()[1]).text, QStringLiteral("alte Zeile"));
        QCOMPARE(std::get<TextMark>(f.canvas->marks()[1]).pos, original.pos);

        // Every character deleted: the mark goes, and undo brings it back.
        f.click(QPointF(45, 70));
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(f.canvas, Qt::Key_Backspace);
        QTest::keyClick(f.canvas, Qt::Key_Return);
        QCOMPARE(f.canvas->mark_count(), 2);
        f.canvas->undo();
        QCOMPARE(std::get<TextMark>(f.canvas->marks()[1]).text, QStringLiteral("alte Zeile"));
    }

    void a_text_dragged_with_the_text_tool_moves()
    {
        TextFixture f;
        f.canvas->add(TextMark {{40, 60}, QStringLiteral("Hallo"), pixel_font(24), Qt::white, true});
        // A press on a text with this tool can open it or move it; the distance dragged decides
        // for moving. The offset is (100, 50), which takes (40, 60) to (140, 110).
        f.drag(QPointF(50, 70), QPointF(150, 120));
        QVERIFY(!f.canvas->text_input());
        QCOMPARE(std::get<TextMark>(f.canvas->marks()[0]).pos, QPointF(140, 110));
        QCOMPARE(f.canvas->history().size(), 2);
    }

    void a_double_click_in_the_move_tool_edits_a_text()
    {
        TextFixture f;
        f.canvas->add(TextMark {{40, 60}, QStringLiteral("Hallo"), pixel_font(24, false, true), Qt::black, false});
        f.panel->select_tool(MOVE);
        // The mark has no box and is 24 high, where the panel starts with a box and 32, so the
        // checks below prove that the mark's style was taken over.
        f.double_click(QPointF(50, 70));
        QCOMPARE(f.panel->tool(), TEXT);
        QCOMPARE(f.canvas->editing(), std::optional<int>(0));
        QCOMPARE(f.typed(), QStringLiteral("Hallo"));
        QVERIFY(f.panel->italic()->isChecked());
        QVERIFY(!f.panel->text_box()->isChecked());
        QCOMPARE(f.panel->font_size()->value(), 24);
    }

    void a_click_inside_the_open_text_keeps_the_caret()
    {
        TextFixture f;
        f.click(QPointF(40, 60));
        QTest::keyClicks(f.canvas, QStringLiteral("Hallo Welt"));
        // Typing left the caret at 10. Home sets it to 0, so a click that placed the caret or
        // opened the text anew would show.
        QTest::keyClick(f.canvas, Qt::Key_Home);
        f.click(QPointF(60, 70));
        QCOMPARE(f.canvas->caret(), 0);
        QCOMPARE(f.typed(), QStringLiteral("Hallo Welt"));
        QCOMPARE(f.canvas->mark_count(), 0);
    }

    void undo_cancels_the_open_text_first()
    {
        TextFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.canvas->add(Shape {QRectF(100, 100, 50, 50), Qt::red, 3});
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("abc"));
        // The first Ctrl+Z only throws the open text away and leaves the rectangle; the second one
        // undoes the rectangle.
        QTest::keyClick(f.canvas, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!f.canvas->text_input());
        QCOMPARE(f.canvas->mark_count(), 1);
        QTest::keyClick(f.canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.canvas->mark_count(), 0);
    }

    void control_return_still_reaches_the_window()
    {
        TextFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("x"));
        // Return alone would commit the text. With Ctrl the canvas leaves it to the window's
        // shortcut, which counts one upload.
        QTest::keyClick(f.canvas, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.uploads, 1);
    }

    void paste_inserts_lines_with_line_feeds_and_not_too_much()
    {
        TextFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("[]"));
        QTest::keyClick(f.canvas, Qt::Key_Left);
        // Both the pair of carriage return and line feed and the single carriage return become one
        // line feed. The caret goes from 1 past 4 + 1 + 4 + 1 + 4 characters to 15, before the
        // closing bracket.
        QGuiApplication::clipboard()->setText(QStringLiteral("eins\r\nzwei\rdrei"));
        QTest::keySequence(f.canvas, QKeySequence::Paste);
        QCOMPARE(f.typed(), QStringLiteral("[eins\nzwei\ndrei]"));
        QCOMPARE(f.canvas->caret(), 15);

        f.canvas->cancel_text();
        f.click(QPointF(30, 40));
        // The old text was cancelled first, so that the length is that of the paste alone. Three
        // million letters are more than the limit, and the text is cut to it, not refused.
        QGuiApplication::clipboard()->setText(QString(3'000'000, QLatin1Char('x')));
        QTest::keySequence(f.canvas, QKeySequence::Paste);
        QCOMPARE(f.typed().size(), Canvas::MAX_PASTE);
    }

    void an_input_method_commits_text()
    {
        TextFixture f;
        f.click(QPointF(30, 40));
        // The preedit string is what the input method is still composing; it stays out of the text
        // until a commit string arrives.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(f.canvas, &preedit);
        QCOMPARE(f.typed(), QString());
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("你好"));
        QApplication::sendEvent(f.canvas, &commit);
        QVERIFY(commit.isAccepted());
        QCOMPARE(f.typed(), QStringLiteral("你好"));
        // Qt asks this to learn whether the widget takes input from an input method.
        QCOMPARE(f.canvas->inputMethodQuery(Qt::ImEnabled).toBool(), true);
    }

    void the_panel_restyles_the_open_text()
    {
        TextFixture f;
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("Stil"));
        f.panel->font_size()->setValue(60);
        f.panel->text_color()->set_color(Qt::black);
        f.panel->text_box()->setChecked(false);
        f.panel->bold()->setChecked(false);
        f.panel->italic()->setChecked(true);
        // The changes reach the open text at once, before any commit, and leave what was typed
        // alone.
        const TextMark draft = *f.canvas->text_input();
        QCOMPARE(draft.text, QStringLiteral("Stil"));
        QCOMPARE(draft.font.pixelSize(), 60);
        QCOMPARE(draft.color, QColor(Qt::black));
        QVERIFY(!draft.box);
        QVERIFY(!draft.font.bold());
        QVERIFY(draft.font.italic());
    }

    void another_tool_or_the_result_commits()
    {
        TextFixture f;
        f.click(QPointF(30, 40));
        QTest::keyClicks(f.canvas, QStringLiteral("eins"));
        f.panel->select_tool(PEN);
        QCOMPARE(f.canvas->mark_count(), 1);
        f.panel->select_tool(TEXT);
        f.click(QPointF(30, 120));
        QTest::keyClicks(f.canvas, QStringLiteral("zwei"));
        // result() commits too, so a picture taken while a text is open contains it. The marks
        // have to be read after the call, as it adds one.
        const QImage result = f.canvas->result();
        QCOMPARE(f.canvas->mark_count(), 2);
        QCOMPARE(result.convertToFormat(QImage::Format_ARGB32), render(test_image(320, 200), f.canvas->marks()));
    }

    void losing_the_focus_hides_the_caret()
    {
        TextFixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.click(QPointF(30, 40));
        QVERIFY(f.canvas->caret_visible());
        f.panel->font_combo()->setFocus();
        QTRY_VERIFY(!f.canvas->hasFocus());
        QVERIFY(!f.canvas->caret_visible());
        // keyClicks sends to the canvas whether or not it has the focus. The text stayed open, and
        // typing shows the caret again.
        QTest::keyClicks(f.canvas, QStringLiteral("a"));
        QVERIFY(f.canvas->caret_visible());
    }
};

// The class with Q_OBJECT stands in this source file, so moc's output is included below it;
// without that its metaobject would be missing at link time.
PICTROVE_TEST_MAIN_OFFSCREEN(TestCanvasText)
#include "test_canvas_text.moc"
