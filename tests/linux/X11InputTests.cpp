#include "platform/ClickMonitorSet.h"
#include "platform/linux/x11/KeyCodeTable.h"
#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Input.h"
#include "platform/linux/x11/X11InputTaps.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/XDesktop.h"
#include "triggers/HotKeyMonitor.h"
#include "triggers/TriggerTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ambrellis {
namespace {

using test::LogCapture;
using test::RecordingDelegate;
using test::XDesktop;

// X keycodes of the default (evdev, US) keymap the tests type on.
constexpr std::uint8_t kControl = 37, kAlt = 64, kShift = 50, kSpace = 65, kA = 38, kB = 56, kEscape = 9, kReturn = 36,
                       kLeft = 113;

// What a plain client (the test's own connection) receives: button and key presses
// on a window of its own, or everything while it grabs the keyboard.
struct Watcher {
    XConnection& x;
    XConnection::Token token = 0;
    xcb_window_t window = 0;
    std::vector<std::pair<std::uint8_t, bool>> buttons;              // X button, pressed
    std::vector<std::tuple<std::uint8_t, bool, std::uint16_t>> keys; // keycode, pressed, state

    explicit Watcher(XConnection& connection) : x(connection)
    {
        token = x.subscribe([this](const xcb_generic_event_t& e) {
            const std::uint8_t type = e.response_type & 0x7f;
            if ((type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE)
                && reinterpret_cast<const xcb_button_press_event_t&>(e).event == window)
                buttons.emplace_back(reinterpret_cast<const xcb_button_press_event_t&>(e).detail,
                                     type == XCB_BUTTON_PRESS);
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto& k = reinterpret_cast<const xcb_key_press_event_t&>(e);
                keys.emplace_back(k.detail, type == XCB_KEY_PRESS, k.state);
            }
        });
    }
    ~Watcher()
    {
        x.unsubscribe(token);
        if (window)
            xcb_destroy_window(x.xcb(), window);
        x.flush();
    }

    // An unmanaged window at the top-left of the screen that listens for presses.
    void makeWindow()
    {
        window = xcb_generate_id(x.xcb());
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(x.xcb(), XCB_COPY_FROM_PARENT, window, x.root(), 50, 50, 300, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(x.xcb(), window);
        free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
    }
};

void warp(XConnection& x, int rootX, int rootY)
{
    xcb_warp_pointer(x.xcb(), XCB_NONE, x.root(), 0, 0, 0, 0, std::int16_t(rootX), std::int16_t(rootY));
    free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

// `delayMs` holds the event that long in the server, so its timestamp is that much later.
void fake(XConnection& x, std::uint8_t type, std::uint8_t detail, std::uint32_t delayMs = 0)
{
    xcb_test_fake_input(x.xcb(), type, detail, delayMs, XCB_NONE, 0, 0, 0);
    // A round trip, so the server has handled it before the test looks.
    free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}
void pressButton(XConnection& x, std::uint8_t b, bool down, std::uint32_t delayMs = 0)
{
    fake(x, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b, delayMs);
}
void pressKey(XConnection& x, std::uint8_t k, bool down, std::uint32_t delayMs = 0)
{
    fake(x, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, k, delayMs);
}

// The seconds of a "release 0.123" report; -1 when the report is another.
double releasedAfter(const QString& report)
{
    if (!report.startsWith(QLatin1String("release ")))
        return -1;
    return report.mid(8).toDouble();
}
void tapKey(XConnection& x, std::uint8_t k)
{
    pressKey(x, k, true);
    pressKey(x, k, false);
}

// The program's side: its own connection, the input services over it and a trigger
// monitor on a manual clock, reporting to a recording delegate.
class X11InputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        desk = XDesktop::shared(&why);
        if (!desk)
            GTEST_SKIP() << why.toStdString();
        connection = XConnection::open(desk->display(), 5);
        ASSERT_TRUE(connection);
        input = X11Input::create(connection);
        ASSERT_TRUE(input);
        ASSERT_TRUE(input->hasRawEvents());
        taps = std::make_unique<X11InputTaps>(input);
        hid = std::make_unique<X11HidDevices>(input);
        monitor = std::make_unique<TriggerMonitor>(*taps, *hid, clock, scheduler);
        monitor->setDelegate(delegate);
        monitor->setKeyboardShortcut(HotKeyShortcut::defaultShortcut());
    }
    void TearDown() override
    {
        monitor.reset();
        if (connection)
            connection->flush();
        // The pointer goes back out of the way of the windows later tests start.
        if (desk)
            warp(desk->x(), XDesktop::width - 1, XDesktop::height - 1);
    }

    // Lets both connections and the main loop run until the condition holds.
    bool pump(const std::function<bool()>& condition, double seconds = 5)
    {
        return XDesktop::waitFor(
            [&] {
                connection->dispatchPending();
                desk->x().dispatchPending();
                scheduler.runDue();
                return condition();
            },
            seconds);
    }
    // Settles what is in flight (a round trip on each side) and answers the reports.
    QStringList settle()
    {
        free(xcb_get_input_focus_reply(connection->xcb(), xcb_get_input_focus(connection->xcb()), nullptr));
        pump([] { return false; }, 0.15);
        return delegate->take();
    }

    XDesktop* desk = nullptr;
    std::shared_ptr<XConnection> connection;
    std::shared_ptr<X11Input> input;
    std::unique_ptr<X11InputTaps> taps;
    std::unique_ptr<X11HidDevices> hid;
    LogCapture logs;
    ManualClock clock;
    ManualScheduler scheduler{&clock};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<TriggerMonitor> monitor;
};

// MARK: - The trigger button

TEST_F(X11InputFixture, TriggerButtonIsReportedOnceAndKeptFromTheWindowUnderThePointer)
{
    Watcher watcher(desk->x());
    watcher.makeWindow();
    warp(desk->x(), 150, 150);
    ASSERT_TRUE(monitor->install());
    EXPECT_EQ(monitor->activeTapLocation(), InputTapLocation::hid);

    // The middle button (X button 2) is the trigger: one press, one release with the
    // held time, both through the grab and the raw events, reported once.
    pressButton(desk->x(), 2, true);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 1; })) << settle().join(QLatin1Char('|')).toStdString();
    pressButton(desk->x(), 2, false, 250);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 2; }));
    const QStringList held = settle();
    ASSERT_EQ(held.size(), 2) << held.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(held[0], QStringLiteral("press mouse"));
    EXPECT_GE(releasedAfter(held[1]), 0.25) << held[1].toStdString();
    EXPECT_LT(releasedAfter(held[1]), 0.4) << held[1].toStdString();
    EXPECT_TRUE(watcher.buttons.empty());

    // Another button passes to the window; the monitor says nothing of it.
    pressButton(desk->x(), 8, true);
    pressButton(desk->x(), 8, false);
    ASSERT_TRUE(pump([&] { return watcher.buttons.size() >= 2; }));
    EXPECT_EQ(watcher.buttons, (std::vector<std::pair<std::uint8_t, bool>>{{8, true}, {8, false}}));
    EXPECT_TRUE(settle().isEmpty());

    // The grab follows the trigger button: button 3 (X button 8) is kept now, and
    // the middle button reaches the window.
    watcher.buttons.clear();
    monitor->setTriggerButton(TriggerButton{3});
    pressButton(desk->x(), 8, true);
    pressButton(desk->x(), 8, false);
    pressButton(desk->x(), 2, true);
    pressButton(desk->x(), 2, false);
    ASSERT_TRUE(pump([&] { return watcher.buttons.size() >= 2; }))
        << watcher.buttons.size() << " " << delegate->calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(watcher.buttons, (std::vector<std::pair<std::uint8_t, bool>>{{2, true}, {2, false}}));
    const QStringList quick = settle();
    ASSERT_EQ(quick.size(), 2) << quick.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(quick[0], QStringLiteral("press mouse"));
    EXPECT_GE(releasedAfter(quick[1]), 0);
    EXPECT_LT(releasedAfter(quick[1]), 0.1) << quick[1].toStdString();

    // Uninstalled, the button is the window's again.
    watcher.buttons.clear();
    monitor->uninstall();
    pressButton(desk->x(), 8, true);
    pressButton(desk->x(), 8, false);
    ASSERT_TRUE(pump([&] { return watcher.buttons.size() >= 2; }));
    EXPECT_TRUE(settle().isEmpty());
}

// A busy main loop handles the press and the release late; the server's times of
// the events still tell a tap from a hold, for the button and the shortcut alike.
TEST_F(X11InputFixture, HeldTimesAreTheServersEventTimes)
{
    warp(desk->x(), XDesktop::width - 1, XDesktop::height - 1);
    ASSERT_TRUE(monitor->install());
    pressButton(desk->x(), 2, true);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 1; }));
    // Busy for a second before the release, queued meanwhile, is read.
    pressButton(desk->x(), 2, false);
    clock.advance(1.0);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 2; }));
    QStringList calls = settle();
    ASSERT_EQ(calls.size(), 2) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_GE(releasedAfter(calls[1]), 0);
    EXPECT_LT(releasedAfter(calls[1]), 0.2) << calls[1].toStdString();
}

TEST_F(X11InputFixture, AGrabAnotherClientHoldsLeavesTheTapObserving)
{
    XConnection& other = desk->x();
    ASSERT_EQ(xcb_request_check(other.xcb(),
                                xcb_grab_button_checked(other.xcb(), 0, other.root(), XCB_EVENT_MASK_BUTTON_PRESS,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 2,
                                                        XCB_MOD_MASK_ANY)),
              nullptr);
    ASSERT_TRUE(monitor->install());
    EXPECT_EQ(monitor->activeTapLocation(), InputTapLocation::session);
    EXPECT_TRUE(logs.contains(QStringLiteral("another client holds X button 2 on the root window")));
    EXPECT_TRUE(logs.contains(QStringLiteral("button event tap created at session level")));

    // Still seen, once, by the raw events of both paths.
    pressButton(other, 2, true);
    ASSERT_TRUE(pump([&] { return !delegate->calls.isEmpty(); }));
    pressButton(other, 2, false, 100);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 2; }));
    const QStringList calls = settle();
    ASSERT_EQ(calls.size(), 2) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(calls[0], QStringLiteral("press mouse"));
    EXPECT_GE(releasedAfter(calls[1]), 0.1) << calls[1].toStdString();
    EXPECT_LT(releasedAfter(calls[1]), 0.25) << calls[1].toStdString();
    xcb_ungrab_button(other.xcb(), 2, other.root(), XCB_MOD_MASK_ANY);
    other.flush();
}

TEST_F(X11InputFixture, CapturesTheNextButton)
{
    ASSERT_TRUE(monitor->install());
    monitor->setCapturingButton(true);
    pressButton(desk->x(), 9, true);
    pressButton(desk->x(), 9, false);
    ASSERT_TRUE(pump([&] { return !delegate->calls.isEmpty(); }));
    EXPECT_EQ(settle(), QStringList{QStringLiteral("captured 4")});
    EXPECT_FALSE(monitor->isCapturingButton());
}

TEST_F(X11InputFixture, RawButtonsAreButtonPageValuesOfTheirDevice)
{
    std::vector<HidValue> values;
    auto opened = hid->open({}, [&](int result, const HidValue& v) {
        EXPECT_EQ(result, HidDevices::success);
        values.push_back(v);
    });
    ASSERT_TRUE(opened.session);
    pressButton(desk->x(), 9, true);
    pressButton(desk->x(), 4, true); // the wheel is no button
    pressButton(desk->x(), 4, false);
    pressButton(desk->x(), 9, false);
    ASSERT_TRUE(pump([&] { return values.size() >= 2; }));
    settle();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].usagePage, HidUsage::buttonPage);
    EXPECT_EQ(values[0].usage, 5u); // button 4
    EXPECT_EQ(values[0].integerValue, 1);
    EXPECT_EQ(values[1].integerValue, 0);
    EXPECT_TRUE(values[0].device.properties.value(QStringLiteral("Product")).toString().contains(QStringLiteral("XTEST")))
        << values[0].device.properties.value(QStringLiteral("Product")).toString().toStdString();
    opened.session.reset();
    pressButton(desk->x(), 9, true);
    pressButton(desk->x(), 9, false);
    settle();
    EXPECT_EQ(values.size(), 2u);
}

// MARK: - The hover sampler's pointer

// Requests sent on `x` since `mark` (each takes the next sequence number); moves the mark.
unsigned requestsSince(XConnection& x, unsigned& mark)
{
    const unsigned now = xcb_no_operation(x.xcb()).sequence;
    const unsigned sent = now - mark - 1;
    mark = now;
    return sent;
}

void fakeMotion(XConnection& x, int rootX, int rootY)
{
    xcb_test_fake_input(x.xcb(), XCB_MOTION_NOTIFY, 0, 0, x.root(), std::int16_t(rootX), std::int16_t(rootY), 0);
    free(xcb_get_input_focus_reply(x.xcb(), xcb_get_input_focus(x.xcb()), nullptr));
}

TEST_F(X11InputFixture, APointerSamplerAsksTheServerOnlyWhenThePointerMayHaveMoved)
{
    warp(desk->x(), 200, 300);
    std::unique_ptr<PointerSampling> sampler = taps->samplePointer();
    settle();
    EXPECT_EQ(sampler->location(), input->toScreenPoints(200, 300));

    // At rest: reads between confirmations answer what was read, with no request.
    unsigned mark = xcb_no_operation(connection->xcb()).sequence;
    for (int i = 0; i < X11Input::kConfirmReads - 1; ++i) {
        connection->dispatchPending();
        EXPECT_EQ(sampler->location(), input->toScreenPoints(200, 300));
    }
    EXPECT_EQ(requestsSince(*connection, mark), 0u) << "a resting pointer costs no round trip";
    EXPECT_EQ(sampler->location(), input->toScreenPoints(200, 300));
    EXPECT_EQ(requestsSince(*connection, mark), 1u) << "every kConfirmReads-th read asks";

    // A device's motion (XTest's included) comes as raw motion: the next read asks.
    fakeMotion(desk->x(), 420, 260);
    settle();
    requestsSince(*connection, mark);
    EXPECT_EQ(sampler->location(), input->toScreenPoints(420, 260));
    EXPECT_EQ(requestsSince(*connection, mark), 1u);

    // A warp makes no raw event: it is seen within one confirmation.
    warp(desk->x(), 50, 60);
    settle();
    int reads = 1;
    while (sampler->location() != input->toScreenPoints(50, 60) && reads <= X11Input::kConfirmReads)
        ++reads;
    EXPECT_LE(reads, X11Input::kConfirmReads);

    // Once no sampler lives, motion is not selected: moving the mouse wakes nothing.
    sampler.reset();
    settle();
    int motions = 0;
    const XConnection::Token counting = connection->subscribe([&](const xcb_generic_event_t& e) {
        motions += (e.response_type & 0x7f) == XCB_GE_GENERIC
                   && reinterpret_cast<const xcb_ge_generic_event_t&>(e).event_type == XCB_INPUT_RAW_MOTION;
    });
    fakeMotion(desk->x(), 300, 300);
    settle();
    connection->unsubscribe(counting);
    EXPECT_EQ(motions, 0);
    requestsSince(*connection, mark);
    EXPECT_EQ(taps->samplePointer()->location(), input->toScreenPoints(300, 300));
}

// MARK: - Overlay input

TEST_F(X11InputFixture, WhileInteractiveKeysComeToTheOverlayAndTheFocusedTerminalKeepsItsFocus)
{
    auto terminal = desk->startTerminal(QStringLiteral("typing"));
    ASSERT_TRUE(terminal);
    // Every press below lands on the terminal: on the bare desktop openbox acts on
    // them itself (a primary press focuses nothing, the wheel goes to the next desktop).
    const std::uint32_t place[] = {0, 0, 1100, 760};
    xcb_configure_window(desk->x().xcb(), terminal->window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    desk->x().flush();
    ASSERT_TRUE(pump([&] {
        const Rect frame = desk->geometryInRoot(terminal->window);
        return frame.contains(Point{100, 100}) && frame.contains(Point{1000, 700});
    }));
    auto focus = [&] {
        auto r = xreply(xcb_get_input_focus_reply(desk->x().xcb(), xcb_get_input_focus(desk->x().xcb()), nullptr));
        return r ? r->focus : XCB_NONE;
    };
    // Asked of the window manager, so that its idea of the focused window is the
    // terminal too (focus set behind its back it may move away later), and asked again:
    // on a loaded machine openbox can still be settling the new window and drop it.
    QElapsedTimer sinceAsked;
    ASSERT_TRUE(pump([&] {
        if (focus() == terminal->window
            && X11Clients::desktopStateFromServer(desk->x()).activeWindow == terminal->window)
            return true;
        if (!sinceAsked.isValid() || sinceAsked.elapsed() > 500) {
            desk->x().sendRootMessage(terminal->window, desk->x().ewmh()->_NET_ACTIVE_WINDOW, 2, XCB_CURRENT_TIME, 0);
            sinceAsked.start();
        }
        return false;
    }));
    settle();
    ASSERT_EQ(focus(), terminal->window);

    ASSERT_TRUE(monitor->install());
    warp(desk->x(), 1000, 700);
    monitor->beginOverlayInteraction(Rect(0, 500, 400, 400)); // the top-left corner, in bottom-left points
    XConnection& k = desk->x();
    tapKey(k, kA);
    pressKey(k, kShift, true);
    tapKey(k, kB);
    pressKey(k, kShift, false);
    tapKey(k, kEscape);
    tapKey(k, kReturn);
    tapKey(k, kLeft);
    // The wheel scrolls the overlay.
    pressButton(k, 5, true);
    pressButton(k, 5, false);
    // A primary click outside the panel is the tap's; inside it is the panel's.
    pressButton(k, 1, true);
    pressButton(k, 1, false);
    // (raw presses carry no position: the pointer is read when the press is handled)
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 7; }))
        << delegate->calls.join(QLatin1Char('|')).toStdString();
    warp(k, 100, 100);
    pressButton(k, 1, true);
    pressButton(k, 1, false);
    ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 7; }))
        << delegate->calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(settle(), (QStringList{QStringLiteral("typed a"), QStringLiteral("typed B"), QStringLiteral("escape"),
                                     QStringLiteral("confirm"), QStringLiteral("arrow left"),
                                     QStringLiteral("scroll 10"), QStringLiteral("left 1000,200 HID event-tap")}));
    EXPECT_EQ(focus(), terminal->window);

    // While a menu tracks the keyboard is free: another client can grab it.
    auto tryGrab = [&] {
        auto r = xreply(xcb_grab_keyboard_reply(
            k.xcb(), xcb_grab_keyboard(k.xcb(), 0, k.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        if (ok)
            xcb_ungrab_keyboard(k.xcb(), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(k.xcb(), xcb_get_input_focus(k.xcb()), nullptr));
        return ok;
    };
    EXPECT_FALSE(tryGrab());
    monitor->setContextMenuIsTracking(true);
    EXPECT_TRUE(tryGrab());
    monitor->setContextMenuIsTracking(false);
    EXPECT_FALSE(tryGrab());
    monitor->endOverlayInteraction();
    EXPECT_TRUE(tryGrab());
    // Outside the interaction keys are the focused window's.
    tapKey(k, kA);
    EXPECT_TRUE(settle().isEmpty());
    desk->closeTerminal(*terminal);
}

// MARK: - Hot key

TEST_F(X11InputFixture, HotKeyReportsPressAndReleaseAndAnswersAlreadyTaken)
{
    X11GlobalHotKeys hotKeys(input);
    HotKeyMonitor hotKey(hotKeys, clock, scheduler);
    QStringList calls;
    ASSERT_TRUE(hotKey.registerShortcut(
        HotKeyShortcut::defaultShortcut(), [&] { calls << QStringLiteral("press"); },
        [&](double held) { calls << QStringLiteral("release %1").arg(held, 0, 'f', 2); }));

    XConnection& k = desk->x();
    pressKey(k, kControl, true);
    pressKey(k, kAlt, true);
    pressKey(k, kSpace, true);
    ASSERT_TRUE(pump([&] { return !calls.isEmpty(); }));
    pressKey(k, kSpace, false, 400);
    pressKey(k, kAlt, false);
    pressKey(k, kControl, false);
    ASSERT_TRUE(pump([&] { return calls.size() >= 2; }));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], QStringLiteral("press"));
    EXPECT_GE(releasedAfter(calls[1]), 0.40) << calls[1].toStdString();
    EXPECT_LT(releasedAfter(calls[1]), 0.55) << calls[1].toStdString();

    // Held while the key repeats: still one press and one release. Caps Lock and
    // Num Lock change nothing.
    calls.clear();
    constexpr std::uint8_t kNumLock = 77;
    tapKey(k, kNumLock);
    pressKey(k, kControl, true);
    pressKey(k, kAlt, true);
    // A press of a key already down is the server's repeat.
    for (int i = 0; i < 4; ++i)
        pressKey(k, kSpace, true);
    pressKey(k, kSpace, false);
    pressKey(k, kAlt, false);
    pressKey(k, kControl, false);
    tapKey(k, kNumLock);
    ASSERT_TRUE(pump([&] { return calls.size() >= 2; }));
    ASSERT_EQ(calls.size(), 2) << calls.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(calls[0], QStringLiteral("press"));
    EXPECT_LT(releasedAfter(calls[1]), 0.1) << calls[1].toStdString();
    hotKey.unregister();
    settle();

    // Another client holds Control-Option-Space first.
    const std::uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    ASSERT_EQ(xcb_request_check(k.xcb(), xcb_grab_key_checked(k.xcb(), 0, k.root(), mods, kSpace, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC)),
              nullptr);
    const GlobalHotKeys::Result taken = hotKeys.registerHotKey(49, 0x1800, HotKeyMonitor::hotKeyID);
    EXPECT_EQ(taken.status, GlobalHotKeys::hotKeyExists);
    EXPECT_TRUE(hotKey.hasEverFired());
    EXPECT_FALSE(hotKey.registerShortcut(
        HotKeyShortcut::defaultShortcut(), [] {}, [](double) {}));
    EXPECT_TRUE(logs.contains(QStringLiteral("already taken")));
    EXPECT_TRUE(logs.contains(QStringLiteral("another client has grabbed X keycode 65")));
    // What fired was the shortcut registered before; the settings must not call this one working.
    EXPECT_FALSE(hotKey.hasEverFired());
    xcb_ungrab_key(k.xcb(), kSpace, k.root(), mods);
    k.flush();

    // A key code the table does not name registers nothing.
    EXPECT_EQ(hotKeys.registerHotKey(52, 0x1800, HotKeyMonitor::hotKeyID).status, X11GlobalHotKeys::paramErr);
    EXPECT_TRUE(logs.contains(QStringLiteral("key code 52 has no X key")));
}

// Escape closes the overlay while the shortcut is still down: the grab ends before
// the shortcut's release, which goes to the focused window; the next press is a press.
TEST_F(X11InputFixture, AShortcutReleasedAfterTheOverlayLetTheKeyboardGoStillPressesAgain)
{
    X11GlobalHotKeys hotKeys(input);
    HotKeyMonitor hotKey(hotKeys, clock, scheduler);
    int presses = 0;
    ASSERT_TRUE(hotKey.registerShortcut(
        HotKeyShortcut::defaultShortcut(), [&] { ++presses; }, [](double) {}));
    ASSERT_TRUE(monitor->install());
    XConnection& k = desk->x();
    pressKey(k, kControl, true);
    pressKey(k, kAlt, true);
    pressKey(k, kSpace, true);
    ASSERT_TRUE(pump([&] { return presses == 1; }));
    monitor->beginOverlayInteraction(Rect(0, 500, 400, 400));
    tapKey(k, kEscape);
    ASSERT_TRUE(pump([&] { return delegate->calls.contains(QStringLiteral("escape")); }));
    monitor->endOverlayInteraction();
    settle();
    pressKey(k, kSpace, false);
    pressKey(k, kAlt, false);
    pressKey(k, kControl, false);
    settle();
    pressKey(k, kControl, true);
    pressKey(k, kAlt, true);
    pressKey(k, kSpace, true);
    pressKey(k, kSpace, false);
    pressKey(k, kAlt, false);
    pressKey(k, kControl, false);
    EXPECT_TRUE(pump([&] { return presses == 2; })) << presses;
}

// A menu that just closed may still hold the keyboard; the overlay takes it back as
// soon as it is free, and keys typed then are the overlay's.
TEST_F(X11InputFixture, TheKeyboardIsTakenBackWhenAMenuLetsItGo)
{
    ASSERT_TRUE(monitor->install());
    XConnection& k = desk->x();
    monitor->beginOverlayInteraction(Rect(0, 500, 400, 400));
    monitor->setContextMenuIsTracking(true);
    // The menu's grab, on a connection of its own.
    auto grab = xreply(xcb_grab_keyboard_reply(
        k.xcb(), xcb_grab_keyboard(k.xcb(), 0, k.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    monitor->setContextMenuIsTracking(false);
    settle();
    xcb_ungrab_keyboard(k.xcb(), XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(k.xcb(), xcb_get_input_focus(k.xcb()), nullptr));
    auto othersCanGrab = [&] {
        auto r = xreply(xcb_grab_keyboard_reply(
            k.xcb(), xcb_grab_keyboard(k.xcb(), 0, k.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        if (ok)
            xcb_ungrab_keyboard(k.xcb(), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(k.xcb(), xcb_get_input_focus(k.xcb()), nullptr));
        return ok;
    };
    EXPECT_TRUE(pump([&] { return !othersCanGrab(); }, 1));
    tapKey(k, kA);
    EXPECT_TRUE(pump([&] { return delegate->calls.contains(QStringLiteral("typed a")); }))
        << delegate->calls.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("grabbed again")));
    monitor->endOverlayInteraction();
}

// MARK: - Key names

TEST_F(X11InputFixture, KeyNamesFollowTheLayout)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        GTEST_SKIP() << "setxkbmap is not installed (scripts/setup.sh installs it)";
    X11KeyboardLayout layout(input);
    const QString display = desk->display();
    struct Case {
        const char* layout;
        const char* z; // the key beside the left Shift's neighbour (designed 6)
        const char* y; // the key right of T (designed 16)
    };
    for (const Case& c : {Case{"us", "z", "y"}, Case{"de", "y", "z"}, Case{"us", "z", "y"}}) {
        ASSERT_EQ(desk->run(QStringLiteral("setxkbmap"),
                            {QStringLiteral("-display"), display, QString::fromLatin1(c.layout)}),
                  0);
        EXPECT_TRUE(pump([&] { return layout.character(6) == QString::fromLatin1(c.z); })) << c.layout;
        EXPECT_EQ(layout.character(16), QString::fromLatin1(c.y)) << c.layout;
        EXPECT_EQ(layout.character(49), QStringLiteral(" ")) << c.layout;
    }
    EXPECT_EQ(layout.character(52), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("key code 52 has no X key")));
}

// MARK: - Synthetic input

TEST_F(X11InputFixture, PostsKeyCombinationsAndMediaKeysThroughXTest)
{
    XConnection& k = desk->x();
    Watcher watcher(k);
    auto grab = xreply(xcb_grab_keyboard_reply(
        k.xcb(), xcb_grab_keyboard(k.xcb(), 0, k.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);

    XTestSyntheticInput synthetic(input);
    ASSERT_TRUE(synthetic.postKey(0, EventFlag::control | EventFlag::shift, true));
    ASSERT_TRUE(synthetic.postKey(0, EventFlag::control | EventFlag::shift, false));
    ASSERT_TRUE(pump([&] { return watcher.keys.size() >= 6; }));
    using Key = std::tuple<std::uint8_t, bool, std::uint16_t>;
    const std::uint16_t cs = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    EXPECT_EQ(watcher.keys, (std::vector<Key>{{kControl, true, 0},
                                              {kShift, true, XCB_MOD_MASK_CONTROL},
                                              {kA, true, cs},
                                              {kA, false, cs},
                                              {kShift, false, cs},
                                              {kControl, false, XCB_MOD_MASK_CONTROL}}));

    watcher.keys.clear();
    const auto play = input->keycodeForKeysym(0x1008FF14);
    ASSERT_TRUE(play);
    ASSERT_TRUE(synthetic.postMediaKey(MediaKey::playPause, true));
    ASSERT_TRUE(synthetic.postMediaKey(MediaKey::playPause, false));
    ASSERT_TRUE(pump([&] { return watcher.keys.size() >= 2; }));
    EXPECT_EQ(std::get<0>(watcher.keys[0]), *play);

    // Codes outside the table post nothing.
    watcher.keys.clear();
    EXPECT_FALSE(synthetic.postKey(52, 0, true));
    EXPECT_TRUE(logs.contains(QStringLiteral("key code 52 has no X key; nothing posted")));

    // A keymap without the media key answers false.
    // (the standard map has it on more than one key)
    for (int i = 0; i < 4; ++i) {
        const auto key = input->keycodeForKeysym(0x1008FF14);
        if (!key)
            break;
        ASSERT_EQ(desk->run(QStringLiteral("xmodmap"), {QStringLiteral("-display"), desk->display(),
                                                        QStringLiteral("-e"), QStringLiteral("keycode %1 =").arg(*key)}),
                  0);
        EXPECT_TRUE(pump([&] { return input->keycodeForKeysym(0x1008FF14) != key; }));
    }
    EXPECT_FALSE(synthetic.postMediaKey(MediaKey::playPause, true));
    EXPECT_TRUE(logs.contains(QStringLiteral("the keyboard map has no XF86AudioPlay")));
    xcb_ungrab_keyboard(k.xcb(), XCB_CURRENT_TIME);
    k.flush();
    EXPECT_EQ(
        desk->run(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), desk->display(), QStringLiteral("us")}), 0);
    EXPECT_TRUE(watcher.keys.empty());
}

TEST(X11SyntheticInput, AServerWithoutXTestAnswersFalseWithOneLine)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                  QStringLiteral("XTEST"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted(5000));
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    ASSERT_FALSE(number.trimmed().isEmpty());
    {
        LogCapture logs;
        auto x = XConnection::open(QStringLiteral(":") + QString::fromLatin1(number.trimmed()), 5);
        ASSERT_TRUE(x);
        auto input = X11Input::create(x);
        XTestSyntheticInput synthetic(input);
        EXPECT_FALSE(synthetic.postKey(0, 0, true));
        EXPECT_FALSE(synthetic.postMediaKey(MediaKey::nextTrack, true));
        EXPECT_EQ(logs.messages().filter(QStringLiteral("no XTEST")).size(), 1);
    }
    server.terminate();
    server.waitForFinished(5000);
}

// MARK: - Global click monitor

TEST_F(X11InputFixture, TheGlobalClickMonitorReportsAClickOnATerminal)
{
    auto terminal = desk->startTerminal(QStringLiteral("clicked"));
    ASSERT_TRUE(terminal);
    auto monitors = std::make_shared<ClickMonitorSet>();
    X11GlobalClicks clicks(input, monitors);
    std::vector<Point> seen;
    monitors->addGlobalPrimaryClickMonitor([&](Point p) { seen.push_back(p); });
    const Rect frame = desk->geometryInRoot(terminal->window);
    const int x = int(frame.midX()), y = int(frame.midY());
    warp(desk->x(), x, y);
    pressButton(desk->x(), 1, true);
    pressButton(desk->x(), 1, false);
    // A secondary press is no primary click.
    pressButton(desk->x(), 3, true);
    pressButton(desk->x(), 3, false);
    ASSERT_TRUE(pump([&] { return !seen.empty(); }));
    settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Point{double(x), double(XDesktop::height - y)}));
    desk->closeTerminal(*terminal);
}

// MARK: - Timing

TEST_F(X11InputFixture, TimeFromAnXTestPressToTheTriggerReport)
{
    ASSERT_TRUE(monitor->install());
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        delegate->take();
        const auto start = std::chrono::steady_clock::now();
        xcb_test_fake_input(desk->x().xcb(), XCB_BUTTON_PRESS, 2, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        desk->x().flush();
        // Read as the event loop would on the socket's wake-up, without the polling
        // interval of the test's waits.
        const auto deadline = start + std::chrono::seconds(2);
        while (delegate->calls.isEmpty() && std::chrono::steady_clock::now() < deadline) {
            connection->dispatchPending();
            scheduler.runDue();
        }
        ASSERT_FALSE(delegate->calls.isEmpty());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        pressButton(desk->x(), 2, false);
        ASSERT_TRUE(pump([&] { return delegate->calls.size() >= 2; }));
    }
    std::sort(ms.begin(), ms.end());
    const double median = (ms[4] + ms[5]) / 2;
    std::printf("XTEST press to trigger report over ten presses: median %.2f ms, worst %.2f ms\n", median, ms.back());
    RecordProperty("medianMs", std::to_string(median));
    RecordProperty("worstMs", std::to_string(ms.back()));
    EXPECT_LT(median, 100.0);
}

} // namespace
} // namespace ambrellis
