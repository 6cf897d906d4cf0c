#pragma once

#include "platform/Scheduler.h"
#include "platform/StatusItem.h"

#include <QString>

#include <deque>
#include <functional>

namespace ambrellis {

// The status item's notices, one at a time: a tray balloon shown while another is up
// replaces it, and one shown before the tray has placed the icon points at the screen's
// corner. A notice waits until the icon is placed (at most kPlacementWait, then it is
// shown anyway) and until the one before it has been up for kShownFor. Main thread.
class NoticeQueue final {
public:
    struct Notice {
        QString title;
        QString message;
        StatusItem::NotificationKind kind = StatusItem::NotificationKind::information;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    static constexpr double kShownFor = 10;      // seconds a notice stays up
    static constexpr double kPollInterval = 0.1; // how often placement is checked
    static constexpr double kPlacementWait = 5;  // how long a notice waits for it

    // `iconPlaced` answers whether the tray has given the icon its place on screen;
    // `show` puts a notice up for kShownFor.
    NoticeQueue(Scheduler& scheduler, std::function<bool()> iconPlaced, std::function<void(const Notice&)> show);
    ~NoticeQueue();
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    void enqueue(Notice notice);
    // The user dismissed the notice shown (clicked it): the next may follow at once.
    void shownNoticeEnded();
    std::size_t waiting() const { return queue_.size(); }

private:
    void pump();
    void showFront();

    Scheduler& scheduler_;
    std::function<bool()> iconPlaced_;
    std::function<void(const Notice&)> show_;
    std::deque<Notice> queue_;
    Scheduler::Token shownTimer_ = 0; // set while a notice is up
    Scheduler::Token placementPoll_ = 0;
    double waitedForPlacement_ = 0;
    bool placementSeen_ = false;
};

} // namespace ambrellis
