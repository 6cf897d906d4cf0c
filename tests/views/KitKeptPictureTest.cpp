/*
 * Renders small scenes through a LayerCache that outlives the single picture, then reads pixels
 * back to check that a kept picture ends up where and how a fresh drawing would. A scene is
 * rendered with the cache in its RenderContext, endFrame() closes that frame, and the next render
 * meets whatever was kept under the same name. The last test draws nothing: it lays text out twice
 * and compares the two results.
 */
#include "views/kit/Layout.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

using namespace ambrellis;
using namespace ambrellis::kit;

TEST(KitKeptPictures, AKeptLayerMovedElsewhereIsDrawnWhereItNowIs)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 1, &cache};
    auto frame = [&](double x) {
        const View dot = fill(Shape::circle(), Color::rgb8(255, 0, 0)).frame(20, 20).cachedLayer("dot").position(x, 30);
        const QImage img =
            renderImage(zstack({dot}, Alignment::topLeading).frame(200, 60, Alignment::topLeading), {200, 60}, ctx);
        cache.endFrame();
        return img;
    };
    // This picture is thrown away; the call is there so that the next frame finds "dot" already in
    // the cache at its old place.
    frame(30);
    const QImage moved = frame(150);
    // position() sets the centre, so at scale 1 the 20-point dot covers x from 140 to 160 and
    // pixel (150, 30) is solid. Pixel (30, 30), its centre one frame earlier, has to be clear
    // again.
    EXPECT_EQ(qAlpha(moved.pixel(150, 30)), 255);
    EXPECT_EQ(qAlpha(moved.pixel(30, 30)), 0);
}

TEST(KitKeptPictures, ResampledPictureIsKeptAcrossTurnsScalesAndFades)
{
    LayerCache cache;
    const RenderContext ctx{nullptr, {}, 2, &cache};
    // A bar whose turn, size and opacity change every frame, as the hub's halo does.
    const View bar = fill(Shape::rectangle(), Color::rgb8(0, 0, 255)).frame(60, 10).blur(1);
    auto scene = [&](double angle, double scale, double opacity, bool kept) {
        // The cached part sits inside the opacity, turn and scale, so what is kept is the upright,
        // opaque bar and the changing values are applied to it afterwards.
        const View content = kept ? bar.cachedImage("bar") : bar;
        return content.opacity(opacity).rotationEffect(angle).scaleEffect(scale).position(50, 50);
    };
    const struct {
        double angle, scale, opacity;
    } frames[] = {{0, 1, 1}, {0.5, 1.008, 0.8}, {1.57, 0.992, 0.5}};
    for (const auto& f : frames) {
        const QImage kept = renderImage(scene(f.angle, f.scale, f.opacity, true), {100, 100}, ctx);
        cache.endFrame();
        const QImage fresh =
            renderImage(scene(f.angle, f.scale, f.opacity, false), {100, 100}, {nullptr, {}, 2, nullptr});
        int worst = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x)
                worst = std::max(worst, std::abs(qAlpha(kept.pixel(x, y)) - qAlpha(fresh.pixel(x, y))));
        // At scale 2 the position (50, 50) is pixel (100, 100), the point the bar turns about, so
        // the bar covers it at any of the angles.
        EXPECT_LE(worst, 40) << f.angle; // bilinear resampling of a sharp-ish edge
        // The middle of the bar is the same colour either way.
        EXPECT_NEAR(qAlpha(kept.pixel(100, 100)), qAlpha(fresh.pixel(100, 100)), 3) << f.angle;
    }
    // Three frames give one miss, which makes the picture, and two hits. If angle, scale or
    // opacity were part of the key, there would be three misses. The fresh renders pass no cache
    // and so leave the counts alone.
    EXPECT_EQ(cache.misses(), 1);
    EXPECT_EQ(cache.hits(), 2);
}

TEST(KitText, AShrunkMultilineTextKeepsItsLinesInTheHeightItMeasured)
{
    TextStyle style;
    style.font = Font::system(15, FontWeight::semibold);
    style.lineLimit = 3;
    // The 15-point font may shrink as far as 10 points.
    style.minimumScaleFactor = 10.0 / 15;
    const QString s = QStringLiteral("ssh build-host: tail -f /var/log/build.log");
    const TextLayoutResult measured = layoutText(s, style, 96);
    // Without a wrap and a real shrink the second layout would prove nothing, so the test stops
    // here if either is absent.
    ASSERT_GT(measured.lines.size(), 1);
    ASSERT_LT(measured.scale, 1);
    // Offered exactly that height (as a stack offers it back), nothing is lost.
    const TextLayoutResult again = layoutText(s, style, 96, measured.size.height);
    EXPECT_EQ(again.lines, measured.lines);
    EXPECT_DOUBLE_EQ(again.scale, measured.scale);
}
