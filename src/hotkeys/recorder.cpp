/*
 * Records a hotkey, either a single key or a combination. For a single key, a thread runs a system
 * keyboard listener and sends the key's name to the dialog by a queued signal, while key presses
 * that reach the dialog itself are translated into the same notation. For a combination there is
 * no thread, and the dialog's key events alone form a portable key sequence. Both routes end in
 * on_key_recorded, which stores the text and enables the accept button; a later key replaces an
 * earlier one. Closing or destroying the dialog first goes through stop_recorder, which may run
 * several times.
 */
#include "hotkeys/recorder.h"

#include "core/logger.h"
#include "hotkeys/threads.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace pictrove::hotkeys {

namespace {

const Logger &log()
{
    static const Logger logger = get_logger(QStringLiteral("hotkeys"));
    return logger;
}

// Keys that never end a combination.
const QList<int> MODIFIER_KEYS = {
    Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_AltGr, Qt::Key_Super_L, Qt::Key_Super_R};

// Pairs a Qt key code, kept as int to match QKeyEvent::key(), with its name in the hotkey
// notation.
struct QtKeyName {
    int key;
    const char *name;
};

// The named keys of the dialog's own key events.
constexpr QtKeyName QT_KEYS[] = {
    {Qt::Key_Print, "print_screen"},
    {Qt::Key_Pause, "pause"},
    {Qt::Key_ScrollLock, "scroll_lock"},
    {Qt::Key_Insert, "insert"},
    {Qt::Key_Delete, "delete"},
    {Qt::Key_Home, "home"},
    {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "page_up"},
    {Qt::Key_PageDown, "page_down"},
    {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Return, "enter"},
    {Qt::Key_Enter, "enter"},
    {Qt::Key_Tab, "tab"},
    {Qt::Key_Space, "space"},
    {Qt::Key_CapsLock, "caps_lock"},
    {Qt::Key_NumLock, "num_lock"},
};

}  // namespace

// The factory is only stored here; run() calls it, so the listener is created on the recording
// thread.
KeyRecorderThread::KeyRecorderThread(ListenerFactory make) : make_(std::move(make)) { }

KeyRecorderThread::~KeyRecorderThread()
{
    stop();
}

// Signals the stop first and then waits for a limited time. True means the thread is not running,
// also when it was never started; false means it outlasted STOP_WAIT_MS.
bool KeyRecorderThread::stop()
{
    control_.stop();
    if (!isRunning())
        return true;
    return wait(STOP_WAIT_MS);
}

// Lives as long as its listener: create, start, wait. An empty name sent by key_recorded stands
// for a failure, so the dialog needs only one signal. After a stop neither a key nor a failure is
// emitted.
void KeyRecorderThread::run()
{
    try {
        std::unique_ptr<KeyboardListener> listener = make_();
        // start() below needs an object, so a factory without a listener is turned into an error
        // here.
        if (!listener)
            throw ListenerError(QStringLiteral("kein Tastatur-Listener für dieses System"));
        KeyboardListener *raw = listener.get();
        // Declared after the listener and therefore released before it, so `control_` does not
        // hold a listener that is already destroyed.
        const ListenerControl::Hold hold(control_, *raw);
        listener->start(
            [this, raw](const keynames::ListenerKey &key) {
                // The notation is lower case; Shift+S is recorded as "s".
                const QString name = (key.character.isEmpty() ? key.name : key.character).toLower();
                // A key with neither character nor name is skipped, and the listener stays on for
                // the next one.
                if (name.isEmpty())
                    return;
                if (!control_.stopped())
                    emit key_recorded(name);
                raw->stop();
            },
            {});
        // If a stop arrived by now, there is no key left to wait for.
        if (!control_.stopped())
            listener->wait();
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Fehler beim Aufzeichnen der Taste: ") + describe_exception(e));
        if (!control_.stopped())
            emit key_recorded(QString());
    }
}

HotkeyRecorderDialog::HotkeyRecorderDialog(QWidget *parent, bool combination, ListenerFactory make)
    : QDialog(parent), combination_(combination)
{
    setWindowTitle(QStringLiteral("Hotkey"));
    setFixedSize(300, 150);
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    instruction_label_ =
        new QLabel(combination ? QStringLiteral("Tastenkombination drücken …") : QStringLiteral("Taste drücken …"));
    instruction_label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(instruction_label_);
    key_display_ = new QLabel;
    key_display_->setObjectName(QStringLiteral("keyDisplay"));
    key_display_->setAlignment(Qt::AlignCenter);
    key_display_->setMinimumHeight(50);
    key_display_->setTextFormat(Qt::PlainText);
    layout->addWidget(key_display_);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    cancel_btn_ = new QPushButton(QStringLiteral("Abbrechen"));
    ok_btn_ = new QPushButton(QStringLiteral("Übernehmen"));
    ok_btn_->setObjectName(QStringLiteral("primaryButton"));
    // Nothing can be accepted until on_key_recorded has stored a key.
    ok_btn_->setEnabled(false);
    // Every key belongs to the recording: no button takes the focus (Space would click it, Tab
    // would move between them) and none is the default for Enter.
    for (QPushButton *button : {cancel_btn_, ok_btn_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_btn_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(cancel_btn_);
    row->addWidget(ok_btn_);
    layout->addLayout(row);
    // With the buttons out of the focus chain, the dialog itself takes the focus and receives the
    // key presses.
    setFocusPolicy(Qt::StrongFocus);

    if (!combination) {
        // Created without a parent, so the dialog's destruction does not delete a thread that may
        // still be running; stop_recorder hands it to retire().
        recorder_thread_ = new KeyRecorderThread(std::move(make));
        // The signal is emitted off the GUI thread, but the slot changes widgets, so it has to be
        // delivered through the dialog's event loop.
        connect(recorder_thread_, &KeyRecorderThread::key_recorded, this, &HotkeyRecorderDialog::on_key_recorded,
            Qt::QueuedConnection);
        recorder_thread_->start();
    }
}

HotkeyRecorderDialog::~HotkeyRecorderDialog()
{
    stop_recorder();
}

// Tries the table, then the function keys, then the typed character, and returns an empty string
// if none fits. Key_F5 lies 4 above Key_F1 and gives "f5"; the text "S" gives "s". Ctrl with a
// letter usually produces a control character, which is not printable and therefore gives nothing.
QString HotkeyRecorderDialog::key_name(int qt_key, const QString &text)
{
    for (const QtKeyName &entry : QT_KEYS)
        if (entry.key == qt_key)
            return QString::fromLatin1(entry.name);
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24)
        return QStringLiteral("f") + QString::number(qt_key - Qt::Key_F1 + 1);
    if (text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace())
        return text.toLower();
    return {};
}

// An empty text reports the failure and leaves an earlier recorded key and the state of the accept
// button as they were. The message box is opened without blocking and deletes itself when closed.
void HotkeyRecorderDialog::on_key_recorded(const QString &text)
{
    if (text.isEmpty()) {
        instruction_label_->setText(QStringLiteral("Keine Taste erkannt"));
        emit recording_failed();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Hotkey"),
            QStringLiteral("Die Taste konnte nicht aufgenommen werden."), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    recorded_key_ = text;
    key_display_->setText(text);
    key_display_->setProperty("recorded", true);
    // A style sheet rule that depends on a dynamic property is only evaluated again when the
    // widget is polished anew.
    key_display_->style()->unpolish(key_display_);
    key_display_->style()->polish(key_display_);
    key_display_->update();
    instruction_label_->setText(QStringLiteral("Erkannt"));
    ok_btn_->setEnabled(true);
}

bool HotkeyRecorderDialog::event(QEvent *event)
{
    // Tab and Shift+Tab are keys to record, not focus moves.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Called directly because QWidget::event would try to move the focus with these keys
            // first.
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::event(event);
}

// Single-key mode leaves Escape and keys without a name to QDialog, so Escape cancels. Combination
// mode takes every key press, Escape included, and waits for one that is not a modifier.
void HotkeyRecorderDialog::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (!combination_) {
        if (key == Qt::Key_Escape) {
            QDialog::keyPressEvent(event);
            return;
        }
        const QString name = key_name(key == Qt::Key_Backtab ? int(Qt::Key_Tab) : key, event->text());
        if (name.isEmpty()) {
            QDialog::keyPressEvent(event);
            return;
        }
        event->accept();
        on_key_recorded(name);
        return;
    }

    event->accept();
    if (MODIFIER_KEYS.contains(key) || key == 0 || key == Qt::Key_unknown)
        return;
    // Drops the other modifier flags, such as the keypad flag, which would otherwise become part
    // of the sequence text.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // Qt reports Shift+Tab as Backtab with Shift held; mapping it back gives "Shift+Tab".
    const Qt::Key base = key == Qt::Key_Backtab ? Qt::Key_Tab : Qt::Key(key);
    const QKeySequence sequence(QKeyCombination(modifiers, base));
    on_key_recorded(sequence.toString(QKeySequence::PortableText));
    // Must follow on_key_recorded, which puts the portable text into the label. The stored key
    // stays portable, and only the display uses the platform's spelling.
    key_display_->setText(sequence.toString(QKeySequence::NativeText));
}

// Detaches the thread before waiting for it, so that it no longer reports to a closing dialog. The
// member is cleared first, which makes repeated calls do nothing. retire() receives the thread
// even if stop() ran out of time.
void HotkeyRecorderDialog::stop_recorder()
{
    if (!recorder_thread_)
        return;
    KeyRecorderThread *thread = recorder_thread_;
    recorder_thread_ = nullptr;
    thread->disconnect(this);
    thread->stop();
    retire(thread);
}

// accept() and reject() both end here, so the listener is told to stop before the result is
// announced.
void HotkeyRecorderDialog::done(int result)
{
    stop_recorder();
    QDialog::done(result);
}

void HotkeyRecorderDialog::closeEvent(QCloseEvent *event)
{
    stop_recorder();
    QDialog::closeEvent(event);
}

}  // namespace pictrove::hotkeys
