/*
 * Classifies a flight by the offset between the centres of its two rectangles, and picks the
 * display frame that a rectangle overlaps most.
 */
#include "controller/WindowTransition.h"

#include <cmath>

namespace ambrellis {

WindowTransition::Direction WindowTransition::direction() const
{
    const double dx = to.midX() - from.midX();
    const double dy = to.midY() - from.midY();
    // An offset of (10, -40) passes this test on its y part and gives down, since y grows upwards;
    // (30, -30) is a tie and gives right.
    if (std::abs(dx) <= 24 && std::abs(dy) <= 24)
        return Direction::inPlace;
    if (std::abs(dx) >= std::abs(dy))
        return dx < 0 ? Direction::left : Direction::right;
    return dy > 0 ? Direction::up : Direction::down;
}

QString WindowTransition::word(Direction d)
{
    switch (d) {
    case Direction::left: return QStringLiteral("left");
    case Direction::right: return QStringLiteral("right");
    case Direction::up: return QStringLiteral("up");
    case Direction::down: return QStringLiteral("down");
    case Direction::inPlace: return QStringLiteral("inPlace");
    }
    return {};
}

std::optional<int> WindowTransition::display(const Rect& rect, const std::vector<Rect>& frames)
{
    std::optional<int> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Rect overlap = rect.intersected(frames[i]);
        if (overlap.isNull())
            continue;
        const double area = overlap.width() * overlap.height();
        // The strict comparison keeps the earlier frame on equal areas, and an overlap without
        // area never becomes the best.
        if (area > bestArea) {
            bestArea = area;
            best = int(i);
        }
    }
    return best;
}

} // namespace ambrellis
