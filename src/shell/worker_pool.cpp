/*
 * Runs queued functions on a limited number of QThreads. The state sits in a Queue shared by the
 * pool and its threads, so it outlives the pool while a thread still uses it. start() appends a
 * task, then wakes an idle thread, adds one below the limit, or leaves the task to the busy ones.
 * work() takes tasks from the front under the mutex and runs them without it.
 */
#include "shell/worker_pool.h"

#include "core/logger.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace pictrove {

struct WorkerPool::Queue {
    QString name;
    int max_threads = 1;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool shut_down = false;
    int threads = 0;
    int idle = 0;
    // Only ever grows, so thread names are not reused.
    int started = 0;
};

WorkerPool::WorkerPool(QString name, int max_threads) : queue_(std::make_shared<Queue>())
{
    queue_->name = std::move(name);
    // Zero or a negative limit becomes one, otherwise no task would ever run.
    queue_->max_threads = std::max(1, max_threads);
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

bool WorkerPool::start(std::function<void()> task)
{
    std::unique_lock lock(queue_->mutex);
    if (queue_->shut_down)
        return false;
    queue_->tasks.push_back(std::move(task));
    if (queue_->idle > 0) {
        queue_->wake.notify_one();
        return true;
    }
    if (queue_->threads >= queue_->max_threads)
        return true;
    // Counted under the lock, before the thread exists, so that simultaneous calls cannot exceed
    // the limit.
    ++queue_->threads;
    const QString thread_name = QStringLiteral("%1-%2").arg(queue_->name).arg(++queue_->started);
    lock.unlock();
    // The thread keeps the queue alive, never the pool; its QThread object goes once it ended.
    QThread *thread = QThread::create([queue = queue_] { work(queue); });
    thread->setObjectName(thread_name);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

void WorkerPool::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->shut_down = true;
        dropped.swap(queue_->tasks);
        queue_->wake.notify_all();
    }
    // `dropped` releases what the tasks held here, outside the lock.
}

bool WorkerPool::is_shut_down() const
{
    std::lock_guard lock(queue_->mutex);
    return queue_->shut_down;
}

int WorkerPool::running_threads() const
{
    std::lock_guard lock(queue_->mutex);
    return queue_->threads;
}

void WorkerPool::work(const std::shared_ptr<Queue> &queue)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queue->mutex);
            ++queue->idle;
            queue->wake.wait(lock, [&] { return queue->shut_down || !queue->tasks.empty(); });
            --queue->idle;
            // Tested before the queue is read, so shutdown wins over remaining tasks.
            if (queue->shut_down) {
                --queue->threads;
                return;
            }
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        run_guarded(task);
    }
}

}  // namespace pictrove
