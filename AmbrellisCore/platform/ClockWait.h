#pragma once

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ambrellis {

// Waits on `cv` until `done()` holds or `clock` reaches `deadlineNanoseconds` (its
// monotonic uptime). The clock is read again every couple of milliseconds, so a
// manual clock that another thread advances ends the wait promptly. Answers done().
template <class Done>
bool waitUntilUptime(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Clock& clock,
                     quint64 deadlineNanoseconds, Done done)
{
    constexpr quint64 recheckNanoseconds = 2'000'000;
    while (!done()) {
        const quint64 now = clock.uptimeNanoseconds();
        if (now >= deadlineNanoseconds)
            return false;
        const quint64 slice = std::min(deadlineNanoseconds - now, recheckNanoseconds);
        cv.wait_for(lock, std::chrono::nanoseconds(slice));
    }
    return true;
}

} // namespace ambrellis
