#pragma once

#include "platform/simulated/SimulatedAudio.h"
#include "platform/simulated/SimulatedScripting.h"
#include "platform/simulated/SimulatedTabStrip.h"
#include "support/SimulatedPlatform.h"
#include "windows/WindowEntry.h"

#include <optional>
#include <vector>

namespace ambrellis::test {

// Browsers on the simulated desktop: one window each on the desktop, in scripting
// and as an Accessibility tab strip, kept in step (pressing a tab selects it in
// scripting too, and the window takes the tab's title).
struct SimulatedBrowsers {
    using Browser = BrowserTab::Browser;

    struct Tab {
        QString title;
        QString url;
        QString indicator; // appended to the button's description after " – "
    };

    struct Window {
        WindowID number = 0;
        std::int64_t scriptingID = 0;
        std::shared_ptr<StaticAXElement> strip; // null without one
    };

    SimulatedPlatform platform;
    SimulatedScripting scripting{platform.desktop};
    SimulatedAudio audio;
    SimulatedProcessTable processes;

    // A running browser (its bundle identifier and name).
    ProcessID launch(Browser browser);
    Window window(ProcessID pid, Browser browser, const std::vector<Tab>& tabs, Rect frame = Rect(0, 0, 1200, 800),
                  const QString& mode = QStringLiteral("normal"), bool withStrip = true);
    // A Terminal window (scripting only: Terminal has no tab strip).
    Window terminalWindow(ProcessID pid, const std::vector<SimulatedBrowserTab>& tabs, Rect frame);
};

} // namespace ambrellis::test
