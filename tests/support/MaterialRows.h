#pragma once

#include "platform/Backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ambrellis::test {

// Spans for a picture w pixels wide and h high that a mask might leave: some rows
// empty, some reaching past both edges, the rest starting and ending on odd columns
// at varying places, a single pixel among them.
inline std::vector<RowSpan> raggedSpans(int w, int h)
{
    std::vector<RowSpan> spans(std::size_t(std::max(0, h)));
    for (int y = 0; y < h; ++y) {
        RowSpan& s = spans[std::size_t(y)];
        if (y % 7 == 3)
            continue;
        if (y % 5 == 0) {
            s = {-3, w + 5};
            continue;
        }
        if (y % 11 == 1) {
            s = {w / 2 | 1, (w / 2 | 1) + 1};
            continue;
        }
        const int begin = ((y * 13) % std::max(1, w / 2)) | 1;
        const int end = std::max(begin + 1, (w - (y * 7) % std::max(1, w / 3)) | 1);
        s = {begin, std::min(end, w)};
    }
    return spans;
}

// Whether `backdrop` hands over, a row at a time, the pixels material() gives for the
// same area under `spans` (each row once, top to bottom, cut to the picture), and
// nothing where material() gives nothing. The rows are asked for first, so a backdrop
// that keeps what material() gave is asked before it has it.
inline testing::AssertionResult materialRowsMatch(const Backdrop& backdrop, const Rect& area,
                                                  const BackdropRequest& request, double scale,
                                                  const std::vector<RowSpan>& spans)
{
    const QSize size(std::max(1, int(std::lround(area.width() * scale))),
                     std::max(1, int(std::lround(area.height() * scale))));
    if (int(spans.size()) != size.height())
        return testing::AssertionFailure() << "spans for " << spans.size() << " rows, picture of " << size.height();
    struct Row {
        int y;
        RowSpan span;
        std::vector<std::uint32_t> pixels;
    };
    std::vector<Row> rows;
    const bool drawn = backdrop.materialRows(area, request, scale, size, spans.data(),
                                             [&](int y, RowSpan span, std::uint32_t* pixels) {
                                                 rows.push_back({y, span, {pixels, pixels + span.width()}});
                                             });
    const QImage whole = backdrop.material(area, request, scale);
    if (drawn != !whole.isNull())
        return testing::AssertionFailure() << "rows " << (drawn ? "drawn" : "not drawn") << " where the material is "
                                           << (whole.isNull() ? "null" : "there");
    if (!drawn)
        return rows.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << "rows handed over, false";
    if (whole.size() != size)
        return testing::AssertionFailure() << "the whole material is of another size";
    std::size_t next = 0;
    for (int y = 0; y < size.height(); ++y) {
        const RowSpan want{std::max(spans[std::size_t(y)].begin, 0), std::min(spans[std::size_t(y)].end, size.width())};
        if (want.isEmpty()) {
            if (next < rows.size() && rows[next].y == y)
                return testing::AssertionFailure() << "row " << y << " handed over with nothing asked";
            continue;
        }
        if (next >= rows.size() || rows[next].y != y)
            return testing::AssertionFailure() << "row " << y << " not handed over in its turn";
        const Row& r = rows[next++];
        if (r.span != want)
            return testing::AssertionFailure() << "row " << y << " handed as [" << r.span.begin << ", " << r.span.end
                                               << "), wanted [" << want.begin << ", " << want.end << ")";
        const auto* expected = reinterpret_cast<const std::uint32_t*>(whole.constScanLine(y));
        for (int x = want.begin; x < want.end; ++x)
            if (r.pixels[std::size_t(x - want.begin)] != expected[x])
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << r.pixels[std::size_t(x - want.begin)]
                       << ", the whole one's " << expected[x];
    }
    if (next != rows.size())
        return testing::AssertionFailure() << rows.size() - next << " rows handed over beyond the picture";
    return testing::AssertionSuccess();
}

} // namespace ambrellis::test
