/*
 * Assembles the services the program runs on. make() first fills in what needs no display, along
 * with inert services for input, panels and menus, and then tries to open an X connection. If that
 * succeeds, X11 and Qt implementations take over, sharing the one connection, the tab strips and
 * the click monitor set; if not, inert window services complete the bundle. The inert classes
 * return empty, null or refusing answers, so callers can use a service without first asking
 * whether a display exists.
 */
#include "platform/linux/LinuxPlatform.h"

#include "common/Log.h"
#include "platform/linux/system/CurlHttpTransport.h"
#include "platform/linux/system/JsonConfigFile.h"
#include "platform/linux/atspi/AtspiScriptResponder.h"
#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/system/ResidentPages.h"
#include "platform/linux/pulse/PulseAudioProcesses.h"
#include "platform/linux/dbus/PortalAppearance.h"
#include "platform/linux/qt/QtOverlayPanel.h"
#include "platform/linux/qt/QtPopUpMenus.h"
#include "platform/linux/qt/QtScreens.h"
#include "platform/linux/qt/QtSystemSound.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Backdrop.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11CompositorPresence.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/x11/X11InputServices.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "platform/InMemoryConfigStore.h"
#include "platform/SharedApplicationScan.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>

#include <unistd.h>

namespace ambrellis {

namespace {
// Qt's own connection when it goes to the same display as ours: the panel is mapped
// on it, so the backdrop's copy of the screen can go ahead of the map there.
xcb_connection_t* qtConnectionTo(const QString& display)
{
    // Without the xcb platform plugin or an application object, Qt has no X connection to lend.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !qGuiApp)
        return nullptr;
    // An empty name means the default display and passes. The comparison is by text, so ":0" and
    // ":0.0" count as different and give null.
    if (!display.isEmpty() && display != qEnvironmentVariable("DISPLAY"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The connection stays Qt's own; callers may send on it but must not close it.
    return x11 ? x11->connection() : nullptr;
}
} // namespace

namespace {

// --- inert services: what a desktop without a display, or without the input layer,
// answers ----------------------------------------------------------------------

class NoWindows final : public WindowServer {
public:
    // No value says that the list could not be read, which an empty vector would not: that would
    // be a desktop without windows.
    std::optional<std::vector<WindowServerWindow>> windowList(unsigned) const override { return std::nullopt; }
};

// Never trusted, and it hands out null elements and observers, so callers must check both before
// use.
class NoAccessibility final : public Accessibility {
public:
    AXElementRef applicationElement(ProcessID) override { return nullptr; }
    bool isProcessTrusted() const override { return false; }
    bool isProcessTrustedWithPrompt(bool) override { return false; }
    std::unique_ptr<AXObserver> createObserver(ProcessID, AXObserver::Callback) override { return nullptr; }

protected:
    LookupResolution resolveWindowNumberLookup() override { return {LookupResolution::Outcome::loaderUnavailable, {}}; }
};

// No applications; activation and opening refuse (the Workspace defaults).
class NoApplications final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() const override { return {}; }
    std::optional<RunningApplication> frontmostApplication() const override { return std::nullopt; }
    // The real process ID even here, so comparisons with the program's own process still work.
    ProcessID ownProcessID() const override { return ProcessID(::getpid()); }
    bool activateApplication(ProcessID) override { return false; }
    bool unhideApplication(ProcessID) override { return false; }
    // The callback is dropped and never called. The caller still gets a token of its own, which it
    // can pass to removeObserver() as usual.
    ObserverToken observeActivation(ApplicationCallback) override { return next_++; }
    ObserverToken observeTermination(ApplicationCallback) override { return next_++; }
    ObserverToken observeActiveSpaceChange(std::function<void()>) override { return next_++; }
    void removeObserver(ObserverToken) override {}

private:
    // Shared by the three kinds of observer, so no two tokens are equal; counting from 1 keeps 0
    // from being handed out at first.
    ObserverToken next_ = 1;
};

// Both calls fail with a reason instead of returning an empty result, so the cause can be shown or
// logged.
class NoCapture final : public ScreenCapture {
public:
    CaptureResult<ShareableContent> shareableContent(bool, bool) override
    {
        return CaptureResult<ShareableContent>::failure(QStringLiteral("no X display"));
    }
    CaptureResult<QImage> captureImage(const ShareableWindow&, const CaptureConfiguration&) override
    {
        return CaptureResult<QImage>::failure(QStringLiteral("no X display"));
    }
};

class NoBackdrop final : public Backdrop {
public:
    // A null image, whatever the area or request.
    QImage material(const Rect&, const BackdropRequest&, double) const override { return {}; }
};

// No tap can be created, and the state queries read as nothing held down, with the pointer at a
// default Point.
class NoInputTaps final : public InputTaps {
public:
    std::unique_ptr<InputTap> createTap(InputTapLocation, InputEventMask, Callback) override { return nullptr; }
    quint64 currentModifierFlags() const override { return 0; }
    Point pointerLocation() const override { return {}; }
    quint32 pressedMouseButtons() const override { return 0; }
};

class NoHidDevices final : public HidDevices {
public:
    // No device object comes with the result, and -1 takes the place of a success code.
    OpenResult open(const HidMatching&, ValueCallback) override { return {nullptr, -1}; }
};

// Installing and registering both report eventNotHandled with token 0, so there is nothing to undo
// and the two removal calls are empty.
class NoHotKeys final : public GlobalHotKeys {
public:
    Result installHandler(Handler) override { return {eventNotHandled, 0}; }
    void removeHandler(Token) override {}
    Result registerHotKey(quint32, quint32, HotKeyID) override { return {eventNotHandled, 0}; }
    void unregisterHotKey(Token) override {}
};

class NoKeyboardLayout final : public KeyboardLayout {
public:
    // No character is known for any key code, so callers need a fallback label of their own.
    std::optional<QString> character(quint16) const override { return std::nullopt; }
};

// Accepts monitors and never calls them. Local and global ones draw tokens from the same counter,
// so a token names one monitor whichever kind it is.
class NoClickMonitors final : public ClickMonitors {
public:
    Token addLocalPrimaryClickMonitor(LocalHandler) override { return next_++; }
    Token addGlobalPrimaryClickMonitor(GlobalHandler) override { return next_++; }
    void removeMonitor(Token) override {}

private:
    Token next_ = 1;
};

// A panel that keeps its state and shows nothing, until the overlay panel exists.
class HiddenPanel final : public OverlayPanel {
public:
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame) override { frame_ = frame; }
    void orderFrontRegardless() override { visible_ = true; }
    void orderOut() override { visible_ = false; }
    bool isVisible() const override { return visible_; }
    bool hasShadow() const override { return shadow_; }
    void setHasShadow(bool hasShadow) override { shadow_ = hasShadow; }
    void invalidateShadow() override {}
    void layoutContent() override {}
    void displayContent() override {}
    // No scale is known, because the panel is on no screen.
    std::optional<double> backingScaleFactor() const override { return std::nullopt; }
    PanelSharingType sharingType() const override { return PanelSharingType::readOnly; }
    // The request is refused and sharingType() goes on answering readOnly, so the two agree.
    SharingChange setSharingType(PanelSharingType) override { return SharingChange::unsupported; }

private:
    Rect frame_;
    bool visible_ = false;
    bool shadow_ = true;
};

class HiddenPanels final : public OverlayPanelFactory {
public:
    // The hosted content is not kept, so the panel does not extend its life. Each call makes a
    // separate panel with its own frame and visibility.
    std::shared_ptr<OverlayPanel> makeOverlayPanel(std::shared_ptr<HostedContent>) override
    {
        return std::make_shared<HiddenPanel>();
    }
};

// False tells the caller that the key was not posted.
class NoSyntheticInput final : public SyntheticInput {
public:
    bool postKey(quint16, quint64, bool) override { return false; }
    bool postMediaKey(MediaKey, bool) override { return false; }
};

class NoMenu final : public PopUpMenu {
public:
    // Returns at once without tracking, so no item can be chosen.
    bool popUp(Point) override { return false; }
    void cancelTracking() override {}
    bool isTracking() const override { return false; }
};

class NoMenus final : public PopUpMenus {
public:
    // The items are dropped, but the menu is a real object, so callers can pop it up without a
    // null check.
    std::shared_ptr<PopUpMenu> makeMenu(std::vector<PopUpMenuItem>) override { return std::make_shared<NoMenu>(); }
};

// Dialogs that answer none until the shell brings its own windows.
class NoPinDialogs final : public PinDialogs {
public:
    // No value is the answer here and in the two dialogs below, so nothing is pinned through them.
    std::optional<QString> askForLinkText() override { return std::nullopt; }
    std::optional<CapturedKeyCombination> askForKeys() override { return std::nullopt; }
    std::optional<QUrl> chooseApplication(const std::vector<ApplicationChoiceItem>&) override { return std::nullopt; }
};

// A flight that lands at once: what a shell without windows of its own gets.
class InstantTransitionPanel final : public TransitionPanel,
                                     public std::enable_shared_from_this<InstantTransitionPanel> {
public:
    explicit InstantTransitionPanel(const Rect& from) : frame_(from) {}
    // The completion runs inside this call, before run() returns. Callers must have everything it
    // touches in place beforehand and cannot count on a later turn of the event loop.
    void run(const Rect& to, double, std::function<void()> completion) override
    {
        frame_ = to;
        completion_ = std::move(completion);
        finish();
    }
    void finish() override
    {
        // The completion may release the last reference to this panel, so one is held until the
        // call is over. weak_from_this().lock() gives null for a panel not owned by a shared_ptr,
        // where shared_from_this() would throw.
        const auto keepAlive = weak_from_this().lock();
        // The member is emptied before the call, so the completion runs once: calling finish()
        // again, even from inside it, does nothing. A run() started from inside can store its own
        // completion without it being lost.
        if (auto c = std::exchange(completion_, {}))
            c();
    }
    Rect frame() const override { return frame_; }
    bool isVisible() const override { return false; }

private:
    Rect frame_;
    std::function<void()> completion_;
};

class InstantTransitionPanels final : public TransitionPanelFactory {
public:
    std::shared_ptr<TransitionPanel> makeTransitionPanel(const Rect& from, std::shared_ptr<HostedContent>) override
    {
        return std::make_shared<InstantTransitionPanel>(from);
    }
};

} // namespace

// The order matters: the inert services go in before the connection is tried, so whatever the X
// branch does not replace still has an implementation. The concrete objects needed later, such as
// the process table and the application scan, are kept in locals beside their place in the bundle.
LinuxPlatform LinuxPlatform::make(const Options& options)
{
    LinuxPlatform p;
    // A reference into p, so everything assigned through it is already part of the result.
    PlatformServices& b = p.bundle;
    // The system clock is not the bundle's to delete, so the deleter does nothing.
    b.clock = std::shared_ptr<const Clock>(&Clock::system(), [](const Clock*) {});
    b.mainThread = std::make_shared<MainThreadScheduler>();
    // The window list and the catalog both read the entries at start: one scan serves both.
    auto installed = std::make_shared<SharedApplicationScan>(std::make_shared<XdgApplicationSource>(), *b.clock);
    b.installedApplications = installed;
    auto processes = std::make_shared<ProcProcessTable>();
    b.processes = processes;
    // Serves when there is no display; the X branch puts one in its place that knows the workspace
    // and the tab strips.
    b.scripting = std::make_shared<AtspiScriptResponder>();
    PulseAudioProcesses::Options audio;
    // Begun once the start is over: the switcher is ready before audio activity is.
    audio.startDelaySeconds = 1;
    b.audio = std::make_shared<PulseAudioProcesses>(audio);
    // A certificate bundle the environment names is trusted as curl would.
    b.http = std::make_shared<CurlHttpTransport>(
        CurlHttpTransport::Options{CurlHttpTransport::trustAnchors(QProcessEnvironment::systemEnvironment())});
    // A path given in the options wins over the default one. If both are empty, settings live in
    // memory and end with the process.
    const QString settingsPath =
        options.defaultsFilePath.isEmpty() ? JsonConfigFile::defaultFilePath() : options.defaultsFilePath;
    if (settingsPath.isEmpty())
        b.defaults = std::make_shared<InMemoryConfigStore>(); // nowhere of the user's to keep them
    else
        b.defaults = std::make_shared<JsonConfigFile>(settingsPath, b.mainThread);
    b.sound = std::make_shared<QtSystemSound>();
    // The flag is held through a shared_ptr so that copies of this function share it and the
    // result is logged once between them.
    b.idleUpkeep = [said = std::make_shared<std::atomic<bool>>(false)] {
        // Far more than the program holds: a bound on what one round may cost.
        constexpr std::size_t pageLimit = 65536;
        const auto started = std::chrono::steady_clock::now();
        const ResidentPages::Pass pass = ResidentPages::touchResident(pageLimit);
        // exchange() returns the old value: false on the first round, which goes on to log, and
        // true on every later one. The pages have been touched by then either way.
        if (said->exchange(true))
            return;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (pass.completed)
            Log::app().debug(QStringLiteral("kept %1 resident pages of %2 mappings warm in %3 ms")
                                 .arg(pass.pages)
                                 .arg(pass.mappings)
                                 .arg(ms, 0, 'f', 2));
        else
            Log::app().info(QStringLiteral("the process's resident pages cannot be read; a press after a long idle "
                                           "may be slower"));
    };
    // Unlike the upkeep above, this logs every completed pass and says nothing about one that did
    // not complete. 65536 bounds the pages of one pass.
    b.releaseUnusedPages = [] {
        const auto started = std::chrono::steady_clock::now();
        const ResidentPages::Pass pass = ResidentPages::releaseFilePages(65536);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (pass.completed)
            Log::app().debug(QStringLiteral("gave back %1 pages of code and constants of %2 mappings in %3 ms")
                                 .arg(pass.pages)
                                 .arg(pass.mappings)
                                 .arg(ms, 0, 'f', 2));
    };
    p.sessionBus = options.sessionBus;
    // A bus passed in is used as it is, so starting it is up to whoever made it. One made here is
    // started before the portal and the tab strips use it.
    if (!p.sessionBus) {
        p.sessionBus = std::make_shared<BoundedSessionBus>();
        p.sessionBus->start();
    }
    // The desktop's settings portal gives the appearance and the display options, when
    // it answers; the palette until then.
    auto appearance = std::make_shared<PortalAppearance>(std::make_shared<DBusSettingsPortal>(p.sessionBus));
    // One object answers for both services, so the appearance and the display options come from
    // the same portal.
    b.accessibilityDisplay = appearance;
    b.appearance = appearance;
    // From here on come the inert services. The transition panels and the pin dialogs stay in
    // place even with a display; the others can be replaced below.
    b.transitionPanels = std::make_shared<InstantTransitionPanels>();
    b.inputTaps = std::make_shared<NoInputTaps>();
    b.hidDevices = std::make_shared<NoHidDevices>();
    b.hotKeys = std::make_shared<NoHotKeys>();
    b.keyboardLayout = std::make_shared<NoKeyboardLayout>();
    b.clickMonitors = std::make_shared<NoClickMonitors>();
    b.overlayPanels = std::make_shared<HiddenPanels>();
    b.menus = std::make_shared<NoMenus>();
    // The Qt dialogs live with the views; the shell puts them in.
    b.pinDialogs = std::make_shared<NoPinDialogs>();
    p.syntheticInput = std::make_shared<NoSyntheticInput>();

    X11CapabilityProbe::Environment environment = X11CapabilityProbe::Environment::fromProcess();
    // The override goes into the environment itself, so the connection, the permission probe and
    // the check of Qt's display all speak of the same display.
    if (!options.display.isEmpty())
        environment.display = options.display;
    // A null result is not an error here: it selects the branch without a display.
    p.connection = XConnection::open(environment.display, options.connectTimeout);
    if (p.connection) {
        // A press then reads the window list from memory, not from the server.
        p.connection->keepClientsCurrent();
        // The process table outlives the workspace: the deleter keeps it.
        auto workspace = std::shared_ptr<X11Workspace>(new X11Workspace(p.connection, installed, *processes),
                                                       [processes](X11Workspace* w) { delete w; });
        // The window server, the elements, the capture and the backdrop all work over this one
        // connection.
        b.windowServer = std::make_shared<X11WindowServer>(p.connection);
        // Browser and terminal tabs come from the accessibility bus, connected on a
        // thread of its own.
        p.tabStrips = std::make_shared<AtspiTabStrips>();
        AtspiTabStrips::connectThroughSessionBus(p.tabStrips, *p.sessionBus);
        b.accessibility = std::make_shared<X11WindowElements>(p.connection, Clock::system(), p.tabStrips);
        b.workspace = workspace;
        // Replaces the responder set above, now that there are windows and tabs to answer from.
        b.scripting = std::make_shared<AtspiScriptResponder>(p.connection, workspace, p.tabStrips);
        QStringList absent;
        for (ScriptedBrowser browser : ScriptedBrowsers::withoutLinuxCounterpart())
            absent << ScriptedBrowsers::displayName(browser);
        // Logged only when there is something to name, so a full set of browsers adds no line.
        if (!absent.isEmpty())
            Log::registry().info(QStringLiteral("%1: no Linux counterpart; their tabs are not listed")
                                     .arg(absent.join(QStringLiteral(", "))));
        // Both services share one object and so one view of the monitors.
        auto displays = std::make_shared<X11Displays>(p.connection);
        b.displays = displays;
        b.screens = displays;
        b.screenCapture = std::make_shared<X11ScreenCapture>(p.connection);
        // May be null, for instance when Qt runs on another platform plugin or display. The
        // backdrop is given it as it is, and the monitor tracking below is skipped.
        xcb_connection_t* qtConnection = qtConnectionTo(environment.display);
        b.backdrop = std::make_shared<X11Backdrop>(p.connection, qtConnection);
        // Qt's windows convert from the monitors this connection keeps (told of every
        // RandR change), so placing the panel and each paint ask the server nothing.
        if (qtConnection)
            QtScreenCoordinates::followMonitorsOf(p.connection);
        // The probe is handed the open connection, so its answers concern the server that the
        // other services use.
        auto probe = std::make_shared<X11CapabilityProbe>(environment, p.connection);
        probe->addAdviceSource(X11CapabilityProbe::tabStripsAdvice(p.tabStrips));
        b.permissionsProbe = probe;
        // The set exists before the input services because they are created with it, and the
        // overlay panel later receives the same one.
        p.clickMonitorSet = std::make_shared<ClickMonitorSet>();
        X11InputServices input = X11InputServices::create(p.connection, p.clickMonitorSet);
        // The input services are taken over as a group or not at all. Without an input object the
        // inert ones set above remain, and the rest of the desktop services work on.
        if (input.input) {
            b.inputTaps = input.taps;
            b.hidDevices = input.hidDevices;
            b.hotKeys = input.hotKeys;
            b.keyboardLayout = input.keyboardLayout;
            b.clickMonitors = p.clickMonitorSet;
            p.syntheticInput = input.syntheticInput;
            // Kept in the result so that the global click feed lives on after this function
            // returns.
            p.inputFeeds = input.globalClicks;
        }
        // The panel's window feeds the local click monitors of the same set.
        if (!p.clickMonitorSet)
            p.clickMonitorSet = std::make_shared<ClickMonitorSet>();
        // Asked at every paint without one (the panel then draws what lies behind it).
        auto compositor = std::make_shared<X11CompositorPresence>(p.connection);
        // The lambda owns the presence object, which would otherwise be gone once make() returns.
        // Asking through it each time lets the answer follow a compositor that starts or stops
        // later.
        auto hasCompositor = [compositor] { return compositor->present(); };
        // The overlay's views follow the same appearance.
        auto prefersDark = [appearance] { return appearance->prefersDark(); };
        // Comes after the backdrop and the click monitor set, since it takes both as they are at
        // this point.
        b.overlayPanels = std::make_shared<QtOverlayPanelFactory>(*b.mainThread, p.clickMonitorSet, b.backdrop,
                                                                  hasCompositor, prefersDark);
        b.menus = std::make_shared<QtPopUpMenus>();
        Log::app().info(QStringLiteral("desktop services on X display %1").arg(p.connection->displayName()));
    } else {
        // Without a display these three have had no value so far, so they are filled in here; the
        // inert input, panels and menus from above stay.
        b.windowServer = std::make_shared<NoWindows>();
        b.accessibility = std::make_shared<NoAccessibility>();
        b.workspace = std::make_shared<NoApplications>();
        // Qt still knows its own screens without our connection, so displays and screens get real
        // answers even here.
        auto screens = std::make_shared<QtScreens>();
        b.displays = screens;
        b.screens = screens;
        b.screenCapture = std::make_shared<NoCapture>();
        b.backdrop = std::make_shared<NoBackdrop>();
        // Built from the environment alone, as there is no connection to pass.
        b.permissionsProbe = std::make_shared<X11CapabilityProbe>(environment);
    }
    // Copied last because the X branch may have replaced the inert one in p; an earlier copy would
    // leave the bundle with an object that posts nothing.
    b.syntheticInput = p.syntheticInput;
    return p;
}

} // namespace ambrellis
