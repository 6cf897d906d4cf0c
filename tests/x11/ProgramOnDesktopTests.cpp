#include "support/ProgramOnDisplay.h"
#include "support/XDesktop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    desk->x().flush();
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
