#pragma once

#include "browsers/TabMediaAlert.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"
#include "windows/WindowEntry.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ambrellis {

// Reads browser tab strips through Accessibility: lists a window's tabs without
// scripting, selects a tab by pressing its button, and surveys the tabs that show
// a media indicator. Holds no state; every operation is synchronous and blocks for
// up to the messaging timeout per request.
class BrowserTabAlertService final {
public:
    static constexpr float messagingTimeout = 0.25f;
    static constexpr int maximumSearchDepth = 14; // the window is the first level
    static constexpr int maximumStripChildren = 200;

    BrowserTabAlertService(Accessibility& accessibility, Workspace& workspace)
        : accessibility_(accessibility), workspace_(workspace)
    {}

    // Presses the button of the 1-based tab in the window (found among the
    // process's windows when no element is given) and raises the window; true
    // when the press succeeded.
    bool selectTab(ProcessID processID, WindowID windowID, std::int64_t tabIndex,
                   const AXElementRef& windowElement = nullptr);

    TabMediaAlert::Survey survey(const std::set<ProcessID>& browserProcesses);

    // The strip tabs of every window of the process that has a strip and a number.
    std::vector<BrowserTab> tabsInProcess(ProcessID processID, BrowserTab::Browser browser);
    // The strip tabs of one window; empty without a strip.
    std::vector<BrowserTab> tabsInWindow(const AXElementRef& window, WindowID windowID, BrowserTab::Browser browser);

    // The window's tab strip: of the tab groups a breadth-first walk through
    // windows, groups and toolbars finds, the one with the most tab buttons.
    static AXElementRef tabStrip(const AXElementRef& window);
    // One tab per titled button, each keeping its position among the buttons.
    static std::vector<BrowserTab> tabsInStrip(const AXElementRef& strip, WindowID windowID,
                                               BrowserTab::Browser browser);
    // The tab buttons among the strip's first 200 children.
    static std::vector<AXElementRef> tabButtons(const AXElementRef& strip);
    // The index of the largest count, the first on ties; absent for none.
    static std::optional<std::size_t> preferredTabStripIndex(const std::vector<int>& tabCounts);

private:
    std::vector<std::pair<std::optional<WindowID>, AXElementRef>> tabStrips(const AXElementRef& application);
    std::optional<WindowID> windowID(const AXElementRef& window);
    AXElementRef applicationElement(ProcessID pid);

    Accessibility& accessibility_;
    Workspace& workspace_;
};

} // namespace ambrellis
