/*
 * Checks the simulated platform services that other tests use in place of a real desktop: screens,
 * input taps, click monitors, menus and overlay panels. Each test plays the user or the system by
 * driving a simulated object, then reads what it recorded or what reached the callbacks. Menus and
 * panels are made through the ordinary interface, and lastMenu() or lastPanel() gives the
 * simulated object behind them with its extra controls.
 */
#include "platform/simulated/SimulatedClickMonitors.h"
#include "platform/simulated/SimulatedOverlayPanel.h"
#include "platform/simulated/SimulatedPopUpMenus.h"
#include "platform/simulated/SimulatedScreens.h"
#include "support/SimulatedBundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ambrellis;
using ::testing::ElementsAre;

TEST(PlatformServices, SimulatedBundleIsCompleteAndKeepsTheDesktopAlive)
{
    PlatformServices bundle;
    // Watches the desktop without owning it. Once the inner scope ends, only the services in the
    // bundle can keep it alive, and emptying the bundle must let it go, which also rules out a
    // cycle of owners.
    std::weak_ptr<test::SimulatedBundle> weak;
    {
        auto simulated = test::SimulatedBundle::make();
        weak = simulated;
        bundle = simulated->bundle();
    }
    EXPECT_TRUE(bundle.isComplete());
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(bundle.screens->screens().size(), 1u);
    bundle = {};
    EXPECT_TRUE(weak.expired());
}

TEST(SimulatedScreens, DisplayChangesNotifyObserversUntilRemoved)
{
    SimulatedScreens screens;
    int changes = 0;
    const auto token = screens.observeScreenChanges([&] { ++changes; });
    // Adding and removing each notify once, giving 2; the display added after the observer is
    // removed must leave the count there.
    screens.addDisplay({.id = 1, .bounds = Rect(0, 0, 800, 600)});
    screens.removeDisplay(1);
    EXPECT_EQ(changes, 2);
    screens.removeScreenObserver(token);
    screens.addDisplay({.id = 2, .bounds = Rect(0, 0, 800, 600)});
    EXPECT_EQ(changes, 2);
}

TEST(SimulatedInputTaps, PressedButtonsFollowPostedPressesAndReleases)
{
    SimulatedInputTaps taps;
    quint32 seenByTap = 0;
    // The mask admits only left presses, so the later press of button 2 does not run the callback
    // and seenByTap keeps what it saw at the first press.
    auto tap = taps.createTap(InputTapLocation::session, inputEventMask(InputEventType::leftMouseDown),
                              [&](const InputEvent&) {
                                  seenByTap = taps.pressedMouseButtons();
                                  return InputTapDecision::pass;
                              });
    taps.post(InputEvent::mouseButton(InputEventType::leftMouseDown, 0));
    taps.post(InputEvent::mouseButton(InputEventType::otherMouseDown, 2));
    // Bit n stands for button n: button 0 gives 0b1, and button 2 adds 0b100, making 0b101. That
    // the tap already saw 0b1 shows the state is updated before taps are called.
    EXPECT_EQ(seenByTap, 0b1u);
    EXPECT_EQ(taps.pressedMouseButtons(), 0b101u);
    taps.post(InputEvent::mouseButton(InputEventType::leftMouseUp, 0));
    EXPECT_EQ(taps.pressedMouseButtons(), 0b100u);
}

TEST(SimulatedClickMonitors, LocalMonitorsMaySwallowGlobalOnesOnlyWatch)
{
    SimulatedClickMonitors monitors;
    std::vector<Point> global;
    // Returning true swallows the click, and clickPanel() passes that on: x = 150 is swallowed, x
    // = 50 is let through.
    const auto local = monitors.addLocalPrimaryClickMonitor([](Point p) { return p.x > 100; });
    const auto watcher = monitors.addGlobalPrimaryClickMonitor([&](Point p) { global.push_back(p); });
    EXPECT_TRUE(monitors.clickPanel({150, 10}));
    EXPECT_FALSE(monitors.clickPanel({50, 10}));
    monitors.clickElsewhere({1, 2});
    // Only the click elsewhere is counted; neither of the two panel clicks reached the global
    // monitor.
    EXPECT_EQ(global.size(), 1u);
    monitors.removeMonitor(local);
    monitors.removeMonitor(watcher);
    // The same point was swallowed above; with the local monitor gone, nothing claims it.
    EXPECT_FALSE(monitors.clickPanel({150, 10}));
    monitors.clickElsewhere({1, 2});
    EXPECT_EQ(global.size(), 1u);
}

TEST(SimulatedPopUpMenus, TracksSynchronouslyAndEndsByChoiceCancelOrClickingAway)
{
    SimulatedPopUpMenus menus;
    int fired = 0;
    auto menu = menus.makeMenu({PopUpMenuItem::text(
                                    QStringLiteral("Pin Link…"), [&] { ++fired; }, QStringLiteral("link")),
                                PopUpMenuItem::separator(),
                                PopUpMenuItem::text(QStringLiteral("Remove"), [&] { fired += 10; })});
    auto simulated = menus.lastMenu();
    ASSERT_TRUE(simulated);
    EXPECT_THAT(simulated->outline(), ElementsAre("Pin Link…", "-", "Remove"));

    bool trackedDuringPopUp = false;
    // The handler runs inside popUp() and acts as the user, because popUp() returns only when
    // tracking is over. Its result tells whether an item was chosen.
    menus.setTrackingHandler([&](SimulatedPopUpMenu& m) {
        trackedDuringPopUp = m.isTracking();
        m.choose(QStringLiteral("Pin Link…"));
    });
    EXPECT_TRUE(menu->popUp({10, 20}));
    EXPECT_TRUE(trackedDuringPopUp);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(menu->isTracking());

    menus.setTrackingHandler([&](SimulatedPopUpMenu& m) {
        m.cancelTracking();
        // Separators count as positions, so 2 is "Remove". Had it been chosen, fired would have
        // become 11.
        EXPECT_FALSE(m.choose(2)); // nothing can be chosen once cancelled
    });
    EXPECT_FALSE(menu->popUp({10, 20}));
    EXPECT_EQ(fired, 1);

    // With no handler there is nobody to choose, so popUp() ends at once without a choice.
    menus.setTrackingHandler({});
    EXPECT_FALSE(menu->popUp({10, 20}));
    // Every popUp() is recorded, also the two that ended without a choice.
    EXPECT_EQ(simulated->popUpPoints().size(), 3u);
}

namespace {
struct CountingContent final : HostedContent {
    int paints = 0;
    void paint(QPainter&, Size, const HostedDrawContext&) override { ++paints; }
};
} // namespace

TEST(SimulatedOverlayPanel, RecordsCallsAndHearsItsContentAskForDisplay)
{
    SimulatedOverlayPanels panels;
    auto content = std::make_shared<CountingContent>();
    auto panel = panels.makeOverlayPanel(content);
    auto simulated = panels.lastPanel();
    ASSERT_TRUE(simulated);
    // A new panel starts hidden and with this frame until setFrame() is called.
    EXPECT_EQ(panel->frame(), Rect(0, 0, 600, 200));
    EXPECT_FALSE(panel->isVisible());

    panel->setFrame(Rect(10, 20, 300, 100));
    panel->setHasShadow(false);
    panel->orderFrontRegardless();
    panel->orderOut();
    // From here a change of sharing type is refused: the type stays readOnly, yet the attempt
    // still appears in the recorded calls. This switch belongs to the simulation and is not
    // recorded itself.
    simulated->setSharingSupported(false);
    EXPECT_EQ(panel->setSharingType(PanelSharingType::none), OverlayPanel::SharingChange::unsupported);
    EXPECT_EQ(panel->sharingType(), PanelSharingType::readOnly);
    EXPECT_THAT(simulated->calls(), ElementsAre("setFrame (10, 20, 300, 100)", "setHasShadow false",
                                                "orderFrontRegardless", "orderOut", "setSharingType none"));

    // Asking for display only raises the panel's count. The content is painted when
    // renderContent() is called, so there is a single paint at the end.
    content->setNeedsDisplay();
    EXPECT_EQ(simulated->needsDisplayCount(), 1);
    EXPECT_FALSE(simulated->renderContent().isNull());
    EXPECT_EQ(content->paints, 1);
}

TEST(SimulatedPopUpMenu, WidgetItemsStayUnbuilt)
{
    int built = 0;
    SimulatedPopUpMenus menus;
    // The builder counts its runs, and nothing may run it: the outline shows a placeholder for the
    // item, and neither making the menu nor popping it up builds the widget.
    auto menu = std::dynamic_pointer_cast<SimulatedPopUpMenu>(menus.makeMenu({PopUpMenuItem::widget([&]() -> QWidget* {
                                                                                  ++built;
                                                                                  return nullptr;
                                                                              }),
                                                                              PopUpMenuItem::separator()}));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->outline(), (std::vector<QString>{QStringLiteral("[widget]"), QStringLiteral("-")}));
    EXPECT_EQ(menu->content(), nullptr);
    EXPECT_FALSE(menu->popUp(Point{0, 0}));
    EXPECT_EQ(built, 0);
}
