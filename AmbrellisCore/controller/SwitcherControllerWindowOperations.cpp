/*
 * Closes, tiles, moves and raises windows from the overlay, and refits the panel when the number
 * of cards changes. Tiling and moving share one path: choose a display, wait until the window has
 * left full screen, set its frame through accessibility, then follow that frame and raise the
 * window. Closing goes the other way round, first asking the activation service and then clearing
 * what is remembered under the window's ID before its card goes. Work that is put off holds the
 * controller weakly, so it is dropped if the controller has gone.
 */
#include "controller/SwitcherController.h"

#include "browsers/ActivationService.h"
#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/BrowserWindows.h"
#include "controller/WindowPlacement.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayPlacement.h"
#include "overlay/OverlayState.h"
#include "triggers/TriggerMonitor.h"
#include "windows/AXBridge.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {

// Log lines print frames as whole points (truncated); a value no integer holds
// prints as 0 rather than being converted, which would be undefined.
qint64 whole(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double truncated = std::trunc(value);
    return std::isfinite(truncated) && truncated < limit && truncated >= -limit ? qint64(truncated) : 0;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

void SwitcherController::closeWindow(int index)
{
    const std::vector<WindowEntry>& entries = state_->entries();
    if (index < 0 || std::size_t(index) >= entries.size())
        return;
    // A copy, because the list this index points into changes when the card is removed below, and
    // the ID is still needed then.
    const WindowEntry entry = entries[std::size_t(index)];

    const bool canUseAccessibility = permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted;
    if (const std::optional<ActivationService::Failure> failure = activation_->close(entry, canUseAccessibility)) {
        // A window that is already gone counts as closed and its card is removed as usual. Any
        // other failure leaves the card and all stored state as they were.
        if (*failure == ActivationService::Failure::windowGone) {
            Log::activation().debug(QStringLiteral("window was already closed; removing its card"));
        } else {
            Log::activation().info(QStringLiteral("could not close %1: %2")
                                       .arg(entry.applicationName, ActivationService::description(*failure)));
            return;
        }
    }

    invalidateBrowserInspections();
    browserWindows_->forgetWindow(entry.windowID); // both private-window sets and its icon
    mruTracker_.forget(entry.windowID);

    // The preview stream stops on a later turn; the card goes now.
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    platform_.mainThread->post([weak] {
        if (auto self = weak.lock())
            self->thumbnails_.stopLiveStream();
    });

    state_->remove(entry.windowID);

    if (!state_->entries().empty()) {
        // Removing a card shifts the ones after it, so the remembered hover could name the wrong
        // card. It is cleared before the panel is refitted, and hover is sampled only once the
        // panel has its new frame.
        hoveredIndex_.reset();
        hoverHoldPoint_.reset();
        resizePanelForCurrentLayout();
        sampleHover();
        onSelectionChanged();
    } else {
        Log::activation().info(QStringLiteral("last window closed; dismissing"));
        dismiss(std::nullopt, 0);
    }
}

void SwitcherController::tileWindow(const WindowEntry& entry, WindowTile tile)
{
    if (!entry.axElement)
        return;
    const DisplayLayout& layout = state_->displayLayout();
    // The display comes from the first source that has one: lookingAtDisplay(), then the display
    // of the window's frame, then the first in the layout. Only an empty layout can end in the
    // dropped tile below.
    std::optional<DisplayInfo> display = lookingAtDisplay();
    if (!display)
        display = layout.display(entry.frame);
    if (!display && !layout.displays.empty())
        display = layout.displays.front();
    if (!display) {
        Log::overlay().info(QStringLiteral("tile dropped: the window is on no active display"));
        return;
    }
    // Entry, tile and display are captured by value, since the placement may run after the
    // caller's references have ended. The controller arrives as an argument, so the closure does
    // not keep it alive.
    afterLeavingFullScreenIfNeeded(entry, entry.axElement, [entry, tile, display = *display](SwitcherController& c) {
        c.applyTile(entry, entry.axElement, tile, display);
    });
}

void SwitcherController::moveWindow(const WindowEntry& entry, const DisplayInfo& display)
{
    if (!entry.axElement)
        return;
    afterLeavingFullScreenIfNeeded(entry, entry.axElement, [entry, display](SwitcherController& c) {
        c.applyMove(entry, entry.axElement, display);
    });
}

void SwitcherController::afterLeavingFullScreenIfNeeded(const WindowEntry& entry, const AXElementRef& element,
                                                        Placement placement)
{
    // The weak pointer is locked when the callback runs, which also keeps the controller alive for
    // the length of the placement.
    windowPlacement_->afterLeavingFullScreenIfNeeded(entry, element, [weak = weak_from_this(), placement] {
        if (auto self = weak.lock())
            placement(*self);
    });
}

void SwitcherController::applyTile(const WindowEntry& entry, const AXElementRef& element, WindowTile tile,
                                   const DisplayInfo& display)
{
    const Rect frame = WindowTiles::frame(tile, display.visibleBounds);
    const bool accepted = AXBridge::setFrame(element, frame);
    Log::overlay().info(QStringLiteral("tiled %1 %2 on screen %3 to %4×%5 at %6,%7; accepted: %8")
                            .arg(entry.applicationName, WindowTiles::rawValue(tile))
                            .arg(display.number)
                            .arg(whole(frame.width()))
                            .arg(whole(frame.height()))
                            .arg(whole(frame.minX()))
                            .arg(whole(frame.minY()))
                            .arg(boolText(accepted)));
    // A refused frame is only logged: the window is followed and brought forward either way.
    windowPlacement_->followPlacedFrame(entry, element);
    bringForward(entry);
}

void SwitcherController::applyMove(const WindowEntry& entry, const AXElementRef& element, const DisplayInfo& display)
{
    // The live size is preferred because the entry's frame was recorded earlier and the window may
    // have been resized since. The recorded size serves when accessibility gives none.
    const Size current = AXBridge::size(element, QStringLiteral("AXSize")).value_or(entry.frame.size);
    const Rect& area = display.visibleBounds;
    // The window keeps its size unless it exceeds the visible area, and is then centred. In an
    // area of 1440×875 at 0,25, a window of 1600×600 becomes 1440×600, with x = 0 and y = 25 +
    // round(137.5) = 163.
    const double width = std::min(std::abs(current.width), area.width());
    const double height = std::min(std::abs(current.height), area.height());
    // std::round takes halves away from zero, as the activation service does.
    const double x = area.minX() + std::round((area.width() - width) * 0.5);
    const double y = area.minY() + std::round((area.height() - height) * 0.5);
    const bool accepted = AXBridge::setFrame(element, Rect(x, y, width, height));
    Log::overlay().info(QStringLiteral("moved %1 to screen %2 %3 at %4,%5 %6×%7; accepted: %8")
                            .arg(entry.applicationName)
                            .arg(display.number)
                            .arg(display.name)
                            .arg(whole(x))
                            .arg(whole(y))
                            .arg(whole(width))
                            .arg(whole(height))
                            .arg(boolText(accepted)));
    windowPlacement_->followPlacedFrame(entry, element);
    bringForward(entry);
}

void SwitcherController::bringForward(const WindowEntry& entry)
{
    // An entry that is not a window is still raised, but leaves no mark in the most-recently-used
    // order.
    if (entry.isWindow())
        mruTracker_.recordActivation(entry);
    activation_->raiseInPlace(entry, permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted);
}

void SwitcherController::setFullScreen(const WindowEntry& entry, bool on) { WindowPlacement::setFullScreen(entry, on); }

// Refits the visible panel after its content has changed size. Without a panel or a visible
// overlay it does nothing.
void SwitcherController::resizePanelForCurrentLayout()
{
    if (!panel_ || !state_->isVisible())
        return;
    const OverlayLayout layout = state_->layout();
    // The content size leaves out the search bar, so its height is added while a search is on.
    Size size = layout.contentPanelSize();
    if (layout.isSearching())
        size.height += OverlayLayout::searchBarHeight;

    OverlayPanel& panel = *panel_;
    const Rect current = panel.frame();
    // With the size unchanged the panel stays put, and the click region set for its frame still
    // holds.
    if (current.size.width == size.width && current.size.height == size.height)
        return;

    // The panel is placed on the screen under the pointer, with its present middle as the anchor.
    // If there are no screens, its own frame stands in for the visible area.
    const std::optional<ScreenInfo> screen =
        screenContaining(platform_.inputTaps->pointerLocation(), *platform_.screens);
    const Rect visibleFrame = screen ? screen->visibleFrame : current;
    const Rect frame(OverlayPlacement::origin(size, current.mid(), visibleFrame), size);

    panel.setFrame(frame);
    const bool wantsShadow = state_->layoutStyle() == OverlayLayoutStyle::list;
    if (panel.hasShadow() != wantsShadow)
        panel.setHasShadow(wantsShadow);
    // Content is laid out and drawn at the new frame before the shadow is invalidated, because the
    // shadow is derived from what the window shows.
    panel.layoutContent();
    panel.displayContent();
    panel.orderFrontRegardless();
    panel.invalidateShadow();
    // Clicks are taken only inside the panel: the region must follow its frame.
    triggerMonitor_.setOverlayClickRegion(frame);
}

} // namespace ambrellis
