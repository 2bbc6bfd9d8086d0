// Work on threads of their own that the window keeps track of: uploads, text recognition, the
// file writes of the capture workflow and the preference exchanges. Quitting can wait for them a bounded time and stop
// them, so that no thread outlives the application and runs into the static destruction of the
// process.
#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace pictrove {

class BackgroundWork : public QObject {
    Q_OBJECT

public:
    enum class Kind { Upload, Recognition, File, Sync, Settings };
    // The work gets a flag that is set when it should stop early.
    using Work = std::function<void(const std::atomic_bool &cancelled)>;

    // The longest the destructor waits for threads that still run.
    static constexpr int DESTRUCTION_WAIT_MS = 5000;

    explicit BackgroundWork(QObject *parent = nullptr);
    // Cancels everything and waits up to DESTRUCTION_WAIT_MS; a thread that still runs then is
    // left to end on its own (running_background_threads() tells).
    ~BackgroundWork() override;

    // Runs `work` on a thread of its own; `done` runs afterwards on this object's thread, unless
    // this object is gone by then.
    void start(Kind kind, Work work, std::function<void()> done = {});

    int running(Kind kind) const;
    int running() const;
    void cancel(Kind kind);
    void cancel_all();
    // Waits up to `timeout_ms` for every thread to end; true when none runs any more.
    bool wait(int timeout_ms);

signals:
    // A thread of that kind ended and its `done` has run.
    void finished(BackgroundWork::Kind kind);

private:
    struct Job {
        Kind kind;
        QThread *thread;
        std::shared_ptr<std::atomic_bool> cancelled;
    };
    void job_ended(QThread *thread, const std::function<void()> &done);

    QList<Job> jobs_;
};

// Threads started by any BackgroundWork in this process that have not ended yet.
int running_background_threads();

}  // namespace pictrove
