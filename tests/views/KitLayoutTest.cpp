/*
 * Lays out small view trees and single texts, then compares the resulting frames, lines and scales
 * with values worked out by hand. Boxes of known size carry an id, layout() turns the view into a
 * tree of nodes for a given root size, and frameOf() finds a node again by that id. Frames are in
 * the root's coordinates, so a child's expected origin includes its parent's. Text tests call
 * layoutText() directly, or look for the TextContent node where the offer made by a surrounding
 * frame matters.
 */
#include "views/kit/Layout.h"
#include "views/kit/Text.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

// The id goes on after the frame, so looking it up gives the sized box.
View box(double w, double h, const QString& id) { return fill(Shape::rectangle(), Color::black()).frame(w, h).id(id); }

// An unknown id records a failure and yields a null rectangle, so the test carries on to its other
// checks without following a null pointer.
Rect frameOf(const LayoutNode& root, const QString& id)
{
    const LayoutNode* n = root.find(id);
    EXPECT_NE(n, nullptr) << id.toStdString();
    return n ? n->frame : Rect::null();
}

// A line limit of 0 means as many lines as the text needs.
TextStyle style(double size, int lines = 1)
{
    TextStyle s;
    s.font = Font::system(size, FontWeight::regular);
    s.lineLimit = lines;
    return s;
}

} // namespace

TEST(KitLayout, StacksPlaceChildrenWithSpacingAndAlignment)
{
    const View v = hstack({box(20, 10, "a"), box(30, 40, "b")}, 5, Alignment::top).id("row");
    const LayoutNode root = layout(v, {100, 100});
    // The row is 55 x 40 and centred in the root.
    EXPECT_EQ(frameOf(root, "row"), Rect(22.5, 30, 55, 40));
    // Children start from the row's own corner. Top alignment leaves "a" at y 30 although it is 30
    // shorter than "b", and "b" starts at 22.5 + 20 + 5 = 47.5.
    EXPECT_EQ(frameOf(root, "a"), Rect(22.5, 30, 20, 10));
    EXPECT_EQ(frameOf(root, "b"), Rect(47.5, 30, 30, 40));

    // The root is exactly the column's size, 30 wide and 10 + 2 + 40 = 52 high, so no centring
    // shifts the numbers. Trailing alignment puts "a" at 30 - 20 = 10.
    const LayoutNode col = layout(vstack({box(20, 10, "a"), box(30, 40, "b")}, 2, Alignment::trailing), {30, 52});
    EXPECT_EQ(frameOf(col, "a"), Rect(10, 0, 20, 10));
    EXPECT_EQ(frameOf(col, "b"), Rect(0, 12, 30, 40));
}

TEST(KitLayout, SpacersPushToCornersAndEmptyChildrenTakeNoSpacing)
{
    // A badge pushed to the top-right corner by flexible spaces.
    const View corner = vstack({hstack({spacer(), box(10, 10, "badge")}, 0), spacer()}, 0).frame(100, 60);
    EXPECT_EQ(frameOf(layout(corner, {100, 60}), "badge"), Rect(90, 0, 10, 10));

    const View bottomRight = vstack({spacer(), hstack({spacer(), box(8, 8, "mark")}, 0)}, 0).frame(50, 40);
    EXPECT_EQ(frameOf(layout(bottomRight, {50, 40}), "mark"), Rect(42, 32, 8, 8));

    const View withEmpty = hstack({box(10, 10, "a"), empty(), box(10, 10, "b")}, 4).id("row");
    const LayoutNode root = layout(withEmpty, {100, 20});
    // One gap between the two boxes makes 10 + 4 + 10 = 24; counting the empty child would add a
    // second gap and give 28.
    EXPECT_DOUBLE_EQ(frameOf(root, "row").width(), 24);

    // A spacer keeps its minimum length when space is short.
    const View tight = hstack({box(50, 10, "a"), spacer(12), box(50, 10, "b")}, 0).id("row");
    // 50 + 12 + 50 = 112 is more than the 100 offered: the row overflows, and neither the boxes
    // nor the spacer give way.
    EXPECT_DOUBLE_EQ(frameOf(layout(tight, {100, 20}), "row").width(), 112);
}

TEST(KitLayout, FlexibleChildrenShareWhatFixedOnesLeave)
{
    const View v = hstack({box(40, 10, "fixed"), fill(Shape::rectangle(), Color::black()).id("flex1"),
                           fill(Shape::rectangle(), Color::black()).id("flex2")},
                          10)
                       .frame(200, 10);
    const LayoutNode root = layout(v, {200, 10});
    // Two gaps and the fixed box leave 200 - 20 - 40 = 140, which is 70 for each flexible child.
    // The second starts at 40 + 10 + 70 + 10 = 130.
    EXPECT_DOUBLE_EQ(frameOf(root, "flex1").width(), 70);
    EXPECT_DOUBLE_EQ(frameOf(root, "flex2").minX(), 130);
}

TEST(KitLayout, PaddingGrowsAndNegativePaddingShrinks)
{
    // The insets run top, left, bottom, right: the width is 20 + 4 + 3 = 27 and the height 10 + 1
    // + 2 = 13.
    const LayoutNode a = layout(box(20, 10, "in").padding(EdgeInsets{1, 4, 2, 3}).id("out"), {100, 100});
    EXPECT_DOUBLE_EQ(frameOf(a, "out").width(), 27);
    EXPECT_DOUBLE_EQ(frameOf(a, "out").height(), 13);
    EXPECT_DOUBLE_EQ(frameOf(a, "in").minX() - frameOf(a, "out").minX(), 4);
    EXPECT_DOUBLE_EQ(frameOf(a, "in").minY() - frameOf(a, "out").minY(), 1);

    // The child keeps its 20 by 20 size while the padded view reports 10 by 10, so the child
    // sticks out by 5 on each side.
    const LayoutNode b = layout(box(20, 20, "in").padding(-5).id("out"), {100, 100});
    EXPECT_EQ(frameOf(b, "out").size, (Size{10, 10}));
    EXPECT_DOUBLE_EQ(frameOf(b, "in").minX(), frameOf(b, "out").minX() - 5);
}

TEST(KitLayout, FramesFixFillAndAlign)
{
    const LayoutNode a = layout(box(10, 10, "in").frame(40, 30, Alignment::bottomTrailing).id("f"), {100, 100});
    EXPECT_EQ(frameOf(a, "f"), Rect(30, 35, 40, 30));
    // The frame's far corner is at (70, 65), and a 10-point child aligned to it starts at (60,
    // 55).
    EXPECT_EQ(frameOf(a, "in"), Rect(60, 55, 10, 10));

    // Only one side fixed: the other follows the child.
    const LayoutNode b = layout(box(10, 12, "in").frame(std::nullopt, 30).id("f"), {100, 100});
    EXPECT_EQ(frameOf(b, "f").size, (Size{10, 30}));

    const LayoutNode c = layout(hstack({box(10, 10, "in").fillWidth(Alignment::leading).id("fill")}, 0), {80, 20});
    // The width takes all 80 offered, but the height stays the child's 10, which the 20-point root
    // centres at y 5.
    EXPECT_EQ(frameOf(c, "fill"), Rect(0, 5, 80, 10));
    EXPECT_DOUBLE_EQ(frameOf(c, "in").minX(), 0);

    FlexibleFrame bounded;
    bounded.minWidth = 30;
    bounded.maxWidth = 50;
    // The offered width is clamped to the bounds, whatever the child's own 10: an offer of 100
    // becomes 50, and an offer of 20 becomes 30.
    EXPECT_DOUBLE_EQ(frameOf(layout(box(10, 10, "in").frame(bounded).id("f"), {100, 100}), "f").width(), 50);
    EXPECT_DOUBLE_EQ(frameOf(layout(box(10, 10, "in").frame(bounded).id("f"), {20, 100}), "f").width(), 30);
}

TEST(KitLayout, OverlaysBackgroundsPositionsAndOffsets)
{
    const View v = box(60, 40, "base")
                       .overlay(box(10, 10, "tr"), Alignment::topTrailing)
                       .background(box(10, 10, "tl"), Alignment::topLeading)
                       .id("all");
    const LayoutNode root = layout(v, {60, 40});
    // Neither the overlay nor the background changes the size of the base; both are aligned within
    // its 60 by 40.
    EXPECT_EQ(frameOf(root, "all"), Rect(0, 0, 60, 40));
    EXPECT_EQ(frameOf(root, "tr"), Rect(50, 0, 10, 10));
    EXPECT_EQ(frameOf(root, "tl"), Rect(0, 0, 10, 10));

    // Absolute positions inside a top-leading panel, and offsets that move the drawing.
    const View panel =
        zstack({box(20, 20, "p").position(100, 50), box(10, 10, "o").offset(5, -6)}, Alignment::topLeading)
            .frame(300, 200);
    const LayoutNode pr = layout(panel, {300, 200});
    // position() gives the centre, so the corner is (100 - 10, 50 - 10). offset() moves the box
    // from where it was aligned, and may carry it above the panel's top edge.
    EXPECT_EQ(frameOf(pr, "p"), Rect(90, 40, 20, 20));
    EXPECT_EQ(frameOf(pr, "o"), Rect(5, -6, 10, 10));
}

TEST(KitLayout, StackingRankIsReadThroughModifiers)
{
    const View v = zstack({box(10, 10, "a").zIndex(1.5).opacity(0.5), box(10, 10, "b")});
    const LayoutNode root = layout(v, {10, 10});
    ASSERT_EQ(root.children.size(), 2u);
    // The rank was set beneath the opacity modifier, so it has to be found through that wrapper.
    // The children also stay in the order listed, although the first ranks above the second.
    EXPECT_DOUBLE_EQ(root.children[0].zIndex(), 1.5);
    EXPECT_DOUBLE_EQ(root.children[1].zIndex(), 0);
}

TEST(KitText, OneLineTruncatesAtTailOrMiddle)
{
    const QString s = QStringLiteral("A rather long window title that will not fit");
    const double full = measureWidth(s, Font::system(12));
    // Makes sure the title is clearly wider than the 120 offered below, whatever the font's
    // metrics.
    ASSERT_GT(full, 150);

    TextStyle tail = style(12);
    const auto t = layoutText(s, tail, 120.0);
    EXPECT_TRUE(t.truncated);
    ASSERT_EQ(t.lines.size(), 1);
    EXPECT_TRUE(t.lines[0].endsWith(QChar(0x2026)));
    EXPECT_LE(t.size.width, 120);

    TextStyle middle = style(12);
    middle.truncation = Truncation::middle;
    const auto m = layoutText(s, middle, 120.0);
    EXPECT_TRUE(m.lines[0].contains(QChar(0x2026)));
    EXPECT_FALSE(m.lines[0].endsWith(QChar(0x2026)));
    // A cut in the middle keeps the end of the title, so its last word survives.
    EXPECT_TRUE(m.lines[0].endsWith(QStringLiteral("fit")));

    // Fits: untouched, and as wide as measured.
    const auto fits = layoutText(QStringLiteral("Tab"), tail, 120.0);
    EXPECT_FALSE(fits.truncated);
    EXPECT_EQ(fits.lines, QStringList{QStringLiteral("Tab")});
}

TEST(KitText, MinimumScaleShrinksBeforeTruncating)
{
    const QString s = QStringLiteral("Quarterly report.pdf");
    const double full = measureWidth(s, Font::system(12));
    TextStyle st = style(12);
    st.minimumScaleFactor = 0.8;

    const auto shrunk = layoutText(s, st, full * 0.9);
    // At nine tenths of the full width, a scale near 0.9 is enough. That is above the 0.8 floor,
    // so the text shrinks and no letter is lost.
    EXPECT_FALSE(shrunk.truncated);
    EXPECT_LT(shrunk.scale, 1);
    EXPECT_GE(shrunk.scale, 0.8);
    EXPECT_EQ(shrunk.lines, QStringList{s});

    // Needs more than the factor allows: smallest size, then cut.
    const auto cut = layoutText(s, st, full * 0.5);
    EXPECT_DOUBLE_EQ(cut.scale, 0.8);
    EXPECT_TRUE(cut.truncated);
}

TEST(KitText, LineLimitsWrapAndCutTheLastLine)
{
    const QString s = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    TextStyle two = style(12, 2);
    const auto r = layoutText(s, two, 90.0);
    // Asserted, not just expected, because lines[1] is read below.
    ASSERT_EQ(r.lines.size(), 2);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.lines[1].endsWith(QChar(0x2026)));

    TextStyle unlimited = style(12, 0);
    const auto all = layoutText(s, unlimited, 90.0);
    EXPECT_GT(all.lines.size(), 3);
    EXPECT_FALSE(all.truncated);
    // The space at a break belongs to neither line, so joining with single spaces gives back the
    // text, with no word lost or repeated.
    EXPECT_EQ(all.lines.join(QLatin1Char(' ')), s);
    // Two lines less one line height give the height of a single line; each further line adds one
    // line height. Five lines would be that single line plus four line heights.
    EXPECT_NEAR(all.size.height, r.lineHeight * (all.lines.size() - 1) + r.size.height - r.lineHeight, 0.01);

    // Outside text is plain: markup stays as typed.
    const auto markup = layoutText(QStringLiteral("<b>x</b>"), style(12), std::nullopt);
    EXPECT_EQ(markup.lines, QStringList{QStringLiteral("<b>x</b>")});
}

TEST(KitText, FixedVerticalSizeKeepsEveryLine)
{
    const QString s = QStringLiteral("one two three four five six seven eight");
    TextStyle three = style(12, 3);
    const View clipped = text(s, three).frame(80, 16).id("f");
    const LayoutNode a = layout(clipped, {80, 16});
    const LayoutNode* ta = a.findAll<TextContent>().front();
    // The style allows three lines, but the 16-point height offered has room for one.
    EXPECT_EQ(ta->text->lines.size(), 1);

    const View grown = text(s, three).fixedSize(false, true).frame(80, 16);
    const LayoutNode b = layout(grown, {80, 16});
    const LayoutNode* tb = b.findAll<TextContent>().front();
    // With its vertical size fixed, the text ignores the offered 16 and takes the height of all
    // three lines, running past the frame.
    EXPECT_EQ(tb->text->lines.size(), 3);
    EXPECT_GT(tb->frame.height(), 16);
}

TEST(KitLayout, LongTextInARowTruncatesAndLeavesRoomForFixedNeighbours)
{
    TextStyle st = style(12);
    const View row =
        hstack({text(QStringLiteral("A very long window title that cannot possibly fit here"), st).id("title"),
                spacer(), box(30, 12, "badge")},
               7)
            .frame(150, 20)
            .id("row");
    const LayoutNode root = layout(row, {150, 20});
    const Rect title = frameOf(root, "title");
    const Rect badge = frameOf(root, "badge");
    EXPECT_DOUBLE_EQ(badge.maxX(), 150);
    // The spacer may shrink to nothing, yet at least one 7-point gap must remain between title and
    // badge.
    EXPECT_LE(title.maxX() + 7, badge.minX() + 1e-9);
    // The spacer takes only what the title leaves: the title runs up to the badge,
    // less the two gaps and the width an ellipsis can leave unused.
    EXPECT_GT(title.width(), 150 - 30 - 2 * 7 - 8);
    const LayoutNode* t = root.findAll<TextContent>().front();
    EXPECT_TRUE(t->text->truncated);
    EXPECT_TRUE(t->text->lines[0].endsWith(QChar(0x2026)));

    // A short title keeps its width and the spacer takes the rest.
    const View shortRow =
        hstack({text(QStringLiteral("Tab"), st).id("title"), spacer(), box(30, 12, "badge")}, 7).frame(150, 20);
    const LayoutNode sr = layout(shortRow, {150, 20});
    EXPECT_NEAR(frameOf(sr, "title").width(), measureWidth(QStringLiteral("Tab"), st.font), 0.5);
    // The badge ends at the same edge as in the long row, which shows that the spacer took up the
    // slack.
    EXPECT_DOUBLE_EQ(frameOf(sr, "badge").maxX(), 150);
}

TEST(KitLayout, ALayoutTakesNoSizeFromTheOneBefore)
{
    // Each tree is freed before the next is built in the same places, with the same
    // kinds of nodes and the same proposals: only the sizes differ.
    for (double side : {10.0, 20.0, 30.0, 20.0}) {
        // For a side of 10 the row is 10 + 4 + 10 plus 1 of padding at either end, so 26 by 12.
        // The side of 20 comes up twice, after a smaller and after a larger one, so a stale size
        // would show in both directions.
        const LayoutNode root =
            layout(hstack({box(side, side, "a"), box(side, side, "b")}, 4).padding(1).id("row"), {500, 500});
        EXPECT_EQ(frameOf(root, "row").size, Size(2 * side + 6, side + 2)) << side;
        EXPECT_EQ(frameOf(root, "b").width(), side) << side;
    }
    // Measuring inside one layout keeps to its own tree too.
    const View small = box(5, 5, "s");
    EXPECT_EQ(sizeThatFits(small, {100, 100}), Size(5, 5));
    EXPECT_EQ(sizeThatFits(box(7, 7, "t"), {100, 100}), Size(7, 7));
}
