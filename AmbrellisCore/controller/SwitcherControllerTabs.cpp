/*
 * Hands the controller's browser-tab search calls to tabSearch_ and finds out which tab cards have
 * media alerts. The survey collects the cards' processes on the calling thread, reads the tab
 * strips on the work queue and matches the readings to cards back on the main thread. The
 * presentation ID taken at the start decides there whether the result still applies.
 */
#include "browsers/BrowserTabAlertService.h"
#include "browsers/TabMediaAlert.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "controller/TabSearch.h"
#include "overlay/OverlayState.h"

namespace ambrellis {

// ---- Browser-tab search, which the tab search owns ----------------------------------

void SwitcherController::loadBrowserTabsIfNeeded() { tabSearch_->loadBrowserTabsIfNeeded(); }

// Both IDs pass through unchanged; no check for a late answer is made here.
void SwitcherController::finishBrowserTabLoad(std::vector<BrowserTab> tabs, quint64 requestID, int presentationID)
{
    tabSearch_->finishBrowserTabLoad(std::move(tabs), requestID, presentationID);
}

void SwitcherController::timeOutBrowserTabLoad(quint64 requestID, int presentationID)
{
    tabSearch_->timeOutBrowserTabLoad(requestID, presentationID);
}

void SwitcherController::searchTabs(const WindowEntry& window) { tabSearch_->searchTabs(window); }

void SwitcherController::resolvePendingTabSearch() { tabSearch_->resolvePendingTabSearch(); }

void SwitcherController::applyPendingTabSearch() { tabSearch_->applyPendingTabSearch(); }

void SwitcherController::enrichTabAddressesFromScripting(const WindowEntry& window, int presentationID)
{
    tabSearch_->enrichTabAddressesFromScripting(window, presentationID);
}

// ---- Tab media --------------------------------------------------------------------------

void SwitcherController::refreshTabMediaAlerts(const std::vector<WindowEntry>& cards)
{
    // A set, so a browser with many tab cards is surveyed once.
    std::set<ProcessID> processes;
    for (const WindowEntry& card : cards) {
        if (card.isTab() && card.processID > 0)
            processes.insert(card.processID);
    }
    // Without tab cards there is nothing to survey, and alerts left from earlier cards are cleared
    // at once.
    if (processes.empty()) {
        state_->setTabMediaAlerts({});
        return;
    }
    const int presentationID = state_->presentationID();
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    // The task takes its own copy of the cards, since the caller's reference may be gone by the
    // time it runs, and reaches the controller only after returning to the main thread.
    workQueue_.async([weak, processes = std::move(processes), cards, presentationID, strips = browserTabStrips_,
                      mainThread = platform_.mainThread] {
        const TabMediaAlert::Survey survey = strips->survey(processes);
        mainThread->post([weak, cards, presentationID, readings = survey.readings] {
            auto self = weak.lock();
            // Each shown presentation raises the ID, so a survey begun for an earlier one is
            // dropped.
            if (!self || self->state_->presentationID() != presentationID)
                return;
            QHash<QString, TabMediaAlert> alerts;
            for (const auto& [identity, alert] : TabMediaAlert::alerts(cards, readings))
                alerts.insert(identity, alert);
            if (!readings.empty())
                Log::overlay().info(QStringLiteral("tab media: %1 alerting tabs reported, %2 matched to results")
                                        .arg(qint64(readings.size()))
                                        .arg(qint64(alerts.size())));
            // An unchanged result is not set again; an empty one still replaces older alerts.
            if (self->state_->tabMediaAlerts() != alerts)
                self->state_->setTabMediaAlerts(std::move(alerts));
        });
    });
}

} // namespace ambrellis
