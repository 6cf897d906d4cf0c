#include "platform/linux/qt/QtContentWindow.h"
#include "platform/linux/x11/X11ClientCache.h"
#include "platform/linux/x11/X11CompositorPresence.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace ambrellis {
namespace {

using test::XDesktop;

constexpr unsigned kAll = WindowListOption::excludeDesktopElements;

void roundTrip(XConnection& x) { std::free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr)); }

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

    // The list and the desktop's state as one line each, to compare and to print.
    static QString describe(const std::vector<WindowServerWindow>& list, const X11DesktopState& state)
    {
        QString out;
        for (const auto& w : list) {
            const Rect b = w.bounds.value_or(Rect());
            out += QStringLiteral("%1 '%2' %3,%4 %5x%6 %7 pid %8; ")
                       .arg(w.number)
                       .arg(w.name.value_or(QString()))
                       .arg(b.minX())
                       .arg(b.minY())
                       .arg(b.width())
                       .arg(b.height())
                       .arg(w.isOnScreen ? "shown" : "hidden")
                       .arg(w.ownerProcessID.value_or(0));
        }
        out += QStringLiteral("| active %1 desktop %2 stacking")
                   .arg(state.activeWindow)
                   .arg(state.currentDesktop.value_or(0));
        for (xcb_window_t w : state.stacking)
            out += QStringLiteral(" %1").arg(w);
        return out;
    }
    QString fromTheServer() const { return describe(*fresh.windowList(kAll), X11Clients::desktopState(desk.x())); }

    // The window manager acts on its own time: whenever the server's state held still
    // across a press, the kept list must show exactly that state.
    bool agreesWithTheServer(QString* why)
    {
        const QString before = fromTheServer();
        settle();
        const QString mine = describe(list(), X11Clients::desktopState(*x));
        if (fromTheServer() != before)
            return false; // changed meanwhile: ask again
        *why = QStringLiteral("kept:   %1\nserver: %2").arg(mine, before);
        return mine == before;
    }
    void expectAgreesWithTheServer(const char* after)
    {
        QString why;
        EXPECT_TRUE(XDesktop::waitFor([&] { return agreesWithTheServer(&why); })) << after << "\n" << why.toStdString();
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

    // A change to one window reads that window only (tried again while the window
    // manager still changes things of its own).
    int renames = 0;
    QString title;
    EXPECT_TRUE(XDesktop::waitFor([&] {
        kept.settle();
        kept.list();
        const auto before = kept.reads();
        title = QStringLiteral("renamed %1").arg(++renames);
        const QByteArray bytes = title.toUtf8();
        xcb_change_property(desk->x().xcb(), XCB_PROP_MODE_REPLACE, terms[0].window, desk->x().ewmh()->_NET_WM_NAME,
                            desk->x().ewmh()->UTF8_STRING, 8, std::uint32_t(bytes.size()), bytes.constData());
        kept.settle();
        const auto list = kept.list();
        const auto after = kept.reads();
        EXPECT_TRUE(find(list, terms[0].window) && find(list, terms[0].window)->name == title) << "at once";
        return after.windows == before.windows + 1 && after.root == before.root;
    }));
    desk->closeAll();
}

// Each change made between two presses shows at the second, exactly as a read from
// the server would show it.
// While the loop runs, what a change's notices left stale is read back once they are
// quiet: a press after a switch or a retitle then asks the server nothing.
TEST(X11ClientCache, ChangesAreReadBackBeforeTheNextPress)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto terms = desk->startTerminals({QStringLiteral("idle-a"), QStringLiteral("idle-b")});
    ASSERT_EQ(terms.size(), 2u);
    KeptList kept(*desk);
    XConnection& mine = *kept.x;
    // Requests a press's read of the windows sends, between two markers of our own.
    const auto requestsOfAPress = [&] {
        const xcb_get_input_focus_cookie_t before = xcb_get_input_focus(mine.xcb());
        X11Clients::read(mine, X11Clients::desktopState(mine).stacking);
        const xcb_get_input_focus_cookie_t after = xcb_get_input_focus(mine.xcb());
        xcb_discard_reply(mine.xcb(), before.sequence);
        xcb_discard_reply(mine.xcb(), after.sequence);
        return after.sequence - before.sequence - 1;
    };
    kept.settle();
    requestsOfAPress();
    // Quiet once the window manager is done with the new windows.
    ASSERT_TRUE(XDesktop::waitFor([&] { return requestsOfAPress() == 0; }));

    XConnection& x = desk->x();
    const auto before = kept.reads();
    const QByteArray title("retitled while idle");
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, terms[0].window, x.ewmh()->_NET_WM_NAME, x.ewmh()->UTF8_STRING,
                        8, std::uint32_t(title.size()), title.constData());
    x.sendRootMessage(terms[0].window, x.ewmh()->_NET_ACTIVE_WINDOW, 2, XCB_CURRENT_TIME, 0);
    // Nothing here reads: only the loop's own read back moves the counts.
    EXPECT_TRUE(XDesktop::waitFor([&] {
        const auto now = kept.reads();
        return now.windows > before.windows && now.root > before.root
               && X11Clients::desktopState(x).activeWindow == terms[0].window;
    })) << "the changes were not read back while the loop ran";
    EXPECT_TRUE(XDesktop::waitFor([&] { return requestsOfAPress() == 0; }, 1)) << requestsOfAPress();
    const auto windows = X11Clients::read(mine, {terms[0].window});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows.front().name, QString::fromUtf8(title));
}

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

    // A move of the frame (the window manager makes it when it gets to the request).
    const xcb_window_t frame = desk->frameOf(terms[0].window);
    const std::uint32_t place[] = {333, 222};
    xcb_configure_window(x.xcb(), frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_flush(x.xcb());
    ASSERT_TRUE(XDesktop::waitFor([&] { return desk->geometryInRoot(frame).origin == Point{333, 222}; }));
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

// The overlay's windows convert through the monitors a kept connection follows: read
// from the server once, then only after a RandR change, which the next conversion shows.
TEST(X11ClientCache, WindowsConvertFromKeptMonitorsThatFollowEachChange)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    x->keepClientsCurrent();
    struct Restore {
        XDesktop& desk;
        ~Restore()
        {
            QtScreenCoordinates::followMonitorsOf(nullptr);
            desk.run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("upper")});
        }
    } restore{*desk};
    QtScreenCoordinates::followMonitorsOf(x);
    const auto monitorReads = [&] { return x->clientCache()->serverReads().monitors; };

    const Rect bottomLeft(0, 0, 100, 50);
    EXPECT_EQ(QtScreenCoordinates::toQt(bottomLeft), QRect(0, XDesktop::height - 50, 100, 50));
    const quint64 reads = monitorReads();
    for (int i = 0; i < 3; ++i) {
        x->dispatchPending();
        EXPECT_EQ(QtScreenCoordinates::mainDisplayHeight(), XDesktop::height);
        EXPECT_EQ(QtScreenCoordinates::fromQt(QPointF(10, 20)), (Point{10, XDesktop::height - 20.0}));
    }
    EXPECT_EQ(monitorReads(), reads) << "nothing changed";

    // The output's monitor becomes the upper half of the screen.
    ASSERT_EQ(desk->run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("upper"),
                                                   QStringLiteral("1440/380x450/119+0+0"), QStringLiteral("screen")}),
              0);
    EXPECT_TRUE(XDesktop::waitFor([&] {
        x->dispatchPending();
        return QtScreenCoordinates::mainDisplayHeight() == 450;
    })) << QtScreenCoordinates::mainDisplayHeight();
    EXPECT_EQ(QtScreenCoordinates::toQt(bottomLeft), QRect(0, 400, 100, 50));
    const quint64 afterChange = monitorReads();
    EXPECT_GT(afterChange, reads);
    QtScreenCoordinates::toQt(bottomLeft);
    EXPECT_EQ(monitorReads(), afterChange);

    desk->run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("upper")});
    EXPECT_TRUE(XDesktop::waitFor([&] {
        x->dispatchPending();
        return QtScreenCoordinates::mainDisplayHeight() == XDesktop::height;
    })) << QtScreenCoordinates::mainDisplayHeight();

    // Once the connection is gone, Qt's display is asked (here offscreen: its screen).
    QtScreenCoordinates::followMonitorsOf(x);
    x.reset();
    EXPECT_EQ(QtScreenCoordinates::mainDisplayHeight(), QGuiApplication::primaryScreen()->geometry().height());
}

// A compositing manager's arrival and departure show without asking the server at
// every paint.
TEST(X11CompositorPresence, FollowsTheManagerSelectionAndAsksOnlyAfterAChange)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto x = XConnection::open(desk->display());
    ASSERT_TRUE(x);
    X11CompositorPresence presence(x);
    EXPECT_FALSE(presence.present());
    EXPECT_FALSE(presence.present());
    EXPECT_EQ(presence.serverReads(), 1u);

    // A manager of our own: another client takes the selection.
    auto manager = XConnection::open(desk->display());
    ASSERT_TRUE(manager);
    const xcb_window_t owner = xcb_generate_id(manager->xcb());
    xcb_create_window(manager->xcb(), XCB_COPY_FROM_PARENT, owner, manager->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection =
        manager->atom(QStringLiteral("_NET_WM_CM_S%1").arg(manager->screenNumber()).toLatin1().constData());
    xcb_set_selection_owner(manager->xcb(), owner, selection, XCB_CURRENT_TIME);
    roundTrip(*manager);
    EXPECT_TRUE(XDesktop::waitFor([&] {
        x->dispatchPending();
        return presence.present();
    }));
    const quint64 reads = presence.serverReads();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(presence.present());
    EXPECT_EQ(presence.serverReads(), reads);

    // It ends: the selection goes with its client.
    manager.reset();
    EXPECT_TRUE(XDesktop::waitFor([&] {
        x->dispatchPending();
        return !presence.present();
    }));
}

} // namespace
} // namespace ambrellis
