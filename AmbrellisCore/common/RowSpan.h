#pragma once

#include <cstdint>
#include <functional>

namespace ambrellis {

// The columns [begin, end) of one row of a picture that matter (that hold colour, or
// that something drawn through a mask needs); empty when end <= begin.
struct RowSpan {
    int begin = 0, end = 0;
    bool isEmpty() const { return end <= begin; }
    int width() const { return end > begin ? end - begin : 0; }
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// Takes one row of a picture handed over a span at a time: row `y`, its columns
// `span`, and `pixels` (premultiplied ARGB), the first of them, the taker's to change
// until it returns.
using RowSink = std::function<void(int y, RowSpan span, std::uint32_t* pixels)>;

} // namespace ambrellis
