// The Windows keyboard listener: a low-level keyboard hook on a thread of the listener's own,
// which runs the message loop the hook needs.
#include "hotkeys/listener.h"
#include "hotkeys/listener_keys.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <windows.h>

namespace pictrove::hotkeys {

namespace {

using keynames::ListenerKey;

// The names of SPECIAL_KEYS and their virtual key codes.
constexpr NamedCode NAMED_KEYS[] = {
    {"print_screen", VK_SNAPSHOT},
    {"pause", VK_PAUSE},
    {"scroll_lock", VK_SCROLL},
    {"insert", VK_INSERT},
    {"delete", VK_DELETE},
    {"home", VK_HOME},
    {"end", VK_END},
    {"page_up", VK_PRIOR},
    {"page_down", VK_NEXT},
    {"backspace", VK_BACK},
    {"enter", VK_RETURN},
    {"tab", VK_TAB},
    {"space", VK_SPACE},
    {"esc", VK_ESCAPE},
    {"caps_lock", VK_CAPITAL},
    {"num_lock", VK_NUMLOCK},
    {"media_play_pause", VK_MEDIA_PLAY_PAUSE},
    {"media_volume_mute", VK_VOLUME_MUTE},
    {"media_volume_down", VK_VOLUME_DOWN},
    {"media_volume_up", VK_VOLUME_UP},
    {"media_previous", VK_MEDIA_PREV_TRACK},
    {"media_next", VK_MEDIA_NEXT_TRACK},
    {"shift", VK_LSHIFT},
    {"ctrl", VK_LCONTROL},
    {"alt", VK_LMENU},
    {"cmd", VK_LWIN},
};

// Pressed modifier keys are named with their side ("ctrl_l").
constexpr NamedCode MODIFIER_KEYS[] = {
    {"shift_l", VK_LSHIFT},
    {"shift_r", VK_RSHIFT},
    {"ctrl_l", VK_LCONTROL},
    {"ctrl_r", VK_RCONTROL},
    {"alt_l", VK_LMENU},
    {"alt_gr", VK_RMENU},
    {"cmd_l", VK_LWIN},
    {"cmd_r", VK_RWIN},
};

constexpr KeyCodeTable KEYS {NAMED_KEYS, MODIFIER_KEYS, VK_F1};

// The character the key gives with the modifiers held now, without touching the keyboard state
// of dead keys.
QString character_of(const KBDLLHOOKSTRUCT &info)
{
    // ToUnicode wants a whole keyboard state. Only the modifiers and Caps Lock are filled in,
    // since the key itself comes in through `info`; the high bit means down, the low bit toggled
    // on.
    BYTE state[256] = {};
    for (const int vk :
        {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU})
        if (GetAsyncKeyState(vk) & 0x8000)
            state[vk] = 0x80;
    if (GetKeyState(VK_CAPITAL) & 1)
        state[VK_CAPITAL] = 0x01;
    wchar_t buffer[8] = {};
    const int count = ToUnicode(info.vkCode, info.scanCode, state, buffer, 8, 0x4);
    // A dead key gives a negative count, a key without a character 0 and a ligature more than 1;
    // none of them is a single character.
    if (count != 1)
        return {};
    const QString text = QString::fromWCharArray(buffer, 1);
    // Drops control characters, such as those Ctrl with a letter gives, and blanks; the space bar
    // is reported by name.
    if (!text.at(0).isPrint() || text.at(0).isSpace())
        return {};
    return text;
}

class WindowsListener;
// The hook procedure runs on the thread that installed it.
thread_local WindowsListener *hook_owner = nullptr;

// Hooks the keyboard on its own thread. start() takes the callbacks and blocks until loop() has
// set the hook or failed; loop() then pumps messages while hook_proc() feeds handle(). stop()
// raises a flag and posts WM_QUIT, and wait() blocks until done_ is set. done_mutex_ guards
// started_, done_ and start_error_; pressed_ is used on the listener's thread alone.
class WindowsListener : public KeyboardListener {
public:
    ~WindowsListener() override
    {
        // Destroying a joinable std::thread ends the program, and without the stop the join would
        // wait forever.
        stop();
        if (thread_.joinable())
            thread_.join();
    }

    void start(Callback on_press, Callback on_release) override
    {
        if (thread_.joinable())
            return;
        on_press_ = std::move(on_press);
        on_release_ = std::move(on_release);
        thread_ = std::thread([this] { loop(); });
        // Blocks until the outcome is known, so that a failed hook can be thrown on the caller's
        // thread.
        std::unique_lock lock(done_mutex_);
        started_changed_.wait(lock, [this] { return started_ || done_; });
        if (!start_error_.isEmpty()) {
            lock.unlock();
            // Joined before the throw: thread_ is then no longer joinable, and a later wait()
            // returns at once.
            thread_.join();
            throw ListenerError(start_error_);
        }
    }

    void stop() override
    {
        // The flag goes first. If the id is still 0 nothing is posted, but loop() stores its id
        // before it tests the flag and so cannot miss the stop.
        stopping_ = true;
        const DWORD id = thread_id_.load();
        if (id)
            PostThreadMessageW(id, WM_QUIT, 0, 0);
    }

    void wait() override
    {
        std::unique_lock lock(done_mutex_);
        if (!thread_.joinable())
            return;
        // Waits for the end of the loop without joining; the destructor joins, so wait() may be
        // called more than once.
        started_changed_.wait(lock, [this] { return done_; });
    }

    const keynames::ListenerKeyboard &keyboard() const override { return keyboard_; }

    void handle(WPARAM message, const KBDLLHOOKSTRUCT &info)
    {
        // With Alt held, keys arrive as the SYS variants of the messages.
        const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const bool release = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (stopping_ || (!press && !release))
            return;
        if (press) {
            std::optional<ListenerKey> key;
            if (const QString name = name_of(KEYS, info.vkCode); !name.isEmpty())
                key = ListenerKey::named(name, info.vkCode);
            else if (const QString character = character_of(info); !character.isEmpty())
                key = ListenerKey::of_character(character, info.vkCode);
            if (!key)
                return;
            // Kept for the release: if Shift+1 gave "!" and Shift goes up first, the release of
            // the 1 key still reports "!". Auto-repeat overwrites the entry with the latest key.
            pressed_[info.vkCode] = *key;
            if (on_press_)
                on_press_(*key);
        } else {
            // A key that was down before the hook was set, or that has neither name nor character,
            // has no entry, and its release is dropped.
            const auto it = pressed_.find(info.vkCode);
            if (it == pressed_.end())
                return;
            const ListenerKey key = it->second;
            pressed_.erase(it);
            if (on_release_)
                on_release_(key);
        }
    }

private:
    static LRESULT CALLBACK hook_proc(int code, WPARAM message, LPARAM data)
    {
        // Windows hands the procedure no pointer of the program's own, so hook_owner leads to the
        // listener. The event is passed on in every case, so the listener does not swallow keys.
        if (code == HC_ACTION && hook_owner)
            hook_owner->handle(message, *reinterpret_cast<const KBDLLHOOKSTRUCT *>(data));
        return CallNextHookEx(nullptr, code, message, data);
    }

    void loop()
    {
        hook_owner = this;
        MSG message;
        // Makes sure the thread has a message queue before its id is handed out.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, GetModuleHandleW(nullptr), 0);
        {
            std::lock_guard lock(done_mutex_);
            if (!hook)
                start_error_ = QStringLiteral("Tastatur-Hook nicht installiert (Fehler %1)").arg(GetLastError());
            else
                started_ = true;
            if (!hook)
                done_ = true;
        }
        thread_id_ = GetCurrentThreadId();
        started_changed_.notify_all();
        if (hook) {
            // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop. Windows
            // calls the hook while this thread waits for messages.
            while (!stopping_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            // The hook goes before done_ is set, so once wait() returns no further key comes in.
            UnhookWindowsHookEx(hook);
            std::lock_guard lock(done_mutex_);
            done_ = true;
        }
        thread_id_ = 0;
        hook_owner = nullptr;
        started_changed_.notify_all();
    }

    TableKeyboard keyboard_ {KEYS};
    Callback on_press_, on_release_;
    std::atomic<bool> stopping_ {false};
    std::atomic<DWORD> thread_id_ {0};
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable started_changed_;
    bool started_ = false;
    bool done_ = false;
    QString start_error_;
    std::map<quint32, ListenerKey> pressed_;
};

}  // namespace

std::unique_ptr<KeyboardListener> make_listener()
{
    return std::make_unique<WindowsListener>();
}

}  // namespace pictrove::hotkeys
