#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
    // The active window leads: openbox does not always hand the focus to a window
    // that maps while another program's input is more recent.
    desk->x().sendRootMessage(terms[2].window, desk->x().ewmh()->_NET_ACTIVE_WINDOW, 2, XCB_CURRENT_TIME, 0);
    ASSERT_TRUE(XDesktop::waitFor([&] { return X11Clients::desktopState(desk->x()).activeWindow == terms[2].window; }));
    X11WindowServer server(desk->connection());
    auto list = server.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    ASSERT_TRUE(list);
    std::vector<WindowServerWindow> ours;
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
        const auto t = std::find_if(terms.begin(), terms.end(), [&](auto& x) { return x.window == w.number; });
        EXPECT_EQ(w.ownerProcessID, std::optional<ProcessID>(t->pid));
        EXPECT_EQ(w.bounds, desk->geometryInRoot(desk->frameOf(w.number)));
    }
    desk->closeAll();
}

} // namespace
} // namespace ambrellis

namespace ambrellis {
namespace {

// Windows of our own with what real clients get wrong: each is listed as far as it
// goes, and what could not be read is logged.
TEST(X11WindowServer, BadPropertiesKeepTheRestOfTheWindow)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    XConnection& x = desk->x();
    auto make = [&](const QByteArray& name, bool utf8) {
        const xcb_window_t w = xcb_generate_id(x.xcb());
        xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, w, x.root(), 10, 10, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, 0, nullptr);
        xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, w,
                            utf8 ? x.ewmh()->_NET_WM_NAME : xcb_atom_t(XCB_ATOM_WM_NAME),
                            utf8 ? x.ewmh()->UTF8_STRING : xcb_atom_t(XCB_ATOM_STRING), 8, std::uint32_t(name.size()),
                            name.constData());
        xcb_map_window(x.xcb(), w);
        xcb_flush(x.xcb());
        return w;
    };
    const xcb_window_t broken = make(QByteArray("ab\xff\xfe"
                                                "cd"),
                                     true);
    const xcb_window_t huge = make(QByteArray(100000, 'x'), true);
    const xcb_window_t latin = make(QByteArray("caf\xe9"), false);
    ASSERT_TRUE(XDesktop::waitFor([&] { return desk->clientList().size() >= 3; }));
    // How many numbers the window's frame extents hold on the server.
    auto extentsLength = [&] {
        auto r = xreply(xcb_get_property_reply(
            x.xcb(), xcb_get_property(x.xcb(), 0, latin, x.ewmh()->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 0, 8),
            nullptr));
        return r && r->format == 32 ? int(r->value_len) : -1;
    };
    // The window manager writes its own extents as it frames the window: replaced
    // before that, the wrong ones would be overwritten on a busy machine.
    ASSERT_TRUE(XDesktop::waitFor([&] { return extentsLength() == 4; }));
    // Wrong length: three numbers where four belong (written again should the
    // window manager still be framing it).
    const std::uint32_t three[] = {1, 2, 3};
    ASSERT_TRUE(XDesktop::waitFor([&] {
        if (extentsLength() == 3)
            return true;
        xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, latin, x.ewmh()->_NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 32,
                            3, three);
        xcb_flush(x.xcb());
        return false;
    }));

    test::LogCapture log;
    X11WindowServer server(desk->connection());
    const X11DesktopState state = X11Clients::desktopState(x);
    const xcb_window_t gone = 0x7FFFFF0; // never created
    const auto list = server.entries({gone, broken, huge, latin}, state, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].number, broken);
    EXPECT_EQ(list[0].name, QStringLiteral("ab\uFFFD\uFFFDcd"));
    // No _NET_WM_PID: the server names the process of the client that made it.
    EXPECT_EQ(list[0].ownerProcessID, std::optional<ProcessID>(ProcessID(::getpid())));
    EXPECT_EQ(list[1].name->size(), qsizetype(X11Clients::maximumNameBytes));
    EXPECT_EQ(list[2].name, QStringLiteral("caf\u00e9"));
    EXPECT_EQ(list[2].bounds, std::optional<Rect>(desk->geometryInRoot(latin))) << "malformed extents ignored";
    EXPECT_TRUE(log.contains(QStringLiteral("is gone")));
    EXPECT_TRUE(log.contains(QStringLiteral("not UTF-8")));
    EXPECT_TRUE(log.contains(QStringLiteral("100000 bytes long")));
    EXPECT_TRUE(log.contains(QStringLiteral("malformed")));
    for (xcb_window_t w : {broken, huge, latin})
        xcb_destroy_window(x.xcb(), w);
    xcb_flush(x.xcb());
}

} // namespace
} // namespace ambrellis
