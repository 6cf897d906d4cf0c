#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

class QPainter;

namespace ambrellis {

// An image drawn on demand: a fixed size in points and a drawing handler that fills
// any rectangle it is given, so it stays sharp at every scale it is rendered at.
// Keeps the images it was made from. Never a template image: it keeps its colours.
class ComposedIcon {
public:
    // Draws into the rectangle; false when nothing could be drawn.
    using Handler = std::function<bool(QPainter& painter, const QRectF& rect)>;

    ComposedIcon(QSizeF size, Handler handler) : size_(size), handler_(std::move(handler)) {}

    QSizeF size() const { return size_; }
    bool isTemplate() const { return false; }

    bool draw(QPainter& painter, const QRectF& rect) const;
    // A bitmap of size() at `scale` pixels per point (device pixel ratio set).
    QImage image(double scale = 1) const;

private:
    QSizeF size_;
    Handler handler_;
};

// A browser window's card icon: the page's site icon large at the top right over the
// browser's own icon at the bottom left, with a light plate behind a dark site icon
// that does not fill its square.
struct BrowserWindowIcon {
    struct LuminanceSample {
        double coverage = 0;  // share of the 24 x 24 grid that is mostly opaque
        double luminance = 0; // mean luminance of those pixels
    };

    static constexpr double kCanvasSide = 256;
    static constexpr double kSiteSquare = 0.66;
    static constexpr double kBrowserSquare = 0.64;
    static constexpr double kPlateCornerRadius = 0.22;
    static constexpr double kPlateMaxLuminance = 0.42;
    static constexpr double kPlateMaxCoverage = 0.92;
    static constexpr int kSampleGrid = 24;

    static ComposedIcon layered(const QImage& siteIcon, const QImage& browserIcon);
    static std::optional<LuminanceSample> luminanceSample(const QImage& image);
    static bool wantsPlate(const std::optional<LuminanceSample>& sample);
};

// A private window's card icon: the application icon with a round eyeglasses badge.
struct PrivateWindowIcon {
    static constexpr double kBadgeDisc = 0.46;
    static constexpr double kBadgeInset = 0.075;
    static constexpr double kGlyphWidth = 0.62;

    static ComposedIcon badged(const QImage& applicationIcon);
    // The same with a given glyph (null: no glyph).
    static ComposedIcon badged(const QImage& applicationIcon, const QImage& glyph);
    // The eyeglasses symbol in white, cropped to its ink; absent without the icon font.
    static std::optional<QImage> glyphImage();
};

} // namespace ambrellis
