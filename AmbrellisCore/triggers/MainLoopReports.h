#pragma once

#include "platform/Scheduler.h"

#include <deque>
#include <functional>
#include <memory>

namespace ambrellis {

// Reports handed to the main loop in the order they were made. Input callbacks must
// return quickly, so they queue their reports here; one scheduled drain runs them all
// in order, so a release is never overtaken by its press whatever order the
// scheduler keeps. Reports still queued when the owner goes away are dropped.
class MainLoopReports final {
public:
    explicit MainLoopReports(Scheduler& scheduler) : scheduler_(scheduler), alive_(std::make_shared<char>()) {}
    ~MainLoopReports() { scheduler_.cancel(scheduledDrain_); }
    MainLoopReports(const MainLoopReports&) = delete;
    MainLoopReports& operator=(const MainLoopReports&) = delete;

    void post(std::function<void()> report)
    {
        queue_.push_back(std::move(report));
        if (scheduledDrain_ != 0)
            return;
        std::weak_ptr<char> alive = alive_;
        scheduledDrain_ = scheduler_.post([this, alive] {
            if (alive.expired())
                return;
            scheduledDrain_ = 0;
            drain();
        });
    }

    // Runs every queued report now, oldest first, for a caller that already runs on
    // the main loop and must report after what is queued.
    void drain()
    {
        if (draining_)
            return; // a report that reports again: the outer loop picks it up
        draining_ = true;
        std::weak_ptr<char> alive = alive_;
        while (!queue_.empty()) {
            std::function<void()> report = std::move(queue_.front());
            queue_.pop_front();
            report();
            if (alive.expired())
                return; // a report destroyed the owner
        }
        draining_ = false;
    }

    bool isEmpty() const { return queue_.empty(); }

private:
    Scheduler& scheduler_;
    std::shared_ptr<char> alive_;
    std::deque<std::function<void()>> queue_;
    Scheduler::Token scheduledDrain_ = 0;
    bool draining_ = false;
};

} // namespace ambrellis
