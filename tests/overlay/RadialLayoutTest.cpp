/*
 * Checks the geometry of a wheel of cards: how many seats fit, how far they are scaled down, where
 * each wedge lies, and which seat or shortcut slot a point falls in. Layouts are built from a
 * winding, a card count and an available size, then compared with worked numbers or with formulas
 * repeated in the tests. The scale depends on the seat count and on the radius left after an 18 pt
 * margin, and the other lengths follow from the scale, so one changed constant shows up in several
 * tests. Angles run clockwise from -pi/2 at the top, because y grows downwards.
 */
#include "overlay/RadialLayout.h"

#include "OverlayPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;

namespace {

using W = RadialLayout::Winding;
constexpr double kPi = std::numbers::pi;
// About 86.11, the least radius the hub shrinks to. The hub is otherwise 71.04 + 24.96 s, which at
// a scale s of 0.5 would be only 83.52, so there this floor decides.
constexpr double kHubMin = 775.0 / 9.0;

RadialLayout wheel(W winding, int cards, double w = 900, double h = 700)
{
    return RadialLayout(winding, cards, std::nullopt, w, h);
}

double radiusOf(const RadialLayout& l, Point p) { return std::hypot(p.x - l.centre().x, p.y - l.centre().y); }

double angleOf(const RadialLayout& l, Point p) { return std::atan2(p.y - l.centre().y, p.x - l.centre().x); }

Point polar(const RadialLayout& l, double r, double a)
{
    return {l.centre().x + r * std::cos(a), l.centre().y + r * std::sin(a)};
}

double midAngleOfSeat(int k) { return -kPi / 2 + (k % 8) * kPi / 4 + kPi / 8; }

// Signed difference of two angles, in -pi...pi.
double angleDiff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

} // namespace

struct WheelCase {
    friend void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

    const char* name;
    W winding;
    int cards;
    double width, height;
    int seats;
    double scale, firstRing, side;
};

class RadialWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(RadialWheel, SeatsScaleRingAndSide)
{
    const WheelCase& c = GetParam();
    const RadialLayout l = wheel(c.winding, c.cards, c.width, c.height);
    EXPECT_EQ(l.seats(), c.seats);
    EXPECT_NEAR(l.scale(), c.scale, 1e-4);
    EXPECT_NEAR(l.firstRingRadius(), c.firstRing, 1e-2);
    EXPECT_NEAR(l.contentSquareSide(), c.side, 1e-2);
    EXPECT_NEAR(l.centre().x, c.side / 2, 1e-2);
    EXPECT_EQ(l.centre().x, l.centre().y);
    EXPECT_EQ(int(l.visibleSeats().size()), c.seats);
}

// In a 900 by 700 window R = 700 / 2 - 18 = 332. A spiral of n seats needs 79.04 + 24.96 s up to
// the first ring and (17 (n - 1) + 120) s beyond it. For nine seats that makes 79.04 + 280.96 s =
// 332, so s is about 0.90. Two circular rings also span 256 s, which is why circular40 has the
// same scale with 16 seats.
INSTANTIATE_TEST_SUITE_P(
    Radial, RadialWheel,
    ::testing::Values(
        // 96 + 8 + 120 = 224 fits in R = 332 at scale 1.
        WheelCase{"circular8", W::circular, 8, 900, 700, 8, 1.0, 104, 484},
        // P(1) = 343 > 332: scale 252.96 / 263.96; the rings fill the square.
        WheelCase{"spiral8", W::spiral, 8, 900, 700, 8, 252.96 / 263.96, 102.96, 700},
        WheelCase{"spiral20", W::spiral, 20, 900, 700, 9, 252.96 / 280.96, 79.04 + 24.96 * 252.96 / 280.96, 700},
        WheelCase{"spiral100", W::spiral, 100, 900, 700, 9, 252.96 / 280.96, 79.04 + 24.96 * 252.96 / 280.96, 700},
        WheelCase{"circular40", W::circular, 40, 900, 700, 16, 252.96 / 280.96, 79.04 + 24.96 * 252.96 / 280.96, 700},
        WheelCase{"spiral3", W::spiral, 3, 900, 700, 3, 1.0, 104, 2 * (104 + 154 + 18)},
        WheelCase{"none", W::spiral, 0, 900, 700, 0, 1.0, 104, 2 * (104 + 120 + 18)},
        // Even scale 0 does not fit: sizes use 0.5 and the ring sits on the hub.
        WheelCase{"tiny", W::spiral, 8, 120, 120, 8, 0.5, kHubMin, 2 * (kHubMin + 0.5 * 239 + 18)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RadialLayout, TinySquareNeedsScaleZero)
{
    const RadialLayout l = wheel(W::spiral, 8, 120, 120);
    // R is 120 / 2 - 18 = 42, less than the hub alone, so the answer stops at 0 instead of going
    // negative. Sizes are then taken at 0.5, which makes the content about 447 wide, more than the
    // 120 available.
    EXPECT_EQ(l.requiredScale(8), 0);
    EXPECT_EQ(l.hubFrame().width(), 2 * kHubMin);
}

TEST(RadialLayout, CardSizeAndHubAtScaleOne)
{
    const RadialLayout l = wheel(W::circular, 8);
    EXPECT_DOUBLE_EQ(l.contentSize().width, 79.39339518427798);
    EXPECT_DOUBLE_EQ(l.contentSize().height, 76);
    EXPECT_EQ(l.hubFrame(), Rect(242 - 96, 242 - 96, 192, 192));
}

// The seat count is found by bisection; it must agree with trying every count from
// the top, as long as the fit test keeps getting harder with more seats.
TEST(RadialLayout, SeatCountMatchesScanFromTheTop)
{
    auto hub = [](double x) { return std::max((0.74 + 0.26 * std::min(x, 1.0)) * 96, kHubMin); };
    // Radial length at scale 1. A spiral adds 17 per seat to one card's 120; circular winding
    // counts whole rings of 136 less the last gap of 16, so nine cards already take two rings, or
    // 256.
    auto span = [](W w, int n) { return w == W::spiral ? (n - 1) * 17.0 + 120 : std::ceil(n / 8.0) * 136 - 16; };
    for (W w : {W::circular, W::spiral}) {
        for (double side : {300.0, 520.0, 700.0, 1100.0, 1600.0, 2400.0}) {
            for (int cards : {9, 12, 17, 25, 40, 100}) {
                const RadialLayout l = wheel(w, cards, side + 100, side);
                const double r = side / 2 - 18;
                // Eight is the floor: when no larger count passes, the answer stays at eight even
                // where eight do not fit.
                int expected = 8;
                for (int c = cards; c >= 9; --c) {
                    const double m = std::clamp(l.requiredScale(c), 0.5, 1.0);
                    // The seats at half scale must fit outside the smallest hub, and a card's
                    // depth must be at least 1.2 times the hub radius less 7. At side 700 a spiral
                    // of nine gives 108.04 / 86.51, about 1.25, and passes. Ten would need a scale
                    // near 0.849, which gives about 1.195 and fails.
                    if (r >= span(w, c) / 2 + kHubMin && 120 * m / (hub(m) - 7) >= 1.2) {
                        expected = c;
                        break;
                    }
                }
                EXPECT_EQ(l.seats(), expected) << int(w) << " side " << side << " cards " << cards;
            }
        }
    }
}

TEST(RadialLayout, SeatRadiiAndAngles)
{
    const RadialLayout spiral = wheel(W::spiral, 20);
    const double s = spiral.scale();
    EXPECT_DOUBLE_EQ(spiral.innerRadius(-3), spiral.firstRingRadius());
    EXPECT_NEAR(spiral.innerRadius(8), spiral.firstRingRadius() + 136 * s, 1e-9);
    const RadialLayout::Seat s9 = spiral.seat(9);
    EXPECT_NEAR(s9.startAngle, -kPi / 2 + kPi / 4 + 0.025, 1e-12);
    EXPECT_NEAR(s9.endAngle, -kPi / 2 + kPi / 2 - 0.025, 1e-12);
    EXPECT_NEAR(s9.outerRadius - s9.innerRadius, 120 * s, 1e-9);

    const RadialLayout circular = wheel(W::circular, 40);
    // Seats 0 to 7 of a circular wheel share one ring and the step of 136 comes all at once at
    // seat 8. The spiral covers the same distance in eight steps of 17.
    EXPECT_DOUBLE_EQ(circular.innerRadius(7), circular.firstRingRadius());
    EXPECT_NEAR(circular.innerRadius(8), circular.firstRingRadius() + 136 * circular.scale(), 1e-9);

    // Every card sits at its wedge's mid radius and mid angle.
    for (const auto& seat : spiral.visibleSeats()) {
        const Point c = seat.contentFrame.mid();
        EXPECT_NEAR(radiusOf(spiral, c), (seat.innerRadius + seat.outerRadius) / 2, 1e-9);
        EXPECT_NEAR(angleDiff(angleOf(spiral, c), midAngleOfSeat(seat.offset)), 0, 1e-9);
        EXPECT_EQ(seat.contentFrame.size, spiral.contentSize());
    }
}

TEST(RadialLayout, SeatUnderPoint)
{
    for (W w : {W::circular, W::spiral}) {
        const RadialLayout l = wheel(w, 25);
        for (const auto& seat : l.visibleSeats())
            EXPECT_EQ(l.seatOffset(seat.contentFrame.mid()), seat.offset) << int(w);
        const auto& first = l.visibleSeats().front();
        const double mid = (first.innerRadius + first.outerRadius) / 2;
        EXPECT_EQ(l.seatOffset(l.centre()), std::nullopt) << "hub";
        EXPECT_EQ(l.seatOffset(polar(l, l.firstRingRadius() - 1, midAngleOfSeat(0))), std::nullopt) << "hub band";
        // Straight up is the 0.05 rad gap between the last wedge of a turn and the first.
        EXPECT_EQ(l.seatOffset(polar(l, mid, -kPi / 2)), std::nullopt) << "gap";
        EXPECT_EQ(l.seatOffset(polar(l, mid, -kPi / 2 + 0.026)), 0);
        EXPECT_EQ(l.seatOffset(polar(l, mid, -kPi / 2 + kPi / 4)), std::nullopt) << "gap 0|1";
        EXPECT_EQ(l.seatOffset(polar(l, l.visibleSeats().back().outerRadius + 1, midAngleOfSeat(l.seats() - 1))),
                  std::nullopt)
            << "beyond the rim";
    }
    // An empty wheel still has a side of 484, so this point is its centre; the lookup has to cope
    // with having no seats.
    EXPECT_EQ(wheel(W::spiral, 0).seatOffset({242, 242}), std::nullopt);
}

TEST(RadialLayout, ShortcutSlotsNestInsideTheFirstTurn)
{
    const RadialLayout l = wheel(W::spiral, 8);
    const double s = l.scale();
    const double ring = l.firstRingRadius();

    // Seat k begins 17 k s outside the first ring, and the slots use the room this leaves. They
    // count down from seat 7, where it is deepest: less a gap of 8 s, the first three are 111 s,
    // 94 s and 77 s deep.
    const auto three = l.shortcutSeats(3);
    ASSERT_EQ(three.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const int k = 7 - i;
        EXPECT_EQ(three[i].offset, i);
        EXPECT_DOUBLE_EQ(three[i].startAngle, l.seat(k).startAngle);
        EXPECT_DOUBLE_EQ(three[i].endAngle, l.seat(k).endAngle);
        EXPECT_NEAR(three[i].innerRadius, ring, 1e-9);
        EXPECT_NEAR(three[i].outerRadius, l.innerRadius(k) - 8 * s, 1e-9);
    }

    // Ten pins: five slots of 40 s' from seats 7..3, then three nested ones; the
    // fourth nested slot would be thinner than 24 pt.
    const auto ten = l.shortcutSeats(10);
    ASSERT_EQ(ten.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(ten[i].outerRadius - ten[i].innerRadius, 40 * s, 1e-9) << i;
        EXPECT_DOUBLE_EQ(ten[i].startAngle, l.seat(7 - i).startAngle);
    }
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(ten[i].offset, i);
        EXPECT_DOUBLE_EQ(ten[i].startAngle, ten[i - 5].startAngle);
        EXPECT_NEAR(ten[i].outerRadius, ten[i - 5].innerRadius - 8 * s, 1e-9);
        EXPECT_GE(ten[i].innerRadius, ring - 1e-9);
    }
    // Seat 5 begins 85 s out, and 85 - 8 - 40 - 8 = 29, about 27.8 pt at this scale. The same sum
    // for seat 4 leaves 12 s, about 11.5 pt, so no slot is made there.
    EXPECT_NEAR(ten[7].outerRadius - ten[7].innerRadius, 29 * s, 1e-9);

    for (const auto& slot : ten) {
        EXPECT_EQ(l.shortcutSlot(slot.contentFrame.mid(), 10), slot.offset);
        EXPECT_LE(slot.contentFrame.height(), 64 * s + 1e-9);
    }
    EXPECT_TRUE(l.shortcutSeats(0).empty());
    EXPECT_TRUE(l.shortcutSeats(-2).empty());
}

TEST(RadialLayout, AddSlotMovesAlongWithThePins)
{
    const RadialLayout l = wheel(W::spiral, 8);
    const double ring = l.firstRingRadius();
    // The add slot takes seat 7 - pins, the one after the last pin, but goes no further than seat
    // 2, so six or nine pins leave it where five put it.
    for (auto [pins, seat] : std::vector<std::pair<int, int>>{{0, 7}, {3, 4}, {5, 2}, {6, 2}, {9, 2}}) {
        const auto plus = l.shortcutPlusFrame(pins);
        ASSERT_TRUE(plus) << pins;
        const double outer = l.innerRadius(seat) - 8 * l.scale();
        EXPECT_NEAR(radiusOf(l, plus->mid()), (ring + outer) / 2, 1e-9) << pins;
        EXPECT_NEAR(angleDiff(angleOf(l, plus->mid()), midAngleOfSeat(seat)), 0, 1e-9) << pins;
        // The square is 0.65 of the depth, at least 16 and at most 26 s. At seat 7 that would be
        // about 72 s and is cut to 26 s; at seat 2 the depth of 26 s gives about 16.2.
        EXPECT_DOUBLE_EQ(plus->width(), std::min(std::max(0.65 * (outer - ring), 16.0), 26 * l.scale()));
        EXPECT_EQ(l.shortcutSlot(plus->mid(), pins), pins);
    }
    EXPECT_EQ(l.shortcutPlusFrame(10), std::nullopt);

    // The add slot answers within 4 pt of its square, edges half-open.
    const Rect plus = *l.shortcutPlusFrame(0);
    EXPECT_EQ(l.shortcutSlot({plus.minX() - 4, plus.midY()}, 0), 0);
    EXPECT_EQ(l.shortcutSlot({plus.maxX() + 4, plus.midY()}, 0), std::nullopt);
    EXPECT_EQ(l.shortcutSlot(l.centre(), 0), std::nullopt);
}

// The first eight circular seats all begin at the first ring, so no room opens up inside them for
// slots.
TEST(RadialLayout, CircularWindingHasNoShortcutSlots)
{
    const RadialLayout l = wheel(W::circular, 8);
    EXPECT_TRUE(l.shortcutSeats(3).empty());
    EXPECT_EQ(l.shortcutPlusFrame(0), std::nullopt);
    EXPECT_EQ(l.shortcutSlot(polar(l, l.firstRingRadius() - 4, midAngleOfSeat(7)), 0), std::nullopt);
}

TEST(RadialLayout, BadSizesGiveATinyWheel)
{
    // Sizes that are not finite numbers count as 0, which leads to the half-scale sizes. Five
    // cards keep five seats, as the count is cut only when it is above eight.
    const RadialLayout l(W::spiral, 5, std::nullopt, std::nan(""), INFINITY);
    EXPECT_EQ(l.availableContentWidth(), 0);
    EXPECT_EQ(l.seats(), 5);
    EXPECT_EQ(l.scale(), 0.5);
    EXPECT_DOUBLE_EQ(l.firstRingRadius(), kHubMin);
    EXPECT_EQ(RadialLayout(W::circular, -4, std::nullopt, 900, 700).seats(), 0);
}
