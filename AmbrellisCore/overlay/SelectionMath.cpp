#include "overlay/SelectionMath.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ambrellis {

namespace {
constexpr double kPointsPerStep = 8;
}

std::optional<int> SelectionMath::advance(std::optional<int> current, int by, int count)
{
    if (count <= 0)
        return std::nullopt;
    if (!current)
        return by < 0 ? count - 1 : 0;
    // 64-bit so a step near the int limits cannot overflow before wrapping.
    const std::int64_t n = count;
    const std::int64_t next = ((std::int64_t(*current) + by) % n + n) % n;
    return int(next);
}

int SelectionMath::ScrollAccumulator::consume(double delta)
{
    // A non-finite delta would poison every later step; such events are dropped.
    if (!std::isfinite(delta))
        return 0;
    if (accumulated != 0 && delta != 0 && (accumulated < 0) != (delta < 0))
        accumulated = 0;
    accumulated += delta;
    const double steps = std::floor(std::abs(accumulated) / kPointsPerStep);
    if (steps == 0)
        return 0;
    const double limit = std::numeric_limits<int>::max();
    if (steps > limit) {
        // A delta this large is no gesture; answer the most steps and forget the rest.
        const bool negative = accumulated < 0;
        accumulated = 0;
        return negative ? -std::numeric_limits<int>::max() : std::numeric_limits<int>::max();
    }
    const double sign = accumulated < 0 ? -1 : 1;
    accumulated -= sign * steps * kPointsPerStep;
    return int(sign * steps);
}

} // namespace ambrellis
