/*
 * Runs queued tasks on worker threads that start on demand and end after idling. async queues a
 * task, then wakes a waiting worker or starts one if the limit allows; workers loop, taking the
 * front task and running it with the mutex released. That mutex guards the queue, the thread lists
 * and the counters. A worker that times out moves its own handle to retired_, for a later async or
 * the destructor to join.
 */
#include "platform/WorkQueue.h"

#include "platform/Clock.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace ambrellis {

// A SystemClock is stored as null, so workers sleep out the idle time instead of polling. A serial
// queue gets one worker whatever maxWorkers says, and zero is raised to one.
WorkQueue::WorkQueue(QString label, Kind kind, std::size_t maxWorkers, double idleSeconds, const Clock* clock)
    : label_(std::move(label)), kind_(kind),
      maxWorkers_(kind == Kind::serial ? 1 : std::max<std::size_t>(1, maxWorkers)),
      idleSeconds_(std::clamp(idleSeconds, 0.0, 86'400.0)),
      clock_(clock && !dynamic_cast<const SystemClock*>(clock) ? clock : nullptr)
{}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Once stopping, no worker retires: the lists stay as they are.
    for (auto& t : workers_)
        t.join();
    for (auto& t : retired_)
        t.join();
}

void WorkQueue::async(std::function<void()> task)
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(retired_);
        tasks_.push_back(std::move(task));
        // Idle workers already signalled for earlier tasks are spoken for.
        if (idleWorkers_ > signalled_) {
            // With two workers idle, two quick tasks raise signalled_ to 2; a third finds 2 > 2
            // false and starts a worker if the limit allows.
            ++signalled_;
            wake_.notify_one();
        } else {
            if (workers_.size() < maxWorkers_) {
                workers_.emplace_back([this] { workerLoop(); });
                const QByteArray name = label_.right(15).toUtf8();
                pthread_setname_np(workers_.back().native_handle(), name.constData());
            }
            wake_.notify_one();
        }
    }
    // They have left their loop; only their thread's own teardown remains.
    for (auto& t : ended)
        t.join();
}

bool WorkQueue::waitForTask(std::unique_lock<std::mutex>& lock)
{
    const auto ready = [this] { return stopping_ || !tasks_.empty(); };
    if (!clock_)
        return wake_.wait_for(lock, std::chrono::duration<double>(idleSeconds_), ready);
    // A clock of the caller's (a test's manual one) is read again every 10 ms.
    const quint64 deadline = clock_->uptimeNanoseconds() + quint64(idleSeconds_ * 1e9);
    while (!ready()) {
        if (clock_->uptimeNanoseconds() >= deadline)
            return false;
        wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void WorkQueue::retire()
{
    const auto self = std::find_if(workers_.begin(), workers_.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (self == workers_.end())
        return;
    // A thread cannot join itself, and destroying a joinable std::thread terminates the program,
    // so the handle moves out before the erase.
    retired_.push_back(std::move(*self));
    workers_.erase(self);
}

void WorkQueue::workerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        const bool woken = waitForTask(lock);
        --idleWorkers_;
        if (signalled_ > 0)
            --signalled_;
        signalled_ = std::min(signalled_, idleWorkers_);
        if (tasks_.empty()) {
            if (stopping_)
                return;
            if (!woken) {
                retire();
                return;
            }
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lock.unlock();
        task();
        // Captures are destroyed outside the lock, so their destructors may call async, and before
        // running_ drops, so drain waits for them too.
        task = nullptr;
        lock.lock();
        --running_;
        if (running_ == 0 && tasks_.empty())
            idle_.notify_all();
    }
}

void WorkQueue::drain()
{
    std::unique_lock lock(mutex_);
    // A task must not drain its own queue: it keeps running_ above zero, so the wait would never
    // end.
    idle_.wait(lock, [this] { return running_ == 0 && tasks_.empty(); });
}

std::size_t WorkQueue::workerCount() const
{
    std::lock_guard lock(mutex_);
    return workers_.size();
}

std::size_t WorkQueue::idleWorkerCount() const
{
    std::lock_guard lock(mutex_);
    return idleWorkers_;
}

} // namespace ambrellis
