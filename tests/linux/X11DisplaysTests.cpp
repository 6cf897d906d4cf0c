#include "platform/linux/x11/X11ClientCache.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11QtConnection.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"
#include "windows/DisplayLayout.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// A dock of our own: a window typed as a dock that reserves a strip at the top of
// the left half of the screen.
xcb_window_t dock(XConnection& x, int width, int height)
{
    const xcb_window_t w = xcb_generate_id(x.xcb());
    xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, w, x.root(), 0, 0, std::uint16_t(width), std::uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, 0, nullptr);
    const xcb_atom_t type = x.ewmh()->_NET_WM_WINDOW_TYPE_DOCK;
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, w, x.ewmh()->_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1, &type);
    const std::uint32_t strut[12] = {0, 0, std::uint32_t(height), 0, 0, 0, 0, 0, 0, std::uint32_t(width - 1), 0, 0};
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, w, x.ewmh()->_NET_WM_STRUT_PARTIAL, XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    xcb_map_window(x.xcb(), w);
    xcb_flush(x.xcb());
    return w;
}

TEST(X11Displays, TwoMonitorsNumberedLeftToRightWithADockOnOneAndAChangeNotification)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    X11Displays displays(desk->connection());
    int changes = 0;
    displays.observeScreenChanges([&] { ++changes; });

    // The right half first, so the server's order is not the left-to-right one.
    ASSERT_EQ(desk->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("right"),
                                                   QStringLiteral("720/190x900/238+720+0"), QStringLiteral("none")}),
              0);
    ASSERT_EQ(desk->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("left"),
                                                   QStringLiteral("720/190x900/238+0+0"), QStringLiteral("screen")}),
              0);
    EXPECT_TRUE(XDesktop::waitFor([&] { return changes > 0; })) << "no change notification";
    const xcb_window_t bar = dock(desk->x(), 720, 30);
    ASSERT_TRUE(XDesktop::waitFor([&] { return displays.struts().size() == 1; }))
        << desk->clientList().size() << " clients " << displays.struts().size();

    const DisplayLayout layout = DisplayLayout::current(displays, displays);
    ASSERT_EQ(layout.displays.size(), 2u);
    EXPECT_EQ(layout.displays[0].number, 1);
    EXPECT_EQ(layout.displays[0].bounds, Rect(0, 0, 720, 900));
    EXPECT_EQ(layout.displays[0].name, QStringLiteral("left"));
    EXPECT_EQ(layout.displays[0].visibleBounds, Rect(0, 30, 720, 870));
    EXPECT_EQ(layout.displays[1].bounds, Rect(720, 0, 720, 900));
    EXPECT_EQ(layout.displays[1].visibleBounds, Rect(720, 0, 720, 900)) << "the dock is on the other monitor";

    changes = 0;
    xcb_destroy_window(desk->x().xcb(), bar);
    xcb_flush(desk->x().xcb());
    desk->run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("left")});
    desk->run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("right")});
    EXPECT_TRUE(XDesktop::waitFor([&] { return changes > 0 && displays.activeDisplays()->size() == 1; }));
    EXPECT_EQ(displays.screens().front().visibleFrame, Rect(0, 0, XDesktop::width, XDesktop::height));
}

// A press reads the screens through the client cache: a dock's changed struts must
// show at the next read after their notice, and a read with nothing changed asks the
// server for no window.
TEST(X11Displays, KeptStrutsFollowTheDockAndCostNoReadWhileUnchanged)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    const std::shared_ptr<XConnection> x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    x->keepClientsCurrent();
    X11Displays displays(x);
    const auto settle = [&] {
        for (XConnection* c : {&desk->x(), x.get()})
            std::free(xcb_get_input_focus_reply(c->xcb(), xcb_get_input_focus(c->xcb()), nullptr));
        x->dispatchPending();
    };
    const auto visibleHeight = [&] {
        settle();
        return displays.screens().front().visibleFrame.height();
    };
    const double full = XDesktop::height;
    const xcb_window_t bar = dock(desk->x(), 300, 30);
    ASSERT_TRUE(XDesktop::waitFor([&] { return visibleHeight() == full - 30; })) << visibleHeight();

    // Requests the read sent, between two markers of our own.
    const auto requestsOfARead = [&] {
        const xcb_get_input_focus_cookie_t before = xcb_get_input_focus(x->xcb());
        displays.screens();
        const xcb_get_input_focus_cookie_t after = xcb_get_input_focus(x->xcb());
        xcb_discard_reply(x->xcb(), before.sequence);
        xcb_discard_reply(x->xcb(), after.sequence);
        return after.sequence - before.sequence - 1;
    };
    // Settled once the window manager is done with the new dock: then a read with
    // nothing changed asks the server nothing.
    EXPECT_TRUE(XDesktop::waitFor([&] {
        settle();
        return requestsOfARead() == 0;
    })) << "nothing changed, yet a read made "
        << requestsOfARead() << " requests";

    const std::uint32_t taller[12] = {0, 0, 50, 0, 0, 0, 0, 0, 0, 299, 0, 0};
    xcb_change_property(desk->x().xcb(), XCB_PROP_MODE_REPLACE, bar, x->ewmh()->_NET_WM_STRUT_PARTIAL,
                        XCB_ATOM_CARDINAL, 32, 12, taller);
    EXPECT_EQ(visibleHeight(), full - 50) << "the changed strut was not seen";

    // Without the partial form, the plain one reserves along the whole edge.
    const std::uint32_t plain[4] = {0, 0, 0, 40};
    xcb_change_property(desk->x().xcb(), XCB_PROP_MODE_REPLACE, bar, x->ewmh()->_NET_WM_STRUT, XCB_ATOM_CARDINAL, 32, 4,
                        plain);
    xcb_delete_property(desk->x().xcb(), bar, x->ewmh()->_NET_WM_STRUT_PARTIAL);
    EXPECT_EQ(visibleHeight(), full - 40);

    xcb_delete_property(desk->x().xcb(), bar, x->ewmh()->_NET_WM_STRUT);
    EXPECT_EQ(visibleHeight(), full) << "the removed strut was still believed";
    xcb_destroy_window(desk->x().xcb(), bar);
    xcb_flush(desk->x().xcb());
}

// The desktop services and the overlay's window both measure global coordinates
// from this monitor; with none marked primary the server's first one (here the
// right half) must not win.
TEST(X11Displays, MainMonitorIsThePrimaryElseTheOneAtTheRootOrigin)
{
    const X11Monitor left{XCB_ATOM_NONE, false, Rect(0, 0, 1280, 800)};
    const X11Monitor right{XCB_ATOM_NONE, false, Rect(1280, 0, 1280, 800)};
    const X11Monitor above{XCB_ATOM_NONE, false, Rect(200, -600, 800, 600)};
    X11Monitor primaryRight = right;
    primaryRight.primary = true;
    struct Case {
        std::vector<X11Monitor> monitors;
        Rect main;
    };
    const std::vector<Case> cases{
        {{right, left}, left.bounds},
        {{left, primaryRight}, right.bounds},
        {{right, above}, above.bounds},
        {{above, right, left}, left.bounds},
        {{}, Rect()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(X11Clients::mainMonitor(cases[i].monitors).bounds, cases[i].main) << "case " << i;
}

TEST(X11Displays, StrutsTakeOnlyTheEdgeOfTheMonitorTheyTouch)
{
    using Edge = X11Displays::Strut::Edge;
    const Rect left(0, 0, 1000, 800), right(1000, 0, 1000, 800);
    const std::vector<X11Displays::Strut> struts{{Edge::bottom, Rect(1000, 760, 1000, 40)},
                                                 {Edge::left, Rect(0, 0, 50, 800)},
                                                 {Edge::top, Rect(0, 0, 2000, 2000)}}; // absurd: would leave nothing
    EXPECT_EQ(X11Displays::visibleArea(left, {struts[0], struts[1]}), Rect(50, 0, 950, 800));
    EXPECT_EQ(X11Displays::visibleArea(right, {struts[0], struts[1]}), Rect(1000, 0, 1000, 760));
    EXPECT_EQ(X11Displays::visibleArea(right, struts), right);
}

// Qt's windows here are offscreen: its connection answers nothing and sends nothing.
TEST(X11QtConnection, WithoutQtOnAnXServerAnswersNothing)
{
    EXPECT_FALSE(X11QtConnection::available());
    EXPECT_TRUE(X11QtConnection::monitors().empty());
    EXPECT_FALSE(X11QtConnection::mapWindow(0x400001));
}

} // namespace
} // namespace ambrellis
