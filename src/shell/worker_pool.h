// A small pool of named worker threads that can be shut down without waiting: queued tasks are
// dropped, running ones finish on their threads, which then end on their own. Nothing here ever
// blocks the thread that owns the pool.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace pictrove {

class WorkerPool {
public:
    // Threads are started as tasks arrive, at most `max_threads`, named "<name>-1", "<name>-2", ...
    WorkerPool(QString name, int max_threads);
    // Shuts down; never waits.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Queues a task; false (and the task is dropped) once the pool is shut down.
    bool start(std::function<void()> task);
    // Drops the queued tasks and lets the threads end after their current task.
    void shutdown();
    bool is_shut_down() const;
    // Threads still running (for tests).
    int running_threads() const;

private:
    struct Queue;
    // A thread's loop: runs tasks until the pool is shut down.
    static void work(const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> queue_;
};

}  // namespace pictrove
