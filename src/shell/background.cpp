/*
 * Runs each piece of work on its own thread and keeps a job entry for it until its end has been
 * handled on the owner's thread. start adds the entry, the thread's finished signal leads to
 * job_ended, and that removes it, runs the callback and emits finished. Cancelling only sets a
 * flag that the work has to check itself.
 */
#include "shell/background.h"

#include "core/logger.h"

#include <QDeadlineTimer>
#include <QThread>

namespace pictrove {

namespace {

std::atomic_int &thread_count()
{
    static std::atomic_int count {0};
    return count;
}

}  // namespace

int running_background_threads()
{
    return thread_count().load();
}

BackgroundWork::BackgroundWork(QObject *parent) : QObject(parent) { }

BackgroundWork::~BackgroundWork()
{
    cancel_all();
    wait(DESTRUCTION_WAIT_MS);
    for (const Job &job : std::as_const(jobs_)) {
        // Keeps job_ended from being called on an object that is being destroyed.
        job.thread->disconnect(this);
        if (job.thread->isFinished()) {
            delete job.thread;
        } else {
            // A QThread must not be destroyed while it runs: it deletes itself when it ends (if
            // an event loop is still there to do it).
            connect(job.thread, &QThread::finished, job.thread, &QObject::deleteLater);
        }
    }
}

void BackgroundWork::start(Kind kind, Work work, std::function<void()> done)
{
    // Shared with the thread, so the flag stays valid even if this object goes first.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    ++thread_count();
    QThread *thread = QThread::create([work = std::move(work), cancelled] {
        run_guarded([&] { work(*cancelled); });
        --thread_count();
    });
    jobs_.append({kind, thread, cancelled});
    connect(thread, &QThread::finished, this, [this, thread, done = std::move(done)] { job_ended(thread, done); });
    thread->start();
}

void BackgroundWork::job_ended(QThread *thread, const std::function<void()> &done)
{
    Kind kind = Kind::File;
    for (qsizetype i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].thread == thread) {
            kind = jobs_[i].kind;
            // Removed before the callback runs, so running() no longer counts this job there.
            jobs_.removeAt(i);
            break;
        }
    }
    thread->deleteLater();
    if (done)
        run_guarded(done);
    emit finished(kind);
}

int BackgroundWork::running(Kind kind) const
{
    int n = 0;
    for (const Job &job : jobs_)
        n += job.kind == kind ? 1 : 0;
    return n;
}

int BackgroundWork::running() const
{
    return int(jobs_.size());
}

void BackgroundWork::cancel(Kind kind)
{
    for (const Job &job : std::as_const(jobs_)) {
        if (job.kind == kind)
            job.cancelled->store(true);
    }
}

void BackgroundWork::cancel_all()
{
    for (const Job &job : std::as_const(jobs_))
        job.cancelled->store(true);
}

bool BackgroundWork::wait(int timeout_ms)
{
    // One deadline covers all threads: if the first takes 3000 of 5000 ms, the others share the
    // remaining 2000.
    const QDeadlineTimer deadline(timeout_ms);
    bool all = true;
    // The wait stands before "&&" so that every thread is waited for, even after one has timed
    // out.
    for (const Job &job : std::as_const(jobs_))
        all = job.thread->wait(deadline) && all;
    return all;
}

}  // namespace pictrove
