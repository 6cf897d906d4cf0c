#include "overlay/OverlayState.h"
#include "platform/AXNames.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/PlatformServices.h"
#include "support/SwitcherControllerFixture.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ambrellis::test {

// The window operations, one step at a time.
struct WindowOperationsPeer {
    static void tile(SwitcherController& c, const WindowEntry& e, WindowTile t) { c.tileWindow(e, t); }
    static void move(SwitcherController& c, const WindowEntry& e, const DisplayInfo& d) { c.moveWindow(e, d); }
};

namespace {

using X11WindowOperations = SwitcherControllerFixture;

// The card of a real xterm, its element from the desktop's Accessibility.
WindowEntry xtermCard(X11WindowElements& accessibility, const XDesktop::Terminal& terminal)
{
    WindowEntry entry;
    entry.windowID = terminal.window;
    entry.processID = terminal.pid;
    entry.applicationName = QStringLiteral("xterm");
    entry.axElement = accessibility.windowElement(terminal.window, terminal.pid);
    return entry;
}

// The controller over the simulated services, operating a real xterm through its
// X11 element on a desktop split into two monitors.
TEST_F(X11WindowOperations, AnXtermTiledToTheLeftHalfAndMovedToTheSecondMonitor)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    ASSERT_EQ(desk->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("left"),
                                                   QStringLiteral("720/190x900/238+0+0"), QStringLiteral("screen")}),
              0);
    ASSERT_EQ(desk->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("right"),
                                                   QStringLiteral("720/190x900/238+720+0"), QStringLiteral("none")}),
              0);
    X11Displays displays(desk->connection());
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const auto active = displays.activeDisplays();
        return active && active->size() == 2;
    }));
    const DisplayLayout layout = DisplayLayout::current(displays, displays);
    ASSERT_EQ(layout.displays.size(), 2u);

    X11WindowElements accessibility(desk->connection());
    auto terminal = desk->startTerminal(QStringLiteral("tiled"));
    ASSERT_TRUE(terminal);
    WindowEntry entry = xtermCard(accessibility, *terminal);
    ASSERT_TRUE(entry.axElement);
    ASSERT_EQ(entry.axElement->setAttributeValue(AXName::position, Point{100, 100}), AXError::success);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        return entry.axElement->attributeValue(AXName::position).as<Point>() == std::optional(Point{100, 100});
    }));
    entry.frame = Rect(100, 100, 400, 300);

    makeController();
    // No screen under the pointer: the tile goes to the display holding the window.
    sim->screens.clear();
    controller->state().setDisplayLayout(layout);
    auto position = [&] { return entry.axElement->attributeValue(AXName::position).as<Point>(); };
    auto size = [&] { return entry.axElement->attributeValue(AXName::size).as<Size>(); };

    WindowOperationsPeer::tile(*controller, entry, WindowTile::leftHalf);
    // xterm sizes itself in whole character cells, so the size comes close.
    EXPECT_TRUE(XDesktop::waitFor([&] {
        const auto p = position();
        const auto s = size();
        return p && s && *p == Point{0, 0} && std::abs(s->width - 360) < 12 && std::abs(s->height - 900) < 20;
    })) << position()->x
        << "," << position()->y << " " << size()->width << "x" << size()->height;
    EXPECT_TRUE(logs.contains(QStringLiteral("tiled xterm leftHalf on screen 1 to 360×900 at 0,0; accepted: true")));

    const Size tiled = *size();
    WindowOperationsPeer::move(*controller, entry, layout.displays[1]);
    const Point centred{720 + std::round((720 - tiled.width) * 0.5), std::round((900 - tiled.height) * 0.5)};
    EXPECT_TRUE(XDesktop::waitFor([&] {
        const auto p = position();
        return p && std::abs(p->x - centred.x) < 2 && std::abs(p->y - centred.y) < 2;
    })) << position()->x
        << "," << position()->y;
    EXPECT_TRUE(logs.contains(QStringLiteral("moved xterm to screen 2 right at ")));

    desk->closeAll();
    desk->run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("left")});
    desk->run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("right")});
    XDesktop::waitFor([&] { return displays.activeDisplays()->size() == 1; });
}

// Openbox applies a tile after the request is read back: the card takes the frame from
// the window's configure notification.
TEST_F(X11WindowOperations, TheCardTakesTheTiledFrameOnceTheWindowManagerAppliesIt)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Displays displays(desk->connection());
    const DisplayLayout layout = DisplayLayout::current(displays, displays);
    ASSERT_EQ(layout.displays.size(), 1u);
    const Rect area = layout.displays.front().visibleBounds;

    auto accessibility = std::make_shared<X11WindowElements>(desk->connection());
    auto terminal = desk->startTerminal(QStringLiteral("tiled late"));
    ASSERT_TRUE(terminal);
    WindowEntry entry = xtermCard(*accessibility, *terminal);
    ASSERT_TRUE(entry.axElement);
    ASSERT_EQ(entry.axElement->setAttributeValue(AXName::position, Point{100, 100}), AXError::success);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        return entry.axElement->attributeValue(AXName::position).as<Point>() == std::optional(Point{100, 100});
    }));
    const std::optional<Size> before = entry.axElement->attributeValue(AXName::size).as<Size>();
    ASSERT_TRUE(before);
    entry.frame = Rect(Point{100, 100}, *before);

    {
        // The window's own notifications come from the real desktop's Accessibility.
        PlatformServices bundle = sim->bundle();
        bundle.accessibility = accessibility;
        controller = SwitcherController::create(settings, permissions, registry, mruTracker, thumbnails, triggerMonitor,
                                                hotKeyMonitor, bundle);
    }
    sim->screens.clear();
    controller->state().setDisplayLayout(layout);
    controller->state().load({entry}, std::nullopt, 0);
    auto cardFrame = [&] { return controller->state().entries().front().frame; };

    // While the server is the test's, openbox cannot act on the request.
    xcb_grab_server(desk->x().xcb());
    WindowOperationsPeer::tile(*controller, entry, WindowTile::leftHalf);
    const Rect readAtOnce = cardFrame();
    xcb_ungrab_server(desk->x().xcb());
    desk->x().flush();
    EXPECT_EQ(readAtOnce, entry.frame) << "the window manager answered before it could";
    // Once openbox has acted, the card shows the frame the window reports (openbox may
    // take the move and the resize in separate steps on a loaded machine).
    auto windowFrame = [&] {
        const auto p = entry.axElement->attributeValue(AXName::position).as<Point>();
        const auto z = entry.axElement->attributeValue(AXName::size).as<Size>();
        return p && z ? Rect(*p, *z) : Rect();
    };
    EXPECT_TRUE(XDesktop::waitFor([&] {
        const Rect f = cardFrame();
        return f != readAtOnce && f == windowFrame() && f.minX() == area.minX() && f.minY() == area.minY();
    })) << cardFrame().minX()
        << "," << cardFrame().minY() << " " << cardFrame().width() << "x" << cardFrame().height() << ", the window "
        << windowFrame().width() << "x" << windowFrame().height();
    desk->closeTerminal(*terminal);
}

} // namespace
} // namespace ambrellis::test
