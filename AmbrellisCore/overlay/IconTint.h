#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <optional>

namespace ambrellis {

// The dominant hue of an icon and how vivid it is, for tinting a card.
struct IconTint {
    double hue = 0;       // fraction of a full turn, 0 <= hue < 1
    double vividness = 0; // weighted mean saturation of the dominant hue, 0...1

    friend bool operator==(const IconTint&, const IconTint&) = default;

    // Measured on a 32 x 32 rendering; none for a null image or one without a clear
    // colour (transparent, grey, dark, or too few coloured pixels).
    static std::optional<IconTint> sampled(const QImage& image);

    // Moves apart hues of different owners that would look alike, by at most 0.06 of
    // a turn each, keeping every vividness.
    static QHash<QString, IconTint> separated(const QHash<QString, IconTint>& tints);
};

} // namespace ambrellis
