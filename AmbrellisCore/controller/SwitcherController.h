#pragma once

#include "browsers/AudioActivity.h"
#include "overlay/CardMenu.h"
#include "controller/WindowTransition.h"
#include "platform/Stopwatch.h"
#include "overlay/IconTint.h"
#include "overlay/PinnedShortcut.h"
#include "windows/OverlayLayoutStyle.h"
#include "overlay/PresentationMode.h"
#include "overlay/SelectionMath.h"
#include "overlay/WindowTile.h"
#include "platform/PlatformServices.h"
#include "platform/WorkQueue.h"
#include "triggers/HotKeyShortcut.h"
#include "triggers/TriggerButton.h"
#include "triggers/TriggerMonitorDelegate.h"
#include "windows/DisplayLayout.h"
#include "windows/WebSearch.h"
#include "windows/WindowEntry.h"

#include <QFuture>
#include <QImage>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ambrellis {

class ActivationService;
class ApplicationCatalog;
class BrowserFaviconService;
class BrowserTabAlertService;
class BrowserTabService;
class BrowserWindows;
class CardMenuHoverModel;
class HotKeyMonitor;
class MRUTracker;
class OverlayHostView;
class OverlayState;
class PermissionsManager;
class SettingsStore;
class TabSearch;
class ThumbnailService;
class TransitionPanel;
class TriggerMonitor;
class WindowPlacement;
class WindowRegistry;
namespace test {
struct SwitcherControllerPeer;
struct WindowOperationsPeer;
} // namespace test

// Conducts the switcher: owns the overlay model and panel, receives every trigger,
// pointer and keyboard report, and turns them into presentations, selections and
// commits. Confined to the main thread.
//
// Owned by a shared pointer (create()): the trigger monitor holds it weakly as its
// delegate, and every function it hands to another object (hot-key handlers,
// observers, queue work, timers, the launch-failure callback) holds it weakly and
// does nothing once it is gone.
class SwitcherController final : public TriggerMonitorDelegate, public std::enable_shared_from_this<SwitcherController> {
    struct Private {};

public:
    // Why a commit was asked for.
    enum class ConfirmationIntent { selection = 0, returnKey = 1, firstWebResult = 2 };

    // A commit deferred until the search sources have settled.
    struct PendingSearchConfirmation {
        int presentationID = 0;
        QString query;
        ConfirmationIntent intent = ConfirmationIntent::selection;
        friend bool operator==(const PendingSearchConfirmation&, const PendingSearchConfirmation&) = default;
    };

    // What the first phase of a presentation hands the second.
    struct PresentationSnapshot {
        std::vector<WindowEntry> enumerated;
        Point cursor;      // bottom-left screen points
        Rect visibleFrame; // of the pointer's screen; zero without a screen
        double backingScale = 2;
        double contentWidth = 0;
        double contentHeight = 0;
        OverlayLayoutStyle layoutStyle = OverlayLayoutStyle::spiral;
        OverlayViewMode viewMode = OverlayViewMode::window;
        DisplayLayout displayLayout;
        QSet<QString> pinnedApplications;
        int historyDepth = 10;
        bool reduceMotion = false;
        bool tintWindows = true;
        bool increaseContrast = false;
        bool includeInScreenshots = true;
        std::shared_ptr<Stopwatch> stopwatch;
        quint64 attempt = 0;
    };

    using ButtonCaptureCompletion = std::function<void(std::optional<TriggerButton>)>;

    // Mouse triggers are ignored this long after a dismissal.
    static constexpr double triggerSuppressionSeconds = 0.12;
    // Accessibility budget of the background enumerations (warm-up, Space relearning).
    static constexpr double backgroundEnumerationTimeout = 0.05;
    // A Space change this soon after presenting reopens the overlay, at most this often.
    static constexpr double spaceReopenWindowSeconds = 1.0;

    // Stores the seven services and builds the rest from the platform bundle; shows
    // and installs nothing. The services and the bundle's members must outlive the
    // controller (the bundle's are kept alive by it).
    static std::shared_ptr<SwitcherController> create(SettingsStore& settings, PermissionsManager& permissions,
                                                      WindowRegistry& registry, MRUTracker& mruTracker,
                                                      ThumbnailService& thumbnails, TriggerMonitor& triggerMonitor,
                                                      HotKeyMonitor& hotKeyMonitor, PlatformServices platform);

    SwitcherController(Private, SettingsStore& settings, PermissionsManager& permissions, WindowRegistry& registry,
                       MRUTracker& mruTracker, ThumbnailService& thumbnails, TriggerMonitor& triggerMonitor,
                       HotKeyMonitor& hotKeyMonitor, PlatformServices platform);
    ~SwitcherController() override;
    SwitcherController(const SwitcherController&) = delete;
    SwitcherController& operator=(const SwitcherController&) = delete;

    // ---- Life cycle (the application delegate) ---------------------------------
    // Makes the controller live: taps, hot key, recency, panel, warm-up, indexing and
    // the three observers. Once, at launch.
    void start();
    // Dismisses, removes the taps, the hot key, recency observation and the observers.
    // The panel stays (hidden).
    void stop();
    // Copies the stored trigger button and shortcut into the monitors; re-registers
    // the hot key only when the stored shortcut differs from the registered one.
    void applySettingsChange();
    // Arms the capture of the next extra mouse button; without taps the completion
    // is told at once that there is no button.
    void beginButtonCapture(ButtonCaptureCompletion completion);
    // The pending capture completion; the settings window clears it on cancel.
    const ButtonCaptureCompletion& onButtonCaptured() const { return onButtonCaptured_; }
    void setOnButtonCaptured(ButtonCaptureCompletion completion) { onButtonCaptured_ = std::move(completion); }

    // Told on the main thread when an address the user chose could not be opened,
    // with the address as the user reads it and why; the shell shows it.
    std::function<void(const QString& address, const QString& reason)> onOpenFailed;

    // ---- Read by the settings window, the host view and tests -------------------
    TriggerMonitor& triggerMonitor() const { return triggerMonitor_; }
    HotKeyMonitor& hotKeyMonitor() const { return hotKeyMonitor_; }
    OverlayState& state() const { return *state_; }
    const std::shared_ptr<OverlayPanel>& panel() const { return panel_; }
    ApplicationCatalog& applicationCatalog() const { return *applicationCatalog_; }
    ActivationService& activation() const { return *activation_; }
    BrowserTabService& browserTabs() const;
    BrowserTabAlertService& browserTabStrips() const { return *browserTabStrips_; }
    BrowserFaviconService& browserFavicons() const;
    const WorkQueue& workQueue() const { return workQueue_; }
    const WorkQueue& applicationCatalogQueue() const { return applicationCatalogQueue_; }
    std::optional<int> hoveredIndex() const { return hoveredIndex_; }
    PresentationMode presentationMode() const { return presentationMode_; }
    bool isPresenting() const { return isPresenting_; }
    quint64 presentationAttempt() const { return presentationAttempt_; }
    bool isShowingContextMenu() const { return isShowingContextMenu_; }
    const std::optional<PendingSearchConfirmation>& pendingSearchConfirmation() const
    {
        return pendingSearchConfirmation_;
    }
    std::optional<quint64> suppressTriggerUntil() const { return suppressTriggerUntil_; }
    // Blocks until the work queued so far on both queues has run (tests, shutdown).
    void drainQueues();

    // ---- Trigger and overlay input (TriggerMonitorDelegate) ---------------------
    void handlePress(TriggerSource source, std::optional<Point> at = std::nullopt) override;
    void triggerButtonReleased(double heldFor) override;
    void buttonCaptured(int number) override;
    bool handleLeftMouseDown(Point at, ClickSource source) override;
    void rightMousePressed(Point atScreenPoint) override;
    void scrollReceived(double delta) override;
    void arrowPressed(ArrowDirection direction) override;
    void confirmPressed() override;
    void firstWebResultPressed() override;
    void escapePressed() override;
    void searchBackspacePressed() override;
    void searchClearPressed() override;
    void searchSelectAllPressed() override;
    void searchCharactersTyped(const QString& text) override;
    void eventTapBecameUnstable(bool unstable) override;

    // ---- Utilities ---------------------------------------------------------------
    // "x,y w×h", each value truncated to a whole number; for log lines. A value that
    // is not finite, or beyond what a whole number holds, prints as "nan", "inf",
    // "-inf" or the nearest whole number that fits.
    static QString describe(const Rect& rect);
    // The window cards of scriptable browsers other than Safari (and of Terminal),
    // in list order.
    static std::vector<WindowEntry> browserWindowCandidates(const std::vector<WindowEntry>& entries);
    // The processes among `processes` that play or record: the only ones worth
    // surveying for tab media.
    static std::set<ProcessID> audibleProcesses(const std::set<ProcessID>& processes, const AudioActivity& activity);
    // The card an installed application gets in search.
    static WindowEntry applicationCard(const LaunchableApplication& application);
    // The maximum y of the first screen's frame; none without screens.
    static std::optional<double> primaryDisplayHeight(const ScreenList& screens);
    // The screen holding the point (bottom-left screen points), else the main
    // screen; none without screens.
    static std::optional<ScreenInfo> screenContaining(Point point, const ScreenList& screens);
    static std::optional<ScreenInfo> screenContaining(Point point, const std::vector<ScreenInfo>& screens);

private:
    friend class OverlayHostView;
    friend struct test::SwitcherControllerPeer; // tests reach the stored state

    // ---- Life cycle ------------------------------------------------------------
    bool registerHotKey(const HotKeyShortcut& shortcut);
    void warmRegistry();
    void indexInstalledApplications();
    void finishIndexingApplications(std::vector<WindowEntry> cards);
    void learnCurrentSpace();
    void handleApplicationTerminated(const RunningApplication& application);
    void handleActiveSpaceChange();
    void handleScreenParametersChange();
    void handleDisplayOptionsChange();
    void handleApplicationLaunchFailure(const LaunchableApplication& application, const QString& error);
    // Reading it clears a deadline that has passed.
    bool isTriggerSuppressed();
    void removeObservers();

    // ---- Presentation --------------------------------------------------------------
    // `at`: the pointer at the press, when its event gave it.
    void beginPresentation(PresentationMode mode, std::optional<Point> at = std::nullopt);
    void finishPresentation(PresentationSnapshot snapshot);
    void invalidateBrowserInspections();
    void startHoverTracking();
    // An overlay with no windows says why in the log when the desktop lacks what
    // lists them.
    void explainEmptyOverlay();

    // ---- Commit, dismissal and activation -------------------------------------------
    void commitSelection(ConfirmationIntent intent);
    void dismiss(const std::optional<WindowEntry>& activating, double activationDelay);
    // How a dismissal leaves the trigger monitor's held trigger, button or shortcut.
    enum class HeldTrigger { clear, keep };
    // The dismissal itself. Only the paths that close and at once reopen the overlay
    // while the trigger may still be down keep it, so its release still counts.
    void dismissOverlay(const std::optional<WindowEntry>& activating, double activationDelay, HeldTrigger held);
    void installClickMonitors();
    void removeClickMonitors();
    void performActivation(const WindowEntry& entry, double afterDelay);
    void raise(const WindowEntry& entry);
    std::optional<DisplayInfo> lookingAtDisplay() const;
    void afterSearchChanged();
    void resolvePendingSearchConfirmationIfReady();
    void openFirstWebResult();
    void openInDefaultBrowser(const WebSearch::Destination& destination);
    // Hands the address over; a refusal is logged with its reason and beeps.
    void openURL(const QUrl& url);

    // ---- Keys and search editing ----------------------------------------------------
    // Delete and Ctrl+Backspace share everything but the edit.
    enum class SearchEdit { backspace, clear };
    void editSearch(SearchEdit edit);
    // Scroll and arrows: moves the selection by `steps`, wrapping, and holds it.
    void stepSelection(int steps);

    // ---- Hover and selection ---------------------------------------------------------
    void sampleHover();
    void sampleHoverAt(Point point, const std::shared_ptr<OverlayPanel>& panel);
    std::optional<int> shortcutSlot(Point atScreenPoint, const OverlayPanel& panel) const;
    std::optional<int> cardIndex(Point atScreenPoint, const OverlayPanel& panel) const;
    void updateCloseButtonHover(Point at, const OverlayPanel& panel);
    void onSelectionChanged();

    // ---- Captures --------------------------------------------------------------------
    void startCaptures(const std::vector<WindowEntry>& entries, double backingScale);
    void refreshSelectedPreview(double backingScale);
    // Stores a delivered capture into the model; holds the controller weakly.
    std::function<void(WindowID, const QImage&)> imageSink();

    // ---- Browser windows, audio and tabs ---------------------------------------------
    // What is learned of browser windows, which the browser windows own.
    void applyKnownIncognitoWindows(std::vector<WindowEntry>& entries);
    void applyRememberedBrowserIcons(const std::vector<WindowEntry>& entries, int presentationID);
    void refreshBrowserWindows(const std::vector<WindowEntry>& entries, int presentationID);
    void learnBrowserWindows(const std::vector<WindowEntry>& entries);
    void rememberBrowserIcon(const QImage& icon, WindowID windowID, const QString& title,
                             const std::optional<IconTint>& tint);
    void forgetBrowserIcon(WindowID windowID);
    void refreshAudioActivity(const std::vector<WindowEntry>& entries, int presentationID);
    // The browser-tab search, which the tab search owns.
    void loadBrowserTabsIfNeeded();
    void finishBrowserTabLoad(std::vector<BrowserTab> tabs, quint64 requestID, int presentationID);
    void timeOutBrowserTabLoad(quint64 requestID, int presentationID);
    void searchTabs(const WindowEntry& window);
    void resolvePendingTabSearch();
    void applyPendingTabSearch();
    void enrichTabAddressesFromScripting(const WindowEntry& window, int presentationID);
    void refreshTabMediaAlerts(const std::vector<WindowEntry>& tabs);
    void refreshTabIcons();
    void refreshPromptIcons();

    // ---- Card context menu -------------------------------------------------------------
    // The menu its header acts on. The header is built before the menu that holds it,
    // so the handle is filled once the menu exists; it holds the menu weakly.
    using MenuHandle = std::shared_ptr<std::weak_ptr<PopUpMenu>>;
    CardMenu::Context menuContext(const WindowEntry& entry) const;
    // Answers on a later main-thread turn: the card's thumbnail, else a fresh capture,
    // else none.
    void contextMenuPreview(const WindowEntry& entry, std::function<void(std::optional<QImage>)> done);
    void presentContextMenu(const WindowEntry& entry, const CardMenu::Rows& rows, Point atScreenPoint,
                            const std::optional<QImage>& preview);
    PopUpMenuItem headerItem(const WindowEntry& entry, const std::optional<QImage>& preview, const CardMenu::Rows& rows,
                             CardMenuHoverModel* hover, const MenuHandle& menu);
    std::function<void(const CardMenuItem&)> menuAction(const WindowEntry& entry, const MenuHandle& menu,
                                                        CardMenuHoverModel* hover);
    void perform(const CardMenuItem& item, const QString& entryID);

    // ---- Switch animation ------------------------------------------------------------
    std::optional<WindowTransition> planTransition(const WindowEntry& entry) const;
    void runTransition(const WindowTransition& transition, const WindowEntry& entry, const std::optional<QImage>& image,
                       const QImage& icon);

    // ---- Window operations and pinned slots -------------------------------------------
    void closeWindow(int index);
    void resizePanelForCurrentLayout();
    friend struct test::WindowOperationsPeer;
    // Tiles and moves go through the window placement, which owns the waits for leaving
    // full screen and the follows of placed frames. A placement runs with the
    // controller, while it still exists.
    using Placement = std::function<void(SwitcherController&)>;
    void tileWindow(const WindowEntry& entry, WindowTile tile);
    void moveWindow(const WindowEntry& entry, const DisplayInfo& display);
    void afterLeavingFullScreenIfNeeded(const WindowEntry& entry, const AXElementRef& element, Placement placement);
    void applyTile(const WindowEntry& entry, const AXElementRef& element, WindowTile tile, const DisplayInfo& display);
    void applyMove(const WindowEntry& entry, const AXElementRef& element, const DisplayInfo& display);
    void bringForward(const WindowEntry& entry);
    void setFullScreen(const WindowEntry& entry, bool on);
    void pressShortcutSlot(int slot);
    void showSlotMenu(int slot, Point atScreenPoint);
    void trackSlotDrag(int fromSlot, Point atScreenPoint, const OverlayPanel& panel);
    void refreshSlotIcons();
    // The end of a drag once the button is up: `target` is the slot under the pointer.
    void finishSlotDrag(int fromSlot, std::optional<int> target);
    void runPinnedShortcut(const PinnedShortcut& shortcut);
    void assignSlot(int slot, const std::function<std::optional<PinnedShortcut>()>& ask);
    std::optional<PinnedShortcut> askForLink();
    std::optional<PinnedShortcut> askForApp();
    std::optional<PinnedShortcut> askForKeys();

    // ---- Stored state ----------------------------------------------------------------
    PlatformServices platform_;

    SettingsStore& settings_;
    PermissionsManager& permissions_;
    WindowRegistry& registry_;
    MRUTracker& mruTracker_;
    ThumbnailService& thumbnails_;
    std::unique_ptr<ActivationService> activation_;
    // Shared: a tab press that activation posted to the main thread may still be
    // queued when the controller goes, and it reaches the strips.
    std::shared_ptr<BrowserTabAlertService> browserTabStrips_;
    // Shared with what it hands out, which holds it weakly.
    std::shared_ptr<BrowserWindows> browserWindows_;
    // Shared with the indexing work, which may outlive the controller on its queue.
    std::shared_ptr<ApplicationCatalog> applicationCatalog_;
    TriggerMonitor& triggerMonitor_;
    HotKeyMonitor& hotKeyMonitor_;
    std::shared_ptr<OverlayState> state_;
    std::shared_ptr<OverlayPanel> panel_;
    PresentationMode presentationMode_ = PresentationMode::hold;
    // Monotonic seconds: the Space-change reopen measures intervals, which a wall
    // clock set back or forward would distort.
    double presentedAt_ = 0;
    std::optional<double> lastSpaceReopen_; // none: never reopened
    std::shared_ptr<TabSearch> tabSearch_;
    std::shared_ptr<WindowPlacement> windowPlacement_;
    bool isShowingContextMenu_ = false;
    std::weak_ptr<PopUpMenu> openContextMenu_;
    bool isPresenting_ = false;
    quint64 presentationAttempt_ = 0;
    bool activateAsSoonAsReady_ = false;
    std::optional<int> hoveredIndex_;
    SelectionMath::ScrollAccumulator scrollAccumulator_;
    quint64 captureToken_ = 0;
    ButtonCaptureCompletion onButtonCaptured_;
    std::optional<PendingSearchConfirmation> pendingSearchConfirmation_;
    std::shared_ptr<TransitionPanel> activeTransition_;
    std::optional<Scheduler::Token> hoverTimer_;
    std::unique_ptr<PointerSampling> pointerSampling_; // while hoverTimer_ runs
    std::optional<Point> hoverHoldPoint_;              // bottom-left screen points
    // What the last hover sample read and left: a sample that would read the same
    // finds the same (the hit tests build the wheel's geometry) and changes nothing.
    struct HoverInputs {
        Point point;
        const OverlayPanel* panel = nullptr;
        Rect frame;
        quint64 revision = 0;
        std::optional<Point> holdPoint;
        std::optional<int> hoveredIndex;
        friend bool operator==(const HoverInputs&, const HoverInputs&) = default;
    };
    std::optional<HoverInputs> lastHover_;
    std::optional<ClickMonitors::Token> localClickMonitor_;
    std::optional<ClickMonitors::Token> globalClickMonitor_;
    std::optional<ScreenList::ObserverToken> screenObserver_;
    std::optional<AccessibilityDisplay::ObserverToken> displayOptionsObserver_;
    std::optional<Workspace::ObserverToken> terminationObserver_;
    std::optional<Workspace::ObserverToken> spaceObserver_;
    std::optional<quint64> suppressTriggerUntil_; // monotonic nanoseconds
    std::shared_ptr<OverlayHostView> hostView_;
    // A desktop that cannot keep the panel out of captures is reported once.
    bool reportedSharingUnsupported_ = false;

    // Declared last so they are the first to go: their destructors run what is queued
    // while everything the work reaches still exists.
    WorkQueue workQueue_;
    WorkQueue applicationCatalogQueue_;
};

} // namespace ambrellis
