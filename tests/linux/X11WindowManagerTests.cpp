#include "platform/AXNames.h"
#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "support/LogCapture.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

namespace ambrellis {
namespace {

using test::XDesktop;

// The desktops the window tests run on: openbox raises what it activates, the other
// focuses it and leaves the stacking as it was.
struct WindowManagerCase {
    const char* name;
    XDesktop* (*desktop)(QString* whyNot);
    bool raisesOnActivation;
};

const WindowManagerCase kWindowManagers[] = {
    {"openbox", [](QString* why) { return XDesktop::sharedWith(QStringLiteral("openbox"), why); }, true},
    {"focusWithoutRaising", &XDesktop::sharedFocusingWithoutRaising, false},
};

xcb_window_t topOfStacking(XConnection& x)
{
    const auto stacking = X11Clients::desktopStateFromServer(x).stacking;
    return stacking.empty() ? 0 : stacking.back();
}

// Activates and waits until the window manager names the window active.
bool activateAndWait(XConnection& x, xcb_window_t window)
{
    X11Requests::activate(x, window);
    return XDesktop::waitFor([&] {
        x.dispatchPending();
        return X11Clients::desktopStateFromServer(x).activeWindow == window;
    });
}

std::optional<xcb_window_t> firstOf(const std::vector<WindowServerWindow>& list, const std::vector<xcb_window_t>& among)
{
    for (const WindowServerWindow& w : list) {
        if (std::find(among.begin(), among.end(), xcb_window_t(w.number)) != among.end())
            return xcb_window_t(w.number);
    }
    return std::nullopt;
}

class FocusAndStacking : public ::testing::TestWithParam<WindowManagerCase> {
protected:
    void SetUp() override
    {
        desk = GetParam().desktop(&whyNot);
        if (!desk)
            GTEST_SKIP() << whyNot.toStdString();
        auto a = desk->startTerminal(QStringLiteral("first"));
        auto b = desk->startTerminal(QStringLiteral("second"));
        ASSERT_TRUE(a && b);
        behind = *a;
        onTop = *b;
        ASSERT_TRUE(activateAndWait(desk->x(), onTop.window));
        ASSERT_TRUE(XDesktop::waitFor([&] { return topOfStacking(desk->x()) == onTop.window; }, 5));
    }
    void TearDown() override
    {
        if (desk)
            desk->closeAll();
    }

    QString whyNot;
    XDesktop* desk = nullptr;
    XDesktop::Terminal behind, onTop;
};

// The window the user is looking at leads the window list: the focused one, even
// where the window manager left another on top.
TEST_P(FocusAndStacking, TheActiveWindowLeadsTheWindowList)
{
    XConnection& x = desk->x();
    ASSERT_TRUE(activateAndWait(x, behind.window));
    if (!GetParam().raisesOnActivation) {
        ASSERT_EQ(topOfStacking(x), onTop.window) << "this window manager raised what it activated";
    }
    X11WindowServer server(desk->connection());
    const auto list = server.windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    ASSERT_TRUE(list);
    EXPECT_EQ(firstOf(*list, {behind.window, onTop.window}), std::optional<xcb_window_t>(behind.window));
}

// A raise puts the window on top whether or not the window manager raises what it
// activates.
TEST_P(FocusAndStacking, ARaiseLeavesTheWindowActiveAndOnTop)
{
    XConnection& x = desk->x();
    X11WindowElements accessibility(desk->connection());
    const AXElementRef element = accessibility.windowElement(behind.window, behind.pid);
    ASSERT_TRUE(element);
    ASSERT_EQ(element->performAction(AXName::raise), AXError::success);
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            x.dispatchPending();
            const X11DesktopState state = X11Clients::desktopStateFromServer(x);
            return state.activeWindow == behind.window && !state.stacking.empty()
                   && state.stacking.back() == behind.window;
        },
        5))
        << "active 0x" << std::hex << X11Clients::desktopStateFromServer(x).activeWindow << ", top 0x"
        << topOfStacking(x);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FocusAndStacking, ::testing::ValuesIn(kWindowManagers),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A window manager that dies leaves the root's properties behind; its check window
// goes with it. The Accessibility row, its finding and the log say so within a
// second, and all is as before once one runs again.
TEST(WindowManagerPresence, ADeadWindowManagerIsNoticedAndANewOneFollowed)
{
    QString why;
    XDesktop* desk = XDesktop::sharedWith(QStringLiteral("openbox"), &why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    // The program's connection keeps the desktop current from events; a probe of its
    // own asks the server each time.
    std::shared_ptr<XConnection> kept = XConnection::open(desk->display(), 5);
    ASSERT_TRUE(kept);
    kept->keepClientsCurrent();
    X11CapabilityProbe::Environment env;
    env.display = desk->display();
    env.connectTimeout = 5;
    struct Probe {
        const char* name;
        X11CapabilityProbe probe;
    };
    Probe probes[] = {{"events", X11CapabilityProbe(env, kept)}, {"own connection", X11CapabilityProbe(env)}};
    const QStringList none;
    const QStringList noWindowManager{QStringLiteral("No window manager is running")};
    auto findingsAre = [&](const QStringList& expected, bool trusted) {
        kept->dispatchPending();
        for (Probe& p : probes) {
            if (p.probe.isAccessibilityTrusted() != trusted
                || p.probe.advice(PermissionsProbe::Capability::accessibility).findings != expected)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(XDesktop::waitFor([&] { return findingsAre(none, true); }, 5));

    test::LogCapture log;
    desk->killWindowManager();
    EXPECT_TRUE(XDesktop::waitFor([&] { return findingsAre(noWindowManager, false); }, 1.0));
    for (Probe& p : probes)
        EXPECT_FALSE(p.probe.isAccessibilityTrusted()) << p.name;
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            kept->dispatchPending();
            return log.contains(QStringLiteral("No window manager is running"));
        },
        1.0))
        << log.messages().join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(desk->restartWindowManager(&why)) << why.toStdString();
    EXPECT_TRUE(XDesktop::waitFor([&] { return findingsAre(none, true); }, 5));
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            kept->dispatchPending();
            return log.contains(QStringLiteral("is running (check window"));
        },
        2))
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace ambrellis
