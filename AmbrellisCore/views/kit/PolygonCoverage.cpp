#include "views/kit/PolygonCoverage.h"

#include <algorithm>
#include <cmath>

namespace ambrellis::kit {

namespace {

constexpr long kOne = 256; // subpixel steps a pixel, each way

// Quotient rounded down and a remainder that is never negative.
inline void floorDivMod(long dividend, long divisor, long& quotient, long& remainder)
{
    quotient = dividend / divisor;
    remainder = dividend % divisor;
    if (remainder < 0) {
        --quotient;
        remainder += divisor;
    }
}

// What an edge leaves in the pixels it crosses: per pixel, how far it runs down through
// it (its cover) and twice the area between it and the pixel's left side, in subpixel
// units. Consecutive contributions to one pixel are summed before they are recorded.
struct CellSink {
    struct Raw {
        int y, x, cover;
        long area;
    };
    std::vector<Raw>& out;
    int y = 0, x = 0, cover = 0;
    long area = 0;
    bool open = false;

    void add(long ex, long ey, long dCover, long dArea)
    {
        if (dCover == 0 && dArea == 0)
            return;
        if (open && int(ex) == x && int(ey) == y) {
            cover += int(dCover);
            area += dArea;
            return;
        }
        flush();
        x = int(ex);
        y = int(ey);
        cover = int(dCover);
        area = dArea;
        open = true;
    }
    void flush()
    {
        if (open && (cover != 0 || area != 0))
            out.push_back({y, x, cover, area});
        open = false;
    }

    // A piece of an edge within pixel row ey, from (x1, y1) to (x2, y2): x in subpixels,
    // y within the row (0...kOne). Split where it crosses pixel columns, each crossing's
    // height rounded down from the piece's start.
    void scanline(long ey, long x1, long y1, long x2, long y2)
    {
        if (y1 == y2)
            return;
        long ex1 = x1 >> 8;
        const long ex2 = x2 >> 8;
        long fx1 = x1 & (kOne - 1);
        const long fx2 = x2 & (kOne - 1);
        if (ex1 == ex2) {
            add(ex1, ey, y2 - y1, (fx1 + fx2) * (y2 - y1));
            return;
        }
        long dx = x2 - x1;
        const long dy = y2 - y1;
        long p, first, incr;
        if (dx > 0) {
            p = (kOne - fx1) * dy;
            first = kOne;
            incr = 1;
        } else {
            p = fx1 * dy;
            first = 0;
            incr = -1;
            dx = -dx;
        }
        long delta, mod;
        floorDivMod(p, dx, delta, mod);
        add(ex1, ey, delta, (fx1 + first) * delta);
        y1 += delta;
        ex1 += incr;
        if (ex1 != ex2) {
            long lift, rem;
            floorDivMod(kOne * dy, dx, lift, rem);
            do {
                delta = lift;
                mod += rem;
                if (mod >= dx) {
                    mod -= dx;
                    ++delta;
                }
                add(ex1, ey, delta, kOne * delta);
                y1 += delta;
                ex1 += incr;
            } while (ex1 != ex2);
        }
        fx1 = kOne - first;
        add(ex2, ey, y2 - y1, (fx1 + fx2) * (y2 - y1));
    }

    // An edge in subpixels, split where it crosses pixel rows, each crossing's column
    // rounded down from the edge's start.
    void edge(long x1, long y1, long x2, long y2)
    {
        long ey1 = y1 >> 8;
        const long ey2 = y2 >> 8;
        const long fy1 = y1 & (kOne - 1), fy2 = y2 & (kOne - 1);
        if (ey1 == ey2) {
            scanline(ey1, x1, fy1, x2, fy2);
            return;
        }
        const long dx = x2 - x1;
        long dy = y2 - y1;
        long p, first, incr;
        if (dy > 0) {
            p = (kOne - fy1) * dx;
            first = kOne;
            incr = 1;
        } else {
            p = fy1 * dx;
            first = 0;
            incr = -1;
            dy = -dy;
        }
        long delta, mod;
        floorDivMod(p, dy, delta, mod);
        long x = x1 + delta;
        scanline(ey1, x1, fy1, x, first);
        ey1 += incr;
        if (ey1 != ey2) {
            long lift, rem;
            floorDivMod(kOne * dx, dy, lift, rem);
            do {
                delta = lift;
                mod += rem;
                if (mod >= dy) {
                    mod -= dy;
                    ++delta;
                }
                const long next = x + delta;
                scanline(ey1, x, kOne - first, next, first);
                x = next;
                ey1 += incr;
            } while (ey1 != ey2);
        }
        scanline(ey1, x, kOne - first, x2, fy2);
    }
};

// Qt's raster engine clips outlines that reach this far before it rasterises them.
constexpr double kReach = 8192;

} // namespace

bool PolygonCoverage::build(const QPainterPath& path, const QTransform& t, int rowFrom, int rowTo)
{
    cells_.clear();
    rowStart_.clear();
    top_ = bottom_ = 0;
    if (!t.isAffine())
        return false;
    const int n = path.elementCount();
    // Corners to a 64th of a pixel, as Qt's outline is given to its rasteriser, then in
    // subpixels.
    thread_local std::vector<std::pair<long, long>> points;
    thread_local std::vector<int> starts; // the first point of each subpath
    points.clear();
    starts.clear();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isCurveTo() || e.type == QPainterPath::CurveToDataElement)
            return false;
        const QPointF d = t.map(QPointF(e.x, e.y));
        if (!(std::abs(d.x()) < kReach && std::abs(d.y()) < kReach))
            return false;
        if (e.isMoveTo() || i == 0)
            starts.push_back(int(points.size()));
        points.emplace_back(long(qRound(d.x() * 64)) * 4, long(qRound(d.y() * 64)) * 4);
    }
    starts.push_back(int(points.size()));
    evenOdd_ = path.fillRule() == Qt::OddEvenFill;

    thread_local std::vector<CellSink::Raw> raw;
    raw.clear();
    CellSink sink{raw};
    // In subpixels, as the points are.
    const long from = long(rowFrom) * 256, to = long(rowTo) * 256;
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        const int b = starts[s], e = starts[s + 1];
        if (e - b < 2)
            continue;
        // Each subpath is closed back to its start, as a fill closes it.
        for (int i = b; i < e; ++i) {
            const auto& [x1, y1] = points[std::size_t(i)];
            const auto& [x2, y2] = points[std::size_t(i + 1 < e ? i + 1 : b)];
            if (y1 != y2 && std::max(y1, y2) > from && std::min(y1, y2) < to)
                sink.edge(x1, y1, x2, y2);
        }
    }
    sink.flush();
    if (raw.empty())
        return true;
    int lo = raw.front().y, hi = raw.front().y;
    for (const CellSink::Raw& r : raw) {
        lo = std::min(lo, r.y);
        hi = std::max(hi, r.y);
    }
    top_ = lo;
    bottom_ = hi + 1;
    // By row, then by column within each row, merging a pixel's contributions.
    rowStart_.assign(std::size_t(bottom_ - top_) + 1, 0);
    for (const CellSink::Raw& r : raw)
        ++rowStart_[std::size_t(r.y - top_) + 1];
    for (std::size_t i = 1; i < rowStart_.size(); ++i)
        rowStart_[i] += rowStart_[i - 1];
    cells_.resize(raw.size());
    {
        thread_local std::vector<std::uint32_t> at;
        at.assign(rowStart_.begin(), rowStart_.end() - 1);
        for (const CellSink::Raw& r : raw)
            cells_[at[std::size_t(r.y - top_)]++] = {r.x, r.cover, r.area};
    }
    std::uint32_t write = 0;
    for (std::size_t row = 0; row + 1 < rowStart_.size(); ++row) {
        const std::uint32_t b = rowStart_[row], e = rowStart_[row + 1];
        std::sort(cells_.begin() + b, cells_.begin() + e, [](const Cell& l, const Cell& r) { return l.x < r.x; });
        rowStart_[row] = write;
        for (std::uint32_t i = b; i < e; ++i) {
            if (write > rowStart_[row] && cells_[write - 1].x == cells_[i].x) {
                cells_[write - 1].cover += cells_[i].cover;
                cells_[write - 1].area += cells_[i].area;
            } else {
                cells_[write++] = cells_[i];
            }
        }
    }
    rowStart_.back() = write;
    cells_.resize(write);
    return true;
}

int PolygonCoverage::coverage(long area) const
{
    // Twice the area in subpixels squared, to 0...256.
    long c = area >> (2 * 8 + 1 - 8);
    if (c < 0)
        c = -c;
    if (evenOdd_) {
        c &= 511;
        if (c > 256)
            c = 512 - c;
        else if (c == 256)
            c = 255;
    } else if (c >= 256) {
        c = 255;
    }
    return int(c);
}

void PolygonCoverage::fillRow(int y, int x0, int x1, std::uint8_t* out, std::vector<std::pair<int, int>>& runs) const
{
    if (y < top_ || y >= bottom_ || x1 <= x0)
        return;
    const std::size_t r = std::size_t(y - top_);
    auto put = [&](int b, int e, int c) {
        b = std::max(b, x0);
        e = std::min(e, x1);
        if (c == 0 || b >= e)
            return;
        std::fill(out + (b - x0), out + (e - x0), std::uint8_t(c));
        if (!runs.empty() && runs.back().second == b)
            runs.back().second = e;
        else
            runs.emplace_back(b, e);
    };
    long cover = 0;
    int next = 0;
    bool started = false;
    for (std::uint32_t i = rowStart_[r]; i < rowStart_[r + 1]; ++i) {
        const Cell& c = cells_[i];
        if (started && cover != 0 && c.x > next)
            put(next, c.x, coverage(cover * (2 * kOne)));
        if (c.x >= x1)
            break; // nothing further right reaches the columns asked for
        cover += c.cover;
        const long a = cover * (2 * kOne) - c.area;
        if (a != 0)
            put(c.x, c.x + 1, coverage(a));
        next = c.x + 1;
        started = true;
    }
}

} // namespace ambrellis::kit
