/*
 * Turns a captured picture into the blurred, tinted pixels drawn behind glass, by two routes.
 * backdropMaterial() crops, blurs at full resolution and tints one area at a time. BlurredBackdrop
 * blurs once at reduced resolution in its constructor, tints that small blur on demand and samples
 * it up for each area, as a picture or row by row. Both take their colour from backdropTint().
 * MaterialMemory supplies pictures over reused memory, of the kind BlurredBackdrop::material() can
 * draw into.
 */
#include "platform/Backdrop.h"

#include "common/GaussianBlur.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ambrellis {

bool Backdrop::materialRows(const Rect& area, const BackdropRequest& request, double scale, QSize size,
                            const RowSpan* spans, const RowSink& row) const
{
    const QImage m = material(area, request, scale);
    // pictureRows() counts four bytes a pixel and reads one span for each row, so another format
    // or a greater height would run past the data.
    if (m.isNull() || m.size() != size || m.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    pictureRows(m, spans, row);
    return true;
}

void pictureRows(const QImage& picture, const RowSpan* spans, const RowSink& row)
{
    // The taker may change what it is handed: a copy of each span, not the picture's own.
    thread_local std::vector<std::uint32_t> copy;
    const int w = picture.width();
    if (int(copy.size()) < w)
        copy.resize(std::size_t(w));
    for (int y = 0; y < picture.height(); ++y) {
        const RowSpan r{std::max(spans[y].begin, 0), std::min(spans[y].end, w)};
        if (r.isEmpty())
            continue;
        std::memcpy(copy.data(), picture.constScanLine(y) + std::size_t(r.begin) * 4, std::size_t(r.width()) * 4);
        // The pointer is to the span's first pixel, column r.begin, and is good only during the
        // call: the next row, or a nested pictureRows() on the same thread, overwrites the buffer.
        row(y, r, copy.data());
    }
}

QImage backdropCrop(const QImage& picture, const QRect& pixels)
{
    QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), picture, pixels);
    return out;
}

QImage backdropMaterial(const QImage& picture, const QRect& pixels, const BackdropRequest& request, double scale)
{
    if (pixels.isEmpty() || picture.isNull())
        return {};
    const double sigma = backdropBlurSigma(scale);
    // A margin of three deviations around the area, so its edges blur as they would
    // in the whole picture.
    const int margin = int(std::ceil(3 * sigma));
    QImage work = backdropCrop(picture, pixels.adjusted(-margin, -margin, margin, margin).intersected(picture.rect()));
    // Where the margin was cut at the picture's edge, the area lies closer to the crop's corner:
    // with a margin of 72 and pixels from (100, 10), the crop starts at (28, 0) and the offset is
    // (72, 10).
    const QPoint offset =
        pixels.topLeft() - pixels.adjusted(-margin, -margin, margin, margin).intersected(picture.rect()).topLeft();
    fullResolutionGaussianBlur(work, sigma);
    QImage out(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), work, QRect(offset, pixels.size()));
    // SourceAtop keeps the alpha already there, so the tint adds no colour where the blur is
    // transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), backdropTint(request));
    return out;
}

QColor backdropFlatColor(bool dark)
{
    return dark ? QColor::fromRgbF(float(30 / 255.0), float(32 / 255.0), float(36 / 255.0), 0.92f)
                : QColor::fromRgbF(float(236 / 255.0), float(236 / 255.0), float(236 / 255.0), 0.92f);
}

QColor backdropTint(const BackdropRequest& request)
{
    QColor tint = request.dark ? QColor(18, 20, 24, request.emphasized ? 150 : 170)
                               : QColor(246, 246, 246, request.emphasized ? 150 : 175);
    if (request.material == VisualEffectMaterial::popover && request.dark)
        tint.setAlpha(140);
    // Clamping would not catch a NaN, so a non-finite opacity counts as 1. At 0.5 a plain dark
    // tint's alpha of 170 becomes 85.
    const double fade = std::isfinite(request.tintOpacity) ? std::clamp(request.tintOpacity, 0.0, 1.0) : 1.0;
    tint.setAlpha(int(std::lround(tint.alpha() * fade)));
    return tint;
}

BlurredBackdrop::BlurredBackdrop(const QImage& picture, const QRect& pixels, double sigma)
{
    if (picture.isNull() || pixels.isEmpty())
        return;
    const int margin = int(std::ceil(3 * sigma));
    picture_ = picture.rect();
    region_ = pixels;
    extent_ = pixels.adjusted(-margin, -margin, margin, margin);
    if (!extent_.intersects(picture_))
        return;
    // Only a margin's width beyond the picture matters: there the blur fades out.
    extent_ = extent_.intersected(picture_.adjusted(-margin, -margin, margin, margin));
    // On a grid anchored at the picture's origin, so that a pixel comes out the same
    // whatever area the blur was made for.
    const int grid = 4 * reducedBlurFactor(sigma);
    // Rounds down to the grid, below zero too, where plain division would round up: with a grid of
    // 16, 17 gives 16 and -1 gives -16.
    auto down = [grid](int v) { return (v >= 0 ? v : v - grid + 1) / grid * grid; };
    // Only the left and top edges move, and only outwards. In a picture 1000 wide, with pixels 400
    // to 599, margin 72 and grid 16, the extent 328 to 671 becomes 320 to 671, and exact_ then
    // spans 392 to 599.
    extent_ = QRect(QPoint(down(extent_.left()), down(extent_.top())), extent_.bottomRight());
    // Where the extent stops short of the picture's edge, the margin's width of it
    // lacks what lies beyond.
    exact_ = extent_.adjusted(extent_.left() > picture_.left() ? margin : 0, extent_.top() > picture_.top() ? margin : 0,
                              extent_.right() < picture_.right() ? -margin : 0,
                              extent_.bottom() < picture_.bottom() ? -margin : 0);
    blur_ = reducedGaussianBlur(picture, extent_, sigma);
}

bool BlurredBackdrop::covers(const QRect& pixels) const
{
    if (isNull())
        return false;
    // What lies outside the picture is cleared whatever the blur holds, so an area wholly outside
    // counts as covered.
    const QRect inside = pixels.intersected(picture_);
    return inside.isEmpty() || exact_.contains(inside);
}

const ReducedBlur& BlurredBackdrop::tinted(const BackdropRequest& request) const
{
    // Keyed by the final colour rather than the request, so requests whose tints agree share one
    // blur.
    const QRgb key = backdropTint(request).rgba();
    for (const auto& [k, blur] : tinted_)
        if (k == key)
            return blur;
    ReducedBlur t = blur_;
    t.small = blur_.small.copy();
    QPainter p(&t.small);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(t.small.rect(), backdropTint(request));
    p.end();
    // Adding an entry may move the others, so a reference from an earlier call holds only until a
    // new colour is tinted.
    tinted_.emplace_back(key, std::move(t));
    return tinted_.back().second;
}

QImage BlurredBackdrop::material(const QRect& pixels, const BackdropRequest& request, QImage into) const
{
    if (isNull() || pixels.isEmpty())
        return {};
    QImage out = tinted(request).upsampled(pixels.translated(-extent_.topLeft()), std::move(into));
    // What lies outside the picture stays transparent, as a capture has nothing there.
    const QRect inside = pixels.intersected(picture_).translated(-pixels.topLeft());
    if (inside == out.rect())
        return out;
    const std::size_t rowBytes = std::size_t(out.width()) * 4;
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        std::memset(row, 0, std::size_t(inside.left()) * 4);
        // QRect edges are inclusive: in a row 100 wide with inside at 20 to 79, this clears the 20
        // pixels from column 80 on.
        std::memset(row + std::size_t(inside.right() + 1) * 4, 0, std::size_t(out.width() - 1 - inside.right()) * 4);
    }
    return out;
}

bool BlurredBackdrop::materialRows(const QRect& pixels, const BackdropRequest& request, const RowSpan* spans,
                                   const RowSink& row) const
{
    if (isNull() || pixels.isEmpty())
        return false;
    // What lies outside the picture stays transparent, as material() leaves it.
    const QRect inside = pixels.intersected(picture_).translated(-pixels.topLeft());
    tinted(request).upsampledRows(pixels.translated(-extent_.topLeft()), spans,
                                  [&](int y, RowSpan r, std::uint32_t* px) {
                                      if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
                                          std::fill_n(px, r.width(), 0u);
                                      } else {
                                          // px[0] is column r.begin. For a span from 10 up to but
                                          // not including 50, and inside at 20 to 39, the two
                                          // loops clear px[0] to px[9] and px[30] to px[39].
                                          for (int x = r.begin; x < std::min(inside.left(), r.end); ++x)
                                              px[x - r.begin] = 0;
                                          for (int x = std::max(inside.right() + 1, r.begin); x < r.end; ++x)
                                              px[x - r.begin] = 0;
                                      }
                                      row(y, r, px);
                                  });
    return true;
}

QImage MaterialMemory::picture(QSize size)
{
    if (size.isEmpty())
        return {};
    const std::size_t bytes = std::size_t(size.width()) * 4 * std::size_t(size.height());
    // A few large buffers serve a showing's materials.
    constexpr std::size_t kSmallest = 128 * 1024;
    constexpr std::size_t kKept = 4;
    if (bytes < kSmallest)
        return {};
    std::shared_ptr<std::vector<uchar>>* chosen = nullptr;
    std::shared_ptr<std::vector<uchar>>* smallFree = nullptr;
    for (auto& m : buffers_) {
        // A count of one means that only buffers_ holds the memory. Among free buffers the
        // tightest fit wins; failing that, the largest of the too-small ones is remembered, as it
        // needs the least growth.
        if (m.use_count() != 1)
            continue;
        if (m->size() >= bytes && (!chosen || m->size() < (*chosen)->size()))
            chosen = &m;
        else if (m->size() < bytes && (!smallFree || m->size() > (*smallFree)->size()))
            smallFree = &m;
    }
    if (!chosen) {
        if (buffers_.size() < kKept)
            chosen = &buffers_.emplace_back();
        else if (smallFree)
            chosen = smallFree; // too small now: grown, keeping what its pages already hold
        else
            return {};
        if (!*chosen)
            *chosen = std::make_shared<std::vector<uchar>>();
        (*chosen)->resize(bytes);
    }
    const std::shared_ptr<std::vector<uchar>> memory = *chosen;
    // The picture owns a share of its memory through this heap copy, which QImage's cleanup
    // deletes with the last copy of the picture. Only then is the buffer free for reuse, and
    // clear() leaves a live picture's memory in place. The pixels are not cleared here and may
    // still show an earlier material.
    auto* holder = new std::shared_ptr<std::vector<uchar>>(memory);
    return QImage(
        memory->data(), size.width(), size.height(), size.width() * 4, QImage::Format_ARGB32_Premultiplied,
        [](void* held) { delete static_cast<std::shared_ptr<std::vector<uchar>>*>(held); }, holder);
}

} // namespace ambrellis
