#include "browsers/ActivationService.h"
#include "browsers/BrowserTabAlertService.h"
#include "browsers/BrowserTabService.h"
#include "platform/linux/atspi/AtspiScriptResponder.h"
#include "platform/linux/system/ProcProcessTable.h"
#include "platform/linux/x11/X11WindowElements.h"
#include "platform/linux/x11/X11Requests.h"
#include "platform/linux/x11/X11WindowServer.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/linux/system/XdgApplicationSource.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"
#include "windows/WindowRegistry.h"

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <sys/wait.h>

#include <gtest/gtest.h>

// Windows as real desktops have them: on other desktops, from clients that name no
// process, with titles in compound text.

namespace ambrellis {
namespace {

using test::XDesktop;

struct Services {
    explicit Services(XDesktop& desk) : Services(desk.connection()) {}
    explicit Services(const std::shared_ptr<XConnection>& x)
        : server(x), accessibility(x), installed(std::make_shared<XdgApplicationSource>(
                                           QStringList{empty.path()}, QStringLiteral("C"), QStringList{})),
          workspace(x, installed, processes), registry(server, accessibility, workspace), tabs(scripting, workspace),
          tabStrips(accessibility, workspace), activation(registry, tabs, tabStrips, workspace, scheduler)
    {}
    QTemporaryDir empty;
    X11WindowServer server;
    X11WindowElements accessibility;
    std::shared_ptr<XdgApplicationSource> installed;
    ProcProcessTable processes;
    X11Workspace workspace;
    WindowRegistry registry;
    AtspiScriptResponder scripting;
    BrowserTabService tabs;
    BrowserTabAlertService tabStrips;
    MainThreadScheduler scheduler;
    ActivationService activation;
};

std::optional<WindowEntry> cardFor(const std::vector<WindowEntry>& cards, xcb_window_t window)
{
    for (const auto& c : cards) {
        if (c.windowID == window)
            return c;
    }
    return std::nullopt;
}

bool isViewable(XConnection& x, xcb_window_t window)
{
    auto a = xreply(xcb_get_window_attributes_reply(x.xcb(), xcb_get_window_attributes(x.xcb(), window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<std::uint32_t> desktopOf(XConnection& x, xcb_window_t window)
{
    auto w = X11Clients::readOne(x, window);
    return w ? w->desktop : std::nullopt;
}

// fvwm3's desktop of several pages side by side; null with the reason when there is
// none here.
XDesktop* desktopOfPages(QString* whyNot)
{
    XDesktop* desk = XDesktop::sharedWith(QStringLiteral("fvwm3"), whyNot);
    if (desk && !(X11Clients::desktopStateFromServer(desk->x()).desktopSize.width > double(XDesktop::width))) {
        *whyNot = QStringLiteral("fvwm3's configuration here has a desktop of one page");
        return nullptr;
    }
    return desk;
}

// Moves `window` to the page right of the first, where the server must show it, and
// reads it there; nothing when it never got there.
std::optional<X11ClientWindow> moveToTheNextPage(XConnection& x, xcb_window_t window)
{
    X11Requests::moveResize(x, window, Point{double(XDesktop::width) + 100, 100}, std::nullopt);
    std::optional<X11ClientWindow> moved;
    if (!XDesktop::waitFor([&] {
            moved = X11Clients::readOne(x, window);
            return moved && moved->frame.minX() >= double(XDesktop::width);
        }))
        return std::nullopt;
    return moved;
}

// An application with a window here and one on the second desktop: choosing the
// card of the one away shows the second desktop with exactly that window active.
// Under a window manager that keeps the other desktops' windows mapped, the one away
// and its frame are seen to stay mapped.
void choosesTheWindowOnAnotherDesktop(XDesktop& desk, bool keepsOthersMapped = false)
{
    XConnection& x = desk.x();
    auto windows = desk.startTwoWindowClient(QStringLiteral("here"), QStringLiteral("away"));
    ASSERT_TRUE(windows);
    const xcb_window_t here = windows->first.window, away = windows->second;
    desk.moveToDesktop(away, 1);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        x.dispatchPending();
        return desktopOf(x, away) == std::optional<std::uint32_t>(1);
    }));
    X11Requests::activate(x, here);
    ASSERT_TRUE(XDesktop::waitFor([&] {
        x.dispatchPending();
        return X11Clients::desktopState(x).activeWindow == here;
    }));
    // Mapped once the window manager has taken it in (mutter maps a new frame only
    // after its first paint).
    if (keepsOthersMapped) {
        ASSERT_TRUE(XDesktop::waitFor([&] { return isViewable(x, away) && isViewable(x, desk.frameOf(away)); }, 5));
    }

    // Never seen on this desktop: the registry knows it from the window list alone.
    Services s(desk);
    const auto card = cardFor(s.registry.enumerate(std::nullopt, 1.0), away);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isOnActiveSpace);
    EXPECT_EQ(card->title, QStringLiteral("away"));
    s.activation.activate(*card, true, DisplayLayout{}, std::nullopt);
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            x.dispatchPending();
            const X11DesktopState state = X11Clients::desktopState(x);
            return state.currentDesktop == std::optional<std::uint32_t>(1) && state.activeWindow == away;
        },
        5))
        << "desktop " << X11Clients::desktopState(x).currentDesktop.value_or(99) << ", active 0x" << std::hex
        << X11Clients::desktopState(x).activeWindow;
    desk.switchToDesktop(0);
    XDesktop::waitFor([&] { return X11Clients::desktopState(x).currentDesktop == std::optional<std::uint32_t>(0); });
    desk.closeAll();
}

// On desktops of their own: switching desktops moves the focus of the shared one.
TEST(X11Desktops, ChoosingAWindowOnAnotherDesktopShowsItThere)
{
    QString why;
    XDesktop* desk = XDesktop::sharedWith(QStringLiteral("openbox"), &why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    choosesTheWindowOnAnotherDesktop(*desk);
}

TEST(X11Desktops, ChoosingAWindowOnAnotherDesktopShowsItThereUnderFluxbox)
{
    QString why;
    XDesktop* desk = XDesktop::sharedWith(QStringLiteral("fluxbox"), &why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    choosesTheWindowOnAnotherDesktop(*desk);
}

// Mutter keeps the windows of other workspaces mapped (iconic by WM_STATE) and
// composites them away.
TEST(X11Desktops, ChoosingAWindowOnAnotherDesktopShowsItThereUnderMutter)
{
    QString why;
    XDesktop* desk = XDesktop::sharedWith(QStringLiteral("mutter"), &why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    choosesTheWindowOnAnotherDesktop(*desk, true);
}

// fvwm3 shows a desktop larger than the screen a page (viewport) at a time and keeps
// the windows of the other pages mapped, off the screen. Such a window is elsewhere
// for the user: choosing its card shows its page, with the window where it was there.
TEST(X11Desktops, ChoosingAWindowOnAnotherViewportShowsItsViewport)
{
    QString why;
    XDesktop* desk = desktopOfPages(&why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    XConnection& x = desk->x();
    const Size screen{double(XDesktop::width), double(XDesktop::height)};
    auto windows = desk->startTwoWindowClient(QStringLiteral("here"), QStringLiteral("away"));
    ASSERT_TRUE(windows);
    const xcb_window_t here = windows->first.window, away = windows->second;
    const std::optional<X11ClientWindow> moved = moveToTheNextPage(x, away);
    ASSERT_TRUE(moved);
    X11Requests::activate(x, here);
    ASSERT_TRUE(XDesktop::waitFor([&] { return X11Clients::desktopState(x).activeWindow == here; }));
    ASSERT_EQ(X11Clients::desktopState(x).viewport.value_or(Point{}), Point{});
    ASSERT_TRUE(isViewable(x, away));
    ASSERT_TRUE(isViewable(x, desk->frameOf(away)));

    Services s(*desk);
    const auto card = cardFor(s.registry.enumerate(std::nullopt, 1.0), away);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isOnActiveSpace);
    EXPECT_EQ(card->title, QStringLiteral("away"));
    // As the program chooses: with the display the user looks at, where a window
    // found on no display is brought.
    const Rect bounds(0, 0, screen.width, screen.height);
    const DisplayInfo display{1, bounds, false, QString(), bounds};
    s.activation.activate(*card, true, DisplayLayout{{display}}, display);
    std::optional<X11ClientWindow> shown;
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            shown = X11Clients::readOne(x, away);
            const X11DesktopState state = X11Clients::desktopState(x);
            return state.viewport == std::optional<Point>(Point{screen.width, 0}) && state.activeWindow == away && shown
                   && shown->frame.origin == moved->frame.origin - Point{screen.width, 0};
        },
        5))
        << "viewport " << X11Clients::desktopState(x).viewport.value_or(Point{-1, -1}).x << ", active 0x" << std::hex
        << X11Clients::desktopState(x).activeWindow << std::dec << ", window at "
        << (shown ? shown->frame.minX() : -1.0);
    X11Requests::setViewport(x, Point{});
    desk->closeAll();
}

// A browser's own listing of its windows must place one on another page where its card
// is, or the two are never matched.
TEST(X11Desktops, ABrowserWindowOnAnotherViewportIsListedWhereItsCardIs)
{
    QString why;
    XDesktop* desk = desktopOfPages(&why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    XConnection& x = desk->x();
    // Its window class alone makes it the browser.
    const auto browser = desk->startClient(
        QStringLiteral("xterm"),
        {QStringLiteral("-class"), QStringLiteral("chromium"), QStringLiteral("-title"), QStringLiteral("away")},
        QStringLiteral("chromium"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(moveToTheNextPage(x, browser->window));
    ASSERT_EQ(X11Clients::desktopState(x).viewport.value_or(Point{}), Point{});

    Services s(*desk);
    const auto card = cardFor(s.registry.enumerate(std::nullopt, 1.0), browser->window);
    ASSERT_TRUE(card);
    ASSERT_FALSE(card->isOnActiveSpace);
    auto workspace = std::make_shared<X11Workspace>(desk->connection(), s.installed, s.processes);
    AtspiScriptResponder scripting(desk->connection(), workspace, std::make_shared<AtspiTabStrips>());
    BrowserTabService tabs(scripting, s.workspace);
    std::optional<ScriptedBrowserWindow> listed;
    for (const ScriptedBrowserWindow& w : tabs.windows(true).result()) {
        if (w.identifier == std::int64_t(browser->window))
            listed = w;
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->frame, card->frame);
    desk->closeAll();
}

// A window manager that keeps the windows of other desktops mapped (as compositing
// ones with viewports do), played by the test on a bare server: it answers desktop
// switches and activations by setting the root's properties, and never unmaps.
class MappingWindowManager {
public:
    explicit MappingWindowManager(std::shared_ptr<XConnection> wm) : wm_(std::move(wm)) {}
    ~MappingWindowManager()
    {
        if (token_)
            wm_->unsubscribe(token_);
    }

    void manage(const std::vector<std::pair<xcb_window_t, std::uint32_t>>& windows)
    {
        xcb_connection_t* c = wm_->xcb();
        xcb_ewmh_connection_t* e = wm_->ewmh();
        const xcb_window_t check = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, check, wm_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        setWindow(check, e->_NET_SUPPORTING_WM_CHECK, {check});
        setWindow(wm_->root(), e->_NET_SUPPORTING_WM_CHECK, {check});
        std::vector<xcb_window_t> list;
        for (const auto& [window, desktop] : windows) {
            list.push_back(window);
            setCardinal(window, e->_NET_WM_DESKTOP, desktop);
        }
        setWindow(wm_->root(), e->_NET_CLIENT_LIST, list);
        setWindow(wm_->root(), e->_NET_CLIENT_LIST_STACKING, list);
        setCardinal(wm_->root(), e->_NET_NUMBER_OF_DESKTOPS, 2);
        setCardinal(wm_->root(), e->_NET_CURRENT_DESKTOP, 0);
        setWindow(wm_->root(), e->_NET_ACTIVE_WINDOW, {list.front()});
        // Client messages to the root reach a client selecting substructure events.
        token_ = wm_->subscribe([this](const xcb_generic_event_t& event) {
            if ((event.response_type & ~0x80) != XCB_CLIENT_MESSAGE)
                return;
            xcb_ewmh_connection_t* names = wm_->ewmh();
            const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (m.type == names->_NET_CURRENT_DESKTOP)
                setCardinal(wm_->root(), names->_NET_CURRENT_DESKTOP, m.data.data32[0]);
            else if (m.type == names->_NET_ACTIVE_WINDOW)
                setWindow(wm_->root(), names->_NET_ACTIVE_WINDOW, {m.window});
        });
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, wm_->root(), XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    // Answers the requests that arrived.
    void serve()
    {
        wm_->dispatchPending();
        wm_->flush();
    }

private:
    void setWindow(xcb_window_t on, xcb_atom_t property, const std::vector<xcb_window_t>& values)
    {
        xcb_change_property(wm_->xcb(), XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_WINDOW, 32,
                            std::uint32_t(values.size()), values.data());
    }
    void setCardinal(xcb_window_t on, xcb_atom_t property, std::uint32_t value)
    {
        xcb_change_property(wm_->xcb(), XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_CARDINAL, 32, 1, &value);
    }

    std::shared_ptr<XConnection> wm_;
    XConnection::Token token_ = 0;
};

TEST(X11Desktops, ChoosingAMappedWindowOnAnotherDesktopShowsItThere)
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
    if (!xvfb.waitForStarted(5000))
        GTEST_SKIP() << "Xvfb is not installed";
    QByteArray number;
    ASSERT_TRUE(XDesktop::waitFor(
        [&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n');
        },
        20));
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    const auto wm = XConnection::open(display, 5);
    const auto application = XConnection::open(display, 5);
    const auto ours = XConnection::open(display, 5);
    ASSERT_TRUE(wm && application && ours);

    // Two windows of one process (a process of their own: the switcher leaves out its
    // own), both mapped; the second is on desktop 2.
    QProcess owner;
    owner.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(owner.waitForStarted(5000));
    xcb_connection_t* c = application->xcb();
    std::vector<xcb_window_t> windows;
    for (const char* title : {"here", "away"}) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, application->root(), 10, 10, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(std::strlen(title)), title);
        static const char windowClass[] = "mapped\0Mapped";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                            windowClass);
        const std::uint32_t pid = std::uint32_t(owner.processId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, application->ewmh()->_NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    MappingWindowManager manager(wm);
    manager.manage({{windows[0], 0}, {windows[1], 1}});
    const xcb_window_t away = windows[1];

    Services s(ours);
    const auto cards = s.registry.enumerate(std::nullopt, 1.0);
    const auto card = cardFor(cards, away);
    ASSERT_TRUE(card) << cards.size() << " cards";
    EXPECT_FALSE(card->isOnActiveSpace);
    EXPECT_EQ(card->title, QStringLiteral("away"));
    s.activation.activate(*card, true, DisplayLayout{}, std::nullopt);
    EXPECT_TRUE(XDesktop::waitFor(
        [&] {
            manager.serve();
            const X11DesktopState state = X11Clients::desktopStateFromServer(*ours);
            return state.currentDesktop == std::optional<std::uint32_t>(1) && state.activeWindow == away;
        },
        5))
        << "desktop " << X11Clients::desktopStateFromServer(*ours).currentDesktop.value_or(99) << ", active 0x"
        << std::hex << X11Clients::desktopStateFromServer(*ours).activeWindow;
    owner.kill();
    owner.waitForFinished(2000);
}

// Xt clients set no _NET_WM_PID; the server still knows their process.
TEST(X11Desktops, WindowsThatNameNoProcessAreCardsOfTheirClient)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    struct Client {
        QString program, windowClass;
    };
    const std::vector<Client> clients = {{QStringLiteral("xcalc"), QStringLiteral("XCalc")},
                                         {QStringLiteral("xeyes"), QStringLiteral("XEyes")},
                                         {QStringLiteral("xmessage"), QStringLiteral("Xmessage")}};
    std::vector<XDesktop::Terminal> started;
    for (const Client& c : clients) {
        const QStringList arguments =
            c.program == QLatin1String("xmessage") ? QStringList{QStringLiteral("hello")} : QStringList{};
        auto t = desk->startClient(c.program, arguments, c.windowClass);
        if (!t)
            GTEST_SKIP() << c.program.toStdString() << " did not start (x11-apps)";
        started.push_back(*t);
    }
    Services s(*desk);
    const auto cards = s.registry.enumerate(std::nullopt, 1.0);
    for (std::size_t i = 0; i < started.size(); ++i) {
        SCOPED_TRACE(clients[i].program.toStdString());
        const auto card = cardFor(cards, started[i].window);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->processID, started[i].pid);
        EXPECT_EQ(card->applicationName, clients[i].program);
    }
    desk->closeAll();
}

// A client connected over TCP is not local: it names no process and the server knows
// none, as for a client on another machine. Its windows are cards of the application
// its class names, one application for both such xcalcs, while a local xcalc stays
// with its process; choosing a card activates exactly that window, and closing one
// ends only its client, by itself, through WM_DELETE_WINDOW.
TEST(X11Desktops, WindowsOfClientsWithoutAProcessAreCardsOfTheirClass)
{
    QString why;
    XDesktop* desk = XDesktop::sharedListeningOnTcp(&why);
    if (!desk)
        GTEST_SKIP() << why.toStdString();
    XConnection& x = desk->x();
    const QString xcalc = QStringLiteral("xcalc"), cls = QStringLiteral("XCalc");
    const auto first = desk->startRemoteClient(xcalc, {}, cls);
    const auto second = desk->startRemoteClient(xcalc, {}, cls);
    const auto local = desk->startClient(xcalc, {}, cls);
    if (!first || !second || !local)
        GTEST_SKIP() << "xcalc did not start over TCP and locally (x11-apps)";

    // The fixture: none sets _NET_WM_PID, and the server knows the local client's process only.
    for (const xcb_window_t w : {first->window, second->window, local->window}) {
        auto r = xreply(xcb_get_property_reply(
            x.xcb(), xcb_get_property(x.xcb(), 0, w, x.ewmh()->_NET_WM_PID, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        ASSERT_TRUE(r && r->type == XCB_ATOM_NONE) << std::hex << w;
    }
    const auto read = X11Clients::readFromServer(x, {first->window, second->window, local->window});
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(read[0].pid, std::nullopt);
    ASSERT_EQ(read[1].pid, std::nullopt);
    ASSERT_EQ(read[2].pid, std::optional<ProcessID>(local->pid));

    test::LogCapture log;
    Services s(desk->connection());
    const auto cards = s.registry.enumerate(std::nullopt, 1.0);
    const auto a = cardFor(cards, first->window), b = cardFor(cards, second->window),
               mine = cardFor(cards, local->window);
    ASSERT_TRUE(a && b && mine);
    EXPECT_EQ(a->processID, ProcessKey::forWindowClass(cls));
    EXPECT_EQ(b->processID, a->processID);
    EXPECT_EQ(a->applicationName, cls);
    EXPECT_EQ(mine->processID, local->pid);
    EXPECT_EQ(mine->applicationName, xcalc);
    const auto app = s.workspace.runningApplication(a->processID);
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->hasProcess());

    auto active = [&] {
        x.dispatchPending();
        return X11Clients::desktopStateFromServer(x).activeWindow;
    };
    // Activating the application by its key is refused: its topmost window is not
    // the one the user chose.
    X11Requests::activate(x, second->window);
    ASSERT_TRUE(XDesktop::waitFor([&] { return active() == second->window; }, 5));
    EXPECT_FALSE(s.workspace.activateApplication(a->processID));
    EXPECT_FALSE(s.workspace.unhideApplication(a->processID));
    EXPECT_TRUE(log.contains(QStringLiteral("application %1 has no process").arg(a->processID)));

    // Choosing the card behind raises exactly it, and nothing takes the focus after.
    EXPECT_EQ(s.activation.activate(*a, true, DisplayLayout{}, std::nullopt), ActivationService::Outcome::success(true));
    EXPECT_TRUE(XDesktop::waitFor([&] { return active() == first->window; }, 5)) << std::hex << active();
    EXPECT_FALSE(XDesktop::waitFor([&] { return active() != first->window; }, 0.5)) << std::hex << active();

    // Closing one window: its client ends by itself with status 0 (not by a signal,
    // nor by the server dropping its connection); the others live on.
    EXPECT_EQ(s.activation.close(*b, true), std::nullopt);
    const std::optional<int> status = desk->waitForExit(*second);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(::kill(first->pid, 0), 0);
    EXPECT_EQ(::kill(local->pid, 0), 0);
    const auto left = desk->clientList();
    EXPECT_NE(std::find(left.begin(), left.end(), first->window), left.end());
    desk->closeAll();
}

TEST(X11Desktops, TitlesAreDecodedByTheirType)
{
    AMBRELLIS_REQUIRE_X_DESKTOP(desk);
    auto t = desk->startClient(QStringLiteral("xeyes"), {}, QStringLiteral("XEyes"));
    if (!t)
        GTEST_SKIP() << "xeyes did not start (x11-apps)";
    XConnection& x = desk->x();
    X11WindowServer server(desk->connection());
    auto title = [&]() -> QString {
        for (const auto& w : server.windowList(0).value_or(std::vector<WindowServerWindow>{})) {
            if (w.number == t->window)
                return w.name.value_or(QString());
        }
        return {};
    };
    struct Case {
        const char* type;
        QByteArray bytes;
        QString expected;
    };
    const std::vector<Case> cases = {
        // As xterm sets a Japanese title: JIS X 0208 in GL between ASCII.
        {"COMPOUND_TEXT", QByteArray("ab \x1b$(BF|K\\\x1b(B cd"), QString::fromUtf8("ab 日本 cd")},
        // Greek in GR, then a UTF-8 segment.
        {"COMPOUND_TEXT", QByteArray("\x1b-F\xc1\xe8\xde\xed\xe1 \x1b%G\xe2\x82\xac\x1b%@!"),
         QString::fromUtf8("Αθήνα €!")},
        {"STRING", QByteArray("caf\xe9"), QString::fromUtf8("café")},
        {"UTF8_STRING", QByteArray("caf\xc3\xa9"), QString::fromUtf8("café")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, t->window, XCB_ATOM_WM_NAME, x.atom(c.type), 8,
                            std::uint32_t(c.bytes.size()), c.bytes.constData());
        x.flush();
        EXPECT_TRUE(XDesktop::waitFor([&] { return title() == c.expected; }, 5)) << title().toStdString();
    }
    // Without a name, the icon name.
    xcb_delete_property(x.xcb(), t->window, XCB_ATOM_WM_NAME);
    const QByteArray icon("\x1b$)A\xd6\xd0\xce\xc4");
    xcb_change_property(x.xcb(), XCB_PROP_MODE_REPLACE, t->window, XCB_ATOM_WM_ICON_NAME, x.atom("COMPOUND_TEXT"), 8,
                        std::uint32_t(icon.size()), icon.constData());
    x.flush();
    EXPECT_TRUE(XDesktop::waitFor([&] { return title() == QString::fromUtf8("中文"); }, 5)) << title().toStdString();
    desk->closeAll();
}

} // namespace
} // namespace ambrellis
