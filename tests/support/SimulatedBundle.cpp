/*
 * Builds a PlatformServices whose pointers lead into one SimulatedBundle and share its ownership.
 * make() must create the object, since bundle() asks it for a shared pointer to itself. Calling
 * bundle() again gives new pointers to the same simulated services, so state changed through one
 * set shows in the other.
 */
#include "support/SimulatedBundle.h"

namespace ambrellis::test {

namespace {
// A pointer into the bundle that shares the bundle's ownership.
template <class T, class Member>
std::shared_ptr<T> member(const std::shared_ptr<SimulatedBundle>& owner, Member& m)
{
    // This is shared_ptr's aliasing constructor: the result points at m but counts as an owner of
    // the whole bundle. The member is never deleted by itself; it goes when the last owner of the
    // bundle does.
    return std::shared_ptr<T>(owner, &m);
}
} // namespace

// make_shared can only call a public constructor, so the public one takes a Token, a type private
// to the class.
std::shared_ptr<SimulatedBundle> SimulatedBundle::make() { return std::make_shared<SimulatedBundle>(Token{}); }

SimulatedBundle::SimulatedBundle()
{
    // The Token constructor delegates here, so a test that adds displays adds them next to this
    // one.
    SimulatedScreens::Display main;
    main.id = 1;
    main.bounds = Rect(0, 0, 1440, 900);
    main.isBuiltIn = true;
    main.name = QStringLiteral("Built-in Display");
    main.menuBarHeight = 24;
    main.scale = 2;
    screens.addDisplay(main);
}

PlatformServices SimulatedBundle::bundle()
{
    // Throws std::bad_weak_ptr when no shared_ptr owns this object, as with one built on the
    // stack. The local owner ends with the call; the pointers stored below keep their own counts,
    // which is why a service still held by someone shows in use_count().
    const std::shared_ptr<SimulatedBundle> self = shared_from_this();
    SimulatedPlatform& p = browsers.platform;
    PlatformServices b;
    b.clock = member<const Clock>(self, p.clock);
    // The scheduler was built on the address of the same clock that is handed out above, so
    // scheduled work and time readings agree.
    b.mainThread = member<Scheduler>(self, scheduler);
    b.windowServer = member<WindowServer>(self, p.windowServer);
    b.accessibility = member<Accessibility>(self, p.accessibility);
    b.workspace = member<Workspace>(self, p.workspace);
    b.installedApplications = member<InstalledApplicationSource>(self, installedApplications);
    // One object serves both interfaces, so a display change is seen through either pointer. The
    // two accessibilityDisplay entries below work the same way.
    b.displays = member<DisplayServer>(self, screens);
    b.screens = member<ScreenList>(self, screens);
    b.accessibilityDisplay = member<AccessibilityDisplay>(self, accessibilityDisplay);
    b.appearance = member<DesktopAppearance>(self, accessibilityDisplay);
    b.inputTaps = member<InputTaps>(self, inputTaps);
    b.hidDevices = member<HidDevices>(self, hidDevices);
    b.hotKeys = member<GlobalHotKeys>(self, hotKeys);
    b.keyboardLayout = member<KeyboardLayout>(self, keyboardLayout);
    b.clickMonitors = member<ClickMonitors>(self, clickMonitors);
    b.syntheticInput = member<SyntheticInput>(self, syntheticInput);
    b.scripting = member<ApplicationScripting>(self, browsers.scripting);
    b.audio = member<AudioProcesses>(self, browsers.audio);
    b.processes = member<ProcessTable>(self, browsers.processes);
    b.screenCapture = member<ScreenCapture>(self, screenCapture);
    b.http = member<HttpTransport>(self, http);
    b.defaults = member<ConfigStore>(self, defaults);
    b.permissionsProbe = member<PermissionsProbe>(self, permissions);
    b.overlayPanels = member<OverlayPanelFactory>(self, overlayPanels);
    b.menus = member<PopUpMenus>(self, menus);
    b.pinDialogs = member<PinDialogs>(self, pinDialogs);
    b.transitionPanels = member<TransitionPanelFactory>(self, transitionPanels);
    b.backdrop = member<Backdrop>(self, backdrop);
    b.sound = member<SystemSound>(self, sound);
    return b;
}

} // namespace ambrellis::test
