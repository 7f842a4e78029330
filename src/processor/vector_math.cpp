#include "vector_math.h"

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

bool has_avx() { return __builtin_cpu_supports("avx"); }

// The AVX form of settled_lanes: bits 0 to 3.
__attribute__((target("avx"))) int settled_lanes4(__m256d d, __m256d bound, __m128 f) {
    const __m256d nudge = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), d), bound);
    const __m128 up = _mm256_cvtpd_ps(_mm256_add_pd(d, nudge));
    const __m128 down = _mm256_cvtpd_ps(_mm256_sub_pd(d, nudge));
    const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(INFINITY));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(up, f), _mm_cmpeq_ps(down, f));
    return _mm_movemask_ps(_mm_and_ps(same, finite));
}

template <class Scalar>
__attribute__((target("avx"))) void store_four(__m256d d, __m256d bound, float* out, Scalar&& scalar,
                                               int exact = 0) {
    const __m128 f = _mm256_cvtpd_ps(d);
    const int settled = settled_lanes4(d, bound, f) | exact;
    if (settled == 0xF) {
        _mm_storeu_ps(out, f);
        return;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, f);
    for (int lane = 0; lane < 4; ++lane) out[lane] = (settled >> lane) & 1 ? lanes[lane] : scalar(lane);
}

// A four-lane result and the relative bound within which its rounding to
// float must be settled.
struct Estimate {
    __m256d value;
    __m256d bound;
    int exact = 0;  // lanes (bits 0 to 3) whose value is exact as it stands
};

// u log2 e carries up to 2^-52 |u log2 e| of rounding, which 2^v turns into
// 2^-52 |u| relative; with exp2's 3.5 ulp and the C library's 1,
// (|u| + 4.5) 2^-52 in all, and the bound allows four times that.
struct ExpFour {
    __attribute__((target("avx"))) Estimate operator()(__m256d u) const {
        const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), u);
        return {Sleef_exp2d4_u35(_mm256_mul_pd(u, _mm256_set1_pd(kLog2OfE))),
                _mm256_mul_pd(_mm256_add_pd(size, _mm256_set1_pd(8.0)), _mm256_set1_pd(kExpBound))};
    }
};

// A zero argument (a silent bin) has the exact result -infinity, as in the
// C library; taken as it stands, silence does not go lane by lane to it.
struct Log10Four {
    __attribute__((target("avx"))) Estimate operator()(__m256d x) const {
        const __m256d zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
        const __m256d d = _mm256_mul_pd(Sleef_log2d4_u35(x), _mm256_set1_pd(kLog10Of2));
        return {_mm256_blendv_pd(d, _mm256_set1_pd(-INFINITY), zero), _mm256_set1_pd(kLog10Bound),
                _mm256_movemask_pd(zero)};
    }
};

// values[i] = scalar(values[i]) four at a time from `evaluate`, where
// settled; returns the count done, a multiple of four.
template <class Evaluate, class Scalar>
__attribute__((target("avx"))) std::size_t in_fours(std::span<float> values, Evaluate evaluate, Scalar scalar) {
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
        float* four = values.data() + i;
        const __m128 x = _mm_loadu_ps(four);
        alignas(16) float xs[4];
        _mm_store_ps(xs, x);
        const Estimate d = evaluate(_mm256_cvtps_pd(x));
        store_four(d.value, d.bound, four, [&](int lane) { return scalar(xs[lane]); }, d.exact);
    }
    return i;
}

// The count of values done, a multiple of four.
__attribute__((target("avx"))) std::size_t pow_four_at_a_time(std::span<const float> bases,
                                                             std::span<const double> log_bases, float exponent,
                                                             std::span<float> out) {
    const __m256d y = _mm256_set1_pd(static_cast<double>(exponent));
    std::size_t i = 0;
    for (; i + 4 <= bases.size(); i += 4) {
        const __m256d t = _mm256_mul_pd(_mm256_loadu_pd(log_bases.data() + i), y);
        const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), t);
        // As for exp, with t's own rounding once more: (2 |t| + 4.5) 2^-52.
        const __m256d bound = _mm256_mul_pd(_mm256_add_pd(size, _mm256_set1_pd(8.0)), _mm256_set1_pd(kExpBound));
        const float* b = bases.data() + i;
        store_four(Sleef_exp2d4_u35(_mm256_mul_pd(t, _mm256_set1_pd(kLog2OfE))), bound, out.data() + i,
                   [&](int lane) { return scalar_pow(b[lane], exponent); });
    }
    return i;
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
    if (width == VectorWidth::widest && has_avx()) i = in_fours(values, ExpFour{}, scalar_exp);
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
    if (width == VectorWidth::widest && has_avx()) i = in_fours(values, Log10Four{}, scalar_log10);
#endif
    (void)width;
#if defined(MURMEX_SLEEF_SSE2)
    in_pairs(values, i, kLog10Bound,
             [](__m128d x) { return _mm_mul_pd(Sleef_log2d2_u35(x), _mm_set1_pd(kLog10Of2)); }, scalar_log10);
#else
    in_pairs(values, i, 0.0, 0, scalar_log10);
#endif
}

void magnitudes(std::span<const std::complex<float>> values, std::span<float> out) {
    std::size_t k = 0;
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
    if (width == VectorWidth::widest && has_avx()) i = pow_four_at_a_time(bases, log_bases, exponent, out);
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
