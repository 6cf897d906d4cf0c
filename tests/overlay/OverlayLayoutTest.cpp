/*
 * Tests where cards, close buttons, shortcut slots and confirm regions lie in the overlay panel,
 * what a point hits, and how far arrow keys and strip scrolling move. A test fills in parameters,
 * builds a layout from them and queries it. Frames are measured down from the panel's top but hit
 * points up from its bottom edge, so a test that aims at a frame flips y first. Searching adds 52
 * pt above the content, and many checks run with and without it.
 */
#include "overlay/OverlayLayout.h"

#include "OverlayPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace ambrellis;

namespace {

using S = OverlayLayoutStyle;
using HT = OverlayLayout::HitTarget;
using P = OverlayLayout::Parameters;

// A panel point (y up from the bottom edge) from top-down panel coordinates.
Point up(const OverlayLayout& l, double x, double yTopDown) { return {x, l.panelSize().height - yTopDown}; }

// Compares edges and sizes one by one with a tolerance, because sums such as 22.08 + 152 are not
// exact in floating point. The label tells which rectangle of a case failed.
void expectRectNear(const Rect& actual, const Rect& expected, const char* what)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9) << what;
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

} // namespace

// MARK: sizes, frames and the visible window of the flat styles

struct FlatCase {
    const char* name;
    P params;
    // Size without the search band. Three strip cards need 3 x 208 + 2 x 12 + 2 x 16 = 680 pt;
    // thirty would need far more, so the width stops at the available 1000 plus the two margins,
    // 1032.
    Size content;
    // Empty for the strip, which scrolls instead of showing a window of cards. The grid counts
    // whole rows, so 5 cards still report 4 x 2 = 8, whereas the list stops at the card count: 3
    // cards report 3 although 7 rows fit.
    std::optional<int> capacity;
    // Cards outside the window on either side: with 30 cards and 12 to 19 shown, 12 + 10 = 22 are
    // hidden.
    int hidden;
    // Index of the first card in the window after snapping and clamping. For the grid a start of
    // 13 becomes 12, the start of its row, and 100 becomes 24, the start that leaves the last two
    // rows in view.
    int first;
    Rect firstFrame;
    int last;
    // Index 29 in the window from 24 sits in the second row and second column, hence x = 20 + 246
    // = 266 and y = 20 + 172 = 192.
    Rect lastFrame;
    // GoogleTest finds this function by argument-dependent lookup and prints the case name in
    // place of the raw bytes of the struct.
    friend void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }
};

class FlatLayout : public ::testing::TestWithParam<FlatCase> {};

// Runs once per table row. It checks the layout at rest first and then builds a second one that
// differs only in searching, so the second half can reuse the expected values of the first.
TEST_P(FlatLayout, SizesFramesAndWindow)
{
    const FlatCase& c = GetParam();
    const OverlayLayout l(c.params);
    EXPECT_NEAR(l.contentPanelSize().width, c.content.width, 1e-9);
    EXPECT_NEAR(l.contentPanelSize().height, c.content.height, 1e-9);
    EXPECT_EQ(l.capacity(), c.capacity);
    EXPECT_EQ(l.hiddenCount(), c.hidden);
    const auto cards = l.positionedCards(0);
    // Has to abort on a mismatch, since front() and back() below are undefined on an empty vector.
    ASSERT_EQ(int(cards.size()), c.params.cardCount - c.hidden);
    EXPECT_EQ(cards.front().index, c.first);
    expectRectNear(cards.front().frame, c.firstFrame, "first");
    EXPECT_EQ(cards.back().index, c.last);
    expectRectNear(cards.back().frame, c.lastFrame, "last");
    // Together with the first and last index this proves that the window is one unbroken run of
    // cards.
    for (std::size_t i = 1; i < cards.size(); ++i)
        EXPECT_EQ(cards[i].index, cards[i - 1].index + 1);

    // Searching moves every frame 52 pt down and makes the panel 52 pt taller.
    P searching = c.params;
    searching.isSearching = true;
    const OverlayLayout s(searching);
    EXPECT_EQ(s.contentPanelSize(), l.contentPanelSize());
    EXPECT_EQ(s.panelSize().height, l.contentPanelSize().height + 52);
    expectRectNear(s.positionedCards(0).back().frame, c.lastFrame.offsetBy(0, 52), "searching");
}

// Grid columns come from a pitch of 232 + 14 = 246: (1000 + 14) / 246 gives 4, and the panel is 4
// x 232 + 3 x 14 + 2 x 20 = 1010 wide. Rows have a pitch of 172, so (500 + 14) / 172 gives 2. List
// rows have a pitch of 46 + 3 = 49: a height of 400 leaves (400 - 32 + 3) / 49, which is 7 whole
// rows.
INSTANTIATE_TEST_SUITE_P(
    Overlay, FlatLayout,
    ::testing::Values(
        FlatCase{"strip3",
                 {.style = S::strip, .cardCount = 3, .availableContentWidth = 1000, .availableContentHeight = 500},
                 {680, 196.16},
                 std::nullopt,
                 0,
                 0,
                 {16, 22.08, 208, 152},
                 2,
                 {456, 22.08, 208, 152}},
        FlatCase{"strip30",
                 {.style = S::strip, .cardCount = 30, .availableContentWidth = 1000, .availableContentHeight = 500},
                 {1032, 196.16},
                 std::nullopt,
                 0,
                 0,
                 {16, 22.08, 208, 152},
                 29,
                 {6396, 22.08, 208, 152}},
        FlatCase{"grid5",
                 {.style = S::grid, .cardCount = 5, .availableContentWidth = 1000, .availableContentHeight = 500},
                 {1010, 370},
                 8,
                 0,
                 0,
                 {20, 20, 232, 158},
                 4,
                 {20, 192, 232, 158}},
        // A requested start inside a row snaps to the row.
        FlatCase{"grid30",
                 {.style = S::grid,
                  .cardCount = 30,
                  .availableContentWidth = 1000,
                  .availableContentHeight = 500,
                  .visibleStart = 13},
                 {1010, 370},
                 8,
                 22,
                 12,
                 {20, 20, 232, 158},
                 19,
                 {758, 192, 232, 158}},
        FlatCase{"grid30end",
                 {.style = S::grid,
                  .cardCount = 30,
                  .availableContentWidth = 1000,
                  .availableContentHeight = 500,
                  .visibleStart = 100},
                 {1010, 370},
                 8,
                 24,
                 24,
                 {20, 20, 232, 158},
                 29,
                 {266, 192, 232, 158}},
        FlatCase{"gridNarrow",
                 {.style = S::grid, .cardCount = 3, .availableContentWidth = 400, .availableContentHeight = 500},
                 {272, 370},
                 2,
                 1,
                 0,
                 {20, 20, 232, 158},
                 1,
                 {20, 192, 232, 158}},
        FlatCase{"list3",
                 {.style = S::list, .cardCount = 3, .availableContentWidth = 800, .availableContentHeight = 400},
                 {800, 400},
                 3,
                 0,
                 0,
                 {12, 16, 288, 46},
                 2,
                 {12, 114, 288, 46}},
        FlatCase{"list30",
                 {.style = S::list,
                  .cardCount = 30,
                  .availableContentWidth = 800,
                  .availableContentHeight = 400,
                  .visibleStart = 5},
                 {800, 400},
                 7,
                 23,
                 5,
                 {12, 16, 288, 46},
                 11,
                 {12, 310, 288, 46}},
        // Heights clamp to 320...520 (5 to 10 rows), widths to 692...980.
        FlatCase{"listShort",
                 {.style = S::list, .cardCount = 30, .availableContentWidth = 2000, .availableContentHeight = 300},
                 {980, 320},
                 5,
                 25,
                 0,
                 {12, 16, 288, 46},
                 4,
                 {12, 212, 288, 46}},
        FlatCase{"listTall",
                 {.style = S::list, .cardCount = 30, .availableContentWidth = 500, .availableContentHeight = 800},
                 {692, 520},
                 10,
                 20,
                 0,
                 {12, 16, 288, 46},
                 9,
                 {12, 457, 288, 46}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(OverlayLayout, NoCardsGiveTheEmptyPanelInEveryStyle)
{
    for (S style : allOverlayLayoutStyles()) {
        const OverlayLayout l({.style = style, .availableContentWidth = 900, .availableContentHeight = 700});
        EXPECT_EQ(l.contentPanelSize(), (Size{320, 196.16})) << rawValue(style);
        // The strip has no capacity even when empty, while the windowed styles report zero. A
        // caller must not read the missing value as zero.
        EXPECT_EQ(l.capacity(), style == S::strip ? std::nullopt : std::optional<int>(0)) << rawValue(style);
        EXPECT_EQ(l.hiddenCount(), 0);
        EXPECT_TRUE(l.positionedCards(0).empty());
        EXPECT_EQ(l.confirmRegion(), std::nullopt);
        EXPECT_EQ(l.target({100, 100}, 0, 1), HT::empty());
        EXPECT_EQ(l.cardIndex({100, 100}, 0, 1), std::nullopt);
        // The point is about the middle of the 320 x 196.16 panel, where a confirm region would
        // most likely be found if one existed.
        EXPECT_FALSE(l.commitsSelection({160, 98}));
    }
}

TEST(OverlayLayout, GridColumnsAndRows)
{
    const OverlayLayout five(
        {.style = S::grid, .cardCount = 5, .availableContentWidth = 1000, .availableContentHeight = 500});
    // Five cards fill one row of 4 and start another, so the row total is rounded up to 2.
    EXPECT_EQ(five.gridColumns(), 4);
    EXPECT_EQ(five.gridTotalRows(), 2);
    EXPECT_EQ(five.gridVisibleRows(), 2);
    // A height of 10 holds no row at all, yet one is kept so that cards stay reachable.
    const OverlayLayout tall(
        {.style = S::grid, .cardCount = 30, .availableContentWidth = 1000, .availableContentHeight = 10});
    EXPECT_EQ(tall.gridVisibleRows(), 1) << "at least one row";
    const OverlayLayout none({.style = S::grid, .availableContentWidth = 1000, .availableContentHeight = 500});
    // The column count stays at 1 without cards, which keeps it usable as a divisor and as an
    // arrow key step, while both row counts drop to 0.
    EXPECT_EQ(none.gridColumns(), 1);
    EXPECT_EQ(none.gridTotalRows(), 0);
    EXPECT_EQ(none.gridVisibleRows(), 0);
}

// MARK: radial styles

TEST(OverlayLayout, RadialCardsSitOnTheSeatsOfTheVisibleWindow)
{
    struct Case {
        S style;
        int cards;
        int start;
        int first;
        int capacity;
    };
    // The late starts are clamped so that the window stays full: 40 cards with 16 seats allow 40 -
    // 16 = 24 at most, and 25 cards with 9 seats allow 16. Unlike in the grid, no snapping to a
    // row is involved.
    for (const Case& c : {Case{S::circular, 8, 0, 0, 8}, Case{S::circular, 40, 30, 24, 16},
                          Case{S::spiral, 25, 0, 0, 9}, Case{S::spiral, 25, 20, 16, 9}}) {
        for (bool searching : {false, true}) {
            const OverlayLayout l({.style = c.style,
                                   .cardCount = c.cards,
                                   .availableContentWidth = 900,
                                   .availableContentHeight = 700,
                                   .isSearching = searching,
                                   .visibleStart = c.start});
            // Flat styles have no radial layout, so this must hold before the dereference on the
            // next line.
            ASSERT_TRUE(l.radialLayout());
            const RadialLayout& r = *l.radialLayout();
            EXPECT_EQ(r.winding(),
                      c.style == S::spiral ? RadialLayout::Winding::spiral : RadialLayout::Winding::circular);
            EXPECT_EQ(l.capacity(), c.capacity);
            EXPECT_EQ(l.hiddenCount(), c.cards - c.capacity);
            EXPECT_EQ(l.contentPanelSize(), (Size{r.contentSquareSide(), r.contentSquareSide()}));
            const double shift = searching ? 52 : 0;
            // The radial layout knows nothing of the search band. The overlay layout adds the 52
            // pt itself, to the centre as well as to the frames checked below.
            EXPECT_EQ(l.radialCentre(), (Point{r.centre().x, r.centre().y + shift}));
            const auto cards = l.positionedCards(0);
            const auto seats = l.radialSeats();
            ASSERT_EQ(int(cards.size()), c.capacity);
            ASSERT_EQ(int(seats.size()), c.capacity);
            for (int k = 0; k < c.capacity; ++k) {
                EXPECT_EQ(cards[k].index, c.first + k);
                EXPECT_EQ(seats[k].index, c.first + k);
                // The offset counts seats from the start of the window while the index names the
                // card. With a start of 24, card 26 sits on offset 2.
                EXPECT_EQ(seats[k].seat.offset, k);
                EXPECT_EQ(cards[k].frame, r.seat(k).contentFrame.offsetBy(0, shift));
                EXPECT_EQ(seats[k].seat.contentFrame, cards[k].frame);
                // Radii are distances from the centre, so searching moves the frame but must leave
                // them as they are.
                EXPECT_EQ(seats[k].seat.innerRadius, r.seat(k).innerRadius);
            }
            EXPECT_EQ(l.confirmRegion(), r.hubFrame().offsetBy(0, shift));
        }
    }
}

TEST(OverlayLayout, ShortcutSlotsOnlyInTheSpiral)
{
    const P spiral{.style = S::spiral,
                   .cardCount = 8,
                   .availableContentWidth = 900,
                   .availableContentHeight = 700,
                   .isSearching = true,
                   .shortcutSlotCount = 3};
    const OverlayLayout l(spiral);
    // These seats come straight from the radial layout, without the search band, which is why the
    // frames below are compared after a shift of 52.
    const auto expected = l.radialLayout()->shortcutSeats(3);
    ASSERT_EQ(l.shortcutSlots().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.shortcutSlots()[i].contentFrame, expected[i].contentFrame.offsetBy(0, 52));
        EXPECT_EQ(l.shortcutSlots()[i].innerRadius, expected[i].innerRadius);
    }
    P many = spiral;
    many.shortcutSlotCount = 40;
    // Two limits apply in turn: the requested 40 is cut to 10, and of those 10 only 8 get a seat
    // at this panel size. Code that walks the slots must use the size of the vector, not the
    // count.
    EXPECT_EQ(OverlayLayout(many).shortcutSlotCount(), 10);
    EXPECT_EQ(OverlayLayout(many).shortcutSlots().size(), 8u);
    P circular = spiral;
    circular.style = S::circular;
    // The same request for 3 slots gives none here, so the style decides and not the count.
    EXPECT_TRUE(OverlayLayout(circular).shortcutSlots().empty());
    P grid = spiral;
    grid.style = S::grid;
    EXPECT_TRUE(OverlayLayout(grid).shortcutSlots().empty());
    EXPECT_FALSE(OverlayLayout(grid).radialLayout());
    EXPECT_TRUE(OverlayLayout(grid).radialSeats().empty());
}

// MARK: keeping the selection visible

TEST(OverlayLayout, VisibleStartKeepsTheSelectionVisible)
{
    struct Case {
        const char* name;
        P params;
        int requested;
        int expected;
    };
    const P grid20{.style = S::grid, .cardCount = 20, .availableContentWidth = 1000, .availableContentHeight = 500};
    const P list30{.style = S::list, .cardCount = 30, .availableContentWidth = 800, .availableContentHeight = 400};
    // Takes the parameters by value, so the shared base sets stay without a selection for the next
    // case.
    auto with = [](P p, std::optional<int> selected) {
        p.selectedIndex = selected;
        return p;
    };
    // The window moves by the least amount that shows the selection. In the grid, card 19 is in
    // row 4 and two rows are visible, so the window starts at row 3, index 12. In the list, card
    // 10 with 7 rows gives 10 - 7 + 1 = 4, and a selection above the window becomes its first row.
    // The spiral follows the list: 20 - 9 + 1 = 12.
    const Case cases[] = {
        {"grid below the window", with(grid20, 19), 0, 12},
        {"grid above the window", with(grid20, 0), 12, 0},
        {"grid inside", with(grid20, 5), 0, 0},
        {"grid one row below", with(grid20, 9), 0, 4},
        {"grid no selection snaps", with(grid20, std::nullopt), 13, 12},
        {"list below", with(list30, 10), 0, 4},
        {"list above", with(list30, 2), 5, 2},
        {"list no selection clamps", with(list30, std::nullopt), 50, 23},
        {"list negative start", with(list30, 29), -5, 23},
        {"strip has no window",
         {.style = S::strip, .cardCount = 30, .selectedIndex = 29, .availableContentWidth = 1000},
         7,
         0},
        {"everything fits",
         {.style = S::grid,
          .cardCount = 5,
          .selectedIndex = 4,
          .availableContentWidth = 1000,
          .availableContentHeight = 500},
         3,
         0},
        {"no cards", {.style = S::list, .availableContentWidth = 800, .availableContentHeight = 400}, 3, 0},
        {"spiral",
         {.style = S::spiral,
          .cardCount = 25,
          .selectedIndex = 20,
          .availableContentWidth = 900,
          .availableContentHeight = 700},
         0,
         12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OverlayLayout(c.params).visibleStart(c.requested), c.expected) << c.name;

    // The clamp takes the capacity as an argument and ignores the selection. Here 15 falls back to
    // 12, the start of its row, and in the list 40 becomes 30 - 7 = 23.
    const OverlayLayout g(grid20);
    EXPECT_EQ(g.clampedVisibleStart(15, 8), 12);
    EXPECT_EQ(g.clampedVisibleStart(-3, 8), 0);
    EXPECT_EQ(OverlayLayout(list30).clampedVisibleStart(40, 7), 23);
}

// MARK: close buttons and confirm regions

TEST(OverlayLayout, CloseButtonFrames)
{
    struct Case {
        const char* name;
        P params;
        int index;
        double scale;
        Rect expected;
    };
    const P strip{.style = S::strip, .cardCount = 3, .selectedIndex = 0, .availableContentWidth = 1000};
    const P grid{.style = S::grid,
                 .cardCount = 5,
                 .selectedIndex = 0,
                 .availableContentWidth = 1000,
                 .availableContentHeight = 500};
    const P list{.style = S::list,
                 .cardCount = 3,
                 .selectedIndex = 0,
                 .availableContentWidth = 800,
                 .availableContentHeight = 400};
    P gridSearching = grid;
    gridSearching.isSearching = true;
    // The button is 18 pt square and sits 5 pt inside the card's top right corner: card 1 of the
    // strip ends at x 444, so 444 - 5 - 18 = 421. On the enlarged card 0 the right edge moves from
    // 224 to 232.32, giving 209.32, and the button keeps its size. List rows centre it instead:
    // the row from y 65 to 111 gives 88 - 9 = 79.
    const Case cases[] = {
        {"strip card", strip, 1, 1.08, {421, 27.08, 18, 18}},
        // The selected card is drawn 1.08 times larger about its centre.
        {"strip selected", strip, 0, 1.08, {209.32, 21, 18, 18}},
        {"strip selected unscaled", strip, 0, 1.0, {201, 27.08, 18, 18}},
        {"grid selected", grid, 0, 1.04, {233.64, 21.84, 18, 18}},
        {"grid searching", gridSearching, 1, 1.04, {475, 77, 18, 18}},
        {"list row", list, 1, 1.0, {277, 79, 18, 18}},
    };
    for (const Case& c : cases) {
        const OverlayLayout l(c.params);
        const auto cards = l.positionedCards(0);
        expectRectNear(l.closeButtonFrame(cards[std::size_t(c.index)], c.scale), c.expected, c.name);
    }
}

TEST(OverlayLayout, RadialCloseButtonSitsInsideTheWedgeRim)
{
    // Twelve cards and a search band are used so that the button positions are checked against a
    // shifted centre, all the way around the wheel.
    for (S style : {S::circular, S::spiral}) {
        const OverlayLayout l({.style = style,
                               .cardCount = 12,
                               .selectedIndex = 0,
                               .availableContentWidth = 900,
                               .availableContentHeight = 700,
                               .isSearching = true});
        const Point c = l.radialCentre();
        for (const auto& ps : l.radialSeats()) {
            const Rect button = l.closeButtonFrame({ps.index, ps.seat.contentFrame}, 1.0);
            EXPECT_EQ(button.size, (Size{18, 18}));
            // Turns the button's centre into a radius and, further down, an angle about the
            // wheel's centre, since its place is defined along the wedge and not by a corner of
            // the frame.
            const double r = std::hypot(button.midX() - c.x, button.midY() - c.y);
            // For a wedge from 104 to 224 the rule below gives 224 - 14 = 210. A thin wedge is
            // held 9 pt off its inner rim first and 9 pt off its outer rim last, so the outer
            // limit wins when both cannot be met.
            const double outer = ps.seat.outerRadius;
            // 9 to 14 pt inside the outer rim and 14 pt of arc back from the trailing edge.
            EXPECT_NEAR(r, std::min(outer - 9, std::max(ps.seat.innerRadius + 9, outer - 14)), 1e-9);
            const double angle = std::atan2(button.midY() - c.y, button.midX() - c.x);
            // atan2 returns angles within half a turn of zero, while the seat's end angle may be
            // counted from elsewhere. The remainder folds their difference into one turn, and
            // multiplying by the radius makes it an arc length.
            EXPECT_NEAR(std::remainder(ps.seat.endAngle - angle, 2 * std::numbers::pi) * r, 14, 1e-9);
            // The button is reachable: its centre hits the card's close button when selected.
            const HT t = l.target({button.midX(), l.panelSize().height - button.midY()}, 0, 1.0);
            // Only the selected card offers its close button. The same spot on another wedge
            // selects that card.
            EXPECT_EQ(t, ps.index == 0 ? HT::closeButton(0) : HT::card(ps.index));
        }
        // A card without a seat falls back to the strip's corner rule.
        const Rect off = l.closeButtonFrame({30, {100, 100, 80, 76}}, 1.0);
        expectRectNear(off, {157, 105, 18, 18}, "unseated");
    }
}

TEST(OverlayLayout, ConfirmRegions)
{
    const OverlayLayout list(
        {.style = S::list, .cardCount = 3, .availableContentWidth = 800, .availableContentHeight = 400});
    // The preview keeps 20 pt to the top, right and bottom: 800 - 20 - 332 = 448 wide and 400 - 40
    // = 360 high.
    EXPECT_EQ(list.listDetailFrame(), Rect(332, 20, 448, 360));
    EXPECT_EQ(list.confirmRegion(), list.listDetailFrame());
    const OverlayLayout listSearching({.style = S::list,
                                       .cardCount = 3,
                                       .availableContentWidth = 2000,
                                       .availableContentHeight = 100,
                                       .isSearching = true});
    // Uses the clamped panel of 980 x 320 and not the available 2000 x 100: 980 - 20 - 332 = 628
    // wide, 320 - 40 = 280 high, and 20 + 52 = 72 from the top.
    EXPECT_EQ(listSearching.confirmRegion(), Rect(332, 72, 628, 280));
    EXPECT_EQ(OverlayLayout({.style = S::strip, .cardCount = 3, .availableContentWidth = 1000}).confirmRegion(),
              std::nullopt);
    EXPECT_EQ(
        OverlayLayout({.style = S::grid, .cardCount = 3, .availableContentWidth = 1000, .availableContentHeight = 500})
            .confirmRegion(),
        std::nullopt);
    // Flat styles centre on the whole panel.
    const OverlayLayout strip({.style = S::strip, .cardCount = 3, .availableContentWidth = 1000, .isSearching = true});
    // Half of 680 and half of 196.16 + 52. The search band counts towards the height, unlike in
    // the radial styles, where it only pushes the centre down.
    EXPECT_EQ(strip.radialCentre(), (Point{340, 124.08}));
}

// MARK: hit targets

struct HitCase {
    const char* name;
    Point topDown; // converted to the panel's y-up coordinates by the test
    HT expected;
};

// Shared by the hit tests below so that each table is written once, in coordinates without search,
// and run in both states.
class HitTargets : public ::testing::Test {
protected:
    static void check(const P& params, double scrollOffset, double scale, std::initializer_list<HitCase> cases)
    {
        for (bool searching : {false, true}) {
            P p = params;
            p.isSearching = searching;
            const OverlayLayout l(p);
            const double shift = searching ? 52 : 0;
            for (const HitCase& c : cases) {
                // The shift is added before the flip. As the panel also grows by 52 pt, the two
                // cancel and the layout is asked about the same y-up point in both passes, which
                // must hit the same thing.
                const Point point = up(l, c.topDown.x, c.topDown.y + shift);
                EXPECT_EQ(l.target(point, scrollOffset, scale), c.expected) << c.name << (searching ? " searching" : "");
            }
        }
    }
};

// The close button of the enlarged card 0 spans x 209.32 to 227.32 and y 21 to 39, so (212, 25)
// lies in it. The matching corner of card 2 is an ordinary hit on that card, because it is not
// selected. Strip edges belong to the card, hence the hits at exactly 174.08 and 444.
TEST_F(HitTargets, Strip)
{
    // Selected card 0 drawn at 1.08: 8.32 pt wider each side, 6.08 pt taller.
    check({.style = S::strip, .cardCount = 3, .selectedIndex = 0, .availableContentWidth = 1000}, 0, 1.08,
          {
              {"first card's top-left corner", {236, 22.08}, HT::card(1)},
              {"card's bottom edge", {300, 174.08}, HT::card(1)},
              {"just below the bottom edge", {300, 174.09}, HT::empty()},
              {"right edge", {236 + 208, 100}, HT::card(1)},
              {"just past the right edge", {236 + 208.01, 100}, HT::empty()},
              {"gap between cards", {456 - 6, 100}, HT::empty()},
              {"enlarged margin of the selection", {16 + 208 + 6, 100}, HT::card(0)},
              {"beyond the enlarged margin", {16 + 208 + 9, 100}, HT::empty()},
              {"above the enlarged selection", {100, 22.08 - 6.09}, HT::empty()},
              {"top of the enlarged selection", {100, 22.08 - 6.07}, HT::card(0)},
              {"selected close button", {212, 25}, HT::closeButton(0)},
              {"unselected card's close corner", {16 + 440 + 190, 30}, HT::card(2)},
              {"left margin", {5, 100}, HT::empty()},
          });
}

TEST(StripHitEdges, SelectedCardGrowsOnlyWhenDrawnEnlarged)
{
    // Card 3 spans x 16 + 660 to 16 + 868 at rest; with reduce motion it is drawn at
    // 1.0, so the gap beside it is empty, as it is beside any other card.
    const OverlayLayout selected({.style = S::strip, .cardCount = 5, .selectedIndex = 3, .availableContentWidth = 1200});
    struct Case {
        const char* name;
        Point point;
        double scale;
        std::optional<int> expected;
    };
    // A point 4 pt into the gap lies within the 8.32 pt that the card gains at scale 1.08 but
    // outside the card at rest. The point at y 19 works the same way: the enlarged card reaches
    // down to 16, the resting one only to 22.08.
    const Case cases[] = {
        {"left gap, enlarged", {16 + 660 - 4, 100}, 1.08, 3},
        {"left gap, reduce motion", {16 + 660 - 4, 100}, 1.0, std::nullopt},
        {"right gap, enlarged", {16 + 868 + 4, 100}, 1.08, 3},
        {"right gap, reduce motion", {16 + 868 + 4, 100}, 1.0, std::nullopt},
        {"below the row, reduce motion", {16 + 660 + 100, 19}, 1.0, std::nullopt},
        {"inside, reduce motion", {16 + 660 + 100, 100}, 1.0, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selected.cardIndex(c.point, 0, c.scale), c.expected) << c.name;
        const HT expected = c.expected ? HT::card(*c.expected) : HT::empty();
        // Both queries must agree. The test points keep clear of the close button near the top
        // right corner, which would give a different target for the same card.
        EXPECT_EQ(selected.target(c.point, 0, c.scale), expected) << c.name;
    }
}

TEST(StripHitEdges, EdgesAreInclusiveAndExactEdgesHit)
{
    // Panel points, y up from the bottom of the 196.16 pt panel; the row spans y 22.08
    // to 174.08 and card i spans x 16 + 220 i to 16 + 220 i + 208. Selection on card 3,
    // drawn 8.32 pt wider each side and 6.08 pt taller.
    const OverlayLayout plain({.style = S::strip, .cardCount = 5, .availableContentWidth = 1200});
    const OverlayLayout selected({.style = S::strip, .cardCount = 5, .selectedIndex = 3, .availableContentWidth = 1200});
    struct Case {
        const char* name;
        // A reference, so the two layouts above must outlive the table. It lets one table cover a
        // strip with a selection and one without.
        const OverlayLayout& layout;
        Point point;
        std::optional<int> expected;
    };
    // Each edge is tested exactly on it and 0.01 pt beyond. Values such as 676 - 8.32 carry
    // rounding errors, so the exact cases fail if the hit test loses its edge to them. The 8.32 pt
    // margin is less than the 12 pt gap, so the enlarged card does not reach its neighbour.
    const Case cases[] = {
        {"x - 220 i = 208", plain, {16 + 440 + 208, 100}, 2},
        {"just past x - 220 i = 208", plain, {16 + 440 + 208.01, 100}, std::nullopt},
        {"x - 220 i = 0", plain, {16 + 440, 100}, 2},
        {"just before x - 220 i = 0", plain, {16 + 440 - 0.01, 100}, std::nullopt},
        {"y = 0", plain, {16 + 440 + 100, 22.08}, 2},
        {"just below y = 0", plain, {16 + 440 + 100, 22.07}, std::nullopt},
        {"y = 152, the exact top edge", plain, {16 + 440 + 100, 174.08}, 2},
        {"just above the top edge", plain, {16 + 440 + 100, 174.09}, std::nullopt},
        {"enlarged left edge", selected, {16 + 660 - 8.32, 100}, 3},
        {"just past the enlarged left edge", selected, {16 + 660 - 8.33, 100}, std::nullopt},
        {"enlarged right edge", selected, {16 + 660 + 216.32, 100}, 3},
        {"just past the enlarged right edge", selected, {16 + 660 + 216.33, 100}, std::nullopt},
        {"enlarged top edge", selected, {16 + 660 + 100, 180.16}, 3},
        {"just above the enlarged top", selected, {16 + 660 + 100, 180.17}, std::nullopt},
        {"enlarged bottom edge", selected, {16 + 660 + 100, 16}, 3},
        {"just below the enlarged bottom", selected, {16 + 660 + 100, 15.99}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.layout.cardIndex(c.point, 0, 1.08), c.expected) << c.name;
        const HT expected = c.expected ? HT::card(*c.expected) : HT::empty();
        EXPECT_EQ(c.layout.target(c.point, 0, 1.08), expected) << c.name;
    }
}

TEST_F(HitTargets, StripScrolled)
{
    // On screen, card i starts at 16 + 220 i - 1408. Card 9 therefore spans 588 to 796 and takes
    // the point at 618, and card 10 starts at 808 and takes the one at 818.
    check({.style = S::strip, .cardCount = 30, .selectedIndex = 10, .availableContentWidth = 1000}, 1408, 1.08,
          {
              {"first visible column", {16 + 2000 - 1408 + 10, 100}, HT::card(9)},
              {"selected card", {16 + 2200 - 1408 + 10, 100}, HT::card(10)},
          });
}

TEST_F(HitTargets, Grid)
{
    // Grid edges are half open, unlike the strip's: x 20 belongs to card 0 but 252 does not. At
    // scale 1.04 the selected card 1 gains 4.64 pt on each side, so it starts at 261.36 instead of
    // 266 and takes the point at 262. Its close button starts at x 479.64 and y 21.84.
    check({.style = S::grid,
           .cardCount = 5,
           .selectedIndex = 1,
           .availableContentWidth = 1000,
           .availableContentHeight = 500},
          0, 1.04,
          {
              {"top-left corner", {20, 20}, HT::card(0)},
              {"just inside the bottom-right corner", {251.999, 177.999}, HT::card(0)},
              {"right edge", {252, 100}, HT::empty()},
              {"bottom edge", {100, 178}, HT::empty()},
              {"second row", {100, 192}, HT::card(4)},
              {"enlarged selection margin", {262, 100}, HT::card(1)},
              {"selected close button", {480, 22}, HT::closeButton(1)},
              {"unselected close corner", {230, 26}, HT::card(0)},
              {"outer margin", {5, 5}, HT::empty()},
          });
}

TEST_F(HitTargets, List)
{
    // Row 0 covers y 16 to 62 and row 1 starts at 65, which leaves 63 in the gap. The close button
    // of row 0 spans x 277 to 295 and y 30 to 48. The preview is half open too: 332 confirms and
    // 780 does not.
    check({.style = S::list,
           .cardCount = 3,
           .selectedIndex = 0,
           .availableContentWidth = 800,
           .availableContentHeight = 400},
          0, 1.0,
          {
              {"row corner", {12, 16}, HT::card(0)},
              {"row right edge", {300, 30}, HT::empty()},
              {"gap between rows", {100, 63}, HT::empty()},
              {"second row", {100, 65}, HT::card(1)},
              {"selected close button", {280, 35}, HT::closeButton(0)},
              {"preview confirms", {400, 200}, HT::confirmRegion()},
              {"preview left edge", {332, 200}, HT::confirmRegion()},
              {"preview right edge", {780, 200}, HT::empty()},
              {"between rows and preview", {320, 200}, HT::empty()},
          });
}

TEST_F(HitTargets, Circular)
{
    // Centre 242, hub radius 96, wedges 104...224.
    const P params{.style = S::circular,
                   .cardCount = 8,
                   .selectedIndex = 0,
                   .availableContentWidth = 900,
                   .availableContentHeight = 700};
    const OverlayLayout l(params);
    // Taken from the layout without search, since the helper adds the search shift to each point
    // itself.
    const Point seat3 = l.radialSeats()[3].seat.contentFrame.mid();
    // The points at 118 and 120 pt above the centre lie past the inner wedge radius but between
    // two wedges. The hub's hit area reaches beyond its drawn radius of 96 and ends between these
    // two distances.
    check(params, 0, 1.0,
          {
              {"hub", {242, 242}, HT::confirmRegion()},
              {"gap above the hub, within the slack", {242, 242 - 118}, HT::confirmRegion()},
              {"gap above the hub, beyond the slack", {242, 242 - 120}, HT::empty()},
              {"a wedge", seat3, HT::card(3)},
              {"beyond the outer ring", {242 + 230, 242}, HT::empty()},
              {"panel corner", {0, 0}, HT::empty()},
          });
}

TEST_F(HitTargets, SpiralSlotsComeFirst)
{
    const P params{.style = S::spiral,
                   .cardCount = 25,
                   .selectedIndex = 3,
                   .availableContentWidth = 900,
                   .availableContentHeight = 700,
                   .shortcutSlotCount = 3};
    const OverlayLayout l(params);
    const RadialLayout& r = *l.radialLayout();
    // The expected points come from the radial layout itself, so this test checks what is hit and
    // not where the slots lie.
    const auto slots = r.shortcutSeats(3);
    // The add slot reports the index after the last shortcut, here 3, and has no target kind of
    // its own. A caller must compare the index with the slot count to tell them apart.
    check(params, 0, 1.0,
          {
              {"slot 0", slots[0].contentFrame.mid(), HT::shortcutSlot(0)},
              {"slot 2", slots[2].contentFrame.mid(), HT::shortcutSlot(2)},
              {"add slot", r.shortcutPlusFrame(3)->mid(), HT::shortcutSlot(3)},
              {"a wedge", r.seat(5).contentFrame.mid(), HT::card(5)},
              {"hub", r.centre(), HT::confirmRegion()},
          });
}

// Every visible card's centre hits that card, in every style, with and without search.
TEST(OverlayLayout, EveryCardCentreHitsItsCard)
{
    for (S style : allOverlayLayoutStyles()) {
        for (int cards : {1, 7, 25}) {
            for (bool searching : {false, true}) {
                // Starting at a third and selecting the middle makes the windows begin past card 0
                // with 7 and 25 cards, so a mix-up of window position and card index would show.
                const OverlayLayout l({.style = style,
                                       .cardCount = cards,
                                       .selectedIndex = cards / 2,
                                       .availableContentWidth = 1200,
                                       .availableContentHeight = 700,
                                       .isSearching = searching,
                                       .visibleStart = cards / 3});
                // For the strip this includes cards far to the right of the panel: card 24 starts
                // at x 5296. Hit testing goes by position and does not cut off at the panel's
                // width.
                for (const auto& card : l.positionedCards(0)) {
                    const Point p = up(l, card.frame.midX(), card.frame.midY());
                    EXPECT_EQ(l.cardIndex(p, 0, 1.04), card.index) << rawValue(style) << " " << cards;
                    EXPECT_EQ(l.target(p, 0, 1.04), HT::card(card.index)) << rawValue(style) << " " << cards;
                }
            }
        }
    }
}

TEST(OverlayLayout, BadInputsAreMadeSound)
{
    // A selection beyond the cards is no selection: its enlarged margin hits nothing.
    const OverlayLayout strip({.style = S::strip, .cardCount = 3, .selectedIndex = 7, .availableContentWidth = 1000});
    EXPECT_EQ(strip.selectedIndex(), std::nullopt);
    // Scrolled by 7 x 220 = 1540, card 7 would start at x 16, so the point at 26 would land on it
    // if the selection were still kept.
    EXPECT_EQ(strip.target({26, 100}, 1540, 1.08), HT::empty());
    EXPECT_EQ(strip.target({NAN, 100}, 0, 1.08), HT::empty());
    // A scroll offset that is not a number counts as 0, so x 100 falls on card 0. A point that is
    // not a number hits nothing instead.
    EXPECT_EQ(strip.target({100, 100}, NAN, 1.08), HT::card(0));

    const OverlayLayout grid(
        {.style = S::grid, .cardCount = 6, .availableContentWidth = NAN, .availableContentHeight = INFINITY});
    // An infinite height is treated like a missing one and gives the minimum of one row, not all
    // of them.
    EXPECT_EQ(grid.gridColumns(), 1);
    EXPECT_EQ(grid.gridVisibleRows(), 1);
    const OverlayLayout huge(
        {.style = S::grid, .cardCount = 6, .availableContentWidth = 1e300, .availableContentHeight = 1e300});
    // Finite but enormous sizes have to be limited before they become integers, as converting
    // 1e300 to int is undefined. The columns stop at 4, and 6 cards then need 2 rows.
    EXPECT_EQ(huge.gridColumns(), 4);
    EXPECT_EQ(huge.gridVisibleRows(), 2);
    EXPECT_EQ(OverlayLayout({.style = S::list, .cardCount = -3}).cardCount(), 0);
}

// MARK: selection steps

TEST(OverlayLayout, SelectionSteps)
{
    struct Case {
        const char* name;
        P params;
        // Signed changes to the selected index, not target indices.
        int left, right, upStep, down;
    };
    // Vertical steps in the grid equal its column count, which is capped by the number of cards: 2
    // cards give 2 although 4 columns fit, and a width of 500 gives (500 + 14) / 246 = 2. The step
    // ignores the selection, so the caller must keep the resulting index in range.
    const Case cases[] = {
        {"strip", {.style = S::strip, .cardCount = 10, .availableContentWidth = 1000}, -1, 1, -1, 1},
        {"list",
         {.style = S::list, .cardCount = 10, .availableContentWidth = 800, .availableContentHeight = 400},
         -1,
         1,
         -1,
         1},
        {"circular",
         {.style = S::circular, .cardCount = 10, .availableContentWidth = 900, .availableContentHeight = 700},
         -1,
         1,
         -1,
         1},
        {"spiral",
         {.style = S::spiral, .cardCount = 10, .availableContentWidth = 900, .availableContentHeight = 700},
         -1,
         1,
         -1,
         1},
        {"grid 4 columns",
         {.style = S::grid, .cardCount = 10, .availableContentWidth = 1000, .availableContentHeight = 500},
         -1,
         1,
         -4,
         4},
        {"grid 2 cards",
         {.style = S::grid, .cardCount = 2, .availableContentWidth = 1000, .availableContentHeight = 500},
         -1,
         1,
         -2,
         2},
        {"grid narrow",
         {.style = S::grid, .cardCount = 10, .availableContentWidth = 500, .availableContentHeight = 500},
         -1,
         1,
         -2,
         2},
        {"grid empty", {.style = S::grid, .availableContentWidth = 1000, .availableContentHeight = 500}, -1, 1, -1, 1},
    };
    for (const Case& c : cases) {
        const OverlayLayout l(c.params);
        EXPECT_EQ(l.selectionStep(ArrowDirection::left), c.left) << c.name;
        EXPECT_EQ(l.selectionStep(ArrowDirection::right), c.right) << c.name;
        EXPECT_EQ(l.selectionStep(ArrowDirection::up), c.upStep) << c.name;
        EXPECT_EQ(l.selectionStep(ArrowDirection::down), c.down) << c.name;
    }
}

// MARK: strip scrolling

TEST(StripLayout, ScrollOffsetKeepsTheSelectionVisible)
{
    struct Case {
        const char* name;
        int cards;
        std::optional<int> selected;
        // Viewport width, present offset and expected offset. Card 10 ends at 10 x 220 + 208 =
        // 2408, so a viewport of 1000 must start at 1408 to show it whole. Card 2 lies to the left
        // of an offset of 1408 and is aligned with its own start, 440. A negative width counts as
        // 0, giving 3 x 220 + 208 = 868, and an offset that is not a number counts as 0.
        double width, current, expected;
    };
    // 30 cards: content 6588 pt, viewport 1000 pt.
    const Case cases[] = {
        {"scroll right to the selection", 30, 10, 1000, 0, 1408},
        {"scroll left to the selection", 30, 2, 1000, 1408, 440},
        {"already visible", 30, 5, 1000, 1000, 1000},
        {"last card", 30, 29, 1000, 0, 5588},
        {"clamped to the content", 30, 5, 1000, 99999, 1100},
        {"no selection", 30, std::nullopt, 1000, 500, 0},
        {"everything fits", 3, 2, 1000, 50, 0},
        {"no cards", 0, std::nullopt, 1000, 50, 0},
        {"negative width", 30, 3, -10, 50, 868},
        {"not a number", 30, 10, 1000, NAN, 1408},
    };
    // The extra parentheses around the temporary are needed because the preprocessor would split
    // its braced list at the commas.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ((StripLayout{c.cards, c.selected, c.width}.scrollOffset(c.current)), c.expected) << c.name;
}

TEST(StripLayout, CardUnderContentPoint)
{
    const StripLayout strip{3, std::nullopt, 1000};
    // Content coordinates start at the first card's corner, without the panel's margins of 16 and
    // 22.08 pt.
    EXPECT_EQ(strip.cardIndex({0, 0}), 0);
    EXPECT_EQ(strip.cardIndex({208, 152}), 0);
    EXPECT_EQ(strip.cardIndex({208.01, 10}), std::nullopt) << "gap";
    // The pitch is 208 + 12 = 220, so this is the first x that belongs to card 1.
    EXPECT_EQ(strip.cardIndex({220, 10}), 1);
    EXPECT_EQ(strip.cardIndex({100, 152.01}), std::nullopt);
    EXPECT_EQ(strip.cardIndex({100, -0.01}), std::nullopt);
    EXPECT_EQ(strip.cardIndex({-1, 10}), std::nullopt);
    // Dividing 660 by the pitch gives 3, one past the last index, so the result has to be checked
    // against the card count.
    EXPECT_EQ(strip.cardIndex({660, 10}), std::nullopt) << "past the last card";
    // The range must be checked before the conversion to an integer, which is undefined for a
    // value this large.
    EXPECT_EQ(strip.cardIndex({1e300, 10}), std::nullopt);
    EXPECT_EQ((StripLayout{0, std::nullopt, 1000}.cardIndex({0, 0})), std::nullopt);
}
