/*
 * Pins down the rectangle arithmetic at its edge cases: negative sizes, shared edges, empty
 * results and the null rectangle. Each test compares small literal rectangles with results worked
 * out by hand.
 */
#include "common/Geometry.h"

#include <gtest/gtest.h>

using namespace ambrellis;

TEST(Rect, MinMidMaxReadTheStandardisedRectangle)
{
    const Rect r(10, 20, -4, 6); // negative width reaches left of the origin
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.minY(), 20);
    EXPECT_EQ(r.maxY(), 26);
    EXPECT_EQ(r.midY(), 23);
    EXPECT_EQ(r, Rect(6, 20, 4, 6));
}

TEST(Rect, ContainmentIsHalfOpen)
{
    const Rect r(0, 0, 10, 10);
    struct Case {
        Point p;
        bool inside;
    } cases[] = {
        {{0, 0}, true}, {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-0.001, 5}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    // With no width, no x satisfies 0 <= x < 0, so even the origin is outside.
    EXPECT_FALSE(Rect(0, 0, 0, 10).contains(Point{0, 0}));
}

TEST(Rect, IntersectionOfOverlappingTouchingAndDisjointRectangles)
{
    const Rect a(0, 0, 10, 10);
    EXPECT_EQ(a.intersected(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    EXPECT_TRUE(a.intersects(Rect(5, 5, 10, 10)));

    // Sharing only the edge x = 10 gives a rectangle of zero width that is not null, yet
    // intersects() says no: the two questions are not interchangeable.
    const Rect touching = a.intersected(Rect(10, 0, 5, 5));
    EXPECT_FALSE(touching.isNull());
    EXPECT_EQ(touching.width(), 0);
    EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5)));

    EXPECT_TRUE(a.intersected(Rect(20, 20, 1, 1)).isNull());
    EXPECT_FALSE(a.intersects(Rect(20, 20, 1, 1)));
    EXPECT_EQ(Rect::null(), Rect::null().offsetBy(3, 3));
}

TEST(Rect, IntegralInsetAndUnion)
{
    // Edges move outwards: x 0.5 to 2.5 becomes 0 to 3, y 1.2 to 3.2 becomes 1 to 4.
    EXPECT_EQ(Rect(0.5, 1.2, 2.0, 2.0).integral(), Rect(0, 1, 3, 3));
    EXPECT_EQ(Rect(-0.5, -0.5, 1, 1).integral(), Rect(-1, -1, 2, 2));
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-2, -2), Rect(-2, -2, 14, 14));
    // Taking 3 off both sides of a width of 4 would leave -2; that gives null, not a rectangle
    // flipped over.
    EXPECT_TRUE(Rect(0, 0, 4, 4).insetBy(3, 0).isNull());
    EXPECT_EQ(Rect(0, 0, 1, 1).united(Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6));
    EXPECT_EQ(Rect::null().united(Rect(1, 1, 1, 1)), Rect(1, 1, 1, 1));
}
