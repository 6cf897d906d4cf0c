/*
 * Finds the prevailing hue of an icon and spreads apart the hues of several icons that lie too
 * close together. Sampling shrinks the image to 32 by 32 pixels, sorts the coloured ones into 24
 * hue bins weighted by alpha and saturation, and averages inside the heaviest bin. Separation
 * takes finished tints, groups neighbours along the hue line and moves each by at most 0.06 of the
 * circle. The two steps share no state beyond the tints handed from one to the other.
 */
#include "overlay/IconTint.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace ambrellis {

namespace {

constexpr int kSide = 32;
constexpr int kBins = 24;
constexpr double kMinimumAlpha = 0.35;
constexpr double kMinimumValue = 0.12;
constexpr double kMinimumSaturation = 0.2;
constexpr double kMinimumWeight = 20.48; // 2 % of 1024 fully weighted pixels
constexpr double kClusterGap = 0.055;
constexpr double kMaximumShift = 0.06;
constexpr double kTwoPi = 2 * std::numbers::pi;

QImage rendered(const QImage& source)
{
    QImage icon = source;
    const QColorSpace srgb(QColorSpace::SRgb);
    // An image without a valid colour space is drawn with its values as they are; others are
    // converted first so that hues are comparable between icons.
    if (icon.colorSpace().isValid() && icon.colorSpace() != srgb)
        icon.convertToColorSpace(srgb);

    QImage bitmap(kSide, kSide, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    bitmap.setColorSpace(srgb);
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, kSide, kSide), icon);
    painter.end();
    return bitmap;
}

// Spreads one cluster of close hues (sorted ascending) evenly about its middle.
std::vector<double> distribute(const std::vector<double>& hues)
{
    // Needs at least two hues, since the step divides by n - 1. For 0.10 and 0.12 the step is
    // min(0.14, 0.055) = 0.055 and the start 0.0825, which gives 0.0825 and 0.1375. Ten equal hues
    // have just 0.12 to share, so their step drops to about 0.013. Results can fall below 0 or
    // reach past 1; the caller wraps them.
    const std::size_t n = hues.size();
    const double first = hues.front();
    const double last = hues.back();
    const double step = std::min((last + kMaximumShift - (first - kMaximumShift)) / double(n - 1), kClusterGap);
    const double start = (first + last) / 2 - double(n - 1) * step / 2;
    std::vector<double> spread(n);
    for (std::size_t i = 0; i < n; ++i)
        spread[i] = std::clamp(start + double(i) * step, hues[i] - kMaximumShift, hues[i] + kMaximumShift);
    return spread;
}

} // namespace

std::optional<IconTint> IconTint::sampled(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage bitmap = rendered(image);
    if (bitmap.isNull())
        return std::nullopt;

    std::array<double, kBins> sines{}, cosines{}, vividness{}, weights{};
    for (int y = 0; y < kSide; ++y) {
        const uchar* row = bitmap.constScanLine(y);
        for (int x = 0; x < kSide; ++x) {
            const uchar* px = row + 4 * x;
            const double a = px[3] / 255.0;
            // This also keeps a zero alpha away from the divisions below.
            if (a < kMinimumAlpha)
                continue;
            // The bitmap is premultiplied, so colour is divided by alpha; the cap absorbs 8-bit
            // rounding.
            const double r = std::min(px[0] / 255.0 / a, 1.0);
            const double g = std::min(px[1] / 255.0 / a, 1.0);
            const double b = std::min(px[2] / 255.0 / a, 1.0);
            const double v = std::max({r, g, b});
            const double delta = v - std::min({r, g, b});
            // Black and grey have no hue and would divide by zero below.
            if (v <= 0 || delta <= 0)
                continue;
            // Hue in sixths of the circle. For r 1, g 0.3, b 0 it is 0.3, so h is 0.05 and the bin
            // is floor(1.2) = 1.
            double sextant;
            if (v == r)
                sextant = std::fmod((g - b) / delta, 6.0);
            else if (v == g)
                sextant = (b - r) / delta + 2;
            else
                sextant = (r - g) / delta + 4;
            double h = sextant / 6;
            if (h < 0)
                h += 1;
            const double saturation = delta / v;
            if (v < kMinimumValue || saturation < kMinimumSaturation)
                continue;
            // A tiny negative hue plus 1 can round to exactly 1, which would index one past the
            // last bin.
            const int bin = std::min(int(std::floor(h * kBins)), kBins - 1);
            const double w = a * saturation;
            // Summing unit vectors gives the weighted mean direction of the bin, read back with
            // atan2.
            sines[bin] += std::sin(kTwoPi * h) * w;
            cosines[bin] += std::cos(kTwoPi * h) * w;
            vividness[bin] += saturation * w;
            weights[bin] += w;
        }
    }

    // max_element returns the first of equal maxima: the lowest bin wins ties.
    const int dominant = int(std::max_element(weights.begin(), weights.end()) - weights.begin());
    // An opaque pixel of saturation 0.5 weighs 0.5, so 41 of them pass. The test also rules out a
    // zero divisor for the vividness.
    if (weights[dominant] < kMinimumWeight)
        return std::nullopt;
    double angle = std::atan2(sines[dominant], cosines[dominant]);
    if (angle < 0)
        angle += kTwoPi;
    double hue = angle / kTwoPi;
    if (hue >= 1) // a hair below zero rounds up to a full turn
        hue = 0;
    return IconTint{hue, std::min(vividness[dominant] / weights[dominant], 1.0)};
}

QHash<QString, IconTint> IconTint::separated(const QHash<QString, IconTint>& tints)
{
    if (tints.size() < 2)
        return tints;
    std::vector<std::pair<QString, IconTint>> sorted;
    sorted.reserve(std::size_t(tints.size()));
    for (auto it = tints.cbegin(); it != tints.cend(); ++it) {
        // A hue that is not a number has no place on the circle; it is left as it is.
        if (std::isfinite(it.value().hue))
            sorted.emplace_back(it.key(), it.value());
    }
    // Hash order is arbitrary, so equal hues are ordered by key to make the result repeatable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.second.hue != b.second.hue)
            return a.second.hue < b.second.hue;
        return a.first < b.first;
    });

    QHash<QString, IconTint> result = tints;
    // Clusters never wrap around: a hue near 1 and one near 0 stay apart.
    std::size_t begin = 0;
    while (begin < sorted.size()) {
        std::size_t end = begin + 1;
        // Neighbours are compared, not the ends: 0.10, 0.14 and 0.18 form one cluster although it
        // spans 0.08.
        while (end < sorted.size() && sorted[end].second.hue - sorted[end - 1].second.hue < kClusterGap)
            ++end;
        if (end - begin >= 2) {
            std::vector<double> hues;
            for (std::size_t i = begin; i < end; ++i)
                hues.push_back(sorted[i].second.hue);
            const std::vector<double> spread = distribute(hues);
            for (std::size_t i = begin; i < end; ++i) {
                const double h = spread[i - begin];
                // Wraps back onto the circle: -0.02 becomes 0.98.
                result[sorted[i].first] = {h - std::floor(h), sorted[i].second.vividness};
            }
        }
        begin = end;
    }
    return result;
}

} // namespace ambrellis
