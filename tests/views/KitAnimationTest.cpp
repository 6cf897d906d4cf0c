/*
 * Checks how values move over time, with a clock moved by hand. A value is stored under a string
 * key: asking with a new target starts a move from where the value stands, and asking again with
 * the same target after moving the clock samples that move. Asking is both the command and the
 * reading, so the tests make some calls just to set a start or a target and ignore the result.
 * springAt gives the bare curve to compare with, and the last test covers the fixed grid of ticks.
 */
#include "views/kit/Animation.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {
struct AnimatorTest : ::testing::Test {
    ManualFrameClock clock{100};
    Animator animator{clock};
};
} // namespace

TEST_F(AnimatorTest, FirstValueAndReducedMotionJump)
{
    // With nothing stored under the key there is no value to move from, so the animation has no
    // effect. The nullopt after it jumps although 0 is stored by then.
    EXPECT_DOUBLE_EQ(animator.value("o", 0, Animation::easeOut(0.22)), 0);
    EXPECT_DOUBLE_EQ(animator.value("o", 1, std::nullopt), 1);
    EXPECT_FALSE(animator.isAnimating());
}

TEST_F(AnimatorTest, EaseOutWithDelayWaitsThenArrives)
{
    animator.value("o", 0, std::nullopt);
    const auto anim = Animation::easeOut(0.22).delayed(0.056);
    EXPECT_DOUBLE_EQ(animator.value("o", 1, anim), 0);
    clock.t += 0.05;
    EXPECT_DOUBLE_EQ(animator.value("o", 1, anim), 0);
    // The move was asked for 0.166 s ago; less the delay of 0.056 s that is 0.11 s, half of the
    // 0.22 s it takes.
    clock.t += 0.006 + 0.11;
    const double mid = animator.value("o", 1, anim);
    EXPECT_GT(mid, 0.5); // an ease-out is past half way at half time
    EXPECT_LT(mid, 1);
    EXPECT_TRUE(animator.isAnimating());
    clock.t += 0.2;
    EXPECT_DOUBLE_EQ(animator.value("o", 1, anim), 1);
    EXPECT_FALSE(animator.isAnimating());
}

TEST_F(AnimatorTest, RetargetedSpringKeepsItsVelocity)
{
    const auto spring = Animation::spring(0.22, 0.78);
    animator.value("s", 1, spring);
    animator.value("s", 1.08, spring);
    clock.t += 0.05;
    const double before = animator.value("s", 1.08, spring);
    const SpringState moving = springAt(1, 1.08, 0, 0.05, 0.22, 0.78);
    EXPECT_NEAR(before, moving.value, 1e-9);
    // The check after the turn needs upward speed at this moment; without it the value would head
    // down at once.
    ASSERT_GT(moving.velocity, 0);
    // Turned back: it first keeps moving up before it heads down.
    animator.value("s", 1, spring);
    clock.t += 0.005;
    EXPECT_GT(animator.value("s", 1, spring), before);
    clock.t += 2;
    EXPECT_NEAR(animator.value("s", 1, spring), 1, 1e-6);
}

// A spring that has come to rest is at its target exactly, whenever it is sampled
// after: a frame at rest shows the same pixels however its frames fell.
TEST_F(AnimatorTest, ASettledSpringIsAtItsTarget)
{
    const auto spring = Animation::spring(0.3, 0.86);
    animator.value("y", 0, spring);
    animator.value("y", 40, spring);
    double last = 0;
    // Runs for four seconds of frames at most, so a spring that never settles fails the check
    // below instead of looping for ever. The last sample is the one that came to rest, and it must
    // equal 40 with no tolerance.
    for (int frame = 0; frame < 240 && animator.isAnimating(); ++frame) {
        clock.t += 1.0 / 60;
        last = animator.value("y", 40, spring);
    }
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(last, 40);
    clock.t += 0.0123;
    EXPECT_EQ(animator.value("y", 40, spring), 40);
}

TEST_F(AnimatorTest, SpringOvershootsOnlyWhenUnderdamped)
{
    double peak = 0;
    for (double t = 0; t < 1; t += 0.005)
        peak = std::max(peak, springAt(0, 1, 0, t, 0.22, 0.78).value);
    EXPECT_GT(peak, 1.0);
    double critical = 0;
    for (double t = 0; t < 1; t += 0.005)
        critical = std::max(critical, springAt(0, 1, 0, t, 0.3, 1).value);
    EXPECT_LE(critical, 1.0 + 1e-9);
}

TEST_F(AnimatorTest, ColoursAndCrossFadesAndPresentations)
{
    animator.setPresentation(1);
    const Color a = Color::rgb8(0, 0, 0), b = Color::rgb8(255, 255, 255);
    animator.color("amb", a, Animation::easeInOut(0.3));
    animator.color("amb", b, Animation::easeInOut(0.3));
    clock.t += 0.15;
    // The curve is symmetric, so half of its 0.3 s is half way from black to white.
    EXPECT_NEAR(animator.color("amb", b, Animation::easeInOut(0.3)).red, 0.5, 1e-6);

    animator.crossFade("icon", "chrome", Animation::easeInOut(0.18));
    const auto start = animator.crossFade("icon", "safari", Animation::easeInOut(0.18));
    EXPECT_EQ(start.previous, QStringLiteral("chrome"));
    EXPECT_DOUBLE_EQ(start.progress, 0);
    clock.t += 0.2;
    EXPECT_DOUBLE_EQ(animator.crossFade("icon", "safari", Animation::easeInOut(0.18)).progress, 1);

    // A new presentation starts afresh: nothing animates from the old one.
    animator.color("amb", a, Animation::easeInOut(0.3));
    animator.setPresentation(2);
    EXPECT_EQ(animator.color("amb", b, Animation::easeInOut(0.3)), b);
    EXPECT_FALSE(animator.isAnimating());
}

// A presentation revealed before its first frame still plays its reveal from that
// frame; only values first asked for there start hidden.
TEST_F(AnimatorTest, ARevealPlaysFromTheFirstFrameEvenWhenThatFrameIsRevealed)
{
    const auto ease = Animation::easeOut(0.22);
    struct Case {
        const char* name;
        bool hiddenFrameFirst; // a frame laid out hidden came before the reveal
        bool revealedInFirstFrame;
        std::optional<Animation> animation;
        double shownAtFirst; // what the frame that first lays the reveal out shows
        bool plays;
    };
    const Case cases[] = {
        {"revealed before the first frame", false, true, ease.delayed(0.028), 0, true},
        {"hidden frame, then the reveal", true, true, ease, 0, true},
        {"reduced motion", false, true, std::nullopt, 1, false},
        {"first asked for after the first frame", false, false, ease, 1, false},
    };
    for (const Case& c : cases) {
        Animator a{clock};
        a.setPresentation(1);
        a.beginFirstFrame();
        if (c.hiddenFrameFirst) {
            EXPECT_DOUBLE_EQ(a.reveal("o", false, c.animation), 0) << c.name;
        } else if (c.revealedInFirstFrame) {
            EXPECT_DOUBLE_EQ(a.reveal("o", true, c.animation), c.shownAtFirst) << c.name;
        }
        a.endFirstFrame();
        // Covers the second and fourth rows, where the reveal comes after the first frame is
        // closed. One has a stored hidden value to start from; the other has none and shows 1 at
        // once.
        if (c.hiddenFrameFirst || !c.revealedInFirstFrame) {
            EXPECT_DOUBLE_EQ(a.reveal("o", true, c.animation), c.shownAtFirst) << c.name;
        }
        EXPECT_EQ(a.isAnimating(), c.plays) << c.name;
        // 0.1 s falls inside both moves: 0.072 s into the delayed one, 0.1 s into the other. The
        // further 0.3 s passes the end of either.
        clock.t += 0.1;
        const double midway = a.reveal("o", true, c.animation);
        if (c.plays) {
            EXPECT_GT(midway, 0) << c.name;
            EXPECT_LT(midway, 1) << c.name;
        }
        clock.t += 0.3;
        EXPECT_DOUBLE_EQ(a.reveal("o", true, c.animation), 1) << c.name;
        EXPECT_FALSE(a.isAnimating()) << c.name;
    }
}

TEST(PeriodicTimeline, TicksEveryTwentyFourthOfASecond)
{
    const PeriodicTimeline tl{10, 1.0 / 24};
    EXPECT_DOUBLE_EQ(tl.tickDate(10), 10);
    EXPECT_DOUBLE_EQ(tl.tickDate(10 + 1.0 / 48), 10);
    // The sum is rounded in a double, yet it must count as tick 1 and not fall back to tick 0.
    EXPECT_NEAR(tl.tickDate(10 + 1.0 / 24), 10 + 1.0 / 24, 1e-12);
    // 11.01 lies 24.24 ticks after the start at 10, so the next is tick 25, at 10 + 25/24.
    EXPECT_NEAR(tl.nextTick(11.01), 11 + 1.0 / 24, 1e-9);
    EXPECT_DOUBLE_EQ(tl.tickDate(5), 10);
}
