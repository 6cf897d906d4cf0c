/*
 * Verifies the ordering of windows by recent use and the sources that feed it. Activations stamp a
 * window ID with the time of the simulated clock, either directly or through observed workspace
 * and accessibility events. Ordering then combines those stamps with the last-seen time and
 * z-order each window carries, and yields a full searchable list and a resting list shortened per
 * application. Log text is checked too, because it tells which source or fallback was used.
 * Observation must be started before events have any effect, and stopping it ends that.
 */
#include "windows/MRUTracker.h"

#include "support/LogCapture.h"
#include "support/SimulatedPlatform.h"

#include <gtest/gtest.h>

using namespace ambrellis;

namespace {

// Builds an entry whose bundle identifier defaults to the lower-cased application name after
// "test.", so "Music" becomes "test.music". Passing no bundle selects that default; a window
// without an identifier needs a reset afterwards.
WindowEntry window(WindowID id, const QString& app, std::int64_t zOrder, std::optional<double> lastSeen = std::nullopt,
                   std::optional<QString> bundle = std::nullopt)
{
    WindowEntry e;
    e.windowID = id;
    e.applicationName = app;
    e.bundleIdentifier = bundle ? bundle : std::optional<QString>(QStringLiteral("test.") + app.toLower());
    e.zOrder = zOrder;
    e.lastSeenOnActiveSpace = lastSeen;
    return e;
}

std::vector<WindowID> ids(const std::vector<WindowEntry>& cards)
{
    std::vector<WindowID> out;
    for (const auto& c : cards)
        out.push_back(c.windowID);
    return out;
}

class MRUTrackerTest : public ::testing::Test {
protected:
    test::LogCapture log;
    test::SimulatedPlatform platform;
    MRUTracker tracker{platform.workspace, platform.accessibility, platform.windowServer, platform.clock};

    // The clock moves one second first, so successive activations get different, rising stamps.
    // The application name and z-order passed here do not matter to the tests, which look stamps
    // up by window ID.
    void activate(WindowID id)
    {
        platform.clock.advance(1);
        tracker.recordActivation(window(id, QStringLiteral("Any"), 0));
    }
};

} // namespace

TEST_F(MRUTrackerTest, UsedBeforeSeenBeforeStackedAndTiesByNumber)
{
    const double now = platform.clock.now();
    const std::vector<WindowEntry> cards{
        window(1, QStringLiteral("Front"), 0),
        window(5, QStringLiteral("Stacked"), 7),
        window(4, QStringLiteral("Stacked"), 7),
        window(3, QStringLiteral("Stacked"), 3),
        window(2, QStringLiteral("Seen"), 9, now + 500), // seen just now, long after the activation below
        window(6, QStringLiteral("Used"), 12, now - 1e6),
    };
    // The stamp is now + 1, far older than window 2's last-seen time of now + 500. Window 6 still
    // sorts ahead of it, so the kind of evidence counts before its time.
    activate(6);
    const auto o = tracker.ordered(cards, 10, {});
    // Window 1 leads for having the lowest z-order, though it was neither used nor seen. Among the
    // stacked ones, 3 has z-order 3, while 4 and 5 share 7 and fall back to the window number.
    EXPECT_EQ(ids(o.searchable), (std::vector<WindowID>{1, 6, 2, 3, 4, 5}));
    EXPECT_EQ(ids(o.resting), ids(o.searchable));
    EXPECT_TRUE(
        log.contains(QStringLiteral("ordered by recency: Front (stack), Used (used), Seen (seen), Stacked (stack)")));
    EXPECT_FALSE(log.contains(QStringLiteral("trimmed")));
}

TEST_F(MRUTrackerTest, FrontWindowLeadsThenPinnedApplications)
{
    std::vector<WindowEntry> cards{
        window(1, QStringLiteral("Mail"), 0),     window(2, QStringLiteral("Notes"), 1),
        window(3, QStringLiteral("Music"), 2),    window(4, QStringLiteral("Music"), 3),
        window(5, QStringLiteral("Untagged"), 4),
    };
    cards[4].bundleIdentifier.reset(); // without an identifier a window is never pinned
    activate(2);
    activate(1);
    // Pins are matched by bundle identifier, so the pin "Untagged" has no effect on window 5,
    // which only carries that as its name. Windows 3 and 4 pass the recently used window 2 because
    // they are pinned, but not window 1, which is in front.
    const auto o = tracker.ordered(cards, 10, {QStringLiteral("test.music"), QStringLiteral("Untagged")});
    EXPECT_EQ(ids(o.searchable), (std::vector<WindowID>{1, 3, 4, 2, 5}));

    // Two windows share the lowest z-order: the one that sorted first moves to the front.
    const std::vector<WindowEntry> tie{window(8, QStringLiteral("A"), 1), window(9, QStringLiteral("B"), 0),
                                       window(7, QStringLiteral("C"), 0)};
    // None of these has a stamp, so they sort to 7, 9, 8 by z-order and number. Windows 7 and 9
    // both have z-order 0, and 7 comes first.
    EXPECT_EQ(ids(tracker.ordered(tie, 10, {}).searchable), (std::vector<WindowID>{7, 9, 8}));
}

TEST_F(MRUTrackerTest, RestingListKeepsTheHistoryDepthPerApplication)
{
    std::vector<WindowEntry> cards;
    for (WindowID i = 0; i < 14; ++i)
        cards.push_back(window(100 + i, QStringLiteral("Big"), i));
    for (WindowID i = 0; i < 3; ++i)
        cards.push_back(window(200 + i, QStringLiteral("Small"), 14 + i));
    // The depth applies to each application, not to the whole list: 10 of the 14 Big windows stay
    // and all 3 Small ones, which gives 13. Index 9 therefore holds the last Big window kept, 109,
    // and index 10 the first Small one.
    const auto o = tracker.ordered(cards, 10, {});
    EXPECT_EQ(o.searchable.size(), 17u);
    ASSERT_EQ(o.resting.size(), 13u);
    EXPECT_EQ(o.resting[9].windowID, 109u);
    EXPECT_EQ(o.resting[10].windowID, 200u);
    EXPECT_TRUE(log.contains(
        QStringLiteral("history depth 10 trimmed 4 of 17 windows from the resting list; all 17 remain searchable")));

    // Without identifiers, windows group by application name.
    std::vector<WindowEntry> noBundle{window(1, QStringLiteral("X"), 0), window(2, QStringLiteral("X"), 1),
                                      window(3, QStringLiteral("Y"), 2)};
    for (auto& e : noBundle)
        e.bundleIdentifier.reset();
    EXPECT_EQ(ids(MRUTracker::resting(noBundle, 1)), (std::vector<WindowID>{1, 3}));
    EXPECT_EQ(ids(MRUTracker::resting(noBundle, 0)), (std::vector<WindowID>{1, 3})); // first window always kept
    EXPECT_TRUE(tracker.ordered({}, 10, {}).searchable.empty());
}

TEST_F(MRUTrackerTest, StampsComeAndGo)
{
    activate(1);
    activate(2);
    // Recording an entry that carries a browser tab leaves no stamp under its window ID.
    WindowEntry tab = window(3, QStringLiteral("Browser"), 0);
    tab.tab = BrowserTab{};
    tracker.recordActivation(tab);
    EXPECT_FALSE(tracker.timestamp(3));
    // Forgetting an ID that was never stamped must leave the others alone. Window 2 still holds
    // the current time because the clock has not moved since its activation.
    tracker.forget(99);
    tracker.forget(1);
    EXPECT_FALSE(tracker.timestamp(1));
    EXPECT_EQ(tracker.timestamp(2), platform.clock.now());
    // Pruning receives the windows still present, so an empty list removes every remaining stamp.
    tracker.prune({});
    EXPECT_FALSE(tracker.timestamp(2));
}

TEST_F(MRUTrackerTest, LearnsActivationsFromTheWorkspaceAndAccessibility)
{
    const ProcessID mail = platform.app(QStringLiteral("Mail"));
    const ProcessID notes = platform.app(QStringLiteral("Notes"));
    const ProcessID empty = platform.app(QStringLiteral("Empty"));
    const WindowID inbox = platform.window(mail, QStringLiteral("Inbox"));
    const WindowID draft = platform.window(mail, QStringLiteral("Draft"));
    const WindowID list = platform.window(notes, QStringLiteral("List"));
    platform.desktop.activate(mail);

    // Starting to observe also records the application that is already active; no new activation
    // event is needed for the first stamp.
    tracker.startObserving();
    EXPECT_TRUE(tracker.timestamp(inbox));
    EXPECT_EQ(tracker.observedProcessID(), mail);
    EXPECT_TRUE(log.contains(QStringLiteral("recorded activation of Mail window %1 from Accessibility").arg(inbox)));

    // Focus moves inside the observed application.
    platform.clock.advance(5);
    platform.accessibility.postNotification(mail, draft, QStringLiteral("AXFocusedWindowChanged"));
    EXPECT_EQ(tracker.timestamp(draft), platform.clock.now());

    // Accessibility names no focused window: the window server's frontmost one counts.
    platform.desktop.updateApplication(
        notes, [](auto& a) { a.failingAttributes[QStringLiteral("AXFocusedWindow")] = AXError::cannotComplete; });
    platform.desktop.activate(notes);
    EXPECT_TRUE(tracker.timestamp(list));
    EXPECT_EQ(tracker.observedProcessID(), notes);
    EXPECT_TRUE(log.contains(
        QStringLiteral("recorded activation of Notes window %1 from the window server; Accessibility named none")
            .arg(list)));

    // This application has no windows and its observer cannot be created, so the two failures are
    // logged independently of each other.
    platform.desktop.updateApplication(empty, [](auto& a) { a.observerCreationFails = true; });
    platform.desktop.activate(empty);
    EXPECT_TRUE(
        log.contains(QStringLiteral("could not identify a window for Empty; it keeps no activation of its own")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("AXObserverCreate failed for pid %1; MRU falls back to z-order").arg(empty)));

    // Several applications have been active by now, yet one observer remains: switching replaces
    // the old one. When the observed application terminates, the observer and the process ID go
    // with it.
    platform.desktop.activate(notes);
    EXPECT_EQ(platform.accessibility.observerCount(), 1u);
    platform.desktop.terminate(notes);
    EXPECT_EQ(platform.accessibility.observerCount(), 0u);
    EXPECT_FALSE(tracker.observedProcessID());

    // After stopping, a workspace activation must no longer attach an observer.
    tracker.stopObserving();
    platform.desktop.activate(mail);
    EXPECT_FALSE(tracker.observedProcessID());
}
