#include "views/kit/Raster.h"

#include "views/kit/PolygonCoverage.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define AMBRELLIS_AVX2_RUNS 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <limits>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "coverage alpha is read as the highest byte of a pixel");

namespace ambrellis::kit {

namespace {
inline std::uint32_t scalePixel(std::uint32_t px, unsigned a) // a in 0...256
{
    const std::uint32_t rb = ((px & 0x00ff00ffu) * a >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = (((px >> 8) & 0x00ff00ffu) * a) & 0xff00ff00u;
    return rb | ag;
}

#ifdef __SSE2__
// Four premultiplied pixels: each scaled by its own a (0...256, one 32-bit lane each),
// as scalePixel() scales one.
inline __m128i scale4(__m128i px, __m128i a)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a16 = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi32(a16, a16)), 8);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi32(a16, a16)), 8);
    return _mm_packus_epi16(lo, hi);
}

// Source over of four premultiplied pixels, as scalePixel() blends one.
inline __m128i over4(__m128i sv, __m128i dv)
{
    const __m128i sa = _mm_srli_epi32(sv, 24);
    // 256 - (a + a / 128) for each pixel.
    const __m128i f = _mm_sub_epi32(_mm_set1_epi32(256), _mm_add_epi32(sa, _mm_srli_epi32(sa, 7)));
    return _mm_add_epi8(scale4(dv, f), sv);
}
#endif

// Source over for a run of premultiplied pixels, exactly as scalePixel() blends one:
// without branches it is right for clear (the destination stays) and opaque (the
// source replaces it) pixels too. Four pixels at a time where SSE2 is there.
void blendRunBaseline(std::uint32_t* __restrict d, const std::uint32_t* __restrict s, int n)
{
    int i = 0;
#ifdef __SSE2__
    for (; i + 4 <= n; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), over4(sv, dv));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t sp = s[i];
        const std::uint32_t sa = sp >> 24;
        d[i] = sp + scalePixel(d[i], 256 - (sa + (sa >> 7)));
    }
}

// Source over of one premultiplied colour on a run of pixels.
void blendSolidRunBaseline(std::uint32_t* d, std::uint32_t c, int n)
{
    const std::uint32_t ca = c >> 24;
    const unsigned f = 256 - (ca + (ca >> 7));
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i cv = _mm_set1_epi32(int(c));
    const __m128i fv = _mm_set1_epi16(short(f));
    for (; i + 4 <= n; i += 4) {
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), fv), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), fv), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), cv));
    }
#endif
    for (; i < n; ++i)
        d[i] = c + scalePixel(d[i], f);
}

// Source over of premultiplied pixels through a run of coverage (alpha bytes,
// `stride` apart), faded by k (0...256): exactly as scalePixel() scales each source
// pixel by its coverage and blends it, and without branches (no coverage leaves the
// destination, an opaque result replaces it). The source is one colour (`src` null)
// or a run of pixels. Four pixels at a time where SSE2 is there.
void blendCoveredRunBaseline(std::uint32_t* __restrict d, const std::uint32_t* __restrict src, std::uint32_t c,
                             const std::uint8_t* __restrict cov, int stride, unsigned k, int n)
{
    // Coverage is alpha bytes (stride 1) or the alpha bytes of whole pixels (stride 4).
    Q_ASSERT(stride == 1 || stride == 4);
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i cv = _mm_set1_epi32(int(c));
    const __m128i kv = _mm_set1_epi32(int(k));
    for (; i + 4 <= n; i += 4) {
        __m128i a;
        if (stride == 4) {
            // Whole coverage pixels (the alpha byte is the highest of each).
            a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cov - 3 + i * 4)), 24);
        } else {
            int four;
            std::memcpy(&four, cov + i, 4);
            a = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff)
            continue;
        const __m128i px = src ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)) : cv;
        // (a + a / 128) × k / 256: at most 256 × 256, which a 16-bit product holds
        // only below k = 256, so a full k leaves the coverage as it is.
        const __m128i a1 = _mm_add_epi32(a, _mm_srli_epi32(a, 7));
        const __m128i ap = k >= 256 ? a1 : _mm_srli_epi32(_mm_mullo_epi16(a1, kv), 8);
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), over4(scale4(px, ap), dv));
    }
#endif
    for (; i < n; ++i) {
        unsigned a = cov[i * stride];
        if (a == 0)
            continue;
        a = (a + (a >> 7)) * k >> 8;
        const std::uint32_t px = src ? src[i] : c;
        const std::uint32_t sp = a < 256 ? scalePixel(px, a) : px;
        const std::uint32_t sa = sp >> 24;
        d[i] = sp + scalePixel(d[i], 256 - (sa + (sa >> 7)));
    }
}

#ifdef AMBRELLIS_AVX2_RUNS
// The same runs eight pixels at a time, for processors with AVX2: each lane does
// exactly the arithmetic of scale4() and over4() (the 256-bit unpacks and packs work
// within 128-bit halves, so pixels keep their places), and the last few pixels go
// through the baseline runs (a covered run's through one masked step of eight), so the
// results are the same to the bit.
__attribute__((target("avx2"))) inline __m256i scale8(__m256i px, __m256i a)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a16 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
    const __m256i lo =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(px, zero), _mm256_unpacklo_epi32(a16, a16)), 8);
    const __m256i hi =
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(px, zero), _mm256_unpackhi_epi32(a16, a16)), 8);
    return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i over8(__m256i sv, __m256i dv)
{
    const __m256i sa = _mm256_srli_epi32(sv, 24);
    const __m256i f = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_add_epi32(sa, _mm256_srli_epi32(sa, 7)));
    return _mm256_add_epi8(scale8(dv, f), sv);
}

__attribute__((target("avx2"))) void blendRunAvx2(std::uint32_t* __restrict d, const std::uint32_t* __restrict s, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), over8(sv, dv));
    }
    blendRunBaseline(d + i, s + i, n - i);
}

__attribute__((target("avx2"))) void blendSolidRunAvx2(std::uint32_t* d, std::uint32_t c, int n)
{
    const std::uint32_t ca = c >> 24;
    const unsigned f = 256 - (ca + (ca >> 7));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cv = _mm256_set1_epi32(int(c));
    const __m256i fv = _mm256_set1_epi16(short(f));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), fv), 8);
        const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), fv), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_add_epi8(_mm256_packus_epi16(lo, hi), cv));
    }
    blendSolidRunBaseline(d + i, c, n - i);
}

// Up to seven coverage bytes (the rest of a run) as the low bytes of a 64-bit value,
// without reading past them.
inline std::uint64_t firstBytes(const std::uint8_t* p, int n)
{
    std::uint64_t v = 0;
    int at = 0;
    if (n & 4) {
        std::uint32_t four;
        std::memcpy(&four, p, 4);
        v = four;
        at = 4;
    }
    if (n & 2) {
        std::uint16_t two;
        std::memcpy(&two, p + at, 2);
        v |= std::uint64_t(two) << (8 * at);
        at += 2;
    }
    if (n & 1)
        v |= std::uint64_t(p[at]) << (8 * at);
    return v;
}

// How a run in one colour is blended eight pixels at a time. Steps of whole coverage
// at full opacity lay the colour on as blendSolidRun() does (what the general step
// computes when a pixel's coverage leaves the colour as it is), and an opaque colour
// is copied. A colour whose channels are each its alpha or nothing (white, black,
// grey at any opacity) is scaled by the coverage in its alpha lane alone and spread
// into its channels: (channel × a) / 256 is then the alpha's or nothing.
struct SolidSteps {
    __m256i cv, ca, fWhole, spread;
    bool opaque, spreads;
};

__attribute__((target("avx2"), always_inline)) inline SolidSteps solidSteps(std::uint32_t c)
{
    SolidSteps s;
    const unsigned ca = c >> 24;
    s.cv = _mm256_set1_epi32(int(c));
    s.ca = _mm256_set1_epi32(int(ca));
    s.fWhole = _mm256_set1_epi16(short(256 - (ca + (ca >> 7))));
    s.opaque = ca == 255;
    // Each byte of a lane takes the lane's low byte, or nothing where the colour has none
    // (0x80 in each byte of `none` that is zero in the colour).
    auto zeroBytes = [](std::uint32_t v) { return ~(((v & 0x7f7f7f7fu) + 0x7f7f7f7fu) | v | 0x7f7f7f7fu); };
    const std::uint32_t none = zeroBytes(c);
    s.spreads = (none | zeroBytes(c ^ (ca * 0x01010101u))) == 0x80808080u;
    s.spread = _mm256_or_si256(_mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4,
                                                4, 8, 8, 8, 8, 12, 12, 12, 12),
                               _mm256_set1_epi32(int(none)));
    return s;
}

// Eight premultiplied pixels each scaled by one factor f (0...256), as scale8().
__attribute__((target("avx2"), always_inline)) inline __m256i scaleBy16(__m256i px, __m256i f16)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(px, zero), f16), 8);
    const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(px, zero), f16), 8);
    return _mm256_packus_epi16(lo, hi);
}

// How the source of a covered run is taken: a run of pixels, a colour spread from its
// alpha (see SolidSteps), or any other colour.
enum class CoveredSource { pixels, spreadColor, color };

// One step of eight: `a` the coverage (one 32-bit lane each, not all clear), `whole`
// when every lane is 255, `dv` the pixels under them, `px` the source pixels (or the
// colour); returns the blended pixels. `Full`: the run is at full opacity (k ≥ 256).
template <CoveredSource From, bool Full>
__attribute__((target("avx2"), always_inline)) inline __m256i coveredStep(__m256i a, bool whole, __m256i dv, __m256i px,
                                                                          const SolidSteps& s, __m256i kv)
{
    if (Full && whole) {
        // Alpha 254 leaves what lies under it a 256th, which comes to nothing in every
        // channel: such pixels (washes over an opaque material leave many) are copied too.
        if (From == CoveredSource::pixels)
            return _mm256_testc_si256(_mm256_or_si256(px, _mm256_set1_epi32(0x01000000)),
                                      _mm256_set1_epi32(int(0xff000000u)))
                       ? px
                       : over8(px, dv);
        return s.opaque ? s.cv : _mm256_add_epi8(scaleBy16(dv, s.fWhole), s.cv);
    }
    const __m256i a1 = _mm256_add_epi32(a, _mm256_srli_epi32(a, 7));
    const __m256i ap = Full ? a1 : _mm256_srli_epi32(_mm256_mullo_epi16(a1, kv), 8);
    if (From == CoveredSource::spreadColor) {
        // The scaled alpha (at most 255) in each lane's low byte, spread into the channels.
        const __m256i v = _mm256_srli_epi32(_mm256_mullo_epi16(ap, s.ca), 8);
        const __m256i f = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_add_epi32(v, _mm256_srli_epi32(v, 7)));
        return _mm256_add_epi8(scale8(dv, f), _mm256_shuffle_epi8(v, s.spread));
    }
    return over8(scale8(px, ap), dv);
}

template <CoveredSource From, bool Full, int stride>
__attribute__((target("avx2"))) void coveredRunAvx2(std::uint32_t* __restrict d, const std::uint32_t* __restrict src,
                                                    const SolidSteps& s, const std::uint8_t* __restrict cov, __m256i kv,
                                                    int n)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i a;
        bool whole;
        if (stride == 4) {
            const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cov - 3 + i * 4));
            if (_mm256_testz_si256(raw, alpha))
                continue;
            whole = _mm256_testc_si256(raw, alpha);
            a = _mm256_srli_epi32(raw, 24);
        } else {
            std::uint64_t eight;
            std::memcpy(&eight, cov + i, 8);
            if (eight == 0)
                continue;
            whole = eight == ~std::uint64_t(0);
            a = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i pv =
            From == CoveredSource::pixels ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)) : s.cv;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), coveredStep<From, Full>(a, whole, dv, pv, s, kv));
    }
    if (i == n)
        return;
    // The last few pixels as one step of eight with the lanes past the run masked off
    // (no coverage there, nothing read or written): runs are short, and a pixel at a
    // time cost as much as the eight-pixel steps did.
    const int rest = n - i;
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i a;
    if (stride == 4) {
        a = _mm256_srli_epi32(_mm256_maskload_epi32(reinterpret_cast<const int*>(cov - 3 + i * 4), lanes), 24);
        if (_mm256_testz_si256(a, a))
            return;
    } else {
        const std::uint64_t eight = firstBytes(cov + i, rest);
        if (eight == 0)
            return;
        a = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
    }
    // Lanes past the run have no coverage, so the step is never whole.
    const __m256i dv = _mm256_maskload_epi32(reinterpret_cast<const int*>(d + i), lanes);
    const __m256i pv =
        From == CoveredSource::pixels ? _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), lanes) : s.cv;
    _mm256_maskstore_epi32(reinterpret_cast<int*>(d + i), lanes, coveredStep<From, Full>(a, false, dv, pv, s, kv));
}

__attribute__((target("avx2"))) void blendCoveredRunAvx2(std::uint32_t* __restrict d,
                                                         const std::uint32_t* __restrict src, std::uint32_t c,
                                                         const std::uint8_t* __restrict cov, int stride, unsigned k,
                                                         int n)
{
    const __m256i kv = _mm256_set1_epi32(int(k));
    const SolidSteps s = solidSteps(src ? 0u : c);
    using F = CoveredSource;
    const bool full = k >= 256, whole = stride == 4;
    // Each kind of source, opacity and coverage stride its own loop.
#define AMBRELLIS_COVERED(from)                                                                                        \
    return full ? (whole ? coveredRunAvx2<from, true, 4>(d, src, s, cov, kv, n)                                        \
                         : coveredRunAvx2<from, true, 1>(d, src, s, cov, kv, n))                                       \
                : (whole ? coveredRunAvx2<from, false, 4>(d, src, s, cov, kv, n)                                       \
                         : coveredRunAvx2<from, false, 1>(d, src, s, cov, kv, n))
    if (src)
        AMBRELLIS_COVERED(F::pixels);
    if (s.spreads)
        AMBRELLIS_COVERED(F::spreadColor);
    AMBRELLIS_COVERED(F::color);
#undef AMBRELLIS_COVERED
}

std::atomic<bool> vectorRunsAllowed{true};

// Found when the program loads: asked for every run, a guarded local cost a call.
const bool cpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

inline bool hasAvx2() { return cpuHasAvx2 && vectorRunsAllowed.load(std::memory_order_relaxed); }
#endif

void blendRun(std::uint32_t* __restrict d, const std::uint32_t* __restrict s, int n)
{
#ifdef AMBRELLIS_AVX2_RUNS
    if (hasAvx2())
        return blendRunAvx2(d, s, n);
#endif
    blendRunBaseline(d, s, n);
}

void blendSolidRun(std::uint32_t* d, std::uint32_t c, int n)
{
#ifdef AMBRELLIS_AVX2_RUNS
    if (hasAvx2())
        return blendSolidRunAvx2(d, c, n);
#endif
    blendSolidRunBaseline(d, c, n);
}

void blendCoveredRun(std::uint32_t* __restrict d, const std::uint32_t* __restrict src, std::uint32_t c,
                     const std::uint8_t* __restrict cov, int stride, unsigned k, int n)
{
#ifdef AMBRELLIS_AVX2_RUNS
    if (hasAvx2())
        return blendCoveredRunAvx2(d, src, c, cov, stride, k, n);
#endif
    blendCoveredRunBaseline(d, src, c, cov, stride, k, n);
}

// Source over for one row: opaque runs are copied whole, clear runs skipped, and the
// rest blended, judged four pixels at a time.
void compositeRowBaseline(std::uint32_t* d, const std::uint32_t* s, int n)
{
    auto opaque4 = [&](int x) { return ((s[x] & s[x + 1] & s[x + 2] & s[x + 3]) >> 24) == 255; };
    auto clear4 = [&](int x) { return (s[x] | s[x + 1] | s[x + 2] | s[x + 3]) == 0; };
    int x = 0;
    while (x < n) {
        int e = x;
        while (e + 4 <= n && opaque4(e))
            e += 4;
        while (e < n && (s[e] >> 24) == 255)
            ++e;
        if (e > x) {
            std::memcpy(d + x, s + x, std::size_t(e - x) * sizeof(std::uint32_t));
            x = e;
            continue;
        }
        while (e + 4 <= n && clear4(e))
            e += 4;
        while (e < n && s[e] == 0)
            ++e;
        if (e > x) {
            x = e;
            continue;
        }
        e = std::min(n, x + 4);
        while (e + 4 <= n && !opaque4(e) && !clear4(e))
            e += 4;
        blendRun(d + x, s + x, e - x);
        x = e;
    }
}
#ifdef AMBRELLIS_AVX2_RUNS
// The same judged eight pixels at a time: a step wholly clear is skipped, one wholly
// opaque copied, any other blended as blendRunAvx2() blends it (which leaves clear
// pixels and replaces opaque ones exactly as skipping and copying do).
__attribute__((target("avx2"))) void compositeRowAvx2(std::uint32_t* __restrict d, const std::uint32_t* __restrict s,
                                                      int n)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        if (_mm256_testz_si256(sv, sv))
            continue;
        if (_mm256_testc_si256(sv, alpha)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
            continue;
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), over8(sv, dv));
    }
    if (i == n)
        return;
    // The last few pixels as one step of eight with the lanes past the row masked off
    // (nothing read or written there): a rim's runs are a few pixels each, and judged
    // pixel by pixel they cost more than the steps of eight.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(s + i), lanes);
    if (_mm256_testz_si256(sv, sv))
        return;
    const __m256i dv = _mm256_maskload_epi32(reinterpret_cast<const int*>(d + i), lanes);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(d + i), lanes, over8(sv, dv));
}
#endif

void compositeRow(std::uint32_t* d, const std::uint32_t* s, int n)
{
#ifdef AMBRELLIS_AVX2_RUNS
    if (hasAvx2())
        return compositeRowAvx2(d, s, n);
#endif
    compositeRowBaseline(d, s, n);
}
} // namespace

void keepWhereMasked(QImage& content, const QImage& mask, QPoint origin)
{
    if (content.format() != QImage::Format_ARGB32_Premultiplied)
        content = content.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage m = mask.format() == QImage::Format_ARGB32_Premultiplied ? mask
                     : mask.format() == QImage::Format_Alpha8
                         ? colorized(mask, Color::white(1))
                         : mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = content.width(), h = content.height(), mw = m.width(), mh = m.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(content.scanLine(y));
        const int my = y - origin.y();
        if (my < 0 || my >= mh) {
            std::fill(row, row + w, 0u);
            continue;
        }
        const auto* mrow = reinterpret_cast<const std::uint32_t*>(m.constScanLine(my));
        for (int x = 0; x < w; ++x) {
            const int mx = x - origin.x();
            const unsigned a = (mx < 0 || mx >= mw) ? 0 : (mrow[mx] >> 24);
            row[x] = a == 255 ? row[x] : scalePixel(row[x], a + (a >> 7));
        }
    }
}

void recolor(QImage& image, const Color& color)
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t c = qPremultiply(color.toQColor().rgba());
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = row[x] >> 24;
            row[x] = a == 0 ? 0u : scalePixel(c, a + (a >> 7));
        }
    }
}

QImage alphaChannel(const QImage& image)
{
    QImage out(image.size(), QImage::Format_Alpha8);
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint8_t* d = out.scanLine(y);
        for (int x = 0; x < w; ++x)
            d[x] = std::uint8_t(s[x] >> 24);
    }
    return out;
}

QImage colorized(const QImage& alpha, const Color& color)
{
    QImage out(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const std::uint32_t c = qPremultiply(color.toQColor().rgba());
    const int w = alpha.width(), h = alpha.height();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = alpha.constScanLine(y);
        auto* d = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned a = s[x];
            d[x] = a == 0 ? 0u : scalePixel(c, a + (a >> 7));
        }
    }
    return out;
}

namespace {
struct Told {
    const QPainter* painter = nullptr;
    QRect device;
};
thread_local Told told;

// The device pixels the painter may draw on: its image, cut by a clip that is one
// axis-aligned rectangle. False for any other clip.
bool drawableRect(const QPainter& painter, const QImage& target, QRect* out)
{
    QRect r = target.rect();
    if (painter.hasClipping()) {
        // A clip told in device pixels holds under any transform (a turning hub).
        if (told.painter == &painter) {
            *out = r.intersected(told.device);
            return true;
        }
        if (painter.transform().type() > QTransform::TxScale)
            return false;
        const QRegion clip = painter.transform().map(painter.clipRegion());
        if (clip.rectCount() != 1)
            return false;
        // The region is kept in whole points: a clip on odd device pixels (at scale 2)
        // comes back exactly only from the bounding rectangle.
        const QRectF exact = painter.transform().mapRect(painter.clipBoundingRect());
        auto whole = [](double v, int& rounded) {
            rounded = int(std::lround(v));
            return std::abs(v - rounded) < 1e-4;
        };
        int x0, y0, x1, y1;
        if (whole(exact.left(), x0) && whole(exact.top(), y0) && whole(exact.right(), x1) && whole(exact.bottom(), y1))
            r = r.intersected(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)));
        else
            r = r.intersected(clip.boundingRect());
    }
    *out = r;
    return true;
}
} // namespace

KnownRectClip::KnownRectClip(const QPainter* painter, std::optional<QRect> device)
    : painter_(told.painter), device_(told.device)
{
    if (device)
        told = {painter, *device};
    else if (told.painter == painter)
        told = {};
}

KnownRectClip::~KnownRectClip() { told = {painter_, device_}; }

std::optional<QRect> KnownRectClip::of(const QPainter& painter)
{
    if (told.painter != &painter)
        return std::nullopt;
    return told.device;
}

std::optional<QRect> exactRectClip(const QPainter& painter)
{
    if (!painter.hasClipping() || !painter.device())
        return std::nullopt;
    const QRegion clip = painter.transform().map(painter.clipRegion());
    if (clip.rectCount() != 1 || painter.transform().type() > QTransform::TxScale)
        return std::nullopt;
    const QRectF exact = painter.transform().mapRect(painter.clipBoundingRect());
    auto whole = [](double v, int& rounded) {
        rounded = int(std::lround(v));
        return std::abs(v - rounded) < 1e-4;
    };
    int x0, y0, x1, y1;
    if (!whole(exact.left(), x0) || !whole(exact.top(), y0) || !whole(exact.right(), x1) || !whole(exact.bottom(), y1))
        return std::nullopt;
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

std::vector<RowSpan> paintedSpans(const QImage& img)
{
    std::vector<RowSpan> out(std::size_t(std::max(0, img.height())));
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        return std::vector<RowSpan>(out.size(), RowSpan{0, img.width()});
    // Clear pixels are passed over eight at a time (a wedge's layer is mostly clear
    // beside it).
    auto clear8 = [](const std::uint32_t* p) { return (p[0] | p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0; };
    for (int y = 0; y < img.height(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
        int b = 0, e = img.width();
        while (b + 8 <= e && clear8(s + b))
            b += 8;
        while (b < e && s[b] == 0)
            ++b;
        while (e - 8 >= b && clear8(s + e - 8))
            e -= 8;
        while (e > b && s[e - 1] == 0)
            --e;
        out[std::size_t(y)] = {b, e};
    }
    return out;
}

std::shared_ptr<const RowRuns> paintedRuns(const QImage& coverage, const std::vector<RowSpan>& spans, int gap)
{
    const int h = coverage.height(), w = coverage.width();
    if (coverage.format() != QImage::Format_Alpha8 || spans.size() != std::size_t(h) || gap < 8)
        return nullptr;
    auto out = std::make_shared<RowRuns>();
    out->at.reserve(std::size_t(h) + 1);
    bool splits = false;
    for (int y = 0; y < h; ++y) {
        out->at.push_back(std::uint32_t(out->runs.size()));
        const std::uint8_t* row = coverage.constScanLine(y);
        const int end = std::min(spans[std::size_t(y)].end, w);
        auto eight = [row](int x) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            return v;
        };
        auto skipClear = [&](int& x) {
            while (x + 8 <= end && eight(x) == 0)
                x += 8;
            while (x < end && row[x] == 0)
                ++x;
        };
        int x = std::max(spans[std::size_t(y)].begin, 0);
        skipClear(x);
        bool first = true;
        while (x < end) {
            // A run from the covered pixel at x to the last covered one before a clear
            // stretch of `gap` pixels or more (or the span's end).
            const int b = x;
            int last = x++;
            while (x < end && x - last <= gap) {
                if (x + 8 <= end) {
                    // Eight at a time: the last covered pixel among them, if any (a
                    // clear stretch within them is shorter than the gap).
                    if (const std::uint64_t v = eight(x))
                        last = x + (63 - __builtin_clzll(v)) / 8;
                    x += 8;
                    continue;
                }
                if (row[x] != 0)
                    last = x;
                ++x;
            }
            out->runs.push_back({b, last + 1});
            splits = splits || !first;
            first = false;
            skipClear(x);
        }
    }
    out->at.push_back(std::uint32_t(out->runs.size()));
    if (!splits)
        return nullptr;
    return out;
}

bool compositeOnto(QPainter& painter, const QImage& src, QPoint at, BlendMode mode, double opacity,
                   const std::vector<RowSpan>* spans)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image)
        return false;
    auto* dst = static_cast<QImage*>(dev);
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || src.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    QRect drawable;
    if (!drawableRect(painter, *dst, &drawable))
        return false;
    const unsigned k = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    const QRect area = QRect(at, src.size()).intersected(drawable);
    if (spans && int(spans->size()) != src.height())
        spans = nullptr;
    if (mode == BlendMode::normal) {
        const PictureRows rows = PictureRows::onto(painter, src, at, opacity, spans);
        for (int y = rows.area().top(); y <= rows.area().bottom(); ++y)
            rows.blendRow(y);
        return true;
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y));
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y - at.y()));
        int x0 = area.left(), x1 = area.right();
        if (spans) {
            const RowSpan& r = (*spans)[std::size_t(y - at.y())];
            x0 = std::max(x0, at.x() + r.begin);
            x1 = std::min(x1, at.x() + r.end - 1);
        }
        for (int x = x0; x <= x1; ++x) {
            std::uint32_t sp = s[x - at.x()];
            if (sp == 0)
                continue;
            if (k < 256)
                sp = scalePixel(sp, k);
            const std::uint32_t dp = d[x];
            if (mode == BlendMode::normal) {
                const unsigned sa = sp >> 24;
                d[x] = sa == 255 ? sp : sp + scalePixel(dp, 256 - (sa + (sa >> 7)));
                continue;
            }
            std::uint32_t out = 0;
            for (int c = 0; c < 32; c += 8) {
                const unsigned sc = (sp >> c) & 0xff, dc = (dp >> c) & 0xff;
                unsigned v = 0;
                switch (mode) {
                case BlendMode::plusLighter: v = std::min(255u, sc + dc); break;
                case BlendMode::screen: v = sc + dc - (sc * dc + 127) / 255; break;
                case BlendMode::normal: v = sc + dc * (255 - (sp >> 24)) / 255; break;
                }
                out |= std::uint32_t(v) << c;
            }
            d[x] = out;
        }
    }
    return true;
}

bool compositeCoverageOnto(QPainter& painter, const QImage& coverage, QPoint at, std::uint32_t color)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image || coverage.format() != QImage::Format_Alpha8
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() < 1)
        return false;
    auto* dst = static_cast<QImage*>(dev);
    QRect drawable;
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || !drawableRect(painter, *dst, &drawable))
        return false;
    const QRect area = QRect(at, coverage.size()).intersected(drawable);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint8_t* a = coverage.constScanLine(y - at.y()) + (area.left() - at.x());
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y)) + area.left();
        // Clear ends (a ring's blurred box is mostly clear) are passed over.
        int b = 0, e = area.width();
        while (b < e && a[b] == 0)
            ++b;
        while (e > b && a[e - 1] == 0)
            --e;
        if (e > b)
            blendCoveredRun(d + b, nullptr, color, a + b, 1, 256, e - b);
    }
    return true;
}

bool compositeTransformed(QPainter& painter, const QImage& src, const QTransform& toDevice, double opacity)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || !toDevice.isInvertible())
        return false;
    auto* dst = static_cast<QImage*>(dev);
    QRect drawable;
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || src.format() != QImage::Format_ARGB32_Premultiplied
        || toDevice.type() > QTransform::TxRotate || !drawableRect(painter, *dst, &drawable))
        return false;
    const unsigned k = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    if (k == 0 || src.isNull())
        return true;
    const QRect area = toDevice.mapRect(QRectF(0, 0, src.width(), src.height())).toAlignedRect().intersected(drawable);
    const QTransform inv = toDevice.inverted();
    const int w = src.width(), h = src.height();
    const std::uint32_t* bits = reinterpret_cast<const std::uint32_t*>(src.constBits());
    const qsizetype stride = src.bytesPerLine() / 4;
    auto texel = [&](int x, int y) -> std::uint32_t {
        return x < 0 || y < 0 || x >= w || y >= h ? 0u : bits[y * stride + x];
    };
    // Two channels at a time, weights summing to 256.
    auto lerp = [](std::uint32_t x, unsigned a, std::uint32_t y, unsigned b) {
        std::uint32_t t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
        t = (t >> 8) & 0xff00ffu;
        x = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
        return (x & 0xff00ff00u) | t;
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y));
        // Pixel centres mapped back into the source, where texel centres sit at +0.5;
        // stepped along the row in 16.16 fixed point.
        const QPointF left = inv.map(QPointF(area.left() + 0.5, y + 0.5)) - QPointF(0.5, 0.5);
        const QPointF step = inv.map(QPointF(area.left() + 1.5, y + 0.5)) - QPointF(0.5, 0.5) - left;
        qint64 fxp = qint64(std::floor(left.x() * 65536)), fyp = qint64(std::floor(left.y() * 65536));
        const qint64 dx = qint64(std::lround(step.x() * 65536)), dy = qint64(std::lround(step.y() * 65536));
        for (int x = area.left(); x <= area.right(); ++x, fxp += dx, fyp += dy) {
            const qint64 x0 = fxp >> 16, y0 = fyp >> 16;
            if (x0 < -1 || y0 < -1 || x0 >= w || y0 >= h)
                continue;
            const unsigned fx = unsigned((fxp >> 8) & 0xff), fy = unsigned((fyp >> 8) & 0xff);
            std::uint32_t a, b, c, e;
            if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
                const std::uint32_t* row = bits + y0 * stride + x0;
                a = row[0];
                b = row[1];
                c = row[stride];
                e = row[stride + 1];
            } else {
                a = texel(int(x0), int(y0));
                b = texel(int(x0) + 1, int(y0));
                c = texel(int(x0), int(y0) + 1);
                e = texel(int(x0) + 1, int(y0) + 1);
            }
            if ((a | b | c | e) == 0)
                continue;
            std::uint32_t sp = lerp(lerp(a, 256 - fx, b, fx), 256 - fy, lerp(c, 256 - fx, e, fx), fy);
            if (k < 256)
                sp = scalePixel(sp, k);
            const unsigned sa = sp >> 24;
            if (sa == 0)
                continue;
            d[x] = sa == 255 ? sp : sp + scalePixel(d[x], 256 - (sa + (sa >> 7)));
        }
    }
    return true;
}

namespace {
constexpr int kLutSteps = 512;

std::vector<std::uint32_t> rampOf(std::vector<GradientStop> stops)
{
    std::stable_sort(stops.begin(), stops.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; });
    std::vector<std::uint32_t> lut(kLutSteps + 1, 0);
    if (stops.empty())
        return lut;
    for (int i = 0; i <= kLutSteps; ++i) {
        const double t = double(i) / kLutSteps;
        Color c = stops.front().color;
        if (t > stops.front().location) {
            c = stops.back().color;
            // The first stop at or past t ends the segment t lies in; at an equal
            // location the later stop wins, which makes a hard edge.
            for (std::size_t j = 1; j < stops.size(); ++j) {
                if (t <= stops[j].location) {
                    const double span = stops[j].location - stops[j - 1].location;
                    const double f = span > 0 ? std::clamp((t - stops[j - 1].location) / span, 0.0, 1.0) : 1;
                    c = Color::mix(stops[j - 1].color, stops[j].color, f);
                    break;
                }
            }
        }
        auto byte = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        const double a = std::clamp(c.alpha, 0.0, 1.0);
        lut[std::size_t(i)] = (byte(a) << 24) | (byte(c.red * a) << 16) | (byte(c.green * a) << 8) | byte(c.blue * a);
    }
    return lut;
}

// A wheel draws the same few gradients on every wedge: each ramp is made once. A rim's
// gradient carries its wedge's tint, so a wheel of 25 wedges draws more than 25 ramps
// a frame: kept any fewer, each frame would make them all again.
std::shared_ptr<const std::vector<std::uint32_t>> keptRamp(const std::vector<GradientStop>& stops)
{
    struct Kept {
        std::vector<GradientStop> stops;
        std::shared_ptr<const std::vector<std::uint32_t>> ramp;
    };
    constexpr std::size_t kKept = 64;
    thread_local std::vector<Kept> kept; // the most recently drawn last
    for (std::size_t i = kept.size(); i-- > 0;)
        if (kept[i].stops == stops) {
            std::rotate(kept.begin() + std::ptrdiff_t(i), kept.begin() + std::ptrdiff_t(i) + 1, kept.end());
            return kept.back().ramp;
        }
    if (kept.size() >= kKept)
        kept.erase(kept.begin());
    kept.push_back({stops, std::make_shared<const std::vector<std::uint32_t>>(rampOf(stops))});
    return kept.back().ramp;
}
} // namespace

PaintSampler::PaintSampler(const Paint& paint, const Rect& r)
{
    auto unitPt = [&](UnitPoint u, double& x, double& y) {
        x = r.minX() + u.x * r.width();
        y = r.minY() + u.y * r.height();
    };
    if (const auto* c = std::get_if<Color>(&paint)) {
        color_ = qPremultiply(c->toQColor().rgba());
        return;
    }
    solid_ = false;
    if (const auto* g = std::get_if<LinearGradient>(&paint)) {
        kind_ = Kind::linear;
        lut_ = keptRamp(g->stops);
        ramp_ = lut_->data();
        double ex, ey;
        unitPt(g->start, ax, ay);
        unitPt(g->end, ex, ey);
        const double len2 = (ex - ax) * (ex - ax) + (ey - ay) * (ey - ay);
        bx = len2 > 0 ? (ex - ax) / len2 : 0;
        by = len2 > 0 ? (ey - ay) / len2 : 0;
    } else if (const auto* rg = std::get_if<RadialGradient>(&paint)) {
        kind_ = Kind::radial;
        lut_ = keptRamp(rg->stops);
        ramp_ = lut_->data();
        unitPt(rg->center, ax, ay);
        r0 = std::max(0.0, rg->startRadius);
        r1 = std::max(rg->endRadius, r0);
    } else {
        const auto& ag = std::get<AngularGradient>(paint);
        kind_ = Kind::angular;
        lut_ = keptRamp(ag.stops);
        ramp_ = lut_->data();
        unitPt(ag.center, ax, ay);
        start = ag.startAngle;
    }
}

namespace {
// atan2 to within about 1e-5 radians, far finer than a ramp step (2 pi / 512), at a
// fraction of the library's cost: angular gradients sample it for every pixel.
double fastAtan2(double y, double x)
{
    const double ax = std::abs(x), ay = std::abs(y);
    const double hi = std::max(ax, ay);
    if (!(hi > 0))
        return 0;
    const double a = std::min(ax, ay) / hi;
    const double s = a * a;
    double r = ((-0.0464964749 * s + 0.15931422) * s - 0.327622764) * s * a + a;
    if (ay > ax)
        r = 1.5707963267948966 - r;
    if (x < 0)
        r = 3.141592653589793 - r;
    return y < 0 ? -r : r;
}
} // namespace

std::uint32_t PaintSampler::lookup(double t) const
{
    if (!(t > 0))
        return ramp_[0];
    if (t >= 1)
        return ramp_[kLutSteps];
    return ramp_[std::size_t(t * kLutSteps + 0.5)];
}

std::uint32_t PaintSampler::at(double x, double y) const
{
    switch (kind_) {
    case Kind::solid: return color_;
    case Kind::linear: return lookup((x - ax) * bx + (y - ay) * by);
    case Kind::radial: {
        const double d = std::sqrt((x - ax) * (x - ax) + (y - ay) * (y - ay));
        const double span = r1 - r0;
        return lookup(span > 0 ? (d - r0) / span : (d >= r1 ? 1.0 : 0.0));
    }
    case Kind::angular: {
        // Clockwise on screen: y grows downwards, so atan2 already turns that way.
        constexpr double twoPi = 6.283185307179586;
        double a = fastAtan2(y - ay, x - ax) - start;
        // The remainder within two turns either way is one exact step (its operands are
        // within a factor of two: Sterbenz), the library's fmod's bits at a fraction of
        // its cost; the sampler asks for every pixel.
        if (a >= twoPi && a < 2 * twoPi)
            a -= twoPi;
        else if (a <= -twoPi && a > -2 * twoPi)
            a += twoPi;
        else if (!(std::abs(a) < twoPi))
            a = std::fmod(a, twoPi);
        if (a < 0)
            a += twoPi;
        return lookup(a / twoPi);
    }
    }
    return 0;
}

bool PaintSampler::samplesAs(const PaintSampler& o) const
{
    if (kind_ != o.kind_ || solid_ != o.solid_ || color_ != o.color_)
        return false;
    if (kind_ == Kind::solid)
        return true;
    for (auto [a, b] :
         {std::pair{ax, o.ax}, {ay, o.ay}, {bx, o.bx}, {by, o.by}, {r0, o.r0}, {r1, o.r1}, {start, o.start}})
        if (std::memcmp(&a, &b, sizeof a) != 0)
            return false;
    return ramp_ == o.ramp_ || std::memcmp(ramp_, o.ramp_, (kLutSteps + 1) * sizeof(std::uint32_t)) == 0;
}

void PaintSampler::row(std::uint32_t* out, QPointF left, QPointF step, int first, int n) const
{
    if (kind_ == Kind::solid) {
        std::fill_n(out, n, color_);
        return;
    }
    if (kind_ != Kind::linear) {
        for (int i = 0; i < n; ++i)
            out[i] = at(left.x() + step.x() * (first + i), left.y() + step.y() * (first + i));
        return;
    }
    // The rims' gradient: at() and lookup() as they are, for each pixel.
    const double lx = left.x(), ly = left.y(), sx = step.x(), sy = step.y();
    for (int i = 0; i < n; ++i) {
        const int j = first + i;
        const double x = lx + sx * j, y = ly + sy * j;
        const double t = (x - ax) * bx + (y - ay) * by;
        out[i] = !(t > 0) ? ramp_[0] : t >= 1 ? ramp_[kLutSteps] : ramp_[std::size_t(t * kLutSteps + 0.5)];
    }
}

namespace {
// The coverage pixels are kept per thread, as large as the largest shape drawn.
std::vector<std::uint32_t>& coverageStore()
{
    thread_local std::vector<std::uint32_t> store;
    return store;
}
} // namespace

namespace {
// The last turned picture's coverage, padded, and the span each of its rows covers: a
// kept picture is turned again every tick while only its turn, scale and opacity
// change. Its key changes with any write to the picture.
struct CoveragePlane {
    qint64 key = 0;
    std::vector<std::uint8_t> plane;
    std::vector<RowSpan> covered;
    std::vector<QPointF> hull; // coveredHull(covered)
};
CoveragePlane& coveragePlane()
{
    thread_local CoveragePlane kept;
    return kept;
}
} // namespace

void releaseShapeScratch()
{
    std::vector<std::uint32_t>().swap(coverageStore());
    coveragePlane() = CoveragePlane();
}

namespace {
bool drawShapeFastWithin(QPainter& p, const QPainterPath& path, const QPen* pen, const Paint& paint, const Rect& frame,
                         const std::vector<QRect>* only, const QRect* within);
} // namespace

bool drawShapeFast(QPainter& p, const QPainterPath& path, const QPen* pen, const Paint& paint, const Rect& frame,
                   const std::vector<QRect>* only)
{
    return drawShapeFastWithin(p, path, pen, paint, frame, only, nullptr);
}

namespace {
// A fill of a path of straight edges through PolygonCoverage: each covered run of
// each row of `area` (within `only`'s parts when given) blended as the coverage
// picture's loop below blends it, so the bits are the same. False for a path with
// curves or few corners (Qt's own fill costs no more there).
bool drawPolygonFast(QPainter& p, QImage& dst, const QPainterPath& path, const Paint& paint, const Rect& frame,
                     const QRect& area, const std::vector<QRect>* only)
{
    constexpr int kFewestCorners = 16;
    if (path.elementCount() < kFewestCorners)
        return false;
    thread_local PolygonCoverage polygon;
    const QTransform t = p.transform();
    // Only the area's rows are drawn: a band cut to a small box (the ring's sheen)
    // costs the edges that cross them.
    if (!polygon.build(path, t, area.top(), area.bottom() + 1))
        return false;
    std::vector<QRect> parts;
    if (only) {
        for (const QRect& r : *only)
            if (const QRect part = r.intersected(area); !part.isEmpty())
                parts.push_back(part);
    } else {
        parts.push_back(area);
    }
    const PaintSampler sampler(paint, frame);
    const unsigned k = unsigned(std::lround(std::clamp(p.opacity(), 0.0, 1.0) * 256));
    const QTransform inv = t.inverted();
    thread_local std::vector<std::uint8_t> cov;
    thread_local std::vector<std::uint32_t> colours;
    for (const QRect& part : parts) {
        if (cov.size() < std::size_t(part.width()))
            cov.resize(std::size_t(part.width()));
        const int top = std::max(part.top(), polygon.top()), bottom = std::min(part.bottom() + 1, polygon.bottom());
        for (int y = top; y < bottom; ++y) {
            auto* d = reinterpret_cast<std::uint32_t*>(dst.scanLine(y));
            const int x0 = part.left();
            // As the coverage picture's loop samples: from the area's left edge.
            const QPointF left = inv.map(QPointF(area.x() + 0.5, y + 0.5));
            const QPointF step = inv.map(QPointF(area.x() + 1.5, y + 0.5)) - left;
            polygon.row(y, x0, part.right() + 1, cov.data(), [&](int b, int e) {
                const std::uint8_t* a = cov.data() + (b - x0);
                if (sampler.isSolid())
                    return blendCoveredRun(d + b, nullptr, sampler.solid(), a, 1, k, e - b);
                if (colours.size() < std::size_t(e - b))
                    colours.resize(std::size_t(e - b));
                for (int x = b; x < e; ++x) {
                    const int i = x - area.x();
                    colours[std::size_t(x - b)] = sampler.at(left.x() + step.x() * i, left.y() + step.y() * i);
                }
                blendCoveredRun(d + b, colours.data(), 0, a, 1, k, e - b);
            });
        }
    }
    return true;
}
} // namespace

namespace {
bool drawShapeFastWithin(QPainter& p, const QPainterPath& path, const QPen* pen, const Paint& paint, const Rect& frame,
                         const std::vector<QRect>* only, const QRect* within)
{
    QPaintDevice* dev = p.device();
    if (!dev || dev->devType() != QInternal::Image || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    auto* dst = static_cast<QImage*>(dev);
    QRect drawable;
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || !drawableRect(p, *dst, &drawable))
        return false;
    const QTransform t = p.transform();
    if (!t.isInvertible())
        return true;
    QRectF logical = path.controlPointRect();
    if (pen) {
        const double w = pen->widthF() * std::max(1.0, pen->miterLimit()) + 2;
        logical.adjust(-w, -w, w, w);
    }
    QRect area = t.mapRect(logical).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(drawable);
    if (within)
        area = area.intersected(*within);
    if (area.isEmpty())
        return true;
    if (only && !within) {
        // Parts that are a small share of a large area (a panel's border) are each
        // rasterised over themselves: a scratch as large as the area would cost more
        // to clear than the parts cost to draw.
        std::size_t partPixels = 0;
        for (const QRect& r : *only)
            partPixels += std::size_t(r.intersected(area).width()) * std::size_t(r.intersected(area).height());
        if (partPixels * 8 < std::size_t(area.width()) * std::size_t(area.height())
            && area.width() * area.height() > 65536) {
            for (const QRect& r : *only)
                if (const QRect part = r.intersected(area); !part.isEmpty())
                    drawShapeFastWithin(p, path, pen, paint, frame, nullptr, &part);
            return true;
        }
    }
    // An opaque colour at full opacity is what Qt's raster engine fills fastest itself
    // (whole spans are set, not blended): no coverage pass is needed.
    if (const auto* c = std::get_if<Color>(&paint); c && c->alpha >= 1 && p.opacity() >= 1 && !only && !within) {
        p.save();
        if (pen) {
            QPen solid = *pen;
            solid.setBrush(c->toQColor());
            p.setPen(solid);
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(c->toQColor());
        }
        p.setRenderHint(QPainter::Antialiasing);
        p.drawPath(path);
        p.restore();
        return true;
    }

    // A many-cornered outline of straight edges (the hub ring's bands) is covered by the
    // kit's own rasteriser, to Qt's levels, over the pixels it covers alone.
    if (!pen && drawPolygonFast(p, *dst, path, paint, frame, area, only))
        return true;

    // Coverage: an opaque white drawing, which Qt fills on its fast path. The pixels
    // are kept per thread; the image over them is exactly the area, so Qt rasterises
    // no more than that.
    std::vector<std::uint32_t>& store = coverageStore();
    const std::size_t pixels = std::size_t(area.width()) * std::size_t(area.height());
    if (store.size() < pixels)
        store.resize(pixels);
    // The parts of the area that are read, in its own pixels.
    std::vector<QRect> parts;
    if (only) {
        for (const QRect& r : *only)
            if (const QRect part = r.intersected(area).translated(-area.topLeft()); !part.isEmpty())
                parts.push_back(part);
    } else
        parts.push_back(QRect(QPoint(0, 0), area.size()));
    for (const QRect& part : parts)
        for (int y = part.top(); y <= part.bottom(); ++y)
            std::fill_n(store.data() + std::size_t(y) * std::size_t(area.width()) + part.left(), part.width(), 0u);
    QImage coverage(reinterpret_cast<uchar*>(store.data()), area.width(), area.height(), area.width() * 4,
                    QImage::Format_ARGB32_Premultiplied);
    {
        QPainter cp(&coverage);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setTransform(t * QTransform::fromTranslate(-area.x(), -area.y()));
        if (pen) {
            QPen white = *pen;
            white.setBrush(Qt::white);
            cp.setPen(white);
            cp.setBrush(Qt::NoBrush);
        } else {
            cp.setPen(Qt::NoPen);
            cp.setBrush(Qt::white);
        }
        cp.drawPath(path);
    }

    const PaintSampler sampler(paint, frame);
    const unsigned k = unsigned(std::lround(std::clamp(p.opacity(), 0.0, 1.0) * 256));
    const QTransform inv = t.inverted();
    for (const QRect& part : parts)
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const auto* cov = reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y));
            auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(area.y() + y)) + area.x();
            if (sampler.isSolid()) {
                blendCoveredRun(d + part.left(), nullptr, sampler.solid(),
                                reinterpret_cast<const std::uint8_t*>(cov + part.left()) + 3, 4, k, part.width());
                continue;
            }
            const QPointF left = inv.map(QPointF(area.x() + 0.5, area.y() + y + 0.5));
            const QPointF step = inv.map(QPointF(area.x() + 1.5, area.y() + y + 0.5)) - left;
            const int end = part.right() + 1;
            for (int x = part.left(); x < end; ++x) {
                // Most of a ring's or outline's box is uncovered: skip it four pixels at a time.
                while (x + 4 <= end && (cov[x] | cov[x + 1] | cov[x + 2] | cov[x + 3]) == 0)
                    x += 4;
                if (x >= end)
                    break;
                unsigned a = cov[x] >> 24;
                if (a == 0)
                    continue;
                a = (a + (a >> 7)) * k >> 8;
                std::uint32_t s =
                    sampler.isSolid() ? sampler.solid() : sampler.at(left.x() + step.x() * x, left.y() + step.y() * x);
                if (a < 256)
                    s = scalePixel(s, a);
                const unsigned sa = s >> 24;
                if (sa == 0)
                    continue;
                d[x] = sa == 255 ? s : s + scalePixel(d[x], 256 - (sa + (sa >> 7)));
            }
        }
    return true;
}
} // namespace

bool compositeTinted(QPainter& painter, const QImage& coverage, QPoint at, const PaintSampler& paint,
                     const QTransform& toUser, double opacity, const std::vector<RowSpan>* spans)
{
    const PictureRows rows = PictureRows::tinted(painter, coverage, at, paint, toUser, opacity, spans);
    if (!rows.isValid())
        return false;
    for (int y = rows.area().top(); y <= rows.area().bottom(); ++y)
        rows.blendRow(y);
    return true;
}

namespace {
// The convex hull, in the picture's own texels, of its covered texels grown by two
// every way: what a turn maps onto the device, so a picture turned tick after tick
// (the transform alone changing) works it out once.
std::vector<QPointF> coveredHull(const std::vector<RowSpan>& spans)
{
    std::vector<QPointF> points;
    points.reserve(spans.size() * 4);
    for (std::size_t y = 0; y < spans.size(); ++y) {
        const RowSpan& r = spans[y];
        if (r.end <= r.begin)
            continue;
        const double top = double(y) - 2, bottom = double(y) + 2;
        const double left = r.begin - 2, right = r.end + 1;
        points.insert(points.end(), {{left, top}, {right, top}, {left, bottom}, {right, bottom}});
    }
    std::sort(points.begin(), points.end(),
              [](const QPointF& a, const QPointF& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
    auto cross = [](const QPointF& o, const QPointF& a, const QPointF& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    // Monotone chain: the lower hull, then the upper.
    std::vector<QPointF> hull(points.size() * 2);
    std::size_t k = 0;
    for (const QPointF& pt : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pt) <= 0)
            --k;
        hull[k++] = pt;
    }
    for (std::size_t i = points.size(), lower = k + 1; i-- > 1;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0)
            --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k > 0 ? k - 1 : 0);
    return hull;
}

// Where, on each device row, a resampled picture may paint: the columns whose pixel
// centres map back within a texel of a covered texel. The covered texels' hull
// (coveredHull) is turned onto the device, and each row keeps the part of it the hull
// crosses, a pixel wider either side. A pixel outside samples four clear texels, so
// passing it over draws the same.
class TurnedHull {
public:
    TurnedHull(const std::vector<QPointF>& hull, const QTransform& toDevice)
    {
        corners_.reserve(hull.size());
        // Sample points sit at device pixel centres less half a texel: back onto the device.
        for (const QPointF& pt : hull)
            corners_.push_back(toDevice.map(pt + QPointF(0.5, 0.5)) - QPointF(0.5, 0.5));
    }
    bool isEmpty() const { return corners_.empty(); }
    // Per device row of [top, bottom], the least and greatest column where the hull's
    // edges cross it (a row it misses gets lo > hi): the columns worth visiting are
    // those, a pixel wider either side. Each edge visits only the rows it crosses.
    void rows(int top, int bottom, std::vector<double>& lo, std::vector<double>& hi) const
    {
        const std::size_t count = std::size_t(std::max(0, bottom - top + 1));
        lo.assign(count, std::numeric_limits<double>::infinity());
        hi.assign(count, -std::numeric_limits<double>::infinity());
        const std::size_t n = corners_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const QPointF& a = corners_[i];
            const QPointF& b = corners_[(i + 1) % n];
            const int from = std::max(top, int(std::ceil(std::min(a.y(), b.y()))));
            const int to = std::min(bottom, int(std::floor(std::max(a.y(), b.y()))));
            for (int y = from; y <= to; ++y) {
                double& l = lo[std::size_t(y - top)];
                double& h = hi[std::size_t(y - top)];
                if (a.y() == b.y()) {
                    l = std::min({l, a.x(), b.x()});
                    h = std::max({h, a.x(), b.x()});
                    continue;
                }
                const double x = a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y());
                l = std::min(l, x);
                h = std::max(h, x);
            }
        }
    }

private:
    std::vector<QPointF> corners_;
};
} // namespace

namespace {
QImage* plainTarget(const QPainter& painter, QRect* drawable)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image)
        return nullptr;
    auto* dst = static_cast<QImage*>(dev);
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || !drawableRect(painter, *dst, drawable))
        return nullptr;
    return dst;
}
} // namespace

bool PictureRows::canDraw(const QPainter& painter)
{
    QRect drawable;
    return painter.compositionMode() == QPainter::CompositionMode_SourceOver && plainTarget(painter, &drawable);
}

PictureRows PictureRows::onto(QPainter& painter, const QImage& src, QPoint at, double opacity,
                              const std::vector<RowSpan>* spans)
{
    PictureRows r;
    QRect drawable;
    QImage* dst = plainTarget(painter, &drawable);
    if (!dst || src.format() != QImage::Format_ARGB32_Premultiplied)
        return r;
    r.target_ = dst;
    r.targetBits_ = dst->bits();
    r.targetStride_ = dst->bytesPerLine();
    r.picture_ = src;
    r.pictureBits_ = src.constBits();
    r.pictureStride_ = src.bytesPerLine();
    r.at_ = at;
    r.k_ = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    r.area_ = QRect(at, src.size()).intersected(drawable);
    if (spans && int(spans->size()) == src.height())
        r.spans_ = spans;
    return r;
}

PictureRows PictureRows::tinted(QPainter& painter, const QImage& coverage, QPoint at, const PaintSampler& paint,
                                const QTransform& toUser, double opacity, const std::vector<RowSpan>* spans)
{
    PictureRows r;
    const bool a8 = coverage.format() == QImage::Format_Alpha8;
    QRect drawable;
    QImage* dst = plainTarget(painter, &drawable);
    if (!dst || (!a8 && coverage.format() != QImage::Format_ARGB32_Premultiplied))
        return r;
    r.target_ = dst;
    r.targetBits_ = dst->bits();
    r.targetStride_ = dst->bytesPerLine();
    r.tinted_ = true;
    r.picture_ = coverage;
    r.pictureBits_ = coverage.constBits();
    r.pictureStride_ = coverage.bytesPerLine();
    r.a8_ = a8;
    r.at_ = at;
    r.k_ = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    if (r.k_ == 0)
        return r;
    r.area_ = QRect(at, coverage.size()).intersected(drawable);
    r.paint_ = paint;
    r.solid_ = paint.isSolid(); // only ever set on tinted rows
    r.color_ = paint.solid();
    r.toUser_ = toUser;
    r.toUserScales_ = toUser.type() <= QTransform::TxScale;
    if (spans && int(spans->size()) == coverage.height())
        r.spans_ = spans;
    return r;
}

namespace {
// Calls `f` on the parts of the columns [a, b] outside [from, to) (all of them when
// that is empty).
template <class F>
void eachPartOutside(int a, int b, int from, int to, F&& f)
{
    if (from >= to || to <= a || from > b)
        return f(a, b);
    if (from > a)
        f(a, std::min(b, from - 1));
    if (to <= b)
        f(std::max(a, to), b);
}
} // namespace

void PictureRows::blendRow(int y) const { blendRowOutside(y, 0, 0); }

PictureRows::RowSamples PictureRows::samplesFrom(int y, int x0) const
{
    RowSamples g;
    g.origin = x0;
    // Under a scale at most, what QTransform::map() computes, without its call.
    const auto map = [this](double px, double py) {
        return toUserScales_ ? QPointF(toUser_.m11() * px + toUser_.dx(), toUser_.m22() * py + toUser_.dy())
                             : toUser_.map(QPointF(px, py));
    };
    g.left = map(x0 + 0.5, y + 0.5);
    g.step = map(x0 + 1.5, y + 0.5) - g.left;
    return g;
}

void PictureRows::blendRowOutside(int y, int from, int to) const
{
    if (y < area_.top() || y > area_.bottom())
        return;
    int x0 = area_.left(), x1 = area_.right();
    if (spans_) {
        const RowSpan& r = (*spans_)[std::size_t(y - at_.y())];
        x0 = std::max(x0, at_.x() + r.begin);
        x1 = std::min(x1, at_.x() + r.end - 1);
    }
    if (x1 < x0)
        return;
    auto* d = reinterpret_cast<std::uint32_t*>(targetBits_ + qptrdiff(y) * targetStride_);
    const uchar* line = pictureBits_ + qptrdiff(y - at_.y()) * pictureStride_;
    if (solid_ && !runs_ && from >= to) {
        // The most common row (a white or one-colour picture's whole span): straight to
        // the covered-run blend, as the general way below ends in it.
        const int stride = a8_ ? 1 : 4;
        const std::uint8_t* alpha = (a8_ ? line : line + 3) + qptrdiff(x0 - at_.x()) * stride;
        return blendCoveredRun(d + x0, nullptr, color_, alpha, stride, k_, x1 - x0 + 1);
    }
    const std::size_t row = std::size_t(y - at_.y());
    if (tintedRuns_) {
        // Tinted once: each run's pixels are a picture's, blended as compositeOnto() does.
        const TintedRuns& t = *tintedRuns_;
        auto packed = [&](std::uint32_t k, int start, int a, int b) {
            const std::uint32_t* px = t.pixels.data() + t.at[k] - start;
            eachPartOutside(a, b, from, to, [&](int c0, int c1) { compositeRow(d + c0, px + c0, c1 - c0 + 1); });
        };
        if (!runs_)
            return packed(std::uint32_t(row), x0, x0, x1);
        for (std::uint32_t i = runs_->at[row]; i < runs_->at[row + 1]; ++i) {
            const RowSpan& r = runs_->runs[i];
            const int a = std::max(x0, at_.x() + r.begin), b = std::min(x1, at_.x() + r.end - 1);
            if (a <= b)
                packed(i, a, a, b);
        }
        return;
    }
    // A gradient is sampled in steps from the span's first column whatever part of it
    // is blended, so the parts get the bits the whole span would.
    RowSamples g;
    g.origin = x0;
    if (tinted_ && !solid_)
        g = samplesFrom(y, x0);
    // One colour through coverage is blended straight from the coverage's alpha bytes.
    const bool solid = tinted_ && solid_;
    const int stride = a8_ ? 1 : 4;
    const std::uint8_t* alpha = (a8_ ? line : line + 3) - qptrdiff(at_.x()) * stride;
    auto columns = [&](int a, int b) {
        if (solid)
            return blendCoveredRun(d + a, nullptr, color_, alpha + qptrdiff(a) * stride, stride, k_, b - a + 1);
        blendColumns(d, line, a, b, g);
    };
    auto part = [&](int a, int b) { eachPartOutside(a, b, from, to, columns); };
    if (!runs_)
        return part(x0, x1);
    for (std::uint32_t i = runs_->at[row]; i < runs_->at[row + 1]; ++i) {
        const RowSpan& r = runs_->runs[i];
        const int a = std::max(x0, at_.x() + r.begin), b = std::min(x1, at_.x() + r.end - 1);
        if (a <= b)
            part(a, b);
    }
}

std::shared_ptr<const TintedRuns> PictureRows::tint() const
{
    if (!tintable())
        return nullptr;
    auto out = std::make_shared<TintedRuns>();
    out->size = picture_.size();
    const PaintSampler& paint = *paint_;
    // Each run's pixels as blendColumns() makes them before blending: the paint sampled
    // from the span's first column, scaled by the coverage (none left clear).
    auto add = [&](int y, int x0, int a, int b) {
        out->at.push_back(std::uint32_t(out->pixels.size()));
        if (b < a)
            return;
        const std::size_t base = out->pixels.size();
        const int n = b - a + 1;
        out->pixels.resize(base + std::size_t(n));
        std::uint32_t* px = out->pixels.data() + base;
        const RowSamples g = samplesFrom(y, x0);
        paint.row(px, g.left, g.step, a - x0, n);
        const std::uint8_t* c8 = pictureBits_ + qptrdiff(y - at_.y()) * pictureStride_ - at_.x();
        for (int i = 0; i < n; ++i) {
            const unsigned c = c8[a + i];
            const unsigned k = c + (c >> 7);
            px[i] = c == 0 ? 0 : k < 256 ? scalePixel(px[i], k) : px[i];
        }
    };
    for (int py = 0; py < picture_.height(); ++py) {
        const int y = at_.y() + py;
        int x0 = area_.left(), x1 = area_.right();
        if (spans_) {
            const RowSpan& r = (*spans_)[std::size_t(py)];
            x0 = std::max(x0, at_.x() + r.begin);
            x1 = std::min(x1, at_.x() + r.end - 1);
        }
        if (!runs_) {
            add(y, x0, x0, x1);
            continue;
        }
        for (std::uint32_t i = runs_->at[std::size_t(py)]; i < runs_->at[std::size_t(py) + 1]; ++i) {
            const RowSpan& r = runs_->runs[i];
            add(y, x0, std::max(x0, at_.x() + r.begin), std::min(x1, at_.x() + r.end - 1));
        }
    }
    return out;
}

void PictureRows::blendColumns(std::uint32_t* d, const uchar* line, int x0, int x1, const RowSamples& g) const
{
    const QPoint at = at_;
    const unsigned k = k_;
    if (!tinted_) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(line);
        if (k >= 256) {
            // Layers are mostly opaque or empty: opaque runs are copied whole.
            compositeRow(d + x0, s + (x0 - at.x()), x1 - x0 + 1);
            return;
        }
        for (int x = x0; x <= x1; ++x) {
            std::uint32_t sp = s[x - at.x()];
            if (sp == 0)
                continue;
            sp = scalePixel(sp, k);
            const unsigned sa = sp >> 24;
            d[x] = sa == 255 ? sp : sp + scalePixel(d[x], 256 - (sa + (sa >> 7)));
        }
        return;
    }
    const PaintSampler& paint = *paint_;
    const bool a8 = a8_;
    const auto* c = reinterpret_cast<const std::uint32_t*>(line) - at.x();
    const std::uint8_t* c8 = line - at.x();
    if (paint.isSolid()) {
        // The alpha byte of each coverage pixel (the highest of its four, little-endian).
        const std::uint8_t* alpha = a8 ? c8 + x0 : reinterpret_cast<const std::uint8_t*>(c + x0) + 3;
        blendCoveredRun(d + x0, nullptr, paint.solid(), alpha, a8 ? 1 : 4, k, x1 - x0 + 1);
        return;
    }
    // The paint sampled where there is coverage, then blended as a picture through it
    // (no coverage leaves the destination as it is, as skipping it does). A stroke's
    // picture is mostly clear inside its outline: only the covered runs are visited.
    thread_local std::vector<std::uint32_t> row;
    const QPointF left = g.left, step = g.step;
    const int origin = g.origin;
    const int n = x1 - x0 + 1;
    if (int(row.size()) < n)
        row.resize(std::size_t(n));
    auto alphaAt = [&](int x) -> unsigned { return a8 ? c8[x] : c[x] >> 24; };
    auto clear8 = [&](int x) {
        if (!a8)
            return ((c[x] | c[x + 1] | c[x + 2] | c[x + 3] | c[x + 4] | c[x + 5] | c[x + 6] | c[x + 7]) >> 24) == 0;
        std::uint64_t eight;
        std::memcpy(&eight, c8 + x, 8);
        return eight == 0;
    };
    int x = x0;
    while (x <= x1) {
        while (x + 8 <= x1 + 1 && clear8(x))
            x += 8;
        while (x <= x1 && alphaAt(x) == 0)
            ++x;
        const int b = x;
        // Eight covered bytes at a time through a covered run (no zero byte among them).
        auto covered8 = [&](int from) {
            std::uint64_t v;
            std::memcpy(&v, c8 + from, 8);
            return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0;
        };
        if (a8)
            while (x + 8 <= x1 + 1 && covered8(x))
                x += 8;
        while (x <= x1 && alphaAt(x) != 0)
            ++x;
        if (x == b)
            continue;
        paint.row(row.data(), left, step, b - origin, x - b);
        const std::uint8_t* alpha = a8 ? c8 + b : reinterpret_cast<const std::uint8_t*>(c + b) + 3;
        blendCoveredRun(d + b, row.data(), 0, alpha, a8 ? 1 : 4, k, x - b);
    }
}

namespace {
// A padded coverage plane as a turned picture samples it: `texels` is its first
// texel, rows `stride` apart, with a clear texel all round (and kTexelSlack bytes
// after the last row, so that four bytes may be read at any texel).
struct TurnedTexels {
    const std::uint8_t* texels;
    int stride, w, h;
};
constexpr std::size_t kTexelSlack = 4;

void sampleTurnedRowBaseline(std::uint8_t* cov, const TurnedTexels& t, qint64 fxp, qint64 fyp, qint64 dx, qint64 dy,
                             int n)
{
    const int pw = t.stride;
    for (int i = 0; i < n; ++i, fxp += dx, fyp += dy) {
        const int x0 = int(fxp >> 16), y0 = int(fyp >> 16);
        if (x0 < -1 || y0 < -1 || x0 >= t.w || y0 >= t.h) {
            cov[i] = 0;
            continue;
        }
        const std::uint8_t* p = t.texels + qptrdiff(y0) * pw + x0;
        const unsigned a = p[0], b = p[1], c = p[pw], e = p[pw + 1];
        const unsigned fx = unsigned((fxp >> 8) & 0xff), fy = unsigned((fyp >> 8) & 0xff);
        // Weights sum to 256 each way: the coverage in 0...255 × 65536.
        const unsigned top = a * (256 - fx) + b * fx, bottom = c * (256 - fx) + e * fx;
        cov[i] = std::uint8_t((top * (256 - fy) + bottom * fy) >> 16);
    }
}

#ifdef AMBRELLIS_AVX2_RUNS
// The same eight pixels at a time: the positions stepped in 32-bit lanes (the row's
// ends are checked to fit, so the lanes hold the 64-bit steps' values exactly), the
// four texels of each gathered as two pairs of bytes, and the same integer weights.
__attribute__((target("avx2"))) void sampleTurnedRowAvx2(std::uint8_t* cov, const TurnedTexels& t, qint64 fxp,
                                                         qint64 fyp, qint64 dx, qint64 dy, int n)
{
    constexpr qint64 kLimit = qint64(1) << 30;
    const qint64 endX = fxp + dx * (n - 1), endY = fyp + dy * (n - 1);
    if (n < 8 || std::max({std::abs(fxp), std::abs(fyp), std::abs(endX), std::abs(endY)}) >= kLimit
        || std::abs(dx) >= kLimit / 8 || std::abs(dy) >= kLimit / 8)
        return sampleTurnedRowBaseline(cov, t, fxp, fyp, dx, dy, n);
    const int pw = t.stride;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i fx = _mm256_add_epi32(_mm256_set1_epi32(int(fxp)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dx))));
    __m256i fy = _mm256_add_epi32(_mm256_set1_epi32(int(fyp)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dy))));
    const __m256i stepX = _mm256_set1_epi32(int(dx * 8)), stepY = _mm256_set1_epi32(int(dy * 8));
    const __m256i minusOne = _mm256_set1_epi32(-1), wv = _mm256_set1_epi32(t.w), hv = _mm256_set1_epi32(t.h);
    const __m256i strideV = _mm256_set1_epi32(pw), byte = _mm256_set1_epi32(0xff), full = _mm256_set1_epi32(256);
    const __m256i pack = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Gathered from the texel before the plane's first (the clear border's), so that
    // every index is at least zero.
    const int* base = reinterpret_cast<const int*>(t.texels - pw - 1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x0 = _mm256_srai_epi32(fx, 16), y0 = _mm256_srai_epi32(fy, 16);
        // Inside: x0 >= -1, y0 >= -1, x0 < w, y0 < h.
        const __m256i outside =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(minusOne, x0), _mm256_cmpgt_epi32(minusOne, y0)),
                            _mm256_or_si256(_mm256_cmpgt_epi32(x0, _mm256_sub_epi32(wv, _mm256_set1_epi32(1))),
                                            _mm256_cmpgt_epi32(y0, _mm256_sub_epi32(hv, _mm256_set1_epi32(1)))));
        const __m256i index = _mm256_andnot_si256(
            outside, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), strideV),
                                      _mm256_add_epi32(x0, _mm256_set1_epi32(1))));
        const __m256i upper = _mm256_i32gather_epi32(base, index, 1);
        const __m256i lower = _mm256_i32gather_epi32(base + 0, _mm256_add_epi32(index, strideV), 1);
        const __m256i a = _mm256_and_si256(upper, byte), b = _mm256_and_si256(_mm256_srli_epi32(upper, 8), byte);
        const __m256i c = _mm256_and_si256(lower, byte), e = _mm256_and_si256(_mm256_srli_epi32(lower, 8), byte);
        const __m256i wx = _mm256_and_si256(_mm256_srli_epi32(fx, 8), byte);
        const __m256i wy = _mm256_and_si256(_mm256_srli_epi32(fy, 8), byte);
        const __m256i ix = _mm256_sub_epi32(full, wx), iy = _mm256_sub_epi32(full, wy);
        const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(a, ix), _mm256_mullo_epi32(b, wx));
        const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(c, ix), _mm256_mullo_epi32(e, wx));
        __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, iy), _mm256_mullo_epi32(bottom, wy)), 16);
        v = _mm256_andnot_si256(outside, v);
        const __m256i words = _mm256_packus_epi32(v, v);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cov + i), _mm256_castsi256_si128(bytes));
        fx = _mm256_add_epi32(fx, stepX);
        fy = _mm256_add_epi32(fy, stepY);
    }
    sampleTurnedRowBaseline(cov + i, t, fxp + dx * i, fyp + dy * i, dx, dy, n - i);
}
#endif

void sampleTurnedRow(std::uint8_t* cov, const TurnedTexels& t, qint64 fxp, qint64 fyp, qint64 dx, qint64 dy, int n)
{
#ifdef AMBRELLIS_AVX2_RUNS
    if (hasAvx2())
        return sampleTurnedRowAvx2(cov, t, fxp, fyp, dx, dy, n);
#endif
    sampleTurnedRowBaseline(cov, t, fxp, fyp, dx, dy, n);
}
} // namespace

void setVectorRunsAllowed(bool allowed)
{
#ifdef AMBRELLIS_AVX2_RUNS
    vectorRunsAllowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

bool compositeTransformedTinted(QPainter& painter, const QImage& coverage, const QTransform& toDevice,
                                std::uint32_t color, double opacity)
{
    QPaintDevice* dev = painter.device();
    const bool a8 = coverage.format() == QImage::Format_Alpha8;
    if (!dev || dev->devType() != QInternal::Image || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || !toDevice.isInvertible() || (!a8 && coverage.format() != QImage::Format_ARGB32_Premultiplied))
        return false;
    auto* dst = static_cast<QImage*>(dev);
    QRect drawable;
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || toDevice.type() > QTransform::TxRotate
        || !drawableRect(painter, *dst, &drawable))
        return false;
    const unsigned k = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    if (k == 0 || coverage.isNull() || color == 0)
        return true;
    const QRect turned = toDevice.mapRect(QRectF(0, 0, coverage.width(), coverage.height())).toAlignedRect();
    const QRect area = turned.intersected(drawable);
    const QTransform inv = toDevice.inverted();
    // Sampled as coverage alone, with a clear border so that no texel needs a bounds test.
    const int w = coverage.width(), h = coverage.height();
    const int pw = w + 2;
    CoveragePlane& kept = coveragePlane();
    if (kept.key != coverage.cacheKey() || kept.covered.size() != std::size_t(h)
        || kept.plane.size() != std::size_t(pw) * std::size_t(h + 2) + kTexelSlack) {
        kept.key = coverage.cacheKey();
        kept.plane.assign(std::size_t(pw) * std::size_t(h + 2) + kTexelSlack, 0);
        kept.covered.assign(static_cast<std::size_t>(h), {});
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = kept.plane.data() + std::size_t(y + 1) * std::size_t(pw) + 1;
            if (a8) {
                std::memcpy(out, coverage.constScanLine(y), std::size_t(w));
            } else {
                const auto* in = reinterpret_cast<const std::uint32_t*>(coverage.constScanLine(y));
                for (int x = 0; x < w; ++x)
                    out[x] = std::uint8_t(in[x] >> 24);
            }
            int b = 0, e = w;
            while (b < e && out[b] == 0)
                ++b;
            while (e > b && out[e - 1] == 0)
                --e;
            kept.covered[std::size_t(y)] = {b, e};
        }
        kept.hull = coveredHull(kept.covered);
    }
    const std::vector<std::uint8_t>& plane = kept.plane;
    const TurnedHull hull(kept.hull, toDevice);
    if (hull.isEmpty())
        return true;
    const std::uint8_t* texels = plane.data() + pw + 1;
    std::vector<std::uint8_t> row(std::size_t(std::max(0, area.width())));
    thread_local std::vector<double> rowLo, rowHi;
    hull.rows(area.top(), area.bottom(), rowLo, rowHi);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const double lo = rowLo[std::size_t(y - area.top())], hi = rowHi[std::size_t(y - area.top())];
        if (!(lo <= hi))
            continue;
        const int first = std::max(area.left(), int(std::floor(lo)) - 1);
        const int last = std::min(area.right(), int(std::ceil(hi)) + 1);
        if (first > last)
            continue;
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y));
        // As compositeTransformed: pixel centres back in the source, in 16.16 fixed point,
        // stepped from the left edge of the whole turned picture, so that a row steps
        // alike however a clip cuts it (a damaged repaint lands on a full one's bits).
        const QPointF left = inv.map(QPointF(turned.left() + 0.5, y + 0.5)) - QPointF(0.5, 0.5);
        const QPointF step = inv.map(QPointF(turned.left() + 1.5, y + 0.5)) - QPointF(0.5, 0.5) - left;
        qint64 fxp = qint64(std::floor(left.x() * 65536)), fyp = qint64(std::floor(left.y() * 65536));
        const qint64 dx = qint64(std::lround(step.x() * 65536)), dy = qint64(std::lround(step.y() * 65536));
        fxp += dx * (first - turned.left());
        fyp += dy * (first - turned.left());
        // The coverage of the row first, then blended in one run (as a fill's coverage is).
        std::uint8_t* cov = row.data();
        sampleTurnedRow(cov, TurnedTexels{texels, pw, w, h}, fxp, fyp, dx, dy, last - first + 1);
        blendCoveredRun(d + first, nullptr, color, cov, 1, k, last - first + 1);
    }
    return true;
}

namespace {
// Washes laid over a run of pixels in turn, as fills of its whole rectangle would be.
void washRun(std::uint32_t* row, const std::vector<std::uint32_t>& washes, int n)
{
    for (const std::uint32_t c : washes) {
        if ((c >> 24) == 255)
            std::fill_n(row, n, c);
        else if (c != 0)
            blendSolidRun(row, c, n);
    }
}

// Whether masking can draw on the painter's device with this mask, and where.
QImage* maskedTarget(QPainter& painter, const QImage& mask, QRect* drawable)
{
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || (mask.format() != QImage::Format_ARGB32_Premultiplied && mask.format() != QImage::Format_Alpha8))
        return nullptr;
    auto* dst = static_cast<QImage*>(dev);
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || !drawableRect(painter, *dst, drawable))
        return nullptr;
    return dst;
}

// The alpha bytes of a mask's row from column x (mask coordinates).
const std::uint8_t* maskAlpha(const QImage& mask, int y, int x)
{
    const std::uint8_t* line = mask.constScanLine(y);
    return mask.format() == QImage::Format_Alpha8 ? line + x : line + std::size_t(x) * 4 + 3;
}
} // namespace

bool compositeMasked(QPainter& painter, const QImage& src, QPoint at, const QImage& mask, QPoint maskAt, double opacity,
                     const std::vector<std::uint32_t>* washes)
{
    QRect drawable;
    QImage* dst = maskedTarget(painter, mask, &drawable);
    if (!dst || src.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const bool a8 = mask.format() == QImage::Format_Alpha8;
    const unsigned k = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    const QRect area = QRect(at, src.size()).intersected(QRect(maskAt, mask.size())).intersected(drawable);
    if (area.isEmpty() || k == 0)
        return true;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* d = reinterpret_cast<std::uint32_t*>(dst->scanLine(y));
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y - at.y())) - at.x();
        const int x = area.left();
        const std::uint8_t* alpha = maskAlpha(mask, y - maskAt.y(), x - maskAt.x());
        const std::uint32_t* from = s + x;
        if (washes && !washes->empty()) {
            thread_local std::vector<std::uint32_t> row;
            if (int(row.size()) < area.width())
                row.resize(std::size_t(area.width()));
            std::memcpy(row.data(), from, std::size_t(area.width()) * sizeof(std::uint32_t));
            washRun(row.data(), *washes, area.width());
            from = row.data();
        }
        blendCoveredRun(d + x, from, 0, alpha, a8 ? 1 : 4, k, area.width());
    }
    return true;
}

MaskedRows::MaskedRows(QPainter& painter, const QImage& mask, QPoint maskAt, double opacity,
                       const std::vector<std::uint32_t>* washes)
{
    QRect drawable;
    target_ = maskedTarget(painter, mask, &drawable);
    if (!target_)
        return;
    mask_ = &mask;
    maskAt_ = maskAt;
    k_ = unsigned(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    washes_ = washes && !washes->empty() ? washes : nullptr;
    if (k_ > 0)
        area_ = QRect(maskAt, mask.size()).intersected(drawable);
}

void MaskedRows::blend(int x, int y, std::uint32_t* src, int n) const
{
    if (n <= 0)
        return;
    Q_ASSERT(area_.contains(QRect(x, y, n, 1)));
    wash(src, n);
    blendWashed(x, y, src, n);
}

void MaskedRows::wash(std::uint32_t* src, int n) const
{
    if (washes_ && n > 0)
        washRun(src, *washes_, n);
}

void MaskedRows::blendWashed(int x, int y, const std::uint32_t* src, int n) const
{
    if (n <= 0)
        return;
    Q_ASSERT(area_.contains(QRect(x, y, n, 1)));
    auto* d = reinterpret_cast<std::uint32_t*>(target_->scanLine(y)) + x;
    blendCoveredRun(d, src, 0, maskAlpha(*mask_, y - maskAt_.y(), x - maskAt_.x()),
                    mask_->format() == QImage::Format_Alpha8 ? 1 : 4, k_, n);
}

bool fillRectFast(QPainter& p, const Rect& frame, const Color& color)
{
    QPaintDevice* dev = p.device();
    if (!dev || dev->devType() != QInternal::Image || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    auto* dst = static_cast<QImage*>(dev);
    QRect drawable;
    const QTransform t = p.transform();
    if (dst->format() != QImage::Format_ARGB32_Premultiplied || t.type() > QTransform::TxScale || t.m11() <= 0
        || t.m22() <= 0 || !drawableRect(p, *dst, &drawable))
        return false;
    const QRectF d = t.mapRect(frame.toQRectF());
    int e[4];
    const double v[4] = {d.left(), d.top(), d.right(), d.bottom()};
    for (int i = 0; i < 4; ++i) {
        e[i] = int(std::lround(v[i]));
        if (std::abs(v[i] - e[i]) > 1e-4)
            return false; // edges between pixels need coverage
    }
    const QRect area = QRect(QPoint(e[0], e[1]), QPoint(e[2] - 1, e[3] - 1)).intersected(drawable);
    const unsigned k = unsigned(std::lround(std::clamp(p.opacity(), 0.0, 1.0) * 256));
    std::uint32_t c = qPremultiply(color.toQColor().rgba());
    if (k < 256)
        c = scalePixel(c, k);
    if (area.isEmpty() || c == 0)
        return true;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(dst->scanLine(y)) + area.left();
        if ((c >> 24) == 255)
            std::fill_n(row, area.width(), c);
        else
            blendSolidRun(row, c, area.width());
    }
    return true;
}

} // namespace ambrellis::kit
