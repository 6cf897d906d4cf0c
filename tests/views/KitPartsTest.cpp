// Drawing that the kit splits into parts (a rounded clip's inside and rim, a border's
// rim, a blurred shape kept whole under a clip or left hollow beneath what covers it)
// must give the picture drawn in one piece.

#include "platform/simulated/SimulatedBackdrop.h"
#include "common/GaussianBlur.h"
#include "views/kit/Raster.h"
#include "views/kit/Render.h"

#include "support/ImageDifference.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::largestDifference;

namespace {

QImage canvas(Size size, double scale)
{
    QImage img(int(size.width * scale), int(size.height * scale), QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(2835);
    img.setDotsPerMeterY(2835);
    img.fill(Qt::transparent);
    return img;
}

// Content reaching past its frame on every side, with opaque and translucent parts.
View content()
{
    LinearGradient g;
    g.stops = {{Color::rgb8(220, 40, 40), 0}, {Color::rgb8(40, 40, 220, 0.6), 1}};
    return zstack({fill(Shape::rectangle(), g).frame(70, 50),
                   fill(Shape::circle(), Color::rgb8(20, 160, 90)).frame(30, 30)})
        .frame(60, 40);
}

// One pixel as the kit blends it: a premultiplied pixel scaled by an alpha of 0–256,
// and source over with coverage `a` (0–255) at opacity `k` (0–256).
std::uint32_t scaledPixel(std::uint32_t px, unsigned a)
{
    return (((px & 0x00ff00ffu) * a >> 8) & 0x00ff00ffu) | ((((px >> 8) & 0x00ff00ffu) * a) & 0xff00ff00u);
}

void blendedOver(std::uint32_t& d, std::uint32_t px, unsigned a, unsigned k)
{
    if (a == 0)
        return;
    a = (a + (a >> 7)) * k >> 8;
    const std::uint32_t s = a < 256 ? scaledPixel(px, a) : px;
    const unsigned sa = s >> 24;
    d = s + scaledPixel(d, 256 - (sa + (sa >> 7)));
}

} // namespace

TEST(KitParts, RoundedClipsDrawnInPartsMatchOneMaskedLayer)
{
    struct Case {
        Shape shape;
        double scale;
        double x, y;
    };
    const Case cases[] = {
        {Shape::roundedRectangle(10), 1, 50, 40},
        {Shape::roundedRectangle(10), 2, 50, 40},
        {Shape::roundedRectangle(10), 2, 50.25, 40.5},
        {Shape::roundedRectangle(6), 3, 49.5, 40.75},
        {Shape::capsule(), 2, 50.5, 40},
        {Shape::roundedRectangle(30), 2, 50, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.x << "," << c.y);
        const RenderContext ctx{nullptr, {}, c.scale};
        const QImage clipped = renderImage(content().clipShape(c.shape).position(c.x, c.y), {100, 80}, ctx);
        // The reference: the content whole, kept where the anti-aliased outline covers.
        QImage expected = renderImage(content().position(c.x, c.y), {100, 80}, ctx);
        const QImage outline =
            renderImage(fill(c.shape, Color::white(1)).frame(60, 40).position(c.x, c.y), {100, 80}, ctx);
        keepWhereMasked(expected, outline);
        EXPECT_LE(largestDifference(clipped, expected), 1);
    }
}

TEST(KitParts, RoundedClipsOverTheBackdropMatchOneMaskedLayer)
{
    // The panel's backdrop: the material cut round twice (the material's own shape and
    // the panel's), its inside drawn straight and only the corners' rows and the edge
    // pixels through masked layers.
    for (const double scale : {1.0, 2.0})
        for (const Point at : {Point{220, 140}, Point{220.5, 140.25}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " at " << at.x << "," << at.y);
            SimulatedBackdrop desk;
            const Size size{440, 280};
            desk.captureBehind(Rect(120, 80, size.width, size.height), scale);
            const RenderContext ctx{&desk, {120, 80}, scale};
            const Shape shape = Shape::roundedRectangle(16, true);
            const View material = backdrop({VisualEffectMaterial::hudWindow, true, false}).frame(400, 240);
            const QImage clipped =
                renderImage(material.clipShape(shape).clipShape(shape).position(at.x, at.y), size, ctx);
            QImage expected = renderImage(material.position(at.x, at.y), size, ctx);
            const QImage outline =
                renderImage(fill(shape, Color::white(1)).frame(400, 240).position(at.x, at.y), size, ctx);
            keepWhereMasked(expected, outline);
            keepWhereMasked(expected, outline);
            EXPECT_LE(largestDifference(clipped, expected), 1);
            EXPECT_EQ(desk.materialBuilds(), 1);
        }
}

TEST(KitParts, TheBackdropUnderWashesThroughAKeptMaskIsTheMaskedLayer)
{
    // Glass: the material under solid washes, masked by a kept picture of its shape,
    // is washed and masked row by row onto the target; it must give the bits of the
    // same drawn into a layer first (a compositing group keeps it from the rows). Over
    // the desktop's edge, faded, under a partial repaint's clip, at both scales.
    const Shape wedgeLike = Shape::path(QStringLiteral("blob"), [](const Rect& r) {
        QPainterPath p;
        p.moveTo(r.minX() + 4, r.minY());
        p.cubicTo(r.maxX() + 20, r.minY() - 10, r.maxX(), r.maxY(), r.minX() + 10, r.maxY() - 3);
        p.closeSubpath();
        return p;
    });
    struct Case {
        const char* name;
        Point at;
        double opacity;
        std::optional<Rect> clip;
    };
    const Case cases[] = {
        {"inside the desktop", {150, 110}, 1, std::nullopt},
        {"over the desktop's edge", {30, 30}, 1, std::nullopt},
        {"faded", {150, 110}, 0.45, std::nullopt},
        {"under a clip", {150, 110}, 1, Rect(120, 90, 50, 37)},
        {"under a clip on odd device pixels", {150, 110}, 1, Rect(120.5, 90.5, 49.5, 37)},
        {"under a clip through the middle of every row", {150, 110}, 1, Rect(80, 40, 103.5, 200)},
        {"faded under a clip", {150.5, 110.5}, 0.45, Rect(121.5, 100, 40, 53.5)},
    };
    for (const double scale : {1.0, 2.0})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", scale " << scale);
            SimulatedBackdrop desk({600, 400});
            const Size size{300, 220};
            const Point origin{-20, -20}; // the panel reaches past the desktop's top left
            desk.captureBehind(Rect(origin.x, origin.y, size.width, size.height), scale);
            const View coverage = fill(wedgeLike, Color::white(1)).frame(160, 120).cachedImage(QStringLiteral("cover"));
            auto glass = [&](bool group) {
                View washed = zstack({backdrop({VisualEffectMaterial::hudWindow, true, false}),
                                      fill(Shape::rectangle(), Color::rgb8(40, 90, 200, 0.62)),
                                      fill(Shape::rectangle(), Color::rgb8(250, 250, 250, 0.2))},
                                     Alignment::topLeading);
                if (group)
                    washed = washed.compositingGroup();
                return washed.frame(160, 120)
                    .mask(coverage, Alignment::topLeading)
                    .position(c.at.x, c.at.y)
                    .opacity(c.opacity);
            };
            auto draw = [&](bool group) {
                LayerCache cache;
                QImage img = canvas(size, scale);
                img.fill(QColor(10, 200, 30, 255));
                QPainter p(&img);
                p.scale(scale, scale);
                if (c.clip)
                    p.setClipRect(c.clip->toQRectF());
                render(p, layout(zstack({glass(group)}, Alignment::topLeading).frame(size.width, size.height), size),
                       {&desk, origin, scale, &cache});
                return img;
            };
            const QImage rows = draw(false), layered = draw(true);
            EXPECT_EQ(largestDifference(rows, layered), 0);
            EXPECT_NE(rows, canvas(size, scale));
        }
}

TEST(KitParts, BordersDrawnOnTheirRimMatchTheWholeRing)
{
    LinearGradient g;
    g.stops = {{Color::white(1, 0.3), 0}, {Color::rgb8(255, 200, 0, 0.8), 1}};
    const Paint paints[] = {Color::white(1, 0.1), Color::rgb8(0, 136, 176), g};
    // A card's border, and a panel's, whose rim is a small share of its area.
    const Rect frames[] = {Rect(10.5, 8, 80, 50), Rect(10.5, 8, 600, 400)};
    for (const Rect& frame : frames)
        for (const double scale : {1.0, 2.0})
            for (const Paint& paint : paints)
                for (const double width : {1.0, 2.5}) {
                    SCOPED_TRACE(testing::Message()
                                 << "scale " << scale << " width " << width << " side " << frame.width());
                    const Shape shape = Shape::roundedRectangle(10);
                    const Size canvasSize{frame.width() + 20, frame.height() + 20};
                    const QImage drawn = renderImage(strokeBorder(shape, paint, width)
                                                         .frame(frame.width(), frame.height())
                                                         .position(frame.midX(), frame.midY()),
                                                     canvasSize, {nullptr, {}, scale});
                    QImage whole = canvas(canvasSize, scale);
                    QPainter p(&whole);
                    p.scale(scale, scale);
                    QPainterPath ring = shape.path(frame);
                    ring.addPath(shape.insetPath(frame, width));
                    ring.setFillRule(Qt::OddEvenFill);
                    ASSERT_TRUE(drawShapeFast(p, ring, nullptr, paint, frame));
                    p.end();
                    EXPECT_LE(largestDifference(drawn, whole), 1);
                }
}

TEST(KitParts, ABlurredShapeUnderAClipIsTheWholeBlurCut)
{
    const View blurred = fill(Shape::roundedRectangle(8), Color::black(0.5)).frame(40, 30).blur(4).position(40, 35);
    const LayoutNode tree = layout(blurred, {80, 70});
    for (const double scale : {1.0, 2.0}) {
        QImage whole = canvas({80, 70}, scale), cut = canvas({80, 70}, scale);
        {
            QPainter p(&whole);
            p.scale(scale, scale);
            render(p, tree, {nullptr, {}, scale});
        }
        // A partial repaint over odd device pixels: the clip falls across the blur.
        const QRect clip(int(13 * scale) + 1, int(9 * scale) + 1, int(31 * scale), int(50 * scale));
        {
            QPainter p(&cut);
            p.setClipRect(clip);
            p.scale(scale, scale);
            render(p, tree, {nullptr, {}, scale});
        }
        for (int y = 0; y < cut.height(); ++y)
            for (int x = 0; x < cut.width(); ++x)
                ASSERT_EQ(cut.pixel(x, y), clip.contains(x, y) ? whole.pixel(x, y) : 0u)
                    << "scale " << scale << " at " << x << "," << y;
    }
}

TEST(KitParts, ACoveredBlurLeavesOutOnlyWhatIsCovered)
{
    const Shape shape = Shape::roundedRectangle(8);
    const Rect covered(4, 6, 32, 18);
    const View plain = fill(shape, Color::black(0.5)).frame(40, 30).blur(4).position(40, 35);
    const View hollow = fill(shape, Color::black(0.5)).frame(40, 30).blur(4, covered).position(40, 35);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const RenderContext ctx{nullptr, {}, scale};
        const QImage left = renderImage(hollow, {80, 70}, ctx);
        // Drawn after the hollow one at the same place, the plain blur is not served its picture.
        const QImage full = renderImage(plain, {80, 70}, ctx);
        const QRectF hidden = QRectF(20 + covered.minX(), 20 + covered.minY(), covered.width(), covered.height());
        int inside = 0;
        for (int y = 0; y < left.height(); ++y)
            for (int x = 0; x < left.width(); ++x) {
                const QRectF pixel(x / scale, y / scale, 1 / scale, 1 / scale);
                if (hidden.contains(pixel)) {
                    ASSERT_EQ(left.pixel(x, y), 0u) << x << "," << y;
                    EXPECT_GT(qAlpha(full.pixel(x, y)), 60);
                    ++inside;
                } else if (!hidden.intersects(pixel)) {
                    ASSERT_EQ(left.pixel(x, y), full.pixel(x, y)) << x << "," << y;
                }
            }
        EXPECT_GT(inside, 0);
    }
}

TEST(KitParts, RectanglesOnWholePixelsBlendAsTheirCoverageWould)
{
    const Color colour = Color::rgb8(30, 200, 120, 0.35);
    for (const double scale : {1.0, 2.0})
        for (const Rect frame : {Rect(10, 8, 50, 30), Rect(10.5, 8, 50, 30), Rect(10.3, 8.7, 50.2, 30)}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " x " << frame.minX() << " y " << frame.minY());
            QImage fast = canvas({80, 50}, scale), reference = canvas({80, 50}, scale);
            fast.fill(QColor(90, 20, 200));
            reference.fill(QColor(90, 20, 200));
            {
                QPainter p(&fast);
                p.scale(scale, scale);
                render(p,
                       layout(fill(Shape::rectangle(), colour)
                                  .frame(frame.width(), frame.height())
                                  .position(frame.midX(), frame.midY()),
                              {80, 50}),
                       {nullptr, {}, scale});
            }
            {
                QPainter p(&reference);
                p.setRenderHint(QPainter::Antialiasing);
                p.scale(scale, scale);
                QPainterPath path;
                path.addRect(frame.toQRectF());
                ASSERT_TRUE(drawShapeFast(p, path, nullptr, colour, frame));
            }
            EXPECT_LE(largestDifference(fast, reference), 1);
        }
}

TEST(KitParts, PicturesThroughCoverageBlendAsPixelByPixel)
{
    // Four pixels at a time must give what one pixel at a time gives: the colour
    // scaled by the coverage (and the opacity), then source over.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const Color colours[] = {Color::white(1), Color::black(0.34), Color::rgb8(0, 136, 176, 0.55), Color::white(1, 0.02)};
    for (const bool a8 : {false, true})
        for (const Color& colour : colours)
            for (const double opacity : {1.0, 0.7, 0.0}) {
                SCOPED_TRACE(testing::Message() << "alpha only " << a8 << " opacity " << opacity);
                QImage coverage(37, 9, a8 ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
                for (int y = 0; y < coverage.height(); ++y)
                    for (int x = 0; x < coverage.width(); ++x) {
                        // Runs of clear and full coverage among partial ones.
                        const unsigned r = next() % 4;
                        const unsigned a = r == 0 ? 0 : r == 1 ? 255 : next() % 256;
                        if (a8)
                            coverage.scanLine(y)[x] = std::uint8_t(a);
                        else
                            reinterpret_cast<std::uint32_t*>(coverage.scanLine(y))[x] =
                                scaledPixel(0xffffffffu, a + (a >> 7));
                    }
                QImage target = canvas({45, 12}, 1);
                for (int y = 0; y < target.height(); ++y)
                    for (int x = 0; x < target.width(); ++x) {
                        const unsigned a = next() % 256;
                        reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] =
                            scaledPixel(0xff000000u | (next() & 0xffffffu), a + (a >> 7));
                    }
                QImage expected = target;
                const QPoint at(3, 2);
                const std::uint32_t c = colour.toQColor().rgba() == 0 ? 0 : qPremultiply(colour.toQColor().rgba());
                const unsigned k = unsigned(std::lround(opacity * 256));
                for (int y = 0; y < coverage.height(); ++y)
                    for (int x = 0; x < coverage.width(); ++x) {
                        unsigned a = a8 ? coverage.constScanLine(y)[x]
                                        : reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y))[x] >> 24;
                        a = (a + (a >> 7)) * k >> 8;
                        const std::uint32_t s = a < 256 ? scaledPixel(c, a) : c;
                        auto& d = reinterpret_cast<std::uint32_t*>(expected.scanLine(y + at.y()))[x + at.x()];
                        const unsigned sa = s >> 24;
                        d = s + scaledPixel(d, 256 - (sa + (sa >> 7)));
                    }
                QImage masked = target;
                QPainter p(&target);
                ASSERT_TRUE(compositeTinted(p, coverage, at, PaintSampler(colour, {}), {}, opacity));
                p.end();
                EXPECT_EQ(largestDifference(target, expected), 0);

                // A picture through the coverage as a mask: each of its pixels scaled alike.
                QImage source(coverage.size(), QImage::Format_ARGB32_Premultiplied);
                for (int y = 0; y < source.height(); ++y)
                    for (int x = 0; x < source.width(); ++x) {
                        const unsigned a = next() % 3 == 0 ? 255 : next() % 256;
                        reinterpret_cast<std::uint32_t*>(source.scanLine(y))[x] =
                            scaledPixel(0xff000000u | (next() & 0xffffffu), a + (a >> 7));
                    }
                QImage maskedExpected = masked;
                for (int y = 0; y < coverage.height(); ++y)
                    for (int x = 0; x < coverage.width(); ++x) {
                        unsigned a = a8 ? coverage.constScanLine(y)[x]
                                        : reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y))[x] >> 24;
                        a = (a + (a >> 7)) * k >> 8;
                        const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(source.constScanLine(y))[x];
                        const std::uint32_t s = a < 256 ? scaledPixel(px, a) : px;
                        auto& d = reinterpret_cast<std::uint32_t*>(maskedExpected.scanLine(y + at.y()))[x + at.x()];
                        const unsigned sa = s >> 24;
                        d = s + scaledPixel(d, 256 - (sa + (sa >> 7)));
                    }
                QPainter mp(&masked);
                ASSERT_TRUE(compositeMasked(mp, source, at, coverage, at, opacity));
                mp.end();
                EXPECT_EQ(largestDifference(masked, maskedExpected), 0);

                // A gradient through a stroke's coverage (clear inside, as a rim's picture
                // is): sampled at each covered pixel's centre, then alike.
                QImage rim = coverage;
                for (int y = 0; y < rim.height(); ++y)
                    std::memset(rim.scanLine(y) + (a8 ? 5 : 20), 0, a8 ? 26 : 104);
                const PaintSampler ramp(
                    LinearGradient{{{Color::white(1, 0.4), 0}, {colour, 0.5}, {Color::black(0.7), 1}},
                                   Alignment::topLeading,
                                   Alignment::bottomTrailing},
                    Rect(0, 0, 45, 12));
                QImage rimmed = canvas({45, 12}, 1);
                for (int y = 0; y < rimmed.height(); ++y)
                    for (int x = 0; x < rimmed.width(); ++x)
                        reinterpret_cast<std::uint32_t*>(rimmed.scanLine(y))[x] =
                            scaledPixel(0xff000000u | (next() & 0xffffffu), 256);
                QImage rimExpected = rimmed;
                for (int y = 0; y < rim.height(); ++y)
                    for (int x = 0; x < rim.width(); ++x) {
                        unsigned a = a8 ? rim.constScanLine(y)[x]
                                        : reinterpret_cast<const std::uint32_t*>(rim.constScanLine(y))[x] >> 24;
                        if (a == 0)
                            continue;
                        a = (a + (a >> 7)) * k >> 8;
                        const std::uint32_t px = ramp.at(x + at.x() + 0.5, y + at.y() + 0.5);
                        const std::uint32_t s = a < 256 ? scaledPixel(px, a) : px;
                        auto& d = reinterpret_cast<std::uint32_t*>(rimExpected.scanLine(y + at.y()))[x + at.x()];
                        const unsigned sa = s >> 24;
                        d = s + scaledPixel(d, 256 - (sa + (sa >> 7)));
                    }
                QPainter rp(&rimmed);
                ASSERT_TRUE(compositeTinted(rp, rim, at, ramp, {}, opacity));
                rp.end();
                EXPECT_EQ(largestDifference(rimmed, rimExpected), 0);
            }
}

// Covered runs are blended in steps of eight with shortcuts: a step of whole coverage
// lays the colour on (or copies it, or an opaque picture), a colour whose channels
// are its alpha or nothing (white, black, pure hues) is scaled in its alpha alone, and
// the last pixels go as one masked step; a picture may be washed (a glass).
// Every width, coverage, colour, wash and opacity must give the bits of blending each
// pixel, with the processor's vectors and without, and nothing beside the run may change.
TEST(KitParts, CoveredRunsOfEveryWidthAndCoverageBlendAsPixelByPixel)
{
    std::uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Coverage {
        const char* name;
        int value; // -1: whole with a partial last pixel; -2: runs of whole, clear and partial
    };
    const Coverage coverages[] = {{"clear", 0},
                                  {"faintest", 1},
                                  {"all but whole", 254},
                                  {"whole", 255},
                                  {"whole but the last pixel", -1},
                                  {"runs of whole, clear and partial", -2}};
    struct Source {
        const char* name;
        std::optional<Color> colour; // none: a picture
        int pictureAlpha = 0;        // a picture's: 255 opaque, 254 from 253 to 255, 0 any
    };
    const Source sources[] = {
        {"opaque white", Color::white(1)},
        {"faint white", Color::white(1, 0.3)},
        {"translucent black", Color::black(0.34)},
        {"opaque red", Color::rgb8(255, 0, 0)},
        {"translucent green", Color::rgb8(0, 255, 0, 0.6)},
        {"a translucent blend of hues", Color::rgb8(0, 136, 176, 0.55)},
        {"an opaque blend of hues", Color::rgb8(200, 30, 90)},
        {"an opaque picture", std::nullopt, 255},
        {"a picture all but opaque", std::nullopt, 254},
        {"a translucent picture", std::nullopt, 0},
    };
    auto pixelOf = [&](int alpha) {
        const unsigned a = alpha == 255 ? 255 : alpha == 254 ? 253 + next() % 3 : next() % 256;
        return scaledPixel(0xff000000u | (next() & 0xffffffu), a + (a >> 7));
    };
    // A picture may be washed first (a glass's tints): each wash laid over it in turn.
    const std::vector<std::uint32_t> washLists[] = {
        {},
        {0x80402010u},
        {0x60303030u, 0x20100818u},
        {0xff204060u, 0x40102030u},
        {0u, 0x30000000u},
        {0x10101010u, 0x20202020u, 0x08040201u, 0x40404040u, 0x30201000u}, // more than one pass takes
    };
    for (const bool a8 : {true, false})
        for (const Coverage& cov : coverages)
            for (const Source& src : sources)
                for (const std::vector<std::uint32_t>& washes : washLists)
                    for (const double opacity : {1.0, 0.7})
                        for (int width = 1; width <= 70; ++width) {
                            if (src.colour && !washes.empty())
                                continue;
                            SCOPED_TRACE(testing::Message() << (a8 ? "alpha bytes, " : "coverage pixels, ") << cov.name
                                                            << ", " << src.name << ", " << washes.size()
                                                            << " washes, opacity " << opacity << ", width " << width);
                            QImage coverage(width, 2, a8 ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
                            QImage source(width, 2, QImage::Format_ARGB32_Premultiplied);
                            for (int y = 0; y < 2; ++y)
                                for (int x = 0; x < width; ++x) {
                                    unsigned a = unsigned(cov.value);
                                    if (cov.value == -1)
                                        a = x + 1 == width ? 200 : 255;
                                    else if (cov.value == -2) {
                                        const unsigned r = (next() >> 3) % 8;
                                        a = r < 3 ? 255 : r < 5 ? 0 : next() % 256;
                                    }
                                    if (a8)
                                        coverage.scanLine(y)[x] = std::uint8_t(a);
                                    else
                                        reinterpret_cast<std::uint32_t*>(coverage.scanLine(y))[x] =
                                            scaledPixel(0xffffffffu, a + (a >> 7));
                                    reinterpret_cast<std::uint32_t*>(source.scanLine(y))[x] = pixelOf(src.pictureAlpha);
                                }
                            // Runs of whole coverage in the mixed case: eight and more in a row.
                            if (cov.value == -2 && width >= 20)
                                for (int x = 4; x < 20; ++x) {
                                    if (a8)
                                        coverage.scanLine(1)[x] = 255;
                                    else
                                        reinterpret_cast<std::uint32_t*>(coverage.scanLine(1))[x] = 0xffffffffu;
                                }
                            QImage target = canvas({double(width + 6), 4}, 1);
                            for (int y = 0; y < target.height(); ++y)
                                for (int x = 0; x < target.width(); ++x)
                                    reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] = pixelOf(0);
                            const QPoint at(3, 1);
                            const unsigned k = unsigned(std::lround(opacity * 256));
                            const std::uint32_t c = src.colour ? qPremultiply(src.colour->toQColor().rgba()) : 0u;
                            QImage expected = target;
                            for (int y = 0; y < 2; ++y)
                                for (int x = 0; x < width; ++x) {
                                    const unsigned a =
                                        a8 ? coverage.constScanLine(y)[x]
                                           : reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y))[x] >> 24;
                                    std::uint32_t px =
                                        src.colour ? c
                                                   : reinterpret_cast<const std::uint32_t*>(source.constScanLine(y))[x];
                                    for (const std::uint32_t w : washes) {
                                        const unsigned wa = w >> 24;
                                        px = w + scaledPixel(px, 256 - (wa + (wa >> 7)));
                                    }
                                    blendedOver(
                                        reinterpret_cast<std::uint32_t*>(expected.scanLine(y + at.y()))[x + at.x()], px,
                                        a, k);
                                }
                            for (const bool vectors : {true, false}) {
                                SCOPED_TRACE(vectors ? "vectors" : "no vectors");
                                setVectorRunsAllowed(vectors);
                                QImage drawn = target;
                                QPainter p(&drawn);
                                if (src.colour)
                                    EXPECT_TRUE(
                                        compositeTinted(p, coverage, at, PaintSampler(*src.colour, {}), {}, opacity));
                                else
                                    EXPECT_TRUE(compositeMasked(p, source, at, coverage, at, opacity, &washes));
                                p.end();
                                setVectorRunsAllowed(true);
                                ASSERT_EQ(largestDifference(drawn, expected), 0);
                            }
                        }
}

// A turning picture (the hub's lobe, the ring's gradient) repainted under the clip of
// a damaged part, told in device pixels, is blended by hand: Qt would fan the
// transformed draw out to its thread pool on every tick.
TEST(KitParts, TurnedPicturesUnderAToldClipAreBlendedByHandWithinIt)
{
    QImage coverage(40, 30, QImage::Format_Alpha8);
    for (int y = 0; y < coverage.height(); ++y)
        for (int x = 0; x < coverage.width(); ++x)
            coverage.scanLine(y)[x] = std::uint8_t((x * 7 + y * 13) % 256);
    QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            reinterpret_cast<std::uint32_t*>(picture.scanLine(y))[x] =
                qPremultiply(qRgba(200, x * 6, y * 8, 40 + x * 5));
    const QRect told(20, 15, 30, 25);
    struct Case {
        const char* name;
        QTransform toDevice;
    };
    const Case cases[] = {
        {"a quarter turn", QTransform().translate(60, 10).rotate(90)},
        {"a slight turn", QTransform().translate(25, 5).rotate(17)},
        {"turned and scaled", QTransform().translate(30, 0).rotate(-40).scale(1.5, 1.5)},
    };
    for (const Case& c : cases)
        for (const bool tinted : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (tinted ? ", tinted coverage" : ", picture"));
            auto draw = [&](QImage& target, bool clipped) {
                QPainter p(&target);
                std::optional<KnownRectClip> known;
                if (clipped) {
                    p.setClipRect(told);
                    known.emplace(&p, told);
                }
                // The view's own transform: points at twice the device pixels, turned.
                p.setTransform(QTransform::fromScale(2, 2).rotate(5));
                return tinted ? compositeTransformedTinted(p, coverage, c.toDevice, 0xff3080c0u, 0.75)
                              : compositeTransformed(p, picture, c.toDevice, 0.75);
            };
            QImage whole = canvas({80, 60}, 1);
            ASSERT_TRUE(draw(whole, false));
            QImage part = canvas({80, 60}, 1);
            ASSERT_TRUE(draw(part, true));
            QImage expected = canvas({80, 60}, 1);
            {
                QPainter e(&expected);
                e.setCompositionMode(QPainter::CompositionMode_Source);
                e.drawImage(told.topLeft(), whole.copy(told));
            }
            EXPECT_EQ(largestDifference(part, expected), 0);
        }
}

// What a turned coverage picture is sampled from is kept between draws of it (a tick
// turns the same kept picture again): a picture written in place since, or another
// one, is drawn as it is now.
TEST(KitParts, ATurnedCoveragePictureIsDrawnAsItIsNowAfterBeingWrittenInPlace)
{
    const QTransform toDevice = QTransform().translate(40, 4).rotate(33);
    auto draw = [&](const QImage& coverage) {
        QImage target = canvas({80, 60}, 1);
        QPainter p(&target);
        EXPECT_TRUE(compositeTransformedTinted(p, coverage, toDevice, 0xff3080c0u, 0.75));
        p.end();
        return target;
    };
    struct Case {
        const char* name;
        QImage::Format format;
    };
    for (const Case& c :
         {Case{"coverage", QImage::Format_Alpha8}, Case{"a picture", QImage::Format_ARGB32_Premultiplied}}) {
        SCOPED_TRACE(c.name);
        QImage coverage(40, 30, c.format);
        coverage.fill(Qt::transparent);
        QPainter(&coverage).fillRect(QRect(4, 4, 20, 12), Qt::white);
        const QImage before = draw(coverage);
        EXPECT_GT(largestDifference(before, canvas({80, 60}, 1)), 0);
        EXPECT_EQ(largestDifference(draw(coverage), before), 0) << "drawn again, unchanged";
        // Written through its own pixels, as a kept layer drawn again would be.
        for (int y = 18; y < 28; ++y)
            std::memset(coverage.scanLine(y) + (c.format == QImage::Format_Alpha8 ? 10 : 40), 0xff,
                        c.format == QImage::Format_Alpha8 ? 20 : 80);
        const QImage fresh = coverage.copy();
        EXPECT_EQ(largestDifference(draw(coverage), draw(fresh)), 0) << "written in place";
        EXPECT_GT(largestDifference(draw(coverage), before), 0);
    }
}

TEST(KitParts, TextIsPlacedAlikeOnDevicesOfAnyResolution)
{
    // The panel's own picture has the screen's resolution, kept layers one pixel a
    // point: centred and trailing lines must land on the same pixels in both.
    TextStyle style;
    style.font = Font::system(13, FontWeight::medium);
    style.color = Color::black(1);
    style.lineLimit = 2;
    style.alignment = TextAlignment::center;
    const View v = text(QStringLiteral("Window 8 - a title that wraps"), style).frame(90, 40);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const LayoutNode tree = layout(v, {90, 40});
        QImage onePerPoint = canvas({90, 40}, scale);
        QImage screen = canvas({90, 40}, scale);
        screen.setDotsPerMeterX(3780); // 96 dots per inch
        screen.setDotsPerMeterY(3780);
        for (QImage* img : {&onePerPoint, &screen}) {
            img->fill(Qt::white);
            QPainter p(img);
            p.scale(scale, scale);
            render(p, tree, {nullptr, {}, scale});
        }
        EXPECT_EQ(largestDifference(onePerPoint, screen), 0);
    }
}

// Runs of every length up to past two steps of eight, so that each count of pixels
// left over after the steps is blended: a colour and a picture through coverage,
// whole and faded, must give what one pixel at a time gives.
TEST(KitParts, CoveredRunsOfEveryLengthBlendAsPixelByPixel)
{
    std::uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const std::uint32_t colour = qPremultiply(Color::rgb8(0, 136, 176, 0.55).toQColor().rgba());
    for (int width = 1; width <= 19; ++width)
        for (const bool a8 : {false, true})
            for (const double opacity : {1.0, 0.7}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " alpha only " << a8 << " opacity " << opacity);
                QImage coverage(width, 3, a8 ? QImage::Format_Alpha8 : QImage::Format_ARGB32_Premultiplied);
                QImage source(coverage.size(), QImage::Format_ARGB32_Premultiplied);
                for (int y = 0; y < coverage.height(); ++y)
                    for (int x = 0; x < width; ++x) {
                        // Mostly covered, the last pixel always: a tail left unblended shows.
                        const unsigned r = next() % 5;
                        const unsigned a = x + 1 == width ? 200 : r == 0 ? 0 : r == 1 ? 255 : next() % 256;
                        if (a8)
                            coverage.scanLine(y)[x] = std::uint8_t(a);
                        else
                            reinterpret_cast<std::uint32_t*>(coverage.scanLine(y))[x] =
                                scaledPixel(0xffffffffu, a + (a >> 7));
                        const unsigned sa = next() % 256;
                        reinterpret_cast<std::uint32_t*>(source.scanLine(y))[x] =
                            scaledPixel(0xff000000u | (next() & 0xffffffu), sa + (sa >> 7));
                    }
                QImage target = canvas({24, 5}, 1);
                for (int y = 0; y < target.height(); ++y)
                    for (int x = 0; x < target.width(); ++x)
                        reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] = 0xff000000u | (next() & 0xffffffu);
                const QPoint at(2, 1);
                const unsigned k = unsigned(std::lround(opacity * 256));
                QImage tinted = target, tintedExpected = target;
                QImage masked = target, maskedExpected = target;
                for (int y = 0; y < coverage.height(); ++y)
                    for (int x = 0; x < width; ++x) {
                        const unsigned a =
                            a8 ? coverage.constScanLine(y)[x]
                               : reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y))[x] >> 24;
                        blendedOver(reinterpret_cast<std::uint32_t*>(tintedExpected.scanLine(y + at.y()))[x + at.x()],
                                    colour, a, k);
                        blendedOver(reinterpret_cast<std::uint32_t*>(maskedExpected.scanLine(y + at.y()))[x + at.x()],
                                    reinterpret_cast<const std::uint32_t*>(source.constScanLine(y))[x], a, k);
                    }
                QPainter tp(&tinted);
                ASSERT_TRUE(
                    compositeTinted(tp, coverage, at, PaintSampler(Color::rgb8(0, 136, 176, 0.55), {}), {}, opacity));
                tp.end();
                EXPECT_EQ(largestDifference(tinted, tintedExpected), 0);
                QPainter mp(&masked);
                ASSERT_TRUE(compositeMasked(mp, source, at, coverage, at, opacity));
                mp.end();
                EXPECT_EQ(largestDifference(masked, maskedExpected), 0);
            }
}

// A turned coverage picture (the hub's halo) is sampled eight pixels at a time where
// the processor allows: every pixel must be what the one-at-a-time sampling gives,
// at every turn and scale, over rows of any length and where texels fall off the
// picture's edges (its last row and column are covered, so a read past them shows).
TEST(KitParts, TurnedCoverageSampledInVectorsIsThePixelByPixelSampling)
{
    std::uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Case {
        const char* name;
        QSize size;
        QTransform toDevice;
    };
    const Case cases[] = {
        {"a slight turn", {61, 47}, QTransform().translate(30, 2).rotate(7)},
        {"a half turn", {33, 29}, QTransform().translate(70, 60).rotate(180)},
        {"turned and shrunk", {90, 70}, QTransform().translate(40, -5).rotate(-63).scale(0.8, 0.8)},
        {"turned and grown", {17, 9}, QTransform().translate(8, 3).rotate(29).scale(2.6, 2.6)},
        {"a narrow picture", {3, 40}, QTransform().translate(20, 4).rotate(41)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage coverage(c.size, QImage::Format_Alpha8);
        for (int y = 0; y < coverage.height(); ++y)
            for (int x = 0; x < coverage.width(); ++x)
                coverage.scanLine(y)[x] = std::uint8_t(x + 1 == coverage.width() || y + 1 == coverage.height() ? 255
                                                       : next() % 3 == 0                                       ? 0
                                                                         : next() % 256);
        auto draw = [&](bool vectors) {
            setVectorRunsAllowed(vectors);
            QImage target = canvas({96, 80}, 1);
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x)
                    reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] = 0x40000000u | (next() & 0x3f3f3fu);
            QPainter p(&target);
            EXPECT_TRUE(compositeTransformedTinted(p, coverage, c.toDevice, 0xc02060a0u, 0.8));
            p.end();
            setVectorRunsAllowed(true);
            return target;
        };
        const std::uint32_t kept = seed;
        const QImage vectors = draw(true);
        seed = kept;
        const QImage pixels = draw(false);
        EXPECT_EQ(largestDifference(vectors, pixels), 0);
        EXPECT_GT(largestDifference(pixels,
                                    [&] {
                                        seed = kept;
                                        QImage t = canvas({96, 80}, 1);
                                        for (int y = 0; y < t.height(); ++y)
                                            for (int x = 0; x < t.width(); ++x)
                                                reinterpret_cast<std::uint32_t*>(t.scanLine(y))[x] =
                                                    0x40000000u | (next() & 0x3f3f3fu);
                                        return t;
                                    }()),
                  0); // something was drawn
    }
}

// A kept picture drawn whole at full opacity is judged in steps (wholly clear ones
// skipped, wholly opaque ones copied, the rest blended): every length and alignment of
// clear, opaque and translucent runs gives the bits of blending each pixel.
TEST(KitParts, PicturesOfEveryLengthBlendAsPixelByPixel)
{
    std::uint32_t seed = 977;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int width = 1; width <= 41; ++width)
        for (const int run : {1, 3, 8, 13}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " runs of " << run);
            QImage source(width, 4, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < source.height(); ++y) {
                unsigned kind = next() % 3;
                for (int x = 0; x < width; ++x) {
                    if (x % run == 0)
                        kind = next() % 3; // 0 clear, 1 opaque, 2 translucent
                    const unsigned a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + next() % 254;
                    reinterpret_cast<std::uint32_t*>(source.scanLine(y))[x] =
                        kind == 0 ? 0u : scaledPixel(0xff000000u | (next() & 0xffffffu), a + (a >> 7));
                }
            }
            QImage target = canvas({48, 6}, 1);
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x)
                    reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] = (next() << 8) ^ next();
            // Premultiplied: no channel above its alpha.
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x) {
                    auto& px = reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x];
                    const unsigned a = px >> 24;
                    px = scaledPixel(0xff000000u | (px & 0xffffffu), a + (a >> 7));
                }
            const QPoint at(3, 1);
            QImage drawn = target, expected = target;
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t s = reinterpret_cast<const std::uint32_t*>(source.constScanLine(y))[x];
                    auto& d = reinterpret_cast<std::uint32_t*>(expected.scanLine(y + at.y()))[x + at.x()];
                    const unsigned sa = s >> 24;
                    d = s + scaledPixel(d, 256 - (sa + (sa >> 7)));
                }
            QPainter p(&drawn);
            ASSERT_TRUE(compositeOnto(p, source, at, BlendMode::normal, 1.0));
            p.end();
            EXPECT_EQ(largestDifference(drawn, expected), 0);
        }
}

// A gradient-tinted coverage picture blended from its pixels worked out once
// (PictureRows::tint(), kept between showings) draws the bits of sampling the gradient
// as its rows blend: for every width, coverage, gradient, place and scale, spans and
// split runs or not, with and without vectors; a fading opacity or a clip keeps sampling.
TEST(KitParts, TintedRunsWorkedOutOnceBlendAsTheSampledRows)
{
    std::uint32_t seed = 6151;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    enum class Cov { clear, faint, wholeAndAllBut, mixed, strokeWithHole };
    const struct {
        Cov kind;
        const char* name;
    } coverages[] = {{Cov::clear, "clear"},
                     {Cov::faint, "faint"},
                     {Cov::wholeAndAllBut, "whole and all but whole"},
                     {Cov::mixed, "runs of whole, clear and partial"},
                     {Cov::strokeWithHole, "a stroke's two edges"}};
    LinearGradient across;
    across.stops = {{Color::white(1, 0.38), 0}, {Color::rgb8(90, 160, 230, 0.32), 0.5}, {Color::white(1, 0.18), 1}};
    across.start = Alignment::topLeading;
    across.end = Alignment::bottomTrailing;
    RadialGradient around;
    around.center = {0.4, 0.6};
    around.startRadius = 3;
    around.endRadius = 40;
    around.stops = {{Color::white(1, 0.46), 0}, {Color::rgb8(200, 30, 90, 0.7), 0.4}, {Color::white(1, 0.1), 1}};
    const Paint paints[] = {across, around};
    const struct {
        double scale;
        QPointF shift;
    } places[] = {{1, {0, 0}}, {2, {0, 0}}, {1, {3, 2}}, {2, {-1.5, 0.5}}};
    for (const int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 40, 73})
        for (const auto& cov : coverages)
            for (std::size_t pi = 0; pi < std::size(paints); ++pi)
                for (const auto& place : places)
                    for (const bool runs : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "width " << width << ", " << cov.name << ", paint " << pi
                                                        << ", scale " << place.scale << " shift " << place.shift.x()
                                                        << "," << place.shift.y() << (runs ? ", split runs" : ""));
                        const int h = 5;
                        QImage coverage(width, h, QImage::Format_Alpha8);
                        std::vector<RowSpan> spans(static_cast<std::size_t>(h));
                        for (int y = 0; y < h; ++y) {
                            std::uint8_t* row = coverage.scanLine(y);
                            for (int x = 0; x < width; ++x) {
                                unsigned a = 0;
                                switch (cov.kind) {
                                case Cov::clear: a = 0; break;
                                case Cov::faint: a = 1 + next() % 3; break;
                                case Cov::wholeAndAllBut: a = 254 + next() % 2; break;
                                case Cov::mixed: {
                                    const unsigned r = (next() >> 3) % 8;
                                    a = r < 3 ? 255 : r < 5 ? 0 : next() % 256;
                                    break;
                                }
                                case Cov::strokeWithHole: a = x < 3 || x >= width - 3 ? 1 + next() % 255 : 0; break;
                                }
                                row[x] = std::uint8_t(a);
                            }
                            // Spans narrower than the picture on some rows.
                            spans[std::size_t(y)] = y % 2 ? RowSpan{0, width} : RowSpan{std::min(1, width), width};
                        }
                        std::shared_ptr<const RowRuns> split = runs ? paintedRuns(coverage, spans, 8) : nullptr;
                        if (runs && !split)
                            continue; // no row splits: the same as without runs
                        QImage target = canvas({double(width + 8), double(h + 4)}, 1);
                        for (int y = 0; y < target.height(); ++y)
                            for (int x = 0; x < target.width(); ++x) {
                                const unsigned a = next() % 256;
                                reinterpret_cast<std::uint32_t*>(target.scanLine(y))[x] =
                                    scaledPixel(0xff000000u | (next() & 0xffffffu), a + (a >> 7));
                            }
                        const QPoint at(3, 2);
                        const Rect frame(0, 0, (width + 8) / place.scale, (h + 4) / place.scale);
                        const PaintSampler paint(paints[pi], frame);
                        auto draw = [&](bool tintedOnce, double opacity, std::optional<QRect> clip, bool vectors) {
                            setVectorRunsAllowed(vectors);
                            QImage drawn = target;
                            QPainter p(&drawn);
                            if (clip)
                                p.setClipRect(*clip);
                            p.translate(place.shift);
                            p.scale(place.scale, place.scale);
                            const QTransform toUser = p.transform().inverted();
                            PictureRows rows = PictureRows::tinted(p, coverage, at, paint, toUser, opacity, &spans);
                            rows.useRuns(split);
                            if (tintedOnce) {
                                // Worked out by other rows alike, as a later showing finds them.
                                PictureRows maker = PictureRows::tinted(p, coverage, at, paint, toUser, opacity, &spans);
                                maker.useRuns(split);
                                rows.useTinted(maker.tint());
                                EXPECT_EQ(rows.usesTinted(), opacity == 1.0 && !clip);
                            }
                            EXPECT_TRUE(rows.isValid());
                            for (int y = rows.area().top(); y <= rows.area().bottom(); ++y)
                                rows.blendRow(y);
                            p.end();
                            setVectorRunsAllowed(true);
                            return drawn;
                        };
                        for (const bool vectors : {true, false})
                            for (const double opacity : {1.0, 0.6})
                                for (const std::optional<QRect> clip :
                                     {std::optional<QRect>(), std::optional<QRect>(QRect(4, 0, width + 8, h + 4))}) {
                                    SCOPED_TRACE(testing::Message()
                                                 << (vectors ? "vectors" : "no vectors") << ", opacity " << opacity
                                                 << (clip ? ", clipped" : ""));
                                    ASSERT_EQ(largestDifference(draw(true, opacity, clip, vectors),
                                                                draw(false, opacity, clip, vectors)),
                                              0);
                                }
                    }
}

// An angular gradient measures each pixel's turn from its start angle as the library's
// remainder does, whatever the start (the ring's angle is never normalised), and on
// the turn's boundaries too, where the first and last entries of the ramp differ.
TEST(KitParts, AngularGradientsTakeTheRemainderOfTheTurnFromAnyStart)
{
    constexpr double pi = 3.141592653589793, twoPi = 2 * pi;
    const std::vector<GradientStop> stops{{Color::rgb8(250, 10, 10), 0},
                                          {Color::rgb8(10, 250, 10, 0.5), 0.3},
                                          {Color::rgb8(10, 10, 250, 0.8), 0.7},
                                          {Color::rgb8(200, 200, 10), 1}};
    // The same ramp laid along x from 0 to 1: at(t, 0) is its entry for t.
    const PaintSampler ramp(LinearGradient{stops, {0, 0}, {1, 0}}, Rect(0, 0, 1, 1));
    const Rect frame(0, 0, 2, 2); // centred on (1, 1)
    // Along the axes the arctangent is exact: right 0, down a quarter turn, left a
    // half, up minus a quarter (y grows downwards).
    const std::pair<Point, double> directions[] = {{{1, 0}, 0}, {{0, 1}, pi / 2}, {{-1, 0}, pi}, {{0, -1}, -pi / 2}};
    for (const double start :
         {0.0,     pi / 2,   -pi / 2,   pi,  -pi, 1.5 * pi, -1.5 * pi, twoPi, -twoPi, 2.5 * pi, -2.5 * pi, 3 * pi,
          -3 * pi, 3.5 * pi, -3.5 * pi, 0.3, 5.5, -9.0,     14.0,      -14.0, 100.0,  1e6,      -1e6}) {
        const PaintSampler angular(AngularGradient{stops, Alignment::center, start}, frame);
        for (const auto& [d, turn] : directions) {
            double a = std::fmod(turn - start, twoPi);
            if (a < 0)
                a += twoPi;
            EXPECT_EQ(angular.at(1 + d.x, 1 + d.y), ramp.at(a / twoPi, 0))
                << "start " << start << ", direction " << d.x << "," << d.y;
        }
    }
}

// A blurred fill of a gradient of one hue (the hub ring's core and sheen) is blurred on
// its alpha and coloured as it is blended: within two levels of a channel of the fill
// drawn into a layer of its colours and blurred in all four, over clear pixels and
// over an opaque ground, at both scales.
TEST(KitParts, ABlurredGradientOfOneHueIsWithinTwoLevelsOfItsColoursBlurred)
{
    constexpr double pi = 3.141592653589793;
    // A wobbling band of many corners, as the ring's bands are.
    const Shape band = Shape::path(QStringLiteral("test band"), [](const Rect& r) {
        QPainterPath p;
        p.setFillRule(Qt::OddEvenFill);
        const QPointF c(r.midX(), r.midY());
        for (const double side : {r.width() / 2 - 2, r.width() / 2 - 4.1}) {
            for (int i = 0; i < 180; ++i) {
                const double a = 2 * pi * i / 180;
                const double radius = side * (1 + 0.015 * std::sin(3 * a + 0.4));
                const QPointF pt = c + radius * QPointF(std::cos(a), std::sin(a));
                i == 0 ? p.moveTo(pt) : p.lineTo(pt);
            }
            p.closeSubpath();
        }
        return p;
    });
    const Color hue = Color::rgb8(70, 160, 235);
    const double a = 0.87;
    const AngularGradient core{{{hue.opacity(std::min(a + 0.08, 1.0)), 0},
                                {hue.opacity(a), 0.12},
                                {hue.opacity(0.9 * a), 0.35},
                                {hue.opacity(0.9 * a), 0.65},
                                {hue.opacity(a), 0.88},
                                {hue.opacity(std::min(a + 0.08, 1.0)), 1}},
                               Alignment::center,
                               2.3};
    const AngularGradient sheen{{{Color::white(1, 0), 0},
                                 {Color::white(1, 0), 0.4},
                                 {Color::white(1, 0.42), 0.5},
                                 {Color::white(1, 0), 0.6},
                                 {Color::white(1, 0), 1}},
                                Alignment::center,
                                -1.1};
    const Size size{120, 120};
    for (const double scale : {1.0, 2.0}) {
        for (const auto& [paint, radius] : {std::pair<Paint, double>{core, 0.5}, {sheen, 0.45}}) {
            for (const Color ground : {Color::clear(), Color::rgb8(30, 34, 40)}) {
                SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(radius) + " " + std::to_string(ground.alpha));
                const View fillView = fill(band, paint).frame(100, 100).padding(10);
                const QImage drawn = renderImage(fillView.blur(radius), size, {nullptr, {}, scale, nullptr}, ground);
                // The fill into a layer of its colours, blurred in all four channels.
                QImage layer = renderImage(fillView, size, {nullptr, {}, scale, nullptr});
                if (radius * scale >= 0.5)
                    gaussianBlur(layer, radius * scale);
                QImage expected = canvas(size, scale);
                expected.fill(ground.toQColor());
                {
                    QPainter p(&expected);
                    ASSERT_TRUE(compositeOnto(p, layer, {0, 0}, BlendMode::normal, 1));
                }
                EXPECT_LE(largestDifference(drawn, expected), 2);
            }
        }
    }
}
