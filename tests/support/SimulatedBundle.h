#pragma once

#include "platform/InMemoryConfigStore.h"
#include "platform/PlatformServices.h"
#include "platform/Scheduler.h"
#include "platform/simulated/SimulatedAccessibilityDisplay.h"
#include "platform/simulated/SimulatedBackdrop.h"
#include "platform/simulated/SimulatedClickMonitors.h"
#include "platform/simulated/SimulatedHidDevices.h"
#include "platform/simulated/SimulatedHotKeys.h"
#include "platform/simulated/SimulatedInputTaps.h"
#include "platform/simulated/SimulatedInstalledApplications.h"
#include "platform/simulated/SimulatedKeyboardLayout.h"
#include "platform/simulated/SimulatedOverlayPanel.h"
#include "platform/simulated/SimulatedPermissions.h"
#include "platform/simulated/SimulatedPinDialogs.h"
#include "platform/simulated/SimulatedPopUpMenus.h"
#include "platform/simulated/SimulatedScreenCapture.h"
#include "platform/simulated/SimulatedScreens.h"
#include "platform/simulated/SimulatedSyntheticInput.h"
#include "platform/simulated/SimulatedSystemSound.h"
#include "platform/simulated/SimulatedTransitionPanels.h"
#include "support/FakeHttpTransport.h"
#include "support/SimulatedBrowsers.h"

#include <memory>

namespace ambrellis::test {

// Every simulated platform service in one object, and the PlatformServices over them.
// Build it with make(): the bundle's pointers share ownership of this object, so
// whatever holds the bundle keeps the whole simulated desktop alive.
//
// The desktop starts with one 1440 x 900 display (id 1, scale 2) and its screen;
// time is the manual clock, moved by the manual scheduler.
struct SimulatedBundle : std::enable_shared_from_this<SimulatedBundle> {
    static std::shared_ptr<SimulatedBundle> make();

    SimulatedBrowsers browsers; // desktop, window server, accessibility, workspace, scripting, audio
    ManualScheduler scheduler{&browsers.platform.clock};
    SimulatedScreens screens;
    SimulatedInputTaps inputTaps;
    SimulatedHidDevices hidDevices;
    SimulatedHotKeys hotKeys;
    SimulatedKeyboardLayout keyboardLayout;
    SimulatedClickMonitors clickMonitors;
    SimulatedAccessibilityDisplay accessibilityDisplay;
    SimulatedInstalledApplications installedApplications;
    SimulatedScreenCapture screenCapture{browsers.platform.desktop};
    FakeHttpTransport http;
    InMemoryConfigStore defaults;
    SimulatedPermissions permissions;
    SimulatedOverlayPanels overlayPanels;
    SimulatedPopUpMenus menus;
    SimulatedPinDialogs pinDialogs;
    SimulatedBackdrop backdrop;
    SimulatedSystemSound sound;
    SimulatedSyntheticInput syntheticInput;
    SimulatedTransitionPanels transitionPanels;

    SimulatedPlatform& platform() { return browsers.platform; }
    ManualClock& clock() { return browsers.platform.clock; }
    SimulatedDesktop& desktop() { return browsers.platform.desktop; }
    SimulatedWorkspace& workspace() { return browsers.platform.workspace; }

    PlatformServices bundle();

private:
    SimulatedBundle();
    struct Token {};

public:
    explicit SimulatedBundle(Token) : SimulatedBundle() {}
};

} // namespace ambrellis::test
