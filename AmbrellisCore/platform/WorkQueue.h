#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace ambrellis {

class Clock;

// A labelled dispatch queue. A serial queue runs one task at a time in submission
// order. A concurrent queue starts a new worker whenever every worker is busy, up to
// `maxWorkers`, so a task that blocks for a long time (a slow Accessibility read)
// does not starve the tasks queued after it; idle workers are reused. A worker idle
// for `idleSeconds` (on `clock`, the system's unless given) ends; the next task
// starts one again.
class WorkQueue {
public:
    enum class Kind { serial, concurrent };

    static constexpr double defaultIdleSeconds = 5;

    WorkQueue(QString label, Kind kind, std::size_t maxWorkers = 256, double idleSeconds = defaultIdleSeconds,
              const Clock* clock = nullptr);
    ~WorkQueue(); // runs what is queued, then joins the workers
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    const QString& label() const { return label_; }
    Kind kind() const { return kind_; }

    void async(std::function<void()> task);

    // Runs fn on the queue; the future resolves with its result.
    template <class F>
    auto submit(F fn) -> QFuture<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        async([promise, fn = std::move(fn)]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                promise->addResult(fn());
            }
            promise->finish();
        });
        return future;
    }

    // Blocks until every task submitted so far has finished (tests, shutdown).
    void drain();

    // The workers alive now (retired ones not counted).
    std::size_t workerCount() const;
    // The workers waiting for a task now (each counts its idle time from when it began).
    std::size_t idleWorkerCount() const;

private:
    void workerLoop();
    // Waits for a task or the end; false when the worker stayed idle too long.
    bool waitForTask(std::unique_lock<std::mutex>& lock);
    void retire();

    const QString label_;
    const Kind kind_;
    const std::size_t maxWorkers_;
    const double idleSeconds_;
    const Clock* const clock_; // null: the steady clock, waited on without polling
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> retired_; // ended on their own; joined by the next start or the destructor
    std::size_t idleWorkers_ = 0;
    std::size_t signalled_ = 0; // idle workers woken for a task but not yet running it
    std::size_t running_ = 0;
    bool stopping_ = false;
};

} // namespace ambrellis
