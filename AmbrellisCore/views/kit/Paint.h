#pragma once

#include "views/kit/Color.h"

#include <variant>
#include <vector>

namespace ambrellis::kit {

// A point in a view's own bounds, (0, 0) top left to (1, 1) bottom right. Also
// serves as the alignment of stacks and frames.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;
    friend bool operator==(const UnitPoint&, const UnitPoint&) = default;
};

namespace Alignment {
inline constexpr UnitPoint center{0.5, 0.5};
inline constexpr UnitPoint topLeading{0, 0};
inline constexpr UnitPoint top{0.5, 0};
inline constexpr UnitPoint topTrailing{1, 0};
inline constexpr UnitPoint leading{0, 0.5};
inline constexpr UnitPoint trailing{1, 0.5};
inline constexpr UnitPoint bottomLeading{0, 1};
inline constexpr UnitPoint bottom{0.5, 1};
inline constexpr UnitPoint bottomTrailing{1, 1};
} // namespace Alignment

struct GradientStop {
    Color color;
    double location = 0;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct LinearGradient {
    std::vector<GradientStop> stops;
    UnitPoint start = Alignment::top;
    UnitPoint end = Alignment::bottom;
};

// Radii in points; the start radius may be non-zero (a ring-shaped ramp).
struct RadialGradient {
    std::vector<GradientStop> stops;
    UnitPoint center = Alignment::center;
    double startRadius = 0;
    double endRadius = 0;
};

// Sweeps clockwise on screen (y down) from `startAngle`, radians from the +x axis.
struct AngularGradient {
    std::vector<GradientStop> stops;
    UnitPoint center = Alignment::center;
    double startAngle = 0;
};

using Paint = std::variant<Color, LinearGradient, RadialGradient, AngularGradient>;

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
    double lineWidth = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    // Ratio of the miter's length to the line width, as most 2D APIs define it.
    double miterLimit = 10;
    // Dash and gap lengths in points; empty for a solid line.
    std::vector<double> dash;
    double dashPhase = 0;
};

enum class BlendMode { normal, screen, plusLighter };

} // namespace ambrellis::kit
