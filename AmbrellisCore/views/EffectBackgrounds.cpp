/*
 * Makes two blurred backdrops: a rounded rectangle cut by a clip shape, and a disc whose soft rim
 * comes from a mask image. FrostedDisc::body first copies the settings into the caller's
 * DiscEffectView, then lays it out, then applies its mask to the blur. The view keeps the mask
 * between calls, and the order matters because a changed fraction only marks the mask stale while
 * layout() redraws it.
 */
#include "views/EffectBackgrounds.h"

#include "views/kit/Render.h"

#include <algorithm>
#include <cmath>

namespace ambrellis {

using namespace kit;

View VisualEffectBackground::body(const EnvironmentValues& env) const
{
    const BackdropRequest request{material, env.colorScheme == ColorScheme::dark, false};
    return backdrop(request).clipShape(Shape::roundedRectangle(cornerRadius, true));
}

void FrostedDisc::DiscEffectView::setSolidFraction(double value)
{
    // Not-a-number never equals itself, so without the second test such a fraction would force a
    // new mask at every update.
    const bool same = value == solidFraction_ || (std::isnan(value) && std::isnan(solidFraction_));
    solidFraction_ = value;
    if (same)
        return;
    maskedSide_.reset();
    needsLayout_ = true;
}

void FrostedDisc::DiscEffectView::layout(Size size, double scale)
{
    needsLayout_ = false;
    const double side = std::min(size.width, size.height);
    // Written as a negation so that a not-a-number side returns here too.
    if (!(side > 1))
        return;
    if (maskedSide_ && *maskedSide_ == side)
        return;
    maskedSide_ = side;
    // Rounded up to whole pixels: a side of 100.5 at scale 1 gives 101. The painter is then scaled
    // by 101 / 100.5, so the disc still fills the image exactly.
    const int px = std::max(1, int(std::ceil(side * scale)));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.scale(px / side, px / side);
        drawMask(&p, side, solidFraction_);
    }
    img.setDevicePixelRatio(px / side);
    mask_ = img;
    ++maskBuilds_;
}

bool FrostedDisc::DiscEffectView::drawMask(QPainter* context, double side, double solidFraction)
{
    if (!context || !context->isActive())
        return false;
    // Not-a-number reads as 0: the disc then fades from its centre.
    const double f = std::isnan(solidFraction) ? 0 : std::clamp(solidFraction, 0.0, 1.0);
    RadialGradient g;
    // With f = 0.82 and a side of 100, the disc is opaque out to 41 of its radius of 50, then
    // fades to nothing at 50.
    g.stops = {{Color::white(1), 0}, {Color::white(1), f}, {Color::white(1, 0), 1}};
    g.center = Alignment::center;
    g.startRadius = 0;
    g.endRadius = side / 2;
    // Filling only the circle keeps the corners transparent (no extension past the rim).
    const View disc = fill(Shape::circle(), g);
    render(*context, kit::layout(disc, {side, side}), {});
    return true;
}

FrostedDisc::DiscEffectView FrostedDisc::makeView() const
{
    DiscEffectView v;
    updateView(v);
    return v;
}

void FrostedDisc::updateView(DiscEffectView& view) const
{
    view.material = material;
    view.setSolidFraction(solidFraction);
}

View FrostedDisc::body(DiscEffectView& view, Size size, const EnvironmentValues& env, double scale) const
{
    updateView(view);
    view.layout(size, scale);
    const View blur = backdrop({view.material, env.colorScheme == ColorScheme::dark, false, tintOpacity})
                          .frame(size.width, size.height);
    if (view.mask().isNull())
        return blur;
    const double side = *view.maskedSide();
    return blur.mask(image(view.mask(), true, ContentMode::stretch, true).frame(side, side));
}

} // namespace ambrellis
