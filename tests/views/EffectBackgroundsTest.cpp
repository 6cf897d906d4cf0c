#include "platform/simulated/SimulatedBackdrop.h"
#include "views/EffectBackgrounds.h"
#include "views/kit/Render.h"

#include "support/ImageDifference.h"
#include "support/MaterialRows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::largestDifference;
using DiscEffectView = FrostedDisc::DiscEffectView;

TEST(DiscEffectView, BuildsAMaskOnlyForANewSideOrFraction)
{
    DiscEffectView v = FrostedDisc{VisualEffectMaterial::hudWindow, 0.8181818181818181}.makeView();
    EXPECT_DOUBLE_EQ(v.solidFraction(), 0.8181818181818181);

    v.layout({0.5, 0.5});
    EXPECT_FALSE(v.maskedSide().has_value());
    EXPECT_EQ(v.maskBuilds(), 0);

    v.layout({100, 60});
    EXPECT_EQ(v.maskedSide(), 60.0); // the smaller side
    EXPECT_EQ(v.maskBuilds(), 1);
    v.layout({100, 60});
    EXPECT_EQ(v.maskBuilds(), 1);

    // A side of a point or less keeps the previous mask.
    v.layout({1, 1});
    EXPECT_EQ(v.maskedSide(), 60.0);

    v.layout({101, 101});
    EXPECT_EQ(v.maskBuilds(), 2);

    v.setSolidFraction(v.solidFraction());
    EXPECT_TRUE(v.maskedSide().has_value());
    v.setSolidFraction(0.8);
    EXPECT_FALSE(v.maskedSide().has_value());
    EXPECT_TRUE(v.needsLayout());
    v.layout({101, 101});
    EXPECT_EQ(v.maskBuilds(), 3);

    v.setSolidFraction(NAN);
    v.layout({101, 101});
    v.setSolidFraction(NAN); // not-a-number to not-a-number is no change
    EXPECT_TRUE(v.maskedSide().has_value());
    EXPECT_EQ(v.maskBuilds(), 4);
}

TEST(DiscEffectView, MaskIsSolidToTheFractionAndClampsIt)
{
    auto alphaAtRadius = [](double fraction, double r) {
        DiscEffectView v;
        v.setSolidFraction(fraction);
        v.layout({100, 100}, 1);
        return qAlpha(v.mask().pixel(int(50 + r), 50));
    };
    EXPECT_EQ(alphaAtRadius(0.5, 10), 255);
    EXPECT_LT(alphaAtRadius(0.5, 40), 150);
    EXPECT_EQ(alphaAtRadius(7, 48), 255);                    // above 1: opaque to the rim
    EXPECT_LT(alphaAtRadius(-3, 10), 250);                   // below 0: fades from the centre
    EXPECT_EQ(alphaAtRadius(NAN, 10), alphaAtRadius(0, 10)); // not a number: as 0
    EXPECT_EQ(alphaAtRadius(1, 45), 255);

    // Corners outside the circle stay transparent.
    DiscEffectView v;
    v.setSolidFraction(1);
    v.layout({100, 100}, 1);
    EXPECT_EQ(qAlpha(v.mask().pixel(2, 2)), 0);

    EXPECT_FALSE(DiscEffectView::drawMask(nullptr, 100, 0.5));
}

TEST(EffectBackgrounds, ShowTheBlurredBackdropInsideTheirShape)
{
    SimulatedBackdrop desk;
    const Point origin{200, 100};
    // The capture step, as the panel takes it before it is shown.
    desk.captureBehind(Rect(origin.x, origin.y, 200, 120), 1);
    const RenderContext ctx{&desk, origin, 1};
    const QImage img = renderImage(VisualEffectBackground{VisualEffectMaterial::hudWindow, 16}.body(), {200, 120}, ctx);
    // Inside: the material for that spot of the desktop; the corner is cut round.
    const QImage mat =
        desk.material(Rect(origin.x, origin.y, 200, 120), {VisualEffectMaterial::hudWindow, true, false}, 1);
    EXPECT_EQ(img.pixel(100, 60), mat.pixel(100, 60));
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(img.pixel(16, 1)), 255);
    int partial = 0;
    for (int i = 0; i < 16; ++i)
        partial += qAlpha(img.pixel(i, 16 - i)) > 0 && qAlpha(img.pixel(i, 16 - i)) < 255;
    EXPECT_GT(partial, 0);

    // The frosted disc: solid in the middle, transparent at its corners.
    FrostedDisc disc{VisualEffectMaterial::hudWindow, 0.5};
    DiscEffectView view = disc.makeView();
    const QImage d = renderImage(disc.body(view, {80, 80}, {}, 1), {80, 80}, ctx);
    EXPECT_EQ(qAlpha(d.pixel(40, 40)), 255);
    EXPECT_EQ(qAlpha(d.pixel(2, 2)), 0);
    EXPECT_EQ(desk.materialBuilds(), 1); // one blur serves every request
}

TEST(SimulatedBackdrop, MaterialIsBlurredAndTintedByAppearance)
{
    SimulatedBackdrop desk;
    const Rect area(100, 80, 60, 40);
    const QImage sharp = desk.picture(1).copy(100, 80, 60, 40);
    const QImage darkMat = desk.material(area, {VisualEffectMaterial::hudWindow, true, false}, 1);
    const QImage lightMat = desk.material(area, {VisualEffectMaterial::popover, false, false}, 1);
    ASSERT_EQ(darkMat.size(), QSize(60, 40));
    auto lum = [](const QImage& im) {
        double s = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                s += qGray(im.pixel(x, y));
        return s / (im.width() * im.height());
    };
    EXPECT_LT(lum(darkMat), lum(lightMat));
    // Blurred: neighbouring pixels differ less than in the picture.
    auto roughness = [](const QImage& im) {
        double s = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 1; x < im.width(); ++x)
                s += std::abs(qGray(im.pixel(x, y)) - qGray(im.pixel(x - 1, y)));
        return s;
    };
    EXPECT_LT(roughness(darkMat), roughness(sharp));
    // Off the desktop: transparent, as a capture would be.
    EXPECT_EQ(qAlpha(desk.material(Rect(-50, 10, 20, 20), {}, 1).pixel(5, 5)), 0);
    EXPECT_TRUE(desk.material(Rect(0, 0, 0, 10), {}, 1).isNull());
}

TEST(EffectBackgrounds, LayersOfEachView)
{
    EnvironmentValues light = EnvironmentValues::forScheme(ColorScheme::light);
    const LayoutNode bg = layout(VisualEffectBackground{VisualEffectMaterial::hudWindow, 16}.body(light), {200, 100});
    const auto backdrops = bg.findAll<BackdropContent>();
    ASSERT_EQ(backdrops.size(), 1u);
    const BackdropRequest req = backdrops[0]->node->as<BackdropContent>()->request;
    EXPECT_EQ(req.material, VisualEffectMaterial::hudWindow);
    EXPECT_FALSE(req.dark);
    const auto clips = bg.findAll<ClipEffect>();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->node->as<ClipEffect>()->shape.kind, Shape::Kind::roundedRectangle);
    EXPECT_DOUBLE_EQ(clips[0]->node->as<ClipEffect>()->shape.cornerRadius, 16);
    EXPECT_TRUE(clips[0]->node->as<ClipEffect>()->shape.continuousCorners);

    // The disc is masked once it has a mask; a disc too small for one is not.
    FrostedDisc disc{VisualEffectMaterial::hudWindow, 0.8};
    DiscEffectView tiny = disc.makeView();
    EXPECT_TRUE(layout(disc.body(tiny, {0.5, 0.5}), {10, 10}).findAll<MaskEffect>().empty());
    DiscEffectView big = disc.makeView();
    const LayoutNode d = layout(disc.body(big, {100, 60}), {100, 60});
    ASSERT_EQ(d.findAll<MaskEffect>().size(), 1u);
    EXPECT_EQ(d.findAll<ImageContent>().front()->frame.size, (Size{60, 60}));
    // Redrawing the same disc keeps its mask.
    disc.body(big, {100, 60});
    EXPECT_EQ(big.maskBuilds(), 1);
}

TEST(BlurredBackdrop, StaysCloseToTheFullGaussianAndSharesOneBlur)
{
    SimulatedBackdrop desk;
    const BackdropRequest dark{VisualEffectMaterial::hudWindow, true, false};
    const BackdropRequest light{VisualEffectMaterial::popover, false, true};
    // Inside the picture, across its edge and over its corner (where the Gaussian
    // repeats the last odd row of each halving while the shared blur counts what lies
    // beyond as transparent); both scales.
    const struct {
        QRect area;
        double scale;
        int bound;
    } cases[] = {
        {QRect(300, 200, 500, 400), 1, 2},
        {QRect(-40, 600, 300, 300), 1, 3},
        {QRect(1400, 850, 300, 250), 1, 20},
        {QRect(300, 200, 400, 300), 2, 2},
    };
    for (const auto& c : cases) {
        const QImage picture = desk.picture(c.scale);
        const QRect px(QPointF(c.area.topLeft()).toPoint() * c.scale, c.area.size() * c.scale);
        const BlurredBackdrop shared(picture, px, backdropBlurSigma(c.scale));
        ASSERT_TRUE(shared.covers(px));
        for (const BackdropRequest& r : {dark, light}) {
            const QImage reference = backdropMaterial(picture, px, r, c.scale);
            const QImage cheap = shared.material(px, r);
            ASSERT_EQ(cheap.size(), reference.size());
            EXPECT_LE(largestDifference(cheap, reference), c.bound)
                << c.area.x() << "," << c.area.y() << " @" << c.scale;
        }
        // A part of the area is the same part of the whole.
        const QRect part = px.adjusted(40, 30, -90, -60);
        EXPECT_EQ(shared.material(part, dark), shared.material(px, dark).copy(part.translated(-px.topLeft())));
        if (px.left() > 200) {
            EXPECT_FALSE(shared.covers(px.adjusted(-200, 0, 0, 0))); // beyond its margin
        }
    }
    // Every material of one capture shares one blur; a new capture blurs again.
    desk.captureBehind(Rect(0, 0, 800, 600), 1);
    desk.material(Rect(10, 10, 50, 50), dark, 1);
    desk.material(Rect(500, 400, 80, 50), light, 1);
    EXPECT_EQ(desk.materialBuilds(), 1);
    desk.captureBehind(Rect(0, 0, 100, 100), 1);
    desk.material(Rect(10, 10, 50, 50), dark, 1);
    EXPECT_EQ(desk.materialBuilds(), 2);
    desk.material(Rect(900, 700, 50, 50), dark, 1); // beyond the capture: blurred over both
    EXPECT_EQ(desk.materialBuilds(), 3);
    desk.material(Rect(20, 20, 50, 50), light, 1);
    EXPECT_EQ(desk.materialBuilds(), 3);
}

namespace {

// A backdrop that gives whole materials only: its rows are the ones Backdrop cuts
// from them.
class WholeMaterialsOnly final : public Backdrop {
public:
    explicit WholeMaterialsOnly(const Backdrop& from) : from_(from) {}
    QImage material(const Rect& area, const BackdropRequest& request, double scale) const override
    {
        return from_.material(area, request, scale);
    }

private:
    const Backdrop& from_;
};

// A backdrop with nothing to show yet.
class NothingCaptured final : public Backdrop {
public:
    QImage material(const Rect&, const BackdropRequest&, double) const override { return {}; }
};

} // namespace

TEST(BackdropRows, AreTheWholeMaterialsPixelsOverEveryBackdrop)
{
    // A wedge's glass asks only for the spans its mask covers: they must be the whole
    // material's pixels wherever the area lies (inside the desktop, across its edges,
    // on odd device pixels, beyond what the capture blurred), for every request.
    const BackdropRequest requests[] = {{VisualEffectMaterial::hudWindow, true, false},
                                        {VisualEffectMaterial::hudWindow, true, true},
                                        {VisualEffectMaterial::popover, false, false, 0.4}};
    const struct {
        const char* name;
        Rect area;
    } areas[] = {
        {"inside", Rect(300, 200, 161, 97)},
        {"on odd pixels", Rect(300.5, 200.5, 160.5, 97.5)},
        {"across the top left", Rect(-37, -21, 140, 90)},
        {"across the bottom right", Rect(1530.5, 951, 103, 71)},
        {"beyond the capture", Rect(1100, 700, 120, 60)},
    };
    for (const double scale : {1.0, 2.0}) {
        SimulatedBackdrop desk;
        desk.captureBehind(Rect(250, 150, 500, 400), scale);
        const WholeMaterialsOnly cut(desk);
        const NothingCaptured nothing;
        const struct {
            const char* name;
            const Backdrop* backdrop;
        } kinds[] = {{"shared blur", &desk}, {"cut from the whole", &cut}, {"nothing captured", &nothing}};
        for (const auto& kind : kinds)
            for (const auto& a : areas)
                for (const BackdropRequest& r : requests) {
                    SCOPED_TRACE(testing::Message() << kind.name << ", " << a.name << ", scale " << scale << ", "
                                                    << int(r.material) << (r.emphasized ? " emphasized" : ""));
                    const int w = std::max(1, int(std::lround(a.area.width() * scale)));
                    const int h = std::max(1, int(std::lround(a.area.height() * scale)));
                    EXPECT_TRUE(test::materialRowsMatch(*kind.backdrop, a.area, r, scale, test::raggedSpans(w, h)));
                }
        // Asked for another size than its area has, nothing is handed over.
        const std::vector<RowSpan> spans = test::raggedSpans(100, 50);
        int rows = 0;
        EXPECT_FALSE(desk.materialRows(Rect(300, 200, 40, 25), requests[0], scale, QSize(100, 50), spans.data(),
                                       [&](int, RowSpan, std::uint32_t*) { ++rows; }));
        EXPECT_EQ(rows, 0);
    }
}
