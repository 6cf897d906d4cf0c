/*
 * Checks, with plain values and no X server, how a window's place is told on a desktop larger than
 * the screen, which is shown a page at a time. Each case pairs a desktop state with a window and
 * the expected offset from the current page to the window's own. The offset, whether the window
 * counts as on the current space, and its frame within its page must then all agree.
 */
#include "platform/linux/x11/X11Clients.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

// A 1000×800 screen on a desktop of two pages across and two down.
X11DesktopState largeDesktop(std::optional<Point> viewport)
{
    X11DesktopState s;
    s.currentDesktop = 0;
    s.screenSize = Size{1000, 800};
    s.desktopSize = Size{2000, 1600};
    s.viewport = viewport;
    return s;
}

X11ClientWindow windowAt(Rect frame, std::uint32_t desktop = 0)
{
    X11ClientWindow w;
    w.frame = frame;
    w.desktop = desktop;
    return w;
}

TEST(X11Viewport, AWindowWhollyOffTheScreenIsOnThePageHoldingItsCentre)
{
    struct Case {
        const char* what;
        X11DesktopState state;
        X11ClientWindow window;
        Point offset;
    };
    // A frame starting at 1100 has its centre at 1300, one page right, hence 1000. With the
    // viewport at 1000 the frame at -900 is centred on -700, which is 300 on the desktop: the
    // first page, 1000 to the left. The frame at 900 still touches the screen, so its centre at
    // 1100 does not count.
    const std::vector<Case> cases = {
        {"on the screen", largeDesktop(Point{}), windowAt(Rect(100, 100, 400, 300)), {}},
        {"partly off the screen", largeDesktop(Point{}), windowAt(Rect(900, 100, 400, 300)), {}},
        {"on the page to the right", largeDesktop(Point{}), windowAt(Rect(1100, 100, 400, 300)), {1000, 0}},
        {"on the page below and right", largeDesktop(Point{}), windowAt(Rect(1100, 900, 400, 300)), {1000, 800}},
        // Root coordinates are relative to the current page.
        {"on the page to the left", largeDesktop(Point{1000, 0}), windowAt(Rect(-900, 100, 400, 300)), {-1000, 0}},
        {"published no viewport yet", largeDesktop(std::nullopt), windowAt(Rect(1100, 100, 400, 300)), {1000, 0}},
        // Past the desktop's edge there is no page to show.
        {"beyond the desktop", largeDesktop(Point{1000, 0}), windowAt(Rect(1100, 100, 400, 300)), {}},
        {"sticky", largeDesktop(Point{}), windowAt(Rect(1100, 100, 400, 300), X11ClientWindow::allDesktops), {}},
        {"a desktop of one page",
         [] {
             X11DesktopState s = largeDesktop(Point{});
             s.desktopSize = s.screenSize;
             return s;
         }(),
         windowAt(Rect(1100, 100, 400, 300)),
         {}},
        {"no desktop size published",
         [] {
             X11DesktopState s = largeDesktop(Point{});
             s.desktopSize = Size{};
             return s;
         }(),
         windowAt(Rect(1100, 100, 400, 300)),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Point offset = X11Clients::viewportOffset(c.window, c.state);
        EXPECT_EQ(offset.x, c.offset.x);
        EXPECT_EQ(offset.y, c.offset.y);
        EXPECT_EQ(X11Clients::isOnCurrentSpace(c.window, c.state), c.offset == Point{});
        // Taking the offset off puts the frame where it stands once its page is shown: 1100 - 1000
        // = 100.
        EXPECT_EQ(X11Clients::frameInItsViewport(c.window, c.state).origin, c.window.frame.origin - c.offset);
    }
}

} // namespace
} // namespace ambrellis
