/*
 * Builds the whole application over a simulated desktop with a hand-driven clock, shows and closes
 * its overlay, and counts what the scheduler still holds. The fixture starts the delegate and
 * tears it down; its helpers alternate queue draining with clock steps, since either can create
 * work for the other. The test expects zero pending entries after the start and then after three
 * ways of closing, all on one running program.
 */
#include "app/AppDelegate.h"
#include "controller/SwitcherController.h"
#include "overlay/OverlayState.h"
#include "platform/simulated/SimulatedLocalKeyMonitors.h"
#include "platform/simulated/SimulatedStatusItem.h"
#include "support/LogCapture.h"
#include "support/SimulatedBundle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace ambrellis;

namespace {

// The whole program over the simulated desktop: once the overlay is gone and what it
// started has finished, nothing is left to wake it (no timer, no repeating call).
class HiddenProgram : public ::testing::Test {
protected:
    HiddenProgram()
    {
        sim->permissions.grantAll();
        const ProcessID editor = sim->platform().app(QStringLiteral("Editor"));
        sim->platform().windows(editor, 3);
        ShellServices s;
        s.platform = sim->bundle();
        s.statusItem = std::make_shared<SimulatedStatusItem>();
        s.keyMonitors = std::make_shared<SimulatedLocalKeyMonitors>();
        s.requestQuit = [] {};
        s.images.menuBarMark = [] { return std::optional<MultiScaleImage>(); };
        s.images.symbolFallback = [](bool) { return std::optional<MultiScaleImage>(); };
        s.images.brandMark = [] { return std::optional<MultiScaleImage>(); };
        delegate = std::make_unique<AppDelegate>(std::move(s));
        delegate->applicationDidFinishLaunching();
        settle();
    }
    ~HiddenProgram() override
    {
        delegate->applicationWillTerminate();
        delegate.reset();
        // Objects given to deleteLater are freed when this event is delivered, and no event loop
        // runs here; without the call they could still hold the bundle when the use count is
        // checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sim->scheduler.runDue(); // what the graph posted on its way out
        sim->desktop().stopDelaying();
        EXPECT_EQ(sim.use_count(), 1) << "the simulated desktop outlives the program's graph";
    }
    SwitcherController& controller() { return delegate->controller(); }
    void settle()
    {
        controller().drainQueues();
        sim->scheduler.runDue();
    }
    // Lets delayed work (the raise after the fly-out, captures in flight) finish.
    std::size_t pendingOnceSettled()
    {
        // Twenty steps of 0.5 make ten simulated seconds. Settling before a step lets queued work
        // set its timers before the clock moves on.
        for (int i = 0; i < 20; ++i) {
            settle();
            sim->scheduler.advance(0.5);
        }
        settle();
        return sim->scheduler.pendingCount();
    }
    void present()
    {
        controller().handlePress(TriggerSource::mouse);
        settle();
        // A failed ASSERT leaves just this helper, so the test body would still go on to its close
        // step.
        ASSERT_TRUE(controller().state().isVisible());
        for (int i = 0; i < 30; ++i) { // half a second shown: hover sampling, captures, reveal
            sim->scheduler.advance(1.0 / 60);
            settle();
        }
        ASSERT_GT(sim->scheduler.pendingCount(), 0u) << "shown, the hover sampler runs";
    }

    test::LogCapture logs;
    std::shared_ptr<test::SimulatedBundle> sim = test::SimulatedBundle::make();
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(HiddenProgram, SchedulesNothingAfterStartOrAnyDismissal)
{
    EXPECT_EQ(pendingOnceSettled(), 0u) << "started, never shown";

    const struct {
        const char* name;
        std::function<void(SwitcherController&)> close;
    } dismissals[] = {
        {"a hold released: switch", [](SwitcherController& c) { c.triggerButtonReleased(0.5); }},
        {"Escape", [](SwitcherController& c) { c.escapePressed(); }},
        {"a tap, then a second press",
         [](SwitcherController& c) {
             // A release at 0.05 leaves the overlay up, unlike the one at 0.5, so the second press
             // is what closes it.
             c.triggerButtonReleased(0.05);
             c.handlePress(TriggerSource::mouse);
         }},
    };
    for (const auto& d : dismissals) {
        present();
        d.close(controller());
        settle();
        EXPECT_FALSE(controller().state().isVisible()) << d.name;
        EXPECT_EQ(pendingOnceSettled(), 0u) << d.name;
    }
}

} // namespace
