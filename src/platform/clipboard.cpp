/*
 * Copies text and images through Qt's clipboard first and through the platform's fallbacks second.
 * The Qt step sets the content, lets pending events run and reads the clipboard back. When that
 * succeeds the copy counts as done and the fallback is handed to in_background(), its result
 * ignored; otherwise the fallback's own result decides. Where the platform allows other threads,
 * background fallbacks go through one queue shared by the whole process, and wait_for_fallbacks()
 * gives them time to finish.
 */
#include "platform/clipboard.h"

#include "platform/platform.h"

#include "core/logger.h"
#include "core/png_writer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pictrove {

namespace {

Logger logger()
{
    return get_logger(QStringLiteral("clipboard"));
}

// False without an application object and also for a plain QCoreApplication; Qt's clipboard needs
// the GUI kind.
bool have_gui_application()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// The fallbacks handed to the background, run one at a time in the order they came, so that
// the last copy is the one that stays on the clipboard.
class FallbackQueue {
public:
    static FallbackQueue &instance()
    {
        // Never destroyed: a copy may still be handed over while the process ends.
        static auto *queue = new FallbackQueue;
        return *queue;
    }

    void push(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        // The worker starts with the first task. The test is made under the lock, so two callers
        // pushing at once cannot both start one.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    bool wait(int timeout_ms, bool stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Idle means nothing queued and nothing running. A time-out of zero or less just reports
        // the present state.
        const bool idle = idle_.wait_for(
            lock, std::chrono::milliseconds(std::max(0, timeout_ms)), [this] { return tasks_.empty() && !busy_; });
        if (!stop || !thread_.joinable())
            return idle;
        // Set under the same lock as the idle test, so no task can slip in between the two.
        stopping_ = true;
        wake_.notify_all();
        // Moved out so that thread_ is no longer joinable and a later push() starts a new worker.
        std::thread thread = std::move(thread_);
        // The worker needs the lock to wake up and see stopping_; joining while holding it would
        // deadlock.
        lock.unlock();
        if (idle)
            thread.join();
        else
            thread.detach();  // still inside a fallback with its own time-out; the caller knows
        lock.lock();
        stopping_ = false;
        return idle;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The condition is tested before sleeping, so a task pushed before the worker got here
            // is not missed.
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Reached only when stopping. With tasks still queued the worker goes on and leaves
            // once the queue is empty.
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Once the last task is taken the queue is empty although its work is not done; busy_
            // keeps wait() from reporting idle then.
            busy_ = true;
            // Unlocked during the task, so that push() and the time-out in wait() are not held up
            // by a slow fallback.
            lock.unlock();
            run_guarded(task);
            lock.lock();
            busy_ = false;
            if (tasks_.empty())
                idle_.notify_all();
            if (stopping_ && tasks_.empty())
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
    bool busy_ = false;
    bool stopping_ = false;
};

// Runs a fallback in the background where the platform allows it, else at once.
void in_background(std::function<void()> task)
{
    // In the other branch the task has already ended when this function returns, so the caller
    // waits for it.
    if (platform::CLIPBOARD_FALLBACKS_ANY_THREAD)
        FallbackQueue::instance().push(std::move(task));
    else
        run_guarded(task);
}

// Turns a std::exception from the fallback into false, so that callers have one kind of failure to
// handle.
bool call_guarded(const std::function<bool(const QString &)> &fallback, const QString &text)
{
    try {
        return fallback(text);
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

ClipboardManager::Backend ClipboardManager::default_backend()
{
    Backend backend;
    backend.read_text = [](QClipboard::Mode mode) { return QGuiApplication::clipboard()->text(mode); };
    backend.read_image = [] { return QGuiApplication::clipboard()->image(QClipboard::Clipboard); };
    backend.text_fallback = [](const QString &text) { return platform::clipboard_fallback(text); };
    backend.image_fallback = [](const QByteArray &png) { return platform::image_clipboard_fallback(png); };
    backend.image_fallback_usable = [] { return platform::image_clipboard_fallback_usable(); };
    return backend;
}

ClipboardManager::ClipboardManager() : backend_(default_backend()) { }

ClipboardManager::ClipboardManager(Backend backend) : backend_(std::move(backend))
{
    // Fills in only the functions left empty, so a caller can replace a single one and keep the
    // real clipboard for the rest.
    Backend defaults = default_backend();
    if (!backend_.read_text)
        backend_.read_text = std::move(defaults.read_text);
    if (!backend_.read_image)
        backend_.read_image = std::move(defaults.read_image);
    if (!backend_.text_fallback)
        backend_.text_fallback = std::move(defaults.text_fallback);
    if (!backend_.image_fallback)
        backend_.image_fallback = std::move(defaults.image_fallback);
    if (!backend_.image_fallback_usable)
        backend_.image_fallback_usable = std::move(defaults.image_fallback_usable);
}

namespace {

// Qt's part of a text copy: set, let Qt deliver, read back. True when Qt's clipboard kept it.
bool set_qt_text(const ClipboardManager::Backend &backend, const QString &text)
{
    const Logger log = logger();
    try {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(text, QClipboard::Clipboard);
        // The selection is the second clipboard of X11, pasted with the middle mouse button; other
        // systems may lack it.
        if (clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
        // Other pending events are handled here as well, so slots of the program can run before
        // this call returns.
        QCoreApplication::processEvents();
        const QString retrieved = backend.read_text(QClipboard::Clipboard);
        // Setting text reports no result, so reading it back is the only test. Any difference
        // counts as failure and leads to the fallback.
        if (retrieved == text) {
            log.info(QStringLiteral("Clipboard set via QApplication: ") + text);
            return true;
        }
        log.debug(QStringLiteral("QApplication clipboard verification failed (expected '%1', got '%2')")
                      .arg(text, retrieved));
    } catch (const std::exception &e) {
        log.debug(QStringLiteral("QApplication clipboard failed: ") + QString::fromUtf8(e.what()));
    }
    return false;
}

}  // namespace

bool ClipboardManager::set_clipboard(const QString &text, bool use_qt_clipboard) const
{
    if (use_qt_clipboard && have_gui_application() && set_qt_text(backend_, text)) {
        // Also into the desktop's clipboard service or tools, so that the text outlives this
        // program and reaches every clipboard the desktop keeps; its result does not matter.
        in_background([fallback = backend_.text_fallback, text] { call_guarded(fallback, text); });
        return true;
    }
    // Here the fallback runs on the calling thread, because its result is the return value.
    return call_guarded(backend_.text_fallback, text);
}

void ClipboardManager::set_clipboard_async(
    const QString &text, QObject *context, std::function<void(bool copied)> done) const
{
    if (have_gui_application() && set_qt_text(backend_, text)) {
        in_background([fallback = backend_.text_fallback, text] { call_guarded(fallback, text); });
        // On this path done runs before the function returns; on the one below it comes later,
        // through the event loop.
        done(true);
        return;
    }
    // Tracks the context without owning it. If it is null or has been deleted by the time the
    // fallback ends, done is not called.
    QPointer<QObject> receiver(context);
    in_background([fallback = backend_.text_fallback, text, receiver, done = std::move(done)] {
        const bool copied = call_guarded(fallback, text);
        // Queued so that done runs in the thread of the receiver and not in the worker.
        if (receiver)
            QMetaObject::invokeMethod(
                receiver.data(), [done, copied] { done(copied); }, Qt::QueuedConnection);
    });
}

bool ClipboardManager::set_image(const QImage &image) const
{
    const Logger log = logger();
    bool copied = false;
    if (have_gui_application()) {
        try {
            QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
            QCoreApplication::processEvents();
            // Only the presence of an image is checked; the pixels are not compared.
            copied = !backend_.read_image().isNull();
        } catch (const std::exception &e) {
            log.debug(QStringLiteral("Bild in die Qt-Zwischenablage fehlgeschlagen: ") + QString::fromUtf8(e.what()));
        }
    }
    // Tried after a Qt success as well: under Wayland only wl-copy keeps the image available
    // without focus and after the program ends.
    bool usable = false;
    try {
        // A null image has nothing to encode, so the fallback is not even asked whether it is
        // usable.
        usable = !image.isNull() && backend_.image_fallback_usable();
    } catch (const std::exception &) { }
    if (usable) {
        // Encoding happens inside the task, so after a Qt success the PNG work can also leave the
        // calling thread. The captured QImage shares its pixel data, which makes the capture
        // cheap.
        auto hand_over = [fallback = backend_.image_fallback, image] {
            try {
                const QByteArray png = encode_png(image);
                return !png.isEmpty() && fallback(png);
            } catch (const std::exception &) {
                return false;
            }
        };
        // After a Qt success the outcome is already settled and the hand-over can wait. Otherwise
        // it runs now, since its result decides what is returned.
        if (copied)
            in_background([hand_over] { hand_over(); });
        else
            copied = hand_over();
    }
    log.info(copied ? QStringLiteral("Bild in die Zwischenablage kopiert")
                    : QStringLiteral("Bild nicht in die Zwischenablage gekommen"));
    return copied;
}

// Covers the fallbacks of all managers, as they share one queue. Where fallbacks run at once the
// queue stays empty and the result is true without waiting.
bool ClipboardManager::wait_for_fallbacks(int timeout_ms, bool stop)
{
    return FallbackQueue::instance().wait(timeout_ms, stop);
}

}  // namespace pictrove
