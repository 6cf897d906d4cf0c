#pragma once

#include <optional>

namespace ambrellis {

struct SelectionMath {
    // Wrap-around stepping; none without cards. From no selection a backward step
    // lands on the last card and any other on the first.
    static std::optional<int> advance(std::optional<int> current, int by, int count);

    // Turns scroll deltas into whole selection steps of 8 points each.
    struct ScrollAccumulator {
        double accumulated = 0;

        // The signed number of whole steps in the stored amount plus the delta; the
        // rest stays stored. A change of direction drops the old remainder first.
        int consume(double delta);
    };
};

} // namespace ambrellis
