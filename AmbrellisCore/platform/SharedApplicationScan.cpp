/*
 * Runs one scan of the source at a time, with the mutex released, while other callers wait and
 * then loop back to take the stored result. The loop matters after a stopped scan: it stores
 * nothing new, so one of the waiters becomes the next to scan.
 */
#include "platform/SharedApplicationScan.h"

namespace ambrellis {

SharedApplicationScan::SharedApplicationScan(std::shared_ptr<const InstalledApplicationSource> source,
                                             const Clock& clock, double reuseSeconds)
    : source_(std::move(source)), clock_(clock), reuseSeconds_(reuseSeconds)
{}

InstalledApplicationScan SharedApplicationScan::scan() const { return scan(std::stop_token()); }

InstalledApplicationScan SharedApplicationScan::scan(std::stop_token stop) const
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Age counts from the scan's end, limit included: one that ended at 100 s with 5 s of
        // reuse serves callers through 105 s.
        if (last_ && clock_.uptimeSeconds() - lastEnded_ <= reuseSeconds_)
            return *last_;
        if (!running_)
            break;
        // Another reader's scan is under way: its result is this one's too.
        if (!finished_.wait(lock, stop, [this] { return !running_; }))
            return {}; // stopped while waiting
    }
    running_ = true;
    ++scansMade_;
    lock.unlock();
    InstalledApplicationScan result = source_->scan(stop);
    lock.lock();
    running_ = false;
    if (!stop.stop_requested()) {
        last_ = result;
        lastEnded_ = clock_.uptimeSeconds();
    }
    finished_.notify_all();
    return result;
}

int SharedApplicationScan::scansMade() const
{
    std::lock_guard lock(mutex_);
    return scansMade_;
}

} // namespace ambrellis
