/*
 * Ends a presentation and carries out what was chosen in it. commitSelection picks one of three
 * outcomes: activate a card, open a web destination or just dismiss. Each of them goes through
 * dismissOverlay, which hides the panel, resets the per-presentation state and, for a card, starts
 * the activation at once or after a delay. The rest serves these steps: raising the card and
 * handling its failure, finding the display in use, refreshing the panel after a search change,
 * and opening URLs.
 */
#include "controller/SwitcherController.h"

#include "browsers/ActivationService.h"
#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "common/Text.h"
#include "controller/BrowserRequests.h"
#include "controller/TabSearch.h"
#include "overlay/OverlayState.h"
#include "triggers/TriggerMonitor.h"
#include "windows/ApplicationCatalog.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/WebSearch.h"

#include <QFuture>

// Closing a presentation: the commit turns the selection into a target, the one
// dismissal hides the overlay and resets the per-presentation state, and the
// activation raises the chosen card once most of the switch animation has run.

namespace ambrellis {

namespace {

// The window is raised while the ghost is still on its way.
constexpr double activationDelayFactor = 0.72;

// What a commit comes to.
struct ConfirmationTarget {
    enum class Kind { activate, open, dismiss };
    Kind kind = Kind::dismiss;
    // Set only when kind is activate.
    std::optional<WindowEntry> card;
    // Set whenever kind is open, so commitSelection can dereference it there.
    std::optional<WebSearch::Destination> destination;
};

} // namespace

void SwitcherController::commitSelection(ConfirmationIntent intent)
{
    // While search sources are still settling the selection may yet change, so nothing is
    // committed. The presentation id and query are stored with the intent, which ties the waiting
    // confirmation to this presentation and this text. A dismissal drops it.
    if (state_->isResolvingSearch()) {
        pendingSearchConfirmation_ = PendingSearchConfirmation{state_->presentationID(), state_->searchQuery(), intent};
        Log::overlay().debug(QStringLiteral("queued confirmation until local search sources settle"));
        return;
    }
    pendingSearchConfirmation_.reset();

    // Holds copies of the card or destination, not references into the state, so they stay valid
    // through the dismissal below.
    ConfirmationTarget target;
    if (const std::optional<WindowEntry> selected = state_->selectedEntry()) {
        if (selected->webSearch) {
            target.kind = ConfirmationTarget::Kind::open;
            target.destination = selected->webSearch->destination;
        } else {
            target.kind = ConfirmationTarget::Kind::activate;
            target.card = selected;
        }
    } else if (intent == ConfirmationIntent::returnKey && state_->hasNoSearchMatches()) {
        // Reached only with nothing selected, when Return is pressed on a search without matches:
        // the first web destination is opened. With any other intent, or an empty list, the kind
        // stays at dismiss.
        const std::vector<WebSearch::Destination> destinations = WebSearch::destinations(state_->searchQuery());
        if (!destinations.empty()) {
            target.kind = ConfirmationTarget::Kind::open;
            target.destination = destinations.front();
        }
    }

    switch (target.kind) {
    case ConfirmationTarget::Kind::dismiss: dismiss(std::nullopt, 0); return;
    case ConfirmationTarget::Kind::open: openInDefaultBrowser(*target.destination); return;
    case ConfirmationTarget::Kind::activate: {
        const WindowEntry& card = *target.card;
        const std::optional<WindowTransition> transition = planTransition(card);
        // Taken before the dismissal releases them.
        std::optional<QImage> image;
        if (auto found = state_->thumbnails().find(card.windowID); found != state_->thumbnails().end())
            image = *found;
        const QImage icon = state_->displayIcon(card);
        // The raise waits for 72% of the transition: one of 0.25 s gives a delay of 0.18 s.
        // Without a transition the delay is 0 and the card is raised before dismiss returns.
        dismiss(card, transition ? transition->duration * activationDelayFactor : 0);
        if (transition)
            runTransition(*transition, card, image, icon);
        return;
    }
    }
}

void SwitcherController::dismiss(const std::optional<WindowEntry>& activating, double activationDelay)
{
    dismissOverlay(activating, activationDelay, HeldTrigger::clear);
}

// May also be called when the overlay is already hidden. The resets, the teardown and a requested
// activation still take place then, but the trigger suppression and the learning from the windows
// are skipped.
void SwitcherController::dismissOverlay(const std::optional<WindowEntry>& activating, double activationDelay,
                                        HeldTrigger held)
{
    // Read before setIsVisible(false) below, as two later steps depend on whether anything was on
    // screen.
    const bool wasVisible = state_->isVisible();
    if (panel_)
        panel_->orderOut();
    state_->setIsVisible(false);

    triggerMonitor_.setSearchActive(false);
    if (held == HeldTrigger::keep)
        triggerMonitor_.endOverlayInteractionKeepingHeldTrigger();
    else
        triggerMonitor_.endOverlayInteraction();

    // A hover timer left running could fire after the overlay has closed, so it is cancelled
    // before its handle is dropped.
    if (hoverTimer_) {
        platform_.mainThread->cancel(*hoverTimer_);
        hoverTimer_.reset();
    }
    pointerSampling_.reset();
    removeClickMonitors();

    hoveredIndex_.reset();
    hoverHoldPoint_.reset();
    tabSearch_->abandonLoad();
    pendingSearchConfirmation_.reset();
    activateAsSoonAsReady_ = false;
    state_->setIsPersistent(false);
    presentationMode_ = PresentationMode::hold;

    // Adding 0.5 before the cast rounds to the nearest nanosecond instead of cutting off: 0.3 s
    // becomes 300000000.
    if (wasVisible)
        suppressTriggerUntil_ = platform_.clock->uptimeNanoseconds() + quint64(triggerSuppressionSeconds * 1e9 + 0.5);

    if (activating)
        performActivation(*activating, activationDelay);

    // At once rather than on a later turn: a presentation that follows this dismissal
    // at once (a reopen) must not see its own captures torn down.
    thumbnails_.teardown();

    if (!wasVisible) {
        state_->releaseThumbnails();
        return;
    }
    learnBrowserWindows(state_->allWindowEntries());
    state_->releaseThumbnails();
    Log::overlay().debug(
        QStringLiteral("overlay dismissed%1").arg(activating ? QString() : QStringLiteral(" without switching")));
}

// Each handle is removed only if it is set and is then cleared, so a second call does nothing.
void SwitcherController::removeClickMonitors()
{
    if (localClickMonitor_)
        platform_.clickMonitors->removeMonitor(*localClickMonitor_);
    if (globalClickMonitor_)
        platform_.clickMonitors->removeMonitor(*globalClickMonitor_);
    localClickMonitor_.reset();
    globalClickMonitor_.reset();
}

void SwitcherController::performActivation(const WindowEntry& entry, double afterDelay)
{
    // Recency first: the next presentation may open before the raise.
    if (entry.isWindow())
        mruTracker_.recordActivation(entry);
    // The delayed raise keeps its own copy of the entry and lapses if the controller is gone by
    // then. A delay of zero or less raises within this call.
    if (afterDelay > 0) {
        const std::weak_ptr<SwitcherController> weak = weak_from_this();
        platform_.mainThread->schedule(afterDelay, [weak, entry] {
            if (auto self = weak.lock())
                self->raise(entry);
        });
        return;
    }
    raise(entry);
}

// Success ends here, as does a failure other than applicationGone, which is only logged. A
// vanished application is cleaned up after, depending on whether the entry has a launchable
// application.
void SwitcherController::raise(const WindowEntry& entry)
{
    const bool canUseAccessibility = permissions_.status(Authorization::accessibility) == AuthorizationStatus::granted;
    const ActivationService::Outcome outcome =
        activation_->activate(entry, canUseAccessibility, state_->displayLayout(), lookingAtDisplay());
    if (!outcome.failure) {
        if (!outcome.raised)
            Log::activation().debug(QStringLiteral("activated app only for %1").arg(entry.applicationName));
        return;
    }
    if (*outcome.failure != ActivationService::Failure::applicationGone) {
        Log::activation().error(
            QStringLiteral("activation failed: %1").arg(ActivationService::description(*outcome.failure)));
        return;
    }
    if (!entry.launchableApplication) {
        Log::activation().info(QStringLiteral("target application quit before activation; leaving focus alone"));
        // performActivation recorded this window as recent before the raise was tried, so it is
        // taken out of the tracker again.
        if (entry.isWindow())
            mruTracker_.forget(entry.windowID);
        return;
    }
    // The application is removed from the catalogue and from the state, so neither goes on
    // offering it. The beep tells the user that the choice came to nothing.
    applicationCatalog_->remove(*entry.launchableApplication);
    state_->removeApplication(entry.launchableApplication->bundleURL.toLocalFile());
    platform_.sound->beep();
    Log::activation().info(QStringLiteral("installed application is no longer available at its indexed path"));
}

// Goes from screen to display id, then from the active display with that id to its entry in the
// display layout, matched by bounds. The result is empty if any link is missing.
std::optional<DisplayInfo> SwitcherController::lookingAtDisplay() const
{
    // The pointer's screen, which falls back to the main one; without any screen,
    // the one holding the panel.
    std::optional<ScreenInfo> screen = screenContaining(platform_.inputTaps->pointerLocation(), *platform_.screens);
    if (!screen && panel_)
        screen = screenContaining(panel_->frame().mid(), *platform_.screens);
    if (!screen || !screen->displayID)
        return std::nullopt;
    const std::optional<std::vector<ActiveDisplay>> displays = platform_.displays->activeDisplays();
    if (!displays)
        return std::nullopt;
    for (const ActiveDisplay& display : *displays) {
        if (display.id == *screen->displayID)
            return state_->displayLayout().displayMatchingQuartzBounds(display.bounds);
    }
    return std::nullopt;
}

void SwitcherController::afterSearchChanged()
{
    hoveredIndex_.reset();
    hoverHoldPoint_ = platform_.inputTaps->pointerLocation();
    resizePanelForCurrentLayout();
    refreshTabIcons();
    refreshPromptIcons();

    std::vector<WindowEntry> windows;
    for (const WindowEntry& entry : state_->entries()) {
        if (entry.isWindow())
            windows.push_back(entry);
    }
    // No new capture generation is begun when the search leaves no windows, such as when only
    // applications match.
    if (windows.empty())
        return;
    // The panel's own scale is preferred, then that of the first screen listed; 2 remains only if
    // there is neither.
    double scale = 2;
    if (std::optional<double> panelScale = panel_ ? panel_->backingScaleFactor() : std::nullopt) {
        scale = *panelScale;
    } else {
        const std::vector<ScreenInfo> screens = platform_.screens->screens();
        if (!screens.empty())
            scale = screens.front().backingScaleFactor;
    }
    // Captures start anew for each search change, and the new generation silences stills still
    // under way for the earlier list.
    startCaptures(windows, scale);
}

// Does nothing, and leaves the overlay open, if the trimmed query yields no destination.
void SwitcherController::openFirstWebResult()
{
    const QString query = text::trimmed(state_->searchQuery());
    if (const std::optional<WebSearch::Destination> destination = WebSearch::firstResultDestination(query))
        openInDefaultBrowser(*destination);
}

// Address, search and prompt destinations already carry their URL, so the overlay is closed and
// the URL opened right away. A firstResult has to be looked up first and returns early from its
// own case.
void SwitcherController::openInDefaultBrowser(const WebSearch::Destination& destination)
{
    using Kind = WebSearch::Destination::Kind;
    switch (destination.kind) {
    case Kind::address: Log::overlay().info(QStringLiteral("opening the query as an address")); break;
    case Kind::search: Log::overlay().info(QStringLiteral("searching the web for the query")); break;
    case Kind::prompt:
        Log::overlay().info(
            QStringLiteral("handing the query to %1 as a prompt").arg(WebSearch::rawValue(destination.provider)));
        break;
    case Kind::firstResult: {
        // Copied before the dismissal, so the request does not depend on what the state holds
        // afterwards.
        const QString query = text::trimmed(state_->searchQuery());
        dismiss(std::nullopt, 0);
        // The request runs off the main thread; what it finds is opened on it.
        const std::weak_ptr<SwitcherController> weak = weak_from_this();
        deliverOnMainThread<std::optional<WebSearch::Destination>>(
            WebSearch::resolvedFirstResult(query, platform_.http), platform_.mainThread,
            [weak](std::optional<WebSearch::Destination> found) {
                // When the lookup finds nothing, no page is opened; the overlay has already
                // closed.
                if (!found)
                    return;
                Log::overlay().info(QStringLiteral("opening the first web result for the query"));
                if (auto self = weak.lock())
                    self->openURL(found->url);
            });
        return;
    }
    }
    dismiss(std::nullopt, 0);
    openURL(destination.url);
}

void SwitcherController::openURL(const QUrl& url)
{
    // The answer may arrive on another thread after the controller is gone, so the callback gets
    // its own handles to the scheduler and the sound.
    std::shared_ptr<Scheduler> mainThread = platform_.mainThread;
    std::shared_ptr<SystemSound> sound = platform_.sound;
    const QString host = url.host();
    // The name shown in the failure notice: the host for a web link, or the path for a local file,
    // whose URL normally has no host.
    const QString address = host.isEmpty() ? url.toDisplayString(QUrl::PreferLocalFile) : host;
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    // The answer may come on any thread, and late: the beep and the notice are the
    // main thread's. The overlay has closed by then, so the notice is what says it.
    whenAnswered<URLOpenResult>(
        platform_.workspace->openURL(url), [mainThread, sound, host, address, weak](const URLOpenResult& result) {
            if (result.succeeded())
                return;
            Log::overlay().error(QStringLiteral("could not open %1: %2").arg(host, result.errorDescription));
            // The reason is copied into the posted task because the result is only a reference,
            // valid during the callback. The beep needs no controller, while the notice needs both
            // a live one and a handler in onOpenFailed.
            mainThread->post([sound, weak, address, reason = result.errorDescription] {
                if (sound)
                    sound->beep();
                if (auto self = weak.lock(); self && self->onOpenFailed)
                    self->onOpenFailed(address, reason);
            });
        });
}

} // namespace ambrellis
