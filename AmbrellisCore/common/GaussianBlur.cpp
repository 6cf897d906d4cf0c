#include "common/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ambrellis {

namespace {

// Box widths whose three passes approximate a Gaussian of the given sigma.
void boxesForGauss(double sigma, int radii[3])
{
    const int n = 3;
    const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::lround(mIdeal));
    for (int i = 0; i < n; ++i)
        radii[i] = ((i < m ? wl : wu) - 1) / 2;
}

// One box pass over `count` pixels spaced `stride` apart, from src to dst.
void boxLine(const std::uint32_t* src, std::uint32_t* dst, int count, int stride, int r)
{
    const int w = 2 * r + 1;
    const std::uint32_t inv = std::uint32_t((1u << 24) / unsigned(w));
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    auto add = [&](std::uint32_t px) {
        s0 += px & 0xff;
        s1 += (px >> 8) & 0xff;
        s2 += (px >> 16) & 0xff;
        s3 += px >> 24;
    };
    auto sub = [&](std::uint32_t px) {
        s0 -= px & 0xff;
        s1 -= (px >> 8) & 0xff;
        s2 -= (px >> 16) & 0xff;
        s3 -= px >> 24;
    };
    for (int i = 0; i < std::min(r, count); ++i)
        add(src[i * stride]);
    const std::uint64_t half = 1u << 23;
    for (int i = 0; i < count; ++i) {
        const int in = i + r;
        if (in < count)
            add(src[in * stride]);
        const int out = i - r - 1;
        if (out >= 0)
            sub(src[out * stride]);
        const std::uint32_t c0 = std::uint32_t((std::uint64_t(s0) * inv + half) >> 24);
        const std::uint32_t c1 = std::uint32_t((std::uint64_t(s1) * inv + half) >> 24);
        const std::uint32_t c2 = std::uint32_t((std::uint64_t(s2) * inv + half) >> 24);
        const std::uint32_t c3 = std::uint32_t((std::uint64_t(s3) * inv + half) >> 24);
        dst[i * stride] = std::min(c0, 255u) | (std::min(c1, 255u) << 8) | (std::min(c2, 255u) << 16)
            | (std::min(c3, 255u) << 24);
    }
}

} // namespace

void gaussianBlur(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int radii[3];
    boxesForGauss(sigma, radii);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    std::vector<std::uint32_t> line(std::size_t(std::max(w, h)));
    std::vector<std::uint32_t> tmp(std::size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        const int r = radii[pass];
        if (r <= 0)
            continue;
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row = bits + std::size_t(y) * stride;
            std::copy(row, row + w, line.begin());
            boxLine(line.data(), row, w, 1, r);
        }
    }
    // Vertical passes on a column copy keep the inner loop contiguous.
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[y] = bits[std::size_t(y) * stride + x];
        for (int pass = 0; pass < 3; ++pass) {
            const int r = radii[pass];
            if (r <= 0)
                continue;
            boxLine(line.data(), tmp.data(), h, 1, r);
            std::swap(line, tmp);
        }
        for (int y = 0; y < h; ++y)
            bits[std::size_t(y) * stride + x] = line[y];
    }
}

} // namespace ambrellis
