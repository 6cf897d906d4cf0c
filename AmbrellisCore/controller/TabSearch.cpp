/*
 * Feeds browser tabs into the overlay's search, either every scripted tab or those of one window.
 * A window's search first reads its tab strip through accessibility and shows those tabs at once,
 * with addresses merged in when the scripts answer. Otherwise it pairs the window ID with the
 * identifier scripting uses, waiting for a load if no pair is known yet. A load ends in an answer
 * or a time-out, and both check the request ID and the presentation ID before touching the state.
 * State changes and hooks run on the main thread, and pairs found are kept for later searches.
 */
#include "controller/TabSearch.h"

#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "common/Log.h"
#include "common/Url.h"
#include "controller/BrowserRequests.h"
#include "overlay/OverlayState.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"

#include <atomic>
#include <limits>
#include <map>

namespace ambrellis {

namespace {

// Builds a card for a tab, which has no window ID of its own and so carries 0. The application may
// be null: name and bundle identifier then come from the browser kind, the process ID is 0 and the
// icon stays unset. The accessibility element is left for the caller to fill in.
WindowEntry tabCard(const BrowserTab& tab, const RunningApplication* application)
{
    WindowEntry card;
    card.windowID = 0;
    card.processID = application ? application->processIdentifier : 0;
    card.applicationName =
        application && application->localizedName ? *application->localizedName : BrowserTab::displayName(tab.browser);
    if (application)
        card.applicationIcon = application->icon;
    card.bundleIdentifier = application && application->bundleIdentifier ? *application->bundleIdentifier
                                                                         : BrowserTab::bundleIdentifier(tab.browser);
    card.title = tab.title;
    card.isMinimized = false;
    card.zOrder = std::numeric_limits<std::int64_t>::max();
    card.isOnActiveSpace = false;
    card.tab = tab;
    return card;
}

} // namespace

// The map of scripted window identifiers is dereferenced here, so services must not carry a null
// pointer for it.
TabSearch::TabSearch(Services services, Hooks hooks)
    : state_(services.state), browserTabs_(services.browserTabs),
      browserTabStrips_(services.browserTabStrips), platform_{std::move(services.workspace), std::move(services.clock),
                                                              std::move(services.mainThread)},
      scriptedWindowIdentifiers_(*services.scriptedWindowIdentifiers), hooks_(std::move(hooks))
{}

TabSearch::~TabSearch() = default;

// The query itself keeps running. Raising the ID makes its answer and its timer return at their
// first check, and clearing the flag lets a new load start straight away.
void TabSearch::abandonLoad()
{
    ++browserTabRequestID_;
    isLoadingBrowserTabs_ = false;
}

// A strip scope lists its own tabs: only a scripted scope waits for the fetch.
bool TabSearch::isTabScopeWanted() const
{
    return (state_->tabScope() && !state_->isStripTabScope()) || state_->isAwaitingTabScope();
}

void TabSearch::loadBrowserTabsIfNeeded()
{
    if (isLoadingBrowserTabs_)
        return;
    // A scoped search is not judged against the empty list a time-out left: it asks
    // the browsers again.
    if (state_->hasLoadedTabs() && !(browserTabsTimedOut_ && isTabScopeWanted()))
        return;
    // The flag is reset only for a fresh start. When a scoped search asks again after a time-out
    // it stays set, which is how finishBrowserTabLoad knows it may replace the empty list.
    if (!state_->hasLoadedTabs())
        browserTabsTimedOut_ = false;
    isLoadingBrowserTabs_ = true;
    // Two IDs guard the result: the request ID tells this load from a later or abandoned one, the
    // presentation ID tells whether the same showing of the overlay is still up.
    const quint64 requestID = ++browserTabRequestID_;
    const int presentationID = state_->presentationID();

    const std::weak_ptr<TabSearch> weak = weak_from_this();
    // The answer counts from when the scripts gave it, not from when a busy main
    // thread got round to it: one that came in time is waited for past the deadline.
    const std::shared_ptr<const Clock> clock = platform_.clock;
    // Seconds become nanoseconds to match the clock: a limit of 0.5 s would add 500,000,000.
    const quint64 deadline = clock->uptimeNanoseconds() + quint64(tabLoadTimeOutSeconds * 1e9);
    // Shared by the answer's continuation and the timer, which both outlive this call. It is
    // atomic because the continuation may run off the main thread.
    auto answeredInTime = std::make_shared<std::atomic<bool>>(false);
    QFuture<std::vector<BrowserTab>> answer =
        whenAnswered(browserTabs_->tabs(), [clock, deadline, answeredInTime](std::vector<BrowserTab> tabs) {
            if (clock->uptimeNanoseconds() <= deadline)
                answeredInTime->store(true);
            return tabs;
        });
    deliverOnMainThread<std::vector<BrowserTab>>(
        answer, platform_.mainThread, [weak, requestID, presentationID](std::vector<BrowserTab> tabs) {
            if (auto self = weak.lock())
                self->finishBrowserTabLoad(std::move(tabs), requestID, presentationID);
        });
    platform_.mainThread->schedule(tabLoadTimeOutSeconds, [weak, requestID, presentationID, answeredInTime] {
        // An answer given in time is already on its way to the main thread, so the timer leaves
        // the outcome to finishBrowserTabLoad.
        if (answeredInTime->load())
            return;
        if (auto self = weak.lock())
            self->timeOutBrowserTabLoad(requestID, presentationID);
    });
}

void TabSearch::finishBrowserTabLoad(std::vector<BrowserTab> tabs, quint64 requestID, int presentationID)
{
    if (requestID != browserTabRequestID_)
        return;
    isLoadingBrowserTabs_ = false;

    // A time-out does not change the request ID, so a late answer still gets this far. It is used
    // only if a scoped search is waiting for it; otherwise the list the user is already searching
    // stays. This is read before the flag is cleared below.
    const bool replacesTimedOutList = browserTabsTimedOut_ && isTabScopeWanted();
    if (state_->isVisible() && state_->presentationID() == presentationID
        && (!state_->hasLoadedTabs() || replacesTimedOutList)) {
        browserTabsTimedOut_ = false;
        // The first application listed as a browser names its tabs.
        std::map<BrowserTab::Browser, RunningApplication> byBrowser;
        for (RunningApplication& application : platform_.workspace->runningApplications()) {
            if (!application.bundleIdentifier)
                continue;
            // try_emplace keeps the first entry for a browser, so a second running application of
            // the same kind changes nothing.
            if (const auto browser = BrowserTab::browserForBundleIdentifier(*application.bundleIdentifier))
                byBrowser.try_emplace(*browser, std::move(application));
        }
        std::vector<WindowEntry> cards;
        cards.reserve(tabs.size());
        for (const BrowserTab& tab : tabs) {
            const auto found = byBrowser.find(tab.browser);
            cards.push_back(tabCard(tab, found == byBrowser.end() ? nullptr : &found->second));
        }

        Log::registry().info(QStringLiteral("found %1 browser tabs to search").arg(qint64(cards.size())));
        // The tabs go in first, since pairing the pending window looks them up. The pending
        // confirmation comes last, when scope and results have settled.
        const bool changed = state_->setTabs(cards);
        resolvePendingTabSearch();
        // A scoped search is refreshed even if the list is the same, because its scope may have
        // just been set.
        if (changed || state_->tabScope())
            afterSearchChanged();
        refreshTabMediaAlerts(cards);
        resolvePendingSearchConfirmationIfReady();
        Log::overlay().info(QStringLiteral("tab search settled: %1 tabs, scope %2, visible %3")
                                .arg(qint64(cards.size()))
                                .arg(state_->tabScope() ? QString::number(*state_->tabScope()) : QStringLiteral("none"))
                                .arg(qint64(state_->entries().size())));
        return;
    }
    // The overlay was shown anew while this load ran, and the loading flag turned away any request
    // made for that showing. If there is search text, the load it needs starts now.
    if (state_->isVisible() && !state_->searchQuery().isEmpty() && state_->presentationID() != presentationID)
        loadBrowserTabsIfNeeded();
}

// Ends the wait by settling on an empty tab list, so that the search goes on with applications.
// When a scoped search returns early instead, the loading flag stays set: no second fetch starts,
// and finishBrowserTabLoad clears it when the answer comes.
void TabSearch::timeOutBrowserTabLoad(quint64 requestID, int presentationID)
{
    if (requestID != browserTabRequestID_)
        return;
    if (state_->isVisible() && state_->presentationID() == presentationID
        && (!state_->hasLoadedTabs() || (browserTabsTimedOut_ && isTabScopeWanted()))) {
        // A scoped search waits for its tabs however long they take.
        if (isTabScopeWanted())
            return;
        isLoadingBrowserTabs_ = false;
        Log::registry().info(QStringLiteral("browser tab search exceeded 750 ms; continuing with applications"));
        const bool changed = state_->setTabs({});
        // Set before the pending search is resolved, which reads it: without it the empty list
        // would pass for a real answer and the window would be declared to have no tabs.
        browserTabsTimedOut_ = true;
        resolvePendingTabSearch();
        if (changed || state_->tabScope())
            afterSearchChanged();
        refreshTabMediaAlerts({});
        resolvePendingSearchConfirmationIfReady();
        return;
    }
    isLoadingBrowserTabs_ = false;
    if (state_->isVisible() && !state_->searchQuery().isEmpty() && state_->presentationID() != presentationID)
        loadBrowserTabsIfNeeded();
}

// ---- Search through the tabs of one window ---------------------------------------------

void TabSearch::searchTabs(const WindowEntry& window)
{
    // Shows the tabs of one window, from its tab strip if that yields any, otherwise by a scripted
    // scope that may have to wait for a load.
    if (!state_->isVisible())
        return;
    // One window is pending at a time, so a newer search replaces an older one that is still
    // waiting.
    pendingTabSearchWindowID_ = window.windowID;
    const std::optional<BrowserTab::Browser> browser =
        window.bundleIdentifier ? BrowserTab::browserForBundleIdentifier(*window.bundleIdentifier) : std::nullopt;

    // A terminal skips the tab strip and goes straight to scripting.
    if (browser && *browser != BrowserTab::Browser::terminal) {
        std::vector<BrowserTab> tabs = browserTabStrips_->tabsInWindow(window.axElement, window.windowID, *browser);
        if (tabs.empty()) {
            // If the window's own element gives no tabs, the whole process is read and only the
            // tabs marked with this window's ID are kept.
            for (BrowserTab& tab : browserTabStrips_->tabsInProcess(window.processID, *browser)) {
                if (tab.windowIdentifier == std::int64_t(window.windowID))
                    tabs.push_back(std::move(tab));
            }
        }
        if (!tabs.empty()) {
            pendingTabSearchWindowID_.reset();
            const std::optional<RunningApplication> application =
                platform_.workspace->runningApplication(window.processID);
            std::vector<WindowEntry> cards;
            cards.reserve(tabs.size());
            for (const BrowserTab& tab : tabs) {
                WindowEntry card = tabCard(tab, application ? &*application : nullptr);
                // tabCard leaves the element unset, and window operations such as tiling give up
                // without one, so each tab takes that of its window.
                card.axElement = window.axElement;
                cards.push_back(std::move(card));
            }
            // A strip scope is keyed by the window ID, unlike a scripted scope, which uses the
            // browser's identifier. The cards are moved away here, so the count logged below is
            // taken from tabs.
            state_->setStripTabs(std::move(cards), std::int64_t(window.windowID));
            afterSearchChanged();
            Log::overlay().info(QStringLiteral("search through tabs via accessibility: %1 tabs, window %2, visible %3")
                                    .arg(qint64(tabs.size()))
                                    .arg(window.windowID)
                                    .arg(qint64(state_->entries().size())));
            enrichTabAddressesFromScripting(window, state_->presentationID());
            return;
        }
        Log::overlay().info(
            QStringLiteral("search through tabs found no accessibility tabs in window %1; trying scripting")
                .arg(window.windowID));
    }

    // A pair already known is used first; otherwise the overlay state tries to match the window,
    // and a match is stored for next time.
    std::optional<std::int64_t> paired;
    if (const auto known = scriptedWindowIdentifiers_.find(window.windowID); known != scriptedWindowIdentifiers_.end())
        paired = known->second;
    else if ((paired = state_->windowIdentifierForTabScope(window)))
        scriptedWindowIdentifiers_[window.windowID] = *paired;
    if (paired) {
        pendingTabSearchWindowID_.reset();
        state_->setTabScope(*paired);
    } else {
        state_->beginAwaitingTabScope();
    }
    afterSearchChanged();
    Log::overlay().info(QStringLiteral("search through tabs window %1 paired id %2 awaiting %3")
                            .arg(window.windowID)
                            .arg(paired ? QString::number(*paired) : QStringLiteral("none"))
                            .arg(state_->isAwaitingTabScope() ? QStringLiteral("true") : QStringLiteral("false")));
    // The load comes before the resolve. If it starts a fetch, the loading flag keeps the resolve
    // from giving up on the window; if the tabs are already there, the resolve can settle the
    // search at once.
    loadBrowserTabsIfNeeded();
    resolvePendingTabSearch();
}

// Tries to pair the pending window: with a stored identifier, then by matching its card against
// the tabs. If neither works, it gives up only after a real answer, and until then the window
// stays pending for the next call.
void TabSearch::resolvePendingTabSearch()
{
    if (!pendingTabSearchWindowID_)
        return;
    const WindowID pending = *pendingTabSearchWindowID_;
    if (scriptedWindowIdentifiers_.count(pending)) {
        applyPendingTabSearch();
        return;
    }
    for (const WindowEntry& card : state_->allWindowEntries()) {
        if (card.windowID != pending)
            continue;
        if (const std::optional<std::int64_t> identifier = state_->windowIdentifierForTabScope(card)) {
            scriptedWindowIdentifiers_[pending] = *identifier;
            applyPendingTabSearch();
            return;
        }
        // Only the first card with the pending ID is tried, and a failed match goes on to the
        // check below.
        break;
    }
    // The empty list a time-out left is no answer: the fetch asked again still may pair.
    const bool answered = state_->hasLoadedTabs() && !browserTabsTimedOut_ && !isLoadingBrowserTabs_;
    if (!answered)
        return;
    pendingTabSearchWindowID_.reset();
    state_->finishTabScopeWithoutTabs(QStringLiteral("Couldn't find tabs in this window"), std::nullopt);
    afterSearchChanged();
    Log::registry().info(QStringLiteral("tab search could not pair window %1").arg(pending));
}

// Adds scripted addresses to tabs already shown from the strip. The window is copied into the
// callback, and the answer is dropped if the overlay has closed or been shown anew since. This
// query stands apart from the shared load: it sets neither the loading flag nor the request ID,
// and has no time-out.
void TabSearch::enrichTabAddressesFromScripting(const WindowEntry& window, int presentationID)
{
    const std::weak_ptr<TabSearch> weak = weak_from_this();
    deliverOnMainThread<std::vector<BrowserTab>>(
        browserTabs_->tabs(), platform_.mainThread, [weak, window, presentationID](std::vector<BrowserTab> scripted) {
            auto self = weak.lock();
            if (!self)
                return;
            OverlayState& state = *self->state_;
            if (!state.isVisible() || state.presentationID() != presentationID)
                return;
            const bool changed = state.enrichTabAddresses(scripted, &window);
            qint64 withHost = 0;
            for (const WindowEntry& entry : state.entries()) {
                if (!entry.isTab())
                    continue;
                const std::optional<QUrl> parsed = url::parse(entry.tab->url);
                // Counted for the log line alone: a tab needs an address that parses and yields a
                // host by both functions.
                if (parsed && !BrowserTab::host(entry.tab->url, parsed).isEmpty() && !url::host(*parsed).isEmpty())
                    ++withHost;
            }
            Log::overlay().info(QStringLiteral("tab addresses merged: %1 scripted, visible %2, with host %3")
                                    .arg(qint64(scripted.size()))
                                    .arg(qint64(state.entries().size()))
                                    .arg(withHost));
            // Icons are refreshed even when the merge changed nothing.
            if (changed)
                self->afterSearchChanged();
            else
                self->refreshTabIcons();
        });
}

// Turns the pending window into a scope once its identifier is stored; without a pending window or
// an identifier it changes nothing.
void TabSearch::applyPendingTabSearch()
{
    if (!pendingTabSearchWindowID_)
        return;
    const auto found = scriptedWindowIdentifiers_.find(*pendingTabSearchWindowID_);
    if (found == scriptedWindowIdentifiers_.end())
        return;
    pendingTabSearchWindowID_.reset();
    state_->setTabScope(found->second);
    // The scope must be set first: after a time-out, the load asks the browsers again only when a
    // scripted scope wants tabs, and would otherwise return at once.
    loadBrowserTabsIfNeeded();
    afterSearchChanged();
}

} // namespace ambrellis
