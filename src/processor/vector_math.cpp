#include "vector_math.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(MURMEX_HAVE_SLEEF) && defined(__SSE2__)
#define MURMEX_SLEEF_SSE2 1
#include <sleef.h>
#if defined(__x86_64__) && defined(__GNUC__)
// Four lanes on processors with AVX, chosen at run time. sleef.h declares its
// 256-bit entry points only where the whole file is built for AVX, so the one
// used here (SLEEF's dispatcher, which picks its AVX2, FMA4 or AVX code) is
// declared as the header would, with AVX on for the declaration alone.
#define MURMEX_SLEEF_AVX 1
#include <immintrin.h>
extern "C" __attribute__((const, target("avx"))) __m256d Sleef_exp2d4_u35(__m256d);
extern "C" __attribute__((const, target("avx"))) __m256d Sleef_log2d4_u35(__m256d);
#endif
#endif

namespace murmex {

namespace {

float scalar_exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

float scalar_log10(float x) { return static_cast<float>(std::log10(static_cast<double>(x))); }

float scalar_pow(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

#if defined(MURMEX_SLEEF_SSE2)

// SLEEF's exp and the C library's are each within 1 ulp (at most 2^-52 of
// the result): 2^-50 leaves a margin of two.
constexpr double kExpBound = 0x1p-50;
// log10 x is taken as log2 x times log10 2: SLEEF's faster log2 is within
// 3.5 ulp, the rounded constant and the product add 1.5, and the C
// library's log10 is within 2 (its stated bound on x86-64): 7 ulp at most
// (2^-49.2 of the result), and 2^-47 leaves a margin of four.
constexpr double kLog10Bound = 0x1p-47;
constexpr double kLog2OfE = 1.44269504088896340735992468100189214;
constexpr double kLog10Of2 = 0.301029995663981195213738894724493027;

__m128d magnitude(__m128d v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

// Lanes (bit 0, bit 1) whose double result d rounds to the same finite float
// as every double within `bound` (relative, per lane) of it.
int settled_lanes(__m128d d, __m128d bound, __m128 f) {
    const __m128d nudge = _mm_mul_pd(magnitude(d), bound);
    const __m128 up = _mm_cvtpd_ps(_mm_add_pd(d, nudge));
    const __m128 down = _mm_cvtpd_ps(_mm_sub_pd(d, nudge));
    const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(INFINITY));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(up, f), _mm_cmpeq_ps(down, f));
    return _mm_movemask_ps(_mm_and_ps(same, finite)) & 0x3;
}

// The two floats of d where settled, the scalar function's elsewhere.
template <class Scalar>
void store_pair(__m128d d, __m128d bound, float* out, Scalar&& scalar) {
    const __m128 f = _mm_cvtpd_ps(d);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, f);
    const int settled = settled_lanes(d, bound, f);
    out[0] = (settled & 1) ? lanes[0] : scalar(0);
    out[1] = (settled & 2) ? lanes[1] : scalar(1);
}

#endif

#if defined(MURMEX_SLEEF_AVX)

// The AVX form of settled_lanes: bits 0 to 3.
__attribute__((target("avx"))) int settled_lanes4(__m256d d, __m256d bound, __m128 f) {
    const __m256d nudge = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), d), bound);
    const __m128 up = _mm256_cvtpd_ps(_mm256_add_pd(d, nudge));
    const __m128 down = _mm256_cvtpd_ps(_mm256_sub_pd(d, nudge));
    const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(INFINITY));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(up, f), _mm_cmpeq_ps(down, f));
    return _mm_movemask_ps(_mm_and_ps(same, finite));
}

// Lanes (bits 0 to 3) of d that are -infinity: log10 of zero (a silent
// bin), exact as the C library's, so silence does not go lane by lane to it.
__attribute__((target("avx"))) int minus_infinite_lanes(__m256d d) {
    return _mm256_movemask_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-INFINITY), _CMP_EQ_OQ));
}

// Out of the loop, for the rare group with a lane whose float is not settled
// (a result close to a midpoint between two floats, or not finite): the
// settled lanes from d, the others from the C library. The group's
// arguments are still in place, as out has not been written yet.
template <class Kernel>
[[gnu::cold, gnu::noinline]] __attribute__((target("avx"))) void store_four_recomputing(const Kernel& kernel,
                                                                                        std::size_t i,
                                                                                        const double* d, int settled,
                                                                                        float* out) {
    float lanes[4];
    for (int lane = 0; lane < 4; ++lane)
        lanes[lane] = (settled >> lane) & 1 ? static_cast<float>(d[lane]) : kernel.scalar(i + lane);
    std::copy_n(lanes, 4, out);
}

// Values per block. SLEEF's results for a block wait in a buffer in the
// first-level cache: the loop around the out-of-line SLEEF call keeps
// nothing live across it, and the guard loop after it calls nothing.
constexpr std::size_t kBlock = 64;

// out[i] = kernel.scalar(i) for i below the returned count (count rounded
// down to four): kernel.value gives four double results, accepted where
// their rounding to float is settled within kernel.bound.
template <class Kernel>
__attribute__((target("avx"))) std::size_t in_blocks(const Kernel& kernel, std::size_t count, float* out) {
    const std::size_t whole = count & ~std::size_t{3};
    alignas(32) double results[kBlock];
    for (std::size_t start = 0; start < whole; start += kBlock) {
        const std::size_t length = std::min(kBlock, whole - start);
        for (std::size_t j = 0; j < length; j += 4) _mm256_store_pd(results + j, kernel.value(start + j));
        for (std::size_t j = 0; j < length; j += 4) {
            const __m256d d = _mm256_load_pd(results + j);
            const __m128 f = _mm256_cvtpd_ps(d);
            const int settled = settled_lanes4(d, kernel.bound(start + j), f) | minus_infinite_lanes(d);
            if (settled == 0xF) [[likely]]
                _mm_storeu_ps(out + start + j, f);
            else
                store_four_recomputing(kernel, start + j, results + j, settled, out + start + j);
        }
    }
    return whole;
}

__attribute__((target("avx"))) __m256d absolute(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// e^t as 2^(t log2 e). t log2 e carries up to 2^-52 |t log2 e| of rounding,
// which 2^v turns into 2^-52 |t| relative; with exp2's 3.5 ulp and the C
// library's 1, (|t| + 4.5) 2^-52 in all, and the bound allows four times
// that. An argument t that is itself rounded (pow's y ln b) adds 2^-52 |t|
// once more, still within it.
__attribute__((target("avx"))) __m256d exp_of(__m256d t) {
    return Sleef_exp2d4_u35(_mm256_mul_pd(t, _mm256_set1_pd(kLog2OfE)));
}
__attribute__((target("avx"))) __m256d exp_bound(__m256d t) {
    return _mm256_mul_pd(_mm256_add_pd(absolute(t), _mm256_set1_pd(8.0)), _mm256_set1_pd(kExpBound));
}

struct ExpKernel {
    const float* arguments;
    __attribute__((target("avx"))) __m256d argument(std::size_t i) const {
        return _mm256_cvtps_pd(_mm_loadu_ps(arguments + i));
    }
    __attribute__((target("avx"))) __m256d value(std::size_t i) const { return exp_of(argument(i)); }
    __attribute__((target("avx"))) __m256d bound(std::size_t i) const { return exp_bound(argument(i)); }
    float scalar(std::size_t i) const { return scalar_exp(arguments[i]); }
};

struct Log10Kernel {
    const float* arguments;
    __attribute__((target("avx"))) __m256d value(std::size_t i) const {
        // SLEEF's log2 of a zero is -infinity, as is the C library's log10.
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(arguments + i));
        return _mm256_mul_pd(Sleef_log2d4_u35(x), _mm256_set1_pd(kLog10Of2));
    }
    __attribute__((target("avx"))) __m256d bound(std::size_t) const { return _mm256_set1_pd(kLog10Bound); }
    float scalar(std::size_t i) const { return scalar_log10(arguments[i]); }
};

struct PowKernel {
    const float* bases;
    const double* log_bases;
    float exponent;
    __attribute__((target("avx"))) __m256d argument(std::size_t i) const {
        return _mm256_mul_pd(_mm256_loadu_pd(log_bases + i), _mm256_set1_pd(static_cast<double>(exponent)));
    }
    __attribute__((target("avx"))) __m256d value(std::size_t i) const { return exp_of(argument(i)); }
    __attribute__((target("avx"))) __m256d bound(std::size_t i) const { return exp_bound(argument(i)); }
    float scalar(std::size_t i) const { return scalar_pow(bases[i], exponent); }
};

#endif

#if defined(MURMEX_SLEEF_AVX)

// The magnitudes of four bins at a time, as magnitudes computes two; returns
// the count done, a multiple of four. The square root in double is the
// costliest step, and four lanes halve its count.
__attribute__((target("avx"))) std::size_t magnitudes_in_fours(std::span<const std::complex<float>> values,
                                                               std::span<float> out) {
    const __m256 infinity = _mm256_set1_ps(INFINITY);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    std::size_t k = 0;
    for (; k + 4 <= values.size(); k += 4) {
        const float* parts = reinterpret_cast<const float*>(values.data() + k);
        const __m256 all = _mm256_loadu_ps(parts);  // x0 y0 x1 y1 x2 y2 x3 y3
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, all), infinity, _CMP_LT_OQ)) != 0xFF) {
            for (std::size_t j = k; j < k + 4; ++j) out[j] = std::hypotf(values[j].real(), values[j].imag());
            continue;
        }
        const __m256d first = _mm256_cvtps_pd(_mm256_castps256_ps128(all));     // x0 y0 x1 y1
        const __m256d second = _mm256_cvtps_pd(_mm256_extractf128_ps(all, 1));  // x2 y2 x3 y3
        // x^2 + y^2 of bins 0, 2, 1, 3 (the order of _mm256_hadd_pd's lanes)
        const __m256d sums = _mm256_hadd_pd(_mm256_mul_pd(first, first), _mm256_mul_pd(second, second));
        const __m128 roots = _mm256_cvtpd_ps(_mm256_sqrt_pd(sums));
        _mm_storeu_ps(out.data() + k, _mm_shuffle_ps(roots, roots, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return k;
}

#endif

// values[i] = scalar(values[i]) from index `from` on: two at a time from
// `vector` (a double-precision function of two lanes) where its rounding to
// float is settled within the relative `bound`, the rest by `scalar`.
template <class Vector, class Scalar>
void in_pairs(std::span<float> values, std::size_t from, [[maybe_unused]] double bound, [[maybe_unused]] Vector&& vector,
              Scalar&& scalar) {
    std::size_t i = from;
#if defined(MURMEX_SLEEF_SSE2)
    const __m128d bounds = _mm_set1_pd(bound);
    for (; i + 2 <= values.size(); i += 2) {
        float* pair = values.data() + i;
        const float x0 = pair[0], x1 = pair[1];
        const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair))));
        store_pair(vector(x), bounds, pair, [&](int lane) { return scalar(lane == 0 ? x0 : x1); });
    }
#endif
    for (; i < values.size(); ++i) values[i] = scalar(values[i]);
}

}  // namespace

bool avx_available() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

bool vector_math_available() {
#if defined(MURMEX_SLEEF_SSE2)
    return true;
#else
    return false;
#endif
}

void exp_in_double(std::span<float> values, VectorWidth width) {
    std::size_t i = 0;
#if defined(MURMEX_SLEEF_AVX)
    if (width == VectorWidth::widest && avx_available()) i = in_blocks(ExpKernel{values.data()}, values.size(), values.data());
#endif
    (void)width;
#if defined(MURMEX_SLEEF_SSE2)
    in_pairs(values, i, kExpBound, [](__m128d x) { return Sleef_expd2_u10(x); }, scalar_exp);
#else
    in_pairs(values, i, 0.0, 0, scalar_exp);
#endif
}

void log10_in_double(std::span<float> values, VectorWidth width) {
    std::size_t i = 0;
#if defined(MURMEX_SLEEF_AVX)
    if (width == VectorWidth::widest && avx_available())
        i = in_blocks(Log10Kernel{values.data()}, values.size(), values.data());
#endif
    (void)width;
#if defined(MURMEX_SLEEF_SSE2)
    in_pairs(values, i, kLog10Bound,
             [](__m128d x) { return _mm_mul_pd(Sleef_log2d2_u35(x), _mm_set1_pd(kLog10Of2)); }, scalar_log10);
#else
    in_pairs(values, i, 0.0, 0, scalar_log10);
#endif
}

void magnitudes(std::span<const std::complex<float>> values, std::span<float> out, VectorWidth width) {
    std::size_t k = 0;
#if defined(MURMEX_SLEEF_AVX)
    if (width == VectorWidth::widest && avx_available()) k = magnitudes_in_fours(values, out);
#endif
    (void)width;
#if defined(__SSE2__)
    const __m128 infinity = _mm_set1_ps(INFINITY);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; k + 2 <= values.size(); k += 2) {
        const __m128 parts = _mm_loadu_ps(reinterpret_cast<const float*>(values.data() + k));  // x0 y0 x1 y1
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, parts), infinity)) != 0xF) {
            out[k] = std::hypotf(values[k].real(), values[k].imag());
            out[k + 1] = std::hypotf(values[k + 1].real(), values[k + 1].imag());
            continue;
        }
        const __m128d first = _mm_cvtps_pd(parts);                        // x0 y0
        const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(parts, parts));  // x1 y1
        const __m128d a = _mm_mul_pd(first, first), b = _mm_mul_pd(second, second);
        const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));  // x^2 + y^2
        const __m128 roots = _mm_cvtpd_ps(_mm_sqrt_pd(sums));
        _mm_storel_pi(reinterpret_cast<__m64*>(out.data() + k), roots);
    }
#endif
    for (; k < values.size(); ++k) out[k] = std::hypotf(values[k].real(), values[k].imag());
}

void pow_in_double(std::span<const float> bases, std::span<const double> log_bases, float exponent,
                   std::span<float> out, VectorWidth width) {
    std::size_t i = 0;
#if defined(MURMEX_SLEEF_AVX)
    if (width == VectorWidth::widest && avx_available())
        i = in_blocks(PowKernel{bases.data(), log_bases.data(), exponent}, bases.size(), out.data());
#endif
#if defined(MURMEX_SLEEF_SSE2)
    // t = y ln b carries the rounding of ln b and of the product, up to
    // 2^-52 |t| together; through e^t that becomes a relative error of
    // 2^-52 |t| on top of the two libraries' 1 ulp each.
    const __m128d y = _mm_set1_pd(static_cast<double>(exponent));
    for (; i + 2 <= bases.size(); i += 2) {
        const __m128d t = _mm_mul_pd(_mm_loadu_pd(log_bases.data() + i), y);
        const __m128d bound = _mm_mul_pd(_mm_add_pd(magnitude(t), _mm_set1_pd(4.0)), _mm_set1_pd(kExpBound));
        const float b0 = bases[i], b1 = bases[i + 1];
        store_pair(Sleef_expd2_u10(t), bound, out.data() + i,
                   [&](int lane) { return scalar_pow(lane == 0 ? b0 : b1, exponent); });
    }
#else
    (void)log_bases;
#endif
    (void)width;
    for (; i < bases.size(); ++i) out[i] = scalar_pow(bases[i], exponent);
}

}  // namespace murmex
