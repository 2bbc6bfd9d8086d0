// The X11 keyboard listener: raw key events of every master keyboard through XInput2, on a
// display connection and a thread of the listener's own. Raw events reach the listener whatever
// window has the focus and also while another client holds a grab on the key.
#include "hotkeys/listener.h"
#include "hotkeys/listener_keys.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Xlib last: its macros (None, Bool, Status, KeyPress, ...) clash with Qt's names.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace pictrove::hotkeys {

namespace {

using keynames::ListenerKey;

// The names of SPECIAL_KEYS and the keys they stand for here.
constexpr NamedCode NAMED_KEYS[] = {
    {"print_screen", XK_Print},
    {"pause", XK_Pause},
    {"scroll_lock", XK_Scroll_Lock},
    {"insert", XK_Insert},
    {"delete", XK_Delete},
    {"home", XK_Home},
    {"end", XK_End},
    {"page_up", XK_Page_Up},
    {"page_down", XK_Page_Down},
    {"backspace", XK_BackSpace},
    {"enter", XK_Return},
    {"tab", XK_Tab},
    {"space", XK_space},
    {"esc", XK_Escape},
    {"caps_lock", XK_Caps_Lock},
    {"num_lock", XK_Num_Lock},
    {"media_play_pause", XF86XK_AudioPlay},
    {"media_volume_mute", XF86XK_AudioMute},
    {"media_volume_down", XF86XK_AudioLowerVolume},
    {"media_volume_up", XF86XK_AudioRaiseVolume},
    {"media_previous", XF86XK_AudioPrev},
    {"media_next", XF86XK_AudioNext},
    {"shift", XK_Shift_L},
    {"ctrl", XK_Control_L},
    {"alt", XK_Alt_L},
    {"cmd", XK_Super_L},
};

// What a pressed modifier key is called: the side is part of its name ("ctrl_l"); the hotkey
// names "shift", "ctrl", "alt" and "cmd" match their left keys through the key code.
constexpr NamedCode MODIFIER_KEYS[] = {
    {"shift_l", XK_Shift_L},
    {"shift_r", XK_Shift_R},
    {"ctrl_l", XK_Control_L},
    {"ctrl_r", XK_Control_R},
    {"alt_l", XK_Alt_L},
    {"alt_r", XK_Alt_R},
    {"alt_gr", XK_ISO_Level3_Shift},
    {"cmd_l", XK_Super_L},
    {"cmd_r", XK_Super_R},
};

constexpr KeyCodeTable KEYS {NAMED_KEYS, MODIFIER_KEYS, XK_F1};

// The character of a key symbol: Latin-1 symbols are their code points, Unicode symbols carry
// theirs; anything else has none.
QString character_of(KeySym keysym)
{
    // 0 stands for a symbol without a character. 0x41 is taken as it is and gives "A"; 0x010020ac
    // carries the Unicode mark in its top byte and gives U+20AC.
    char32_t code = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        code = char32_t(keysym);
    else if ((keysym & 0xff000000) == 0x01000000)
        code = char32_t(keysym & 0x00ffffff);
    if (code == 0 || code > 0x10ffff)
        return {};
    const QString text = QString::fromUcs4(&code, 1);
    if (text.size() == 0 || !text.at(0).isPrint() || text.at(0).isSpace())
        return {};
    return text;
}

// Reads raw key events on its own thread. start() opens the display, checks the extensions,
// selects the events and makes a pipe before the thread exists; from then on only that thread uses
// display_ and pressed_, until the destructor has joined it. loop() sleeps in poll() on the
// display and the pipe, handle() turns events into callbacks with the help of translate(), and
// stop() wakes the loop through the pipe.
class X11Listener : public KeyboardListener {
public:
    ~X11Listener() override
    {
        // The order matters: the thread uses the display and the pipe until it is joined, so they
        // are closed last.
        stop();
        if (thread_.joinable())
            thread_.join();
        close_all();
    }

    void start(Callback on_press, Callback on_release) override
    {
        // A listener runs once: the thread stays joinable until the destructor, so a second call
        // returns and leaves the first callbacks in place.
        if (thread_.joinable())
            return;
        on_press_ = std::move(on_press);
        on_release_ = std::move(on_release);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            throw ListenerError(QStringLiteral("Kein X-Server (DISPLAY ist nicht gesetzt)"));
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            throw ListenerError(QStringLiteral("Keine Verbindung zum X-Server ") + qEnvironmentVariable("DISPLAY"));
        int opcode = 0, first_event = 0, first_error = 0;
        // Goes in as the version wanted and comes back as the version the server supports.
        int major = 2, minor = 2;
        if (!XQueryExtension(display_, "XInputExtension", &opcode, &first_event, &first_error) ||
            XIQueryVersion(display_, &major, &minor) != Success || major < 2) {
            close_all();
            throw ListenerError(QStringLiteral("Der X-Server bietet kein XInput 2"));
        }
        // translate() reads modifiers, layout and key symbols through XKB, so there is no
        // listening without it.
        int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(display_, nullptr, nullptr, nullptr, &xkb_major, &xkb_minor)) {
            close_all();
            throw ListenerError(QStringLiteral("Der X-Server bietet kein XKB"));
        }
        xi_opcode_ = opcode;
        // One bit for each event type, set for raw presses and releases only. Selecting the master
        // devices alone avoids a second report of the same key from the physical keyboard behind
        // them.
        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask_bits, XI_RawKeyPress);
        XISetMask(mask_bits, XI_RawKeyRelease);
        XIEventMask mask {XIAllMasterDevices, int(sizeof(mask_bits)), mask_bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        // Waits until the server has processed the selection, so that keys pressed after start()
        // returns are reported.
        XSync(display_, False);

        // Made before the thread, which polls the read end. Non-blocking, so that stop() cannot
        // hang on a full pipe.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            close_all();
            throw ListenerError(QStringLiteral("Kein Weckkanal für den Tastatur-Listener"));
        }
        thread_ = std::thread([this] { loop(); });
    }

    void stop() override
    {
        stopping_ = true;
        // Keeps close_all() from closing the descriptor between the test and the write. Before
        // start() there is no pipe, and the flag alone makes loop() end at once.
        std::lock_guard lock(wake_mutex_);
        if (wake_[1] >= 0) {
            const char byte = 1;
            // The result does not matter: a full pipe is readable already, and that is enough to
            // wake poll().
            [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
        }
    }

    void wait() override
    {
        std::unique_lock lock(done_mutex_);
        // Without a thread nothing would ever set done_.
        if (!thread_.joinable())
            return;
        done_changed_.wait(lock, [this] { return done_; });
    }

    const keynames::ListenerKeyboard &keyboard() const override { return keyboard_; }

private:
    void loop()
    {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stopping_) {
            // Empties Xlib's queue before sleeping: events already read from the socket wait
            // there, where poll() does not see them.
            while (!stopping_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            if (stopping_)
                break;
            // After an interrupted poll() these are still zero, so the loop goes round again
            // instead of ending.
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            // The byte is not read, as the pipe has no use but to end the loop.
            if (fds[1].revents)
                break;
            if (fds[0].revents & (POLLERR | POLLHUP))
                break;
        }
        {
            // Reached by each way out of the loop, also when poll() reports a broken connection,
            // so that wait() returns.
            std::lock_guard lock(done_mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
    }

    void handle(XEvent &event)
    {
        XGenericEventCookie *cookie = &event.xcookie;
        // The event data is fetched last, and only for XInput events; once fetched it has to be
        // freed, which the end of this method does.
        if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie))
            return;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            const int keycode = raw->detail;
            if (cookie->evtype == XI_RawKeyPress) {
                if (const auto key = translate(keycode)) {
                    pressed_[keycode] = *key;
                    // Once a stop has been asked for, no new callback begins; one already running
                    // finishes.
                    if (on_press_ && !stopping_)
                        on_press_(*key);
                }
            } else {
                // A release reports the key its press reported, whatever the modifiers did since.
                std::optional<ListenerKey> key;
                if (const auto it = pressed_.find(keycode); it != pressed_.end()) {
                    key = it->second;
                    pressed_.erase(it);
                } else {
                    // A key that was down before the listener started has no entry, so its release
                    // is translated with the modifiers held now.
                    key = translate(keycode);
                }
                if (key && on_release_ && !stopping_)
                    on_release_(*key);
            }
        }
        XFreeEventData(display_, cookie);
    }

    std::optional<ListenerKey> translate(int keycode)
    {
        // A raw event carries neither modifiers nor layout group, so the current state is asked
        // for.
        XkbStateRec state {};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        // The symbol without modifiers (level 0) is tried for a name first: on a layout where
        // Shift turns Tab into another symbol, the key is still "tab".
        const KeySym base = XkbKeycodeToKeysym(display_, KeyCode(keycode), state.group, 0);
        if (const QString name = name_of(KEYS, base); !name.isEmpty())
            return ListenerKey::named(name, quint32(base));
        unsigned int consumed = 0;
        KeySym produced = NoSymbol;
        // The symbol with the modifiers applied; if the lookup fails or finds none, the unmodified
        // one takes its place.
        if (!XkbLookupKeySym(
                display_, KeyCode(keycode), XkbBuildCoreState(state.mods, state.group), &consumed, &produced) ||
            produced == NoSymbol)
            produced = base;
        // Catches a named symbol that the key carries only on a level reached with modifiers.
        if (const QString name = name_of(KEYS, produced); !name.isEmpty())
            return ListenerKey::named(name, quint32(produced));
        if (const QString character = character_of(produced); !character.isEmpty())
            return ListenerKey::of_character(character, quint32(produced));
        return std::nullopt;
    }

    void close_all()
    {
        // Runs only while no listener thread exists: after a failed start or after the join. The
        // members are reset, so a second call closes nothing twice.
        if (display_) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
        std::lock_guard lock(wake_mutex_);
        for (int &fd : wake_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    TableKeyboard keyboard_ {KEYS};
    Callback on_press_, on_release_;
    Display *display_ = nullptr;
    int xi_opcode_ = 0;
    // The read end and the write end of the pipe; -1 means not open.
    int wake_[2] = {-1, -1};
    std::mutex wake_mutex_;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
    std::mutex done_mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::map<int, ListenerKey> pressed_;
};

}  // namespace

std::unique_ptr<KeyboardListener> make_listener()
{
    return std::make_unique<X11Listener>();
}

}  // namespace pictrove::hotkeys
