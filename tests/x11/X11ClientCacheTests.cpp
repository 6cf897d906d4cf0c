#include "platform/linux/X11ClientCache.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11Requests.h"
#include "platform/linux/X11WindowServer.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

constexpr unsigned kAll = WindowListOption::excludeDesktopElements;

void roundTrip(XConnection& x)
{
    std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

// A connection that keeps the client list current, beside the test desktop's own,
// which reads from the server each time: the two lists must agree after any change.
struct KeptList {
    explicit KeptList(XDesktop& desk)
        : desk(desk), x(XConnection::open(desk.display())), kept(x), fresh(desk.connection())
    {
        x->keepClientsCurrent();
    }

    // What a press sees: every change the server made before it has been told by an
    // event already handled (the changes are made on the desktop's connection, so one
    // round trip there has them done, one here has their events queued).
    void settle()
    {
        roundTrip(desk.x());
        roundTrip(*x);
        x->dispatchPending();
    }

    std::vector<WindowServerWindow> list() const { return *kept.windowList(kAll); }
    X11ClientCache::ServerReads reads() const { return x->clientCache()->serverReads(); }

    void expectAgreesWithTheServer(const char* after) const
    {
        const auto mine = list();
        const auto theirs = *fresh.windowList(kAll);
        ASSERT_EQ(mine.size(), theirs.size()) << after;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(mine[i].number, theirs[i].number) << after << ": order at " << i;
            EXPECT_EQ(mine[i].name, theirs[i].name) << after;
            EXPECT_EQ(mine[i].bounds, theirs[i].bounds) << after;
            EXPECT_EQ(mine[i].isOnScreen, theirs[i].isOnScreen) << after;
            EXPECT_EQ(mine[i].ownerProcessID, theirs[i].ownerProcessID) << after;
        }
        const X11DesktopState a = X11Clients::desktopState(*x), b = X11Clients::desktopState(desk.x());
        EXPECT_EQ(a.stacking, b.stacking) << after;
        EXPECT_EQ(a.activeWindow, b.activeWindow) << after;
        EXPECT_EQ(a.currentDesktop, b.currentDesktop) << after;
    }

    XDesktop& desk;
    std::shared_ptr<XConnection> x;
    X11WindowServer kept;
    X11WindowServer fresh;
};

const WindowServerWindow* find(const std::vector<WindowServerWindow>& list, xcb_window_t w)
{
    for (const auto& e : list) {
        if (e.number == w)
            return &e;
    }
    return nullptr;
}

TEST(X11ClientCache, ReadsNothingAgainUntilSomethingChanges)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto terms = desk->startTerminals({QStringLiteral("quiet-1"), QStringLiteral("quiet-2")});
    ASSERT_EQ(terms.size(), 2u);
    KeptList kept(*desk);
    kept.list();
    // Settled once the window manager is done with the new windows.
    ASSERT_TRUE(XDesktop::waitFor([&] {
        kept.settle();
        const auto before = kept.reads();
        kept.list();
        const auto after = kept.reads();
        return after.root == before.root && after.windows == before.windows && after.monitors == before.monitors;
    }));
    kept.expectAgreesWithTheServer("nothing changed");

    // A change to one window reads that window only.
    const auto before = kept.reads();
    const QByteArray title("renamed");
    xcb_change_property(desk->x().xcb(), XCB_PROP_MODE_REPLACE, terms[0].window, desk->x().ewmh()->_NET_WM_NAME,
                        desk->x().ewmh()->UTF8_STRING, 8, std::uint32_t(title.size()), title.constData());
    kept.settle();
    const auto list = kept.list();
    ASSERT_TRUE(find(list, terms[0].window));
    EXPECT_EQ(find(list, terms[0].window)->name, QStringLiteral("renamed"));
    EXPECT_EQ(kept.reads().windows, before.windows + 1);
    EXPECT_EQ(kept.reads().root, before.root);
    desk->closeAll();
}

// Each change made between two presses shows at the second, exactly as a read from
// the server would show it.
TEST(X11ClientCache, ChangesBetweenPressesShowAtTheNextPress)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto terms = desk->startTerminals({QStringLiteral("kept-a"), QStringLiteral("kept-b")});
    ASSERT_EQ(terms.size(), 2u);
    KeptList kept(*desk);
    kept.settle();
    kept.expectAgreesWithTheServer("first read");
    XConnection& x = desk->x();

    // A title.
    const QByteArray title("a new title");
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, terms[1].window, x.ewmh()->_NET_WM_NAME, x.ewmh()->UTF8_STRING,
                        8, std::uint32_t(title.size()), title.constData());
    kept.settle();
    ASSERT_TRUE(find(kept.list(), terms[1].window));
    EXPECT_EQ(find(kept.list(), terms[1].window)->name, QStringLiteral("a new title"));
    kept.expectAgreesWithTheServer("a title change");

    // The frame moved behind the window manager's back: no message reaches the client.
    const xcb_window_t frame = desk->frameOf(terms[0].window);
    const std::uint32_t place[] = {333, 222};
    xcb_configure_window(x.xcb(), frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    kept.settle();
    ASSERT_TRUE(find(kept.list(), terms[0].window));
    EXPECT_EQ(find(kept.list(), terms[0].window)->bounds, desk->geometryInRoot(frame));
    kept.expectAgreesWithTheServer("a frame's move");

    // Activity and stacking.
    X11Requests::activate(x, terms[0].window);
    xcb_flush(x.xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const X11DesktopState s = X11Clients::desktopState(x);
        return s.activeWindow == terms[0].window && !s.stacking.empty() && s.stacking.back() == terms[0].window;
    }));
    kept.settle();
    EXPECT_EQ(X11Clients::desktopState(*kept.x).activeWindow, terms[0].window);
    EXPECT_EQ(kept.list().front().number, terms[0].window) << "in front";
    kept.expectAgreesWithTheServer("an activation");

    // Minimised.
    X11Requests::minimize(x, terms[1].window);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        const auto w = X11Clients::readOne(x, terms[1].window);
        return w && w->hidden;
    }));
    kept.settle();
    ASSERT_TRUE(find(kept.list(), terms[1].window));
    EXPECT_FALSE(find(kept.list(), terms[1].window)->isOnScreen);
    kept.expectAgreesWithTheServer("a minimise");

    // A new window, then a closed one.
    const auto third = desk->startTerminal(QStringLiteral("kept-c"));
    ASSERT_TRUE(third);
    kept.settle();
    ASSERT_TRUE(find(kept.list(), third->window));
    EXPECT_EQ(find(kept.list(), third->window)->name, QStringLiteral("kept-c"));
    kept.expectAgreesWithTheServer("a new window");

    desk->closeTerminal(terms[0]);
    kept.settle();
    EXPECT_FALSE(find(kept.list(), terms[0].window));
    kept.expectAgreesWithTheServer("a closed window");
    desk->closeAll();
}

} // namespace
} // namespace ambrellis
