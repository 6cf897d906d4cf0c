/*
 * Checks the hub's motion in two halves: what is drawn at a given time, and the ticker that
 * decides when the next frame is due. Samples depend on the time alone, so they are compared
 * directly. The ticker runs on a clock moved by hand and hands its requests to a list; the tests
 * jump to a requested time, report the frame as drawn and read the next request. The last test
 * drives the same ticker from an overlay state, with a turn of the event loop after its changes.
 */
#include "overlay/OverlayStateFixture.h"
#include "views/HubMotionView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <limits>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

constexpr double kTick = 1.0 / 24;

} // namespace

TEST(HubMotionSample, FollowsTheBreathAndTheTurn)
{
    const HubMotion::Sample zero = HubMotionView::sample(0);
    EXPECT_DOUBLE_EQ(zero.energy, 0.5);
    EXPECT_DOUBLE_EQ(zero.phase, 0);
    EXPECT_DOUBLE_EQ(zero.radiusScale, 1);
    EXPECT_DOUBLE_EQ(zero.ripple, 0.018 * 0.8);

    // 0.95 s is a quarter of the 3.8 s breath, so the energy is at its top. A turn takes 7.6 s, so
    // the phase is then an eighth of a circle.
    const HubMotion::Sample peak = HubMotionView::sample(0.95);
    EXPECT_NEAR(peak.energy, 1, 1e-12);
    EXPECT_NEAR(peak.radiusScale, 1.008, 1e-12);
    EXPECT_NEAR(peak.ripple, 0.018, 1e-12);
    EXPECT_NEAR(peak.phase, 2 * std::numbers::pi * 0.95 / 7.6, 1e-12);

    // Every 3.8 s the breath is back at its middle.
    EXPECT_NEAR(HubMotionView::sample(3.8 * 7).energy, 0.5, 1e-9);
    EXPECT_NEAR(HubMotionView::sample(7.6 + 0.95).phase, peak.phase, 1e-9);
}

TEST(HubMotionSample, KeepsTheSignOfANegativeTimeAndRefusesNonFiniteOnes)
{
    // fmod keeps the sign: -0.95 s is a breath's low point and a negative phase.
    const HubMotion::Sample s = HubMotionView::sample(-0.95);
    EXPECT_NEAR(s.energy, 0, 1e-12);
    EXPECT_NEAR(s.radiusScale, 0.992, 1e-12);
    EXPECT_NEAR(s.phase, -2 * std::numbers::pi * 0.95 / 7.6, 1e-12);

    for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(HubMotionView::sample(t), HubMotionView::stillSample()) << t;
    // The still sample is a picture of its own, not the one at time 0: sample(0) has no field
    // equal to 0.55.
    EXPECT_EQ(HubMotionView::stillSample(), (HubMotion::Sample{0.55, 0, 1, 0}));
}

TEST(HubMotionView, ChoosesStillFixedOrTickedSamples)
{
    // body() has to call the content before it returns, as the check right after it reads what the
    // lambda stored here.
    HubMotion::Sample seen;
    auto content = [&](const HubMotion::Sample& m) {
        seen = m;
        return empty();
    };
    struct Case {
        bool animated;
        std::optional<double> fixedTime;
        double frameDate;
        HubMotion::Sample expected;
    };
    const Case cases[] = {
        {false, std::nullopt, 0.95, HubMotionView::stillSample()},
        {false, 0.95, 0.95, HubMotionView::stillSample()}, // reduce motion wins over a fixed time
        {true, 0.95, 2.0, HubMotionView::sample(0.95)},    // the fixed time, whatever the tick
        {true, std::nullopt, 2.0, HubMotionView::sample(2.0)},
    };
    for (const Case& c : cases) {
        HubMotionView{c.animated, content, c.fixedTime}.body(c.frameDate);
        EXPECT_EQ(seen, c.expected) << c.animated << " " << c.fixedTime.value_or(-1);
    }
}

struct HubTickerTest : ::testing::Test {
    // The ticker is built with the clock, so the clock must stay declared before it. Requests are
    // points in time on this clock, not delays.
    ManualFrameClock clock{500};
    HubMotionTicker ticker{clock};
    std::vector<double> requests;
    void SetUp() override
    {
        ticker.setFrameRequest([this](double at) { requests.push_back(at); });
    }
};

TEST_F(HubTickerTest, AsksForFramesATwentyFourthOfASecondApart)
{
    ticker.update(true, true, false);
    ASSERT_TRUE(ticker.isRunning());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NEAR(requests[0], 500 + kTick, 1e-9);

    // A frame drawn early (another animation) asks for the same tick only once.
    clock.t += 0.01;
    ticker.frameDrawn();
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_DOUBLE_EQ(ticker.frameDate(), 500);

    // Jumps to the time last asked for. The request made at the start and the three made here give
    // four, the last one for tick 4.
    for (int i = 1; i <= 3; ++i) {
        clock.t = requests.back();
        EXPECT_NEAR(ticker.frameDate(), 500 + i * kTick, 1e-9);
        ticker.frameDrawn();
        EXPECT_NEAR(requests.back() - requests[requests.size() - 2], kTick, 1e-9);
    }
    EXPECT_EQ(requests.size(), 4u);
    // A late frame asks for the next tick after now, not for the missed ones.
    clock.t = requests.back() + 2.5 * kTick;
    // The clock now stands at tick 6.5 (4 + 2.5), so ticks 5 and 6 are passed over and tick 7 is
    // asked for.
    ticker.frameDrawn();
    EXPECT_NEAR(requests.back(), 500 + 7 * kTick, 1e-9);
}

TEST_F(HubTickerTest, RunsOnlyWhileVisibleRevealedAndMotionIsNotReduced)
{
    struct Case {
        bool visible, revealed, reduce;
    };
    // Each row takes one condition away from a ticker known to be running. The request from its
    // start is cleared and the clock moves well past the due tick, so a ticker that had not
    // stopped would ask again.
    for (const Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        ticker.update(true, true, false);
        ASSERT_TRUE(ticker.isRunning());
        requests.clear();
        ticker.update(c.visible, c.revealed, c.reduce);
        EXPECT_FALSE(ticker.isRunning());
        clock.t += 1;
        ticker.frameDrawn();
        EXPECT_TRUE(requests.empty()) << c.visible << c.revealed << c.reduce;
    }
    // Started again, the timeline starts now.
    ticker.update(true, true, false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NEAR(requests[0], clock.t + kTick, 1e-9);
}

TEST_F(HubTickerTest, FollowsTheOverlayModel)
{
    InMemoryConfigStore defaults;
    ManualClock wall;
    OverlayState state(defaults, wall);
    ticker.follow(&state);
    EXPECT_FALSE(ticker.isRunning()); // not visible yet

    state.setIsVisible(true);
    state.setIsRevealed(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ticker.isRunning());

    state.setLayoutStyle(OverlayLayoutStyle::grid); // no hub to move
    QCoreApplication::processEvents();
    EXPECT_FALSE(ticker.isRunning());
    state.setLayoutStyle(OverlayLayoutStyle::circular);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ticker.isRunning());

    state.setReduceMotion(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ticker.isRunning());
    // Two changes share one turn of the event loop: motion is allowed again, but the overlay is no
    // longer revealed, so the ticker stays stopped.
    state.setReduceMotion(false);
    state.setIsRevealed(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ticker.isRunning());

    state.setIsRevealed(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ticker.isRunning());
    // Letting go stops the ticker at once, with no turn of the event loop in between.
    ticker.follow(nullptr);
    EXPECT_FALSE(ticker.isRunning());
    state.setIsVisible(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ticker.isRunning()); // no longer following
}
