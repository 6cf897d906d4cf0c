/*
 * A permit is either counted or passed on: release raises permits_ only when nobody waits, so the
 * count stays at zero or below while callbacks are queued.
 */
#include "browsers/DownloadGate.h"

namespace ambrellis {

void DownloadGate::acquire(std::function<void()> granted)
{
    {
        std::lock_guard lock(mutex_);
        if (permits_ <= 0) {
            waiters_.push_back(std::move(granted));
            return;
        }
        --permits_;
    }
    granted();
}

void DownloadGate::release()
{
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++permits_;
            return;
        }
        // Moved out under the lock and called after it, so the callback may itself acquire or
        // release.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();
}

int DownloadGate::permits() const
{
    std::lock_guard lock(mutex_);
    return permits_;
}

int DownloadGate::waiterCount() const
{
    std::lock_guard lock(mutex_);
    return int(waiters_.size());
}

} // namespace ambrellis
