#include "platform/WorkQueue.h"

#include <pthread.h>

namespace ambrellis {

WorkQueue::WorkQueue(QString label, Kind kind, std::size_t maxWorkers)
    : label_(std::move(label)), kind_(kind), maxWorkers_(kind == Kind::serial ? 1 : std::max<std::size_t>(1, maxWorkers))
{
}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void WorkQueue::async(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Idle workers already signalled for earlier tasks are spoken for.
    if (idleWorkers_ > signalled_) {
        ++signalled_;
        wake_.notify_one();
        return;
    }
    if (workers_.size() < maxWorkers_) {
        workers_.emplace_back([this] { workerLoop(); });
        const QByteArray name = label_.right(15).toUtf8();
        pthread_setname_np(workers_.back().native_handle(), name.constData());
    }
    wake_.notify_one();
}

void WorkQueue::workerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idleWorkers_;
        if (signalled_ > 0)
            --signalled_;
        if (tasks_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lock.unlock();
        task();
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
    idle_.wait(lock, [this] { return running_ == 0 && tasks_.empty(); });
}

std::size_t WorkQueue::workerCount() const
{
    std::lock_guard lock(mutex_);
    return workers_.size();
}

} // namespace ambrellis
