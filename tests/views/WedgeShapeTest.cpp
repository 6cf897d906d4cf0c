/*
 * Checks a ring-sector outline, the arcs along its two rims and the glass surface cut to it
 * against plain polar geometry. The helpers turn an angle and radius into a point, then measure
 * how far that point lies from the flattened outline, or what area the outline covers. The table
 * tests run one row per limit or unusable input. Later tests compare the paths a kit shape hands
 * out with paths built directly, element by element. The glass tests draw the surface with and
 * without a simulated backdrop and read single pixels inside and outside the wedge.
 */
#include "platform/simulated/SimulatedBackdrop.h"
#include "views/WedgeShape.h"
#include "views/kit/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;

namespace {

constexpr double kPi = std::numbers::pi;
// Angles run from the positive x axis and y grows downwards, so minus a quarter turn points
// straight up and larger angles go clockwise on screen.
constexpr double kTop = -kPi / 2;
const Point kCentre{200, 200};

QPointF at(double angle, double radius)
{
    return {kCentre.x + radius * std::cos(angle), kCentre.y + radius * std::sin(angle)};
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Projects p onto the line through a and b and clamps the position t to the segment, so a point
// beyond either end is measured to that end.
double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double len2 = d.x() * d.x() + d.y() * d.y();
    // A flattened path may hold two equal points in a row. Their length is 0, and t = 0 then
    // measures to a instead of dividing by 0.
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0;
    return distance(p, a + t * d);
}

// How far a point lies from the flattened outline.
double distanceToPath(const QPainterPath& path, QPointF p)
{
    // A path without segments leaves this at infinity, so a check that a point lies close to the
    // outline fails instead of passing by accident.
    double best = std::numeric_limits<double>::infinity();
    // Only neighbouring points are joined, so the side back to the start counts only if the path
    // draws it itself.
    for (const QPolygonF& poly : path.toSubpathPolygons())
        for (int i = 1; i < poly.size(); ++i)
            best = std::min(best, distanceToSegment(p, poly[i - 1], poly[i]));
    return best;
}

// Shoelace formula: the cross products of neighbouring corners add up to twice the signed area.
// The sign only tells which way round the outline runs, so it is dropped at the end.
double area(const QPainterPath& path)
{
    double a = 0;
    for (const QPolygonF& poly : path.toFillPolygons())
        for (int i = 0; i < poly.size(); ++i) {
            const QPointF& p = poly[i];
            // The modulo joins the last corner to the first. If the polygon already repeats its
            // first point, that extra term is 0.
            const QPointF& q = poly[(i + 1) % poly.size()];
            a += p.x() * q.y() - q.x() * p.y();
        }
    return std::abs(a) / 2;
}

// The exact area to compare with: for a span of 0.5 between radii 100 and 180 it is 0.25 * (32400
// - 10000) = 5600.
double sectorArea(const WedgeShape& w)
{
    return (w.endAngle - w.startAngle) / 2 * (w.outerRadius * w.outerRadius - w.innerRadius * w.innerRadius);
}

// Every point of the outline lies inside the ring sector it was made from.
bool staysInSector(const QPainterPath& path, const WedgeShape& w)
{
    for (const QPolygonF& poly : path.toSubpathPolygons())
        for (const QPointF& p : poly) {
            const double r = std::hypot(p.x() - kCentre.x, p.y() - kCentre.y);
            // atan2 answers between -pi and pi. The wedges tested here start at -pi / 2 and span
            // at most 0.5, so their angles never wrap and can be compared directly.
            const double a = std::atan2(p.y() - kCentre.y, p.x() - kCentre.x);
            // The slack covers curves that only approximate a circle: half a point in radius, and
            // 1e-3 radians, which is 0.18 points at radius 180.
            if (r < w.innerRadius - 0.5 || r > w.outerRadius + 0.5 || a < w.startAngle - 1e-3 || a > w.endAngle + 1e-3)
                return false;
        }
    return true;
}

// One step of 255 for each colour channel and a little over one step for alpha leave room for
// rounding in the stored pixels.
void expectColour(const QColor& c, int r, int g, int b, double a)
{
    EXPECT_NEAR(c.red(), r, 1);
    EXPECT_NEAR(c.green(), g, 1);
    EXPECT_NEAR(c.blue(), b, 1);
    EXPECT_NEAR(c.alphaF(), a, 0.005);
}

WedgeShape wedge(double span, double inner, double outer, double corner)
{
    return {kCentre, kTop, kTop + span, inner, outer, corner};
}

} // namespace

TEST(WedgeShape, OutlineAndCornerInsetTable)
{
    struct Case {
        const char* name;
        WedgeShape shape;
        double inset;
    };
    // The expected inset is the smallest of the corner radius, half the thickness and half the
    // inner arc, and never less than 0.
    const Case cases[] = {
        // Half arc 25, half thickness 40: the corner radius itself.
        {"curved corners", wedge(0.5, 100, 180, 13), 13},
        // Half thickness 5: the edges are only their two curves.
        {"limited by half the thickness", wedge(0.5, 100, 110, 13), 5},
        // Half the inner arc 0.2 * 50 / 2 = 5.
        {"limited by half the inner arc", wedge(0.2, 50, 150, 13), 5},
        {"corner radius 0", wedge(0.5, 100, 180, 0), 0},
        {"negative corner radius", wedge(0.5, 100, 180, -4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WedgeShape& w = c.shape;
        EXPECT_NEAR(w.cornerInset(), c.inset, 1e-9);
        const QPainterPath p = w.path();
        // Must stop here on an empty path: staysInSector finds no point to object to in one and
        // would return true.
        ASSERT_FALSE(p.isEmpty());
        EXPECT_EQ(p.fillRule(), Qt::WindingFill);
        EXPECT_TRUE(staysInSector(p, w));
        // The outer arc's middle is always part of the outline.
        EXPECT_LT(distanceToPath(p, at((w.startAngle + w.endAngle) / 2, w.outerRadius)), 0.05);
    }

    // Curved: the corners are cut where the construction says.
    {
        // Nothing limits the inset here, so every cut lies 13 points from its sharp corner. Along
        // the straight edges that is radius 113 and 167; along the arcs it is an angle of 13 / 100
        // = 0.13 inside and 13 / 180 outside.
        const WedgeShape w = wedge(0.5, 100, 180, 13);
        const QPainterPath p = w.path();
        EXPECT_TRUE(w.hasCurvedCorners());
        const QPainterPath::Element first = p.elementAt(0);
        EXPECT_LT(distance({first.x, first.y}, at(w.startAngle, 113)), 1e-9); // a plain move, not an arc
        for (QPointF pt :
             {at(w.startAngle + 0.13, 100), at(w.endAngle - 0.13, 100), at(w.endAngle, 113), at(w.endAngle, 167),
              at(w.endAngle - 13.0 / 180, 180), at(w.startAngle + 13.0 / 180, 180), at(w.startAngle, 167)})
            EXPECT_LT(distanceToPath(p, pt), 0.05);
        // The sharp corners themselves are cut off.
        for (QPointF pt : {at(w.startAngle, 100), at(w.endAngle, 180)})
            EXPECT_GT(distanceToPath(p, pt), 1);
        // Cutting the corners can only take area away from the sector's 5600; the margin of 10
        // keeps flattening error from passing as a cut.
        EXPECT_LT(area(p), sectorArea(w) - 10);
    }
    // Half the thickness: both edge curves meet in the middle of the straight edge.
    {
        // The inset is 5, so the cut from the inner corner ends at 100 + 5 and the one from the
        // outer corner at 110 - 5, both at radius 105.
        const WedgeShape w = wedge(0.5, 100, 110, 13);
        const QPainterPath::Element first = w.path().elementAt(0);
        EXPECT_LT(distance({first.x, first.y}, at(w.startAngle, 105)), 1e-9);
    }
    // A corner radius of 0 draws the sharp outline through all four corners.
    for (double corner : {0.0, -4.0}) {
        const WedgeShape w = wedge(0.5, 100, 180, corner);
        const QPainterPath p = w.path();
        for (QPointF pt : {at(w.startAngle, 100), at(w.endAngle, 100), at(w.endAngle, 180), at(w.startAngle, 180)})
            EXPECT_LT(distanceToPath(p, pt), 0.05);
        // Flattening replaces arcs by chords, so the area is slightly off; 0.2 percent of 5600
        // allows about 11.
        EXPECT_NEAR(area(p), sectorArea(w), sectorArea(w) * 0.002);
    }
}

TEST(WedgeShape, DegenerateOrUnusableInputsGiveAnEmptyPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const WedgeShape good = wedge(0.5, 100, 180, 13);
    // Shows that the unchanged wedge does draw, so an empty path below comes from the one value
    // its row changed.
    ASSERT_FALSE(good.path().isEmpty());
    struct Case {
        const char* name;
        WedgeShape shape;
    };
    auto with = [&](auto change) {
        WedgeShape w = good;
        change(w);
        return w;
    };
    // Every ordered comparison with a NaN is false, so a test such as outer <= inner would let one
    // through. The rows with NaN and infinity cover what ordering checks alone would miss.
    const Case cases[] = {
        {"inner radius 0 (no pie slices)", with([](WedgeShape& w) { w.innerRadius = 0; })},
        {"negative inner radius", with([](WedgeShape& w) { w.innerRadius = -10; })},
        {"negative outer radius", with([](WedgeShape& w) { w.outerRadius = -10; })},
        {"outer equal to inner", with([](WedgeShape& w) { w.outerRadius = w.innerRadius; })},
        {"outer inside inner", with([](WedgeShape& w) { w.outerRadius = 50; })},
        {"end at start", with([](WedgeShape& w) { w.endAngle = w.startAngle; })},
        {"end before start", with([](WedgeShape& w) { w.endAngle = w.startAngle - 0.3; })},
        {"inner not a number", with([nan](WedgeShape& w) { w.innerRadius = nan; })},
        {"outer infinite", with([inf](WedgeShape& w) { w.outerRadius = inf; })},
        {"corner not a number", with([nan](WedgeShape& w) { w.cornerRadius = nan; })},
        {"corner infinite", with([inf](WedgeShape& w) { w.cornerRadius = inf; })},
        {"angle not a number", with([nan](WedgeShape& w) { w.endAngle = nan; })},
        {"centre infinite", with([inf](WedgeShape& w) { w.centre.x = inf; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.shape.path().isEmpty());
    }
}

TEST(WedgeShape, RimArcsTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows that expect an empty path leave the last three values at 0; they are not read for them.
    struct Case {
        const char* name;
        QPainterPath path;
        bool empty;
        double radius = 0; // of the arc drawn
        double from = 0;   // angle it starts at
        double to = 0;     // angle it ends at
    };
    const double s = kTop;
    // The inner arc is drawn 2 points outside its radius (100 gives 102) and the outer one 1.5
    // inside (180 gives 178.5). The inset becomes an angle by the radius passed in, not the one
    // drawn: 13 / 100 = 0.13 and 18 / 180 = 0.1.
    const Case cases[] = {
        {"inner, inset by the corner", WedgeInnerArc{kCentre, s, s + 0.5, 100, 13}.path(), false, 102, s + 0.13,
         s + 0.37},
        // 50 asked, half arc 25, capped at 20.
        {"inner, inset capped at 20", WedgeInnerArc{kCentre, s, s + 0.5, 100, 50}.path(), false, 102, s + 0.2, s + 0.3},
        {"inner, no corner", WedgeInnerArc{kCentre, s, s + 0.5, 100, 0}.path(), false, 102, s, s + 0.5},
        {"inner, radius 0", WedgeInnerArc{kCentre, s, s + 0.5, 0, 13}.path(), true},
        {"inner, no span", WedgeInnerArc{kCentre, s, s, 100, 13}.path(), true},
        {"inner, not a number", WedgeInnerArc{kCentre, s, s + 0.5, nan, 13}.path(), true},
        // Runs backwards, from the trailing edge to the leading one.
        {"outer, inset by the corner", WedgeOuterArc{kCentre, s, s + 0.5, 180, 18}.path(), false, 178.5, s + 0.4,
         s + 0.1},
        // 30 asked, half arc 45: no cap at 20 for the outer rim.
        {"outer, inset not capped", WedgeOuterArc{kCentre, s, s + 0.5, 180, 30}.path(), false, 178.5,
         s + 0.5 - 30.0 / 180, s + 30.0 / 180},
        {"outer, radius 4", WedgeOuterArc{kCentre, s, s + 0.5, 4, 0}.path(), true},
        {"outer, radius 3", WedgeOuterArc{kCentre, s, s + 0.5, 3, 0}.path(), true},
        {"outer, radius just over 4", WedgeOuterArc{kCentre, s, s + 0.5, 4.5, 0}.path(), false, 3, s + 0.5, s},
        {"outer, negative radius", WedgeOuterArc{kCentre, s, s + 0.5, -180, 0}.path(), true},
        {"outer, end before start", WedgeOuterArc{kCentre, s, s - 0.5, 180, 0}.path(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.path.isEmpty(), c.empty);
        // An empty path has no ends or middle to measure.
        if (c.empty)
            continue;
        const QPointF a = c.path.pointAtPercent(0), b = c.path.pointAtPercent(1);
        // Arcs are drawn as curves, good to about 3e-4 of their radius.
        EXPECT_LT(distance(a, at(c.from, c.radius)), 0.06);
        EXPECT_LT(distance(b, at(c.to, c.radius)), 0.06);
        // The middle tells an arc from a straight line between the same ends. In the first row a
        // chord would pass at 102 * cos(0.12), about 101.3, well outside the tolerance.
        const QPointF mid = c.path.pointAtPercent(0.5);
        EXPECT_NEAR(std::hypot(mid.x() - kCentre.x, mid.y() - kCentre.y), c.radius, 0.06);
        // An open arc: it does not come back to where it began.
        EXPECT_GT(distance(a, b), 1);
    }
}

TEST(WedgeShape, KitShapeFollowsTheOriginOfTheViewThatDrawsIt)
{
    const WedgeShape w = wedge(0.5, 100, 180, 13);
    const QPainterPath local = w.path();
    // Only the rectangle's origin should matter: the wedge keeps its own size and moves by (30,
    // 40).
    const QPainterPath moved = w.shape().path(Rect(30, 40, 400, 400));
    const Rect a = pathBounds(moved), b = pathBounds(local).offsetBy(30, 40);
    EXPECT_NEAR(a.minX(), b.minX(), 1e-9);
    EXPECT_NEAR(a.minY(), b.minY(), 1e-9);
    EXPECT_NEAR(a.maxX(), b.maxX(), 1e-9);
    EXPECT_NEAR(a.maxY(), b.maxY(), 1e-9);
    EXPECT_EQ(w.shape().name, QStringLiteral("WedgeShape"));
    EXPECT_EQ(w.offsetBy(-30, -40).centre, (Point{170, 160}));
}

// The kit shapes keep each outline's path once built: outlines apart in any one number
// (or of another kind on the same numbers) each get their own path, however they are
// asked for in turn.
TEST(WedgeShape, KeptPathsAreEachOutlinesOwn)
{
    const WedgeShape base{kCentre, kTop, kTop + 0.6, 100, 180, 13};
    // Wedge 0 stays as the base, and each of the others differs from it in a single number.
    std::vector<WedgeShape> wedges(8, base);
    wedges[1].centre.x += 0.5;
    wedges[2].centre.y -= 0.25;
    wedges[3].startAngle += 0.01;
    wedges[4].endAngle -= 0.01;
    wedges[5].innerRadius += 1;
    wedges[6].outerRadius -= 1;
    wedges[7].cornerRadius = 6;
    // Hides the helper of the same name inside this test. The origin away from (0, 0) makes a
    // missing or doubled move visible.
    const Rect at(12, -7, 400, 400);
    // Compares exactly, without tolerance, so that the path of a neighbour only 0.25 points away
    // cannot pass for the right one.
    auto same = [](const QPainterPath& a, const QPainterPath& b) {
        if (a.elementCount() != b.elementCount())
            return false;
        for (int i = 0; i < a.elementCount(); ++i)
            if (a.elementAt(i).x != b.elementAt(i).x || a.elementAt(i).y != b.elementAt(i).y
                || a.elementAt(i).type != b.elementAt(i).type)
                return false;
        return true;
    };
    // Takes the path by value because translate changes it in place.
    auto placed = [&](QPainterPath p) {
        p.translate(at.minX(), at.minY());
        return p;
    };
    // The second round asks again after every other outline has been requested, so a path kept
    // under the wrong outline would show up then.
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < wedges.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", wedge " << i);
            const WedgeShape& w = wedges[i];
            EXPECT_TRUE(same(w.shape().path(at), placed(w.path())));
            const WedgeInnerArc inner{w.centre, w.startAngle, w.endAngle, w.innerRadius, w.cornerRadius};
            const WedgeOuterArc outer{w.centre, w.startAngle, w.endAngle, w.outerRadius, w.cornerRadius};
            EXPECT_TRUE(same(inner.shape().path(at), placed(inner.path())));
            EXPECT_TRUE(same(outer.shape().path(at), placed(outer.path())));
            // An outer arc on the inner arc's very numbers.
            const WedgeOuterArc twin{w.centre, w.startAngle, w.endAngle, w.innerRadius, w.cornerRadius};
            EXPECT_TRUE(same(twin.shape().path(at), placed(twin.path())));
        }
}

TEST(WedgeGlass, ShowsTheBackdropInsideTheWedgeOnly)
{
    // The surface of a wedge whose bounds start at (60, 20) on a panel at (300, 100).
    const WedgeShape local{{140, 180}, kTop, kTop + 0.6, 90, 160, 10};
    const Rect bounds = pathBounds(local.path()).integral();
    // The wedge is drawn in the surface's own coordinates from (0, 0), so the size must reach its
    // far edges, here with 2 points to spare.
    const Size size{bounds.maxX() + 2, bounds.maxY() + 2};
    const WedgeGlass glass{local, true, false, size};
    const Point panel{300, 100};
    const Point offset{60, 20};
    // position takes the middle of the view, so half the size is added to bring the top left
    // corner to the offset.
    const View v = glass.body().position(offset.x + size.width / 2, offset.y + size.height / 2);
    const Size canvas{400, 300};

    SimulatedBackdrop desk;
    const QImage img = renderImage(v, canvas, {&desk, panel, 1});
    // Asks for the material behind the whole canvas at the same place and scale, so a pixel has
    // the same coordinates in both images.
    const QImage mat = desk.material(Rect(panel.x, panel.y, canvas.width, canvas.height), glass.request(), 1);
    // The middle of the wedge: radius (90 + 160) / 2 = 125 and half of the 0.6 span, far from any
    // softened edge.
    const QPointF inside = QPointF(offset.x + local.centre.x, offset.y + local.centre.y)
                           + QPointF(125 * std::cos(kTop + 0.3), 125 * std::sin(kTop + 0.3));
    const QPoint in = inside.toPoint();
    EXPECT_EQ(img.pixel(in), mat.pixel(in));
    EXPECT_EQ(qAlpha(img.pixel(in)), 255);
    // Outside the wedge but inside the surface's rectangle: nothing.
    // 80 points from the centre, inside the inner radius.
    const QPoint beside(int(offset.x + 145), int(offset.y + 100));
    EXPECT_EQ(qAlpha(img.pixel(beside)), 0);
    // The surface's lower left corner, still within its rectangle; the next point lies outside the
    // rectangle altogether.
    EXPECT_EQ(qAlpha(img.pixel(int(offset.x + 1), int(offset.y + size.height - 2))), 0);
    EXPECT_EQ(qAlpha(img.pixel(380, 280)), 0);

    // Nothing to show through: the material's flat colour, still only in the wedge.
    const QImage flat = renderImage(v, canvas, {nullptr, panel, 1});
    // Over a backdrop the same pixel was fully opaque; without one the flat colour keeps its alpha
    // of 0.92.
    expectColour(flat.pixelColor(in), 30, 32, 36, 0.92);
    EXPECT_EQ(qAlpha(flat.pixel(beside)), 0);
    const WedgeGlass light{local, false, false, size};
    EXPECT_EQ(light.request().material, VisualEffectMaterial::popover);
    // Placed as the dark one was, so the same pixel is again the middle of the wedge.
    const QImage flatLight = renderImage(light.body().position(offset.x + size.width / 2, offset.y + size.height / 2),
                                         canvas, {nullptr, panel, 1});
    expectColour(flatLight.pixelColor(in), 236, 236, 236, 0.92);
}

// A value left out of the key would give two surfaces that look different the same key.
TEST(WedgeGlass, CacheKeyIsTheSizeGeometryAndMaterial)
{
    const WedgeGlass g{{{140, 180}, kTop, kTop + 0.6, 90, 160, 10}, true, false, {200, 190}};
    auto changed = [&](auto change) {
        WedgeGlass h = g;
        change(h);
        return h.cacheKey();
    };
    // A copy has the same key, so the key depends on the values and not on which object holds
    // them.
    EXPECT_EQ(g.cacheKey(), WedgeGlass(g).cacheKey());
    // Each row changes one value of a fresh copy and is compared with the original's key, not with
    // the other rows.
    const QString variants[] = {
        changed([](WedgeGlass& h) { h.size.width += 1; }),
        changed([](WedgeGlass& h) { h.size.height += 1; }),
        changed([](WedgeGlass& h) { h.shape.centre.x += 1; }),
        changed([](WedgeGlass& h) { h.shape.centre.y += 1; }),
        changed([](WedgeGlass& h) { h.shape.startAngle += 0.01; }),
        changed([](WedgeGlass& h) { h.shape.endAngle += 0.01; }),
        changed([](WedgeGlass& h) { h.shape.innerRadius += 1; }),
        changed([](WedgeGlass& h) { h.shape.outerRadius += 1; }),
        changed([](WedgeGlass& h) { h.shape.cornerRadius += 1; }),
        changed([](WedgeGlass& h) { h.dark = false; }),
        changed([](WedgeGlass& h) { h.emphasized = true; }),
    };
    for (const QString& k : variants)
        EXPECT_NE(k, g.cacheKey());
}
