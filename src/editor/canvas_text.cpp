// Text typed straight onto the image: the open text, its caret, keys, paste and input methods,
// and how it becomes a mark.
#include "editor/canvas.h"

#include "editor/marks_internal.h"
#include "editor/tool_panel.h"
#include "editor/tools.h"
#include "theme/theme.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace pictrove::editor {

using namespace marks;

namespace {

using CodePoints = QList<uint>;

// Text is edited as code points, so that the caret and the delete keys treat a character outside
// the basic plane as one unit and never split its surrogate pair.
QString from_code_points(const CodePoints &points)
{
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), points.size());
}

bool printable(const QString &text)
{
    const CodePoints points = text.toUcs4();
    // Empty text is refused explicitly, since all_of() is true for an empty list and keys that
    // produce no text would otherwise count as typing.
    return !points.isEmpty() && std::all_of(points.cbegin(), points.cend(), [](uint c) { return QChar::isPrint(c); });
}

// Line feeds only, and no more than `limit` characters.
QString pasted(QString text, int limit)
{
    // The pair has to go first: replacing single carriage returns before it would turn each "\r\n"
    // into two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    CodePoints points = text.toUcs4();
    if (points.size() > limit)
        points.resize(limit);
    return from_code_points(points);
}

QRectF around_text(const TextMark &mark, double horizontal, double vertical)
{
    return text_rect(mark).adjusted(-horizontal, -vertical, horizontal, vertical);
}

}  // namespace

void Canvas::start_text(const QPointF &pos, const QString &text, std::optional<int> editing)
{
    // This can remove a blank mark and shift the indexes after it, so an index passed as `editing`
    // must have been found with no other text open. The callers ensure this by committing at the
    // press.
    commit_text();
    draft_ = panel_->text_mark(pos, text);
    editing_ = editing;
    // The caret counts code points, not QString units, and starts at the end of the text.
    caret_ = int(text.toUcs4().size());
    caret_visible_ = true;
    blink_.start();
    setFocus(Qt::OtherFocusReason);
    rerender();
}

void Canvas::commit_text()
{
    if (!draft_)
        return;
    // The draft is copied and its state cleared before the marks change, so anything that apply()
    // or add() sets off finds no open text.
    const TextMark closed = *draft_;
    const std::optional<int> index = editing_;
    draft_.reset();
    editing_.reset();
    blink_.stop();
    const bool blank = closed.text.trimmed().isEmpty();
    if (index && *index < marks_.size()) {
        // Re-editing is one undo step, even when nothing changed.
        MarkRefs next = marks_;
        // Emptying an existing text deletes its mark, while a new text left blank, or holding only
        // spaces, adds nothing.
        if (blank)
            next.removeAt(*index);
        else
            next[*index] = make_ref(closed);
        apply(std::move(next));
    } else if (!blank) {
        add(closed);
    } else {
        rerender();
    }
}

void Canvas::cancel_text()
{
    if (!draft_)
        return;
    // Nothing is written to marks_, so a text opened for editing keeps its former content.
    draft_.reset();
    editing_.reset();
    blink_.stop();
    rerender();
}

std::optional<int> Canvas::text_at(const QPointF &pos) const
{
    // The search runs backwards, so where texts overlap the one added last is found.
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        const auto *text = std::get_if<TextMark>(marks_[i].get());
        if (!text)
            continue;
        const double padding = text_padding(*text);
        if (around_text(*text, padding, padding).contains(pos))
            return i;
    }
    return std::nullopt;
}

QRectF Canvas::draft_area() const
{
    const double padding = text_padding(*draft_);
    return around_text(*draft_, padding, padding);
}

QRectF Canvas::draft_frame() const
{
    const double padding = text_padding(*draft_);
    QRectF rect = text_rect(*draft_);
    // An empty text would give a frame with almost no width, so it gets at least that of an
    // average character and the user can see where typing will go.
    if (draft_->text.isEmpty())
        rect.setWidth(std::max(rect.width(), QFontMetricsF(draft_->font).averageCharWidth()));
    return rect.adjusted(-padding, -padding / 2, padding, padding / 2);
}

bool Canvas::press_text(const QPointF &pos)
{
    // A click inside the open text changes nothing; the caret stays where it was.
    if (draft_ && draft_area().contains(pos))
        return true;
    commit_text();
    if (const std::optional<int> hit = text_at(pos)) {
        // The press is only recorded here. release_press() decides later: without enough travel
        // the text opens for editing, otherwise it is moved.
        item_press_ = Press {*hit, pos};
        return true;
    }
    start_text(pos);
    return true;
}

void Canvas::update_draft()
{
    if (!draft_)
        return;
    // The frame, the caret and glyphs reaching beyond the layout.
    const double overhang = detail::pixel_size(draft_->font) * 0.5;
    update_image_area(draft_frame().adjusted(-overhang, -overhang, overhang, overhang), 3);
}

void Canvas::edit_draft(const QString &text, int caret)
{
    if (!draft_)
        return;
    // The area is marked for repainting both before and after the change. The first call erases a
    // longer old text, the second shows the new one, which may have grown.
    update_draft();
    draft_ = panel_->text_mark(draft_->pos, text);
    // Clamping here lets the arrow keys pass caret - 1 or caret + 1 without a check: Left at the
    // start passes -1 and stays at 0.
    caret_ = std::clamp(caret, 0, int(text.toUcs4().size()));
    caret_visible_ = true;
    // Restarting the timer with the caret shown keeps it steady while the user types.
    blink_.start();
    update_draft();
}

void Canvas::insert_text(const QString &text)
{
    if (!draft_ || text.isEmpty())
        return;
    CodePoints points = draft_->text.toUcs4();
    const CodePoints added = text.toUcs4();
    const int at = std::clamp(caret_, 0, int(points.size()));
    for (qsizetype i = 0; i < added.size(); ++i)
        points.insert(at + i, added[i]);
    edit_draft(from_code_points(points), at + int(added.size()));
}

// Needs an open draft. A result of false means the key was not used and keyPressEvent() hands it
// to the base class.
bool Canvas::handle_text_key(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        insert_text(pasted(QGuiApplication::clipboard()->text(), MAX_PASTE));
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    CodePoints points = draft_->text.toUcs4();
    const int length = int(points.size());
    const int caret = std::clamp(caret_, 0, length);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers & Qt::ShiftModifier)
            insert_text(QStringLiteral("\n"));
        else
            commit_text();
        return true;
    case Qt::Key_Escape: cancel_text(); return true;
    case Qt::Key_Backspace:
        if (caret > 0) {
            points.removeAt(caret - 1);
            edit_draft(from_code_points(points), caret - 1);
        }
        return true;
    case Qt::Key_Delete:
        if (caret < length) {
            points.removeAt(caret);
            edit_draft(from_code_points(points), caret);
        }
        return true;
    case Qt::Key_Left: edit_draft(draft_->text, caret - 1); return true;
    case Qt::Key_Right: edit_draft(draft_->text, caret + 1); return true;
    case Qt::Key_Home: {
        int start = caret;
        // Stops just after the previous line feed: in "ab\ncd" with the caret at 4, it steps to 3
        // and halts because the character before is the line feed. End works the same way forwards
        // and stops in front of the next one.
        while (start > 0 && points[start - 1] != '\n')
            --start;
        edit_draft(draft_->text, start);
        return true;
    }
    case Qt::Key_End: {
        int end = caret;
        while (end < length && points[end] != '\n')
            ++end;
        edit_draft(draft_->text, end);
        return true;
    }
    default: break;
    }
    // AltGr is reported as Ctrl with Alt on Windows, so that combination must still be able to
    // type characters such as @ or the euro sign.
    const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    const QString text = event->text();
    if (!control && printable(text)) {
        insert_text(text);
        return true;
    }
    return false;
}

bool Canvas::claims_key(QKeyEvent *event) const
{
    // Undo and redo stay with the application's shortcuts even while a text is open.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    static const QList<int> editing_keys = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Backspace,
        Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
    // Keys without text, such as function keys, are left to shortcuts unless they are among those
    // handle_text_key() acts on.
    if (event->text().isEmpty() && !editing_keys.contains(event->key()))
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    return !control || event->matches(QKeySequence::Paste);
}

bool Canvas::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && draft_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (claims_key(key)) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press
            // instead of triggering a shortcut, so single-letter shortcuts do not fire while
            // typing.
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void Canvas::keyPressEvent(QKeyEvent *event)
{
    if (draft_ && handle_text_key(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Canvas::inputMethodEvent(QInputMethodEvent *event)
{
    if (draft_ && !event->commitString().isEmpty())
        insert_text(event->commitString());
    event->accept();
}

QVariant Canvas::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
        if (!draft_)
            return QRect();
        const QFontMetricsF metrics(draft_->font);
        return widget_rect(QRectF(draft_->pos, QSizeF(1, metrics.height()))).toAlignedRect();
    }
    case Qt::ImSurroundingText: return draft_ ? draft_->text : QString();
    // Qt expects the position in UTF-16 units, so the code points before the caret are converted
    // back and measured. After one letter and one emoji caret_ is 2 but the answer is 3. first()
    // relies on caret_ never exceeding the length, which start_text() and edit_draft() ensure.
    case Qt::ImCursorPosition: return draft_ ? int(from_code_points(draft_->text.toUcs4().first(caret_)).size()) : 0;
    default: return QWidget::inputMethodQuery(query);
    }
}

void Canvas::blink()
{
    caret_visible_ = !caret_visible_;
    update_draft();
}

void Canvas::focusOutEvent(QFocusEvent *event)
{
    // Losing the focus only hides the caret; the text stays open and can be continued later.
    caret_visible_ = false;
    update_draft();
    QWidget::focusOutEvent(event);
}

void Canvas::focusInEvent(QFocusEvent *event)
{
    update_draft();
    QWidget::focusInEvent(event);
}

void Canvas::paint_draft(QPainter &painter)
{
    if (!draft_)
        return;
    paint_mark(painter, cache_.image(), *draft_);
    painter.save();
    QPen frame(QColor(theme::SAFELIGHT), 1 / scale_, Qt::DashLine);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(draft_frame());
    if (caret_visible_ && hasFocus()) {
        const CodePoints points = draft_->text.toUcs4();
        const int caret = std::clamp(caret_, 0, int(points.size()));
        // The caret's place is found from its own line: x is the width of the text between line
        // start and caret, y one line spacing per line feed before it. In "ab\ncd" with the caret
        // at 4, that is the width of "c", one line down.
        int line_start = caret;
        while (line_start > 0 && points[line_start - 1] != '\n')
            --line_start;
        const int line_feeds = int(std::count(points.cbegin(), points.cbegin() + caret, uint('\n')));
        const QFontMetricsF metrics(draft_->font);
        const double x =
            draft_->pos.x() + metrics.horizontalAdvance(from_code_points(points.mid(line_start, caret - line_start)));
        const double y = draft_->pos.y() + line_feeds * metrics.lineSpacing();
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The caret grows with the font, from 1.5 for sizes up to 24 pixels to 3 at 48.
        painter.setPen(QPen(draft_->color, std::max(1.5, detail::pixel_size(draft_->font) / 16)));
        painter.drawLine(QPointF(x, y + 1), QPointF(x, y + metrics.height() - 1));
    }
    painter.restore();
}

}  // namespace pictrove::editor
