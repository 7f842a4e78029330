// The lane type the array kernels are written over: xsimd's batch of floats
// for one instruction set (Lanes<xsimd::sse2>, <xsimd::avx>,
// <xsimd::avx512f>, <xsimd::neon64>), whose operators are the float
// operations of one lane each, so that a kernel written once over Lanes<A>
// gives, in every lane, the very floats of its plain loop.
//
// Beside it, the few operations xsimd does not give at the same bits:
// - greater_of and lesser_of, the selections "v > w ? v : w" and
//   "v < w ? v : w" as the plain loops write them. x86's MAXPS and MINPS
//   (xsimd::max and min there) are exactly these, NaN and signed zeros
//   included; NEON's FMAX and FMIN (xsimd::max and min there) return NaN
//   for a NaN in either lane, so NEON selects by the comparison.
// - negated, -v as the sign bit flipped: xsimd 8.1 forms AVX-512's -v as
//   0 - v, which gives +0 for +0 where the plain loop's -v is -0.
// - quotient, v / w correctly rounded: xsimd 8.1 divides NEON's floats by
//   a reciprocal estimate and two Newton steps, a few ulps off; aarch64 has
//   a true division (FDIV), which quotient takes.
// - selected, "m ? v : w" per lane. That is xsimd::select too, but on AVX
//   xsimd takes VBLENDVPS, which GCC 12 turns into a test of each lane's
//   sign, done one lane at a time without AVX2: by masks it is twice as fast.
// - widened_halves and narrowed: the lower and upper half of a batch of
//   floats as batches of doubles and back (rounded to nearest), which xsimd
//   8.1 converts only between batches of one lane count.
// - lane_bits, a comparison's lanes as the bits of an integer (lane i at bit
//   i), which xsimd 8.1 has no operation for.
//
// Only the translation units that instantiate the kernels for one
// instruction set include this header (lane_kernels_*.cpp), each compiled
// for that set.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the deliberately undefined registers of its AVX-512 header
// for uninitialised ones (a known false alarm inside the header).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <xsimd/xsimd.hpp>
#pragma GCC diagnostic pop
#else
#include <xsimd/xsimd.hpp>
#endif

namespace murmex {

template <class A>
using Lanes = xsimd::batch<float, A>;
template <class A>
using LaneMask = xsimd::batch_bool<float, A>;
template <class A>
using ComplexLanes = xsimd::batch<std::complex<float>, A>;
template <class A>
using DoubleLanes = xsimd::batch<double, A>;

template <class A>
struct Halves {
    DoubleLanes<A> low, high;
};

#if XSIMD_WITH_NEON64
template <class A>
inline constexpr bool kSelectsByComparison = std::is_same_v<A, xsimd::neon64>;
#else
template <class A>
inline constexpr bool kSelectsByComparison = false;
#endif

// -v in every lane.
template <class A>
Lanes<A> negated(Lanes<A> v) {
    return v ^ Lanes<A>(-0.0f);
}

// v / w in every lane.
template <class A>
Lanes<A> quotient(Lanes<A> v, Lanes<A> w) {
#if XSIMD_WITH_NEON64
    if constexpr (std::is_same_v<A, xsimd::neon64>) return vdivq_f32(v, w);
#endif
    return v / w;
}

// m ? v : w in every lane.
template <class A>
Lanes<A> selected(LaneMask<A> m, Lanes<A> v, Lanes<A> w) {
#if XSIMD_WITH_AVX
    if constexpr (std::is_same_v<A, xsimd::avx>) {
        const __m256 mask = m;
        return _mm256_or_ps(_mm256_and_ps(mask, v), _mm256_andnot_ps(mask, w));
    }
#endif
    return xsimd::select(m, v, w);
}

// v > w ? v : w in every lane.
template <class A>
Lanes<A> greater_of(Lanes<A> v, Lanes<A> w) {
    if constexpr (kSelectsByComparison<A>)
        return selected<A>(v > w, v, w);
    else
        return xsimd::max(v, w);
}

// v < w ? v : w in every lane.
template <class A>
Lanes<A> lesser_of(Lanes<A> v, Lanes<A> w) {
    if constexpr (kSelectsByComparison<A>)
        return selected<A>(v < w, v, w);
    else
        return xsimd::min(v, w);
}

// The lower and the upper half of v's lanes in double.
template <class A>
Halves<A> widened_halves(Lanes<A> v) {
#if XSIMD_WITH_AVX512F
    if constexpr (std::is_same_v<A, xsimd::avx512f>) {
        const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(v)), _mm512_cvtps_pd(high)};
    }
#endif
#if XSIMD_WITH_AVX
    if constexpr (std::is_same_v<A, xsimd::avx>)
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
#endif
#if XSIMD_WITH_SSE2
    if constexpr (std::is_same_v<A, xsimd::sse2>) return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
#endif
#if XSIMD_WITH_NEON64
    if constexpr (std::is_same_v<A, xsimd::neon64>) return {vcvt_f64_f32(vget_low_f32(v)), vcvt_high_f64_f32(v)};
#endif
}

// The floats of low's lanes, then high's, each rounded to nearest.
template <class A>
Lanes<A> narrowed(DoubleLanes<A> low, DoubleLanes<A> high) {
#if XSIMD_WITH_AVX512F
    if constexpr (std::is_same_v<A, xsimd::avx512f>) {
        const __m512d first = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)));
        return _mm512_castpd_ps(_mm512_insertf64x4(first, _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
    }
#endif
#if XSIMD_WITH_AVX
    if constexpr (std::is_same_v<A, xsimd::avx>)
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
#endif
#if XSIMD_WITH_SSE2
    if constexpr (std::is_same_v<A, xsimd::sse2>) return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
#endif
#if XSIMD_WITH_NEON64
    if constexpr (std::is_same_v<A, xsimd::neon64>) return vcvt_high_f32_f64(vcvt_f32_f64(low), high);
#endif
}

// Bit i set where lane i of the mask is.
template <class A>
std::uint64_t lane_bits(LaneMask<A> mask) {
#if XSIMD_WITH_AVX512F
    if constexpr (std::is_same_v<A, xsimd::avx512f>) return static_cast<__mmask16>(mask);
#endif
#if XSIMD_WITH_AVX
    if constexpr (std::is_same_v<A, xsimd::avx>) return static_cast<std::uint64_t>(_mm256_movemask_ps(mask));
#endif
#if XSIMD_WITH_SSE2
    if constexpr (std::is_same_v<A, xsimd::sse2>) return static_cast<std::uint64_t>(_mm_movemask_ps(mask));
#endif
#if XSIMD_WITH_NEON64
    if constexpr (std::is_same_v<A, xsimd::neon64>) {
        const uint32x4_t weights = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(mask, weights));
    }
#endif
}

}  // namespace murmex
