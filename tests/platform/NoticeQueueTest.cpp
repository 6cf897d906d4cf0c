/*
 * Checks a queue that shows notices one at a time, once the tray icon has its place or a waiting
 * limit has run out. The queue learns of the place by asking a predicate and shows a notice
 * through a callback, which here records the time and title. All time comes from a manual
 * scheduler, so a test moves it forward in steps and nothing really waits.
 */
#include "platform/NoticeQueue.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ambrellis;

namespace {

// The queue comes last because it is built from the scheduler and its callbacks use the other
// members; it is also destroyed first, while they still exist. The callbacks hold this object's
// address, so a Tray must stay where it was made.
struct Tray {
    ManualScheduler scheduler;
    bool placed = false;
    std::vector<std::pair<double, QString>> shown; // when, title
    NoticeQueue queue{scheduler, [this] { return placed; },
                      [this](const NoticeQueue::Notice& n) { shown.emplace_back(scheduler.now(), n.title); }};
};

NoticeQueue::Notice notice(const char* title)
{
    return {QString::fromLatin1(title), QStringLiteral("text"), StatusItem::NotificationKind::information};
}

} // namespace

// A notice shown before the tray has embedded the icon points at the screen's corner;
// it waits for the icon's place, and a second notice waits until the first has been up
// for its time, so a balloon never replaces the one before it.
TEST(NoticeQueue, WaitsForTheIconsPlaceThenShowsOneAfterTheOther)
{
    Tray tray;
    tray.queue.enqueue(notice("Ambrellis settings were reset"));
    tray.queue.enqueue(notice("Ambrellis is running"));
    tray.scheduler.advance(1.0);
    EXPECT_TRUE(tray.shown.empty()) << "not before the icon has its place";
    tray.placed = true;
    // Setting the flag tells the queue nothing; it finds out at its next poll, so one interval is
    // enough.
    tray.scheduler.advance(NoticeQueue::kPollInterval);
    ASSERT_EQ(tray.shown.size(), 1u);
    EXPECT_EQ(tray.shown[0].second, QStringLiteral("Ambrellis settings were reset"));
    const double first = tray.shown[0].first;
    // The two steps fall half a second before and half a second after the first notice's time runs
    // out, so the second must appear between them.
    tray.scheduler.advance(NoticeQueue::kShownFor - 0.5);
    EXPECT_EQ(tray.shown.size(), 1u) << "the first is still up";
    tray.scheduler.advance(1.0);
    ASSERT_EQ(tray.shown.size(), 2u);
    EXPECT_EQ(tray.shown[1].second, QStringLiteral("Ambrellis is running"));
    EXPECT_NEAR(tray.shown[1].first - first, NoticeQueue::kShownFor, 1e-9);
    EXPECT_EQ(tray.scheduler.pendingCount(), 1u) << "only the second's time is left";
}

TEST(NoticeQueue, ClickedNoticeLetsTheNextFollowAndAnUnplacedIconWaitsOnlySoLong)
{
    const struct {
        const char* what;
        bool placed;
        double firstShownAt;
    } cases[] = {
        {"placed at once", true, 0},
        {"never placed", false, NoticeQueue::kPlacementWait},
    };
    for (const auto& c : cases) {
        Tray tray;
        tray.placed = c.placed;
        tray.queue.enqueue(notice("one"));
        tray.queue.enqueue(notice("two"));
        // Just past the placement limit. The placed tray showed "one" at time 0 and the other at
        // kPlacementWait; in the first case "two" must still be waiting, so this step has to stay
        // shorter than kShownFor.
        tray.scheduler.advance(NoticeQueue::kPlacementWait + 0.01);
        ASSERT_EQ(tray.shown.size(), 1u) << c.what;
        EXPECT_NEAR(tray.shown[0].first, c.firstShownAt, 1e-6) << c.what;
        tray.queue.shownNoticeEnded();
        if (c.placed) {
            ASSERT_EQ(tray.shown.size(), 2u) << c.what << ": a click ends the first";
        } else {
            // With the icon still unplaced, the next notice may have to wait for its place as
            // well, so a further full limit is allowed before it must be up.
            tray.scheduler.advance(NoticeQueue::kPlacementWait + 0.01);
            ASSERT_EQ(tray.shown.size(), 2u) << c.what;
        }
        EXPECT_EQ(tray.shown[1].second, QStringLiteral("two"));
    }
}
