// The global keyboard listener: every key press and release of the desktop, whatever window has
// the focus, reported on a thread of the listener's own. X11 (XInput2 raw events) and Windows (a
// low-level keyboard hook).
//
// What it reports is a keynames::ListenerKey: a name of keynames::SPECIAL_KEYS (or the
// listener's own name of another key, such as "ctrl_l"), or the character the key produces, and
// the platform's key code. It never logs a key: it sees everything the user types.
#pragma once

#include "core/errors.h"
#include "core/keynames.h"

#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>

namespace pictrove::hotkeys {

// The listener cannot be loaded or started; the message says why.
PICTROVE_USER_ERROR(ListenerError);

class KeyboardListener {
public:
    using Callback = std::function<void(const keynames::ListenerKey &)>;

    virtual ~KeyboardListener() = default;

    // Starts listening with the callbacks (either may be empty); they run on the listener's
    // thread. Throws ListenerError when the keyboard cannot be reached.
    virtual void start(Callback on_press, Callback on_release) = 0;
    // Asks the listener to end; safe from any thread, also from inside a callback, and before
    // or after start.
    virtual void stop() = 0;
    // Blocks until the listener has ended (at once when it never started).
    virtual void wait() = 0;
    // What this platform's listener knows of its keys, for keynames::parse_key.
    virtual const keynames::ListenerKeyboard &keyboard() const = 0;
};

// The listener a worker thread runs, for the thread that stops it: a stop before the listener
// exists is kept and seen by stopped(), one while it runs reaches it.
class ListenerControl {
public:
    void stop();
    bool stopped() const { return stopped_; }

    // `listener` is the one stop() reaches until the returned guard ends; the guard then stops
    // it and waits for it.
    class Hold {
    public:
        Hold(ListenerControl &control, KeyboardListener &listener);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        ListenerControl &control_;
        KeyboardListener &listener_;
    };

private:
    QMutex mutex_;
    KeyboardListener *listener_ = nullptr;
    std::atomic<bool> stopped_ {false};
};

// The listener of this platform. Throws ListenerError when there is none.
std::unique_ptr<KeyboardListener> make_listener();

// How the program gets its listeners; tests replace it.
using ListenerFactory = std::function<std::unique_ptr<KeyboardListener>()>;

}  // namespace pictrove::hotkeys
