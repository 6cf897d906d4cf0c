#include "platform/linux/x11/X11Clients.h"
#include "platform/linux/x11/X11Requests.h"
#include "support/ProgramOnDisplay.h"
#include "support/XDesktop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ambrellis;

namespace {

constexpr std::uint8_t kMiddleButton = 2;
// The bound on a stop. A sanitized program runs several times slower and its runtime
// adds its own work at the exit, so there the bound only shows that the stop ends.
#ifdef AMBRELLIS_SANITIZED
constexpr double kStopBoundSeconds = 2.0;
#else
constexpr double kStopBoundSeconds = 0.5;
#endif
// X keycodes of the evdev keys (evdev code + 8).
constexpr std::uint8_t kKeyA = 30 + 8;
constexpr std::uint8_t kKeyB = 48 + 8;
constexpr std::uint8_t kSpace = 57 + 8;
const QString kOverlayTitle = QStringLiteral("Ambrellis");

class ProgramOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::ProgramOnDisplay::path().isEmpty())
            GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
        desk = test::XDesktop::shared(&whyNot);
        if (!desk)
            GTEST_SKIP() << whyNot.toStdString();
        program = std::make_unique<test::ProgramOnDisplay>(desk->display(), scratch.path(),
                                                           scratch.filePath(QStringLiteral("config")));
        ASSERT_TRUE(program->start()) << program->output().toStdString();
        terminal = desk->startTerminal(QStringLiteral("beside the switcher"));
        ASSERT_TRUE(terminal);
    }
    void TearDown() override
    {
        program.reset();
        if (terminal)
            desk->closeTerminal(*terminal);
    }

    // A tap of the trigger button leaves the overlay open; true once it is shown and
    // holds the keyboard.
    bool openOverlay()
    {
        test::xtest::tap(desk->x(), kMiddleButton, 60);
        return test::XDesktop::waitFor([&] {
            return test::mappedWindowTitled(desk->x(), kOverlayTitle) && test::keyboardGrabbedElsewhere(desk->x());
        });
    }

    QString whyNot;
    test::XDesktop* desk = nullptr;
    QTemporaryDir scratch;
    std::unique_ptr<test::ProgramOnDisplay> program;
    std::optional<test::XDesktop::Terminal> terminal;
};

TEST_F(ProgramOnDesktop, ASpaceTypedIntoTheSearchStaysThere)
{
    ASSERT_TRUE(openOverlay()) << program->output().toStdString();
    // Sent at once, the space arrives before the main loop has taken in the "a":
    // it still belongs to the search, not to the Ctrl+Alt+Space shortcut.
    test::xtest::typeAtOnce(desk->x(), {kKeyA, kSpace, kKeyB});
    EXPECT_TRUE(program->waitForOutput(QStringLiteral("characters and ends with whitespace: true")))
        << program->output().toStdString();
    EXPECT_FALSE(test::XDesktop::waitFor([&] { return !test::mappedWindowTitled(desk->x(), kOverlayTitle); }, 0.5))
        << "the space closed the overlay\n"
        << program->output().toStdString();
}

// The overlay bypasses the window manager, so its place in the stack is only what
// the program asks of the server itself.
TEST_F(ProgramOnDesktop, TheShownOverlayIsAboveEveryOtherWindow)
{
    ASSERT_TRUE(openOverlay()) << program->output().toStdString();
    EXPECT_TRUE(test::XDesktop::waitFor([&] { return test::topmostWindowTitled(desk->x(), kOverlayTitle); }, 2))
        << program->output().toStdString();
}

TEST_F(ProgramOnDesktop, StopsWithinHalfASecondWhileTheOverlayIsShown)
{
    ASSERT_TRUE(openOverlay()) << program->output().toStdString();
    const double seconds = program->terminate();
    RecordProperty("stopMs", std::to_string(int(seconds * 1000)));
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, kStopBoundSeconds);
    EXPECT_TRUE(program->exitedNormally());
    EXPECT_EQ(program->exitCode(), 0);
}

// A server that does not answer the program (another client holds a server grab)
// blocks every request the stop makes: the stop's deadline still ends it.
TEST_F(ProgramOnDesktop, StopsWithinHalfASecondWhenTheServerDoesNotAnswer)
{
    xcb_grab_server(desk->x().xcb());
    // Answered only once the grab holds: the stop's requests cannot come before it.
    std::free(xcb_get_input_focus_reply(desk->x().xcb(), xcb_get_input_focus(desk->x().xcb()), nullptr));
    const double seconds = program->terminate();
    xcb_ungrab_server(desk->x().xcb());
    desk->x().flush();
    RecordProperty("stopMs", std::to_string(int(seconds * 1000)));
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, kStopBoundSeconds);
    EXPECT_TRUE(program->exitedNormally());
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(program->output().contains(QStringLiteral("the stop did not end within its deadline; ending now")))
        << program->output().toStdString();
}

// The user's steps, under openbox and under a window manager that focuses an
// activated window without raising it: in B, a hold switches to A; a tap then
// preselects B (where the user came from, not where they are), and a second press
// returns there.
struct SwitchingCase {
    const char* name;
    test::XDesktop* (*desktop)(QString* whyNot);
};

const SwitchingCase kSwitchingDesktops[] = {
    {"openbox", [](QString* why) { return test::XDesktop::sharedWith(QStringLiteral("openbox"), why); }},
    {"focusWithoutRaising", &test::XDesktop::sharedFocusingWithoutRaising},
};

class SwitchingBack : public ::testing::TestWithParam<SwitchingCase> {
protected:
    void SetUp() override
    {
        if (test::ProgramOnDisplay::path().isEmpty())
            GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
        desk = GetParam().desktop(&whyNot);
        if (!desk)
            GTEST_SKIP() << whyNot.toStdString();
        program = std::make_unique<test::ProgramOnDisplay>(desk->display(), scratch.path(),
                                                           scratch.filePath(QStringLiteral("config")));
        ASSERT_TRUE(program->start()) << program->output().toStdString();
    }
    void TearDown() override
    {
        program.reset();
        if (desk)
            desk->closeAll();
    }

    xcb_window_t active() { return X11Clients::desktopStateFromServer(desk->x()).activeWindow; }
    bool becomesActive(xcb_window_t window)
    {
        return test::XDesktop::waitFor(
            [&] {
                desk->x().dispatchPending();
                return active() == window;
            },
            5);
    }
    // A tap that leaves the overlay open; pressed again when the program took it for
    // a bounce of the last dismissal (its guard is timed from when it handled it).
    bool tapOpen()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            test::xtest::tap(desk->x(), kMiddleButton, 60);
            if (test::XDesktop::waitFor(
                    [&] {
                        return test::mappedWindowTitled(desk->x(), kOverlayTitle)
                               && test::keyboardGrabbedElsewhere(desk->x());
                    },
                    2))
                return true;
        }
        return false;
    }

    QString whyNot;
    test::XDesktop* desk = nullptr;
    QTemporaryDir scratch;
    std::unique_ptr<test::ProgramOnDisplay> program;
};

TEST_P(SwitchingBack, HoldReleaseTapAndASecondPressReturnToTheFirstWindow)
{
    XConnection& x = desk->x();
    auto a = desk->startTerminal(QStringLiteral("switch-A"));
    auto b = desk->startTerminal(QStringLiteral("switch-B"));
    ASSERT_TRUE(a && b);
    X11Requests::activate(x, a->window);
    ASSERT_TRUE(becomesActive(a->window));
    X11Requests::activate(x, b->window);
    ASSERT_TRUE(becomesActive(b->window));
    // The pointer on the wheel's hub, where hovering selects nothing.
    xcb_warp_pointer(x.xcb(), XCB_NONE, x.root(), 0, 0, 0, 0, test::XDesktop::width / 2, test::XDesktop::height / 2);
    x.flush();

    test::xtest::tap(x, kMiddleButton, 400);
    ASSERT_TRUE(becomesActive(a->window)) << program->output().toStdString();
    ASSERT_TRUE(test::XDesktop::waitFor([&] { return !test::mappedWindowTitled(x, kOverlayTitle); }, 5));

    ASSERT_TRUE(tapOpen()) << program->output().toStdString();
    test::xtest::tap(x, kMiddleButton, 60);
    EXPECT_TRUE(becomesActive(b->window)) << "active 0x" << std::hex << active() << std::dec << "\n"
                                          << program->output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SwitchingBack, ::testing::ValuesIn(kSwitchingDesktops),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Nothing after the stop's last line needs fonts; tearing Qt down would have its
// font database load fontconfig's whole configuration only to destroy it, tens of
// milliseconds of a stop. fontconfig says when it loads its configuration.
TEST(ProgramStop, LoadsNoFontConfigurationOnItsWayOut)
{
#ifdef AMBRELLIS_SANITIZED
    GTEST_SKIP() << "a sanitized program tears everything down for its leak checks";
#endif
    if (test::ProgramOnDisplay::path().isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    QString whyNot;
    test::XDesktop* desk = test::XDesktop::shared(&whyNot);
    if (!desk)
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir scratch;
    test::ProgramOnDisplay program(desk->display(), scratch.path(), scratch.filePath(QStringLiteral("config")));
    program.setEnvironment(QStringLiteral("FC_DEBUG"), QStringLiteral("1024"));
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    ASSERT_TRUE(program.start()) << program.output().toStdString();
    const double stopSeconds = program.terminate();
    // The first presentation's warm-up lays text out a second after the start.
    if (sinceLaunch.elapsed() > 800)
        GTEST_SKIP() << "the start took too long to stop it before the warm-up draws text";
    ASSERT_GE(stopSeconds, 0);
    EXPECT_EQ(program.exitCode(), 0);
    const QString out = program.output();
    EXPECT_TRUE(out.contains(QStringLiteral("Ambrellis terminating"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Loading config file"))) << out.toStdString();
}

} // namespace
