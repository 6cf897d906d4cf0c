#pragma once

#include "platform/Accessibility.h"
#include "platform/AccessibilityDisplay.h"
#include "platform/ApplicationScripting.h"
#include "platform/AudioProcesses.h"
#include "platform/Backdrop.h"
#include "platform/ClickMonitors.h"
#include "platform/Clock.h"
#include "platform/ConfigStore.h"
#include "platform/Displays.h"
#include "platform/HidDevices.h"
#include "platform/HotKeys.h"
#include "platform/HttpTransport.h"
#include "platform/InputTaps.h"
#include "platform/InstalledApplications.h"
#include "platform/KeyboardLayout.h"
#include "platform/OverlayPanel.h"
#include "platform/PermissionsProbe.h"
#include "platform/PinDialogs.h"
#include "platform/PopUpMenu.h"
#include "platform/ProcessTable.h"
#include "platform/Scheduler.h"
#include "platform/SyntheticInput.h"
#include "platform/TransitionPanel.h"
#include "platform/ScreenCapture.h"
#include "platform/SystemSound.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>

namespace ambrellis {

// Every platform service the switcher and the services it builds are made from, in
// one place: the program fills it with the desktop's implementations, tests with the
// simulated desktop's. Whoever holds the bundle keeps the services alive; services
// built from it take references, so the bundle must outlive them. Every member is
// set (none is null) once the bundle is handed on.
struct PlatformServices {
    // Time and the main thread.
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<Scheduler> mainThread;

    // Windows, applications and their elements.
    std::shared_ptr<WindowServer> windowServer;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<InstalledApplicationSource> installedApplications;

    // Displays and screens.
    std::shared_ptr<DisplayServer> displays;
    std::shared_ptr<ScreenList> screens;
    std::shared_ptr<AccessibilityDisplay> accessibilityDisplay;
    std::shared_ptr<DesktopAppearance> appearance;

    // Input.
    std::shared_ptr<InputTaps> inputTaps;
    std::shared_ptr<HidDevices> hidDevices;
    std::shared_ptr<GlobalHotKeys> hotKeys;
    std::shared_ptr<KeyboardLayout> keyboardLayout;
    std::shared_ptr<ClickMonitors> clickMonitors;
    std::shared_ptr<SyntheticInput> syntheticInput;

    // Browsers, audio, captures, the network.
    std::shared_ptr<ApplicationScripting> scripting;
    std::shared_ptr<AudioProcesses> audio;
    std::shared_ptr<ProcessTable> processes;
    std::shared_ptr<ScreenCapture> screenCapture;
    std::shared_ptr<HttpTransport> http;

    // Settings and permissions.
    std::shared_ptr<ConfigStore> defaults;
    std::shared_ptr<PermissionsProbe> permissionsProbe;

    // What the overlay shows itself through.
    std::shared_ptr<OverlayPanelFactory> overlayPanels;
    std::shared_ptr<PopUpMenus> menus;
    // What to pin to a shortcut slot.
    std::shared_ptr<PinDialogs> pinDialogs;
    std::shared_ptr<TransitionPanelFactory> transitionPanels;
    std::shared_ptr<Backdrop> backdrop;
    std::shared_ptr<SystemSound> sound;

    // Run every few seconds while the overlay is hidden, on a worker thread: keeps
    // what a press touches from going cold over a long idle. Optional (empty: nothing
    // to keep warm), and not counted by isComplete().
    std::function<void()> idleUpkeep;
    // Run once, on that worker thread, at the first round after the overlay was first
    // shown and hidden: gives back memory the start needed and presses do not (Linux:
    // the process's mappings of its code's file pages; those a press uses come back at
    // a minor fault each, and the rounds keep them). Optional.
    std::function<void()> releaseUnusedPages;

    // Whether every member is set.
    bool isComplete() const
    {
        return clock && mainThread && windowServer && accessibility && workspace && installedApplications && displays
               && screens && accessibilityDisplay && appearance && inputTaps && hidDevices && hotKeys && keyboardLayout
               && clickMonitors && syntheticInput && scripting && audio && processes && screenCapture && http
               && defaults && permissionsProbe && overlayPanels && menus && pinDialogs && transitionPanels && backdrop
               && sound;
    }
};

} // namespace ambrellis
