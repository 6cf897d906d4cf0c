#include "platform/NoticeQueue.h"

namespace ambrellis {

NoticeQueue::NoticeQueue(Scheduler& scheduler, std::function<bool()> iconPlaced, std::function<void(const Notice&)> show)
    : scheduler_(scheduler), iconPlaced_(std::move(iconPlaced)), show_(std::move(show))
{}

NoticeQueue::~NoticeQueue()
{
    scheduler_.cancel(shownTimer_);
    scheduler_.cancel(placementPoll_);
}

void NoticeQueue::enqueue(Notice notice)
{
    // The same notice twice in a row says nothing new.
    if (!queue_.empty() && queue_.back() == notice)
        return;
    queue_.push_back(std::move(notice));
    pump();
}

void NoticeQueue::shownNoticeEnded()
{
    if (!shownTimer_)
        return;
    scheduler_.cancel(shownTimer_);
    shownTimer_ = 0;
    pump();
}

void NoticeQueue::pump()
{
    if (shownTimer_ || queue_.empty() || placementPoll_)
        return;
    // Once placed, the icon keeps a place (a tray that restarts embeds it again).
    if (placementSeen_ || (iconPlaced_ && iconPlaced_())) {
        placementSeen_ = true;
        showFront();
        return;
    }
    waitedForPlacement_ = 0;
    placementPoll_ = scheduler_.scheduleRepeating(kPollInterval, [this] {
        waitedForPlacement_ += kPollInterval;
        const bool placed = iconPlaced_ && iconPlaced_();
        // Past the wait, a notice at the corner is better than none.
        if (!placed && waitedForPlacement_ < kPlacementWait - kPollInterval / 2)
            return;
        placementSeen_ = placed;
        scheduler_.cancel(placementPoll_);
        placementPoll_ = 0;
        showFront();
    });
}

void NoticeQueue::showFront()
{
    if (queue_.empty())
        return;
    const Notice notice = std::move(queue_.front());
    queue_.pop_front();
    shownTimer_ = scheduler_.schedule(kShownFor, [this] {
        shownTimer_ = 0;
        pump();
    });
    if (show_)
        show_(notice);
}

} // namespace ambrellis
