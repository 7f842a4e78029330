// The guarded exp, log10 and pow (vector_math.h) written once over xsimd's
// doubles for SSE2, AVX and NEON: SLEEF's double results for a block of
// elements, then each group's floats where every double within the bound of
// its result rounds to the same finite float (the C library's, which lies
// within that bound), the C library's own float for the rare other lane.
// Included by lane_forms.h alone, within the lane kernels' translation units.
//
// What xsimd 8.1 does not give is in GuardLanes<A>, one per instruction
// set: the group's floats widened to doubles and its doubles rounded to
// floats (xsimd converts only between batches of one lane count, and a group
// of doubles holds half a batch of floats), their store, and SLEEF's exp and
// log2 of the group's lane count, which take the instruction set's own
// registers.
#pragma once

#if defined(MURMEX_HAVE_SLEEF)

#include "guard_bounds.h"
#include "lanes.h"

#include <sleef.h>

#include <algorithm>
#include <cmath>

namespace murmex::lane_forms {

template <class A>
struct GuardLanes;

#if XSIMD_WITH_SSE2
template <>
struct GuardLanes<xsimd::sse2> {
    using Doubles = DoubleLanes<xsimd::sse2>;
    static Doubles widened(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static void store_lower(float* out, Lanes<xsimd::sse2> f) { _mm_storel_pi(reinterpret_cast<__m64*>(out), f); }
    static Doubles exp(Doubles t) { return Sleef_expd2_u10(t); }
    static Doubles log2(Doubles x) { return Sleef_log2d2_u35(x); }
};
#endif

#if XSIMD_WITH_AVX
template <>
struct GuardLanes<xsimd::avx> {
    using Doubles = DoubleLanes<xsimd::avx>;
    static Doubles widened(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void store_lower(float* out, Lanes<xsimd::avx> f) { _mm_storeu_ps(out, _mm256_castps256_ps128(f)); }
    // SLEEF's faster exp2 of t log2 e, within kExpOffset's bound.
    static Doubles exp(Doubles t) { return Sleef_exp2d4_u35(t * Doubles(guard::kLog2OfE)); }
    static Doubles log2(Doubles x) { return Sleef_log2d4_u35(x); }
};
#endif

#if XSIMD_WITH_NEON64
template <>
struct GuardLanes<xsimd::neon64> {
    using Doubles = DoubleLanes<xsimd::neon64>;
    static Doubles widened(const float* p) { return vcvt_f64_f32(vld1_f32(p)); }
    static void store_lower(float* out, Lanes<xsimd::neon64> f) { vst1_f32(out, vget_low_f32(f)); }
    // As AVX's: SLEEF's faster exp2 of t log2 e.
    static Doubles exp(Doubles t) { return Sleef_exp2d2_u35(t * Doubles(guard::kLog2OfE)); }
    static Doubles log2(Doubles x) { return Sleef_log2d2_u35(x); }
};
#endif

// The three functions' arguments as the guarded loop reads them.
struct ExpArguments {
    const float* arguments;
};
// log10 stores its float times `factor` (10 for decibels), the product
// formed in float after the rounding, in the pass that rounds it.
struct Log10Arguments {
    const float* arguments;
    float factor;
};
struct PowArguments {
    const float* bases;
    const double* log_bases;
    float exponent;
};

// The C library's float for element i, as vector_math's plain loops give it.
template <class A>
float scalar_of(const ExpArguments& k, std::size_t i) {
    return static_cast<float>(std::exp(static_cast<double>(k.arguments[i])));
}
template <class A>
float scalar_of(const Log10Arguments& k, std::size_t i) {
    return static_cast<float>(std::log10(static_cast<double>(k.arguments[i])));
}
template <class A>
float scalar_of(const PowArguments& k, std::size_t i) {
    return static_cast<float>(std::pow(static_cast<double>(k.bases[i]), static_cast<double>(k.exponent)));
}

// The float stored for a rounded result f: f, or log10's times its factor.
template <class A, class Kernel>
float finished(const Kernel&, float f) {
    return f;
}
template <class A>
float finished(const Log10Arguments& k, float f) {
    return k.factor * f;
}

template <class A>
DoubleLanes<A> exp_bound(DoubleLanes<A> t) {
    using D = DoubleLanes<A>;
    return (xsimd::abs(t) + D(guard::kExpOffset)) * D(guard::kExpBound);
}

template <class A>
DoubleLanes<A> pow_argument(const PowArguments& k, std::size_t i) {
    using D = DoubleLanes<A>;
    return D::load_unaligned(k.log_bases + i) * D(static_cast<double>(k.exponent));
}

// SLEEF's double result for the group at i, and the bound of its distance
// from the C library's.
template <class A>
DoubleLanes<A> value_of(const ExpArguments& k, std::size_t i) {
    return GuardLanes<A>::exp(GuardLanes<A>::widened(k.arguments + i));
}
template <class A>
DoubleLanes<A> bound_of(const ExpArguments& k, std::size_t i) {
    return exp_bound<A>(GuardLanes<A>::widened(k.arguments + i));
}
// SLEEF's log2 of a zero is -infinity, as is the C library's log10.
template <class A>
DoubleLanes<A> value_of(const Log10Arguments& k, std::size_t i) {
    return GuardLanes<A>::log2(GuardLanes<A>::widened(k.arguments + i)) * DoubleLanes<A>(guard::kLog10Of2);
}
template <class A>
DoubleLanes<A> bound_of(const Log10Arguments&, std::size_t) {
    return DoubleLanes<A>(guard::kLog10Bound);
}
template <class A>
DoubleLanes<A> value_of(const PowArguments& k, std::size_t i) {
    return GuardLanes<A>::exp(pow_argument<A>(k, i));
}
template <class A>
DoubleLanes<A> bound_of(const PowArguments& k, std::size_t i) {
    return exp_bound<A>(pow_argument<A>(k, i));
}

// The group's floats as the kernel stores them, from f (the group's
// rounded results in the lower half of the lanes): log10's times its factor.
template <class A, class Kernel>
void store_group(const Kernel&, float* out, Lanes<A> f) {
    GuardLanes<A>::store_lower(out, f);
}
template <class A>
void store_group(const Log10Arguments& k, float* out, Lanes<A> f) {
    GuardLanes<A>::store_lower(out, Lanes<A>(k.factor) * f);
}

// The lanes (bit i for lane i) whose double result d rounds to the same
// finite float as every double within `bound` (relative, per lane) of it;
// lanes that round to -infinity (log10 of a silent bin, exact as the C
// library's) count too. `twice` is d rounded, in both halves of the floats.
// The comparisons are of floats, with d + nudge and d - nudge side by side:
// half as many conversions as comparing doubles.
template <class A>
unsigned settled_lanes(DoubleLanes<A> d, DoubleLanes<A> bound, Lanes<A> twice) {
    using L = Lanes<A>;
    constexpr unsigned kLanes = DoubleLanes<A>::size;
    const DoubleLanes<A> nudge = xsimd::abs(d) * bound;
    const auto same = static_cast<unsigned>(lane_bits<A>(narrowed<A>(d + nudge, d - nudge) == twice));
    const auto finite = static_cast<unsigned>(lane_bits<A>(xsimd::abs(twice) < L(INFINITY)));
    const auto minus_infinite = static_cast<unsigned>(lane_bits<A>(twice == L(-INFINITY)));
    return ((same & (same >> kLanes) & finite) | minus_infinite) & ((1u << kLanes) - 1);
}

// Out of the loop, for the rare group with a lane whose float is not
// settled: the settled lanes from d, the others from the C library. The
// group's arguments are still in place, as out has not been written yet.
template <class A, class Kernel>
[[gnu::cold, gnu::noinline]] void store_recomputing(Kernel kernel, std::size_t i, const double* d, unsigned settled,
                                                    float* out) {
    constexpr std::size_t kLanes = DoubleLanes<A>::size;
    float values[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        values[lane] =
            finished<A>(kernel, (settled >> lane) & 1 ? static_cast<float>(d[lane]) : scalar_of<A>(kernel, i + lane));
    }
    std::copy_n(values, kLanes, out);
}

// out[i] for i below the returned count (count rounded down to the lanes),
// in blocks: SLEEF's results first, then the guard. The kernel is taken and
// passed on by value, so that no call could change it and its broadcast
// constants stay in registers across SLEEF's calls.
template <class A, class Kernel>
std::size_t guarded_groups(const Kernel kernel, std::size_t count, float* out) {
    using D = DoubleLanes<A>;
    constexpr std::size_t kLanes = D::size;
    static_assert(guard::kBlock % kLanes == 0);
    const std::size_t whole = count - count % kLanes;
    alignas(64) double results[guard::kBlock];
    for (std::size_t start = 0; start < whole; start += guard::kBlock) {
        const std::size_t length = std::min(guard::kBlock, whole - start);
        for (std::size_t j = 0; j < length; j += kLanes) value_of<A>(kernel, start + j).store_aligned(results + j);
        for (std::size_t j = 0; j < length; j += kLanes) {
            const D d = D::load_aligned(results + j);
            const Lanes<A> twice = narrowed<A>(d, d);
            const unsigned settled = settled_lanes<A>(d, bound_of<A>(kernel, start + j), twice);
            if (settled == (1u << kLanes) - 1) [[likely]]
                store_group<A>(kernel, out + start + j, twice);
            else
                store_recomputing<A>(kernel, start + j, results + j, settled, out + start + j);
        }
    }
    return whole;
}

template <class A>
std::size_t guarded_exp(const float* arguments, std::size_t count, float* out) {
    return guarded_groups<A>(ExpArguments{arguments}, count, out);
}

template <class A>
std::size_t guarded_log10(const float* arguments, float factor, std::size_t count, float* out) {
    return guarded_groups<A>(Log10Arguments{arguments, factor}, count, out);
}

template <class A>
std::size_t guarded_pow(const float* bases, const double* log_bases, float exponent, std::size_t count, float* out) {
    return guarded_groups<A>(PowArguments{bases, log_bases, exponent}, count, out);
}

}  // namespace murmex::lane_forms

#endif  // MURMEX_HAVE_SLEEF
