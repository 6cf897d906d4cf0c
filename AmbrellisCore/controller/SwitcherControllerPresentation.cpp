#include "controller/SwitcherController.h"

#include "common/Log.h"
#include "controller/TabSearch.h"
#include "overlay/OverlayLayout.h"
#include "overlay/OverlayPlacement.h"
#include "overlay/OverlayState.h"
#include "platform/ConfigStore.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

// Opening the overlay: a first phase on the main thread reads the settings and the
// pointer's screen and hands the enumeration to the work queue (or, where it asks no
// application, to the main thread's next turn); the second, back on the main thread,
// loads the model, places and shows the panel and arms the input.
// Only the newest of overlapping presentations is shown (presentationAttempt_).

namespace ambrellis {

namespace {

// Room the panel may take on a visible frame: circular styles nearly fill the
// height, the others leave a margin; neither shrinks below a usable minimum.
Size availableContentSize(const Rect& visibleFrame, OverlayLayoutStyle style)
{
    const double w = visibleFrame.width();
    const double h = visibleFrame.height();
    const double width = std::max(w * 0.86 - 32, 208.0);
    double height = 0;
    if (style == OverlayLayoutStyle::circular || style == OverlayLayoutStyle::spiral) {
        height = std::min(h * 0.94, h - 52);
        if (!(height >= 152)) // also when not a number
            height = 152;
    } else {
        height = std::max(h * 0.82 - 32, 152.0);
    }
    return Size{width, height};
}

bool placesAtFrameCentre(OverlayLayoutStyle style)
{
    return style == OverlayLayoutStyle::grid || style == OverlayLayoutStyle::list;
}

constexpr double presentationAccessibilityTimeout = 0.05;
constexpr double hoverSamplingInterval = 1.0 / 60.0;

} // namespace

void SwitcherController::beginPresentation(PresentationMode mode, std::optional<Point> at)
{
    if (state_->isVisible()) {
        Log::overlay().info(QStringLiteral("trigger ignored: the overlay is already visible"));
        return;
    }
    invalidateBrowserInspections();
    const quint64 attempt = ++presentationAttempt_;
    if (isPresenting_)
        Log::overlay().info(QStringLiteral("superseding an in-flight presentation"));

    isPresenting_ = true;
    tabSearch_->abandonLoad();
    pendingSearchConfirmation_.reset();
    presentationMode_ = mode;
    state_->setIsPersistent(mode == PresentationMode::toggle);
    activateAsSoonAsReady_ = false;
    scrollAccumulator_.accumulated = 0;
    hoveredIndex_.reset();

    PresentationSnapshot snapshot;
    snapshot.stopwatch =
        std::make_shared<Stopwatch>(QStringLiteral("overlay presentation"), Log::overlay(), *platform_.clock);
    snapshot.attempt = attempt;

    // Everything here is in bottom-left screen points.
    // The press's own position, when its event carries one, costs no round trip.
    snapshot.cursor = at ? *at : platform_.inputTaps->pointerLocation();
    // The overlay opens at the pointer, often with a card under it: only a pointer
    // moved from there selects by hover, so a hold and release takes the preselection.
    hoverHoldPoint_ = snapshot.cursor;
    // Read once: on X11 a read asks the server again only for the client windows
    // (their struts) that changed since the last.
    const std::vector<ScreenInfo> screens = platform_.screens->screens();
    if (const std::optional<ScreenInfo> screen = screenContaining(snapshot.cursor, screens)) {
        snapshot.visibleFrame = screen->visibleFrame;
        snapshot.backingScale = screen->backingScaleFactor;
    } else {
        snapshot.visibleFrame = Rect();
        snapshot.backingScale = 2;
    }

    // The press's settings come from one look at the file, not one a read.
    const ConfigStore::Look look(settings_.defaults());
    snapshot.layoutStyle = settings_.overlayLayoutStyle();
    const Size content = availableContentSize(snapshot.visibleFrame, snapshot.layoutStyle);
    snapshot.contentWidth = content.width;
    snapshot.contentHeight = content.height;

    snapshot.displayLayout = DisplayLayout::current(*platform_.displays, screens);
    snapshot.viewMode = resolvedViewMode(snapshot.layoutStyle, settings_.overlayViewMode());
    snapshot.pinnedApplications = settings_.pinnedApplications();
    snapshot.historyDepth = settings_.historyDepth();
    const AccessibilityDisplayOptions display = platform_.accessibilityDisplay->options();
    snapshot.reduceMotion = display.reduceMotion;
    snapshot.tintWindows = settings_.tintWindowsByIcon();
    snapshot.increaseContrast = display.increaseContrast;
    snapshot.includeInScreenshots = settings_.includeOverlayInScreenshots();

    std::vector<RunningApplication> applications = registry_.switchableApplications();

    // The registry outlives the controller and its queue; the result comes back
    // through the main thread to a controller that may be gone by then.
    WindowRegistry* registry = &registry_;
    std::shared_ptr<Scheduler> mainThread = platform_.mainThread;
    const std::weak_ptr<SwitcherController> weak = weak_from_this();

    // A list answered from what the window server and this process keep is read on
    // this thread: the hops to the queue and back would each wait for a CPU on a
    // loaded machine. It waits for the next turn, so the input that started it is let
    // go first: on X11 a grabbed press holds the pointer until its event is handled,
    // and a panel shown while it is held loses the release. (A press reported without
    // a position, from the raw input stream, has its button event brought in by the
    // pointer's round trip above, so that event is handled within this turn.)
    if (registry_.enumeratesWithoutApplications()) {
        mainThread->post([registry, weak, applications = std::move(applications),
                          snapshot = std::move(snapshot)]() mutable {
            if (auto self = weak.lock()) {
                snapshot.enumerated = registry->enumerate(std::move(applications), presentationAccessibilityTimeout);
                self->finishPresentation(std::move(snapshot));
            }
        });
        return;
    }

    workQueue_.async(
        [registry, mainThread, weak, applications = std::move(applications), snapshot = std::move(snapshot)]() mutable {
            snapshot.enumerated = registry->enumerate(std::move(applications), presentationAccessibilityTimeout);
            mainThread->post([weak, snapshot = std::move(snapshot)]() mutable {
                if (auto self = weak.lock())
                    self->finishPresentation(std::move(snapshot));
            });
        });
}

void SwitcherController::finishPresentation(PresentationSnapshot snapshot)
{
    // 1. Only the newest attempt is shown; it also owns isPresenting_.
    if (snapshot.attempt != presentationAttempt_) {
        Log::overlay().debug(QStringLiteral("stale presentation discarded"));
        return;
    }
    // 2.
    if (!panel_) {
        isPresenting_ = false;
        return;
    }
    OverlayPanel& panel = *panel_;

    // 3. Recency.
    std::unordered_set<WindowID> living;
    for (const WindowEntry& entry : snapshot.enumerated)
        living.insert(entry.windowID);
    mruTracker_.prune(living);
    MRUTracker::Ordering ordering =
        mruTracker_.ordered(snapshot.enumerated, snapshot.historyDepth, snapshot.pinnedApplications);
    const std::size_t restingCount = ordering.resting.size();
    const std::size_t searchableCount = ordering.searchable.size();

    // 4. The snapshot into the model.
    state_->setReduceMotion(snapshot.reduceMotion);
    state_->setTintsWindowsByIcon(snapshot.tintWindows);
    state_->setIncreaseContrast(snapshot.increaseContrast);
    state_->setAvailableContentWidth(snapshot.contentWidth);
    state_->setAvailableContentHeight(snapshot.contentHeight);
    state_->setLayoutStyle(snapshot.layoutStyle);
    state_->setViewMode(snapshot.viewMode);
    state_->setDisplayLayout(snapshot.displayLayout);
    state_->setCanCloseWindows(permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted);
    state_->setHoveredCloseButtonIndex(std::nullopt);
    state_->setDraggingSlot(std::nullopt);
    state_->setHoveredSlot(std::nullopt);

    // 5.
    refreshSlotIcons();

    // 6. The second card is the window used before the current one.
    std::optional<int> selection;
    if (restingCount >= 2)
        selection = 1;
    else if (restingCount == 1)
        selection = 0;
    const std::vector<WindowEntry> resting = ordering.resting;
    std::vector<WindowEntry> searchable = ordering.searchable;
    state_->load(std::move(ordering.resting), std::move(ordering.searchable), selection);

    // 7. Panel size.
    const OverlayLayout layout = state_->layout();
    Size panelSize = layout.contentPanelSize();
    if (layout.isSearching())
        panelSize.height += OverlayLayout::searchBarHeight;

    // 8. Placement (bottom-left screen points).
    const Point anchor = placesAtFrameCentre(snapshot.layoutStyle) ? snapshot.visibleFrame.mid() : snapshot.cursor;
    const Point origin = OverlayPlacement::origin(panelSize, anchor, snapshot.visibleFrame);
    const Rect panelFrame(origin, panelSize);

    // 9. An empty overlay or a list needs a shadow to stand out.
    const bool wantsShadow = snapshot.layoutStyle == OverlayLayoutStyle::list || restingCount == 0;

    // 10.
    const PanelSharingType sharing = snapshot.includeInScreenshots ? PanelSharingType::readOnly : PanelSharingType::none;
    if (panel.sharingType() != sharing && panel.setSharingType(sharing) == OverlayPanel::SharingChange::unsupported
        && !reportedSharingUnsupported_) {
        reportedSharingUnsupported_ = true;
        Log::overlay().info(
            QStringLiteral("this desktop cannot keep the overlay out of screen captures; the setting has no effect"));
    }

    // 11. The token of everything this presentation decorates later.
    const int token = state_->presentationID() + 1;
    state_->setPresentationID(token);
    state_->setIsRevealed(false);

    // 12.
    panel.setFrame(panelFrame);
    if (panel.hasShadow() != wantsShadow)
        panel.setHasShadow(wantsShadow);
    panel.layoutContent();
    panel.displayContent();
    // 13. Shown and revealed before the show, which lays the panel's first frame out
    // ahead of the window's exposure: that frame, the first on the screen, starts the
    // reveal (its cards at their start values). Revealed a turn later, it came a
    // frame after the exposure's. The notice goes out now, so the frame laid out at
    // the show answers it and none is asked for after it.
    state_->setIsVisible(true);
    if (state_->reveal(token))
        state_->flushNotifications();
    panel.orderFrontRegardless();
    panel.invalidateShadow();
    Log::overlay().debug(QStringLiteral("panel ordered front; isVisible now true"));

    // 14.
    presentedAt_ = platform_.clock->uptimeSeconds();

    // 15.
    Log::overlay().info(QStringLiteral("presenting %1 cards (%2 searchable) on display %3 at %4; pointer %5,%6")
                            .arg(restingCount)
                            .arg(searchableCount)
                            .arg(describe(snapshot.visibleFrame), describe(panelFrame))
                            .arg(qint64(std::trunc(snapshot.cursor.x)))
                            .arg(qint64(std::trunc(snapshot.cursor.y))));

    // 16.
    snapshot.stopwatch->log();

    // 17.
    triggerMonitor_.setSearchActive(!state_->searchQuery().isEmpty());
    triggerMonitor_.beginOverlayInteraction(panelFrame);

    // 18.
    startHoverTracking();

    // 19.
    installClickMonitors();

    // 20. The reveal was announced with the show (13).

    // 21. Decorations, each tagged with the token.
    applyKnownIncognitoWindows(searchable);
    refreshAudioActivity(searchable, token);
    applyRememberedBrowserIcons(searchable, token);
    refreshBrowserWindows(searchable, token);

    // 22. A hold release that came during the enumeration switches now; an empty
    // overlay has nothing to switch to and stays open.
    if (!resting.empty()) {
        startCaptures(resting, snapshot.backingScale);
        if (activateAsSoonAsReady_) {
            activateAsSoonAsReady_ = false;
            commitSelection(ConfirmationIntent::selection);
        }
    } else {
        explainEmptyOverlay();
    }

    // 23.
    if (snapshot.attempt == presentationAttempt_)
        isPresenting_ = false;
}

void SwitcherController::explainEmptyOverlay()
{
    // Read afresh: the statuses are otherwise read only while a window shows them,
    // and a window manager may have ended since.
    permissions_.refresh();
    if (permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted)
        return;
    const QStringList findings = permissions_.advice(Authorization::accessibility).findings;
    Log::overlay().info(QStringLiteral("showing \"No switchable windows are open\": %1")
                            .arg(findings.isEmpty() ? QStringLiteral("windows cannot be listed here")
                                                    : findings.join(QStringLiteral("; "))));
}

void SwitcherController::startHoverTracking()
{
    if (hoverTimer_)
        platform_.mainThread->cancel(*hoverTimer_);
    if (!pointerSampling_)
        pointerSampling_ = platform_.inputTaps->samplePointer();
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    hoverTimer_ = platform_.mainThread->scheduleRepeating(hoverSamplingInterval, [weak] {
        if (auto self = weak.lock())
            self->sampleHover();
    });
}

void SwitcherController::installClickMonitors()
{
    removeClickMonitors();
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    localClickMonitor_ = platform_.clickMonitors->addLocalPrimaryClickMonitor([weak](Point screenPoint) {
        auto self = weak.lock();
        return self && self->handleLeftMouseDown(screenPoint, ClickSource::local);
    });
    globalClickMonitor_ = platform_.clickMonitors->addGlobalPrimaryClickMonitor([weak](Point screenPoint) {
        if (auto self = weak.lock())
            self->handleLeftMouseDown(screenPoint, ClickSource::global);
    });
}

} // namespace ambrellis
