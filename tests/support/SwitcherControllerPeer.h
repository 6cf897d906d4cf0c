#pragma once

#include "controller/SwitcherController.h"

namespace ambrellis::test {

// Reaches the controller's private steps and stored state, for tests that drive one
// step at a time or check what no public accessor shows.
struct SwitcherControllerPeer {
    using Intent = SwitcherController::ConfirmationIntent;

    static void setPendingConfirmation(SwitcherController& c, SwitcherController::PendingSearchConfirmation p)
    {
        c.pendingSearchConfirmation_ = std::move(p);
    }
    static void beginPresentation(SwitcherController& c, PresentationMode mode) { c.beginPresentation(mode); }
    static void commit(SwitcherController& c, Intent intent) { c.commitSelection(intent); }
    static void dismiss(SwitcherController& c, const std::optional<WindowEntry>& entry, double delay)
    {
        c.dismiss(entry, delay);
    }
    static void resolvePending(SwitcherController& c) { c.resolvePendingSearchConfirmationIfReady(); }
    static void afterSearchChanged(SwitcherController& c) { c.afterSearchChanged(); }
    static void openFirstWebResult(SwitcherController& c) { c.openFirstWebResult(); }
    static std::optional<DisplayInfo> lookingAtDisplay(const SwitcherController& c) { return c.lookingAtDisplay(); }
    static bool activateAsSoonAsReady(const SwitcherController& c) { return c.activateAsSoonAsReady_; }
    static bool hasHoverTimer(const SwitcherController& c) { return c.hoverTimer_.has_value(); }
    static bool hasClickMonitors(const SwitcherController& c)
    {
        return c.localClickMonitor_.has_value() && c.globalClickMonitor_.has_value();
    }
    static std::optional<Point> hoverHoldPoint(const SwitcherController& c) { return c.hoverHoldPoint_; }
    static quint64 browserInspectionGeneration(const SwitcherController& c) { return c.browserInspectionGeneration_; }
    static void setOpenContextMenu(SwitcherController& c, const std::shared_ptr<PopUpMenu>& menu)
    {
        c.isShowingContextMenu_ = bool(menu);
        c.openContextMenu_ = menu;
    }
    static double presentedAt(const SwitcherController& c) { return c.presentedAt_; }
    static quint64 browserTabRequestID(const SwitcherController& c) { return c.browserTabRequestID_; }
};

} // namespace ambrellis::test
