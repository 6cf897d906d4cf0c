/*
 * Starts three terminals one after another on a test X desktop and checks that the on-screen
 * window list returns them front to back, each with its title, layer, process and frame bounds.
 */
#include "platform/linux/X11WindowServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

TEST(X11WindowServer, ListsTerminalsFrontToBackWithProcessesTitlesAndFrames)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    std::vector<XDesktop::Terminal> terms;
    for (const char* title : {"first", "second", "third"}) {
        if (auto t = desk->startTerminal(QString::fromLatin1(title)))
            terms.push_back(*t);
    }
    ASSERT_EQ(terms.size(), 3u);
    X11WindowServer server(desk->connection());
    auto list = server.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    ASSERT_TRUE(list);
    std::vector<WindowServerWindow> ours;
    // Looping over the server's list on the outside keeps its stacking order in ours; windows the
    // test did not start are dropped.
    for (const auto& w : *list) {
        for (const auto& t : terms) {
            if (w.number == t.window)
                ours.push_back(w);
        }
    }
    ASSERT_EQ(ours.size(), 3u);
    // The last started is in front.
    EXPECT_EQ(ours[0].name, QStringLiteral("third"));
    EXPECT_EQ(ours[2].name, QStringLiteral("first"));
    for (const auto& w : ours) {
        EXPECT_EQ(w.layer, std::optional<std::int64_t>(0));
        EXPECT_TRUE(w.isOnScreen);
        // A match exists for each window, since ours was filled only from numbers found in terms,
        // so t can be dereferenced.
        const auto t = std::find_if(terms.begin(), terms.end(), [&](auto& x) { return x.window == w.number; });
        EXPECT_EQ(w.ownerProcessID, std::optional<ProcessID>(t->pid));
        // The expected bounds are those of the frame, not of the client window inside it.
        EXPECT_EQ(w.bounds, desk->geometryInRoot(desk->frameOf(w.number)));
    }
    desk->closeAll();
}

} // namespace
} // namespace ambrellis
