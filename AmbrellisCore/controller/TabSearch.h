#pragma once

#include "windows/WindowEntry.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ambrellis {

class BrowserTabAlertService;
class BrowserTabService;
class Clock;
class OverlayState;
class Scheduler;
class Workspace;

// The scripted browser tabs a search looks through, and the search through one
// window's tabs: fetched once per presentation, given up on after a short wait so the
// search goes on with applications, and every answer for an older request or
// presentation dropped by its tags. A search through one window's tabs that waits for
// the window to be paired with its browser's scripting is the pending tab search.
// Confined to the main thread.
//
// Owned by a shared pointer: what it hands out holds it weakly and does nothing once
// it is gone.
class TabSearch final : public std::enable_shared_from_this<TabSearch> {
public:
    static constexpr double tabLoadTimeOutSeconds = 0.75;

    // What it reads and writes; each must outlive it.
    struct Services {
        OverlayState* state = nullptr;
        BrowserTabService* browserTabs = nullptr;
        BrowserTabAlertService* browserTabStrips = nullptr;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<Scheduler> mainThread;
        // The scripting identifiers of the browser windows paired so far (window
        // number to identifier), which a tab search also fills.
        std::unordered_map<WindowID, std::int64_t>* scriptedWindowIdentifiers = nullptr;
    };
    // What it asks of the switcher, on the main thread.
    struct Hooks {
        std::function<void()> afterSearchChanged;
        // Tab cards arrived (none after a time-out).
        std::function<void(const std::vector<WindowEntry>& cards)> refreshTabMediaAlerts;
        std::function<void()> resolvePendingSearchConfirmationIfReady;
        std::function<void()> refreshTabIcons;
    };

    TabSearch(Services services, Hooks hooks);
    ~TabSearch();
    TabSearch(const TabSearch&) = delete;
    TabSearch& operator=(const TabSearch&) = delete;

    // Starts the fetch and its time-out unless one runs or its tabs are in.
    void loadBrowserTabsIfNeeded();
    // The fetch answered; an answer to an older request or presentation is dropped.
    void finishBrowserTabLoad(std::vector<BrowserTab> tabs, quint64 requestID, int presentationID);
    // The fetch took too long: the search goes on without tabs unless scoped.
    void timeOutBrowserTabLoad(quint64 requestID, int presentationID);
    // Drops the fetch in flight: its answer and its time-out are for an older request.
    void abandonLoad();

    // Scopes the list to one window's tabs.
    void searchTabs(const WindowEntry& window);
    // Pairs the pending window, or reports that it cannot once the tabs are in.
    void resolvePendingTabSearch();
    // Finishes a pending tab search whose window's scripting identifier is known.
    void applyPendingTabSearch();
    void enrichTabAddressesFromScripting(const WindowEntry& window, int presentationID);

    bool isLoading() const { return isLoadingBrowserTabs_; }
    // Raised by every fetch and every abandoned one.
    quint64 requestID() const { return browserTabRequestID_; }
    std::optional<WindowID> pendingTabSearchWindowID() const { return pendingTabSearchWindowID_; }
    void setPendingTabSearchWindowID(std::optional<WindowID> window) { pendingTabSearchWindowID_ = window; }

private:
    bool isTabScopeWanted() const; // a tab scope is set or awaited
    void afterSearchChanged() { hooks_.afterSearchChanged(); }
    void refreshTabMediaAlerts(const std::vector<WindowEntry>& cards) { hooks_.refreshTabMediaAlerts(cards); }
    void resolvePendingSearchConfirmationIfReady() { hooks_.resolvePendingSearchConfirmationIfReady(); }
    void refreshTabIcons() { hooks_.refreshTabIcons(); }

    struct Platform {
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<Scheduler> mainThread;
    };
    OverlayState* state_;
    BrowserTabService* browserTabs_;
    BrowserTabAlertService* browserTabStrips_;
    Platform platform_;
    std::unordered_map<WindowID, std::int64_t>& scriptedWindowIdentifiers_;
    Hooks hooks_;

    bool isLoadingBrowserTabs_ = false;
    // The loaded (empty) tab list is the time-out's, not the browsers' answer.
    bool browserTabsTimedOut_ = false;
    quint64 browserTabRequestID_ = 0;
    std::optional<WindowID> pendingTabSearchWindowID_;
};

} // namespace ambrellis
