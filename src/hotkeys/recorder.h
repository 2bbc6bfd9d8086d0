// The dialog that records one key: a single key for the global hotkeys (through the dialog's own
// key events and a global keyboard listener at once, whichever reports last wins), or a
// combination with modifiers for the editor's key map.
#pragma once

#include "hotkeys/listener.h"

#include <QDialog>
#include <QString>
#include <QThread>

class QLabel;
class QPushButton;

namespace pictrove::hotkeys {

// Records the first key the global listener reports. An empty text means it failed.
class KeyRecorderThread : public QThread {
    Q_OBJECT

public:
    explicit KeyRecorderThread(ListenerFactory make = make_listener);
    ~KeyRecorderThread() override;

    // Ends the listener and waits at most STOP_WAIT_MS for the thread. True when it ended.
    bool stop();

    static constexpr int STOP_WAIT_MS = 1000;

signals:
    void key_recorded(const QString &name);

protected:
    void run() override;

private:
    ListenerFactory make_;
    ListenerControl control_;
};

class HotkeyRecorderDialog : public QDialog {
    Q_OBJECT

public:
    explicit HotkeyRecorderDialog(
        QWidget *parent = nullptr, bool combination = false, ListenerFactory make = make_listener);
    ~HotkeyRecorderDialog() override;

    QString get_recorded_key() const { return recorded_key_; }
    bool combination() const { return combination_; }

    // The name of a key of the dialog's own events in single-key mode, or "".
    static QString key_name(int qt_key, const QString &text);

    void on_key_recorded(const QString &text);

    void done(int result) override;

    QLabel *instruction_label() const { return instruction_label_; }
    QLabel *key_display() const { return key_display_; }
    QPushButton *ok_button() const { return ok_btn_; }
    QPushButton *cancel_button() const { return cancel_btn_; }
    KeyRecorderThread *recorder_thread() const { return recorder_thread_; }

signals:
    // The warning box after a failed recording is about to open (for tests).
    void recording_failed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void stop_recorder();

    QString recorded_key_;
    KeyRecorderThread *recorder_thread_ = nullptr;
    bool combination_ = false;
    QLabel *instruction_label_ = nullptr;
    QLabel *key_display_ = nullptr;
    QPushButton *cancel_btn_ = nullptr;
    QPushButton *ok_btn_ = nullptr;
};

}  // namespace pictrove::hotkeys
