// The program's own hotkey backend on X11 and Windows: a thread that runs the global keyboard
// listener and reports presses of the configured keys.
#pragma once

#include "core/keynames.h"
#include "hotkeys/listener.h"

#include <QList>
#include <QStringList>
#include <QThread>

namespace pictrove::hotkeys {

// Which wanted key a press or release stands for. A key held down (auto-repeat) counts once
// until it is released.
class HeldKeys {
public:
    explicit HeldKeys(QList<keynames::ListenerKey> wanted) : wanted_(std::move(wanted)) { }
    // True when the press triggers a capture.
    bool press(const keynames::ListenerKey &key);
    void release(const keynames::ListenerKey &key);

private:
    QList<keynames::ListenerKey> wanted_;
    QList<keynames::ListenerKey> held_;
};

class HotkeyWorker : public QThread {
    Q_OBJECT

public:
    // Keeps the non-empty names.
    explicit HotkeyWorker(const QStringList &key_names, ListenerFactory make = make_listener);
    ~HotkeyWorker() override;

    const QStringList &key_names() const { return key_names_; }

    // Ends the listener and waits at most STOP_WAIT_MS for the thread. True when it ended.
    bool stop();

    static constexpr int STOP_WAIT_MS = 2000;

signals:
    void screenshot_triggered();
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    QStringList key_names_;
    ListenerFactory make_;
    ListenerControl control_;
};

}  // namespace pictrove::hotkeys
