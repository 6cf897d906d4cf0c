/*
 * Checks how a display layout is built from simulated screens and how a frame is then matched to
 * one of its displays. The fixture cases add displays to the simulation, read a layout through it,
 * and verify numbering, visible bounds and the fallbacks for missing data. The lookup cases skip
 * the simulation and build layouts by hand, so that overlap areas can be worked out from the
 * numbers. Display numbers start at 1 and follow position, which keeps them separate from the
 * system's display IDs.
 */
#include "platform/simulated/SimulatedScreens.h"
#include "windows/DisplayLayout.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ambrellis;

namespace {

using Display = SimulatedScreens::Display;

class DisplayLayoutTest : public ::testing::Test {
protected:
    SimulatedScreens screens;

    DisplayLayout current() const { return DisplayLayout::current(screens, screens); }
    // Translates the layout's order back into display IDs by comparing bounds. This needs
    // unmirrored displays with distinct bounds, since two with equal bounds would each be added
    // twice; that is why the same-corner case uses different sizes.
    std::vector<DisplayID> order() const
    {
        // Display numbers are positions; the bounds tell which display is where.
        std::vector<DisplayID> ids;
        const auto active = screens.activeDisplays().value();
        for (const DisplayInfo& info : current().displays) {
            for (const ActiveDisplay& d : active) {
                // A mirroring display can have the same bounds as the one it mirrors, so it is
                // skipped to keep the match unique.
                if (d.bounds == info.bounds && d.mirrors == 0)
                    ids.push_back(d.id);
            }
        }
        return ids;
    }
};

TEST_F(DisplayLayoutTest, NumberedLeftToRightThenTopToBottomThenById)
{
    struct Case {
        const char* name;
        std::vector<Display> displays;
        std::vector<DisplayID> expected;
    };
    // Sorting goes by x, then y, then ID. In the stacked case both x values are 0, so y = -1080
    // puts display 2 ahead of display 1.
    const std::vector<Case> cases = {
        // The right one sits higher; x decides.
        {"SideBySide", {{.id = 1, .bounds = {1440, -300, 1920, 1080}}, {.id = 2, .bounds = {0, 0, 1440, 900}}}, {2, 1}},
        {"Stacked", {{.id = 1, .bounds = {0, 0, 1440, 900}}, {.id = 2, .bounds = {0, -1080, 1920, 1080}}}, {2, 1}},
        {"SameCornerById", {{.id = 9, .bounds = {0, 0, 800, 600}}, {.id = 4, .bounds = {0, 0, 1024, 768}}}, {4, 9}},
        // A mirror set counts once: the mirrored display stays.
        {"MirroredPairPlusExtended",
         {{.id = 1, .bounds = {0, 0, 1440, 900}},
          {.id = 2, .bounds = {0, 0, 1440, 900}, .mirrors = 1},
          {.id = 3, .bounds = {1440, 0, 1920, 1080}}},
         {1, 3}},
    };
    for (const Case& c : cases) {
        // The fixture is shared by all rows of the table, so the displays of the previous row must
        // go first.
        screens.clear();
        for (const Display& d : c.displays)
            screens.addDisplay(d);
        const DisplayLayout layout = current();
        ASSERT_EQ(layout.displays.size(), c.expected.size()) << c.name;
        EXPECT_EQ(order(), c.expected) << c.name;
        for (std::size_t i = 0; i < layout.displays.size(); ++i)
            EXPECT_EQ(layout.displays[i].number, int(i) + 1) << c.name;
    }
}

TEST_F(DisplayLayoutTest, VisibleBoundsConvertedFromScreenCoordinates)
{
    screens.addDisplay({.id = 1,
                        .bounds = {0, 0, 1440, 900},
                        .isBuiltIn = true,
                        .name = QStringLiteral("Built-in"),
                        .menuBarHeight = 24,
                        .dockHeight = 70});
    // Above and to the right of the main display.
    screens.addDisplay(
        {.id = 2, .bounds = {1440, -1080, 1920, 1080}, .name = QStringLiteral("External"), .menuBarHeight = 24});
    // No screen for this one: whole bounds, no name.
    screens.addDisplay({.id = 3, .bounds = {-1280, 0, 1280, 1024}, .hasScreen = false});

    // Sorted by x (-1280, 0, 1440), the displays with IDs 3, 1 and 2 get the numbers 1, 2 and 3.
    // The visible area of the built-in one starts at y = 24 and is 900 - 24 - 70 = 806 high. The
    // external one has no dock: its top moves from -1080 to -1056 and its height drops to 1056.
    const DisplayLayout layout = current();
    ASSERT_EQ(layout.displays.size(), 3u);
    EXPECT_EQ(layout.displays[0], (DisplayInfo{1, {-1280, 0, 1280, 1024}, false, QString(), {-1280, 0, 1280, 1024}}));
    EXPECT_EQ(layout.displays[1],
              (DisplayInfo{2, {0, 0, 1440, 900}, true, QStringLiteral("Built-in"), {0, 24, 1440, 806}}));
    EXPECT_EQ(layout.displays[2],
              (DisplayInfo{3, {1440, -1080, 1920, 1080}, false, QStringLiteral("External"), {1440, -1056, 1920, 1056}}));
}

// Without a reported ID a screen cannot be paired with its display, so the display stays in the
// layout but gets no name, and its visible bounds equal its full bounds.
TEST_F(DisplayLayoutTest, ScreensWithoutADisplayNumberAreIgnored)
{
    screens.addDisplay({.id = 1,
                        .bounds = {0, 0, 1440, 900},
                        .name = QStringLiteral("Main"),
                        .menuBarHeight = 24,
                        .reportsDisplayID = false});
    const DisplayInfo info = current().displays.at(0);
    EXPECT_TRUE(info.name.isEmpty());
    EXPECT_EQ(info.visibleBounds, info.bounds);
}

TEST_F(DisplayLayoutTest, EmptyWhenTheListCannotBeRead)
{
    // Having no displays and failing to read the list give the same empty layout. Both lookups
    // then find nothing, even for a rectangle that lies on the display just added.
    EXPECT_EQ(current(), DisplayLayout::empty());
    screens.addDisplay({.id = 1, .bounds = {0, 0, 1440, 900}});
    screens.setDisplayListFails(true);
    EXPECT_EQ(current(), DisplayLayout::empty());
    EXPECT_FALSE(current().display(Rect(10, 10, 100, 100)));
    EXPECT_FALSE(current().displayMatchingQuartzBounds(Rect(0, 0, 1440, 900)));
}

TEST(DisplayLayoutLookup, DisplayForAFrame)
{
    // Two 1000-wide displays touching at x = 1000.
    const DisplayLayout layout{{{1, {0, 0, 1000, 800}, true, QString(), {0, 0, 1000, 800}},
                                {2, {1000, 0, 1000, 800}, false, QString(), {1000, 0, 1000, 800}}}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Rect frame;
        int expected; // 0: none
    };
    // The largest overlap wins. A frame from x = 800 to 1300 has 200 points on the first display
    // and 300 on the second, so the second is chosen; from 900 to 1100 it is 100 each and the
    // earlier display is kept. Without overlap the centre decides: (1000, 200) belongs to the
    // second display because a left edge counts as inside. The negative-size frame has its centre
    // at (1800, 600), also on the second.
    const Case cases[] = {
        {"Inside", {100, 100, 300, 200}, 1},
        {"SixtyPercentOnSecond", {800, 100, 500, 200}, 2},
        {"ExactHalvesFirstWins", {900, 100, 200, 200}, 1},
        // Touching the shared edge is no overlap: the centre decides.
        {"TouchingEdgeFromTheRight", {1000, 100, 0, 200}, 2},
        {"ZeroSizeInside", {500, 500, 0, 0}, 1},
        {"TouchingOuterEdge", {2000, 100, 100, 100}, 0},
        {"Outside", {5000, 5000, 100, 100}, 0},
        {"NegativeSize", {1900, 700, -200, -200}, 2},
        {"NotANumber", {nan, 0, 100, 100}, 0},
    };
    for (const Case& c : cases) {
        const auto found = layout.display(c.frame);
        // Zero can stand for no match because real numbers start at 1.
        EXPECT_EQ(found ? found->number : 0, c.expected) << c.name;
    }
    EXPECT_FALSE(DisplayLayout::empty().display(Rect(0, 0, 10, 10)));
}

TEST(DisplayLayoutLookup, DisplayMatchingQuartzBounds)
{
    // The second display overlaps the first (a misconfigured or shifting layout).
    const DisplayLayout layout{{{1, {0, 0, 1000, 800}, false, QString(), {0, 0, 1000, 800}},
                                {2, {500, 0, 1000, 800}, false, QString(), {500, 0, 1000, 800}}}};
    // An exact match wins although the first display also overlaps this rectangle by 500 points.
    // Shifted to 501, it shares 999 points of width with the second display and 499 with the
    // first; at x = 1 the first has 999 and the second 501.
    EXPECT_EQ(layout.displayMatchingQuartzBounds(Rect(500, 0, 1000, 800))->number, 2);
    // One point off every display: the largest overlap decides.
    EXPECT_EQ(layout.displayMatchingQuartzBounds(Rect(501, 0, 1000, 800))->number, 2);
    EXPECT_EQ(layout.displayMatchingQuartzBounds(Rect(1, 0, 1000, 800))->number, 1);
}

} // namespace
