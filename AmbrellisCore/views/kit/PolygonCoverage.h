#pragma once

#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <limits>
#include <vector>

namespace ambrellis::kit {

// The anti-aliased coverage of a path made only of straight lines, as Qt's raster
// engine computes it for a fill (corners to a 64th of a pixel, each edge's crossings of
// pixel rows and columns to a 256th, the exact area within each pixel), to the same
// levels. Only the pixels an edge crosses are kept as cells and the runs between
// them filled from their winding: a thin ring costs its outline and its own pixels,
// not its box, as Qt's raster engine does with a picture as large as the box.
class PolygonCoverage {
public:
    // False (and nothing kept) for a path with curves, one Qt's raster engine would
    // clip first (corners beyond a few thousand pixels) or a transform that is not
    // affine. `t` maps the path to device pixels. Only the rows [rowFrom, rowTo) are
    // then asked for: the edges wholly above or below them are left out (a row's
    // coverage comes from the edges that cross it alone).
    bool build(const QPainterPath& path, const QTransform& t, int rowFrom = std::numeric_limits<int>::min() / 512,
               int rowTo = std::numeric_limits<int>::max() / 512);

    // The coverage of device row y over columns [x0, x1) is written into `row`
    // (x1 - x0 bytes, indexed from x0) within each run of covered pixels, and each run
    // handed to `run(begin, end)`, in columns, left to right; bytes outside the runs
    // are left as they were.
    template <typename Run>
    void row(int y, int x0, int x1, std::uint8_t* row, Run&& run) const;

    // The rows [top, bottom) that hold any cell.
    int top() const { return top_; }
    int bottom() const { return bottom_; }

private:
    struct Cell {
        int x;
        int cover;
        long area;
    };
    // Per row (from top_), the range of its cells in cells_, sorted by column.
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> rowStart_;
    int top_ = 0, bottom_ = 0;
    bool evenOdd_ = true;

    int coverage(long area) const;
    void fillRow(int y, int x0, int x1, std::uint8_t* row, std::vector<std::pair<int, int>>& runs) const;
};

template <typename Run>
void PolygonCoverage::row(int y, int x0, int x1, std::uint8_t* out, Run&& run) const
{
    thread_local std::vector<std::pair<int, int>> runs;
    runs.clear();
    fillRow(y, x0, x1, out, runs);
    for (const auto& [b, e] : runs)
        run(b, e);
}

} // namespace ambrellis::kit
