#pragma once

#include "platform/Clock.h"
#include "platform/simulated/SimulatedAccessibility.h"
#include "platform/simulated/SimulatedDesktop.h"
#include "platform/simulated/SimulatedWindowServer.h"
#include "platform/simulated/SimulatedWorkspace.h"

#include <functional>
#include <optional>

namespace ambrellis::test {

// The simulated desktop, its services and a manual clock, built in one line, with
// short builders for the usual scenario pieces.
struct SimulatedPlatform {
    using Window = SimulatedDesktop::Window;
    using Application = SimulatedDesktop::Application;

    ManualClock clock;
    SimulatedDesktop desktop{clock};
    SimulatedWindowServer windowServer{desktop};
    SimulatedAccessibility accessibility{desktop};
    SimulatedWorkspace workspace{desktop};

    SimulatedPlatform() = default;
    ~SimulatedPlatform() { desktop.stopDelaying(); }

    // A regular application; the bundle identifier defaults to "test.<name>".
    ProcessID app(const QString& name, std::optional<QString> bundleIdentifier = std::nullopt,
                  const std::function<void(Application&)>& customize = {});
    // A window behind the existing ones, on the active Space.
    WindowID window(ProcessID pid, const QString& title, Rect frame = Rect(0, 0, 800, 600),
                    const std::function<void(Window&)>& customize = {});
    WindowID minimizedWindow(ProcessID pid, const QString& title, Rect frame = Rect(0, 0, 800, 600));
    // `count` windows titled "<prefix> 1" … cascading by 20 points.
    std::vector<WindowID> windows(ProcessID pid, int count, const QString& prefix = QStringLiteral("Window"));
};

} // namespace ambrellis::test
