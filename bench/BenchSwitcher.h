/*
 * Assembles what a SwitcherController needs around one simulated bundle, so that a benchmark can
 * drive it without a real desktop. The services take their platform parts from the bundle, and the
 * controller is created from them last. With `start` the constructor also works off what starting
 * has queued; otherwise the benchmark starts the controller itself. silenceLogs() is a separate
 * call that BenchSwitcher does not make.
 */
#pragma once

// A switcher over a simulated desktop for the controller's benchmarks, with its
// services built as the program builds them.

#include "browsers/ThumbnailService.h"
#include "common/Log.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "support/SimulatedBundle.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <memory>

namespace ambrellis::bench {

// Logging switched off, so the figures measure the work and not the terminal.
class QuietSink final : public LogSink {
public:
    bool isEnabled(const QString&, LogLevel) const override { return false; }
    void write(const LogRecord&) override {}
};

// The sink is process-wide and made on the first call; later calls install the same one again.
inline void silenceLogs()
{
    static auto sink = std::make_shared<QuietSink>();
    Log::setSink(sink);
}

struct BenchSwitcher {
    // `applications` × `windowsEach` windows; started and settled when `start`.
    explicit BenchSwitcher(int applications = 10, int windowsEach = 10, bool start = true)
    {
        sim->desktop().setRecordsRequests(false);
        for (int a = 0; a < applications; ++a) {
            const ProcessID pid = sim->platform().app(QStringLiteral("App %1").arg(a));
            sim->platform().windows(pid, windowsEach, QStringLiteral("Document"));
        }
        sim->inputTaps.setPointerLocation({720, 450});
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                                hotKeyMonitor, sim->bundle());
        // Starting comes first because it fills the queues; draining them and running the due
        // tasks here keeps that work out of the measured loop.
        if (start) {
            controller->start();
            controller->drainQueues();
            sim->scheduler.runDue();
        }
    }
    ~BenchSwitcher()
    {
        // Members are destroyed only after this body, so without the explicit reset the controller
        // would still be held here while the captures are waited for.
        controller.reset();
        sim->desktop().stopDelaying();
        thumbnails.waitForCaptures();
    }

    // Must stay the first member: the initialisers below read it, and as members die in reverse
    // order it outlasts the services.
    std::shared_ptr<test::SimulatedBundle> sim = test::SimulatedBundle::make();
    SettingsStore settings{sim->defaults, &sim->keyboardLayout};
    PermissionsManager permissions{sim->permissions, sim->scheduler};
    WindowRegistry registry{sim->platform().windowServer, sim->platform().accessibility, sim->workspace(), sim->clock()};
    MRUTracker mruTracker{sim->workspace(), sim->platform().accessibility, sim->platform().windowServer, sim->clock()};
    ThumbnailService thumbnails{sim->screenCapture, sim->scheduler, sim->clock()};
    TriggerMonitor triggerMonitor{sim->inputTaps, sim->hidDevices, sim->clock(), sim->scheduler};
    HotKeyMonitor hotKeyMonitor{sim->hotKeys, sim->clock(), sim->scheduler};
    // Null until the constructor body creates it, after the windows are added and the pointer is
    // placed.
    std::shared_ptr<SwitcherController> controller;
};

} // namespace ambrellis::bench
