/*
 * Builds window icons as deferred drawings: each factory captures its images in a handler and
 * returns an icon that paints them whenever asked, into whatever rectangle it is given. One
 * factory layers a site icon over a browser icon, with a light plate behind site icons that are
 * dark and sparse; the other puts a round badge on an application icon. Handlers size their parts
 * as fractions of the shorter side of the rectangle, so one composition serves every scale.
 * Rendering to an image goes through the same drawing path as painting directly.
 */
#include "browsers/ComposedIcons.h"

#include "common/SymbolImages.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ambrellis {

namespace {

// Squares are placed in Qt's top-left coordinates: "top" is the smaller y.
QRectF topRightSquare(const QRectF& r, double side) { return QRectF(r.right() - side, r.top(), side, side); }

QRectF bottomLeftSquare(const QRectF& r, double side) { return QRectF(r.left(), r.bottom() - side, side, side); }

QRectF bottomRightSquare(const QRectF& r, double side)
{
    return QRectF(r.right() - side, r.bottom() - side, side, side);
}

// Stretches the whole image to the target without keeping its proportions, so callers pass a
// rectangle of the right shape. A null image draws nothing, which lets a composition go on without
// a missing part.
void drawWhole(QPainter& p, const QImage& image, const QRectF& target)
{
    if (image.isNull())
        return;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(1.0);
    p.drawImage(target, image, QRectF(image.rect()));
}

QColor whiteLevel(double white) { return QColor::fromRgbF(float(white), float(white), float(white), 1.0f); }

} // namespace

bool ComposedIcon::draw(QPainter& painter, const QRectF& rect) const
{
    if (!handler_)
        return false;
    // Handlers change hints, pen, brush and opacity; saving here keeps those changes from the
    // caller's later drawing.
    painter.save();
    const bool drawn = handler_(painter, rect);
    painter.restore();
    return drawn;
}

QImage ComposedIcon::image(double scale) const
{
    // At least one pixel each way, so an empty size still gives an image that can be painted on. A
    // side of 10 at scale 1.5 becomes 15 pixels.
    const int w = std::max(1, int(std::lround(size_.width() * scale)));
    const int h = std::max(1, int(std::lround(size_.height() * scale)));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Must be set before the painter opens: the painter then works in unscaled units, and the
    // rectangle below stays size_ at every scale.
    out.setDevicePixelRatio(scale);
    QPainter p(&out);
    draw(p, QRectF(QPointF(0, 0), size_));
    return out;
}

// Shrinks the icon to a small grid and measures it there. Coverage is the share of cells at least
// half opaque, and luminance is the mean over those cells alone, so transparent margins don't
// darken the result. Null or nearly transparent images give no sample.
std::optional<BrowserWindowIcon::LuminanceSample> BrowserWindowIcon::luminanceSample(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // This format fixes the byte order as red, green, blue, alpha on every platform, which the
    // indexing below relies on.
    QImage grid(kSampleGrid, kSampleGrid, QImage::Format_RGBA8888_Premultiplied);
    grid.fill(Qt::transparent);
    {
        QPainter p(&grid);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, kSampleGrid, kSampleGrid), image, QRectF(image.rect()));
    }
    int counted = 0;
    double sum = 0;
    for (int y = 0; y < kSampleGrid; ++y) {
        const uchar* row = grid.constScanLine(y);
        for (int x = 0; x < kSampleGrid; ++x) {
            const uchar* px = row + x * 4;
            const double a = px[3] / 255.0;
            if (a < 0.5)
                continue;
            // Undo the premultiplication, clamped.
            const double r = std::min(px[0] / 255.0 / a, 1.0);
            // For example, a stored 64 with alpha 128 gives back 0.5.
            const double g = std::min(px[1] / 255.0 / a, 1.0);
            const double b = std::min(px[2] / 255.0 / a, 1.0);
            ++counted;
            sum += 0.2126 * r + 0.7152 * g + 0.0722 * b;
        }
    }
    if (counted == 0)
        return std::nullopt;
    return LuminanceSample{double(counted) / (kSampleGrid * kSampleGrid), sum / counted};
}

bool BrowserWindowIcon::wantsPlate(const std::optional<LuminanceSample>& sample)
{
    // Without a sample there is no plate. A dark icon that fills its square gets none either,
    // since its coverage reaches the limit.
    return sample && sample->luminance <= kPlateMaxLuminance && sample->coverage < kPlateMaxCoverage;
}

ComposedIcon BrowserWindowIcon::layered(const QImage& siteIcon, const QImage& browserIcon)
{
    // Sampled once per composition, not per rendering.
    const bool plate = wantsPlate(luminanceSample(siteIcon));
    // The images are captured by value, so the icon can be drawn after the caller's references are
    // gone.
    return ComposedIcon(QSizeF(kCanvasSide, kCanvasSide), [siteIcon, browserIcon, plate](QPainter& p, const QRectF& r) {
        const double side = std::min(r.width(), r.height());
        // Written as a negation so that a NaN side is refused along with zero and negative ones.
        if (!(side > 0))
            return false;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF site = topRightSquare(r, kSiteSquare * side);
        if (plate) {
            const double radius = kPlateCornerRadius * site.width();
            QPainterPath path;
            path.addRoundedRect(site, radius, radius);
            p.fillPath(path, whiteLevel(0.94));
        }
        drawWhole(p, siteIcon, site);
        // Drawn last, so the browser icon covers the site icon wherever the two squares overlap.
        drawWhole(p, browserIcon, bottomLeftSquare(r, kBrowserSquare * side));
        return true;
    });
}

ComposedIcon PrivateWindowIcon::badged(const QImage& applicationIcon)
{
    // Without a glyph the badge is still drawn, as plain discs.
    return badged(applicationIcon, glyphImage().value_or(QImage()));
}

ComposedIcon PrivateWindowIcon::badged(const QImage& applicationIcon, const QImage& glyph)
{
    return ComposedIcon(QSizeF(BrowserWindowIcon::kCanvasSide, BrowserWindowIcon::kCanvasSide),
                        [applicationIcon, glyph](QPainter& p, const QRectF& r) {
                            const double side = std::min(r.width(), r.height());
                            if (!(side > 0))
                                return false;
                            p.setRenderHint(QPainter::SmoothPixmapTransform);
                            p.setRenderHint(QPainter::Antialiasing);
                            // Otherwise the painter's current pen would outline both discs.
                            p.setPen(Qt::NoPen);
                            drawWhole(p, applicationIcon, QRectF(r.left(), r.bottom() - side, side, side));

                            const double d = kBadgeDisc * side;
                            const QRectF badge = bottomRightSquare(r, d);
                            p.setBrush(Qt::white);
                            p.drawEllipse(badge);
                            // The smaller dark disc leaves a white ring of this width around it.
                            const double inset = kBadgeInset * d;
                            p.setBrush(whiteLevel(0.12));
                            p.drawEllipse(badge.adjusted(inset, inset, -inset, -inset));

                            if (!glyph.isNull()) {
                                const double w = kGlyphWidth * d;
                                const double aspect = glyph.height() > 0 ? double(glyph.width()) / glyph.height() : 0;
                                // The width is fixed and the height follows the glyph's
                                // proportions: an 80 by 40 glyph has aspect 2 and is drawn half as
                                // high as wide.
                                const double h = aspect > 0 ? w / aspect : w;
                                const QPointF c = badge.center();
                                drawWhole(p, glyph, QRectF(c.x() - w / 2, c.y() - h / 2, w, h));
                            }
                            return true;
                        });
}

std::optional<QImage> PrivateWindowIcon::glyphImage()
{
    const auto symbol = SymbolImages::image(QStringLiteral("eyeglasses"), 96, QStringLiteral("Private browsing window"));
    if (!symbol || symbol->image.isNull())
        return std::nullopt;
    // The scan below reads pixels as 32-bit QRgb values, so the format has to be settled first.
    QImage glyph = symbol->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The font draws the symbol centred in a square; its ink gives the real proportions.
    int left = glyph.width(), top = glyph.height(), right = -1, bottom = -1;
    for (int y = 0; y < glyph.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(glyph.constScanLine(y));
        for (int x = 0; x < glyph.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Both edges are inclusive, hence the added one: ink in columns 10 to 85 is 76 wide. With no
    // ink, right and bottom stay at -1 and the image is left uncropped.
    if (right >= left && bottom >= top)
        glyph = glyph.copy(left, top, right - left + 1, bottom - top + 1);
    // Tinted white: the template's shape in the palette's one colour.
    QPainter p(&glyph);
    // Keeps the alpha already in the image and replaces only the colour, so soft edges survive the
    // tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(glyph.rect(), Qt::white);
    // Ends painting before the image is returned, as the painter would otherwise still be active
    // on it.
    p.end();
    return glyph;
}

} // namespace ambrellis
