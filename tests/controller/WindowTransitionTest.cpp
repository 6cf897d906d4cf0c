#include "controller/WindowTransition.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambrellis;
using Direction = WindowTransition::Direction;

TEST(WindowTransition, DirectionFromTheCentresOffset)
{
    struct Case {
        double dx, dy;
        Direction expected;
    };
    // y grows upwards: a positive dy is a target higher on the screen.
    const Case cases[] = {
        {20, -30, Direction::down},     {30, -30, Direction::right},  {24, 24, Direction::inPlace},
        {-24, -24, Direction::inPlace}, {-25, 0, Direction::left},    {0, 25, Direction::up},
        {-40, 40, Direction::left},     {10, -24.5, Direction::down},
    };
    for (const Case& c : cases) {
        const WindowTransition t{Rect(100, 100, 50, 50), Rect(100 + c.dx, 100 + c.dy, 50, 50)};
        EXPECT_EQ(t.direction(), c.expected) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(WindowTransition::word(Direction::inPlace), QStringLiteral("inPlace"));
}

TEST(WindowTransition, DisplayOfARectangle)
{
    const std::vector<Rect> frames = {Rect(0, 0, 1000, 800), Rect(1000, 0, 1000, 800)};
    struct Case {
        Rect rect;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {Rect(900, 0, 160, 50), 0},           // 100 x 50 on A, 60 x 50 on B
        {Rect(900, 0, 190, 90), 0},           // 100 x 90 against 90 x 90
        {Rect(940, 0, 160, 90), 1},           // 60 x 90 = 5400 against ... 100 x 90 on B: B
        {Rect(950, 0, 100, 50), 0},           // equal areas: the first listed
        {Rect(-50, 0, 50, 50), std::nullopt}, // touches A only
        {Rect(5000, 5000, 10, 10), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowTransition::display(c.rect, frames), c.expected);
    EXPECT_EQ(WindowTransition::display(Rect(0, 0, 10, 10), {}), std::nullopt);

    // The worked example: 100 x 50 on A against 60 x 90 on B belongs to B.
    const std::vector<Rect> stacked = {Rect(0, 0, 100, 50), Rect(100, 0, 60, 90)};
    EXPECT_EQ(WindowTransition::display(Rect(0, 0, 160, 90), stacked), 1);
}
