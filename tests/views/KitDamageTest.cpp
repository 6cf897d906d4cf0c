/*
 * Checks that repainting just the damaged rectangles turns the picture of one frame into the
 * picture of the next, pixel for pixel. Small scenes are built from a few numbers or colours and
 * laid out as painted frames; damagedRects compares two of them, and coalescedRects turns the
 * result into whole, clipped rectangles. The old picture is repainted inside those and compared
 * with the next frame drawn in full. Later tests replace one identified subtree within a frame and
 * hold the damage, the pictures and the lookups by identity to what a frame laid out afresh gives.
 */
#include "views/kit/Damage.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>

#include <cmath>
#include <functional>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

constexpr Size kRoot{240, 160};

Shape arc()
{
    // A new lambda is made in each call and function objects cannot be compared with one another,
    // so the name has to stand for the path when two builds of a scene are compared. The radius is
    // 4 less than half the width, which keeps a stroke 3 wide inside the frame: in 60 by 60 it
    // reaches 26 + 1.5 from the middle. The arc is open, so turning it changes the picture.
    return Shape::path(QStringLiteral("arc"), [](const Rect& r) {
        QPainterPath p;
        addArc(p, r.mid(), r.width() / 2 - 4, 0, 2.2, true);
        return p;
    });
}

View dots(double movingX)
{
    // The three still dots have their centres at y 40 and the moving one at y 110, so the damage
    // of the move need not touch them.
    std::vector<View> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(fill(Shape::circle(), Color::rgb8(200, 60 * i, 40)).frame(24, 24).position(30 + 60 * i, 40));
    items.push_back(fill(Shape::circle(), Color::rgb8(20, 160, 220)).frame(20, 20).position(movingX, 110));
    return zstack(items, Alignment::topLeading).frame(kRoot.width, kRoot.height, Alignment::topLeading);
}

View card(const Color& tint)
{
    // The shadow paints outside the 70 by 50 frame, so a change of tint has to be judged by what
    // is painted, not by the frame alone.
    return fill(Shape::roundedRectangle(10), tint)
        .frame(70, 50)
        .shadow({Color::black(0.5), 10, 0, 5})
        .overlay(text(QStringLiteral("Card"), {Font::system(12), Color::white(1)}));
}

View cards(const Color& tint)
{
    return hstack({card(Color::rgb8(90, 90, 100)), card(tint), card(Color::rgb8(60, 110, 70))}, 8)
        .frame(kRoot.width, kRoot.height);
}

View wheel(double turn, double glow)
{
    // The wedges cover y from 6 to 42 and the hub's frame y from 80 to 140. They stand apart, so
    // turning the ring should leave the kept layers alone.
    std::vector<View> wedges;
    for (int i = 0; i < 6; ++i)
        wedges.push_back(fill(Shape::roundedRectangle(6), Color::rgb8(40 * i, 120, 200 - 30 * i))
                             .frame(36, 36)
                             .cachedLayer(QStringLiteral("wedge-%1").arg(i))
                             .position(30 + 36 * i, 24));
    const View hub =
        zstack(
            {fill(Shape::circle(), Color::rgb8(30, 30, 40)).frame(60, 60),
             stroke(arc(), Color::rgb8(255, 200, 80, glow), {.lineWidth = 3}).frame(60, 60).rotationEffect(turn).blur(1.5)})
            .position(120, 110);
    return zstack({zstack(wedges, Alignment::topLeading), hub}, Alignment::topLeading)
        .frame(kRoot.width, kRoot.height, Alignment::topLeading);
}

View fading(double opacity)
{
    // The opacity drives the scale too: 0.3 gives 0.86 and 0.9 gives 0.98. The group's edges move
    // while it fades, so its old and new extents both matter.
    return zstack({fill(Shape::rectangle(), Color::rgb8(20, 20, 30)).frame(200, 120),
                   vstack({text(QStringLiteral("Search"), {Font::system(13), Color::white(1)}),
                           fill(Shape::capsule(), Color::rgb8(240, 80, 80)).frame(80, 12)})
                       .opacity(opacity)
                       .scaleEffect(0.8 + 0.2 * opacity)})
        .frame(kRoot.width, kRoot.height);
}

// Panel-wide fills cut down to small shapes, as a wedge's glow is.
View cutFills(const Color& tint)
{
    // Both fills are as large as the root, but what shows is two spots within 30 by 30 each,
    // together at most 1800 of 38400 square units, or about 5 percent. Damage taken from the
    // frames of the fills would cover the whole root and break the limit of 0.12 in the table
    // below.
    const View masked =
        fill(Shape::rectangle(), tint)
            .frame(kRoot.width, kRoot.height)
            .mask(fill(Shape::circle(), Color::black()).frame(30, 30).position(50, 50), Alignment::topLeading);
    const View clipped = fill(Shape::rectangle(), tint)
                             .frame(kRoot.width, kRoot.height)
                             .clipShape(Shape::path(QStringLiteral("corner"), [](const Rect& r) {
                                 QPainterPath p;
                                 p.addEllipse(QRectF(r.maxX() - 40, r.maxY() - 40, 30, 30));
                                 return p;
                             }));
    return zstack({masked, clipped}, Alignment::topLeading).frame(kRoot.width, kRoot.height, Alignment::topLeading);
}

PaintedFrame frameOf(const View& v) { return PaintedFrame(layout(v, kRoot)); }

QImage full(const PaintedFrame& f, double scale, LayerCache* cache)
{
    // The picture is in device pixels while the tree is in root units, so the painter is scaled by
    // the same factor that render is told.
    QImage img(int(kRoot.width * scale), int(kRoot.height * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    render(p, f.tree(), {nullptr, {}, scale, cache});
    p.end();
    if (cache)
        cache->endFrame();
    return img;
}

// Paints `next` over the picture of the frame before, only inside the rectangles:
// under each in turn, or under all of them as one clip (as the panel does).
QImage repainted(QImage before, const PaintedFrame& next, const std::vector<Rect>& rects, double scale,
                 LayerCache* cache, bool oneClip)
{
    // The picture came in by value, so painting here leaves the caller's copy as it was, and one
    // picture can be the start of several repaints.
    QPainter p(&before);
    p.scale(scale, scale);
    QRegion all;
    for (const Rect& r : rects)
        all += r.toQRectF().toAlignedRect();
    // A region iterates over rectangles that do not overlap, so with separate clips no pixel is
    // painted twice even if the given rectangles overlap.
    for (const QRegion& clip : oneClip ? std::vector<QRegion>{all} : std::vector<QRegion>(all.begin(), all.end())) {
        p.save();
        p.setClipRegion(clip);
        // Source mode replaces the old pixels with transparent ones. A plain transparent fill
        // would leave them, and soft edges and shadows would then blend over the last frame. The
        // fill covers the bounding box, but the clip keeps it off pixels between the rectangles.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(clip.boundingRect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        render(p, next.tree(), {nullptr, {}, scale, cache});
        p.restore();
    }
    p.end();
    if (cache)
        cache->endFrame();
    return before;
}

// Where two pictures differ: the bounding box of the differing pixels, for the message.
QString difference(const QImage& a, const QImage& b)
{
    // Both pictures must have the same size, as the loops take their bounds from the first.
    // `worst` is the largest difference in any one channel, which tells a rounding error from a
    // part that was not painted.
    QRect box;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
    return box.isNull() ? QStringLiteral("none")
                        : QStringLiteral("%1,%2 %3x%4 by up to %5")
                              .arg(box.x())
                              .arg(box.y())
                              .arg(box.width())
                              .arg(box.height())
                              .arg(worst);
}

double area(const std::vector<Rect>& rects)
{
    // Overlaps would be counted twice, so this gives the covered area for rectangles that have
    // been coalesced first.
    double a = 0;
    for (const Rect& r : rects)
        a += r.area();
    return a;
}

} // namespace

TEST(KitDamage, ARepaintOfTheDamageAloneDrawsTheNextFrameExactly)
{
    const struct {
        const char* name;
        std::function<View(double)> scene; // at 0 and at 1
        double largestShare;               // of the root that may be repainted
    } cases[] = {
        {"a dot moves past still ones", [](double t) { return dots(20 + 40 * t); }, 0.15},
        {"a shadowed card changes colour",
         [](double t) { return cards(t > 0 ? Color::rgb8(200, 80, 40) : Color::rgb8(40, 80, 200)); }, 0.35},
        {"the hub's blurred ring turns and glows among kept wedges",
         [](double t) { return wheel(0.4 + t * 0.3, 0.5 + 0.4 * t); }, 0.25},
        {"a group fades and grows", [](double t) { return fading(0.3 + 0.6 * t); }, 0.6},
        {"fills cut to small shapes change colour",
         [](double t) { return cutFills(t > 0 ? Color::rgb8(200, 80, 40) : Color::rgb8(40, 80, 200)); }, 0.12},
    };
    for (const auto& c : cases) {
        for (double scale : {1.0, 2.0}) {
            for (bool cached : {false, true}) {
                LayerCache cache;
                LayerCache* kept = cached ? &cache : nullptr;
                const PaintedFrame before = frameOf(c.scene(0));
                const PaintedFrame next = frameOf(c.scene(1));
                // The damage is found once in root units and serves both scales and both ways of
                // clipping.
                const std::vector<Rect> rects =
                    coalescedRects(damagedRects(before, next), Rect(0, 0, kRoot.width, kRoot.height));
                ASSERT_FALSE(rects.empty()) << c.name;
                EXPECT_LE(area(rects), c.largestShare * kRoot.width * kRoot.height) << c.name;
                // With a cache, the old frame fills it first and the repaint then draws from the
                // same one. The reference below is drawn without a cache, so a wrong kept layer
                // cannot appear in both pictures and go unnoticed.
                const QImage shown = full(before, scale, kept);
                const QImage whole = full(next, scale, nullptr);
                for (bool oneClip : {false, true}) {
                    const QImage partial = repainted(shown, next, rects, scale, kept, oneClip);
                    EXPECT_TRUE(partial == whole)
                        << c.name << " at scale " << scale << (cached ? ", kept layers" : "")
                        << (oneClip ? ", one clip" : "") << ": differs at " << difference(partial, whole).toStdString();
                }
            }
        }
        // Built again from the same state: nothing to repaint.
        EXPECT_TRUE(damagedRects(frameOf(c.scene(1)), frameOf(c.scene(1))).empty()) << c.name;
    }
}

TEST(KitDamage, WhatMovedIsCoveredWhereItWasAndWhereItIs)
{
    // The dot's frame goes from x 10 to 30 over to x 170 to 190, at y 100 to 120. The first still
    // dot fills the square from (18, 28) to (42, 52).
    const std::vector<Rect> rects = damagedRects(frameOf(dots(20)), frameOf(dots(180)));
    Rect all = Rect::null();
    for (const Rect& r : rects)
        all = all.united(r);
    EXPECT_TRUE(all.contains(Rect(10, 100, 20, 20)));
    EXPECT_TRUE(all.contains(Rect(170, 100, 20, 20)));
    for (const Rect& r : rects)
        EXPECT_FALSE(r.intersects(Rect(18, 28, 24, 24))) << "a still dot is left alone";
    // A kept layer paints what its key says, whatever its subtree holds now.
    auto keyed = [](const Color& c) {
        return fill(Shape::circle(), c).frame(20, 20).cachedLayer(QStringLiteral("same")).frame(kRoot.width, kRoot.height);
    };
    // Black and white under one key count as equal. Whoever changes what a kept layer shows must
    // change its key too, or the change is not repainted.
    EXPECT_TRUE(damagedRects(frameOf(keyed(Color::black())), frameOf(keyed(Color::white(1)))).empty());
}

// Replacing one identified subtree in place answers what comparing the whole frames
// answers, through a blur, a scale and a clip above it; and refuses what it cannot tell.
TEST(KitDamage, ASubtreeReplacedInPlaceDamagesWhatAWholeComparisonFinds)
{
    auto moving = [](double x, const Color& c) {
        return fill(Shape::circle(), c).frame(20, 20).position(x, 60).id(QStringLiteral("moving"));
    };
    auto scene = [&](double x, const Color& c) {
        return zstack({dots(50), moving(x, c).blur(2).scaleEffect(1.1).clipShape(Shape::roundedRectangle(8))},
                      Alignment::topLeading)
            .frame(kRoot.width, kRoot.height, Alignment::topLeading);
    };
    struct Case {
        const char* name;
        double x;
        Color color;
    };
    for (const Case& c : {Case{"moved", 170, Color::rgb8(20, 160, 220)}, Case{"recoloured", 40, Color::black()},
                          Case{"the same", 40, Color::rgb8(20, 160, 220)}}) {
        PaintedFrame frame = frameOf(scene(40, Color::rgb8(20, 160, 220)));
        // A copy, because replace() changes `frame` itself and the comparison below needs the
        // state before it.
        const PaintedFrame before = frame;
        const PaintedFrame after = frameOf(scene(c.x, c.color));
        const LayoutNode* at = frame.tree().find(QStringLiteral("moving"));
        ASSERT_TRUE(at);
        // A refusal comes back as no value, which is not the same as an empty list: in the row
        // where nothing changes the replacement is accepted and the damage is empty. The new
        // subtree is laid out over the frame of the node it replaces, as another frame is refused
        // further down.
        const auto damage = frame.replace({{QStringLiteral("moving"), layoutIn(moving(c.x, c.color), at->frame)}});
        ASSERT_TRUE(damage) << c.name;
        EXPECT_EQ(*damage, damagedRects(before, after)) << c.name;
        EXPECT_TRUE(damagedRects(frame, after).empty()) << c.name;
        EXPECT_EQ(frame.tree().find(QStringLiteral("moving"))->frame,
                  after.tree().find(QStringLiteral("moving"))->frame);
    }

    PaintedFrame frame = frameOf(scene(40, Color::black()));
    const LayoutNode* at = frame.tree().find(QStringLiteral("moving"));
    EXPECT_FALSE(frame.replace({{QStringLiteral("missing"), layoutIn(moving(40, Color::black()), at->frame)}}));
    EXPECT_FALSE(frame.replace({{QStringLiteral("moving"), layoutIn(moving(40, Color::black()), Rect(0, 0, 30, 30))}}))
        << "laid out over another frame";
    auto kept = [&](const Color& c) {
        return moving(40, c).cachedLayer(QStringLiteral("kept")).frame(kRoot.width, kRoot.height);
    };
    PaintedFrame keptFrame = frameOf(kept(Color::black()));
    const LayoutNode* inside = keptFrame.tree().find(QStringLiteral("moving"));
    ASSERT_TRUE(inside);
    EXPECT_FALSE(keptFrame.replace({{QStringLiteral("moving"), layoutIn(moving(40, Color::white(1)), inside->frame)}}))
        << "inside a layer compared by its key";
}

// A tick repaints over the same tree: what a node may paint is found once, and found
// again above a subtree put in its place.
TEST(KitDamage, RepaintsOverTheSameTreeFindWhatANodePaintsOnceAndAgainAboveAReplacedSubtree)
{
    // Counts how often the shape is asked for its path, which shows whether its extent is being
    // worked out again.
    int paths = 0;
    const Shape counted = Shape::path(QStringLiteral("counted"), [&paths](const Rect& r) {
        ++paths;
        QPainterPath p;
        p.addEllipse(r.toQRectF());
        return p;
    });
    auto moving = [](double x) {
        return fill(Shape::circle(), Color::rgb8(20, 160, 220))
            .frame(20, 20)
            .position(x, 110)
            .id(QStringLiteral("moving"));
    };
    auto scene = [&](double x) {
        return zstack({dots(50), fill(counted, Color::rgb8(200, 200, 40)).frame(30, 30).position(200, 30), moving(x)},
                      Alignment::topLeading)
            .frame(kRoot.width, kRoot.height, Alignment::topLeading);
    };
    PaintedFrame frame = frameOf(scene(40));
    const QImage first = full(frame, 1, nullptr);
    // Away from the counted shape: nothing there is drawn, and where it paints is
    // found in the first repaint only.
    const Rect away(20, 90, 40, 40);
    // The full drawing has asked for the path by now, so the count goes on from here. One more
    // request is allowed, for finding where the shape paints; after that the answer must be
    // reused.
    const int found = paths;
    QImage again = repainted(first, frame, {away}, 1, nullptr, true);
    EXPECT_LE(paths, found + 1);
    const int once = paths;
    again = repainted(again, frame, {away}, 1, nullptr, true);
    EXPECT_EQ(paths, once) << "found again in a repaint of the same tree";
    EXPECT_EQ(difference(again, first).toStdString(), "none");

    // Moved past where its parent painted before: the parent is asked again, or the
    // repaint would skip it where the circle now is.
    const LayoutNode* at = frame.tree().find(QStringLiteral("moving"));
    ASSERT_TRUE(at);
    // The circle now spans x 218 to 238, while before the counted shape reached furthest right, to
    // 215. An extent kept from before would end short of the circle, so the repaint would leave it
    // out.
    const auto damage = frame.replace({{QStringLiteral("moving"), layoutIn(moving(228), at->frame)}});
    ASSERT_TRUE(damage);
    const PaintedFrame after = frameOf(scene(228));
    EXPECT_EQ(difference(repainted(again, frame, *damage, 1, nullptr, true), full(after, 1, nullptr)).toStdString(),
              "none");
}

TEST(KitDamage, CoalescingMergesOverlapsAndFallsBackToOneRectangle)
{
    const Rect bounds(0, 0, 100, 100);
    // Edges are rounded outwards: 10.2 to 15.2 becomes 10 to 16. That overlaps 13 to 18, and the
    // two join as 10 to 18, a square of 8.
    EXPECT_EQ(coalescedRects({Rect(10.2, 10.2, 5, 5), Rect(13, 13, 5, 5)}, bounds, 0),
              std::vector<Rect>{Rect(10, 10, 8, 8)});
    // The margin of 1 grows -5 to 5 into -6 to 6, and the bounds then cut it to 0 to 6.
    EXPECT_EQ(coalescedRects({Rect(-5, -5, 10, 10)}, bounds, 1), std::vector<Rect>{Rect(0, 0, 6, 6)});
    std::vector<Rect> many;
    for (int i = 0; i < 8; ++i)
        many.push_back(Rect(12 * i, 0, 4, 4));
    // Eight separate rectangles exceed the limit of 6, so one box replaces them all, up to the end
    // of the last: 84 + 4 = 88.
    EXPECT_EQ(coalescedRects(many, bounds, 0, 6), std::vector<Rect>{Rect(0, 0, 88, 4)});
    EXPECT_TRUE(coalescedRects({Rect(200, 200, 5, 5)}, bounds).empty());
}

// Where an identity was found is kept with the frame: it stays right when a subtree
// around it is replaced by one without it (no stale place is walked), and when what is
// put in holds another node of an identity found further on before.
TEST(KitDamage, KeptPlacesOfIdentitiesFollowWhatReplacingPutsIn)
{
    auto dot = [](const char* id, double x) {
        return fill(Shape::circle(), Color::black()).frame(10, 10).position(x, 20).id(QString::fromLatin1(id));
    };
    auto scene = [&](View first) {
        return zstack({std::move(first), dot("later", 150)}, Alignment::topLeading)
            .frame(kRoot.width, kRoot.height, Alignment::topLeading);
    };
    // The fixed frame gives the group the same size whatever it holds, so its replacement fits the
    // old place and is not refused.
    auto group = [&](View inner) {
        return zstack({std::move(inner)}, Alignment::topLeading)
            .frame(100, 60, Alignment::topLeading)
            .id(QStringLiteral("group"));
    };
    PaintedFrame frame = frameOf(scene(group(dot("inner", 30))));
    const LayoutNode* group0 = frame.find(QStringLiteral("group"));
    ASSERT_TRUE(group0);
    // Copied out of the node, so that the frame to lay out over does not depend on a pointer into
    // a tree about to change.
    const Rect groupFrame = group0->frame;
    // These lookups come before the replacement so that the places are already kept when the tree
    // changes; without them the checks below would meet no old place.
    ASSERT_TRUE(frame.find(QStringLiteral("inner")));
    ASSERT_TRUE(frame.find(QStringLiteral("later")));
    EXPECT_EQ(frame.find(QStringLiteral("later")), frame.tree().find(QStringLiteral("later")));

    // The group now holds no "inner", but a "later" of its own, before the other.
    ASSERT_TRUE(frame.replace({{QStringLiteral("group"), layoutIn(group(dot("later", 40)), groupFrame)}}));
    // The old place of "inner" led through the group that was taken out, so the answer must be
    // null and not a node from there.
    EXPECT_EQ(frame.find(QStringLiteral("inner")), nullptr);
    ASSERT_TRUE(frame.find(QStringLiteral("later")));
    EXPECT_EQ(frame.find(QStringLiteral("later")), frame.find(QStringLiteral("group"))->find(QStringLiteral("later")))
        << "the one put in, first depth first";
    EXPECT_EQ(frame.find(QStringLiteral("later")), frame.tree().find(QStringLiteral("later")));
    EXPECT_EQ(frame.find(QStringLiteral("group")), frame.tree().find(QStringLiteral("group")));
}
