#include "common/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

// The passes below work on rows of 8-bit lanes (one per channel), sixteen lanes at
// a time in loops of a fixed count with unaliased pointers: the shape the compiler
// turns into vector code at -O2 with the baseline instruction set.

namespace ambrellis {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

constexpr int kLanes = 16;

// The row passes are also made for AVX2 and chosen when the program loads: the same
// integer arithmetic, twice the lanes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)                  \
    && !defined(__SANITIZE_THREAD__)
#define AMBRELLIS_ROW_PASS __attribute__((target_clones("avx2", "default")))
#else
#define AMBRELLIS_ROW_PASS
#endif

// Below this deviation a sampled kernel beats three box passes (and is exact).
constexpr double kKernelDeviation = 4;
// Below this one three box passes are too coarse, whatever they cost.
constexpr double kBoxesFrom = 2;

// Wide blurs run at reduced resolution, where this many small pixels of deviation
// or more are left.
constexpr double kReducedDeviation = 2;

// Working memory kept between calls, so a frame's many small blurs allocate
// nothing; a large one's is given back afterwards.
struct Scratch {
    std::vector<u8> ring, zeros, padded, transposed, reduced;
    std::vector<u16> sums16, rows16, weights;
    std::vector<u32> sums32, rowOut;
    std::vector<int> columns, needs;

    template <class Sum>
    std::vector<Sum>& sums()
    {
        if constexpr (sizeof(Sum) == 2)
            return sums16;
        else
            return sums32;
    }

    template <class T>
    static T* sized(std::vector<T>& v, std::size_t n)
    {
        if (v.size() < n)
            v.resize(n);
        return v.data();
    }
    template <class T>
    static T* zeroed(std::vector<T>& v, std::size_t n)
    {
        T* p = sized(v, n);
        std::fill_n(p, n, T(0));
        return p;
    }
    void trim()
    {
        constexpr std::size_t kKeep = std::size_t(1) << 20;
        auto trimOne = [](auto& v) {
            if (v.size() * sizeof(v[0]) > kKeep) {
                v.clear();
                v.shrink_to_fit();
            }
        };
        trimOne(ring);
        trimOne(zeros);
        trimOne(padded);
        trimOne(reduced);
        trimOne(transposed);
        trimOne(sums16);
        trimOne(rows16);
        trimOne(sums32);
        trimOne(weights);
        trimOne(columns);
        trimOne(rowOut);
        trimOne(needs);
    }
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

// Box radii whose three passes approximate a Gaussian of the given sigma.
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

// How a deviation is blurred along one axis: narrow ones with their own sampled
// kernel (three boxes are too coarse below two pixels), wider ones with three box
// passes, whose cost does not grow with the width.
struct Plan {
    std::vector<u16> weights; // taps 0..R in 1/65536 (each side's once), 65536 in all; empty for boxes
    int radii[3] = {0, 0, 0};
    bool empty = true;

    Plan(double sigma, double kernelBelow)
    {
        if (sigma < kernelBelow) {
            // Three deviations, as far as the renderer lets a blur reach.
            const int r = std::max(1, int(3 * sigma));
            std::vector<double> g(std::size_t(r + 1));
            double total = 0;
            for (int k = 0; k <= r; ++k)
                total += (k ? 2 : 1) * (g[std::size_t(k)] = std::exp(-double(k * k) / (2 * sigma * sigma)));
            weights.assign(std::size_t(r + 1), 0);
            u32 sides = 0;
            for (int k = 1; k <= r; ++k) {
                weights[std::size_t(k)] = u16(std::lround(g[std::size_t(k)] / total * 65536));
                sides += 2u * weights[std::size_t(k)];
            }
            // Taps that round to nothing cost as much as any other.
            while (weights.size() > 1 && weights.back() == 0)
                weights.pop_back();
            if (weights.size() == 1 || sides >= 65536 || weights[1] >= 32768) {
                weights.clear();
                return; // a single tap: nothing to blur
            }
            weights[0] = u16(65536 - sides);
            empty = false;
            return;
        }
        boxesForGauss(sigma, radii);
        empty = radii[0] <= 0 && radii[1] <= 0 && radii[2] <= 0;
    }
};

// The row steps, each on `n` lanes through unaliased parameters.

// A window's rounded mean: its sum, plus the rounding, times the reciprocal of its
// width in fixed point. Narrow windows (up to 15 wide) keep 16-bit sums and take the
// high half of a 16-bit product (⌊65536 / width⌋ with r + 1 to round: exact there);
// wider ones need 2^24 / width rounded up, and 64-bit products past 255.
template <class Sum, class Wide, int Shift>
struct Mean {
    Wide inv;
    Sum rounding;
    static Mean forRadius(int r)
    {
        const std::uint64_t width = std::uint64_t(2 * r + 1);
        if constexpr (Shift == 16)
            return {Wide((std::uint64_t(1) << Shift) / width), Sum(r + 1)};
        else
            return {Wide(((std::uint64_t(1) << Shift) + width - 1) / width), Sum(r)};
    }
    u8 operator()(Sum sum) const
    {
        if constexpr (Shift == 16)
            return u8(u16((u32(u16(sum + rounding)) * u32(inv)) >> 16));
        else
            return u8((Wide(sum + rounding) * inv) >> Shift);
    }
};
using NarrowMean = Mean<u16, u16, 16>;
using WideMean = Mean<u32, u32, 24>;
using WidestMean = Mean<u32, std::uint64_t, 32>;

template <class Sum, class M>
AMBRELLIS_ROW_PASS void boxStep(Sum* __restrict sum, const u8* __restrict add, u8* __restrict slot, u8* __restrict d,
                                std::size_t n, M mean)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k) {
            const Sum v = Sum(sum[i + k] + add[i + k] - slot[i + k]);
            sum[i + k] = v;
            slot[i + k] = d[i + k];
            d[i + k] = mean(v);
        }
    for (; i < n; ++i) {
        const Sum v = Sum(sum[i] + add[i] - slot[i]);
        sum[i] = v;
        slot[i] = d[i];
        d[i] = mean(v);
    }
}

template <class Sum>
AMBRELLIS_ROW_PASS void addStep(Sum* __restrict sum, const u8* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            sum[i + k] = Sum(sum[i + k] + src[i + k]);
    for (; i < n; ++i)
        sum[i] = Sum(sum[i] + src[i]);
}

// Adds the two taps at ±k at once: (a + b)·w/256, with 2w < 65536.
AMBRELLIS_ROW_PASS void tapPairStep(u16* __restrict acc, const u8* __restrict a, const u8* __restrict b, u16 twice,
                                    std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            acc[i + k] = u16(acc[i + k] + ((u32(u16((a[i + k] + b[i + k]) << 7)) * twice) >> 16));
    for (; i < n; ++i)
        acc[i] = u16(acc[i] + ((u32(u16((a[i] + b[i]) << 7)) * twice) >> 16));
}

AMBRELLIS_ROW_PASS void firstTapStep(u16* __restrict acc, const u8* __restrict v, u16 w, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            acc[i + k] = u16(128 + ((u32(u16(v[i + k] << 8)) * w) >> 16));
    for (; i < n; ++i)
        acc[i] = u16(128 + ((u32(u16(v[i] << 8)) * w) >> 16));
}

AMBRELLIS_ROW_PASS void roundStep(const u16* __restrict acc, u8* __restrict d, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            d[i + k] = u8(acc[i + k] >> 8);
    for (; i < n; ++i)
        d[i] = u8(acc[i] >> 8);
}

// One box pass down the columns of `rows` rows of `lanes` bytes, in place. A ring of
// the last r + 1 input rows gives back what leaves the window after it was written.
template <class M>
void boxColumns(u8* bits, std::size_t stride, int lanes, int rows, int r, Scratch& s)
{
    using Sum = decltype(M::rounding);
    const std::size_t n = std::size_t(lanes);
    const M mean = M::forRadius(r);
    Sum* sum = Scratch::zeroed(s.sums<Sum>(), n);
    u8* ring = Scratch::zeroed(s.ring, n * std::size_t(r + 1));
    const u8* zeros = Scratch::zeroed(s.zeros, n);
    auto row = [&](int y) { return bits + std::size_t(y) * stride; };
    for (int y = 0; y < std::min(r, rows); ++y)
        addStep(sum, row(y), n);
    for (int y = 0; y < rows; ++y)
        boxStep(sum, y + r < rows ? row(y + r) : zeros, ring + std::size_t(y % (r + 1)) * n, row(y), n, mean);
}

// One pass of a sampled kernel down the columns, in place; the ring keeps the R
// input rows above the one being written.
void kernelColumns(u8* bits, std::size_t stride, int lanes, int rows, const std::vector<u16>& weights, Scratch& s)
{
    const std::size_t n = std::size_t(lanes);
    const int r = int(weights.size()) - 1;
    u8* ring = Scratch::zeroed(s.ring, n * std::size_t(r));
    const u8* zeros = Scratch::zeroed(s.zeros, n);
    u16* acc = Scratch::sized(s.rows16, n);
    auto row = [&](int y) { return bits + std::size_t(y) * stride; };
    for (int y = 0; y < rows; ++y) {
        // The centre tap also adds the half that rounds the final shift.
        firstTapStep(acc, row(y), weights[0], n);
        for (int k = 1; k <= r; ++k) {
            const u8* above = y - k >= 0 ? ring + std::size_t((y - k) % r) * n : zeros;
            const u8* below = y + k < rows ? row(y + k) : zeros;
            tapPairStep(acc, above, below, u16(2 * weights[std::size_t(k)]), n);
        }
        std::memcpy(ring + std::size_t(y % r) * n, row(y), n);
        roundStep(acc, row(y), n);
    }
}

// The same kernel along each row: the taps are the row shifted by whole elements of
// `bpp` bytes, over a copy with R transparent elements each side.
void kernelRows(u8* bits, std::size_t stride, int w, int h, int bpp, const std::vector<u16>& weights, Scratch& s)
{
    const int r = int(weights.size()) - 1;
    const std::size_t n = std::size_t(w) * std::size_t(bpp), margin = std::size_t(r) * std::size_t(bpp);
    u8* line = Scratch::zeroed(s.padded, n + 2 * margin);
    u16* acc = Scratch::sized(s.rows16, n);
    for (int y = 0; y < h; ++y) {
        u8* row = bits + std::size_t(y) * stride;
        std::memcpy(line + margin, row, n);
        firstTapStep(acc, line + margin, weights[0], n);
        for (int k = 1; k <= r; ++k)
            tapPairStep(acc, line + margin - std::size_t(k * bpp), line + margin + std::size_t(k * bpp),
                        u16(2 * weights[std::size_t(k)]), n);
        roundStep(acc, row, n);
    }
}

void boxesDownColumns(u8* bits, std::size_t stride, int lanes, int rows, const Plan& plan, Scratch& s)
{
    for (int r : plan.radii) {
        if (r <= 0)
            continue;
        if (r <= 7)
            boxColumns<NarrowMean>(bits, stride, lanes, rows, r, s);
        else if (r <= 127)
            boxColumns<WideMean>(bits, stride, lanes, rows, r, s);
        else
            boxColumns<WidestMean>(bits, stride, lanes, rows, r, s);
    }
}

// dst (w rows of h elements) = the transpose of src (h rows of w elements).
template <class T>
void transpose(const u8* src, std::size_t srcStride, u8* dst, std::size_t dstStride, int w, int h)
{
    constexpr int kBlock = 16;
    for (int by = 0; by < h; by += kBlock)
        for (int bx = 0; bx < w; bx += kBlock) {
            const int ey = std::min(by + kBlock, h), ex = std::min(bx + kBlock, w);
            for (int y = by; y < ey; ++y) {
                const T* s = reinterpret_cast<const T*>(src + std::size_t(y) * srcStride);
                for (int x = bx; x < ex; ++x)
                    reinterpret_cast<T*>(dst + std::size_t(x) * dstStride)[y] = s[x];
            }
        }
}

// Blurs an image of w x h elements of T (each one or four channel bytes) in place:
// down the columns, then down the columns of its transpose, which are its rows. What
// an early box pass spreads past an edge must come back in the later ones, as a
// Gaussian's tail would: the passes run over a margin of transparency that wide.
template <class T>
void blurPlane(u8* bits, std::size_t stride, int w, int h, double sigma, double kernelBelow = kKernelDeviation)
{
    const Plan plan(sigma, kernelBelow);
    if (plan.empty)
        return;
    Scratch& s = scratch();
    if (!plan.weights.empty()) {
        kernelColumns(bits, stride, w * int(sizeof(T)), h, plan.weights, s);
        kernelRows(bits, stride, w, h, int(sizeof(T)), plan.weights, s);
        s.trim();
        return;
    }
    const std::size_t bpp = sizeof(T), rowBytes = std::size_t(w) * bpp;
    const int margin = std::max(0, plan.radii[1]) + std::max(0, plan.radii[2]);
    // Down the columns, over the image between margins of transparent rows.
    const int ph = h + 2 * margin;
    u8* padded = Scratch::sized(s.padded, rowBytes * std::size_t(ph));
    std::memset(padded, 0, rowBytes * std::size_t(margin));
    for (int y = 0; y < h; ++y)
        std::memcpy(padded + std::size_t(margin + y) * rowBytes, bits + std::size_t(y) * stride, rowBytes);
    std::memset(padded + std::size_t(margin + h) * rowBytes, 0, rowBytes * std::size_t(margin));
    boxesDownColumns(padded, rowBytes, int(rowBytes), ph, plan, s);
    // Along the rows: the image's rows, turned into columns, between margins again.
    const int pw = w + 2 * margin;
    const std::size_t tStride = std::size_t(h) * bpp;
    u8* t = Scratch::sized(s.transposed, tStride * std::size_t(pw));
    std::memset(t, 0, tStride * std::size_t(margin));
    transpose<T>(padded + std::size_t(margin) * rowBytes, rowBytes, t + std::size_t(margin) * tStride, tStride, w, h);
    std::memset(t + std::size_t(margin + w) * tStride, 0, tStride * std::size_t(margin));
    boxesDownColumns(t, tStride, int(tStride), pw, plan, s);
    transpose<T>(t + std::size_t(margin) * tStride, tStride, bits, stride, h, w);
    s.trim();
}

int log2Of(int powerOfTwo)
{
    int k = 0;
    while ((1 << k) < powerOfTwo)
        ++k;
    return k;
}

AMBRELLIS_ROW_PASS void widenStep(u16* __restrict d, const u8* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            d[i + k] = src[i + k];
    for (; i < n; ++i)
        d[i] = src[i];
}

// 8.8 fixed point back to bytes, from one row or between two: the products' high
// halves, each exact to a 256th of a level.
AMBRELLIS_ROW_PASS void narrowStep(const u16* __restrict a, u8* __restrict o, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            o[i + k] = u8((a[i + k] + 128u) >> 8);
    for (; i < n; ++i)
        o[i] = u8((a[i] + 128u) >> 8);
}

AMBRELLIS_ROW_PASS void lerpStepPortable(const u16* __restrict a, const u16* __restrict b, u8* __restrict o,
                                         std::size_t n, u16 wa, u16 wb)
{
    // Twice the lanes: the products are 32-bit, and AVX2 then fills its registers.
    constexpr int lanes = 2 * kLanes;
    const u32 ka = wa >> 8, kb = wb >> 8;
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (int k = 0; k < lanes; ++k)
            o[i + k] = u8((u32(a[i + k]) * ka + u32(b[i + k]) * kb + 32768u) >> 16);
    for (; i < n; ++i)
        o[i] = u8((u32(a[i]) * (wa >> 8) + u32(b[i]) * (wb >> 8) + 32768u) >> 16);
}

#if defined(__GNUC__) && defined(__x86_64__)
// lerpStepPortable() with AVX2 multiply-adds: a lane's pair a·ka + b·kb is one signed
// 16-bit multiply-add once a and b are moved down by 32768 (a flipped top bit), the
// 32768·(ka + kb) it takes off added back with the rounding: the same integers, so
// the same bytes, in half the instructions of the 32-bit products.
// Sixteen lanes' a·ka + b·kb + 32768 >> 16, in order as 16-bit values.
__attribute__((target("avx2"))) inline __m256i lerpSixteenOf(__m256i a, __m256i b, __m256i flip, __m256i weights,
                                                             __m256i back)
{
    const __m256i av = _mm256_xor_si256(a, flip);
    const __m256i bv = _mm256_xor_si256(b, flip);
    const __m256i lo =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(av, bv), weights), back), 16);
    const __m256i hi =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(av, bv), weights), back), 16);
    return _mm256_packus_epi32(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i lerpSixteen(const u16* a, const u16* b, __m256i flip, __m256i weights,
                                                           __m256i back)
{
    return lerpSixteenOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), flip, weights, back);
}

// Sixteen lanes' values as bytes, in order, in the low half.
__attribute__((target("avx2"))) inline __m128i sixteenBytes(__m256i v)
{
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xd8));
}

__attribute__((target("avx2"))) void lerpStepAvx2(const u16* __restrict a, const u16* __restrict b, u8* __restrict o,
                                                  std::size_t n, u16 wa, u16 wb)
{
    const u32 ka = wa >> 8, kb = wb >> 8;
    const __m256i flip = _mm256_set1_epi16(short(0x8000));
    const __m256i weights = _mm256_set1_epi32(int(ka | (kb << 16)));
    const __m256i back = _mm256_set1_epi32(int(32768u * (ka + kb) + 32768u));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(lerpSixteen(a + i, b + i, flip, weights, back),
                                                         lerpSixteen(a + i + 16, b + i + 16, flip, weights, back)),
                                     0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), bytes);
    }
    if (i + 16 <= n) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                         sixteenBytes(lerpSixteen(a + i, b + i, flip, weights, back)));
        i += 16;
    }
    // Rows of whole pixels end in whole groups of four lanes: those go as one masked
    // step (nothing read or written past them).
    const std::size_t rest = n - i;
    if (rest > 0 && rest % 4 == 0) {
        const __m256i words =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(int(rest / 2)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i av = _mm256_maskload_epi32(reinterpret_cast<const int*>(a + i), words);
        const __m256i bv = _mm256_maskload_epi32(reinterpret_cast<const int*>(b + i), words);
        const __m128i quads = _mm_cmpgt_epi32(_mm_set1_epi32(int(rest / 4)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_maskstore_epi32(reinterpret_cast<int*>(o + i), quads,
                            sixteenBytes(lerpSixteenOf(av, bv, flip, weights, back)));
        return;
    }
    for (; i < n; ++i)
        o[i] = u8((u32(a[i]) * ka + u32(b[i]) * kb + 32768u) >> 16);
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

void lerpStep(const u16* __restrict a, const u16* __restrict b, u8* __restrict o, std::size_t n, u16 wa, u16 wb)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (hasAvx2())
        return lerpStepAvx2(a, b, o, n, wa, wb);
#endif
    lerpStepPortable(a, b, o, n, wa, wb);
}

// One small row of four-channel pixels sampled across into 8.8 fixed point over the
// output columns [from, to): p·(256 − w) + q·w in each channel, p the small pixel at
// x0[x], q the next one (the last is its own), w = fx[x].
void acrossPortable(const u8* __restrict a, int sw, const int* __restrict x0, const u16* __restrict fx,
                    u16* __restrict d, int from, int to)
{
    for (int x = from; x < to; ++x) {
        const u8* p = a + std::size_t(x0[x]) * 4;
        const u8* q = x0[x] + 1 < sw ? p + 4 : p;
        const u32 wb = fx[x], wa = 256 - wb;
        for (int c = 0; c < 4; ++c)
            d[4 * x + c] = u16(p[c] * wa + q[c] * wb);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four columns' 8.8 lanes from their small pixels p8 and neighbours q8 and weights w.
__attribute__((target("avx2"))) inline void acrossFour(__m128i p8, __m128i q8, const u16* w, u16* out)
{
    // Each column's weight (the low 16 bits of a 64-bit lane) into its four channels.
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8,
                                            9, 8, 9, 8, 9, 8, 9);
    const __m256i wb =
        _mm256_shuffle_epi8(_mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))), spread);
    const __m256i wa = _mm256_sub_epi16(_mm256_set1_epi16(256), wb);
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(p8), wa),
                                       _mm256_mullo_epi16(_mm256_cvtepu8_epi16(q8), wb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

// acrossPortable() eight columns at a time. Sampling up by two or more, eight columns'
// small pixels and their neighbours lie within eight small pixels of the first
// column's, so one load and a lane permute pick them out. Each product is at most
// 255 × 256 and so is the sum: the low 16 bits of the products are the whole numbers,
// the same as the portable ones.
__attribute__((target("avx2"))) void acrossAvx2(const u8* __restrict a, int sw, const int* __restrict x0,
                                                const u16* __restrict fx, u16* __restrict d, int from, int to)
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const int base = x0[x];
        const __m256i at =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + x)), _mm256_set1_epi32(base));
        const __m256i next = _mm256_min_epi32(_mm256_add_epi32(at, one), _mm256_set1_epi32(sw - 1 - base));
        const auto* row = reinterpret_cast<const int*>(a + std::size_t(base) * 4);
        // Near the row's end only the small pixels it has are read.
        const __m256i window =
            base + 8 <= sw ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))
                           : _mm256_maskload_epi32(row, _mm256_cmpgt_epi32(_mm256_set1_epi32(sw - base), lanes));
        const __m256i p = _mm256_permutevar8x32_epi32(window, at);
        const __m256i q = _mm256_permutevar8x32_epi32(window, next);
        acrossFour(_mm256_castsi256_si128(p), _mm256_castsi256_si128(q), fx + x, d + 4 * std::size_t(x));
        acrossFour(_mm256_extracti128_si256(p, 1), _mm256_extracti128_si256(q, 1), fx + x + 4,
                   d + 4 * std::size_t(x + 4));
    }
    acrossPortable(a, sw, x0, fx, d, x, to);
}
#endif

// acrossPortable() as fast as the processor and the factor allow.
void across4(const u8* __restrict a, int sw, int f, const int* __restrict x0, const u16* __restrict fx,
             u16* __restrict d, int from, int to)
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (f >= 2 && hasAvx2())
        return acrossAvx2(a, sw, x0, fx, d, from, to);
#endif
    acrossPortable(a, sw, x0, fx, d, from, to);
}

// Where a full-resolution coordinate samples a picture `f` times smaller: the small
// pixel at or before it and the weight of the next one, in 1/256 (exact, as f is a
// power of two), clamped at the last one.
inline void locate(int g, int f, int count, int& at, u32& weight)
{
    const int num = 2 * g + 1 - f;
    if (num <= 0) {
        at = 0;
        weight = 0;
        return;
    }
    at = num / (2 * f);
    weight = u32(num % (2 * f)) * 128u / u32(f);
    if (at >= count - 1) {
        at = count - 1;
        weight = 0;
    }
}

// Samples a picture of sw x sh elements (Bpp channel bytes each), `f` times smaller,
// bilinearly up into w x h elements whose first lies at `origin` (full-resolution
// coordinates of the small picture's grid). Across first into 8.8 fixed point, two
// small rows kept at a time since each serves f output rows, then between them.
template <int Bpp>
void sampleUp(const u8* small, std::size_t smallStride, int sw, int sh, int f, QPoint origin, u8* dst,
              std::size_t dstStride, int w, int h)
{
    Scratch& s = scratch();
    int* x0 = Scratch::sized(s.columns, std::size_t(w));
    u16* fx = Scratch::sized(s.weights, std::size_t(w));
    for (int x = 0; x < w; ++x) {
        int at;
        u32 weight;
        locate(origin.x() + x, f, sw, at, weight);
        x0[x] = at;
        fx[x] = u16(weight);
    }
    const std::size_t lanes = std::size_t(w) * Bpp;
    u16* rows = Scratch::sized(s.rows16, lanes * 2);
    int held[2] = {-1, -1};
    auto across = [&](int sy, int keep) -> const u16* {
        for (int i = 0; i < 2; ++i)
            if (held[i] == sy)
                return rows + std::size_t(i) * lanes;
        const int slot = held[0] == keep ? 1 : 0;
        held[slot] = sy;
        u16* d = rows + std::size_t(slot) * lanes;
        const u8* a = small + std::size_t(sy) * smallStride;
#if defined(__GNUC__) && defined(__x86_64__)
        if (Bpp == 4 && f >= 2 && hasAvx2()) {
            acrossAvx2(a, sw, x0, fx, d, 0, w);
            return d;
        }
#endif
        int x = 0;
        // Halved pictures sample each small pixel at a quarter and three quarters
        // into it: pairs of outputs (3a + b)·64 and (a + 3b)·64 between its ends.
        if (f == 2) {
            for (; x < w && (fx[x] != 64 || x0[x] + 1 >= sw); ++x) {
                const u8* p = a + std::size_t(x0[x]) * Bpp;
                const u8* q = x0[x] + 1 < sw ? p + Bpp : p;
                for (int c = 0; c < Bpp; ++c)
                    d[Bpp * x + c] = u16(p[c] * (256 - fx[x]) + q[c] * fx[x]);
            }
            for (; x + 1 < w && x0[x] + 1 < sw && fx[x] == 64; x += 2) {
                const u8* p = a + std::size_t(x0[x]) * Bpp;
                for (int c = 0; c < Bpp; ++c) {
                    const u32 l = p[c], r = p[Bpp + c];
                    d[Bpp * x + c] = u16((3 * l + r) << 6);
                    d[Bpp * (x + 1) + c] = u16((l + 3 * r) << 6);
                }
            }
        }
        for (; x < w; ++x) {
            const u8* p = a + std::size_t(x0[x]) * Bpp;
            const u8* q = x0[x] + 1 < sw ? p + Bpp : p;
            const u32 wb = fx[x], wa = 256 - wb;
            for (int c = 0; c < Bpp; ++c)
                d[Bpp * x + c] = u16(p[c] * wa + q[c] * wb);
        }
        return d;
    };
    for (int y = 0; y < h; ++y) {
        u8* o = dst + std::size_t(y) * dstStride;
        int y0;
        u32 wy;
        locate(origin.y() + y, f, sh, y0, wy);
        const u16* a = across(y0, -1);
        if (wy == 0)
            narrowStep(a, o, lanes);
        else
            lerpStep(a, across(std::min(y0 + 1, sh - 1), y0), o, lanes, u16((256 - wy) << 8), u16(wy << 8));
    }
}

// sampleUp() for four-channel pictures over the spans of each row alone (`spans[y]`,
// output columns), each row handed to `emit(y, span, pixels)` once made. Every lane is
// worked out as sampleUp() works it out (the pairs it takes at once come to the same
// numbers), so the pixels are its pixels; a small row is sampled across once, over
// the columns of all the output rows that read it.
template <class Emit>
void sampleUpRows(const u8* small, std::size_t smallStride, int sw, int sh, int f, QPoint origin, int w, int h,
                  const RowSpan* spans, Emit&& emit)
{
    constexpr int Bpp = 4;
    Scratch& s = scratch();
    // The columns each small row is needed over: [needs[2 sy], needs[2 sy + 1]).
    int* needs = Scratch::sized(s.needs, std::size_t(sh) * 2);
    for (int i = 0; i < sh; ++i) {
        needs[2 * i] = w;
        needs[2 * i + 1] = 0;
    }
    auto clampedSpan = [&](int y) {
        const RowSpan r = spans[y];
        return RowSpan{std::max(r.begin, 0), std::min(r.end, w)};
    };
    int first = w, last = 0;
    auto widen = [&](int sy, RowSpan r) {
        needs[2 * sy] = std::min(needs[2 * sy], r.begin);
        needs[2 * sy + 1] = std::max(needs[2 * sy + 1], r.end);
    };
    for (int y = 0; y < h; ++y) {
        const RowSpan r = clampedSpan(y);
        if (r.isEmpty())
            continue;
        int y0;
        u32 wy;
        locate(origin.y() + y, f, sh, y0, wy);
        widen(y0, r);
        if (wy != 0)
            widen(std::min(y0 + 1, sh - 1), r);
        first = std::min(first, r.begin);
        last = std::max(last, r.end);
    }
    if (first >= last)
        return;
    int* x0 = Scratch::sized(s.columns, std::size_t(w));
    u16* fx = Scratch::sized(s.weights, std::size_t(w));
    for (int x = first; x < last; ++x) {
        int at;
        u32 weight;
        locate(origin.x() + x, f, sw, at, weight);
        x0[x] = at;
        fx[x] = u16(weight);
    }
    const std::size_t lanes = std::size_t(w) * Bpp;
    u16* rows = Scratch::sized(s.rows16, lanes * 2);
    u8* out = reinterpret_cast<u8*>(Scratch::sized(s.rowOut, std::size_t(w)));
    int held[2] = {-1, -1};
    auto across = [&](int sy, int keep) -> const u16* {
        for (int i = 0; i < 2; ++i)
            if (held[i] == sy)
                return rows + std::size_t(i) * lanes;
        const int slot = held[0] == keep ? 1 : 0;
        held[slot] = sy;
        u16* d = rows + std::size_t(slot) * lanes;
        across4(small + std::size_t(sy) * smallStride, sw, f, x0, fx, d, needs[2 * sy], needs[2 * sy + 1]);
        return d;
    };
    for (int y = 0; y < h; ++y) {
        const RowSpan r = clampedSpan(y);
        if (r.isEmpty())
            continue;
        int y0;
        u32 wy;
        locate(origin.y() + y, f, sh, y0, wy);
        const std::size_t at = std::size_t(r.begin) * Bpp, n = std::size_t(r.width()) * Bpp;
        const u16* a = across(y0, -1);
        if (wy == 0)
            narrowStep(a + at, out + at, n);
        else
            lerpStep(a + at, across(std::min(y0 + 1, sh - 1), y0) + at, out + at, n, u16((256 - wy) << 8), u16(wy << 8));
        emit(y, r, reinterpret_cast<u32*>(out) + r.begin);
    }
}

// A wide blur at reduced resolution: blocks of f x f averaged down (over a margin of
// one small pixel of transparency, for the sampling back at the edges), the rest of
// the deviation blurred there, sampled back up. Returns false when no reduction pays.
template <int Bpp>
bool blurReduced(u8* bits, std::size_t stride, int w, int h, double sigma)
{
    int f = 1;
    while (sigma / (2 * f) >= kReducedDeviation && f < 64)
        f *= 2;
    if (f == 1)
        return false;
    const double small = sigma / f, rest = small * small - 1.0 / 12 - 1.0 / 6;
    const int m = f;
    const int sw = (w + 2 * m + f - 1) / f, sh = (h + 2 * m + f - 1) / f;
    Scratch& s = scratch();
    const std::size_t sStride = std::size_t(sw) * Bpp;
    u8* reduced = Scratch::sized(s.reduced, sStride * std::size_t(sh));
    const std::size_t lanes = std::size_t(sw) * std::size_t(f) * Bpp;
    u16* acc = Scratch::sized(s.sums16, lanes);
    const int shift = 2 * log2Of(f);
    const u32 half = (1u << shift) >> 1;
    for (int sy = 0; sy < sh; ++sy) {
        std::fill_n(acc, lanes, u16(0));
        const int y0 = std::max(sy * f - m, 0), y1 = std::min(sy * f - m + f, h);
        for (int y = y0; y < y1; ++y)
            addStep(acc + std::size_t(m) * Bpp, bits + std::size_t(y) * stride, std::size_t(w) * Bpp);
        u8* o = reduced + std::size_t(sy) * sStride;
        if (f == 2) {
            for (std::size_t i = 0; i < std::size_t(sw) * Bpp; ++i) {
                const std::size_t at = i / Bpp * 2 * Bpp + i % Bpp;
                o[i] = u8((acc[at] + acc[at + Bpp] + 2u) >> 2);
            }
            continue;
        }
        for (int sx = 0; sx < sw; ++sx)
            for (int c = 0; c < Bpp; ++c) {
                u32 sum = 0;
                const u16* b = acc + std::size_t(sx) * std::size_t(f) * Bpp + c;
                for (int k = 0; k < f; ++k)
                    sum += b[k * Bpp];
                o[std::size_t(sx) * Bpp + c] = u8((sum + half) >> shift);
            }
    }
    if (rest > 0) {
        // The blur trims the scratch as it ends, which would free a large reduced
        // picture before it is sampled up: it is held out of the scratch meanwhile.
        std::vector<u8> held = std::move(s.reduced);
        if constexpr (Bpp == 4)
            blurPlane<u32>(reduced, sStride, sw, sh, std::sqrt(rest));
        else
            blurPlane<u8>(reduced, sStride, sw, sh, std::sqrt(rest));
        s.reduced = std::move(held);
    }
    sampleUp<Bpp>(reduced, sStride, sw, sh, f, QPoint(m, m), bits, stride, w, h);
    s.trim();
    return true;
}

// The mean of each factor × factor block of `area` of `src` (transparent beyond the
// picture), `padded` being the area's size rounded up to whole blocks. Rows are
// summed into 16-bit lanes (64 × 255 fits), the blocks then along each summed row.
QImage averagedDown(const QImage& src, const QRect& area, const QSize& padded, int factor)
{
    const int sw = padded.width() / factor, sh = padded.height() / factor;
    QImage out(sw, sh, QImage::Format_ARGB32_Premultiplied);
    const QRect inside = area.intersected(src.rect());
    const int c0 = inside.left() - area.left(), r0 = inside.top() - area.top();
    const int c1 = c0 + inside.width(), r1 = r0 + inside.height();
    const std::size_t lanes = std::size_t(padded.width()) * 4;
    const int shift = 2 * log2Of(factor);
    const u32 half = (1u << shift) >> 1;
    const std::size_t spanLanes = std::size_t(std::max(0, c1 - c0)) * 4;
    uchar* outBits = out.bits();
    const std::size_t outStride = std::size_t(out.bytesPerLine());
    const uchar* srcBits = src.constBits();
    const std::size_t srcStride = std::size_t(src.bytesPerLine());
    // Small rows [first, last), each from its own block of rows.
    auto band = [&](int first, int last) {
        Scratch& s = scratch();
        u16* acc = Scratch::zeroed(s.rows16, lanes);
        auto line = [&](int y) {
            return srcBits + std::size_t(y + area.top()) * srcStride + std::size_t(inside.left()) * 4;
        };
        for (int sy = first; sy < last; ++sy) {
            auto* o = reinterpret_cast<u32*>(outBits + std::size_t(sy) * outStride);
            const int y0 = std::max(sy * factor, r0), y1 = std::min(sy * factor + factor, r1);
            if (y0 >= y1 || spanLanes == 0) {
                std::fill_n(o, sw, 0u);
                continue;
            }
            u16* a = acc + std::size_t(c0) * 4;
            widenStep(a, line(y0), spanLanes);
            for (int y = y0 + 1; y < y1; ++y)
                addStep(a, line(y), spanLanes);
            for (int x = 0; x < sw; ++x) {
                u32 sum[4] = {0, 0, 0, 0};
                const u16* b = acc + std::size_t(x) * std::size_t(factor) * 4;
                for (int k = 0; k < factor; ++k)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += b[4 * k + c];
                u32 px = 0;
                for (int c = 0; c < 4; ++c)
                    px |= ((sum[c] + half) >> shift) << (8 * c);
                o[x] = px;
            }
        }
        s.trim();
    };
    // A capture this large is read faster by a few cores at once, each its own band
    // of small rows (the read is what costs: every pixel once).
    constexpr std::size_t kPixelsPerThread = std::size_t(1) << 22;
    const std::size_t pixels = std::size_t(inside.width()) * std::size_t(std::max(0, inside.height()));
    const int threads = int(std::min<std::size_t>({pixels / kPixelsPerThread + 1, 4, std::size_t(std::max(1, sh / 8)),
                                                   std::size_t(std::max(1u, std::thread::hardware_concurrency()))}));
    if (threads <= 1) {
        band(0, sh);
        return out;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(threads - 1));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(band, sh * t / threads, sh * (t + 1) / threads);
    band(0, sh / threads);
    for (std::thread& h : helpers)
        h.join();
    return out;
}

} // namespace

void gaussianBlur(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!blurReduced<4>(image.bits(), std::size_t(image.bytesPerLine()), image.width(), image.height(), sigma))
        blurPlane<u32>(image.bits(), std::size_t(image.bytesPerLine()), image.width(), image.height(), sigma);
}

std::vector<QRect> occupiedPieces(const QImage& image, int margin)
{
    std::vector<QRect> out;
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return image.isNull() ? out : std::vector<QRect>{image.rect()};
    // Cells of 8 × 8 pixels: a ring a pixel or two wide crosses few of them, and a
    // band of rows that short takes little of the ring's flat top and bottom.
    constexpr int kGrain = 8;
    const int w = image.width(), h = image.height();
    const int cols = (w + kGrain - 1) / kGrain, bands = (h + kGrain - 1) / kGrain;
    // Which cells hold any colour; whole cells are read as four 64-bit words.
    thread_local std::vector<u8> cells;
    cells.assign(std::size_t(cols) * std::size_t(bands), 0);
    const int wholeCols = w / kGrain;
    for (int y = 0; y < h; ++y) {
        const uchar* row = image.constScanLine(y);
        u8* cell = cells.data() + std::size_t(y / kGrain) * std::size_t(cols);
        for (int c = 0; c < wholeCols; ++c) {
            std::uint64_t q[4];
            std::memcpy(q, row + std::size_t(c) * kGrain * 4, sizeof q);
            cell[c] |= u8(((q[0] | q[1]) | (q[2] | q[3])) != 0);
        }
        if (wholeCols < cols) {
            u32 any = 0;
            const auto* px = reinterpret_cast<const u32*>(row);
            for (int x = wholeCols * kGrain; x < w; ++x)
                any |= px[x];
            cell[wholeCols] |= u8(any != 0);
        }
    }
    margin = std::max(margin, 0);
    // A band needs the columns of the cells within `margin` rows of it, each run of
    // them widened by `margin`; the runs that then meet are merged.
    const int reachBands = (margin + kGrain - 1) / kGrain;
    std::vector<std::pair<int, int>> runs;
    for (int b = 0; b < bands; ++b) {
        runs.clear();
        const int top = b * kGrain, bottom = std::min(h, top + kGrain);
        for (int nb = std::max(0, b - reachBands); nb <= std::min(bands - 1, b + reachBands); ++nb) {
            // Cells of a band nearer than `margin` rows only.
            const int gap = nb < b ? top - std::min(h, (nb + 1) * kGrain) + 1 : nb > b ? nb * kGrain - bottom + 1 : 0;
            if (gap > margin)
                continue;
            const u8* cell = cells.data() + std::size_t(nb) * std::size_t(cols);
            for (int c = 0; c < cols;) {
                if (!cell[c]) {
                    ++c;
                    continue;
                }
                int e = c;
                while (e < cols && cell[e])
                    ++e;
                runs.emplace_back(std::max(0, c * kGrain - margin), std::min(w, e * kGrain + margin));
                c = e;
            }
        }
        std::sort(runs.begin(), runs.end());
        for (std::size_t i = 0; i < runs.size();) {
            int begin = runs[i].first, end = runs[i].second;
            for (++i; i < runs.size() && runs[i].first <= end; ++i)
                end = std::max(end, runs[i].second);
            out.emplace_back(QPoint(begin, top), QPoint(end - 1, bottom - 1));
        }
    }
    return out;
}

bool gaussianBlurInPieces(const QImage& image, double sigma, const BlurredPiece& piece)
{
    if (image.isNull())
        return true;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // What gaussianBlur() does: nothing below a fifth of a pixel, a sampled kernel
    // (a sum of R taps each way, exact wherever its taps reach) until it reduces.
    const bool blurs = sigma > 0.2;
    int factor = 1;
    while (blurs && sigma / (2 * factor) >= kReducedDeviation && factor < 64)
        factor *= 2;
    if (factor > 1)
        return false;
    std::optional<Plan> plan;
    if (blurs)
        plan.emplace(sigma, kKernelDeviation);
    if (plan && !plan->empty && plan->weights.empty())
        return false; // box passes: not met below kKernelDeviation, taken whole if ever
    const int r = plan && !plan->empty ? int(plan->weights.size()) - 1 : 0;
    const std::vector<QRect> pieces = occupiedPieces(image, r);
    // Pieces that read most of the picture cost more than one blur of all of it.
    qint64 read = 0;
    for (const QRect& out : pieces)
        read += qint64(out.width() + 2 * r) * (out.height() + 2 * r);
    if (2 * read > qint64(image.width()) * image.height())
        return false;
    thread_local std::vector<u32> pixels;
    for (const QRect& out : pieces) {
        if (r == 0) {
            const QImage view(image.constScanLine(out.top()) + std::size_t(out.left()) * 4, out.width(), out.height(),
                              image.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
            piece(out, view);
            continue;
        }
        // The piece with the R pixels each way its taps read (transparent past the image).
        const QRect in = out.adjusted(-r, -r, r, r).intersected(image.rect());
        const std::size_t stride = std::size_t(in.width());
        u32* bits = Scratch::sized(pixels, stride * std::size_t(in.height()));
        for (int y = in.top(); y <= in.bottom(); ++y)
            std::memcpy(bits + std::size_t(y - in.top()) * stride, image.constScanLine(y) + std::size_t(in.left()) * 4,
                        stride * 4);
        // As blurPlane() runs the kernel.
        kernelColumns(reinterpret_cast<u8*>(bits), stride * 4, in.width() * 4, in.height(), plan->weights, scratch());
        kernelRows(reinterpret_cast<u8*>(bits), stride * 4, in.width(), in.height(), 4, plan->weights, scratch());
        const u32* first = bits + std::size_t(out.top() - in.top()) * stride + std::size_t(out.left() - in.left());
        const QImage view(reinterpret_cast<const uchar*>(first), out.width(), out.height(), qsizetype(stride * 4),
                          QImage::Format_ARGB32_Premultiplied);
        piece(out, view);
    }
    if (pixels.size() * 4 > (std::size_t(1) << 20))
        std::vector<u32>().swap(pixels);
    scratch().trim();
    return true;
}

void fullResolutionGaussianBlur(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurPlane<u32>(image.bits(), std::size_t(image.bytesPerLine()), image.width(), image.height(), sigma);
}

void gaussianBlurAlpha(QImage& image, double sigma)
{
    if (image.isNull() || !(sigma > 0.2))
        return;
    if (image.format() != QImage::Format_Alpha8)
        image = image.convertToFormat(QImage::Format_Alpha8);
    if (!blurReduced<1>(image.bits(), std::size_t(image.bytesPerLine()), image.width(), image.height(), sigma))
        blurPlane<u8>(image.bits(), std::size_t(image.bytesPerLine()), image.width(), image.height(), sigma);
}

int reducedBlurFactor(double sigma)
{
    // Three small pixels of deviation or more keep the box passes close to a Gaussian.
    int factor = 1;
    while (sigma / (2 * factor) >= 3 && factor < 64)
        factor *= 2;
    return factor;
}

ReducedBlur reducedGaussianBlur(const QImage& image, double sigma)
{
    return reducedGaussianBlur(image, image.rect(), sigma);
}

ReducedBlur reducedGaussianBlur(const QImage& image, const QRect& area, double sigma)
{
    ReducedBlur out;
    if (image.isNull() || area.isEmpty())
        return out;
    const QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int factor = reducedBlurFactor(sigma);
    // Padded to whole blocks of four small pixels, so that blurs of areas on a common
    // grid sample alike.
    const int block = 4 * factor;
    const QSize padded((area.width() + block - 1) / block * block, (area.height() + block - 1) / block * block);
    out.factor = factor;
    out.size = padded;
    if (factor == 1) {
        out.small = QImage(padded, QImage::Format_ARGB32_Premultiplied);
        out.small.fill(Qt::transparent);
        const QRect inside = area.intersected(src.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::memcpy(out.small.scanLine(y - area.top()) + std::size_t(inside.left() - area.left()) * 4,
                        src.constScanLine(y) + std::size_t(inside.left()) * 4, std::size_t(inside.width()) * 4);
    } else {
        out.small = averagedDown(src, area, padded, factor);
    }
    // The block average and the bilinear sampling back spread the picture too (by a
    // twelfth and a sixth of a small pixel squared): the small blur leaves that out.
    const double s = sigma / factor;
    const double rest = factor == 1 ? s * s : s * s - 1.0 / 12 - 1.0 / 6;
    if (rest > 0)
        // With the box passes of the full-resolution blur it is held to.
        blurPlane<u32>(out.small.bits(), std::size_t(out.small.bytesPerLine()), out.small.width(), out.small.height(),
                       std::sqrt(rest), kBoxesFrom);
    return out;
}

QImage ReducedBlur::upsampled(const QRect& rect, QImage into) const
{
    if (small.isNull() || rect.isEmpty())
        return {};
    const bool fits =
        into.size() == rect.size() && into.format() == QImage::Format_ARGB32_Premultiplied && into.isDetached();
    QImage out = fits ? std::move(into) : QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    const int w = rect.width(), h = rect.height();
    sampleUp<4>(small.constBits(), std::size_t(small.bytesPerLine()), small.width(), small.height(), factor,
                rect.topLeft(), out.bits(), std::size_t(out.bytesPerLine()), w, h);
    // Outside the blurred size: transparent (columns there are a prefix and a suffix).
    const int left = std::clamp(-rect.x(), 0, w), right = std::clamp(rect.x() + w - size.width(), 0, w - left);
    for (int y = 0; y < h; ++y) {
        uchar* o = out.scanLine(y);
        const int gy = rect.y() + y;
        if (gy < 0 || gy >= size.height()) {
            std::memset(o, 0, std::size_t(w) * 4);
            continue;
        }
        if (left > 0)
            std::memset(o, 0, std::size_t(left) * 4);
        if (right > 0)
            std::memset(o + std::size_t(w - right) * 4, 0, std::size_t(right) * 4);
    }
    return out;
}

void ReducedBlur::upsampledRows(const QRect& rect, const RowSpan* spans, const RowSink& row) const
{
    if (small.isNull() || rect.isEmpty() || !spans)
        return;
    const int w = rect.width(), h = rect.height();
    // Outside the blurred size: transparent, as upsampled() leaves it.
    const int left = std::clamp(-rect.x(), 0, w), right = std::clamp(rect.x() + w - size.width(), 0, w - left);
    sampleUpRows(small.constBits(), std::size_t(small.bytesPerLine()), small.width(), small.height(), factor,
                 rect.topLeft(), w, h, spans, [&](int y, RowSpan r, u32* px) {
                     const int gy = rect.y() + y;
                     if (gy < 0 || gy >= size.height()) {
                         std::fill_n(px, r.width(), 0u);
                     } else {
                         for (int x = r.begin; x < std::min(left, r.end); ++x)
                             px[x - r.begin] = 0;
                         for (int x = std::max(w - right, r.begin); x < r.end; ++x)
                             px[x - r.begin] = 0;
                     }
                     row(y, r, px);
                 });
}

} // namespace ambrellis
