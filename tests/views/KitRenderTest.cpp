#include "views/kit/AccessibilityTree.h"
#include "views/kit/Raster.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {
int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }
QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }
} // namespace

TEST(KitRender, BlurSpreadsBeyondItsShape)
{
    const View sharp = fill(Shape::rectangle(), Color::white(1)).frame(20, 20);
    const QImage a = renderImage(sharp, {60, 60});
    const QImage b = renderImage(sharp.blur(4), {60, 60});
    // Four points outside the square: empty when sharp, lit when blurred.
    EXPECT_EQ(alphaAt(a, 16, 30), 0);
    EXPECT_GT(alphaAt(b, 16, 30), 20);
    // The blurred centre stays nearly opaque, the edge is half-covered.
    EXPECT_GT(alphaAt(b, 30, 30), 200);
    EXPECT_NEAR(alphaAt(b, 20, 30), 128, 30);
}

TEST(KitRender, StrokesAndImagesBlurToo)
{
    StrokeStyle s;
    s.lineWidth = 2;
    const View ring = stroke(Shape::circle(), Color::white(1), s).frame(30, 30).blur(3);
    const QImage img = renderImage(ring, {60, 60});
    EXPECT_GT(alphaAt(img, 30, 12), 0); // inside the ring, a few points off the line
    EXPECT_GT(alphaAt(img, 30, 48), 0);
}

TEST(KitRender, ClipsAreAntialiased)
{
    const View v = fill(Shape::rectangle(), Color::black()).frame(40, 40).clipShape(Shape::circle());
    const QImage img = renderImage(v, {40, 40}, {nullptr, {}, 1});
    // Along the circle's edge some pixels are partly covered; Qt's raster clip
    // would give only 0 or 255.
    int partial = 0;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
            const int a = alphaAt(img, x, y);
            partial += a > 10 && a < 245;
        }
    EXPECT_GT(partial, 20);
    EXPECT_EQ(alphaAt(img, 1, 1), 0);
    EXPECT_EQ(alphaAt(img, 20, 20), 255);
}

TEST(KitRender, BackgroundsDrawBehindAndOverlaysInFront)
{
    const View v = fill(Shape::rectangle(), Color::rgb8(255, 0, 0))
                       .frame(10, 10)
                       .background(fill(Shape::rectangle(), Color::rgb8(0, 0, 255)).frame(20, 20));
    const QImage img = renderImage(v, {20, 20});
    EXPECT_EQ(at(img, 10, 10), QColor(255, 0, 0));
    EXPECT_EQ(at(img, 1, 1), QColor(0, 0, 255));
}

TEST(KitRender, HigherRankDrawsOnTop)
{
    const View red = fill(Shape::rectangle(), Color::rgb8(255, 0, 0)).frame(10, 10);
    const View green = fill(Shape::rectangle(), Color::rgb8(0, 255, 0)).frame(10, 10);
    EXPECT_EQ(at(renderImage(zstack({red, green}), {10, 10}), 5, 5), QColor(0, 255, 0));
    EXPECT_EQ(at(renderImage(zstack({red.zIndex(0.5), green}), {10, 10}), 5, 5), QColor(255, 0, 0));
}

TEST(KitRender, GradientStopsAtOneLocationMakeAHardEdge)
{
    LinearGradient g;
    g.start = Alignment::leading;
    g.end = Alignment::trailing;
    g.stops = {{Color::rgb8(255, 0, 0), 0},
               {Color::rgb8(255, 0, 0), 0.5},
               {Color::rgb8(0, 0, 255), 0.5},
               {Color::rgb8(0, 0, 255), 1}};
    const QImage img = renderImage(fill(Shape::rectangle(), g).frame(100, 4), {100, 4});
    EXPECT_EQ(at(img, 48, 2), QColor(255, 0, 0));
    EXPECT_EQ(at(img, 52, 2), QColor(0, 0, 255));
}

TEST(KitRender, AngularGradientsSweepClockwiseFromTheirStartAngle)
{
    AngularGradient g;
    g.startAngle = 0; // pointing right
    g.stops = {{Color::rgb8(255, 0, 0), 0},
               {Color::rgb8(255, 0, 0), 0.25},
               {Color::rgb8(0, 0, 255), 0.25},
               {Color::rgb8(0, 0, 255), 1}};
    const QImage img = renderImage(fill(Shape::rectangle(), g).frame(40, 40), {40, 40});
    // A quarter turn clockwise from the right is the bottom (y down): red there, blue above.
    EXPECT_GT(at(img, 28, 32).red(), 200);
    EXPECT_GT(at(img, 28, 8).blue(), 200);
}

TEST(KitRender, ScreenBlendLightensAndMasksKeepOnlyTheirAlpha)
{
    const View base = fill(Shape::rectangle(), Color::rgb8(100, 100, 100)).frame(10, 10);
    const View screened =
        zstack({base, fill(Shape::rectangle(), Color::rgb8(100, 100, 100)).frame(10, 10).blendMode(BlendMode::screen)});
    EXPECT_GT(at(renderImage(screened, {10, 10}), 5, 5).red(), 140);

    const View masked = fill(Shape::rectangle(), Color::white(1))
                            .frame(20, 20)
                            .mask(fill(Shape::rectangle(), Color::black()).frame(10, 20), Alignment::leading);
    const QImage img = renderImage(masked, {20, 20});
    EXPECT_EQ(alphaAt(img, 5, 10), 255);
    EXPECT_EQ(alphaAt(img, 15, 10), 0);
}

TEST(KitRender, LayersDrawnWhileOthersAreOpenKeepTheirOwnPixels)
{
    // The mask is drawn into a layer while the content's layer is held, and both
    // while the group's fade holds a third: each must keep what was drawn into it.
    const View masked = fill(Shape::rectangle(), Color::rgb8(220, 30, 30))
                            .frame(20, 20)
                            .mask(fill(Shape::rectangle(), Color::black()).frame(10, 20), Alignment::leading);
    const View faded =
        zstack({masked, fill(Shape::circle(), Color::rgb8(30, 30, 220)).frame(4, 4).blur(1)}).opacity(0.5);
    for (const bool half : {false, true}) {
        const QImage img = renderImage(half ? faded : masked, {20, 20});
        EXPECT_NEAR(alphaAt(img, 5, 15), half ? 128 : 255, 2);
        EXPECT_GT(at(img, 5, 15).red(), 200);
        EXPECT_LT(at(img, 5, 15).blue(), 60);
        EXPECT_EQ(alphaAt(img, 15, 15), 0);
    }
}

TEST(KitRender, GroupOpacityFadesOverlapsAsOnePicture)
{
    const View sq = fill(Shape::rectangle(), Color::white(1)).frame(10, 10);
    const QImage img = renderImage(zstack({sq, sq}).opacity(0.5), {10, 10});
    EXPECT_NEAR(alphaAt(img, 5, 5), 128, 2);
}

TEST(KitAccessibility, CollectsContainersElementsAndTooltips)
{
    const View card =
        fill(Shape::rectangle(), Color::black())
            .frame(50, 20)
            .overlay(text(QStringLiteral("Tab"), {}).accessibilityHidden().help(QStringLiteral("An open browser tab")))
            .accessibilityElement(QStringLiteral("Safari, Inbox"),
                                  AccessibilityTrait::button | AccessibilityTrait::selected);
    const View hidden = fill(Shape::rectangle(), Color::black())
                            .frame(5, 5)
                            .accessibilityElement(QStringLiteral("x"))
                            .accessibilityHidden();
    const View root = hstack({card, hidden}).accessibilityContainer(QStringLiteral("Ambrellis window switcher"));
    const LayoutNode tree = layout(root, {100, 40});

    const auto nodes = collectAccessibility(tree);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].role, Accessibility::Role::container);
    EXPECT_EQ(nodes[0].label, QStringLiteral("Ambrellis window switcher"));
    ASSERT_EQ(nodes[0].children.size(), 1u);
    const AccessibilityNode& el = nodes[0].children[0];
    EXPECT_EQ(el.label, QStringLiteral("Safari, Inbox"));
    EXPECT_TRUE(el.hasTrait(AccessibilityTrait::button));
    EXPECT_TRUE(el.hasTrait(AccessibilityTrait::selected));
    EXPECT_TRUE(el.children.empty());
    EXPECT_EQ(el.frame.size, (Size{50, 20}));

    const auto tips = collectTooltips(tree);
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].text, QStringLiteral("An open browser tab"));
}

TEST(KitRender, CachedLayersAreReusedUntilTheirKeyChanges)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 1, &cache};
    auto frame = [&](const Color& c, const QString& key) {
        const View v = fill(Shape::circle(), c).frame(20, 20).blur(2).cachedLayer(key);
        const QImage img = renderImage(v, {40, 40}, ctx);
        cache.endFrame();
        return img;
    };
    const QImage first = frame(Color::rgb8(255, 0, 0), "red");
    EXPECT_EQ(cache.misses(), 1);
    // Same key: the stored picture is drawn, even though the tree says green.
    const QImage second = frame(Color::rgb8(0, 255, 0), "red");
    EXPECT_EQ(cache.hits(), 1);
    EXPECT_EQ(first, second);
    // A new key draws afresh; the frame that did not use "red" dropped it.
    const QImage third = frame(Color::rgb8(0, 255, 0), "green");
    EXPECT_EQ(cache.misses(), 2);
    EXPECT_GT(third.pixelColor(20, 20).green(), 200);
    EXPECT_EQ(cache.size(), 1u);
    // Without a cache the tree is always drawn as it stands.
    const View v = fill(Shape::circle(), Color::rgb8(0, 0, 255)).frame(20, 20).cachedLayer("red");
    EXPECT_GT(renderImage(v, {40, 40}).pixelColor(20, 20).blue(), 200);
}

TEST(KitRender, CachedLayerMovedByTheLayoutIsDrawnAtItsNewPlace)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 1, &cache};
    // The same key and picture, laid out 30 points further right: drawn there.
    const View dot = fill(Shape::circle(), Color::white(1)).frame(10, 10).cachedLayer("dot %1 %2");
    const QImage left = renderImage(dot.offset(-15, 0), {60, 20}, ctx);
    const QImage right = renderImage(dot.offset(15, 0), {60, 20}, ctx);
    EXPECT_EQ(cache.misses(), 2);
    EXPECT_GT(alphaAt(left, 15, 10), 200);
    EXPECT_EQ(alphaAt(right, 15, 10), 0);
    EXPECT_GT(alphaAt(right, 45, 10), 200);
}

TEST(KitRender, EndingAFrameDropsOnlyTheLayersItDidNotUse)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 1, &cache};
    auto frame = [&](const QString& prefix, int count, int skip) {
        std::vector<View> dots;
        for (int i = 0; i < count; ++i)
            if (i != skip)
                dots.push_back(
                    fill(Shape::rectangle(), Color::white(1)).frame(1, 1).cachedLayer(prefix + QString::number(i)));
        renderImage(zstack(dots), {4, 4}, ctx);
        cache.endFrame();
    };
    // Whole sets of layers replaced by others, as when a look changes everywhere:
    // dropping entries moves others about inside the table, and none of those that
    // are still in use may go.
    for (int round = 0; round < 200; ++round) {
        const QString prefix = QStringLiteral("look %1 wedge ").arg(round);
        frame(prefix, 25, -1);
        const int misses = cache.misses();
        frame(prefix, 25, round % 25);
        frame(prefix, 25, round % 25);
        EXPECT_EQ(cache.misses(), misses) << "round " << round;
        EXPECT_EQ(cache.size(), 24u);
    }
}

TEST(KitRaster, CompositingOnlyThePaintedSpansGivesTheSamePicture)
{
    QImage src(40, 30, QImage::Format_ARGB32_Premultiplied);
    src.fill(Qt::transparent);
    {
        QPainter p(&src);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 90, 180));
        p.drawEllipse(QRectF(6, 3, 25, 20));
    }
    const std::vector<RowSpan> spans = paintedSpans(src);
    ASSERT_EQ(spans.size(), 30u);
    EXPECT_EQ(spans[0].begin, spans[0].end); // an empty row
    EXPECT_GE(spans[13].begin, 6);
    EXPECT_LE(spans[13].end, 32);
    auto onto = [&](const std::vector<RowSpan>* s) {
        QImage dst(60, 50, QImage::Format_ARGB32_Premultiplied);
        dst.fill(QColor(10, 120, 30, 255));
        QPainter p(&dst);
        // Partly off the target, to the left and below.
        EXPECT_TRUE(compositeOnto(p, src, QPoint(-5, 30), BlendMode::normal, 0.8, s));
        p.end();
        return dst;
    };
    EXPECT_EQ(onto(&spans), onto(nullptr));
}

TEST(KitRender, BackdropInsideALayerShowsWhatLiesBehindItsOwnPlace)
{
    // A stand-in desktop whose every pixel tells where (in global points) it lies.
    struct Ramp final : Backdrop {
        QImage material(const Rect& area, const BackdropRequest&, double scale) const override
        {
            QImage img(int(area.width() * scale), int(area.height() * scale), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, qRgb(int(area.minX() + x / scale), int(area.minY() + y / scale), 0));
            return img;
        }
    } ramp;
    // Blurred, clipped and shadowed views paint through layers of their own.
    const View glass =
        backdrop({}).frame(40, 30).clipShape(Shape::roundedRectangle(4)).shadow({Color::black(0.5), 4, 0, 2});
    for (double scale : {1.0, 2.0}) {
        const QImage img = renderImage(glass.offset(50, 40), {200, 160}, {&ramp, {10, 20}, scale});
        const QColor c = img.pixelColor(int(150 * scale), int(120 * scale)); // the middle of the glass
        EXPECT_EQ(c.red(), 10 + 150);
        EXPECT_EQ(c.green(), 20 + 120);
    }
}

TEST(KitShapes, ArcsRunClockwiseOrBackOnScreen)
{
    const double h = std::sqrt(0.5) * 10;
    QPainterPath cw;
    addArc(cw, {0, 0}, 10, -M_PI / 2, 0, true); // top to right through the top right
    EXPECT_NEAR(cw.pointAtPercent(0.5).x(), h, 0.05);
    EXPECT_NEAR(cw.pointAtPercent(0.5).y(), -h, 0.05);
    QPainterPath ccw;
    addArc(ccw, {0, 0}, 10, -M_PI / 2, 0, false); // the long way, through the left and bottom
    EXPECT_NEAR(ccw.pointAtPercent(0.5).x(), -h, 0.05);
    EXPECT_NEAR(ccw.pointAtPercent(0.5).y(), h, 0.05);
    EXPECT_NEAR(ccw.pointAtPercent(1).x(), 10, 1e-6);

    const Rect b = pathBounds(cw);
    EXPECT_NEAR(b.minX(), 0, 1e-6);
    EXPECT_NEAR(b.maxX(), 10, 1e-6);
    EXPECT_NEAR(b.minY(), -10, 1e-6);
    EXPECT_TRUE(pathBounds(QPainterPath()).isNull());
}

TEST(KitRender, DashedStrokesLeaveGapsAndInsideStrokesStayInside)
{
    StrokeStyle dashed;
    dashed.lineWidth = 2;
    dashed.dash = {4, 4};
    const Shape line = Shape::path("line", [](const Rect&) {
        QPainterPath p;
        p.moveTo(0, 5);
        p.lineTo(40, 5);
        return p;
    });
    const QImage img = renderImage(stroke(line, Color::white(1), dashed).frame(40, 10), {40, 10});
    EXPECT_GT(alphaAt(img, 2, 5), 200); // in the first dash
    EXPECT_EQ(alphaAt(img, 6, 5), 0);   // in the first gap
    EXPECT_GT(alphaAt(img, 10, 5), 200);

    // A 4-point border inside a 20-point square touches nothing outside it.
    const QImage border = renderImage(strokeBorder(Shape::rectangle(), Color::white(1), 4).frame(20, 20), {30, 30});
    EXPECT_EQ(alphaAt(border, 4, 15), 0);
    EXPECT_EQ(alphaAt(border, 5, 15), 255);
    EXPECT_EQ(alphaAt(border, 8, 15), 255);
    EXPECT_EQ(alphaAt(border, 9, 15), 0);
}

TEST(KitRender, ScaleAndRotationTurnAboutTheirAnchor)
{
    const View bar = fill(Shape::rectangle(), Color::white(1)).frame(20, 4);
    // Scaled by 0.5 about its leading edge: it keeps its left end.
    const QImage s = renderImage(bar.scaleEffect(0.5, Alignment::leading), {20, 20});
    EXPECT_GT(alphaAt(s, 2, 10), 200);
    EXPECT_EQ(alphaAt(s, 17, 10), 0);
    // A quarter turn clockwise about the centre stands it upright.
    const QImage r = renderImage(bar.rotationEffect(M_PI / 2), {20, 20});
    EXPECT_GT(alphaAt(r, 10, 2), 200);
    EXPECT_EQ(alphaAt(r, 2, 10), 0);
}

TEST(KitRender, CachedLayersCutByAClipAreKeptWholeAndDrawnClipped)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 1, &cache};
    auto view = [](double x) {
        const View item = fill(Shape::circle(), Color::rgb8(255, 0, 0)).frame(20, 20).cachedLayer("dot").position(x, 20);
        return zstack({item}, Alignment::topLeading).frame(60, 40).clipped();
    };
    auto frame = [&](double x) {
        const QImage img = renderImage(view(x), {60, 40}, ctx);
        cache.endFrame();
        return img;
    };
    frame(30);
    frame(30);
    EXPECT_EQ(cache.misses(), 1);
    EXPECT_EQ(cache.hits(), 1);
    // Half outside the clip: kept whole, drawn as the tree draws it.
    EXPECT_EQ(frame(58), renderImage(view(58), {60, 40}));
    EXPECT_EQ(frame(58), renderImage(view(58), {60, 40}));
    EXPECT_EQ(cache.misses(), 2);
    EXPECT_EQ(cache.hits(), 2);
}

TEST(KitRender, KeptBlursAndScaledImagesDrawAsAfresh)
{
    // A blurred solid shape drawn twice at the same place: the second comes from
    // the kept picture and matches; moved by a fraction of a pixel it is redrawn.
    auto blurred = [](double x) {
        return renderImage(fill(Shape::roundedRectangle(6), Color::black(0.34)).frame(30, 20).blur(4).offset(x, 0),
                           {80, 60});
    };
    const QImage a = blurred(0.25);
    EXPECT_EQ(blurred(0.25), a);
    EXPECT_NE(blurred(0.75), a);
    // An image drawn smaller matches Qt's own smooth scaling of it.
    QImage big(400, 200, QImage::Format_ARGB32_Premultiplied);
    big.fill(QColor(10, 200, 30));
    QPainter bp(&big);
    bp.fillRect(QRect(0, 0, 200, 200), QColor(220, 20, 20));
    bp.end();
    const QImage drawn = renderImage(image(big, true, ContentMode::fit, false).frame(40, 20), {40, 20});
    EXPECT_GT(drawn.pixelColor(5, 10).red(), 200);
    EXPECT_GT(drawn.pixelColor(35, 10).green(), 180);
    EXPECT_EQ(qAlpha(drawn.pixel(20, 19)), 255);
}

namespace {
// A group faded as one picture: a layer of `side` points a side (a scratch layer),
// drawn on only along its edge and in one corner unless `solid`.
View fadedGroup(double side, bool solid, const View& inside = View())
{
    std::vector<View> parts{strokeBorder(Shape::rectangle(), Color::rgb8(20, 200, 40), 1).frame(side, side),
                            fill(Shape::circle(), Color::rgb8(30, 30, 220)).frame(6, 6)};
    if (solid)
        parts.push_back(fill(Shape::rectangle(), Color::rgb8(220, 30, 30)).frame(side, side));
    if (!inside.isEmpty())
        parts.push_back(inside);
    return zstack(parts, Alignment::topLeading).opacity(0.5);
}
} // namespace

TEST(KitScratch, ALayerLentPixelsAnotherLayerDrewOnStartsClear)
{
    // Scratch pixels lent again are cleared only as far as earlier layers reached:
    // each of these must come out as it does on fresh pixels, whatever came before.
    const struct {
        double side;
        bool solid;
    } frames[] = {{200, true}, {40, false}, {150, false}, {220, false}, {100, true}, {120, false}};
    std::vector<QImage> afterOthers;
    releaseKeptPictures();
    for (const auto& f : frames)
        afterOthers.push_back(renderImage(fadedGroup(f.side, f.solid), {230, 230}));
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        releaseKeptPictures();
        EXPECT_EQ(afterOthers[i], renderImage(fadedGroup(frames[i].side, frames[i].solid), {230, 230}))
            << frames[i].side;
    }
    // Kept over a hide, they are lent the same way.
    releaseKeptPictures(KeptScratch::forNextShowing);
    EXPECT_EQ(renderImage(fadedGroup(60, false), {230, 230}),
              (releaseKeptPictures(), renderImage(fadedGroup(60, false), {230, 230})));
}

TEST(KitScratch, AHideKeepsOnlyAFewOfTheLargestScratchLayers)
{
    const struct {
        std::vector<double> sides; // nested groups, each holding the next: one layer each at once
        KeptScratch keep;
        std::size_t kept;
        std::size_t atLeastBytes;
    } cases[] = {
        {{300, 280, 260, 240, 20, 10},
         KeptScratch::forNextShowing,
         kKeptScratchLayers,
         std::size_t(kKeptScratchLayers) * 240 * 240 * 4},
        // Near the largest a scratch layer may be: only what fits the budget stays.
        {{1000, 990, 980}, KeptScratch::forNextShowing, 2, (1000 * 1000 + 990 * 990) * 4},
        // After a long pause, the small layers a first frame draws through stay, the
        // large ones go.
        {{300, 280, 260, 240, 20, 10},
         KeptScratch::forFirstFrame,
         kKeptScratchLayers,
         std::size_t(300 * 300 + 280 * 280 + 260 * 260 + 20 * 20) * 4},
        {{1000, 990, 980, 100}, KeptScratch::forFirstFrame, 1, 100 * 100 * 4},
    };
    for (const auto& c : cases) {
        releaseKeptPictures();
        View scene;
        for (auto it = c.sides.rbegin(); it != c.sides.rend(); ++it)
            scene = fadedGroup(*it, false, scene);
        renderImage(scene, {1000, 1000});
        ASSERT_GE(scratchLayersHeld().count, c.sides.size()) << c.sides.front();
        releaseKeptPictures(c.keep);
        const PicturesHeld held = scratchLayersHeld();
        EXPECT_EQ(held.count, c.kept) << c.sides.front();
        EXPECT_LE(held.bytes, c.keep == KeptScratch::forNextShowing ? kKeptScratchBytes : kFirstFrameScratchBytes)
            << c.sides.front();
        EXPECT_GE(held.bytes, c.atLeastBytes) << "the largest stay: " << c.sides.front();
        releaseKeptPictures();
        EXPECT_EQ(scratchLayersHeld().count, 0u);
        EXPECT_EQ(scratchLayersHeld().bytes, 0u);
    }
}

TEST(KitScratch, AHideKeepsImagesScaledToIconSizesButNotStills)
{
    releaseKeptPictures();
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    icon.fill(QColor(200, 120, 30));
    QImage still(400, 220, QImage::Format_ARGB32_Premultiplied);
    still.fill(QColor(30, 60, 200));
    const View scene = vstack({image(icon, true, ContentMode::fit, false).frame(26, 26),
                               image(still, true, ContentMode::fit, false).frame(380, 200)});
    const QImage drawn = renderImage(scene, {400, 240});
    ASSERT_EQ(scaledImagesHeld().count, 2u);
    releaseKeptPictures(KeptScratch::forNextShowing);
    EXPECT_EQ(scaledImagesHeld().count, 1u);
    EXPECT_EQ(scaledImagesHeld().bytes, std::size_t(26 * 26 * 4)) << "the icon's, not the still's";
    EXPECT_EQ(renderImage(scene, {400, 240}), drawn);
    releaseKeptPictures();
    EXPECT_EQ(scaledImagesHeld().count, 0u);
}

TEST(KitScratch, ScaledCopiesGoWithTheirSourceOrAnotherSizeOfIt)
{
    releaseKeptPictures();
    const auto filled = [](QColor c) {
        QImage img(400, 200, QImage::Format_ARGB32_Premultiplied);
        img.fill(c);
        return img;
    };
    // A live preview: a new picture every pass, the old one let go by its owner.
    for (int pass = 0; pass < 6; ++pass) {
        const QImage frame = renderImage(
            image(filled(QColor(10 * pass, 40, 90)), true, ContentMode::fit, false).frame(200, 100), {200, 100});
        EXPECT_EQ(scaledImagesHeld().count, 1u) << "pass " << pass;
        EXPECT_EQ(scaledImagesHeld().bytes, std::size_t(200 * 100 * 4)) << "pass " << pass;
    }
    // A card growing over an animation's frames: only the size drawn last stays.
    const QImage still = filled(QColor(30, 60, 200));
    for (int side = 100; side < 160; side += 10) {
        renderImage(image(still, true, ContentMode::fill, true).frame(side, side / 2), {200, 100});
        EXPECT_EQ(scaledImagesHeld().bytes, std::size_t(side * (side / 2) * 4)) << side;
    }
    // One picture shown at two sizes in each frame keeps both.
    const View twice = vstack({image(still, true, ContentMode::fill, true).frame(100, 50),
                               image(still, true, ContentMode::fill, true).frame(60, 30)});
    const QImage first = renderImage(twice, {200, 100});
    EXPECT_EQ(scaledImagesHeld().count, 2u);
    EXPECT_EQ(renderImage(twice, {200, 100}), first);
    EXPECT_EQ(scaledImagesHeld().count, 2u);
    releaseKeptPictures();
}

TEST(KitScratch, AMovingShadowKeepsOnlyTheLastFramesPictures)
{
    releaseKeptPictures();
    LayerCache cache;
    RenderContext kept;
    kept.layerCache = &cache;
    const auto shadowAt = [](double x) {
        return fill(Shape::roundedRectangle(6), Color::black(0.34)).frame(30, 20).blur(4).offset(x, 0);
    };
    for (int frame = 0; frame < 12; ++frame) {
        renderImage(shadowAt(10 + frame * 0.37), {80, 60}, kept);
        EXPECT_LE(blurredShapesHeld().count, 3u) << "frame " << frame;
    }
    // Still again: its one picture is reused, frame after frame.
    const QImage settled = renderImage(shadowAt(20), {80, 60}, kept);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(renderImage(shadowAt(20), {80, 60}, kept), settled);
    EXPECT_EQ(blurredShapesHeld().count, 1u);
    releaseKeptPictures();
    EXPECT_EQ(blurredShapesHeld().count, 0u);
}
