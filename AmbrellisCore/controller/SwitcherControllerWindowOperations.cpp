#include "controller/SwitcherController.h"

#include "browsers/ActivationService.h"
#include "browsers/ThumbnailService.h"
#include "common/Log.h"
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

const QString kFullScreen = QStringLiteral("AXFullScreen");

// Log lines print frames as whole points (truncated); a value no integer holds
// prints as 0 rather than being converted, which would be undefined.
qint64 whole(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double truncated = std::trunc(value);
    return std::isfinite(truncated) && truncated < limit && truncated >= -limit ? qint64(truncated) : 0;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The frame a window reports, when both halves read.
std::optional<Rect> reportedFrame(const AXElementRef& element)
{
    const std::optional<Point> position = AXBridge::point(element, QStringLiteral("AXPosition"));
    const std::optional<Size> size = AXBridge::size(element, QStringLiteral("AXSize"));
    if (!position || !size)
        return std::nullopt;
    return Rect(*position, *size);
}

// An element that no longer answers (gone, or past its messaging timeout) will take
// no frame either.
bool stoppedAnswering(AXError error) { return error == AXError::invalidElement || error == AXError::cannotComplete; }

} // namespace

void SwitcherController::closeWindow(int index)
{
    const std::vector<WindowEntry>& entries = state_->entries();
    if (index < 0 || std::size_t(index) >= entries.size())
        return;
    const WindowEntry entry = entries[std::size_t(index)];

    const bool canUseAccessibility =
        permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted;
    if (const std::optional<ActivationService::Failure> failure = activation_->close(entry, canUseAccessibility)) {
        if (*failure == ActivationService::Failure::windowGone) {
            Log::activation().debug(QStringLiteral("window was already closed; removing its card"));
        } else {
            Log::activation().info(QStringLiteral("could not close %1: %2")
                                       .arg(entry.applicationName, ActivationService::description(*failure)));
            return;
        }
    }

    invalidateBrowserInspections();
    knownIncognitoWindowIDs_.erase(entry.windowID);
    incognitoResolvedWindowIDs_.erase(entry.windowID);
    forgetBrowserIcon(entry.windowID);
    mruTracker_.forget(entry.windowID);

    // The preview stream stops on a later turn; the card goes now.
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    platform_.mainThread->post([weak] {
        if (auto self = weak.lock())
            self->thumbnails_.stopLiveStream();
    });

    state_->remove(entry.windowID);

    if (!state_->entries().empty()) {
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
    std::optional<DisplayInfo> display = lookingAtDisplay();
    if (!display)
        display = layout.display(entry.frame);
    if (!display && !layout.displays.empty())
        display = layout.displays.front();
    if (!display) {
        Log::overlay().info(QStringLiteral("tile dropped: the window is on no active display"));
        return;
    }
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
                                                        WindowPlacement placement)
{
    // Every request takes a new generation for its window, so a wait still running for
    // an older request never places its frame over a newer one placed at once.
    const quint64 generation = ++fullScreenFollowThroughGeneration_;
    const WindowID window = entry.windowID;
    fullScreenFollowThroughs_[window] = generation;
    if (AXBridge::boolean(element, kFullScreen) != true) {
        fullScreenFollowThroughs_.erase(window);
        placement(*this);
        return;
    }
    setFullScreen(entry, false);
    const quint64 deadline =
        platform_.clock->uptimeNanoseconds() + quint64(fullScreenExitDeadline * 1e9);
    awaitFullScreenExit(window, element, std::move(placement), generation, deadline);
}

void SwitcherController::awaitFullScreenExit(WindowID window, AXElementRef element, WindowPlacement placement,
                                             quint64 generation, quint64 deadlineNanoseconds)
{
    const auto current = [this, window, generation] {
        const auto it = fullScreenFollowThroughs_.find(window);
        return it != fullScreenFollowThroughs_.end() && it->second == generation;
    };
    if (!current())
        return;
    if (platform_.clock->uptimeNanoseconds() >= deadlineNanoseconds) {
        Log::overlay().info(QStringLiteral("full screen exit wait elapsed; placing the window anyway"));
        fullScreenFollowThroughs_.erase(window);
        placement(*this);
        return;
    }

    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    const AXAttributeResult read = element->attributeValue(kFullScreen);
    if (read.as<bool>() == true) {
        platform_.mainThread->schedule(fullScreenPollInterval, [weak, window, element, placement, generation,
                                                                deadlineNanoseconds] {
            if (auto self = weak.lock())
                self->awaitFullScreenExit(window, element, placement, generation, deadlineNanoseconds);
        });
        return;
    }
    if (!read.hasValue() && stoppedAnswering(read.error())) {
        Log::overlay().info(QStringLiteral("full screen exit wait ended: the window stopped answering (%1)")
                                .arg(axErrorName(read.error())));
        fullScreenFollowThroughs_.erase(window);
        return;
    }
    platform_.mainThread->schedule(fullScreenSettleDelay, [weak, window, placement, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto it = self->fullScreenFollowThroughs_.find(window);
        if (it == self->fullScreenFollowThroughs_.end() || it->second != generation)
            return;
        self->fullScreenFollowThroughs_.erase(it);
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
    followPlacedFrame(entry, element);
    bringForward(entry);
}

void SwitcherController::applyMove(const WindowEntry& entry, const AXElementRef& element, const DisplayInfo& display)
{
    const Size current = AXBridge::size(element, QStringLiteral("AXSize")).value_or(entry.frame.size);
    const Rect& area = display.visibleBounds;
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
    followPlacedFrame(entry, element);
    bringForward(entry);
}

void SwitcherController::followPlacedFrame(const WindowEntry& entry, const AXElementRef& element)
{
    const WindowID window = entry.windowID;
    if (const std::optional<Rect> placed = reportedFrame(element))
        state_->setFrame(*placed, window);
    placedFrameFollows_.erase(window);
    if (!platform_.accessibility)
        return;
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    std::unique_ptr<AXObserver> observer =
        platform_.accessibility->createObserver(entry.processID, [weak, window](const AXElementRef& e, const QString&) {
            auto self = weak.lock();
            if (!self || !e)
                return;
            if (const std::optional<Rect> placed = reportedFrame(e))
                self->state_->setFrame(*placed, window);
        });
    if (!observer)
        return;
    const bool moved = observer->addNotification(element, QStringLiteral("AXMoved")) == AXError::success;
    const bool resized = observer->addNotification(element, QStringLiteral("AXResized")) == AXError::success;
    if (!moved && !resized)
        return;
    const quint64 generation = ++placedFrameFollowGeneration_;
    placedFrameFollows_[window] = PlacedFrameFollow{std::move(observer), generation};
    platform_.mainThread->schedule(placedFrameFollowSeconds, [weak, window, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto it = self->placedFrameFollows_.find(window);
        if (it != self->placedFrameFollows_.end() && it->second.generation == generation)
            self->placedFrameFollows_.erase(it);
    });
}

void SwitcherController::bringForward(const WindowEntry& entry)
{
    if (entry.isWindow())
        mruTracker_.recordActivation(entry);
    activation_->raiseInPlace(entry, permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted);
}

void SwitcherController::setFullScreen(const WindowEntry& entry, bool on)
{
    if (!entry.axElement)
        return;
    const bool accepted = entry.axElement->setAttributeValue(kFullScreen, AXAttributeValue(on)) == AXError::success;
    Log::overlay().info(QStringLiteral("full screen %1 %2; accepted: %3")
                            .arg(on ? QStringLiteral("enter") : QStringLiteral("exit"), entry.applicationName,
                                 boolText(accepted)));
}

void SwitcherController::resizePanelForCurrentLayout()
{
    if (!panel_ || !state_->isVisible())
        return;
    const OverlayLayout layout = state_->layout();
    Size size = layout.contentPanelSize();
    if (layout.isSearching())
        size.height += OverlayLayout::searchBarHeight;

    OverlayPanel& panel = *panel_;
    const Rect current = panel.frame();
    if (current.size.width == size.width && current.size.height == size.height)
        return;

    const std::optional<ScreenInfo> screen = screenContaining(platform_.inputTaps->pointerLocation(), *platform_.screens);
    const Rect visibleFrame = screen ? screen->visibleFrame : current;
    const Rect frame(OverlayPlacement::origin(size, current.mid(), visibleFrame), size);

    panel.setFrame(frame);
    const bool wantsShadow = state_->layoutStyle() == OverlayLayoutStyle::list;
    if (panel.hasShadow() != wantsShadow)
        panel.setHasShadow(wantsShadow);
    panel.layoutContent();
    panel.displayContent();
    panel.orderFrontRegardless();
    panel.invalidateShadow();
    // Clicks are taken only inside the panel: the region must follow its frame.
    triggerMonitor_.setOverlayClickRegion(frame);
}

} // namespace ambrellis
