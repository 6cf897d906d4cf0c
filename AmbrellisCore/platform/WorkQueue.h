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

// A labelled dispatch queue. A serial queue runs one task at a time in submission
// order. A concurrent queue starts a new worker whenever every worker is busy, so a
// task that blocks for a long time (a slow Accessibility read) never starves the
// tasks queued after it; idle workers are reused.
class WorkQueue {
public:
    enum class Kind { serial, concurrent };

    WorkQueue(QString label, Kind kind, std::size_t maxWorkers = 256);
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

    std::size_t workerCount() const;

private:
    void workerLoop();

    const QString label_;
    const Kind kind_;
    const std::size_t maxWorkers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idleWorkers_ = 0;
    std::size_t signalled_ = 0; // idle workers woken for a task but not yet running it
    std::size_t running_ = 0;
    bool stopping_ = false;
};

} // namespace ambrellis
