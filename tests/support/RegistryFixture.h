/*
 * Gives each test a fresh registry wired to one simulated platform, with the log captured from
 * before either is built until both are gone. Tests change the platform, call enumerate() and pick
 * the returned entries apart with find() and ids().
 */
#pragma once

#include "support/LogCapture.h"
#include "support/SimulatedPlatform.h"
#include "windows/WindowRegistry.h"

#include <gtest/gtest.h>

#include <memory>

namespace ambrellis::test {

// A window registry over the simulated desktop, on the platform's manual clock.
class RegistryFixture : public ::testing::Test {
protected:
    RegistryFixture()
        : registry(std::make_unique<WindowRegistry>(platform.windowServer, platform.accessibility, platform.workspace,
                                                    platform.clock))
    {}
    ~RegistryFixture() override
    {
        // Late reads must finish before the registry waits for them.
        platform.desktop.stopDelaying();
        registry.reset();
    }

    std::vector<WindowEntry> enumerate(double budget = 0.05) { return registry->enumerate(std::nullopt, budget); }
    // The result points into `cards`, so that vector must outlive it and stay unchanged. Null when
    // no entry has the id.
    static const WindowEntry* find(const std::vector<WindowEntry>& cards, WindowID id)
    {
        for (const auto& c : cards) {
            if (c.windowID == id)
                return &c;
        }
        return nullptr;
    }
    static std::vector<WindowID> ids(const std::vector<WindowEntry>& cards)
    {
        std::vector<WindowID> out;
        for (const auto& c : cards)
            out.push_back(c.windowID);
        return out;
    }

    // Members are destroyed in reverse order, so the platform outlives the registry that uses it.
    LogCapture log;
    SimulatedPlatform platform;
    std::unique_ptr<WindowRegistry> registry;
};

} // namespace ambrellis::test
