#include "vector_math.h"

#include "guard_bounds.h"
#include "lane_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX and AVX-512 forms are compiled for those instruction sets function
// by function (target attributes) and run only where the processor has them.
#define MURMEX_X86_WIDE 1
// GCC 12 takes the deliberately undefined registers of its AVX-512 header
// for uninitialised ones (a known false alarm inside the header).
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#define MURMEX_AVX __attribute__((target("avx")))
#define MURMEX_AVX512 __attribute__((target("avx512f")))
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(MURMEX_HAVE_SLEEF) && (defined(MURMEX_X86_WIDE) || defined(__aarch64__))
#define MURMEX_SLEEF 1
#if defined(__aarch64__)
#include <arm_neon.h>
#endif
#include <sleef.h>
#endif

#if defined(MURMEX_SLEEF) && defined(MURMEX_X86_WIDE)
// sleef.h declares its 512-bit entry points only where the whole file is
// built for AVX-512, so the one used here (SLEEF's dispatcher, which picks
// the best code of that width the processor has) is declared as the header
// would, with the instruction set on for the declaration alone.
extern "C" __attribute__((const)) MURMEX_AVX512 __m512d Sleef_log2d8_u35(__m512d);
#endif

namespace murmex {

namespace {

using Complex = std::complex<float>;

float scalar_exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

float scalar_log10(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }

float scalar_pow(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

float hypot_of(Complex v) { return std::hypotf(v.real(), v.imag()); }

[[maybe_unused]] const float* floats(std::span<const Complex> values) {
    return reinterpret_cast<const float*>(values.data());
}
[[maybe_unused]] float* floats(std::span<Complex> values) { return reinterpret_cast<float*>(values.data()); }

VectorWidth detected_width() {
#if defined(MURMEX_X86_WIDE)
    if (__builtin_cpu_supports("avx512f")) return VectorWidth::avx512;
    if (__builtin_cpu_supports("avx")) return VectorWidth::avx;
#endif
#if defined(__SSE2__)
    return VectorWidth::sse2;
#elif defined(__aarch64__)
    return VectorWidth::neon;
#else
    return VectorWidth::one_lane;
#endif
}

constexpr std::array kAllWidths = {VectorWidth::one_lane, VectorWidth::sse2, VectorWidth::avx, VectorWidth::avx512};

// A caller's width, no wider than the processor runs.
VectorWidth runnable(VectorWidth asked) { return std::min(asked, widest_width()); }

// The lane kernels a width runs, widest first: its own, then (for a width
// wider than 128 bits) the 128-bit ones for a rest too short for it; none
// at one lane.
std::span<const LaneKernels* const> lane_kernels(VectorWidth width) {
#if defined(__x86_64__)
    static constexpr const LaneKernels* kTables[] = {&kAvx512Kernels, &kSse2Kernels, &kAvxKernels, &kSse2Kernels};
    const std::span<const LaneKernels* const> tables(kTables);
    switch (runnable(width)) {
    case VectorWidth::avx512: return tables.subspan(0, 2);
    case VectorWidth::avx: return tables.subspan(2, 2);
    case VectorWidth::sse2: return tables.subspan(3, 1);
    case VectorWidth::one_lane: break;
    }
#elif defined(__aarch64__)
    static constexpr const LaneKernels* kTables[] = {&kNeonKernels};
    if (runnable(width) != VectorWidth::one_lane) return kTables;
#endif
    return {};
}

// ---- exp, log10 and pow ---------------------------------------------------

#if defined(MURMEX_SLEEF)

using guard::kBlock;
using guard::kExpBound;
using guard::kExpOffset;
using guard::kLog10Bound;
using guard::kLog10Of2;
using guard::kLog2OfE;

// A short last stretch of arguments, copied out and padded with arguments
// whose results are exact (e^0, log10 1, b^y for ln b = 0), so that the
// vector form can take it whole: one C library call costs about as much as
// a vector of results.
struct PaddedTail {
    static constexpr std::size_t kLength = 8;
    alignas(64) float floats[kLength];
    alignas(64) double doubles[kLength];
};

// The three functions as the guarded loops see them: `scalar` gives the C
// library's float for one element (AVX-512's value and bound are in its
// struct below), `in_lanes` the lane form of a table for the elements from
// 0 (lane_forms' guarded_groups), `tail` the kernel on a padded copy of
// elements from..from+count-1 (count at most PaddedTail::kLength).
struct ExpKernel {
    const float* arguments;
    float scalar(std::size_t i) const { return scalar_exp(arguments[i]); }
    std::size_t in_lanes(const LaneKernels& lanes, std::size_t count, float* out) const {
        return lanes.guarded_exp(arguments, count, out);
    }
    ExpKernel tail(std::size_t from, std::size_t count, PaddedTail& copy) const {
        std::fill_n(copy.floats, PaddedTail::kLength, 0.0f);
        std::copy_n(arguments + from, count, copy.floats);
        return {copy.floats};
    }
};
// log10 stores its float times `factor` (10 for decibels), the product
// formed in float after the rounding, in the pass that rounds it.
struct Log10Kernel {
    const float* arguments;
    float factor;
    float scalar(std::size_t i) const { return scalar_log10(arguments[i]); }
    std::size_t in_lanes(const LaneKernels& lanes, std::size_t count, float* out) const {
        return lanes.guarded_log10(arguments, factor, count, out);
    }
    Log10Kernel tail(std::size_t from, std::size_t count, PaddedTail& copy) const {
        std::fill_n(copy.floats, PaddedTail::kLength, 1.0f);
        std::copy_n(arguments + from, count, copy.floats);
        return {copy.floats, factor};
    }
};
struct PowKernel {
    const float* bases;
    const double* log_bases;
    float exponent;
    float scalar(std::size_t i) const { return scalar_pow(bases[i], exponent); }
    std::size_t in_lanes(const LaneKernels& lanes, std::size_t count, float* out) const {
        return lanes.guarded_pow(bases, log_bases, exponent, count, out);
    }
    PowKernel tail(std::size_t from, std::size_t count, PaddedTail& copy) const {
        std::fill_n(copy.floats, PaddedTail::kLength, 1.0f);
        std::fill_n(copy.doubles, PaddedTail::kLength, 0.0);
        std::copy_n(bases + from, count, copy.floats);
        std::copy_n(log_bases + from, count, copy.doubles);
        return {copy.floats, copy.doubles, exponent};
    }
};

#if defined(MURMEX_X86_WIDE)
// -- eight lanes (AVX-512)

// The float a kernel stores for its rounded result f: f, or log10's times
// its factor.
template <class Kernel>
float finished(const Kernel&, float f) {
    return f;
}
float finished(const Log10Kernel& kernel, float f) { return kernel.factor * f; }
template <class Kernel>
MURMEX_AVX512 __m256 finished(const Kernel&, __m256 f) {
    return f;
}
MURMEX_AVX512 __m256 finished(const Log10Kernel& kernel, __m256 f) {
    return _mm256_mul_ps(_mm256_set1_ps(kernel.factor), f);
}

// Out of the loop, for the rare group with a lane whose float is not
// settled: the settled lanes from d, the others from the C library. The
// group's arguments are still in place, as out has not been written yet.
template <class Kernel>
[[gnu::cold, gnu::noinline]] void store_recomputing(const Kernel& kernel, std::size_t i, const double* d,
                                                    unsigned settled, std::size_t lanes, float* out) {
    float values[8];
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        values[lane] = finished(kernel, (settled >> lane) & 1 ? static_cast<float>(d[lane]) : kernel.scalar(i + lane));
    }
    std::copy_n(values, lanes, out);
}

// 2^v in eight lanes, inline: v = n + f with n the nearest integer (|f| <=
// 1/2, exact), 2^f by a polynomial of degree 11 in Horner's form with fused
// steps, 2^n by VSCALEFPD (exact; infinite above the double range, zero or
// subnormal below it; zero for -infinity, NaN for NaN and +infinity). The
// polynomial is a Chebyshev fit of 2^f on [-1/2, 1/2], its coefficients
// rounded to double: within 0.1 ulp of 2^f, and the steps' roundings within
// 1.5 ulp more, well within the 3.5 ulp of SLEEF's exp2 that kExpOffset
// allows for, so the guard settles the same floats.
MURMEX_AVX512 __m512d exp2_of(__m512d given) {
    // Below -1100 every 2^v is zero after VSCALEFPD, -infinity (the gain
    // law's exponent at a reduction of 0 dB) included, which would otherwise
    // give NaN; MAXPD passes a NaN v on as it is.
    const __m512d v = _mm512_max_pd(_mm512_set1_pd(-1100.0), given);
    static constexpr double kTerms[] = {1.0,
                                        0.6931471805599453,
                                        0.24022650695910158,
                                        0.055504108664821625,
                                        0.009618129107587256,
                                        0.001333355814640647,
                                        0.00015403530463724353,
                                        1.5252733841556773e-05,
                                        1.3215432535912375e-06,
                                        1.0178057087733941e-07,
                                        7.074194297288521e-09,
                                        4.4558179083360645e-10};
    const __m512d n = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d f = _mm512_sub_pd(v, n);
    __m512d p = _mm512_set1_pd(kTerms[11]);
    for (int k = 10; k >= 0; --k) p = _mm512_fmadd_pd(p, f, _mm512_set1_pd(kTerms[k]));
    return _mm512_scalef_pd(p, n);
}

MURMEX_AVX512 __m512d exp_of(__m512d t) { return exp2_of(_mm512_mul_pd(t, _mm512_set1_pd(kLog2OfE))); }

struct Avx512 {
    static MURMEX_AVX512 __m512d widened(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static MURMEX_AVX512 __m512d argument(const ExpKernel& k, std::size_t i) { return widened(k.arguments + i); }
    static MURMEX_AVX512 __m512d value(const ExpKernel& k, std::size_t i) { return exp_of(widened(k.arguments + i)); }
    static MURMEX_AVX512 __m512d value(const Log10Kernel& k, std::size_t i) {
        return _mm512_mul_pd(Sleef_log2d8_u35(widened(k.arguments + i)), _mm512_set1_pd(kLog10Of2));
    }
    static MURMEX_AVX512 __m512d argument(const PowKernel& k, std::size_t i) {
        return _mm512_mul_pd(_mm512_loadu_pd(k.log_bases + i), _mm512_set1_pd(static_cast<double>(k.exponent)));
    }
    static MURMEX_AVX512 __m512d value(const PowKernel& k, std::size_t i) { return exp_of(argument(k, i)); }
};

// settled_lanes for eight lanes by the bits of d, for one bound B for all
// of them, given as reach = B 2^53 + 1 (in units of d's last place, as |d| <
// 2^53 of them, an upper bound on B |d| with the ulp of rounding). Rounding
// to float keeps the top 24 bits of d's significand; d and every double
// within the reach round to the same float when the 29 bits below lie
// farther than the reach from their midpoint 2^28 (the float rounding
// boundary: the floats themselves, at 0 and 2^29, are no boundary, and a
// binade's edge lies 2^27 ulps or more from the nearest boundary), and that
// float is a normal finite one when d's exponent lies from -126 to 126. A d
// of exponent field 0 (zero or subnormal) rounds to zero from anywhere
// within the reach; -infinity, log10 of a silent bin, is settled as above.
//
// The tests are range checks, each one unsigned comparison: the 29 bits lie
// farther than r from 2^28 when (bits - (2^28 - r)) > 2 r, and with the sign
// cleared the exponent lies from -126 to 126 (fields 1023 - 126 = 897 to
// 1149) when the bits lie in [897 2^52, 1150 2^52), and its field is 0 below
// 2^52.
struct Reach {
    __m512i from;   // 2^28 - r
    __m512i width;  // 2 r
};
MURMEX_AVX512 Reach reach_vectors(std::int64_t reach) {
    return {_mm512_set1_epi64((std::int64_t{1} << 28) - reach), _mm512_set1_epi64(2 * reach)};
}
MURMEX_AVX512 unsigned settled_lanes_by_bits(__m512d d, const Reach& reach) {
    constexpr std::int64_t kExponentUnit = std::int64_t{1} << 52;
    const __m512i bits = _mm512_castpd_si512(d);
    const __m512i magnitude = _mm512_and_si512(bits, _mm512_set1_epi64(std::numeric_limits<std::int64_t>::max()));
    const __m512i below = _mm512_and_si512(bits, _mm512_set1_epi64((std::int64_t{1} << 29) - 1));
    const __mmask8 clear = _mm512_cmpgt_epu64_mask(_mm512_sub_epi64(below, reach.from), reach.width);
    const __mmask8 normal = _mm512_cmplt_epu64_mask(_mm512_sub_epi64(magnitude, _mm512_set1_epi64(897 * kExponentUnit)),
                                                    _mm512_set1_epi64(253 * kExponentUnit));
    const __mmask8 tiny = _mm512_cmplt_epu64_mask(magnitude, _mm512_set1_epi64(kExponentUnit));
    const __mmask8 minus_infinite = _mm512_cmp_pd_mask(d, _mm512_set1_pd(-INFINITY), _CMP_EQ_OQ);
    return static_cast<unsigned>((normal & clear) | tiny | minus_infinite);
}

// The reach of settled_lanes_by_bits for a bound B. Beyond 2^27 ulps a
// binade's edge could come within it, so there it is 2^28, which settles
// nothing.
std::int64_t reach_of(double bound) {
    const double reach = bound * 0x1p53 + 1.0;
    return reach < 0x1p27 ? static_cast<std::int64_t>(reach) + 1 : std::int64_t{1} << 28;
}

// out[i] for i below the returned count (count rounded down to eight), in
// blocks: the results first, then the guard.
template <class Kernel>
MURMEX_AVX512 std::size_t in_eights(const Kernel& kernel, std::size_t count, float* out) {
    const std::size_t whole = count & ~std::size_t{7};
    alignas(64) double results[kBlock];
    for (std::size_t start = 0; start < whole; start += kBlock) {
        const std::size_t length = std::min(kBlock, whole - start);
        double block_bound = kLog10Bound;
        if constexpr (std::is_same_v<Kernel, Log10Kernel>) {
            for (std::size_t j = 0; j < length; j += 8) _mm512_store_pd(results + j, Avx512::value(kernel, start + j));
        } else {
            // e^t: one bound for the block, from its largest finite |t|. A
            // bound above a lane's own only settles fewer lanes; an infinite
            // or NaN t gives a NaN result, which is never settled.
            __m512d largest = _mm512_setzero_pd();
            for (std::size_t j = 0; j < length; j += 8) {
                const __m512d t = Avx512::argument(kernel, start + j);
                _mm512_store_pd(results + j, exp_of(t));
                const __m512d size = _mm512_abs_pd(t);
                largest = _mm512_mask_max_pd(largest, _mm512_cmp_pd_mask(size, _mm512_set1_pd(INFINITY), _CMP_LT_OQ),
                                             size, largest);
            }
            block_bound = (_mm512_reduce_max_pd(largest) + kExpOffset) * kExpBound;
        }
        const Reach reach = reach_vectors(reach_of(block_bound));
        for (std::size_t j = 0; j < length; j += 8) {
            const __m512d d = _mm512_load_pd(results + j);
            const __m256 f = _mm512_cvtpd_ps(d);
            const unsigned settled = settled_lanes_by_bits(d, reach);
            if (settled == 0xFF) [[likely]]
                _mm256_storeu_ps(out + start + j, finished(kernel, f));
            else
                store_recomputing(kernel, start + j, results + j, settled, 8, out + start + j);
        }
    }
    return whole;
}

#endif  // MURMEX_X86_WIDE

// out[i] for i from `from` to count (fewer than `lanes` elements) by
// `form` on a padded copy.
template <class Kernel, class Form>
std::size_t padded(const Kernel& kernel, std::size_t from, std::size_t count, float* out, std::size_t lanes,
                   Form&& form) {
    if (from == count) return count;
    PaddedTail copy;
    float results[PaddedTail::kLength];
    form(kernel.tail(from, count - from, copy), lanes, results);
    std::copy_n(results, count - from, out + from);
    return count;
}

// The vector forms at `width`, every element.
template <class Kernel>
void guarded(const Kernel& kernel, std::size_t count, float* out, VectorWidth width) {
#if defined(MURMEX_X86_WIDE)
    if (width == VectorWidth::avx512) {
        const std::size_t i = in_eights(kernel, count, out);
        padded(kernel, i, count, out, 8, [](const Kernel& k, std::size_t n, float* o) { in_eights(k, n, o); });
        return;
    }
#endif
    const LaneKernels& lanes = *lane_kernels(width).front();
    const std::size_t i = kernel.in_lanes(lanes, count, out);
    padded(kernel, i, count, out, lanes.lanes / 2,
           [&lanes](const Kernel& k, std::size_t n, float* o) { k.in_lanes(lanes, n, o); });
}

#endif  // MURMEX_SLEEF

// ---- the gain law's exponents -------------------------------------------------

// Dividing by a power of two and multiplying by its exact reciprocal are the
// same correctly rounded operation; the product is far cheaper. N/4 always is
// one; any other divisor is divided by.
bool is_power_of_two(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return v > 0.0f && (bits & 0x7FFFFFu) == 0 && (bits >> 23) != 0 && (bits >> 23) != 0xFF;
}

// ---- the response and the product ---------------------------------------------

#if defined(__SSE2__)
std::size_t response_and_product_in_pairs(const float* bins, const float* spectrum, float* response, float* product,
                                          std::size_t count, std::size_t j) {
    for (; j + 2 <= count; j += 2) {
        const __m128 b = _mm_loadu_ps(bins + 2 * j);  // r0 . r1 .
        _mm_storel_pi(reinterpret_cast<__m64*>(response + j), _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 each_twice = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 0, 0));
        _mm_storeu_ps(product + 2 * j, _mm_mul_ps(_mm_loadu_ps(spectrum + 2 * j), each_twice));
    }
    return j;
}
#endif

#if defined(MURMEX_X86_WIDE)
MURMEX_AVX std::size_t response_and_product_in_fours(const float* bins, const float* spectrum, float* response,
                                                     float* product, std::size_t count) {
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256 b = _mm256_loadu_ps(bins + 2 * j);  // r0 . r1 . r2 . r3 .
        const __m128 reals =
            _mm_shuffle_ps(_mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1), _MM_SHUFFLE(2, 0, 2, 0));
        _mm_storeu_ps(response + j, reals);
        _mm256_storeu_ps(product + 2 * j, _mm256_mul_ps(_mm256_loadu_ps(spectrum + 2 * j), _mm256_moveldup_ps(b)));
    }
    return j;
}

MURMEX_AVX512 std::size_t response_and_product_in_eights(const float* bins, const float* spectrum, float* response,
                                                         float* product, std::size_t count) {
    std::size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m512 b = _mm512_loadu_ps(bins + 2 * j);
        // Each bin's real part is the low half of its 64 bits.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(response + j), _mm512_cvtepi64_epi32(_mm512_castps_si512(b)));
        _mm512_storeu_ps(product + 2 * j, _mm512_mul_ps(_mm512_loadu_ps(spectrum + 2 * j), _mm512_moveldup_ps(b)));
    }
    return j;
}
#endif

#if defined(MURMEX_X86_WIDE)
// The same for bins 1 .. count - 2 with both mirrors, eight bins at a time;
// bin 0 and bin count - 1, which have no twin, and a short rest by the
// plain loop.
MURMEX_AVX512 void mirrored_response_and_product_in_eights(const float* bins, const float* spectrum, float* response,
                                                           float* product, std::size_t count) {
    const std::size_t last = count - 1;
    const __m256i reversed_reals = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512i reversed_bins = _mm512_set_epi32(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m512i conjugate = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    auto one = [&](std::size_t j) {
        const float r = bins[2 * j];
        response[j] = r;
        product[2 * j] = spectrum[2 * j] * r;
        product[2 * j + 1] = spectrum[2 * j + 1] * r;
        if (j == 0 || j == last) return;
        response[2 * last - j] = r;
        product[2 * (2 * last - j)] = product[2 * j];
        product[2 * (2 * last - j) + 1] = -product[2 * j + 1];
    };
    one(0);
    std::size_t j = 1;
    for (; j + 8 <= last; j += 8) {
        const __m512 b = _mm512_loadu_ps(bins + 2 * j);
        const __m256i reals = _mm512_cvtepi64_epi32(_mm512_castps_si512(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(response + j), reals);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(response + 2 * last - j - 7),
                            _mm256_permutevar8x32_epi32(reals, reversed_reals));
        const __m512 p = _mm512_mul_ps(_mm512_loadu_ps(spectrum + 2 * j), _mm512_moveldup_ps(b));
        _mm512_storeu_ps(product + 2 * j, p);
        const __m512i twins = _mm512_xor_si512(_mm512_castps_si512(_mm512_permutexvar_ps(reversed_bins, p)), conjugate);
        _mm512_storeu_ps(product + 2 * (2 * last - j - 7), _mm512_castsi512_ps(twins));
    }
    for (; j <= last; ++j) one(j);
}
#endif

// ---- the window in frequency --------------------------------------------------

#if defined(__SSE2__)
// Bins k and k + 1 side by side, with the same operations per part.
std::size_t windowed_in_pairs(const float* in, float* out, std::size_t nyquist, std::size_t k) {
    const __m128 half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f);
    auto even_pair = [in](std::size_t bin) {  // padded[bin], padded[bin + 2]
        return _mm_shuffle_ps(_mm_loadu_ps(in + 2 * bin), _mm_loadu_ps(in + 2 * bin + 4), _MM_SHUFFLE(1, 0, 1, 0));
    };
    // The pair's last load reaches bin 2k + 5, which must stay below 2 nyquist + 1.
    for (; k + 3 <= nyquist; k += 2) {
        const __m128 sum = _mm_add_ps(even_pair(2 * k - 2), even_pair(2 * k + 2));
        _mm_storeu_ps(out + 2 * k, _mm_sub_ps(_mm_mul_ps(half, even_pair(2 * k)), _mm_mul_ps(quarter, sum)));
    }
    return k;
}
#endif

#if defined(MURMEX_X86_WIDE)
// padded[bin], padded[bin + 2], ..., padded[bin + 14]: the even ones of
// sixteen bins, each bin one 64-bit lane.
MURMEX_AVX512 __m512 even_eight(const float* in, std::size_t bin) {
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512d low = _mm512_loadu_pd(reinterpret_cast<const double*>(in + 2 * bin));
    const __m512d high = _mm512_loadu_pd(reinterpret_cast<const double*>(in + 2 * bin + 16));
    return _mm512_castpd_ps(_mm512_permutex2var_pd(low, even, high));
}

// The eight bins of `at` moved by `lanes` bins toward those of `after`
// (VALIGNQ: a bin is 64 bits).
template <int lanes>
MURMEX_AVX512 __m512 moved(__m512 after, __m512 at) {
    return _mm512_castsi512_ps(_mm512_alignr_epi64(_mm512_castps_si512(after), _mm512_castps_si512(at), lanes));
}

MURMEX_AVX512 __m512 windowed_eight(__m512 below, __m512 at, __m512 above) {
    const __m512 half = _mm512_set1_ps(0.5f), quarter = _mm512_set1_ps(0.25f);
    return _mm512_sub_ps(_mm512_mul_ps(half, at), _mm512_mul_ps(quarter, _mm512_add_ps(below, above)));
}

// Bins k .. k + 7 side by side. Each block of eight even bins is taken out
// once and the neighbours above and below shifted in from the next block,
// while that block (bins up to 2k + 31) lies inside the 2 nyquist + 1; then
// each block of neighbours by itself (the last load reaching bin 2k + 17).
MURMEX_AVX512 std::size_t windowed_in_eights(const float* in, float* out, std::size_t nyquist, std::size_t k) {
    if (k + 16 <= nyquist) {
        __m512 below = even_eight(in, 2 * k - 2);
        __m512 at = even_eight(in, 2 * k);
        for (; k + 16 <= nyquist; k += 8) {
            const __m512 after = even_eight(in, 2 * k + 16);
            _mm512_storeu_ps(out + 2 * k, windowed_eight(below, at, moved<1>(after, at)));
            below = moved<7>(after, at);
            at = after;
        }
    }
    for (; k + 9 <= nyquist; k += 8) {
        _mm512_storeu_ps(out + 2 * k,
                         windowed_eight(even_eight(in, 2 * k - 2), even_eight(in, 2 * k), even_eight(in, 2 * k + 2)));
    }
    return k;
}
#endif

// ---- window maxima ----------------------------------------------------------------
//
// MAXPS(v, best) is exactly "v > best ? v : best" (it returns its second
// operand when either is NaN, and for two zeros): taken over each window in
// the same order from its lowest index, it is running_maximum.

#if defined(MURMEX_X86_WIDE)
// values[i + k .. i + k + 15] of the blocks at i (low) and i + 16 (high).
template <int k>
MURMEX_AVX512 __m512 shifted(__m512 high, __m512 low) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(high), _mm512_castps_si512(low), k));
}

// The real parts of values[i .. i + 15], of the interleaved parts g.
MURMEX_AVX512 __m512 reals(const float* g, std::size_t i) {
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    return _mm512_permutex2var_ps(_mm512_loadu_ps(g + 2 * i), even, _mm512_loadu_ps(g + 2 * i + 16));
}

// out[at .. at + 15] = (best, 0), interleaved.
MURMEX_AVX512 void store_as_real_parts(float* out, std::size_t at, __m512 best) {
    const __m512i first_half = _mm512_set_epi32(16, 7, 16, 6, 16, 5, 16, 4, 16, 3, 16, 2, 16, 1, 16, 0);
    const __m512i second_half = _mm512_set_epi32(16, 15, 16, 14, 16, 13, 16, 12, 16, 11, 16, 10, 16, 9, 16, 8);
    const __m512 zero = _mm512_setzero_ps();
    _mm512_storeu_ps(out + 2 * at, _mm512_permutex2var_ps(best, first_half, zero));
    _mm512_storeu_ps(out + 2 * at + 16, _mm512_permutex2var_ps(best, second_half, zero));
}

// Sixteen neighbouring j at a time. The real parts of each window's sixteen
// values are those of two neighbouring blocks shifted (VALIGND), each block
// taken out of the interleaved parts once; where the next block would reach
// past the `count` values, each window's reals are taken out by themselves.
template <std::size_t o>
MURMEX_AVX512 std::size_t maxima_in_sixteens(const float* g, std::size_t count, float* out, std::size_t j,
                                             std::size_t to) {
    static_assert(o == 2 || o == 3, "the frames' half widths");
    if (j + 16 <= to && j + 32 - o <= count) {
        __m512 low = reals(g, j - o);
        for (; j + 16 <= to && j + 32 - o <= count; j += 16) {
            const __m512 high = reals(g, j - o + 16);
            __m512 best = low;
            best = _mm512_max_ps(shifted<1>(high, low), best);
            best = _mm512_max_ps(shifted<2>(high, low), best);
            best = _mm512_max_ps(shifted<3>(high, low), best);
            best = _mm512_max_ps(shifted<4>(high, low), best);
            if constexpr (o == 3) {
                best = _mm512_max_ps(shifted<5>(high, low), best);
                best = _mm512_max_ps(shifted<6>(high, low), best);
            }
            store_as_real_parts(out, j, best);
            low = high;
        }
    }
    for (; j + 16 <= to; j += 16) {
        __m512 best = reals(g, j - o);
        for (std::size_t i = j - o + 1; i <= j + o; ++i) best = _mm512_max_ps(reals(g, i), best);
        store_as_real_parts(out, j, best);
    }
    return j;
}
#endif

// ---- sums over the points below a line ----------------------------------------
//
// Every point adds its terms, masked to +0 where it does not qualify. Adding
// +0 changes no float but -0 (+0 + -0 = +0), and these sums start at +0 and
// can never become -0 (a sum is -0 only when both terms are), so the masked
// sums are the sums over the qualifying points alone, in the same order, and
// the selection needs no branch. The four sums are the lanes of one vector
// (sxy, sxx, sx, sy); the terms of four points are formed side by side and
// transposed so that each point's four terms are one vector, added point
// after point: the order of the additions stays the points', and the chain
// of additions is the only serial work.

#if defined(__SSE2__)
// The count of set bits of a four-lane mask. A table, as std::popcount
// without the POPCNT instruction (not in the x86-64 baseline) is a libgcc call.
constexpr std::int32_t kSetInFour[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

std::size_t sums_in_fours(const float* xs, const float* ys, std::size_t count, float s, float t, float margin,
                          SumsBelowLine& sums) {
    const __m128 slope = _mm_set1_ps(s), intercept = _mm_set1_ps(t), above = _mm_set1_ps(margin);
    __m128 total = _mm_setr_ps(sums.sxy, sums.sxx, sums.sx, sums.sy);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(xs + i);
        const __m128 y = _mm_loadu_ps(ys + i);
        const __m128 qualifies = _mm_cmple_ps(y, _mm_add_ps(_mm_add_ps(_mm_mul_ps(slope, x), intercept), above));
        __m128 first = _mm_and_ps(qualifies, _mm_mul_ps(x, y));
        __m128 second = _mm_and_ps(qualifies, _mm_mul_ps(x, x));
        __m128 third = _mm_and_ps(qualifies, x);
        __m128 fourth = _mm_and_ps(qualifies, y);
        _MM_TRANSPOSE4_PS(first, second, third, fourth);  // now point by point
        total = _mm_add_ps(total, first);
        total = _mm_add_ps(total, second);
        total = _mm_add_ps(total, third);
        total = _mm_add_ps(total, fourth);
        sums.count += kSetInFour[_mm_movemask_ps(qualifies)];
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, total);
    sums.sxy = lanes[0], sums.sxx = lanes[1], sums.sx = lanes[2], sums.sy = lanes[3];
    return i;
}
#endif

#if defined(MURMEX_X86_WIDE)
// The low (high) 64 bits of each 128-bit quarter of a, then of b.
MURMEX_AVX __m256 low_halves(__m256 a, __m256 b) {
    return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}
MURMEX_AVX __m256 high_halves(__m256 a, __m256 b) {
    return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}
MURMEX_AVX512 __m512 low_halves(__m512 a, __m512 b) {
    return _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
}
MURMEX_AVX512 __m512 high_halves(__m512 a, __m512 b) {
    return _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a), _mm512_castps_pd(b)));
}

// Eight points: the same transposes within each half, so that half h of
// the r-th vector holds the terms of point 4 h + r; stored, and taken back
// point by point.
MURMEX_AVX std::size_t sums_in_eights(const float* xs, const float* ys, std::size_t count, float s, float t,
                                      float margin, SumsBelowLine& sums) {
    const __m256 slope = _mm256_set1_ps(s), intercept = _mm256_set1_ps(t), above = _mm256_set1_ps(margin);
    __m128 total = _mm_setr_ps(sums.sxy, sums.sxx, sums.sx, sums.sy);
    alignas(32) float terms[4][8];
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(xs + i);
        const __m256 y = _mm256_loadu_ps(ys + i);
        const __m256 line = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(slope, x), intercept), above);
        const __m256 qualifies = _mm256_cmp_ps(y, line, _CMP_LE_OQ);
        const __m256 xy = _mm256_and_ps(qualifies, _mm256_mul_ps(x, y));
        const __m256 xx = _mm256_and_ps(qualifies, _mm256_mul_ps(x, x));
        const __m256 x1 = _mm256_and_ps(qualifies, x);
        const __m256 y1 = _mm256_and_ps(qualifies, y);
        const __m256 low_pairs = _mm256_unpacklo_ps(xy, xx), high_pairs = _mm256_unpackhi_ps(xy, xx);
        const __m256 low_rest = _mm256_unpacklo_ps(x1, y1), high_rest = _mm256_unpackhi_ps(x1, y1);
        _mm256_store_ps(terms[0], low_halves(low_pairs, low_rest));
        _mm256_store_ps(terms[1], high_halves(low_pairs, low_rest));
        _mm256_store_ps(terms[2], low_halves(high_pairs, high_rest));
        _mm256_store_ps(terms[3], high_halves(high_pairs, high_rest));
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::size_t r = 0; r < 4; ++r) total = _mm_add_ps(total, _mm_load_ps(terms[r] + 4 * half));
        }
        const int taken = _mm256_movemask_ps(qualifies);
        sums.count += kSetInFour[taken & 0xF] + kSetInFour[taken >> 4];
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, total);
    sums.sxy = lanes[0], sums.sxx = lanes[1], sums.sx = lanes[2], sums.sy = lanes[3];
    return i;
}

// The terms of sixteen points below a line in sums_in_sixteens's layout:
// quarter q of terms[r] holds point 4 q + r; the mask of those that qualify.
MURMEX_AVX512 __mmask16 terms_of_sixteen(__m512 x, __m512 y, __m512 xy, __m512 xx, const Line& line, float margin,
                                         float (&terms)[4][16]) {
    const __m512 at = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(line.s), x), _mm512_set1_ps(line.t)),
                                    _mm512_set1_ps(margin));
    const __mmask16 qualifies = _mm512_cmp_ps_mask(y, at, _CMP_LE_OQ);
    const __m512 xy1 = _mm512_maskz_mov_ps(qualifies, xy);
    const __m512 xx1 = _mm512_maskz_mov_ps(qualifies, xx);
    const __m512 x1 = _mm512_maskz_mov_ps(qualifies, x);
    const __m512 y1 = _mm512_maskz_mov_ps(qualifies, y);
    const __m512 low_pairs = _mm512_unpacklo_ps(xy1, xx1), high_pairs = _mm512_unpackhi_ps(xy1, xx1);
    const __m512 low_rest = _mm512_unpacklo_ps(x1, y1), high_rest = _mm512_unpackhi_ps(x1, y1);
    _mm512_store_ps(terms[0], low_halves(low_pairs, low_rest));
    _mm512_store_ps(terms[1], high_halves(low_pairs, low_rest));
    _mm512_store_ps(terms[2], low_halves(high_pairs, high_rest));
    _mm512_store_ps(terms[3], high_halves(high_pairs, high_rest));
    return qualifies;
}

// Sixteen points, four quarters of four.
MURMEX_AVX512 std::size_t sums_in_sixteens(const float* xs, const float* ys, std::size_t count, float s, float t,
                                           float margin, SumsBelowLine& sums) {
    __m128 total = _mm_setr_ps(sums.sxy, sums.sxx, sums.sx, sums.sy);
    __m512i counted = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    alignas(64) float terms[4][16];
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 x = _mm512_loadu_ps(xs + i);
        const __m512 y = _mm512_loadu_ps(ys + i);
        const __mmask16 qualifies =
            terms_of_sixteen(x, y, _mm512_mul_ps(x, y), _mm512_mul_ps(x, x), {s, t}, margin, terms);
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            for (std::size_t r = 0; r < 4; ++r) total = _mm_add_ps(total, _mm_load_ps(terms[r] + 4 * quarter));
        }
        counted = _mm512_mask_add_epi32(counted, qualifies, counted, one);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, total);
    sums.sxy = lanes[0], sums.sxx = lanes[1], sums.sx = lanes[2], sums.sy = lanes[3];
    alignas(64) std::int32_t counts[16];
    _mm512_store_si512(counts, counted);
    for (const std::int32_t c : counts) sums.count += c;
    return i;
}

// sums_in_sixteens for two lines over the same points, the two running sums
// side by side.
MURMEX_AVX512 std::size_t two_sums_in_sixteens(const float* xs, const float* ys, std::size_t count, const Line& line,
                                               const Line& inner_line, float margin, SumsBelowLine& sums,
                                               SumsBelowLine& inner_sums) {
    __m128 total = _mm_setr_ps(sums.sxy, sums.sxx, sums.sx, sums.sy);
    __m128 inner_total = _mm_setr_ps(inner_sums.sxy, inner_sums.sxx, inner_sums.sx, inner_sums.sy);
    __m512i counted = _mm512_setzero_si512(), inner_counted = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    alignas(64) float terms[4][16], inner_terms[4][16];
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 x = _mm512_loadu_ps(xs + i);
        const __m512 y = _mm512_loadu_ps(ys + i);
        const __m512 xy = _mm512_mul_ps(x, y), xx = _mm512_mul_ps(x, x);
        const __mmask16 qualifies = terms_of_sixteen(x, y, xy, xx, line, margin, terms);
        const __mmask16 inner_qualifies = terms_of_sixteen(x, y, xy, xx, inner_line, margin, inner_terms);
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            for (std::size_t r = 0; r < 4; ++r) {
                total = _mm_add_ps(total, _mm_load_ps(terms[r] + 4 * quarter));
                inner_total = _mm_add_ps(inner_total, _mm_load_ps(inner_terms[r] + 4 * quarter));
            }
        }
        counted = _mm512_mask_add_epi32(counted, qualifies, counted, one);
        inner_counted = _mm512_mask_add_epi32(inner_counted, inner_qualifies, inner_counted, one);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, total);
    sums.sxy = lanes[0], sums.sxx = lanes[1], sums.sx = lanes[2], sums.sy = lanes[3];
    _mm_store_ps(lanes, inner_total);
    inner_sums.sxy = lanes[0], inner_sums.sxx = lanes[1], inner_sums.sx = lanes[2], inner_sums.sy = lanes[3];
    alignas(64) std::int32_t counts[16];
    _mm512_store_si512(counts, counted);
    for (const std::int32_t c : counts) sums.count += c;
    _mm512_store_si512(counts, inner_counted);
    for (const std::int32_t c : counts) inner_sums.count += c;
    return i;
}
#endif

// ---- the marked bins gathered -------------------------------------------------
//
// Sixteen bins at a time, from a multiple of sixteen: their bits as a mask,
// the loads masked to it (no bin past `to` is read), the measures formed and
// both packed to the front by VCOMPRESSPS, stored whole.

#if defined(MURMEX_X86_WIDE)
// POPCNT is in every processor with AVX-512 (it came years before).
__attribute__((target("avx512f,popcnt"))) std::size_t gathered_in_sixteens(const std::uint64_t* bits, std::size_t from,
                                                                           std::size_t to, const float* powers,
                                                                           const float* levels, const float* x,
                                                                           float factor, float* powers_out,
                                                                           float* measures_out) {
    const __m512 times = _mm512_set1_ps(factor);
    std::size_t count = 0;
    for (std::size_t b = from & ~std::size_t{15}; b <= to; b += 16) {
        auto mask = static_cast<__mmask16>(bits[b / 64] >> (b % 64));
        if (b < from) mask &= static_cast<__mmask16>(0xFFFFu << (from - b));
        if (to - b < 15) mask &= static_cast<__mmask16>(0xFFFFu >> (15 - (to - b)));
        if (mask == 0) continue;
        const __m512 power = _mm512_maskz_loadu_ps(mask, powers + b);
        const __m512 measure = _mm512_add_ps(_mm512_maskz_loadu_ps(mask, levels + b),
                                             _mm512_mul_ps(times, _mm512_maskz_loadu_ps(mask, x + b)));
        _mm512_storeu_ps(powers_out + count, _mm512_maskz_compress_ps(mask, power));
        _mm512_storeu_ps(measures_out + count, _mm512_maskz_compress_ps(mask, measure));
        count += static_cast<std::size_t>(_mm_popcnt_u32(mask));
    }
    return count;
}
#endif

}  // namespace

VectorWidth widest_width() {
    static const VectorWidth widest = detected_width();
    return widest;
}

std::span<const VectorWidth> runnable_widths() {
    const auto count = static_cast<std::size_t>(widest_width()) + 1;
    return std::span(kAllWidths).first(count);
}

void exp_in_double(std::span<float> values, VectorWidth width) {
#if defined(MURMEX_SLEEF)
    if (runnable(width) != VectorWidth::one_lane) {
        guarded(ExpKernel{values.data()}, values.size(), values.data(), runnable(width));
        return;
    }
#endif
    (void)width;
    for (float& v : values) v = scalar_exp(v);
}

void scaled_log10_in_double(std::span<float> values, float factor, VectorWidth width) {
#if defined(MURMEX_SLEEF)
    if (runnable(width) != VectorWidth::one_lane) {
        guarded(Log10Kernel{values.data(), factor}, values.size(), values.data(), runnable(width));
        return;
    }
#endif
    (void)width;
    for (float& v : values) v = factor * scalar_log10(v);
}

void pow_in_double(std::span<const float> bases, std::span<const double> log_bases, float exponent,
                   std::span<float> out, VectorWidth width) {
#if defined(MURMEX_SLEEF)
    if (runnable(width) != VectorWidth::one_lane) {
        guarded(PowKernel{bases.data(), log_bases.data(), exponent}, bases.size(), out.data(), runnable(width));
        return;
    }
#endif
    (void)log_bases;
    (void)width;
    for (std::size_t i = 0; i < bases.size(); ++i) out[i] = scalar_pow(bases[i], exponent);
}

void magnitudes(std::span<const Complex> values, std::span<float> out, VectorWidth width) {
    std::size_t k = 0;
    for (const LaneKernels* lanes : lane_kernels(width)) {
        k += lanes->magnitudes(values.data() + k, values.size() - k, out.data() + k);
    }
    for (; k < values.size(); ++k) out[k] = hypot_of(values[k]);
}

void gain_exponents(std::span<float> values, std::span<const float> slope_factors, float noise_scale,
                    float quarter_frame, VectorWidth width) {
    std::size_t k = 0;
    if (is_power_of_two(quarter_frame)) {
        const float reciprocal = 1.0f / quarter_frame;
        for (const LaneKernels* lanes : lane_kernels(width)) {
            k += lanes->gain_exponents(values.data() + k, slope_factors.data() + k, values.size() - k, noise_scale,
                                       reciprocal);
        }
    }
    for (; k < values.size(); ++k) values[k] = gain_exponent(values[k], slope_factors[k] * noise_scale, quarter_frame);
}

void response_and_product(std::span<const Complex> response_bins, std::span<const Complex> spectrum,
                          std::span<float> response, std::span<Complex> product, VectorWidth width) {
    const std::size_t count = response_bins.size();
    const bool mirrored = count > 1 && response.size() == 2 * (count - 1);
    std::size_t j = 0;
    width = runnable(width);
#if defined(MURMEX_X86_WIDE)
    if (width == VectorWidth::avx512 && mirrored) {
        mirrored_response_and_product_in_eights(floats(response_bins), floats(spectrum), response.data(),
                                                floats(product), count);
        return;
    }
    if (width == VectorWidth::avx512) {
        j = response_and_product_in_eights(floats(response_bins), floats(spectrum), response.data(), floats(product),
                                           count);
    }
    if (width == VectorWidth::avx) {
        j = response_and_product_in_fours(floats(response_bins), floats(spectrum), response.data(), floats(product),
                                          count);
    }
#endif
#if defined(__SSE2__)
    if (width != VectorWidth::one_lane) {
        j = response_and_product_in_pairs(floats(response_bins), floats(spectrum), response.data(), floats(product),
                                          count, j);
    }
#endif
    for (; j < count; ++j) {
        const float r = response_bins[j].real();
        response[j] = r;
        product[j] = {spectrum[j].real() * r, spectrum[j].imag() * r};
    }
    if (!mirrored) return;
    const std::size_t last = count - 1;
    for (std::size_t k = 1; k < last; ++k) {
        response[2 * last - k] = response[k];
        product[2 * last - k] = std::conj(product[k]);
    }
}

void windowed_spectrum(std::span<const Complex> padded, std::span<Complex> windowed, VectorWidth width) {
    const std::size_t nyquist = windowed.size() - 1;
    width = runnable(width);
    windowed[0] = windowed_bin(std::conj(padded[2]), padded[0], padded[2]);
    std::size_t k = 1;
#if defined(MURMEX_X86_WIDE)
    if (width == VectorWidth::avx512) k = windowed_in_eights(floats(padded), floats(windowed), nyquist, k);
#endif
#if defined(__SSE2__)
    if (width != VectorWidth::one_lane) k = windowed_in_pairs(floats(padded), floats(windowed), nyquist, k);
#endif
    for (; k < nyquist; ++k) windowed[k] = windowed_bin(padded[2 * k - 2], padded[2 * k], padded[2 * k + 2]);
    windowed[nyquist] = windowed_bin(padded[2 * nyquist - 2], padded[2 * nyquist], std::conj(padded[2 * nyquist - 2]));
}

void window_maxima(std::span<const Complex> values, std::size_t half_width, std::size_t from, std::size_t to,
                   std::span<Complex> out, VectorWidth width) {
    std::size_t j = from;
#if defined(MURMEX_X86_WIDE)
    // Every frame's half width N / L is 2 or 3; each has its unrolled form.
    if (runnable(width) == VectorWidth::avx512) {
        if (half_width == 2) j = maxima_in_sixteens<2>(floats(values), values.size(), floats(out), j, to);
        if (half_width == 3) j = maxima_in_sixteens<3>(floats(values), values.size(), floats(out), j, to);
    }
#endif
    // Four lanes: AVX's eight would take the real parts out of 128-bit halves.
    for (const LaneKernels* lanes : lane_kernels(std::min(width, VectorWidth::sse2))) {
        j = lanes->window_maxima(values.data(), half_width, j, to, out.data());
    }
    for (; j < to; ++j) out[j] = {running_maximum(values, j - half_width, j + half_width), 0.0f};
}

namespace {

// energies, and where `scaled` is given also scaled[b] = (out[b] * scale) * scale.
void energies_scaled_or_not(std::span<const Complex> values, std::span<float> out, float scale, float* scaled,
                            VectorWidth width) {
    std::size_t b = 0;
    for (const LaneKernels* lanes : lane_kernels(width)) {
        b += lanes->energies(values.data() + b, out.size() - b, out.data() + b, scale,
                             scaled != nullptr ? scaled + b : nullptr);
    }
    for (; b < out.size(); ++b) {
        out[b] = values[b].real() * values[b].real() + values[b].imag() * values[b].imag();
        if (scaled != nullptr) scaled[b] = (out[b] * scale) * scale;
    }
}

}  // namespace

void energies(std::span<const Complex> values, std::span<float> out, VectorWidth width) {
    energies_scaled_or_not(values, out, 1.0f, nullptr, width);
}

void energies(std::span<const Complex> values, std::span<float> out, float scale, std::span<float> scaled,
              VectorWidth width) {
    energies_scaled_or_not(values, out, scale, scaled.data(), width);
}

void mark_local_minima(std::span<const float> energies, std::span<std::uint64_t> bits, VectorWidth width) {
    std::ranges::fill(bits, 0);
    if (energies.size() < 3) return;
    // Both comparisons in full and combined bitwise (the same bit as with
    // &&, having no side effects): no branch on noise-like data.
    auto mark = [&](std::size_t b) {
        const auto minimum = static_cast<std::uint64_t>(energies[b - 1] >= energies[b]) &
                             static_cast<std::uint64_t>(energies[b + 1] >= energies[b]);
        bits[b / 64] |= minimum << (b % 64);
    };
    const std::size_t last = energies.size() - 2;
    const std::span<const LaneKernels* const> tables = lane_kernels(width);
    std::size_t b = 1;
    // The lane forms start their groups at multiples of their width: bins
    // 1..3 alone, then groups of four up to the first multiple of the width,
    // then groups of the width, then of four again for the rest.
    for (; b < 4 && b <= last; ++b) mark(b);
    if (!tables.empty()) {
        const LaneKernels& wide = *tables.front();
        const LaneKernels& four = *tables.back();
        b = four.local_minima(energies.data(), bits.data(), std::min(last, wide.lanes - 1), b);
        if (b == wide.lanes) b = wide.local_minima(energies.data(), bits.data(), last, b);
        b = four.local_minima(energies.data(), bits.data(), last, b);
    }
    for (; b <= last; ++b) mark(b);
}

namespace {

void add_point_below_line(float x, float y, float s, float t, float margin, SumsBelowLine& sums) {
    const bool qualifies = y <= ((s * x) + t) + margin;
    sums.sxy += qualifies ? x * y : 0.0f;
    sums.sxx += qualifies ? x * x : 0.0f;
    sums.sx += qualifies ? x : 0.0f;
    sums.sy += qualifies ? y : 0.0f;
    sums.count += qualifies ? 1 : 0;
}

// sums_below_line, added on to `sums`.
void add_sums_below_line(std::span<const float> x, std::span<const float> y, float s, float t, float margin,
                         SumsBelowLine& sums, VectorWidth width) {
    std::size_t i = 0;
    width = runnable(width);
#if defined(MURMEX_X86_WIDE)
    if (width == VectorWidth::avx512) i = sums_in_sixteens(x.data(), y.data(), x.size(), s, t, margin, sums);
    if (width == VectorWidth::avx) i = sums_in_eights(x.data(), y.data(), x.size(), s, t, margin, sums);
#endif
#if defined(__SSE2__)
    if (width != VectorWidth::one_lane) {
        i += sums_in_fours(x.data() + i, y.data() + i, x.size() - i, s, t, margin, sums);
    }
#endif
    for (; i < x.size(); ++i) add_point_below_line(x[i], y[i], s, t, margin, sums);
}

}  // namespace

SumsBelowLine sums_below_line(std::span<const float> x, std::span<const float> y, const Line& line, float margin,
                              VectorWidth width) {
    SumsBelowLine sums;
    add_sums_below_line(x, y, line.s, line.t, margin, sums, width);
    return sums;
}

void sums_below_two_lines(std::span<const float> x, std::span<const float> y, const Line& line, std::size_t from,
                          std::size_t count, const Line& inner_line, float margin, SumsBelowLine& sums,
                          SumsBelowLine& inner_sums, VectorWidth width) {
    sums = {};
    inner_sums = {};
    width = runnable(width);
    add_sums_below_line(x.first(from), y.first(from), line.s, line.t, margin, sums, width);
    std::size_t i = from;
    const std::size_t to = from + count;
#if defined(MURMEX_X86_WIDE)
    if (width == VectorWidth::avx512) {
        i += two_sums_in_sixteens(x.data() + from, y.data() + from, count, line, inner_line, margin, sums, inner_sums);
    }
#endif
    for (; i < to; ++i) {
        add_point_below_line(x[i], y[i], line.s, line.t, margin, sums);
        add_point_below_line(x[i], y[i], inner_line.s, inner_line.t, margin, inner_sums);
    }
    add_sums_below_line(x.subspan(to), y.subspan(to), line.s, line.t, margin, sums, width);
}

std::size_t gather_marked(std::span<const std::uint64_t> bits, std::size_t from, std::size_t to,
                          std::span<const float> powers, std::span<const float> levels, std::span<const float> x,
                          float factor, std::span<float> powers_out, std::span<float> measures_out, VectorWidth width) {
    if (to < from) return 0;
#if defined(MURMEX_X86_WIDE)
    if (runnable(width) == VectorWidth::avx512) {
        return gathered_in_sixteens(bits.data(), from, to, powers.data(), levels.data(), x.data(), factor,
                                    powers_out.data(), measures_out.data());
    }
#endif
    (void)width;
    std::size_t count = 0;
    for (std::size_t w = from / 64; w <= to / 64; ++w) {
        std::uint64_t word = bits[w];
        if (w == from / 64) word &= ~std::uint64_t{0} << (from % 64);
        if (w == to / 64 && to % 64 != 63) word &= (std::uint64_t{1} << (to % 64 + 1)) - 1;
        for (; word != 0; word &= word - 1) {
            const std::size_t b = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
            powers_out[count] = powers[b];
            measures_out[count] = levels[b] + factor * x[b];
            ++count;
        }
    }
    return count;
}

float largest_median_value(std::span<const float> powers, std::span<const float> values, bool reversed,
                           VectorWidth width) {
    float largest = -INFINITY;
    const std::size_t windows = powers.size() > 2 ? powers.size() - 2 : 0;
    std::size_t i = 0;
    // A frame holds a few hundred windows at most, too few for sixteen
    // lanes to gain on eight: AVX-512 takes AVX's form.
    for (const LaneKernels* lanes : lane_kernels(std::min(width, VectorWidth::avx))) {
        i += lanes->largest_median(powers.data() + i, values.data() + i, windows - i, reversed, largest);
    }
    for (; i < windows; ++i) {
        const int choice = reversed ? median_choice(powers[i + 2], powers[i + 1], powers[i])
                                    : median_choice(powers[i], powers[i + 1], powers[i + 2]);
        const float value =
            values[reversed ? i + 2 - static_cast<std::size_t>(choice) : i + static_cast<std::size_t>(choice)];
        if (value > largest) largest = value;
    }
    return largest;
}

void bounded_depths_below_line(std::span<const float> x, std::span<const float> y, const Line& line, float lead,
                               float bound, std::span<float> out, VectorWidth width) {
    std::size_t i = 0;
    for (const LaneKernels* lanes : lane_kernels(width)) {
        i += lanes->bounded_depths(x.data() + i, y.data() + i, out.size() - i, line.s, line.t, lead, bound,
                                   out.data() + i);
    }
    for (; i < out.size(); ++i) out[i] = bounded_depth(x[i], y[i], line, lead, bound);
}

void complements(std::span<const float> values, std::span<Complex> out, VectorWidth width) {
    std::size_t k = 0;
    for (const LaneKernels* lanes : lane_kernels(width)) {
        k += lanes->complements(values.data() + k, values.size() - k, out.data() + k);
    }
    for (; k < values.size(); ++k) out[k] = {1.0f - values[k], 0.0f};
}

void add_scaled_and_weighted(std::span<const float> values, float scale, std::span<const float> weights,
                             std::span<float> out, VectorWidth width) {
    add_scaled_and_weighted(values, scale, weights, out, out, width);
}

void add_scaled_and_weighted(std::span<const float> values, float scale, std::span<const float> weights,
                             std::span<const float> addends, std::span<float> out, VectorWidth width) {
    std::size_t j = 0;
    for (const LaneKernels* lanes : lane_kernels(width)) {
        j += lanes->add_scaled_and_weighted(values.data() + j, scale, weights.data() + j, addends.data() + j,
                                            out.data() + j, out.size() - j);
    }
    for (; j < out.size(); ++j) out[j] = (values[j] * scale) * weights[j] + addends[j];
}

}  // namespace murmex
