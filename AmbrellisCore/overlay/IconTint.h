#pragma once

namespace ambrellis {

// The dominant hue of an application's icon and how vivid it is. No tint is the
// absence of a value (tinting off, increased contrast, a colourless icon).
struct IconTint {
    double hue = 0;       // 0...1, fraction of the colour circle
    double vividness = 0; // 0...1
    friend bool operator==(const IconTint&, const IconTint&) = default;
};

} // namespace ambrellis
