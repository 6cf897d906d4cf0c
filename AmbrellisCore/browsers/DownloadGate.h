#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace ambrellis {

// A counting gate served strictly first in, first out. A caller that finds no free
// permit is queued; a release hands the permit straight to the oldest waiter.
// Thread-safe; callbacks run outside the gate's lock, on the thread that acquired
// (a free permit) or released (a handed-over one), so they should only hand work on.
class DownloadGate {
public:
    explicit DownloadGate(int permits = 4) : permits_(permits) {}
    DownloadGate(const DownloadGate&) = delete;
    DownloadGate& operator=(const DownloadGate&) = delete;

    // Calls `granted` once the caller holds a permit.
    void acquire(std::function<void()> granted);
    // Returns a permit (or passes it to the oldest waiter).
    void release();

    int permits() const;
    int waiterCount() const;

private:
    mutable std::mutex mutex_;
    int permits_;
    std::deque<std::function<void()>> waiters_;
};

} // namespace ambrellis
