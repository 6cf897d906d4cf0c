/*
 * Checks how a WindowPlacement waits for a window to leave full screen before placing it, and how
 * it follows the frame a placed window really takes. Time comes from a manual clock moved by the
 * scheduler, so waits, deadlines and the window's scripted behaviour unfold only as a test
 * advances it. Frames come back through a callback into the fixture's list, and later changes
 * reach the placement through notifications the test delivers by hand. Pending work and live
 * observers are counted as well, to show that an ended wait or follow leaves nothing behind.
 */
#include "controller/WindowPlacement.h"

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace ambrellis::test {
namespace {

// A window whose full-screen state is a script of the monotonic clock: it reports
// full screen until `leavesAt` and stops answering from `silentFrom` (uptime seconds).
class ScriptedWindow final : public AXElement {
public:
    ScriptedWindow(const Clock& clock, Rect at) : frame(at), clock_(clock) {}

    // Both times are absolute uptimes and not delays. Infinity means never, so by default a window
    // stays full screen and keeps answering.
    double leavesAt = std::numeric_limits<double>::infinity();
    double silentFrom = std::numeric_limits<double>::infinity();
    Rect frame;
    std::vector<bool> fullScreenWrites;

    AXAttributeResult attributeValue(const QString& attribute) const override
    {
        // Silence is tested before the attribute's name because it covers every attribute. At
        // exactly silentFrom the window is already silent, and at exactly leavesAt it is already
        // out of full screen.
        if (clock_.uptimeSeconds() >= silentFrom)
            return AXError::cannotComplete;
        if (attribute == QLatin1String("AXFullScreen"))
            return AXAttributeValue(clock_.uptimeSeconds() < leavesAt);
        if (attribute == QLatin1String("AXPosition"))
            return AXAttributeValue(frame.origin);
        if (attribute == QLatin1String("AXSize"))
            return AXAttributeValue(frame.size);
        return AXError::attributeUnsupported;
    }
    AXError setAttributeValue(const QString& attribute, const AXAttributeValue& value) override
    {
        if (attribute != QLatin1String("AXFullScreen"))
            return AXError::attributeUnsupported;
        // The write is accepted and noted but changes nothing, since leaving depends on leavesAt
        // alone. That lets a test have a request that is accepted and never carried out. Writes
        // succeed even after silentFrom.
        fullScreenWrites.push_back(std::get<bool>(value));
        return AXError::success;
    }
    AXError performAction(const QString&) override { return AXError::actionUnsupported; }
    std::optional<ProcessID> processID() const override { return std::nullopt; }

private:
    const Clock& clock_;
};

// Observers whose notifications the test delivers; registrations fail when refused.
class ObservedAccessibility final : public Accessibility {
public:
    // Looked at on each registration, so it has to be set before the follow that should be
    // refused.
    bool refuse = false;
    std::vector<QString> registered;

    AXElementRef applicationElement(ProcessID) override { return nullptr; }
    bool isProcessTrusted() const override { return true; }
    bool isProcessTrustedWithPrompt(bool) override { return true; }
    std::unique_ptr<AXObserver> createObserver(ProcessID, AXObserver::Callback callback) override
    {
        return std::make_unique<Observer>(*this, std::move(callback));
    }
    // What a window manager applying the request late does: tells every live observer.
    void deliver(const AXElementRef& element)
    {
        // A callback may end a follow and so destroy its observer, which erases itself from the
        // live list. Walking a copy keeps this loop's iterators valid.
        const std::vector<Observer*> now = live_;
        for (Observer* observer : now)
            observer->callback(element, QStringLiteral("AXMoved"));
    }
    std::size_t liveObservers() const { return live_.size(); }

protected:
    LookupResolution resolveWindowNumberLookup() override { return {}; }

private:
    // Lists itself with its owner when built and takes itself off when destroyed, so the live
    // count tells how many observers are still held, not how many notifications were registered.
    // The owner has to outlive it, because the destructor writes to the owner's list.
    class Observer final : public AXObserver {
    public:
        Observer(ObservedAccessibility& owner, Callback c) : owner_(owner), callback(std::move(c))
        {
            owner_.live_.push_back(this);
        }
        ~Observer() override { std::erase(owner_.live_, this); }
        AXError addNotification(const AXElementRef&, const QString& notification) override
        {
            // The refusal comes at registration and not at creation, so the placement already
            // holds an observer that it must let go again.
            if (owner_.refuse)
                return AXError::cannotComplete;
            owner_.registered.push_back(notification);
            return AXError::success;
        }
        // Delivery goes by the live list, so removing a notification does not silence an observer
        // here; destroying it does.
        AXError removeNotification(const AXElementRef&, const QString&) override { return AXError::success; }

        ObservedAccessibility& owner_;
        Callback callback;
    };
    std::vector<Observer*> live_;
};

class WindowPlacementTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The scheduler is given a bare pointer to the clock, so the clock is declared before it and
    // has to stay alive as long as it is used.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock.get());
    std::shared_ptr<ObservedAccessibility> accessibility = std::make_shared<ObservedAccessibility>();
    std::vector<std::pair<Rect, WindowID>> frames; // as handed on
    // Built from the members above, and its callback appends to the frames list, so it has to come
    // after them.
    std::shared_ptr<WindowPlacement> placement = make(accessibility);
    LogCapture logs;

    // Takes the accessibility service as an argument so that a test can also build a placement
    // with none at all.
    std::shared_ptr<WindowPlacement> make(std::shared_ptr<Accessibility> a)
    {
        return std::make_shared<WindowPlacement>(clock, scheduler, std::move(a),
                                                 [this](const Rect& f, WindowID w) { frames.emplace_back(f, w); });
    }
    std::shared_ptr<ScriptedWindow> window(Rect frame = Rect(0, 0, 800, 600))
    {
        return std::make_shared<ScriptedWindow>(*clock, frame);
    }
    // The tests ask about waits and follows by window ID, mostly 77. A second window needs an ID
    // of its own, or its request would replace the first one's.
    static WindowEntry card(const std::shared_ptr<ScriptedWindow>& element, WindowID id = 77)
    {
        WindowEntry entry;
        entry.windowID = id;
        entry.processID = 400;
        entry.applicationName = QStringLiteral("Player");
        entry.axElement = element;
        return entry;
    }
    double uptime() const { return clock->uptimeSeconds(); }
};

// ---- Leaving full screen ---------------------------------------------------------------

TEST_F(WindowPlacementTest, AWindowOutOfFullScreenIsPlacedAtOnceWithoutAWrite)
{
    auto w = window();
    // The window is full screen only while the uptime is below this value, so with 0 it already
    // reads as normal at the first look.
    w->leavesAt = 0;
    int placed = 0;
    placement->afterLeavingFullScreenIfNeeded(card(w), w, [&] { ++placed; });
    EXPECT_EQ(placed, 1);
    EXPECT_TRUE(w->fullScreenWrites.empty());
    EXPECT_FALSE(placement->isAwaitingFullScreenExit(77));
    // The generation counts a request even when there was nothing to wait for.
    EXPECT_EQ(placement->fullScreenFollowThroughGeneration(), 1u);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(WindowPlacementTest, AFullScreenWindowIsPlacedAsItsWaitEnds)
{
    // Infinity plus any start time is still infinity, so a sum with it goes on meaning never, and
    // comparing it for equality is exact.
    const double never = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double leavesAfter;  // seconds after the request
        double silentAfter;  // seconds after the request
        double placedAfter;  // seconds after the request; infinity: never
        const char* logLine; // empty: none
    } cases[] = {
        {"leaves: one settle after the first normal read", 0.3, never, 0.4, ""},
        {"never leaves: at the deadline", never, never, 2.0, "full screen exit wait elapsed; placing the window anyway"},
        {"stops answering: never", never, 0.2, never, "full screen exit wait ended: the window stopped answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases log the same exit line, so one left from the case before would satisfy the
        // check below.
        logs.clear();
        auto w = window();
        // The clock runs on from case to case, so the script's times are shifted by the moment
        // this case begins.
        const double start = uptime();
        w->leavesAt = start + c.leavesAfter;
        w->silentFrom = start + c.silentAfter;
        std::optional<double> placedAt;
        // The callback runs while the scheduler advances, so the uptime it reads is the moment of
        // placing.
        placement->afterLeavingFullScreenIfNeeded(card(w), w, [&] { placedAt = uptime() - start; });
        EXPECT_EQ(w->fullScreenWrites, std::vector<bool>{false});
        EXPECT_TRUE(logs.contains(QStringLiteral("full screen exit Player; accepted: true")));
        EXPECT_TRUE(placement->isAwaitingFullScreenExit(77));

        // Three seconds reach past the 2.0 second deadline, so all three waits are over by the
        // checks below.
        scheduler->advance(3);
        if (c.placedAfter == never) {
            EXPECT_FALSE(placedAt.has_value());
        } else {
            // For a window leaving at 0.3, placing is expected at 0.4 and passes from 0.349 to
            // 0.451. A placement that never came counts as -1, which misses every expected time.
            EXPECT_NEAR(placedAt.value_or(-1), c.placedAfter, 0.051);
        }
        if (*c.logLine) {
            EXPECT_TRUE(logs.contains(QString::fromUtf8(c.logLine)));
        }
        EXPECT_FALSE(placement->isAwaitingFullScreenExit(77));
        EXPECT_EQ(scheduler->pendingCount(), 0u);
    }
}

TEST_F(WindowPlacementTest, ANewerRequestForTheWindowAloneIsPlacedAndOtherWindowsKeepTheirWaits)
{
    auto w = window();
    auto other = window();
    w->leavesAt = other->leavesAt = uptime() + 0.2;
    std::vector<QString> placed;
    placement->afterLeavingFullScreenIfNeeded(card(w), w, [&] { placed.push_back(QStringLiteral("older")); });
    placement->afterLeavingFullScreenIfNeeded(card(other, 78), other,
                                              [&] { placed.push_back(QStringLiteral("other")); });
    // Both windows leave at 0.2, so at 0.1 the older wait is still open when the newer request
    // arrives and has to take its place.
    scheduler->advance(0.1);
    placement->afterLeavingFullScreenIfNeeded(card(w), w, [&] { placed.push_back(QStringLiteral("newer")); });
    // The generation is shared by all windows: older, other and newer make 3, although only the
    // older wait is replaced.
    EXPECT_EQ(placement->fullScreenFollowThroughGeneration(), 3u);
    scheduler->advance(3);
    // The order in which the two windows are placed is not part of the rule, so the names are
    // sorted. Comparing the whole list also catches the older request or a double placement.
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<QString>{QStringLiteral("newer"), QStringLiteral("other")}));
}

TEST_F(WindowPlacementTest, AWaitEndsWithItsOwner)
{
    auto w = window();
    bool placed = false;
    placement->afterLeavingFullScreenIfNeeded(card(w), w, [&] { placed = true; });
    // The wait is still open here. The scheduler lives on and is advanced past the deadline, so a
    // step that still ran the callback would show.
    placement.reset();
    scheduler->advance(3);
    EXPECT_FALSE(placed);
}

TEST_F(WindowPlacementTest, SettingFullScreenWithoutAnElementDoesNothing)
{
    WindowEntry bare;
    bare.applicationName = QStringLiteral("Player");
    WindowPlacement::setFullScreen(bare, true);
    // With no element there is nowhere to record a write, so the absent log line is the evidence
    // that nothing was asked.
    EXPECT_FALSE(logs.contains(QStringLiteral("full screen enter")));

    auto w = window();
    WindowPlacement::setFullScreen(card(w), true);
    EXPECT_EQ(w->fullScreenWrites, std::vector<bool>{true});
    EXPECT_TRUE(logs.contains(QStringLiteral("full screen enter Player; accepted: true")));
}

// ---- Following a placed frame ------------------------------------------------------------

TEST_F(WindowPlacementTest, APlacedFrameIsFollowedForASecondFromTheNewestPlacement)
{
    auto w = window(Rect(10, 20, 300, 200));
    placement->followPlacedFrame(card(w), w);
    ASSERT_EQ(frames.size(), 1u) << "the frame read back at once";
    EXPECT_EQ(frames[0], std::make_pair(Rect(10, 20, 300, 200), WindowID(77)));
    EXPECT_EQ(accessibility->registered,
              (std::vector<QString>{QStringLiteral("AXMoved"), QStringLiteral("AXResized")}));

    // The window manager applies the request late: the card takes what it reports.
    scheduler->advance(0.6);
    // The frame changes without a word to the placement; the second entry appears because the
    // delivered notification makes it read the window again.
    w->frame = Rect(0, 25, 720, 875);
    accessibility->deliver(w);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].first, Rect(0, 25, 720, 875));

    // A second placement restarts the follow; the first one's end leaves it.
    placement->followPlacedFrame(card(w), w);
    EXPECT_EQ(accessibility->liveObservers(), 1u) << "one follow per window";
    // The first follow began at 0 and the second at 0.6. At 1.2 the first one's second is over
    // while the newer follow runs until 1.6, and at 1.7 that one has ended too.
    scheduler->advance(0.6);
    EXPECT_TRUE(placement->isFollowingPlacedFrame(77));
    scheduler->advance(0.5);
    EXPECT_FALSE(placement->isFollowingPlacedFrame(77));
    EXPECT_EQ(accessibility->liveObservers(), 0u);
    // The second placement may have added frames, so the count is taken afresh before checking
    // that a late notification adds none.
    const std::size_t seen = frames.size();
    accessibility->deliver(w);
    EXPECT_EQ(frames.size(), seen);
}

TEST_F(WindowPlacementTest, WithoutObservationAPlacedFrameIsReadBackOnce)
{
    struct Case {
        const char* name;
        bool withAccessibility;
        bool refuse;
    } cases[] = {{"no accessibility", false, false}, {"notifications refused", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        accessibility->refuse = c.refuse;
        // Without a service nothing can be observed. In the other case an observer is created,
        // refused and must be released, which the live count below checks.
        placement = make(c.withAccessibility ? accessibility : nullptr);
        auto w = window(Rect(5, 5, 100, 100));
        placement->followPlacedFrame(card(w), w);
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_FALSE(placement->isFollowingPlacedFrame(77));
        EXPECT_EQ(accessibility->liveObservers(), 0u);
        // A follow that never started must not leave its one-second end scheduled.
        EXPECT_EQ(scheduler->pendingCount(), 0u);
    }
}

} // namespace
} // namespace ambrellis::test
