// A keyboard listener that the test drives: it reports the keys the test presses, or fails to
// load or to start.
#pragma once

#include "hotkeys/listener.h"

#include <QMutex>
#include <QMutexLocker>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pictrove::testing {

// What the test sees of the listeners a factory made, and what they do.
struct FakeKeyboard {
    QString load_error;   // the factory throws this
    QString start_error;  // start() throws this
    int made = 0;
    int running = 0;

    std::mutex mutex;
    std::condition_variable changed;
    hotkeys::KeyboardListener::Callback press_cb, release_cb;
    bool stop_requested = false;
    // A listener that does not end when asked, until the test lets it.
    bool stuck = false;

    void unstick()
    {
        std::lock_guard lock(mutex);
        stuck = false;
        changed.notify_all();
    }

    // Reports a key to the running listener (on the test's thread); false when none runs.
    bool press(const keynames::ListenerKey &key)
    {
        hotkeys::KeyboardListener::Callback cb;
        {
            std::lock_guard lock(mutex);
            if (!running)
                return false;
            cb = press_cb;
        }
        if (cb)
            cb(key);
        return true;
    }
    bool release(const keynames::ListenerKey &key)
    {
        hotkeys::KeyboardListener::Callback cb;
        {
            std::lock_guard lock(mutex);
            if (!running)
                return false;
            cb = release_cb;
        }
        if (cb)
            cb(key);
        return true;
    }
    bool is_running()
    {
        std::lock_guard lock(mutex);
        return running > 0;
    }
};

class FakeListener : public hotkeys::KeyboardListener {
public:
    explicit FakeListener(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) { }

    void start(Callback on_press, Callback on_release) override
    {
        std::lock_guard lock(keyboard_->mutex);
        if (!keyboard_->start_error.isEmpty())
            throw hotkeys::ListenerError(keyboard_->start_error);
        keyboard_->press_cb = std::move(on_press);
        keyboard_->release_cb = std::move(on_release);
        keyboard_->stop_requested = false;
        ++keyboard_->running;
        started_ = true;
    }
    void stop() override
    {
        std::lock_guard lock(keyboard_->mutex);
        stopped_ = true;
        keyboard_->changed.notify_all();
    }
    void wait() override
    {
        std::unique_lock lock(keyboard_->mutex);
        if (!started_)
            return;
        keyboard_->changed.wait(lock, [this] { return stopped_ && !keyboard_->stuck; });
        if (started_) {
            --keyboard_->running;
            started_ = false;
        }
    }
    const keynames::ListenerKeyboard &keyboard() const override { return keys_; }

private:
    std::shared_ptr<FakeKeyboard> keyboard_;
    keynames::ListenerKeyboard keys_;
    bool started_ = false;
    bool stopped_ = false;
};

inline hotkeys::ListenerFactory fake_factory(const std::shared_ptr<FakeKeyboard> &keyboard)
{
    return [keyboard]() -> std::unique_ptr<hotkeys::KeyboardListener> {
        {
            std::lock_guard lock(keyboard->mutex);
            ++keyboard->made;
            if (!keyboard->load_error.isEmpty())
                throw hotkeys::ListenerError(keyboard->load_error);
        }
        return std::make_unique<FakeListener>(keyboard);
    };
}

}  // namespace pictrove::testing
