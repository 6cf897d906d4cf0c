/*
 * Counts the requests a piece of code sends on an X connection, to hold the start of the program
 * to few round trips. The count comes from the sequence numbers xcb gives to requests, so it needs
 * no timing and no reply. The tests use it in two ways: zero requests show that an answer was
 * fetched when the connection opened or kept from an earlier question, and one or more show that
 * the server was really asked. The count belongs to one connection, so what another sends does not
 * enter it.
 */
#include "platform/linux/x11/X11CapabilityProbe.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "platform/linux/x11/XConnection.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <functional>
#include <string>

namespace ambrellis {
namespace {

// How many requests `action` sends on `x`: the sequence numbers of two requests of
// our own on either side of it.
unsigned requestsSentBy(const XConnection& x, const std::function<void()>& action)
{
    // Each request takes the next number. If this one is 10 and the action sends three, the
    // closing one is 14, and 14 - 10 - 1 = 3.
    const unsigned before = xcb_get_input_focus(x.xcb()).sequence;
    action();
    const unsigned after = xcb_get_input_focus(x.xcb()).sequence;
    xcb_flush(x.xcb());
    return after - before - 1;
}

TEST(X11RoundTrips, TheExtensionsAreAskedForWhenTheConnectionOpens)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    const auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    const struct {
        const char* name;
        xcb_extension_t* extension;
    } extensions[] = {{"RANDR", &xcb_randr_id},     {"XInputExtension", &xcb_input_id}, {"XTEST", &xcb_test_id},
                      {"XFIXES", &xcb_xfixes_id},   {"Composite", &xcb_composite_id},   {"X-Resource", &xcb_res_id},
                      {"MIT-SHM", &xcb_shm_id}};
    for (const auto& e : extensions) {
        const xcb_query_extension_reply_t* data = nullptr;
        // xcb asks the server about an extension on first use and keeps the answer for the
        // connection, so a nonzero count here means nobody asked at the opening.
        EXPECT_EQ(requestsSentBy(*x, [&] { data = xcb_get_extension_data(x->xcb(), e.extension); }), 0u)
            << e.name << " was asked for only at its first use";
        ASSERT_NE(data, nullptr) << e.name;
        EXPECT_TRUE(data->present) << e.name << " is one Xvfb has";
    }
}

TEST(X11RoundTrips, TheAtomsTheServicesNameAreInternedWhenTheConnectionOpens)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    const auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    // The compositor's selection carries the screen number in its name, so it has to be built from
    // the connection; the string outlives the loop that uses its characters.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(x->screenNumber());
    for (const char* name : {"_GTK_APPLICATION_ID", "COMPOUND_TEXT", selection.c_str(), "_XROOTPMAP_ID", "_NET_WM_PID",
                             "WM_CHANGE_STATE"}) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        EXPECT_EQ(requestsSentBy(*x, [&] { atom = x->atom(name); }), 0u) << name << " was interned only at its use";
        EXPECT_EQ(x->atomName(atom), QString::fromLatin1(name));
    }
    // A name nobody named before is asked for.
    EXPECT_EQ(requestsSentBy(*x, [&] { EXPECT_NE(x->atom("AMBRELLIS_TEST_ATOM"), xcb_atom_t(XCB_ATOM_NONE)); }), 1u);
}

TEST(X11RoundTrips, TheExtensionVersionsAreAskedOncePerConnection)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    const auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    X11CapabilityProbe::Environment environment;
    environment.display = desk->display();
    X11CapabilityProbe probe(environment, x);
    // The first question of each kind has to reach the server. This also shows that the zero
    // expected afterwards comes from a kept answer and not from a count that misses requests.
    EXPECT_GT(requestsSentBy(*x, [&] { EXPECT_EQ(probe.inputMonitoringAccess(), PermissionsProbe::Access::granted); }),
              0u);
    EXPECT_GT(requestsSentBy(*x, [&] { EXPECT_TRUE(X11ScreenCapture::hasComposite(*x)); }), 0u);
    // Read again, as the permissions are during a start and at every refresh.
    EXPECT_EQ(requestsSentBy(*x,
                             [&] {
                                 EXPECT_EQ(probe.inputMonitoringAccess(), PermissionsProbe::Access::granted);
                                 EXPECT_TRUE(X11CapabilityProbe::hasXInput22(*x));
                                 EXPECT_TRUE(X11ScreenCapture::hasComposite(*x));
                             }),
              0u);
    // Another connection asks for itself.
    const auto other = XConnection::open(desk->display());
    ASSERT_TRUE(other);
    EXPECT_GT(requestsSentBy(*other, [&] { EXPECT_TRUE(X11CapabilityProbe::hasXInput22(*other)); }), 0u);
}

} // namespace
} // namespace ambrellis
