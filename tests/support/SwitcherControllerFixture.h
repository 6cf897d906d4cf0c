#pragma once

#include "browsers/ThumbnailService.h"
#include "controller/SwitcherController.h"
#include "support/LogCapture.h"
#include "support/SimulatedBundle.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerMonitor.h"
#include "windows/MRUTracker.h"
#include "windows/PermissionsManager.h"
#include "windows/SettingsStore.h"
#include "windows/WindowRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace ambrellis::test {

// The object graph of the application over the simulated bundle: the seven services
// the controller is given, and the controller, built on demand (makeController) so
// a test can shape the desktop and the settings first.
class SwitcherControllerFixture : public ::testing::Test {
protected:
    SwitcherControllerFixture() = default;
    ~SwitcherControllerFixture() override
    {
        controller.reset();
        // What the controller posted on its way out (it keeps the services its last
        // calls read until they have run) runs, as the program's event loop would.
        sim->scheduler.runDue();
        sim->desktop().stopDelaying();
        thumbnails.waitForCaptures();
        // Work already running on a background queue (a script, a read) ends by itself
        // and lets go of what it holds; only a holder that never lets go is a fault.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            sim->scheduler.runDue();
            std::this_thread::yield();
        }
        EXPECT_EQ(sim.use_count(), 1) << "the simulated desktop outlives the test: something the controller "
                                         "handed out holds it";
    }

    SwitcherController& makeController()
    {
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                                hotKeyMonitor, sim->bundle());
        return *controller;
    }
    // Starts, lets the background work finish and delivers its main-thread results.
    SwitcherController& startController()
    {
        if (!controller)
            makeController();
        controller->start();
        settle();
        return *controller;
    }
    void settle()
    {
        if (controller)
            controller->drainQueues();
        sim->scheduler.runDue();
    }

    LogCapture logs;
    std::shared_ptr<SimulatedBundle> sim = SimulatedBundle::make();
    SettingsStore settings{sim->defaults, &sim->keyboardLayout};
    PermissionsManager permissions{sim->permissions, sim->scheduler};
    WindowRegistry registry{sim->platform().windowServer, sim->platform().accessibility, sim->workspace(), sim->clock()};
    MRUTracker mruTracker{sim->workspace(), sim->platform().accessibility, sim->platform().windowServer, sim->clock()};
    ThumbnailService thumbnails{sim->screenCapture, sim->scheduler, sim->clock()};
    TriggerMonitor triggerMonitor{sim->inputTaps, sim->hidDevices, sim->clock(), sim->scheduler};
    HotKeyMonitor hotKeyMonitor{sim->hotKeys, sim->clock(), sim->scheduler};
    std::shared_ptr<SwitcherController> controller;
};

} // namespace ambrellis::test
