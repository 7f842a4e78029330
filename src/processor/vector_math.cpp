#include "vector_math.h"

#include <cmath>

#if defined(MURMEX_HAVE_SLEEF) && defined(__SSE2__)
#define MURMEX_SLEEF_SSE2 1
#include <emmintrin.h>
#include <sleef.h>
#endif

namespace murmex {

namespace {

float scalar_exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

float scalar_pow(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

#if defined(MURMEX_SLEEF_SSE2)

// Both doubles rounded to float; only the low two lanes are meaningful.
__m128 to_float(__m128d d) { return _mm_cvtpd_ps(d); }

// Lanes whose rounding to float is settled: moving the double result by
// 2^-50 of itself (4 to 8 ulps) either way rounds to the same finite float,
// so any double within the error bounds of both libraries would too.
int settled_lanes(__m128d d, __m128 f) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d nudge = _mm_mul_pd(_mm_andnot_pd(sign, d), _mm_set1_pd(0x1p-50));
    const __m128 up = to_float(_mm_add_pd(d, nudge));
    const __m128 down = to_float(_mm_sub_pd(d, nudge));
    const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), f), _mm_set1_ps(INFINITY));
    const __m128 same = _mm_and_ps(_mm_cmpeq_ps(up, f), _mm_cmpeq_ps(down, f));
    return _mm_movemask_ps(_mm_and_ps(same, finite)) & 0x3;
}

template <class Scalar>
void store_pair(__m128d d, float* out, Scalar&& scalar) {
    const __m128 f = to_float(d);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, f);
    const int settled = settled_lanes(d, f);
    out[0] = (settled & 1) ? lanes[0] : scalar(0);
    out[1] = (settled & 2) ? lanes[1] : scalar(1);
}

#endif

}  // namespace

bool vector_math_available() {
#if defined(MURMEX_SLEEF_SSE2)
    return true;
#else
    return false;
#endif
}

void exp_in_double(std::span<float> values) {
    std::size_t i = 0;
#if defined(MURMEX_SLEEF_SSE2)
    for (; i + 2 <= values.size(); i += 2) {
        float* pair = values.data() + i;
        const float x0 = pair[0], x1 = pair[1];
        const __m128d x = _mm_set_pd(static_cast<double>(x1), static_cast<double>(x0));
        store_pair(Sleef_expd2_u10(x), pair, [&](int lane) { return scalar_exp(lane == 0 ? x0 : x1); });
    }
#endif
    for (; i < values.size(); ++i) values[i] = scalar_exp(values[i]);
}

void pow_in_double(std::span<const float> bases, float exponent, std::span<float> out) {
    std::size_t i = 0;
#if defined(MURMEX_SLEEF_SSE2)
    const __m128d y = _mm_set1_pd(static_cast<double>(exponent));
    for (; i + 2 <= bases.size(); i += 2) {
        const float b0 = bases[i], b1 = bases[i + 1];
        const __m128d x = _mm_set_pd(static_cast<double>(b1), static_cast<double>(b0));
        store_pair(Sleef_powd2_u10(x, y), out.data() + i,
                   [&](int lane) { return scalar_pow(lane == 0 ? b0 : b1, exponent); });
    }
#endif
    for (; i < bases.size(); ++i) out[i] = scalar_pow(bases[i], exponent);
}

}  // namespace murmex
