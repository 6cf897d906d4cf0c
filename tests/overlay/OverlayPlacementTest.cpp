/*
 * Runs tables of inputs and expected answers through the overlay's display choice, panel
 * placement, selection stepping and scroll counting. A failed EXPECT does not end its loop, so one
 * run reports every wrong row, labelled by its name or inputs. The scroll accumulator keeps a
 * remainder between calls, so its cases are ordered sequences in which a step depends on those
 * before it.
 */
#include "overlay/OverlayPlacement.h"
#include "overlay/SelectionMath.h"

#include "OverlayPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ambrellis;

TEST(OverlayPlacement, DisplayHoldingTheCursor)
{
    // Screen coordinates, y up: "low" sits below "high"; "right" beside "low".
    const Rect low(0, 0, 1000, 800), high(0, 800, 1000, 800), right(1000, 0, 1000, 800);
    struct Case {
        const char* name;
        std::vector<Rect> frames;
        Point cursor;
        std::optional<int> expected;
    };
    // A shared horizontal edge belongs to the display below it, a shared vertical edge to the one
    // on its right. Outside every frame distance decides: (2500, 400) is 500 from right but 1500
    // from low, while (1000, -50) is 50 from both and the earlier index wins.
    const Case cases[] = {
        {"no displays", {}, {0, 0}, std::nullopt},
        {"inside the second", {low, high}, {500, 1200}, 1},
        {"shared horizontal edge goes to the display whose top it is", {low, high}, {500, 800}, 0},
        {"shared vertical edge goes to the display it starts", {low, right}, {1000, 400}, 1},
        {"outside all: nearest", {low, right}, {2500, 400}, 1},
        {"outside all: first of equally near", {low, right}, {1000, -50}, 0},
        {"outside above: nearest", {low, high}, {-30, 2000}, 1},
        {"not a number", {low, right}, {NAN, 400}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayPlacement::displayIndexContaining(c.cursor, c.frames), c.expected) << c.name;
}

TEST(OverlayPlacement, OriginCentresOnTheCursorInsideTheFrame)
{
    // The origin is not zero, so a result that forgets to add the frame's offset fails.
    const Rect frame(100, 50, 1000, 800);
    struct Case {
        const char* name;
        Size panel;
        Point cursor;
        Point expected;
    };
    // Centring subtracts half the panel: (600 - 200, 450 - 150) is (400, 300). The upper limit is
    // (100 + 1000 - 400, 50 + 800 - 300), or (700, 550). For the 1200-wide panel the x limit drops
    // to -100, and the frame's left edge takes precedence.
    const Case cases[] = {
        {"centred", {400, 300}, {600, 450}, {400, 300}},
        {"clamped to the bottom left", {400, 300}, {120, 60}, {100, 50}},
        {"clamped to the top right", {400, 300}, {1090, 840}, {700, 550}},
        {"wider than the frame", {1200, 300}, {600, 450}, {100, 300}},
        {"exactly as tall as the frame", {400, 800}, {600, 450}, {400, 50}},
        {"cursor elsewhere", {400, 300}, {-5000, 9000}, {100, 550}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayPlacement::origin(c.panel, c.cursor, frame), c.expected) << c.name;
}

TEST(SelectionMath, AdvanceWrapsAround)
{
    struct Case {
        std::optional<int> current;
        int by, count;
        std::optional<int> expected;
    };
    const int big = std::numeric_limits<int>::max();
    // Without a current item, a backward move lands on the last one and the other moves on the
    // first. 2 - 12 is -10, which must wrap to 0, and the sum in the last row does not fit in an
    // int.
    const Case cases[] = {
        {std::nullopt, -1, 5, 4},
        {std::nullopt, 1, 5, 0},
        {std::nullopt, 0, 5, 0},
        {0, -1, 5, 4},
        {4, 1, 5, 0},
        {2, 7, 5, 4},
        {2, -12, 5, 0},
        {1, 0, 0, std::nullopt},
        {1, 1, -3, std::nullopt},
        {big - 1, big, big, big - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectionMath::advance(c.current, c.by, c.count), c.expected)
            << (c.current ? *c.current : -1) << " by " << c.by << " of " << c.count;
}

TEST(SelectionMath, ScrollAccumulatorStepsEveryEightPoints)
{
    struct Step {
        double delta;
        int steps;
        double left;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{5, 0, 5}, {5, 1, 2}, {-3, 0, -3}},        // a change of direction drops the remainder
        {{-20, -2, -4}, {-4, -1, 0}},               // negative steps keep the sign
        {{3, 0, 3}, {0, 0, 3}},                     // a zero delta keeps the remainder
        {{8, 1, 0}, {16.5, 2, 0.5}},                // exact multiples leave nothing
        {{NAN, 0, 0}, {INFINITY, 0, 0}, {9, 1, 1}}, // non-finite deltas are ignored
    };
    for (const auto& sequence : sequences) {
        // A new accumulator for each sequence keeps one remainder from leaking into the next.
        SelectionMath::ScrollAccumulator acc;
        for (const Step& s : sequence) {
            EXPECT_EQ(acc.consume(s.delta), s.steps) << s.delta;
            EXPECT_DOUBLE_EQ(acc.accumulated, s.left) << s.delta;
        }
    }
    // A step count too large for int is capped at the maximum, and the excess is discarded, not
    // kept for later calls.
    SelectionMath::ScrollAccumulator huge;
    EXPECT_EQ(huge.consume(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(huge.accumulated, 0);
}
