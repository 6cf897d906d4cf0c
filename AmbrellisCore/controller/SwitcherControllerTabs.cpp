#include "browsers/BrowserTabService.h"
#include "common/Log.h"
#include "controller/BrowserRequests.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"

#include <limits>
#include <unordered_map>

// The scripted browser tabs a search looks through: fetched once per presentation,
// given up on after a short wait so the search goes on with applications, and every
// answer for an older request or presentation dropped by its tags.

namespace ambrellis {

namespace {

constexpr double tabLoadTimeOutSeconds = 0.75;

WindowEntry tabCard(const BrowserTab& tab, const RunningApplication* application)
{
    WindowEntry card;
    card.windowID = 0;
    card.processID = application ? application->processIdentifier : 0;
    card.applicationName = application && application->localizedName ? *application->localizedName
                                                                      : BrowserTab::displayName(tab.browser);
    if (application)
        card.applicationIcon = application->icon;
    card.bundleIdentifier = BrowserTab::bundleIdentifier(tab.browser);
    card.title = tab.title;
    card.isMinimized = false;
    card.zOrder = std::numeric_limits<std::int64_t>::max();
    card.isOnActiveSpace = false;
    card.tab = tab;
    return card;
}

} // namespace

bool SwitcherController::isTabScopeWanted() const { return state_->tabScope() || state_->isAwaitingTabScope(); }

void SwitcherController::loadBrowserTabsIfNeeded()
{
    if (isLoadingBrowserTabs_)
        return;
    // A scoped search is not judged against the empty list a time-out left: it asks
    // the browsers again.
    if (state_->hasLoadedTabs() && !(browserTabsTimedOut_ && isTabScopeWanted()))
        return;
    if (!state_->hasLoadedTabs())
        browserTabsTimedOut_ = false;
    isLoadingBrowserTabs_ = true;
    const quint64 requestID = ++browserTabRequestID_;
    const int presentationID = state_->presentationID();

    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    deliverOnMainThread<std::vector<BrowserTab>>(browserTabs_->tabs(), platform_.mainThread,
                                                 [weak, requestID, presentationID](std::vector<BrowserTab> tabs) {
                                                     if (auto self = weak.lock())
                                                         self->finishBrowserTabLoad(std::move(tabs), requestID,
                                                                                    presentationID);
                                                 });
    platform_.mainThread->schedule(tabLoadTimeOutSeconds, [weak, requestID, presentationID] {
        if (auto self = weak.lock())
            self->timeOutBrowserTabLoad(requestID, presentationID);
    });
}

void SwitcherController::finishBrowserTabLoad(std::vector<BrowserTab> tabs, quint64 requestID, int presentationID)
{
    if (requestID != browserTabRequestID_)
        return;
    isLoadingBrowserTabs_ = false;

    const bool replacesTimedOutList = browserTabsTimedOut_ && isTabScopeWanted();
    if (state_->isVisible() && state_->presentationID() == presentationID
        && (!state_->hasLoadedTabs() || replacesTimedOutList)) {
        browserTabsTimedOut_ = false;
        // The first application listed under a bundle identifier names its tabs.
        std::unordered_map<QString, RunningApplication> byBundle;
        for (RunningApplication& application : platform_.workspace->runningApplications()) {
            if (application.bundleIdentifier)
                byBundle.try_emplace(*application.bundleIdentifier, std::move(application));
        }
        std::vector<WindowEntry> cards;
        cards.reserve(tabs.size());
        for (const BrowserTab& tab : tabs) {
            const auto found = byBundle.find(BrowserTab::bundleIdentifier(tab.browser));
            cards.push_back(tabCard(tab, found == byBundle.end() ? nullptr : &found->second));
        }

        Log::registry().info(QStringLiteral("found %1 browser tabs to search").arg(qint64(cards.size())));
        const bool changed = state_->setTabs(cards);
        resolvePendingTabSearch();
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
    if (state_->isVisible() && !state_->searchQuery().isEmpty() && state_->presentationID() != presentationID)
        loadBrowserTabsIfNeeded();
}

void SwitcherController::timeOutBrowserTabLoad(quint64 requestID, int presentationID)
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

} // namespace ambrellis
