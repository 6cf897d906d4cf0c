#include "support/ProgramOnDisplay.h"
#include "support/XDesktop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace ambrellis;

namespace {

using Program = test::ProgramOnDisplay;

// A system tray of the test's own (the freedesktop system-tray protocol with XEmbed):
// it owns the tray selection and docks an icon only when asked to, so a test decides
// when the icon gets its place.
class TestTray {
public:
    static constexpr int kIconSide = 24;

    explicit TestTray(const QString& display) : x_(XConnection::open(display))
    {
        if (!x_)
            return;
        xcb_connection_t* c = x_->xcb();
        manager_ = xcb_generate_id(c);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, manager_, x_->root(), -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const xcb_atom_t selection = x_->atom(("_NET_SYSTEM_TRAY_S" + std::to_string(x_->screenNumber())).c_str());
        xcb_set_selection_owner(c, manager_, selection, XCB_CURRENT_TIME);
        // Tells the clients that wait for a tray that there is one.
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = x_->root();
        m.type = x_->atom("MANAGER");
        m.data.data32[0] = XCB_CURRENT_TIME;
        m.data.data32[1] = selection;
        m.data.data32[2] = manager_;
        xcb_send_event(c, 0, x_->root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&m));
        x_->subscribe([this](const xcb_generic_event_t& e) {
            if ((e.response_type & ~0x80) != XCB_CLIENT_MESSAGE)
                return;
            const auto& cm = reinterpret_cast<const xcb_client_message_event_t&>(e);
            // SYSTEM_TRAY_REQUEST_DOCK
            if (cm.window == manager_ && cm.type == x_->atom("_NET_SYSTEM_TRAY_OPCODE") && cm.data.data32[1] == 0)
                requested_ = cm.data.data32[2];
        });
        x_->flush();
    }

    bool ok() const { return x_ && !x_->hasError(); }
    void dispatch() { x_->dispatchPending(); }
    std::optional<xcb_window_t> requested() const { return requested_; }

    // Docks the requested icon in a strip at the screen's bottom-right corner.
    void embed(xcb_window_t icon)
    {
        xcb_connection_t* c = x_->xcb();
        const xcb_window_t strip = xcb_generate_id(c);
        const std::uint32_t values[] = {x_->screen()->black_pixel, 1};
        stripFrame_ =
            Rect(test::XDesktop::width - 4 - kIconSide, test::XDesktop::height - 4 - kIconSide, kIconSide, kIconSide);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, strip, x_->root(), std::int16_t(stripFrame_.minX()),
                          std::int16_t(stripFrame_.minY()), kIconSide, kIconSide, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, strip);
        xcb_reparent_window(c, icon, strip, 0, 0);
        const std::uint32_t size[] = {kIconSide, kIconSide};
        xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(c, icon);
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = icon;
        m.type = x_->atom("_XEMBED");
        m.data.data32[0] = XCB_CURRENT_TIME;
        m.data.data32[1] = 0; // XEMBED_EMBEDDED_NOTIFY
        m.data.data32[3] = strip;
        xcb_send_event(c, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        x_->flush();
    }
    const Rect& iconFrame() const { return stripFrame_; }

    // The mapped override-redirect top-level windows of a process (a balloon), as
    // frames in root coordinates.
    std::vector<Rect> popupsOf(qint64 pid) const
    {
        std::vector<Rect> frames;
        xcb_connection_t* c = x_->xcb();
        auto tree = xreply(xcb_query_tree_reply(c, xcb_query_tree(c, x_->root()), nullptr));
        if (!tree)
            return frames;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes =
                xreply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
            if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            auto owner = xreply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], x_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
            if (!owner || xcb_get_property_value_length(owner.get()) != 4
                || *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) != std::uint32_t(pid))
                continue;
            auto g = xreply(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
            if (g)
                frames.emplace_back(g->x, g->y, g->width, g->height);
        }
        return frames;
    }

private:
    std::shared_ptr<XConnection> x_;
    xcb_window_t manager_ = 0;
    std::optional<xcb_window_t> requested_;
    Rect stripFrame_;
};

// The first start's balloon waits until the tray has given the icon its place, so it
// comes up beside the icon (here in the bottom-right corner), not at the screen's
// top-left corner where an icon not yet docked sits.
TEST(TrayNotice, TheFirstStartsBalloonWaitsForTheIconsPlaceAndShowsBesideIt)
{
    if (Program::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    TestTray tray(desk->display());
    ASSERT_TRUE(tray.ok());
    QTemporaryDir scratch;
    Program program(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    ASSERT_TRUE(program.start()) << program.output().toStdString();
    ASSERT_TRUE(test::XDesktop::waitFor([&] {
        tray.dispatch();
        return tray.requested().has_value();
    })) << "the icon never asked to be docked\n"
        << program.output().toStdString();

    // A while undocked: nothing pops up meanwhile.
    test::XDesktop::waitFor([&] { return false; }, 1.0);
    EXPECT_TRUE(tray.popupsOf(program.pid()).empty()) << "a balloon before the icon has its place";
    EXPECT_FALSE(program.output().contains(QStringLiteral("Ambrellis is running\u201d shown")));

    tray.embed(*tray.requested());
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("notice \u201cAmbrellis is running\u201d shown"), 10))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(QStringLiteral("(placed)"))) << program.output().toStdString();
    std::vector<Rect> balloons;
    ASSERT_TRUE(test::XDesktop::waitFor([&] {
        balloons = tray.popupsOf(program.pid());
        return !balloons.empty();
    })) << "no balloon came up";
    const Rect& balloon = balloons.front();
    const Rect& icon = tray.iconFrame();
    // Beside the icon: its far corner within a balloon's reach of the icon's.
    EXPECT_GT(balloon.maxX(), icon.minX() - 40) << "balloon at " << balloon.minX() << "," << balloon.minY();
    EXPECT_GT(balloon.maxY(), icon.minY() - 40) << "balloon at " << balloon.minX() << "," << balloon.minY();
}

} // namespace
