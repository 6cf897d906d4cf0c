/*
 * Passes static calls through to the SwitcherController it is given and keeps no state of its own,
 * so a test sees the controller as it stands. Some calls run one step, some read a field, and a
 * few write fields directly, which skips whatever else the controller does around such a change.
 * Tab search state is reached through tabSearch_, browser window state through browserWindows_.
 * Several calls return references into the controller, so these must not be used after it is gone.
 */
#pragma once

#include "controller/BrowserWindows.h"
#include "controller/SwitcherController.h"
#include "controller/TabSearch.h"

#include <utility>

namespace ambrellis::test {

// Reaches the controller's private steps and stored state, for tests that drive one
// step at a time or check what no public accessor shows.
struct SwitcherControllerPeer {
    using Intent = SwitcherController::ConfirmationIntent;

    // Only stores the confirmation; nothing is resolved until a step such as resolvePending()
    // runs.
    static void setPendingConfirmation(SwitcherController& c, SwitcherController::PendingSearchConfirmation p)
    {
        c.pendingSearchConfirmation_ = std::move(p);
    }
    static void beginPresentation(SwitcherController& c, PresentationMode mode) { c.beginPresentation(mode); }
    static void commit(SwitcherController& c, Intent intent) { c.commitSelection(intent); }
    // An entry of std::nullopt dismisses without naming a window.
    static void dismiss(SwitcherController& c, const std::optional<WindowEntry>& entry, double delay)
    {
        c.dismiss(entry, delay);
    }
    // May be called at any point, as the controller's own step decides whether the pending
    // confirmation is ready.
    static void resolvePending(SwitcherController& c) { c.resolvePendingSearchConfirmationIfReady(); }
    static void afterSearchChanged(SwitcherController& c) { c.afterSearchChanged(); }
    static void openFirstWebResult(SwitcherController& c) { c.openFirstWebResult(); }
    static std::optional<DisplayInfo> lookingAtDisplay(const SwitcherController& c) { return c.lookingAtDisplay(); }
    static bool activateAsSoonAsReady(const SwitcherController& c) { return c.activateAsSoonAsReady_; }
    static bool hasHoverTimer(const SwitcherController& c) { return c.hoverTimer_.has_value(); }
    // True only when both monitors are present; with just one of them installed the answer is
    // false, so a false result does not prove that both were removed.
    static bool hasClickMonitors(const SwitcherController& c)
    {
        return c.localClickMonitor_.has_value() && c.globalClickMonitor_.has_value();
    }
    static std::optional<Point> hoverHoldPoint(const SwitcherController& c) { return c.hoverHoldPoint_; }
    // Reads what the accumulator holds at the moment and leaves it there, so reading twice between
    // scrolls gives the same number.
    static double scrollRemainder(const SwitcherController& c) { return c.scrollAccumulator_.accumulated; }
    static bool isLoadingBrowserTabs(const SwitcherController& c) { return c.tabSearch_->isLoading(); }
    static void loadTabs(SwitcherController& c) { c.loadBrowserTabsIfNeeded(); }
    // The caller supplies both the request and the presentation number, so a test can deliver a
    // result for the current load or for an outdated one. browserTabRequestID() gives the current
    // request to compare with or pass on.
    static void finishTabLoad(SwitcherController& c, std::vector<BrowserTab> tabs, quint64 request, int presentation)
    {
        c.finishBrowserTabLoad(std::move(tabs), request, presentation);
    }
    // Takes the same pair of numbers as finishTabLoad(), which lets a test run the timeout for a
    // chosen load without waiting for a timer.
    static void timeOutTabLoad(SwitcherController& c, quint64 request, int presentation)
    {
        c.timeOutBrowserTabLoad(request, presentation);
    }
    // Read it before and after a step to see whether the generation moved; invalidateInspections()
    // is the step to pair it with.
    static quint64 browserInspectionGeneration(const SwitcherController& c)
    {
        return c.browserWindows_->inspectionGeneration();
    }
    // Flag and pointer are set together so that they agree: a null menu clears both. The
    // controller keeps only a weak reference, so the test must hold the menu itself for as long as
    // it should count as open.
    static void setOpenContextMenu(SwitcherController& c, const std::shared_ptr<PopUpMenu>& menu)
    {
        c.isShowingContextMenu_ = bool(menu);
        c.openContextMenu_ = menu;
    }
    // Null once the last owner has let go of the menu, even if the controller's flag still says
    // that one is showing.
    static std::shared_ptr<PopUpMenu> openContextMenu(const SwitcherController& c) { return c.openContextMenu_.lock(); }
    static CardMenu::Context menuContext(const SwitcherController& c, const WindowEntry& e) { return c.menuContext(e); }
    // A writable reference to the live map: an entry added or erased here changes what the
    // controller works with. A const controller selects the read-only overload further down.
    static std::unordered_map<WindowID, std::int64_t>& scriptedIdentifiers(SwitcherController& c)
    {
        return c.browserWindows_->scriptedWindowIdentifiers();
    }
    static double presentedAt(const SwitcherController& c) { return c.presentedAt_; }
    static quint64 browserTabRequestID(const SwitcherController& c) { return c.tabSearch_->requestID(); }
    // Hover, captures and the switch animation.
    static void sampleHover(SwitcherController& c) { c.sampleHover(); }
    static void onSelectionChanged(SwitcherController& c) { c.onSelectionChanged(); }
    // What an arrow key does to hover: forget the hovered card, hold at the pointer.
    static void holdHover(SwitcherController& c, Point at)
    {
        // Writes the two fields and nothing more: the selection stays, and no hover sample is
        // taken until sampleHover() is called.
        c.hoveredIndex_.reset();
        c.hoverHoldPoint_ = at;
    }
    static void startCaptures(SwitcherController& c, const std::vector<WindowEntry>& e, double scale)
    {
        c.startCaptures(e, scale);
    }
    static std::optional<WindowTransition> planTransition(const SwitcherController& c, const WindowEntry& e)
    {
        return c.planTransition(e);
    }
    // Runs the given plan with no value for the third argument and a null image for the fourth, so
    // a test needs only a transition, such as one from planTransition(), and its entry.
    static void runTransition(SwitcherController& c, const WindowTransition& t, const WindowEntry& e)
    {
        c.runTransition(t, e, std::nullopt, QImage());
    }
    // Returns the controller's own pointer by reference, so looking at it adds no owner, and the
    // reference follows later changes. Copy it to keep a panel beyond the controller's use of it.
    static const std::shared_ptr<TransitionPanel>& activeTransition(const SwitcherController& c)
    {
        return c.activeTransition_;
    }

    // Pinned slots.
    static void pressShortcutSlot(SwitcherController& c, int slot) { c.pressShortcutSlot(slot); }
    static void showSlotMenu(SwitcherController& c, int slot, Point at) { c.showSlotMenu(slot, at); }
    static void trackSlotDrag(SwitcherController& c, int from, Point at, const OverlayPanel& panel)
    {
        c.trackSlotDrag(from, at, panel);
    }
    // The target is optional, so a test can also finish a drag that has no target slot.
    static void finishSlotDrag(SwitcherController& c, int from, std::optional<int> target)
    {
        c.finishSlotDrag(from, target);
    }
    // The controller expects a callable that yields the shortcut, so the prepared answer is
    // wrapped in one. The lambda holds a copy, which keeps it valid even if it is called after
    // this function returns. An empty answer is passed on as empty.
    static void assignSlot(SwitcherController& c, int slot, std::optional<PinnedShortcut> answer)
    {
        c.assignSlot(slot, [answer] { return answer; });
    }
    static void refreshSlotIcons(SwitcherController& c) { c.refreshSlotIcons(); }

    // Browser inspection, icons and audio.
    static int browserRequestsInFlight(const SwitcherController& c) { return c.browserWindows_->requestsInFlight(); }
    // A const controller does not make the object behind browserWindows_ const, so std::as_const
    // is needed to select the read-only accessor.
    static const std::unordered_set<WindowID>& knownIncognito(const SwitcherController& c)
    {
        return std::as_const(*c.browserWindows_).knownIncognitoWindowIDs();
    }
    // Lets a test plant or remove known windows directly, without running an inspection.
    static std::unordered_set<WindowID>& knownIncognito(SwitcherController& c)
    {
        return c.browserWindows_->knownIncognitoWindowIDs();
    }
    static const std::unordered_set<WindowID>& resolved(const SwitcherController& c)
    {
        return c.browserWindows_->incognitoResolvedWindowIDs();
    }
    // Together with iconOrder(), this shows the icon store after remember() and forget(): the map
    // holds the icons and the vector a sequence of window IDs.
    static const std::unordered_map<WindowID, BrowserWindows::CachedBrowserIcon>&
    rememberedIcons(const SwitcherController& c)
    {
        return c.browserWindows_->rememberedIcons();
    }
    static const std::vector<WindowID>& iconOrder(const SwitcherController& c)
    {
        return c.browserWindows_->iconOrder();
    }
    // Needs std::as_const for the same reason as the read-only knownIncognito().
    static const std::unordered_map<WindowID, std::int64_t>& scriptedIdentifiers(const SwitcherController& c)
    {
        return std::as_const(*c.browserWindows_).scriptedWindowIdentifiers();
    }
    // Sets the window ID alone and starts no search; searchTabs() is the call that runs the
    // controller's step.
    static void setPendingTabSearch(SwitcherController& c, WindowID w) { c.tabSearch_->setPendingTabSearchWindowID(w); }
    static std::optional<WindowID> pendingTabSearch(const SwitcherController& c)
    {
        return c.tabSearch_->pendingTabSearchWindowID();
    }
    // The controller's last argument is left empty, so icons stored this way carry only the window
    // and title given here.
    static void remember(SwitcherController& c, const QImage& icon, WindowID w, const QString& title)
    {
        c.rememberBrowserIcon(icon, w, title, std::nullopt);
    }
    static void forget(SwitcherController& c, WindowID w) { c.forgetBrowserIcon(w); }
    // The ID is passed on unchecked, so a test chooses whether it matches the controller's current
    // state. refreshBrowsers() and refreshAudio() take theirs in the same way.
    static void applyRemembered(SwitcherController& c, const std::vector<WindowEntry>& e, int id)
    {
        c.applyRememberedBrowserIcons(e, id);
    }
    static void refreshBrowsers(SwitcherController& c, const std::vector<WindowEntry>& e, int id)
    {
        c.refreshBrowserWindows(e, id);
    }
    // Takes no ID, unlike refreshBrowsers(), so the entries are all that a test has to supply.
    static void learnBrowsers(SwitcherController& c, const std::vector<WindowEntry>& e) { c.learnBrowserWindows(e); }
    static void invalidateInspections(SwitcherController& c) { c.invalidateBrowserInspections(); }
    static void refreshAudio(SwitcherController& c, const std::vector<WindowEntry>& e, int id)
    {
        c.refreshAudioActivity(e, id);
    }
    static void refreshTabIcons(SwitcherController& c) { c.refreshTabIcons(); }
    static void searchTabs(SwitcherController& c, const WindowEntry& window) { c.searchTabs(window); }
    static void refreshTabMedia(SwitcherController& c, const std::vector<WindowEntry>& cards)
    {
        c.refreshTabMediaAlerts(cards);
    }
    static void refreshPromptIcons(SwitcherController& c) { c.refreshPromptIcons(); }
};

} // namespace ambrellis::test
