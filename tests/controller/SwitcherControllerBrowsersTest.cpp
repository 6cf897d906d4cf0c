/*
 * Exercises how the controller asks browsers about their windows by script, pairs the answers with
 * the overlay's cards, and derives private marks, site hosts and icons from them. Two paths lead
 * there: a learn, run a quarter second after a dismissal, and a refresh, run during a presentation
 * for browsers an earlier learn has authorized. Both fill memories that outlive a presentation,
 * which the peer exposes, while what is on display sits in the overlay state. Answers come back
 * asynchronously and simulated time moves only by hand, so tests advance the clock, pump, and then
 * compare. The last tests cover icons for tab cards and prompt cards, which are fetched without
 * asking a browser.
 */
#include "browsers/IconDecodingWork.h"
#include "overlay/IconTint.h"
#include "windows/WebSearch.h"
#include "overlay/OverlayState.h"
#include "support/SwitcherControllerFixture.h"
#include "support/SwitcherControllerPeer.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ambrellis::test {
namespace {

using Peer = SwitcherControllerPeer;
using Browser = BrowserTab::Browser;

// A plain red site icon; layered over a blue browser icon its tint would differ.
QByteArray sitePNG()
{
    // One flat colour makes the expected tint easy to reproduce: tests decode these same bytes and
    // sample them for comparison.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(220, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class SwitcherControllerBrowsers : public SwitcherControllerFixture {
protected:
    SwitcherControllerBrowsers()
    {
        // The image is encoded once and captured by value, while the fixture is captured by
        // pointer, so junkIcons is looked up at every request and a test can set it after
        // construction.
        sim->http.setHandler([png = sitePNG(), this](const HttpRequest& request) -> HttpResult {
            HttpResponse r;
            r.finalUrl = request.url;
            // Tested before the path, so with junk switched on each URL answers 200 and claims to
            // be a PNG; the failure then lies in decoding, not in the request.
            if (junkIcons) {
                r.status = 200;
                r.body = "not an image";
                r.headers.emplace_back("content-type", "image/png");
            } else if (request.url.path() == QStringLiteral("/favicon.ico")) {
                // This is the one path that yields an image. Other paths, home pages included, get
                // 404, so a site icon that resolves must have come from /favicon.ico.
                r.status = 200;
                r.body = png;
                r.headers.emplace_back("content-type", "image/png");
            } else {
                r.status = 404;
            }
            return r;
        });
    }

    // Lets every browser and site-icon answer reach the main thread, without moving time.
    void pump()
    {
        // The limit uses the real clock because the simulated one stands still here; it keeps an
        // answer that never comes from hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        settle();
        while (Peer::browserRequestsInFlight(*controller) > 0 && std::chrono::steady_clock::now() < deadline) {
            // Gives other threads a turn, since settling alone cannot finish work that is still
            // running elsewhere.
            std::this_thread::yield();
            settle();
        }
        // The in-flight count can reach zero while the last answer's follow-up work is still
        // queued, so settle once more.
        settle();
    }
    void advance(double seconds)
    {
        // The clock moves first so that timers fall due, then the pump delivers what they asked
        // for.
        sim->scheduler.advance(seconds);
        pump();
    }
    void present()
    {
        controller->handlePress(TriggerSource::mouse);
        pump();
        ASSERT_TRUE(state().isVisible());
    }
    // No card to switch to and no delay: the overlay just closes, which is what schedules a learn.
    void dismiss() { Peer::dismiss(*controller, std::nullopt, 0); }
    // Present and dismiss once, so the learn authorizes the browsers for refreshes.
    void learnOnce()
    {
        present();
        dismiss();
        // A learn starts 0.25 s after the dismissal, so this is the shortest step that lets it
        // run.
        advance(0.25);
    }
    // The count runs over the whole test, so callers take a reading before a step and compare with
    // it afterwards.
    std::size_t chromeScripts() const { return sim->browsers.scripting.scriptCount(Browser::chrome); }
    OverlayState& state() const { return controller->state(); }
    WindowEntry card(WindowID w) const
    {
        for (const WindowEntry& e : state().allWindowEntries())
            if (e.windowID == w)
                return e;
        // ADD_FAILURE records the failure without stopping, so the caller carries on with an empty
        // entry.
        ADD_FAILURE() << "no card " << w;
        return {};
    }

    SimulatedBrowsers& browsers() { return sim->browsers; }
    // Launched while the fixture is being built, after the base class has made sim. Chrome is
    // therefore running in each test, even in those that give it no window.
    ProcessID chrome = sim->browsers.launch(Browser::chrome);
    bool junkIcons = false;
};

TEST_F(SwitcherControllerBrowsers, NoCandidatesStartNothingAndLeaveTheGeneration)
{
    // Chrome runs but has no window, so none of the entries belongs to a browser that could be
    // inspected.
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 2);
    browsers().scripting.setRefusesAutomation(Browser::chrome, true); // no chrome window anyway
    startController();
    present();
    // Read after presenting, so that it covers only the two direct calls below, one for each way
    // into an inspection.
    const quint64 generation = Peer::browserInspectionGeneration(*controller);
    Peer::refreshBrowsers(*controller, state().allWindowEntries(), state().presentationID());
    Peer::learnBrowsers(*controller, state().allWindowEntries());
    // One second is well past the 0.25 s wait of a learn, so a learn that had been scheduled would
    // have run by now.
    advance(1);
    EXPECT_EQ(Peer::browserInspectionGeneration(*controller), generation);
    EXPECT_EQ(chromeScripts(), 0u);
}

TEST_F(SwitcherControllerBrowsers, ALearnAfterDismissalStoresIdentifiersAndPrivateState)
{
    const auto normal =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("News"), QStringLiteral("https://news.example/a")}},
                          Rect(0, 0, 1200, 800));
    // A different frame and title from the first window, so the two records can each be paired
    // with the right card.
    const auto secret = browsers().window(chrome, Browser::chrome,
                                          {{QStringLiteral("Secret"), QStringLiteral("https://secret.example/")}},
                                          Rect(40, 40, 900, 700), QStringLiteral("incognito"));
    startController();
    present();
    const std::size_t before = chromeScripts();
    dismiss();
    // 0.24 s is just short of the wait and the next 0.01 s completes it: 0.24 + 0.01 = 0.25.
    advance(0.24);
    EXPECT_EQ(chromeScripts(), before) << "the learn waits a quarter second";
    advance(0.01);
    EXPECT_GT(chromeScripts(), before);
    // The map leads from the platform's window number to the browser's own identifier for the same
    // window; the two numberings must not be mixed.
    EXPECT_EQ(Peer::scriptedIdentifiers(*controller).at(normal.number), normal.scriptingID);
    EXPECT_EQ(Peer::scriptedIdentifiers(*controller).at(secret.number), secret.scriptingID);
    EXPECT_TRUE(Peer::knownIncognito(*controller).count(secret.number));
    EXPECT_FALSE(Peer::knownIncognito(*controller).count(normal.number));
    // The private window counts as resolved although it gets no icon. Were it left open, each
    // later dismissal would find something to learn.
    EXPECT_EQ(Peer::resolved(*controller).size(), 2u);
    EXPECT_TRUE(
        logs.contains(QStringLiteral("inspected 2 of 2 browser windows (2 reported by their browsers), 1 incognito")));

    // The learn only fills the memory, with a tint from the bare site icon.
    ASSERT_TRUE(Peer::rememberedIcons(*controller).count(normal.number));
    EXPECT_FALSE(Peer::rememberedIcons(*controller).count(secret.number));
    const auto& remembered = Peer::rememberedIcons(*controller).at(normal.number);
    // The title is kept with the icon because it decides later whether the icon still fits the
    // window.
    EXPECT_EQ(remembered.title, card(normal.number).title);
    QImage bare = QImage::fromData(sitePNG());
    // The tint must equal that of the undecorated site image; sampling the icon after layering it
    // over the browser's would mix in other colours.
    EXPECT_EQ(remembered.tint, IconTint::sampled(bare));

    // Everything resolved: the next learn is skipped and leaves the generation alone.
    present();
    // Taken after presenting, because a presentation may start a refresh of its own; only the
    // dismissal is to be measured.
    const quint64 generation = Peer::browserInspectionGeneration(*controller);
    EXPECT_TRUE(state().incognitoWindowIDs().contains(secret.number)) << "known private windows marked at once";
    EXPECT_FALSE(state().browserIconsByWindowID().contains(secret.number));
    dismiss();
    EXPECT_EQ(Peer::browserInspectionGeneration(*controller), generation);
}

TEST_F(SwitcherControllerBrowsers, ModesUpdateThePrivateSetAndAPrivateWindowLosesItsIcon)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("Page"), QStringLiteral("https://page.example/")}});
    startController();
    // Plants a wrong private mark before the browser has been asked, so the learn has something to
    // correct.
    Peer::knownIncognito(*controller).insert(w.number);
    learnOnce();
    EXPECT_FALSE(Peer::knownIncognito(*controller).count(w.number)) << "\"normal\" clears it";
    ASSERT_TRUE(Peer::rememberedIcons(*controller).count(w.number));

    // The window keeps its scripting identifier and changes only its mode, so the refresh must
    // revise what it already stored for a known window.
    browsers().scripting.updateWindow(Browser::chrome, w.scriptingID,
                                      [](SimulatedBrowserWindow& sw) { sw.mode = QStringLiteral("incognito"); });
    present();
    EXPECT_TRUE(Peer::knownIncognito(*controller).count(w.number)) << "\"incognito\" sets it";
    // The icon was remembered while the window was normal, so turning private has to remove it
    // actively; not adding a new one would not be enough.
    EXPECT_FALSE(Peer::rememberedIcons(*controller).count(w.number)) << "a private window forgets its icon";
    EXPECT_TRUE(state().incognitoWindowIDs().contains(w.number));

    // A mode that is neither normal nor incognito gives no evidence either way, so the mark from
    // the previous pass has to survive it.
    browsers().scripting.updateWindow(Browser::chrome, w.scriptingID,
                                      [](SimulatedBrowserWindow& sw) { sw.mode = QStringLiteral("unknown"); });
    dismiss();
    // A press within the suppression time would not present again; the extra 0.01 s puts the next
    // one past the limit.
    advance(SwitcherController::triggerSuppressionSeconds + 0.01);
    present();
    EXPECT_TRUE(Peer::knownIncognito(*controller).count(w.number)) << "no mode keeps what was known";
}

TEST_F(SwitcherControllerBrowsers, TheRefreshRetriesOnItsTimelineAndStopsOnceSettled)
{
    browsers().window(chrome, Browser::chrome, {{QStringLiteral("Paired"), QStringLiteral("https://paired.example/")}});
    // A chrome window that scripting does not report stays unpaired.
    const WindowID stray = sim->platform().window(chrome, QStringLiteral("Stray"), Rect(300, 300, 500, 400));
    startController();
    learnOnce();

    present();
    const std::size_t afterFirst = chromeScripts();
    // The single record is the Paired window. It matches the stray neither in title nor in frame,
    // and the 5 characters are the length of "Stray".
    EXPECT_TRUE(logs.contains(QStringLiteral("unpaired browser window %1: 1 same-browser records, 0 agree on title, "
                                             "0 agree on frame, our title 5 chars, our frame (300, 300, 500, 400)")
                                  .arg(stray)));
    // The retries are timed from pass to pass: 0.17 + 0.01 = 0.18 s leads to the second, and 0.41
    // + 0.01 = 0.42 s more to the third, 0.60 s after the first.
    advance(0.17);
    EXPECT_EQ(chromeScripts(), afterFirst);
    advance(0.01);
    EXPECT_EQ(chromeScripts(), afterFirst + 1) << "pass 2 after 0.18 s";
    advance(0.41);
    EXPECT_EQ(chromeScripts(), afterFirst + 1);
    advance(0.01);
    EXPECT_EQ(chromeScripts(), afterFirst + 2) << "pass 3 0.42 s later";
    // The stray is still unpaired at this point, so it is the limit on passes that ends the
    // retries, not success.
    advance(5);
    EXPECT_EQ(chromeScripts(), afterFirst + 2) << "three listings at most";
    // Only the paired window gets an icon; the stray does not hold it back.
    EXPECT_TRUE(state().browserIconsByWindowID().size() == 1u);
}

TEST_F(SwitcherControllerBrowsers, ASettledRefreshListsOnceAndPublishesHostAndIcon)
{
    const auto w = browsers().window(chrome, Browser::chrome,
                                     {{QStringLiteral("Docs"), QStringLiteral("https://www.docs.example/x")}});
    startController();
    learnOnce();
    present();
    const std::size_t after = chromeScripts();
    // Five seconds cover both retry times, 0.18 s and 0.60 s after the first pass, so an unchanged
    // count means that no retry was scheduled.
    advance(5);
    EXPECT_EQ(chromeScripts(), after);
    EXPECT_EQ(state().siteHostsByWindowID().value(w.number), QStringLiteral("docs.example"));
    EXPECT_TRUE(state().browserIconsByWindowID().contains(w.number));
    EXPECT_TRUE(logs.contains(QStringLiteral("published a layered site icon for a browser window")));
}

TEST_F(SwitcherControllerBrowsers, ALearnIsCancelledByTheNextPresentationAndWaitsOutAVisibleOverlay)
{
    browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    present();
    dismiss();
    // This step has to outlast the trigger suppression and still end before the learn's 0.25 s
    // wait. If it were longer than the wait, the learn would list first and nothing would be left
    // to cancel.
    advance(SwitcherController::triggerSuppressionSeconds + 0.01);
    const std::size_t before = chromeScripts();
    present(); // within the wait
    advance(1);
    // No learn has completed, so chrome is not yet authorized and the presentation's own refresh
    // may not script it either. Both paths staying quiet keeps the count level.
    EXPECT_EQ(Peer::resolved(*controller).size(), 0u) << "the cancelled learn never listed";
    EXPECT_EQ(chromeScripts(), before) << "and the unauthorized refresh asks nobody";

    // A learn that reaches its start while an overlay shows ends without listing.
    Peer::learnBrowsers(*controller, state().allWindowEntries());
    advance(0.25);
    EXPECT_EQ(chromeScripts(), before);
}

TEST_F(SwitcherControllerBrowsers, StaleResultsAndVanishedPairsAreDropped)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    present();
    // A copy taken while the window is listed. It is used again below, after the live list has
    // changed.
    const std::vector<WindowEntry> entries = state().allWindowEntries();
    dismiss();
    advance(0.25); // authorizes chrome
    Peer::knownIncognito(*controller).clear();
    present();
    pump();
    // A refresh outdated before its answer arrives stores nothing.
    const auto identifiersBefore = Peer::scriptedIdentifiers(*controller);
    Peer::refreshBrowsers(*controller, entries, state().presentationID());
    // Invalidating between the request and the pump makes the answer arrive outdated, and it must
    // then be ignored.
    Peer::invalidateInspections(*controller);
    pump();
    EXPECT_EQ(Peer::scriptedIdentifiers(*controller), identifiersBefore);

    // A pair whose window left the list is discarded with its line.
    state().remove(w.number);
    Peer::refreshBrowsers(*controller, entries, state().presentationID());
    pump();
    EXPECT_TRUE(logs.contains(QStringLiteral("1 of 1 paired browser windows discarded as no longer current")));
}

TEST_F(SwitcherControllerBrowsers, IdentifiersAreStoredBeforeThePendingTabSearchIsApplied)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    present();
    // The tab search waits because the window's scripting identifier is not known yet; only a
    // pairing can supply it.
    Peer::setPendingTabSearch(*controller, w.number);
    dismiss();
    advance(0.25);
    EXPECT_FALSE(Peer::pendingTabSearch(*controller).has_value()) << "the pairing finished the waiting tab search";
    // The scope holds the scripting identifier, not the window number. Applying the search before
    // storing the identifiers would find nothing to scope to.
    EXPECT_EQ(state().tabScope(), std::optional<std::int64_t>(w.scriptingID));
}

TEST_F(SwitcherControllerBrowsers, RememberedIconsNeedTheSameTitleAndTheMemoryKeeps64)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    present();
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    const WindowEntry entry = card(w.number);
    // Stores the icon under a title the card does not have, as if the page had changed since.
    Peer::remember(*controller, icon, w.number, entry.title + QStringLiteral(" (old)"));
    Peer::applyRemembered(*controller, state().allWindowEntries(), state().presentationID());
    EXPECT_FALSE(state().browserIconsByWindowID().contains(w.number)) << "retitled: not applied";
    // Remembering the same window again replaces its entry, now with the matching title.
    Peer::remember(*controller, icon, w.number, entry.title);
    Peer::applyRemembered(*controller, state().allWindowEntries(), state().presentationID());
    EXPECT_TRUE(state().browserIconsByWindowID().contains(w.number));
    EXPECT_TRUE(logs.contains(QStringLiteral("restored 1 verified browser icons without asking a browser")));

    // 64 kept; the 65th evicts the least recently remembered; remembering again moves to the end.
    for (WindowID n = 1; n <= 64; ++n)
        Peer::remember(*controller, icon, 1000 + n, QStringLiteral("t"));
    EXPECT_FALSE(Peer::rememberedIcons(*controller).count(w.number)) << "the oldest went";
    // Already present, so the size stays at 64, but 1001 moves behind 1064 and leaves 1002 as the
    // oldest.
    Peer::remember(*controller, icon, 1001, QStringLiteral("t"));
    // A new window in a full memory: 1002 goes and 2000 takes the last place, while 1001 survives
    // thanks to its move.
    Peer::remember(*controller, icon, 2000, QStringLiteral("t"));
    EXPECT_EQ(Peer::rememberedIcons(*controller).size(), 64u);
    EXPECT_TRUE(Peer::rememberedIcons(*controller).count(1001));
    EXPECT_FALSE(Peer::rememberedIcons(*controller).count(1002));
    // The order list has to stay as long as the icon map; a leftover or doubled number in it would
    // make a later eviction pick the wrong window.
    EXPECT_EQ(Peer::iconOrder(*controller).size(), 64u);
    EXPECT_EQ(Peer::iconOrder(*controller).back(), 2000u);
}

TEST_F(SwitcherControllerBrowsers, AnIconArrivingAfterItsPresentationIsRememberedAndLogged)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    learnOnce();
    present();
    // The learn had already stored the icon, so it is removed first; finding it again proves that
    // the late answer put it there.
    Peer::forget(*controller, w.number);
    // A refresh for a presentation that is no longer the one showing.
    Peer::refreshBrowsers(*controller, state().allWindowEntries(), state().presentationID() - 1);
    pump();
    EXPECT_TRUE(Peer::rememberedIcons(*controller).count(w.number));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("a site icon arrived after its presentation ended; it will show on the next one")));
}

TEST_F(SwitcherControllerBrowsers, RefusalsJunkListingsAndBadIconsLeaveEverythingAsItWas)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    startController();
    // Each case prepares one way for the browser to fail and names the log line that must report
    // it.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString line;
    };
    // A refusal is remembered for the run, so it comes last.
    const std::vector<Case> cases = {
        {"junk listing",
         [&] { browsers().scripting.setAnswer(Browser::chrome, ScriptResult::value(QStringLiteral("garbage"))); },
         QStringLiteral("paired none of 1 browser windows (0 reported by their browsers)")},
        {"refusal", [&] { browsers().scripting.setRefusesAutomation(Browser::chrome, true); },
         QStringLiteral("Automation permission for Google Chrome was refused; its windows will not be inspected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Guards against a hollow pass: the empty maps below mean something only if the browser
        // was in fact asked.
        const std::size_t before = chromeScripts();
        present();
        dismiss();
        advance(0.25);
        EXPECT_GT(chromeScripts(), before) << "the browser was asked";
        EXPECT_TRUE(Peer::scriptedIdentifiers(*controller).empty());
        EXPECT_TRUE(Peer::resolved(*controller).empty());
        EXPECT_TRUE(Peer::rememberedIcons(*controller).empty());
        EXPECT_TRUE(state().browserIconsByWindowID().isEmpty());
        EXPECT_TRUE(logs.contains(c.line));
        // Takes back the prepared answer, so the refusal case is not decided by the garbage of the
        // one before it.
        browsers().scripting.setAnswer(Browser::chrome, std::nullopt);
        // Brings the next round's press past the trigger suppression.
        advance(SwitcherController::triggerSuppressionSeconds);
    }
    (void)w;
}

TEST_F(SwitcherControllerBrowsers, AnIconThatDoesNotDecodeKeepsTheApplicationIcon)
{
    const auto w =
        browsers().window(chrome, Browser::chrome, {{QStringLiteral("A"), QStringLiteral("https://a.example/")}});
    // Must be set before the learn, whose icon request reads the flag when it is answered.
    junkIcons = true;
    startController();
    learnOnce();
    // Pairing and icon are separate results: the identifier is kept although the image could not
    // be decoded.
    EXPECT_EQ(Peer::scriptedIdentifiers(*controller).count(w.number), 1u);
    EXPECT_TRUE(Peer::rememberedIcons(*controller).empty());
    EXPECT_TRUE(
        logs.contains(QStringLiteral("no site icon resolved for a browser window; keeping its application icon")));
}

// Builds the card of a tab without any browser behind it. The number appears in the title, the tab
// index and the host, so a request to site-7.example can be traced back to tab 7, and a false flag
// plays the part of a private tab.
WindowEntry tabCard(int n, bool allowsIcon)
{
    BrowserTab tab;
    tab.windowIdentifier = 500;
    tab.tabIndex = n;
    tab.title = QStringLiteral("Page %1").arg(n);
    tab.url = QStringLiteral("https://site-%1.example/").arg(n);
    tab.allowsFaviconRequest = allowsIcon;
    WindowEntry e;
    e.processID = 4242;
    e.applicationName = BrowserTab::displayName(tab.browser);
    e.bundleIdentifier = BrowserTab::bundleIdentifier(tab.browser);
    e.title = tab.title;
    e.tab = tab;
    return e;
}

TEST_F(SwitcherControllerBrowsers, TabIconsTakeTheFirst48AndSkipPrivateTabsWithoutReplacingThem)
{
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 1);
    startController();
    present();
    std::vector<WindowEntry> tabs;
    // Sixty tabs exceed the limit of 48, and tab 3, at index 2, is the private one within the
    // first 48.
    for (int n = 1; n <= 60; ++n)
        tabs.push_back(tabCard(n, n != 3));
    QImage applicationIcon(32, 32, QImage::Format_ARGB32);
    applicationIcon.fill(Qt::blue);
    tabs[1].applicationIcon = applicationIcon; // layered, yet tinted from the bare site icon
    state().setTabs(tabs);
    // Each title starts with "Page", so this search brings the tab cards into the entries.
    state().appendToSearch(QStringLiteral("Page"));
    std::size_t shownTabs = 0;
    for (const WindowEntry& e : state().entries())
        shownTabs += e.isTab() ? 1 : 0;
    // With fewer than 49 tabs on display, the missing request for site-49 would prove nothing
    // about the limit.
    ASSERT_GE(shownTabs, 49u);

    // An answer for a presentation that has gone is refused.
    Peer::refreshTabIcons(*controller);
    const int presentation = state().presentationID();
    // The ID changes while the answers are still on their way, so they come back to a presentation
    // they were not asked for.
    state().setPresentationID(presentation + 1);
    pump();
    EXPECT_TRUE(state().siteIconsByEntryID().isEmpty());
    // Puts the ID back so that the same refresh can be repeated and accepted.
    state().setPresentationID(presentation);

    // The request history also holds those of the refused round, so only the ones after this point
    // are examined.
    const std::size_t requestsBefore = sim->http.requests().size();
    Peer::refreshTabIcons(*controller);
    pump();
    QSet<QString> hosts;
    const auto requests = sim->http.requests();
    for (std::size_t i = requestsBefore; i < requests.size(); ++i)
        hosts.insert(requests[i].url.host());
    EXPECT_FALSE(hosts.contains(QStringLiteral("site-3.example"))) << "a private tab is never requested";
    EXPECT_FALSE(hosts.contains(QStringLiteral("site-49.example"))) << "and nobody takes its place";
    // The first 48 tabs are taken and the private one among them is left out without a substitute:
    // 48 - 1 = 47.
    EXPECT_EQ(state().siteIconsByEntryID().size(), 47);
    EXPECT_TRUE(state().siteIconsByEntryID().contains(tabs[0].id()));
    EXPECT_FALSE(state().siteIconsByEntryID().contains(tabs[2].id()));
    const std::optional<IconTint> bare = IconTint::sampled(QImage::fromData(sitePNG()));
    // Tab 2 has a blue application icon beneath its site icon. Its tint must still be the bare
    // image's, so it has to be kept apart from the stored picture, whose own sample differs.
    EXPECT_EQ(state().tint(tabs[1]), bare);
    EXPECT_NE(IconTint::sampled(state().siteIconsByEntryID().value(tabs[1].id())), bare)
        << "the stored icon is the layered one";
}

TEST_F(SwitcherControllerBrowsers, PromptCardsTakeTheirServicesHomePageIcons)
{
    sim->platform().windows(sim->platform().app(QStringLiteral("Editor")), 1);
    startController();
    present();
    state().setTabs({});
    state().setApplications({}); // both sources settled, so web cards show without matches
    state().appendToSearch(QStringLiteral("weather tomorrow"));
    // Splits the web cards by destination, as only those that open a prompt service are entitled
    // to a fetched icon.
    std::vector<WindowEntry> prompts, otherWeb;
    for (const WindowEntry& e : state().entries()) {
        if (!e.isWebSearch())
            continue;
        (e.webSearch->destination.kind == WebSearch::Destination::Kind::prompt ? prompts : otherWeb).push_back(e);
    }
    // Checked first because the loops further down would pass without testing anything on empty
    // lists.
    ASSERT_EQ(prompts.size(), 3u);
    ASSERT_FALSE(otherWeb.empty());

    // An answer for a presentation that has gone is refused.
    Peer::refreshPromptIcons(*controller);
    const int presentation = state().presentationID();
    // As with the tab icons, the ID moves on before the answers land, and they must be dropped.
    state().setPresentationID(presentation + 1);
    pump();
    EXPECT_TRUE(state().siteIconsByEntryID().isEmpty());
    state().setPresentationID(presentation);

    Peer::refreshPromptIcons(*controller);
    pump();
    QSet<QString> pages;
    // The whole history is searched, the refused round included, which also makes the absence of
    // the search host hold for both rounds.
    for (const HttpRequest& r : sim->http.requests())
        pages.insert(r.url.host());
    // Compares hosts only, so it does not matter which path on a service's home site supplied the
    // icon.
    for (WebSearch::PromptProvider p : WebSearch::allPromptProviders())
        EXPECT_TRUE(pages.contains(QUrl(WebSearch::endpoints().homePage(p)).host()))
            << WebSearch::rawValue(p).toStdString();
    EXPECT_FALSE(pages.contains(WebSearch::endpoints().searchHost));
    for (const WindowEntry& e : prompts)
        EXPECT_TRUE(state().siteIconsByEntryID().contains(e.id()));
    for (const WindowEntry& e : otherWeb)
        EXPECT_FALSE(state().siteIconsByEntryID().contains(e.id())) << "address and search cards keep their symbols";
}

} // namespace
} // namespace ambrellis::test
