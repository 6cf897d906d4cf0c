/*
 * Builds the switcher's collaborators, turns its triggers and observers on and off, and reacts to
 * Space and display changes, ended applications and failed launches. create() comes first because
 * the callbacks need an object already owned by a shared pointer; start() then makes it live and
 * stop() takes that back. The handlers share the overlay model, whose visibility often decides
 * whether they act. Slow enumeration and indexing run on two serial queues, and the finished index
 * is posted back to the main thread. Destruction first silences the callers, then drains the
 * queues, then releases the services.
 */
#include "controller/SwitcherController.h"

#include "browsers/BrowserFaviconService.h"
#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "browsers/ThumbnailService.h"
#include "common/AppIdentity.h"
#include "common/Log.h"
#include "controller/BrowserWindows.h"
#include "controller/OverlayHostView.h"
#include "controller/TabSearch.h"
#include "controller/WindowPlacement.h"
#include "overlay/OverlayState.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "browsers/ActivationService.h"
#include "windows/ApplicationCatalog.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <stdexcept>

namespace ambrellis {

// Finishes what the constructor cannot: it wires the callbacks that point back to the controller
// and builds the tab search last, because its hooks need the same weak pointer. Until that last
// step tabSearch_ is null.
std::shared_ptr<SwitcherController> SwitcherController::create(SettingsStore& settings, PermissionsManager& permissions,
                                                               WindowRegistry& registry, MRUTracker& mruTracker,
                                                               ThumbnailService& thumbnails,
                                                               TriggerMonitor& triggerMonitor,
                                                               HotKeyMonitor& hotKeyMonitor, PlatformServices platform)
{
    auto controller =
        std::make_shared<SwitcherController>(Private{}, settings, permissions, registry, mruTracker, thumbnails,
                                             triggerMonitor, hotKeyMonitor, std::move(platform));
    // Set here rather than in the constructor: only now can the controller be held weakly.
    std::weak_ptr<SwitcherController> weak = controller;
    controller->activation_->onApplicationLaunchFailure = [weak](const LaunchableApplication& application,
                                                                 const QString& error) {
        if (auto self = weak.lock())
            self->handleApplicationLaunchFailure(application, error);
    };
    SwitcherController& c = *controller;
    c.browserWindows_->onScriptedWindowsPaired = [weak] {
        if (auto self = weak.lock())
            self->applyPendingTabSearch();
    };
    // The raw pointers are borrowed from objects the controller owns. Replacing the model, the
    // browser windows or the tab strips later would leave the tab search pointing at the old ones.
    TabSearch::Services tabServices{c.state_.get(),
                                    &c.browserWindows_->tabs(),
                                    c.browserTabStrips_.get(),
                                    c.platform_.workspace,
                                    c.platform_.clock,
                                    c.platform_.mainThread,
                                    &c.browserWindows_->scriptedWindowIdentifiers()};
    TabSearch::Hooks tabHooks;
    tabHooks.afterSearchChanged = [weak] {
        if (auto self = weak.lock())
            self->afterSearchChanged();
    };
    tabHooks.refreshTabMediaAlerts = [weak](const std::vector<WindowEntry>& cards) {
        if (auto self = weak.lock())
            self->refreshTabMediaAlerts(cards);
    };
    tabHooks.resolvePendingSearchConfirmationIfReady = [weak] {
        if (auto self = weak.lock())
            self->resolvePendingSearchConfirmationIfReady();
    };
    tabHooks.refreshTabIcons = [weak] {
        if (auto self = weak.lock())
            self->refreshTabIcons();
    };
    c.tabSearch_ = std::make_shared<TabSearch>(std::move(tabServices), std::move(tabHooks));
    return controller;
}

namespace {
// Runs as the initializer of platform_, the first member, so an incomplete bundle throws before
// any queue or collaborator has been built.
PlatformServices checked(PlatformServices platform)
{
    // A missing service would only surface later as a crash deep inside a handler.
    if (!platform.isComplete())
        throw std::invalid_argument("SwitcherController: the platform bundle lacks a service");
    return platform;
}
} // namespace

// The order of construction matters. The checked bundle feeds everything else, the model must
// exist before the browser windows that receive its address, and activation comes after both the
// tabs and the strips because it is handed references to them.
SwitcherController::SwitcherController(Private, SettingsStore& settings, PermissionsManager& permissions,
                                       WindowRegistry& registry, MRUTracker& mruTracker, ThumbnailService& thumbnails,
                                       TriggerMonitor& triggerMonitor, HotKeyMonitor& hotKeyMonitor,
                                       PlatformServices platform)
    : platform_(checked(std::move(platform))), settings_(settings), permissions_(permissions), registry_(registry),
      mruTracker_(mruTracker), thumbnails_(thumbnails), triggerMonitor_(triggerMonitor), hotKeyMonitor_(hotKeyMonitor),
      workQueue_(AppIdentity::queueLabel(".enumeration"), WorkQueue::Kind::serial, 1, WorkQueue::defaultIdleSeconds,
                 platform_.clock.get()),
      applicationCatalogQueue_(AppIdentity::queueLabel(".application-catalog"), WorkQueue::Kind::serial, 1,
                               WorkQueue::defaultIdleSeconds, platform_.clock.get())
{
    state_ = std::make_shared<OverlayState>(settings_.defaults(), *platform_.clock);
    browserWindows_ = std::make_shared<BrowserWindows>(
        BrowserWindows::Services{state_.get(), platform_.scripting.get(), platform_.workspace.get(), platform_.http,
                                 platform_.clock, platform_.mainThread});
    browserTabStrips_ = std::make_shared<BrowserTabAlertService>(*platform_.accessibility, *platform_.workspace);
    applicationCatalog_ = std::make_shared<ApplicationCatalog>(*platform_.installedApplications);
    activation_ = std::make_unique<ActivationService>(registry_, browserWindows_->tabs(), *browserTabStrips_,
                                                      *platform_.workspace, *platform_.mainThread, *platform_.clock);
    // The callback holds the model weakly, so a frame reported after the model has gone is dropped
    // instead of being written to freed memory.
    windowPlacement_ = std::make_shared<WindowPlacement>(
        platform_.clock, platform_.mainThread, platform_.accessibility,
        [state = std::weak_ptr<OverlayState>(state_)](const Rect& frame, WindowID window) {
            if (auto model = state.lock())
                model->setFrame(frame, window);
        });
}

// Whatever could still call in goes first: observers, the hover timer and the click monitors. Both
// monitors and the timer are optional, so a controller that was never started passes through here
// as well.
SwitcherController::~SwitcherController()
{
    removeObservers();
    if (hoverTimer_)
        platform_.mainThread->cancel(*hoverTimer_);
    for (const auto& monitor : {localClickMonitor_, globalClickMonitor_}) {
        if (monitor)
            platform_.clickMonitors->removeMonitor(*monitor);
    }
    // The queued work reaches the registry and the catalog, never this object; let it
    // end before the services that answer it (and the tab selections activation may
    // still run) go, in the order they depend on each other.
    drainQueues();
    // Reset by hand because member order would be wrong: activation_ is declared before the strips
    // and the browser windows, so it would otherwise be destroyed after the objects it was built
    // on.
    activation_.reset();
    browserWindows_.reset(); // waits for running scripts, whose failures post a tab press
    // That press holds the strips by address: keep them (and what they read) until
    // the main thread has run every call queued so far.
    platform_.mainThread->post([strips = std::move(browserTabStrips_), accessibility = platform_.accessibility,
                                workspace = platform_.workspace] {});
}

BrowserTabService& SwitcherController::browserTabs() const { return browserWindows_->tabs(); }

BrowserFaviconService& SwitcherController::browserFavicons() const { return browserWindows_->favicons(); }

// Waits for one queue after the other. When this returns on the main thread, an indexing result
// has only been posted; finishIndexingApplications stores it on a later turn.
void SwitcherController::drainQueues()
{
    workQueue_.drain();
    applicationCatalogQueue_.drain();
}

// ---- Life cycle ---------------------------------------------------------------------

void SwitcherController::start()
{
    // This is empty unless a shared pointer already owns the controller, which create() ensures.
    // Taken in the constructor, it would make every callback below do nothing.
    const std::weak_ptr<SwitcherController> weak = weak_from_this();

    triggerMonitor_.setDelegate(weak);
    triggerMonitor_.setTriggerButton(settings_.triggerButton());
    triggerMonitor_.setKeyboardShortcut(settings_.hotKeyShortcut());
    triggerMonitor_.setLogsAllHIDInput(settings_.logAllHIDInput());
    // The open menu is held weakly, so an interrupt that comes after it has been released finds
    // nothing to cancel.
    triggerMonitor_.setInterruptTracking([weak] {
        if (auto self = weak.lock()) {
            if (auto menu = self->openContextMenu_.lock())
                menu->cancelTracking();
        }
    });
    // A failed installation does not end the start, because the hot key is registered separately
    // below and still opens the overlay.
    if (!triggerMonitor_.install())
        Log::app().info(QStringLiteral("running with the global hotkey as the only trigger"));

    registerHotKey(settings_.hotKeyShortcut());
    mruTracker_.startObserving();

    // The view and the panel are built once and survive stop(), so a later start reuses them. A
    // panel that could not be made leaves the pointer null, and the next start tries again.
    if (!panel_) {
        // Warmed at the main screen's scale: pictures for another scale would go unused.
        double scale = 2;
        // Without a screen service, or with an empty list, the scale stays 2; otherwise the first
        // listed screen decides.
        if (platform_.screens)
            if (const std::vector<ScreenInfo> screens = platform_.screens->screens(); !screens.empty())
                scale = screens.front().backingScaleFactor;
        hostView_ = std::make_shared<OverlayHostView>(state_, weak, platform_.backdrop.get(),
                                                      platform_.appearance.get(), platform_.accessibilityDisplay.get(),
                                                      platform_.clock.get(), scale, platform_.mainThread);
        panel_ = platform_.overlayPanels->makeOverlayPanel(hostView_);
        // The panel was made with this host view, so a strong pointer here could let each keep the
        // other alive. The weak one also covers a panel that could not be made: the lock gives
        // null and nothing is warmed.
        if (platform_.idleUpkeep)
            hostView_->setHiddenUpkeep({platform_.idleUpkeep,
                                        [panel = std::weak_ptr<OverlayPanel>(panel_)] {
                                            if (const auto p = panel.lock())
                                                p->keepWarm();
                                        },
                                        platform_.releaseUnusedPages});
        if (!panel_)
            Log::overlay().error(QStringLiteral("the overlay panel could not be created; the overlay cannot be shown"));
    }

    warmRegistry();
    indexInstalledApplications();

    // A second start must not leave the first one's observers behind.
    removeObservers();
    // Each token is kept because removeObservers() can detach only the observers whose tokens it
    // still has.
    terminationObserver_ = platform_.workspace->observeTermination([weak](const RunningApplication& application) {
        if (auto self = weak.lock())
            self->handleApplicationTerminated(application);
    });
    spaceObserver_ = platform_.workspace->observeActiveSpaceChange([weak] {
        if (auto self = weak.lock())
            self->handleActiveSpaceChange();
    });
    screenObserver_ = platform_.screens->observeScreenChanges([weak] {
        if (auto self = weak.lock())
            self->handleScreenParametersChange();
    });
    // This service may be absent. The token then stays empty and display options are not followed
    // while the overlay is shown.
    if (platform_.accessibilityDisplay)
        displayOptionsObserver_ = platform_.accessibilityDisplay->observeChanges([weak] {
            if (auto self = weak.lock())
                self->handleDisplayOptionsChange();
        });
}

void SwitcherController::handleDisplayOptionsChange()
{
    // The shown overlay follows at once; a hidden one reads them at the next press.
    if (!state_->isVisible())
        return;
    // Reached through the observer that start() adds only when the service exists, hence no null
    // test.
    const AccessibilityDisplayOptions display = platform_.accessibilityDisplay->options();
    state_->setReduceMotion(display.reduceMotion);
    state_->setIncreaseContrast(display.increaseContrast);
}

// Work already queued is not cancelled. It may finish after this, and an application index is
// still delivered as long as the controller lives.
void SwitcherController::stop()
{
    dismiss(std::nullopt, 0);
    triggerMonitor_.uninstall();
    hotKeyMonitor_.unregister();
    mruTracker_.stopObserving();
    removeObservers();
}

// Called by start(), stop() and the destructor, so it has to cope with nothing being registered.
// Empty tokens are skipped and all four are cleared at the end, which keeps a second call from
// handing back a token that was already removed.
void SwitcherController::removeObservers()
{
    if (screenObserver_)
        platform_.screens->removeScreenObserver(*screenObserver_);
    if (terminationObserver_)
        platform_.workspace->removeObserver(*terminationObserver_);
    if (spaceObserver_)
        platform_.workspace->removeObserver(*spaceObserver_);
    if (displayOptionsObserver_ && platform_.accessibilityDisplay)
        platform_.accessibilityDisplay->removeChangeObserver(*displayOptionsObserver_);
    displayOptionsObserver_.reset();
    screenObserver_.reset();
    terminationObserver_.reset();
    spaceObserver_.reset();
}

void SwitcherController::applySettingsChange()
{
    triggerMonitor_.setTriggerButton(settings_.triggerButton());
    triggerMonitor_.setKeyboardShortcut(settings_.hotKeyShortcut());

    const HotKeyShortcut shortcut = settings_.hotKeyShortcut();
    const auto& registered = hotKeyMonitor_.registeredShortcut();
    // Saving an unrelated setting ends here and leaves the working registration alone. With no
    // shortcut registered, each settings change tries to register again.
    if (registered && *registered == shortcut)
        return;
    registerHotKey(shortcut);
}

// Press and release both go through the controller's general trigger handlers. The warning follows
// the outcome in both directions, so a later success clears what an earlier failure put up.
bool SwitcherController::registerHotKey(const HotKeyShortcut& shortcut)
{
    const std::weak_ptr<SwitcherController> weak = weak_from_this();
    const bool registered = hotKeyMonitor_.registerShortcut(
        shortcut,
        [weak] {
            if (auto self = weak.lock())
                self->handlePress(TriggerSource::keyboard);
        },
        [weak](double heldFor) {
            if (auto self = weak.lock())
                self->triggerButtonReleased(heldFor);
        });
    if (registered)
        permissions_.removeWarning(PermissionsManager::Warning::hotkeyUnavailable);
    else
        permissions_.insertWarning(PermissionsManager::Warning::hotkeyUnavailable);
    return registered;
}

void SwitcherController::beginButtonCapture(ButtonCaptureCompletion completion)
{
    if (triggerMonitor_.isInstalled()) {
        // Stored before capturing is switched on, so that a button reported straight away finds
        // its completion. A completion still pending is replaced without being called.
        onButtonCaptured_ = std::move(completion);
        triggerMonitor_.setCapturingButton(true);
        return;
    }
    // No button event can arrive without the taps, so the caller is answered now rather than left
    // waiting. An empty completion is allowed.
    if (completion)
        completion(std::nullopt);
}

void SwitcherController::eventTapBecameUnstable(bool unstable)
{
    if (unstable)
        permissions_.insertWarning(PermissionsManager::Warning::eventTapUnstable);
    else
        permissions_.removeWarning(PermissionsManager::Warning::eventTapUnstable);
}

// ---- Background work ----------------------------------------------------------------

void SwitcherController::warmRegistry()
{
    WindowRegistry* registry = &registry_; // outlives the controller and its queue
    workQueue_.async([registry] {
        registry->warmCaches();
        registry->enumerate(std::nullopt, backgroundEnumerationTimeout);
    });
}

// The same enumeration as the warm-up, without warming the caches. It shares the serial queue, so
// it waits behind a warm-up that is still running.
void SwitcherController::learnCurrentSpace()
{
    WindowRegistry* registry = &registry_;
    workQueue_.async([registry] { registry->enumerate(std::nullopt, backgroundEnumerationTimeout); });
}

void SwitcherController::indexInstalledApplications()
{
    // The work holds what it reads, never the controller: the controller may go first.
    std::shared_ptr<ApplicationCatalog> catalog = applicationCatalog_;
    // The catalog was given the source by dereference, not as a shared pointer, so holding the
    // catalog alone would not keep the source alive.
    std::shared_ptr<InstalledApplicationSource> source = platform_.installedApplications;
    std::shared_ptr<Scheduler> mainThread = platform_.mainThread;
    std::weak_ptr<SwitcherController> weak = weak_from_this();
    applicationCatalogQueue_.async([catalog, source, mainThread, weak] {
        std::vector<WindowEntry> cards;
        for (const LaunchableApplication& application : catalog->applications())
            cards.push_back(applicationCard(application));
        // The cards are built on the queue and only the finished list crosses to the main thread.
        // The lambda is mutable so that the list can be moved out of its capture; in a const one
        // the move would quietly become a copy.
        mainThread->post([weak, cards = std::move(cards)]() mutable {
            if (auto self = weak.lock())
                self->finishIndexingApplications(std::move(cards));
        });
    });
}

void SwitcherController::finishIndexingApplications(std::vector<WindowEntry> cards)
{
    Log::registry().info(QStringLiteral("indexed %1 installed applications").arg(cards.size()));
    // The search is refreshed only if the model reports true for the new list and the overlay is
    // shown. The deferred confirmation below is looked at either way, since the index may be the
    // last thing it was waiting for.
    if (state_->setApplications(std::move(cards)) && state_->isVisible())
        afterSearchChanged();
    resolvePendingSearchConfirmationIfReady();
}

// An installed application has no window to describe, so the window and process numbers are 0 and
// the frame is empty. The application itself travels in the card.
WindowEntry SwitcherController::applicationCard(const LaunchableApplication& application)
{
    WindowEntry card;
    card.windowID = 0;
    card.processID = 0;
    card.applicationName = application.name;
    // The icon stays with the launchable application until the card is drawn.
    card.bundleIdentifier = application.bundleIdentifier;
    card.frame = Rect();
    card.isMinimized = false;
    // The largest value the type holds, so no window can have a higher one.
    card.zOrder = std::numeric_limits<std::int64_t>::max();
    card.isOnActiveSpace = false;
    card.launchableApplication = application;
    return card;
}

// ---- Observers ------------------------------------------------------------------------

void SwitcherController::handleApplicationTerminated(const RunningApplication& application)
{
    // The system can give a process number to a later application, which must not find the cached
    // entries of the one that ended.
    registry_.invalidateCache(application.processIdentifier);
}

// A change soon after presenting reopens the overlay on the new desktop; a later one, or one soon
// after such a reopening, dismisses it. Say it was presented at 10.0 s and the Space changes at
// 10.4: it reopens and 10.4 is recorded. If it is presented again at 10.5 and the Space changes at
// 10.9, only 0.5 s have passed since the reopening, so it is dismissed. This keeps a run of
// changes from reopening it over and over.
void SwitcherController::handleActiveSpaceChange()
{
    if (state_->isVisible()) {
        const double now = platform_.clock->uptimeSeconds();
        const double sincePresented = now - presentedAt_;
        const bool reopenedLately = lastSpaceReopen_ && now - *lastSpaceReopen_ <= spaceReopenWindowSeconds;
        if (sincePresented < spaceReopenWindowSeconds && !reopenedLately) {
            lastSpaceReopen_ = now;
            // Read before the dismissal, so that nothing reset there can change how the overlay is
            // opened again.
            const PresentationMode mode = presentationMode_;
            Log::overlay().info(QStringLiteral("active Space changed %1ms after presenting; reopening for this desktop")
                                    .arg(qint64(sincePresented * 1000)));
            // A trigger still held belongs to the overlay opened again now.
            dismissOverlay(std::nullopt, 0, HeldTrigger::keep);
            beginPresentation(mode);
        } else {
            Log::overlay().info(QStringLiteral("active Space changed; dismissing so the next trigger opens here"));
            dismiss(std::nullopt, 0);
        }
    }
    // Done whether the overlay was shown or not, so the registry also learns the windows of a
    // desktop reached while it was hidden.
    learnCurrentSpace();
}

// A presentation takes its frame and scale from the pointer's screen, and both may be outdated
// now. The overlay is therefore closed, not adjusted; a hidden one needs nothing.
void SwitcherController::handleScreenParametersChange()
{
    if (!state_->isVisible())
        return;
    Log::overlay().debug(QStringLiteral("display configuration changed; dismissing"));
    dismiss(std::nullopt, 0);
}

void SwitcherController::handleApplicationLaunchFailure(const LaunchableApplication& application, const QString& error)
{
    // The entry has to leave both places: the catalog drops it by its application record, the
    // model by the local path of its bundle. Left in either, it could be offered again.
    applicationCatalog_->remove(application);
    state_->removeApplication(application.bundleURL.toLocalFile());
    platform_.sound->beep();
    Log::activation().error(QStringLiteral("removed unlaunchable application %1: %2").arg(application.name, error));
}

bool SwitcherController::isTriggerSuppressed()
{
    if (!suppressTriggerUntil_)
        return false;
    // The comparison is strict: with a deadline of 5000, a clock at 4999 suppresses the trigger,
    // while at 5000 it is let through and the deadline is cleared. Later calls then end at the
    // first test until a new deadline is set.
    if (platform_.clock->uptimeNanoseconds() < *suppressTriggerUntil_)
        return true;
    suppressTriggerUntil_.reset();
    return false;
}

// ---- Deferred confirmations -------------------------------------------------------------

void SwitcherController::resolvePendingSearchConfirmationIfReady()
{
    if (!pendingSearchConfirmation_)
        return;
    // Copied because the stored value is reset before the intent is used below.
    const PendingSearchConfirmation pending = *pendingSearchConfirmation_;
    // A confirmation holds only for the presentation and the query it was given for. One given for
    // "ab" is dropped once the query reads "abc", so it cannot commit a result the user has not
    // confirmed.
    if (!state_->isVisible() || state_->presentationID() != pending.presentationID
        || state_->searchQuery() != pending.query) {
        pendingSearchConfirmation_.reset();
        return;
    }
    // The confirmation is kept while sources are still being resolved. The end of indexing and the
    // tab search's hook both call here again.
    if (state_->isResolvingSearch())
        return;
    // Cleared before acting, so that a call back into this method during the commit finds nothing
    // to repeat.
    pendingSearchConfirmation_.reset();
    if (pending.intent == ConfirmationIntent::firstWebResult)
        openFirstWebResult();
    else
        commitSelection(pending.intent);
}

} // namespace ambrellis
