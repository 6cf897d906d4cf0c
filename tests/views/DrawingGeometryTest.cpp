/*
 * Measures distances, radii and coverage in the finished drawing and compares them with the
 * designed values. Each measuring function lays out or paints one part and returns pairs of
 * measured and expected numbers, and a single table-driven test runs them all with a tolerance for
 * each. Most work on layout nodes, where the numbers are nearly exact; the last two paint into
 * enlarged images and read pixels. A part that cannot be found usually gives the pair -1 and 0,
 * which lies outside each tolerance in the table and so fails its row.
 */
#include "CardViewsSupport.h"

#include "overlay/OverlayStateFixture.h"
#include "views/CardMenuGlyphs.h"
#include "views/CardMenuHeaderView.h"
#include "views/HubWell.h"
#include "views/OverlayView.h"
#include "views/WindowCardView.h"
#include "views/WindowWedgeView.h"
#include "views/kit/Layout.h"
#include "views/kit/Shape.h"

#include <QLayout>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace ambrellis;
using namespace ambrellis::kit;
using ambrellis::test::node;
using ambrellis::test::payload;

namespace {

// A measured value beside the one it is drawn to.
struct Measure {
    double measured, expected;
};

// A fixture because these two measurements need an overlay state; the others build their views
// directly and are free functions.
struct GeometryTest : test::OverlayStateTest {
    // The empty column's padding, inside the root view without cards.
    std::vector<Measure> emptyColumn()
    {
        state->setLayoutStyle(OverlayLayoutStyle::strip);
        present({});
        // Taken after the style is set and the empty list is presented, so the tree is laid out at
        // the size that belongs to this state.
        const Size size = state->layout().contentPanelSize();
        const LayoutNode tree = layout(OverlayView{*state, std::nullopt}.body(test::darkEnvironment()), size);
        const LayoutNode* inner = node(tree, "emptyColumn");
        const LayoutNode* padded = node(tree, "emptyColumn.padded");
        if (!inner || !padded)
            return {{-1, 0}};
        // Each side is measured on its own, outer edge against inner edge, so padding that is
        // merely right in total does not pass.
        return {{inner->frame.minX() - padded->frame.minX(), 28},
                {padded->frame.maxX() - inner->frame.maxX(), 28},
                {inner->frame.minY() - padded->frame.minY(), 22},
                {padded->frame.maxY() - inner->frame.maxY(), 22}};
    }

    // The search capsule sits in the middle of a band along the top.
    std::vector<Measure> searchBand()
    {
        state->setLayoutStyle(OverlayLayoutStyle::strip);
        present({test::windowCard(1, QStringLiteral("Files"), QStringLiteral("Notes"))});
        state->appendToSearch(QStringLiteral("no"));
        const Size content = state->layout().contentPanelSize();
        // The band adds 52 points to the content's height. The capsule's middle should then lie 26
        // below the top of the tree.
        const Size size{content.width, content.height + 52};
        const LayoutNode tree = layout(OverlayView{*state, std::nullopt}.body(test::darkEnvironment()), size);
        const LayoutNode* capsule = node(tree, "searchCapsule");
        if (!capsule)
            return {{-1, 0}};
        return {{capsule->frame.midY() - tree.frame.minY(), 52.0 / 2}};
    }
};

// The label's scrim of a glass wedge, against the label it lies behind.
std::vector<Measure> wedgeScrim()
{
    WindowWedgeView v;
    v.entry = test::window(QStringLiteral("Editor"), QStringLiteral("Notes"));
    const double s = -std::numbers::pi / 2 + 0.1, e = -std::numbers::pi / 2 + 0.65, mid = (s + e) / 2;
    const OverlayCardMetrics& m = OverlayCardMetrics::spiral();
    // The label's centre lies halfway along the wedge's angle and halfway between its radii: (150
    // + 240) / 2 = 195. With the centre at 300, 300 that is about (371, 119).
    const Point c{300 + 195 * std::cos(mid), 300 + 195 * std::sin(mid)};
    v.seat = {0, s, e, 150, 240, Rect(c.x - m.size.width / 2, c.y - m.size.height / 2, m.size.width, m.size.height)};
    v.centre = {300, 300};
    v.panelSize = {600, 600};
    v.metrics = m;
    const LayoutNode tree = layout(v.body(test::darkEnvironment()), v.panelSize);
    for (const LayoutNode* d : tree.findAll<Decoration>()) {
        // Other decorations occur in the wedge, so the scrim is recognised by its shape in the
        // tree: two children, the second one blurred by 10. The first child is then the label.
        if (d->children.size() != 2 || !payload<BlurEffect>(&d->children[1])
            || payload<BlurEffect>(&d->children[1])->radius != 10)
            continue;
        const Rect label = d->children[0].frame;
        const LayoutNode* scrim = test::along<ShapeDrawing>(&d->children[1]);
        if (!scrim)
            break;
        const Rect r = scrim->frame;
        return {{label.minX() - r.minX(), 16},
                {r.maxX() - label.maxX(), 16},
                {label.minY() - r.minY(), 12},
                {r.maxY() - label.maxY(), 12}};
    }
    return {{-1, 0}};
}

// The edge of the backdrop icon's mask and the icon's side S.
std::vector<Measure> backdropIconMask()
{
    const HubBackdropIcon icon{Rect(100, 100, 172, 172), test::solidImage(32, 32)};
    // 172 * 0.72 * 0.88 is about 109, so the gradient should end at a radius of about 43.6.
    const double side = 172 * 0.72 * 0.88;
    const LayoutNode tree = layout(icon.body(test::darkEnvironment()), {400, 400});
    const auto masks = tree.findAll<MaskEffect>();
    if (masks.size() != 1 || masks[0]->children.size() != 2)
        return {{-1, 0}};
    const LayoutNode* mask = test::along<ShapeDrawing>(&masks[0]->children[1]);
    const auto& gradient = std::get<RadialGradient>(mask->node->as<ShapeDrawing>()->paint);
    return {{mask->frame.width(), side}, {gradient.endRadius, 0.4 * side}};
}

std::vector<Measure> couplingBlur()
{
    const HubCoupling coupling{{300, 300}, Color::rgb8(120, 220, 200), 0, 120};
    const LayoutNode tree = layout(coupling.tongue(0.55, test::darkEnvironment()), {200, 200});
    // Works without a null check on the node, since payload() returns null for a null node.
    const auto* blur = payload<BlurEffect>(node(tree, "hubCoupling.body"));
    return {{blur ? blur->radius : -1, 11}};
}

// The window count's padding inside its chip.
std::vector<Measure> countChip()
{
    WindowCardView card;
    card.entry = test::window(QStringLiteral("Notes"), QStringLiteral("x"));
    card.metrics = OverlayCardMetrics::metrics(OverlayLayoutStyle::strip, OverlayViewMode::window);
    card.badgeCount = 12;
    const LayoutNode tree = layout(card.body(test::darkEnvironment()), card.metrics.size);
    const LayoutNode* chip = node(tree, "countChip");
    if (!chip)
        return {{-1, 0}};
    // The chip must hold a single text, or it would be unclear which one the padding belongs to.
    const auto texts = chip->findAll<TextContent>();
    if (texts.size() != 1)
        return {{-1, 0}};
    const Rect t = texts[0]->frame;
    return {{t.minX() - chip->frame.minX(), 5},
            {chip->frame.maxX() - t.maxX(), 5},
            {t.minY() - chip->frame.minY(), 1},
            {chip->frame.maxY() - t.maxY(), 1}};
}

// The menu header's content against its sides.
std::vector<Measure> menuHeaderPadding()
{
    CardMenuHoverModel hover;
    CardDetails details;
    details.title = QStringLiteral("Notes");
    details.applicationName = details.source = QStringLiteral("Editor");
    CardMenuHeaderView header({.details = details}, &hover, nullptr);
    header.adjustSize();
    // The header is not shown, so its layout is activated by hand; the preview's geometry is read
    // right after.
    header.layout()->activate();
    const auto* preview = header.findChild<CardMenuPreview*>();
    if (!preview)
        return {{-1, 0}};
    const QRect r = preview->geometry();
    // QRect::right() is one less than left + width, so the right edge is computed: 268 - (13 +
    // 242) = 13.
    return {{double(r.left()), 13}, {double(header.width() - (r.left() + r.width())), 13}};
}

// Where coverage starts along the diagonal from the top-left corner, in points.
double diagonalEdge(const QImage& img, double scale)
{
    for (int i = 0; i < std::min(img.width(), img.height()); ++i)
        if (qAlpha(img.pixel(i, i)) > 0)
            return (i + 0.5) / scale;
    return -1;
}

// The preview's rounded corner, against a shape of the designed radius.
std::vector<Measure> menuPreviewCorner()
{
    constexpr double scale = 8;
    CardMenuPreview preview(std::nullopt, std::nullopt);
    preview.resize(242, 151);
    QImage drawn(int(242 * scale), int(151 * scale), QImage::Format_ARGB32_Premultiplied);
    // The widget goes on painting in points while the image holds 1936 by 1208 pixels. The
    // comparison image gets the same enlargement from the painter's scale.
    drawn.setDevicePixelRatio(scale);
    drawn.fill(Qt::transparent);
    // Empty flags leave out the window background, which would otherwise fill the corner and hide
    // where the rounded shape starts.
    preview.render(&drawn, {}, {}, QWidget::RenderFlags());
    QImage designed(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    designed.fill(Qt::transparent);
    QPainter p(&designed);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.fillPath(continuousRoundedRect(Rect(0, 0, 242, 151), 7), Qt::black);
    p.end();
    return {{diagonalEdge(drawn, scale), diagonalEdge(designed, scale)}};
}

// A half tile's fill stops where the outline's inside begins: drawn in a colour at
// half opacity, the corner shows one layer everywhere, never both or neither.
std::vector<Measure> halfFillClip()
{
    constexpr double scale = 10;
    QImage img(int(28 * scale), int(18 * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    // At half opacity a single layer has alpha 0.5, two overlapping layers 0.75 and a gap 0, so
    // either mistake is far outside the tolerance of 0.1.
    WindowTileGlyph::paint(p, Rect(0, 0, 28, 18), WindowTile::leftHalf, 3.2, 1.35, Color::black(0.5));
    p.end();
    // Along the corner's diagonal, from the outline into the fill (past the seams'
    // antialiasing, a point either side of the outline's inner edge).
    double worst = 0;
    // Runs from pixel 14 to 44, which is 1.4 to 4.4 points at this scale.
    for (int i = int(1.35 * scale) + 1; i < int(4.5 * scale); ++i) {
        const double alpha = qAlpha(img.pixel(i, i)) / 255.0;
        // Keeps the largest deviation with its sign, so a failure tells an overlap (positive) from
        // a gap (negative).
        if (std::abs(alpha - 0.5) > std::abs(worst))
            worst = alpha - 0.5;
    }
    return {{worst, 0}};
}

} // namespace

TEST_F(GeometryTest, DrawingConstantsAsLaidOut)
{
    struct Row {
        const char* name;
        std::function<std::vector<Measure>()> measure;
        double tolerance;
    };
    // Tolerances follow the method: rounding error for layout values, none for whole widget
    // pixels, just over one pixel at scale 8 for the corner, and a difference in alpha for the
    // clip.
    const Row rows[] = {
        {"empty column padded 28 at the sides and 22 above and below", [&] { return emptyColumn(); }, 1e-9},
        {"search capsule centred in a 52-point band", [&] { return searchBand(); }, 1e-9},
        {"wedge label scrim 16 beyond the label at the sides and 12 above and below", wedgeScrim, 1e-9},
        {"backdrop icon masked out to 0.4 of its side", backdropIconMask, 1e-9},
        {"coupling tongue blurred by 11", couplingBlur, 1e-12},
        {"window count padded 5 at the sides and 1 above and below", countChip, 1e-9},
        {"menu header padded 13 at the sides", menuHeaderPadding, 0},
        {"menu preview corner of radius 7", menuPreviewCorner, 1.01 / 8},
        {"half tile fill clipped inside the outline's corner", halfFillClip, 0.1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Measure> measures = row.measure();
        // Expectations do not stop the loop, so one run reports each measure that is off.
        for (std::size_t i = 0; i < measures.size(); ++i)
            EXPECT_NEAR(measures[i].measured, measures[i].expected, row.tolerance) << "measure " << i;
    }
}
