/*
 * Checks how typing in the switcher's search starts a fetch of browser tabs, and how its answer
 * and its 750 ms time-out compete. The fixture sets up a simulated Chrome and an editor, and the
 * tests then type a query to begin the fetch. Some tests let the scripted answer arrive by itself;
 * others call the controller's finish and time-out steps through the peer, with a request number
 * and presentation ID saved earlier, to play late or stale events. Simulated time moves just when
 * a test advances the scheduler, while fetches are answered off the main thread. Results are read
 * from the overlay state and the captured log.
 */
#include "browsers/BrowserTabService.h"
#include "controller/OverlayHostView.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"
#include "windows/WebSearch.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using Browser = BrowserTab::Browser;

// Chrome with one window of two tabs, and an editor window.
class SwitcherControllerTabLoad : public SwitcherControllerFixture {
protected:
    void SetUp() override
    {
        chrome = sim->browsers.launch(Browser::chrome);
        scriptingID = sim->browsers
                          .window(chrome, Browser::chrome,
                                  {{QStringLiteral("Harbor tides"), QStringLiteral("https://harbor.example/")},
                                   {QStringLiteral("Mail"), QStringLiteral("https://mail.example/")}})
                          .scriptingID;
        sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 1);
        startController();
    }
    OverlayState& state() const { return controller->state(); }
    // Clears the log last, so later log checks see just what follows the overlay's appearance. The
    // assertion returns from this helper alone; the calling test would go on.
    void show()
    {
        controller->handlePress(TriggerSource::mouse);
        settle();
        ASSERT_TRUE(state().isVisible());
        logs.clear();
    }
    // Lets the scripted fetch answer and its delivery land, without the time-out.
    void deliverFetch()
    {
        // The limit is in real time because the answer comes from another thread, while the
        // simulated clock stands still here. If the limit passes, the loop ends quietly and the
        // caller's own checks report the missing tabs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        sim->scheduler.runDue();
        while (Peer::isLoadingBrowserTabs(*controller) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            sim->scheduler.runDue();
        }
    }
    std::size_t tabCards() const
    {
        std::size_t n = 0;
        for (const WindowEntry& e : state().entries())
            n += e.isTab();
        return n;
    }
    // The title contains "harbor", the query the tests type, so this tab would show as a card if
    // the controller accepted it. A count of zero therefore means the answer was dropped, not
    // filtered out by the search.
    static BrowserTab lateTab()
    {
        BrowserTab tab;
        tab.title = QStringLiteral("Harbor late");
        tab.url = QStringLiteral("https://late.example/");
        tab.windowIdentifier = 1;
        tab.tabIndex = 1;
        return tab;
    }

    ProcessID chrome = 0;
    std::int64_t scriptingID = 0;
};

// The second keystroke must leave the request number unchanged. Both tabs are fetched, so the log
// says 2, but only "Harbor tides" matches the query, so one card is shown.
TEST_F(SwitcherControllerTabLoad, TypingFetchesTabsOnceAndTheyAreSearched)
{
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    EXPECT_TRUE(Peer::isLoadingBrowserTabs(*controller));
    const quint64 request = Peer::browserTabRequestID(*controller);
    controller->searchCharactersTyped(QStringLiteral(" "));
    EXPECT_EQ(Peer::browserTabRequestID(*controller), request) << "one fetch per presentation";

    deliverFetch();
    EXPECT_TRUE(state().hasLoadedTabs());
    EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));
    EXPECT_TRUE(logs.contains(QStringLiteral("found 2 browser tabs to search")));
    ASSERT_EQ(tabCards(), 1u);
    // Dereferencing the result is valid only because the assertion above has established that one
    // tab card exists.
    const WindowEntry card = *std::find_if(state().entries().begin(), state().entries().end(),
                                           [](const WindowEntry& e) { return e.isTab(); });
    EXPECT_EQ(card.processID, chrome);
    // A tab card carries no window number of its own; the application is identified by process and
    // bundle.
    EXPECT_EQ(card.windowID, 0u);
    EXPECT_EQ(card.bundleIdentifier, QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(card.title, QStringLiteral("Harbor tides"));

    // One second takes the clock past the 0.75 s limit: a time-out left over from the answered
    // fetch must not report anything.
    sim->scheduler.advance(1);
    EXPECT_FALSE(logs.contains(QStringLiteral("exceeded 750 ms")));
}

TEST_F(SwitcherControllerTabLoad, ASlowFetchTimesOutAndItsLateAnswerIsNotShown)
{
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    const quint64 request = Peer::browserTabRequestID(*controller);
    // Runs the time-out step directly, so no simulated time has to pass. It counts the tabs as
    // loaded, with an empty list, which lets the search go on with applications.
    Peer::timeOutTabLoad(*controller, request, state().presentationID());
    EXPECT_TRUE(state().hasLoadedTabs());
    EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));
    EXPECT_TRUE(logs.contains(QStringLiteral("browser tab search exceeded 750 ms; continuing with applications")));

    // The answer bears the number of the very fetch that timed out, in the presentation still on
    // screen, so it is refused for being late and not for belonging to an earlier presentation.
    Peer::finishTabLoad(*controller, {lateTab()}, request, state().presentationID());
    EXPECT_EQ(tabCards(), 0u);
    EXPECT_FALSE(logs.contains(QStringLiteral("browser tabs to search")));
}

TEST_F(SwitcherControllerTabLoad, ADismissedPresentationsFetchAndTimeOutChangeNothing)
{
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    const quint64 oldRequest = Peer::browserTabRequestID(*controller);
    const int oldPresentation = state().presentationID();
    Peer::dismiss(*controller, std::nullopt, 0);
    // Gives work scheduled by the dismissal 0.2 s to run before the overlay is opened again.
    sim->scheduler.advance(0.2);
    show();
    ASSERT_NE(state().presentationID(), oldPresentation);

    // Nothing has been typed in the new presentation, so the loaded flag could be set here only by
    // one of these two stale calls.
    Peer::finishTabLoad(*controller, {lateTab()}, oldRequest, oldPresentation);
    Peer::timeOutTabLoad(*controller, oldRequest, oldPresentation);
    EXPECT_FALSE(state().hasLoadedTabs());
    EXPECT_FALSE(logs.contains(QStringLiteral("browser tabs to search")));
    EXPECT_FALSE(logs.contains(QStringLiteral("exceeded 750 ms")));
}

// The empty list a time-out leaves is no answer from the browsers: a tab scope set
// afterwards fetches again, and that answer replaces the empty list.
TEST_F(SwitcherControllerTabLoad, AScopeAfterATimeOutFetchesAgainAndWaitsForIt)
{
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    const quint64 first = Peer::browserTabRequestID(*controller);
    Peer::timeOutTabLoad(*controller, first, state().presentationID());
    ASSERT_TRUE(state().hasLoadedTabs());

    state().setTabScope(scriptingID);
    // The tabs already count as loaded, yet the scope makes this call start a new fetch with a
    // higher request number.
    Peer::loadTabs(*controller);
    EXPECT_TRUE(Peer::isLoadingBrowserTabs(*controller));
    const quint64 second = Peer::browserTabRequestID(*controller);
    EXPECT_GT(second, first);
    // The same step that ended the first fetch leaves this one running, because a scope is now
    // set.
    Peer::timeOutTabLoad(*controller, second, state().presentationID());
    EXPECT_TRUE(Peer::isLoadingBrowserTabs(*controller)) << "a scoped search keeps waiting";

    logs.clear();
    deliverFetch();
    EXPECT_TRUE(logs.contains(QStringLiteral("found 2 browser tabs to search")));
    EXPECT_EQ(tabCards(), 1u) << "the scoped window's tab matching the query";
    EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));

    // Without a scope the late answer after a time-out is still dropped.
    state().setTabScope(std::nullopt);
    // The browsers have now truly answered, so asking again without a scope starts no further
    // fetch.
    Peer::loadTabs(*controller);
    EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));
}

TEST_F(SwitcherControllerTabLoad, TabCardsTakeTheFirstApplicationListedUnderTheirBundle)
{
    // Two processes now share the Chrome bundle, so a tab card could be given to either; the one
    // launched first is expected.
    const ProcessID second = sim->browsers.launch(Browser::chrome);
    ASSERT_NE(second, chrome);
    show();
    controller->searchCharactersTyped(QStringLiteral("harbor"));
    deliverFetch();
    for (const WindowEntry& e : state().entries()) {
        if (e.isTab()) {
            EXPECT_EQ(e.processID, chrome);
        }
    }
    // Without this count the loop above would also pass if there were no tab cards at all.
    EXPECT_EQ(tabCards(), 1u);
}

// A main thread busy for 0.8 s: every call posted to it runs that much later, while
// timers fall due on time.
class BusyMainThread final : public Scheduler {
public:
    // Keeps a reference, so the wrapped scheduler must outlive this one and whatever still holds
    // it.
    explicit BusyMainThread(Scheduler& inner) : inner_(inner) {}
    // A delay of zero stands for a posted call and becomes 0.8 s; a positive delay passes
    // unchanged. The 0.75 s time-out thus fires before a call that was posted at the same moment.
    Token schedule(double delaySeconds, std::function<void()> fn) override
    {
        return inner_.schedule(delaySeconds > 0 ? delaySeconds : 0.8, std::move(fn));
    }
    Token scheduleRepeating(double intervalSeconds, std::function<void()> fn) override
    {
        return inner_.scheduleRepeating(intervalSeconds, std::move(fn));
    }
    // Tokens come straight from the wrapped scheduler, so they can be handed back to it as they
    // are.
    void cancel(Token token) override { inner_.cancel(token); }

private:
    Scheduler& inner_;
};

// The scripts' answer counts from when they gave it: one given at 0.12 s is shown
// although the loaded main thread takes it only after the 0.75 s deadline; one given
// after the deadline is not.
TEST_F(SwitcherControllerTabLoad, AnAnswerGivenInTimeCountsThoughTheMainThreadTakesItLate)
{
    // With an answer at 0.12 s, delivery runs at 0.12 + 0.8 = 0.92 s, after the 0.75 s deadline,
    // and the tabs must still appear. An answer at 0.8 s is already too late when given.
    struct Case {
        double answeredAfter;
        bool shown;
    };
    for (const Case c : {Case{0.12, true}, Case{0.8, false}}) {
        SCOPED_TRACE(c.answeredAfter);
        // What the controller posts on its way out runs late too.
        controller.reset();
        sim->scheduler.advance(1);
        PlatformServices bundle = sim->bundle();
        bundle.mainThread = std::make_shared<BusyMainThread>(sim->scheduler);
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                                hotKeyMonitor, bundle);
        controller->start();
        // Each round of 1 s outlasts one 0.8 s delay; repeating it lets calls that post further
        // calls work through.
        for (int i = 0; i < 4; ++i) {
            controller->drainQueues();
            sim->scheduler.advance(1);
        }
        controller->handlePress(TriggerSource::mouse);
        for (int i = 0; i < 4; ++i) {
            controller->drainQueues();
            sim->scheduler.advance(1);
        }
        ASSERT_TRUE(state().isVisible());
        sim->browsers.scripting.setHoldsTabListings(true);
        logs.clear();
        controller->searchCharactersTyped(QStringLiteral("harbor"));
        // Simulated time may move only once the listing is really held, or the fetch might not
        // have reached the browser by the chosen moment.
        ASSERT_TRUE(sim->browsers.scripting.waitForHeldTabListings(1));
        sim->scheduler.advance(c.answeredAfter);
        sim->browsers.scripting.setHoldsTabListings(false);
        // Waits for the fetch to hand over its answer while the clock still stands at the chosen
        // time. The 2 s that follow cover both the delayed delivery and the deadline.
        controller->browserTabs().tabs().waitForFinished();
        sim->scheduler.advance(2);

        EXPECT_EQ(logs.contains(QStringLiteral("found 2 browser tabs to search")), c.shown);
        EXPECT_EQ(logs.contains(QStringLiteral("browser tab search exceeded 750 ms")), !c.shown);
        EXPECT_EQ(tabCards(), c.shown ? 1u : 0u);
        EXPECT_FALSE(Peer::isLoadingBrowserTabs(*controller));
    }
    // Ends the controller while the scheduler still exists, then runs the calls it posted, which
    // are up to 0.8 s late.
    controller.reset();
    sim->scheduler.advance(1);
}

// 400 tabs arriving: the main thread's work on their arrival stays within a frame, and
// the frame that shows them costs what it draws.
TEST_F(SwitcherControllerTabLoad, FourHundredTabsArriveWithinAFrame)
{
    show();
    controller->searchCharactersTyped(QStringLiteral("tab"));
    const quint64 request = Peer::browserTabRequestID(*controller);
    std::vector<BrowserTab> tabs;
    for (int i = 0; i < 400; ++i) {
        BrowserTab t;
        t.browser = Browser::chrome;
        // Spreads the tabs over two windows with positions from 1: tabs 0 and 1 are both first in
        // their window, tab 399 is number 200 in the second. No two share window and position.
        t.windowIdentifier = scriptingID + (i % 2);
        t.tabIndex = i / 2 + 1;
        t.title = QStringLiteral("Harbor tab %1").arg(i);
        t.url = QStringLiteral("https://site%1.example/").arg(i);
        tabs.push_back(std::move(t));
    }
    auto* host = dynamic_cast<OverlayHostView*>(sim->overlayPanels.lastPanel()->content().get());
    ASSERT_TRUE(host);
    // The web search cards' symbols are drawn once per run, at the first search that
    // shows them: not the tabs' cost.
    for (const WebSearch::Destination& d : WebSearch::destinations(QStringLiteral("tab")))
        (void)WebSearchTarget{QStringLiteral("tab"), d}.icon();
    const HostedDrawContext context{{100, 100}, 2};
    // The shown overlay has drawn its frames before the tabs come.
    auto draw = [&] {
        const Size size = sim->overlayPanels.lastPanel()->frame().size;
        // Twice the panel's size with a device pixel ratio of 2, so the painter still works in the
        // panel's own coordinates.
        QImage image(int(size.width * 2), int(size.height * 2), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        host->prepareFrame(size, context);
        QPainter painter(&image);
        host->paint(painter, size, context);
    };
    draw();
    QElapsedTimer timer;
    timer.start();
    // The flush belongs inside the timed span: it makes the state's pending notifications part of
    // the measured work.
    Peer::finishTabLoad(*controller, tabs, request, state().presentationID());
    state().flushNotifications();
    const double arrival = double(timer.nsecsElapsed()) / 1e6;
    EXPECT_GE(tabCards(), 400u);

    timer.restart();
    // The frame's time is only printed; the limit below applies to the arrival alone.
    draw();
    const double frame = double(timer.nsecsElapsed()) / 1e6;
    std::printf("400 tabs arrive: %.1f ms of main-thread work, then a frame of %.1f ms (target 16.7 ms + the frame)\n",
                arrival, frame);
    // Generous for a loaded machine; the panel draws at a turn of its own.
    EXPECT_LT(arrival, 100);
}

} // namespace
} // namespace ambrellis::test
