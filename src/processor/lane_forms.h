// The bodies of the lane kernels (lane_kernels.h), each written once over
// Lanes<A>: the same float operations in the same order per element as the
// plain loop in vector_math.cpp that defines it, a selection wherever that
// loop chooses. Included by lane_kernels_*.cpp alone, each of which makes
// the table for its instruction set with lane_kernels_for<A>().
//
// To add a kernel: its plain loop in vector_math.cpp (the definition, which
// also takes every tail), its entry in LaneKernels, its body here over
// Lanes<A> returning how far it got, and its line in lane_kernels_for; the
// dispatcher in vector_math.cpp calls the table of the width it runs.
#pragma once

#include "guarded_forms.h"
#include "lane_kernels.h"
#include "lanes.h"

#include <cmath>

namespace murmex::lane_forms {

// float(sqrt(double(x)^2 + double(y)^2)) for every bin whose parts are
// finite, as the C library's hypotf computes it; a group with an infinite or
// NaN part goes to hypotf itself, bin by bin.
template <class A>
std::size_t magnitudes(const std::complex<float>* values, std::size_t count, float* out) {
    using L = Lanes<A>;
    const L infinity(INFINITY);
    const float* parts = reinterpret_cast<const float*>(values);
    std::size_t k = 0;
    for (; k + L::size <= count; k += L::size) {
        const ComplexLanes<A> v = ComplexLanes<A>::load_unaligned(values + k);
        if (!xsimd::all((xsimd::abs(v.real()) < infinity) & (xsimd::abs(v.imag()) < infinity))) {
            for (std::size_t j = k; j < k + L::size; ++j) out[j] = std::hypotf(parts[2 * j], parts[2 * j + 1]);
            continue;
        }
        const Halves<A> x = widened_halves<A>(v.real()), y = widened_halves<A>(v.imag());
        const DoubleLanes<A> low = xsimd::sqrt(x.low * x.low + y.low * y.low);
        const DoubleLanes<A> high = xsimd::sqrt(x.high * x.high + y.high * y.high);
        narrowed<A>(low, high).store_unaligned(out + k);
    }
    return k;
}

template <class A>
std::size_t gain_exponents(float* values, const float* factors, std::size_t count, float noise_scale,
                           float reciprocal) {
    using L = Lanes<A>;
    const L scale_all(noise_scale), times(reciprocal), zero(0.0f), pass(-INFINITY);
    std::size_t k = 0;
    for (; k + L::size <= count; k += L::size) {
        const L magnitude = L::load_unaligned(values + k);
        const L scale = L::load_unaligned(factors + k) * scale_all;
        const L u = quotient<A>(negated<A>(magnitude), scale) * times;
        selected<A>((magnitude == zero) & (scale == zero), pass, u).store_unaligned(values + k);
    }
    return k;
}

template <class A>
std::size_t bounded_depths(const float* x, const float* y, std::size_t count, float s, float t, float lead, float bound,
                           float* out) {
    using L = Lanes<A>;
    const L slope(s), intercept(t), from(lead), upper(bound), lower(-bound);
    std::size_t i = 0;
    for (; i + L::size <= count; i += L::size) {
        const L line = slope * L::load_unaligned(x + i) + intercept;
        const L depth = from - (L::load_unaligned(y + i) - line);
        lesser_of(greater_of(depth, lower), upper).store_unaligned(out + i);
    }
    return i;
}

template <class A>
std::size_t add_scaled_and_weighted(const float* values, float scale, const float* weights, const float* addends,
                                    float* out, std::size_t count) {
    using L = Lanes<A>;
    const L factor(scale);
    std::size_t j = 0;
    for (; j + L::size <= count; j += L::size) {
        const L product = (L::load_unaligned(values + j) * factor) * L::load_unaligned(weights + j);
        (product + L::load_unaligned(addends + j)).store_unaligned(out + j);
    }
    return j;
}

template <class A>
std::size_t energies(const std::complex<float>* values, std::size_t count, float* out, float scale, float* scaled) {
    using L = Lanes<A>;
    const L times(scale);
    std::size_t b = 0;
    for (; b + L::size <= count; b += L::size) {
        const ComplexLanes<A> v = ComplexLanes<A>::load_unaligned(values + b);
        const L energy = v.real() * v.real() + v.imag() * v.imag();
        energy.store_unaligned(out + b);
        if (scaled != nullptr) ((energy * times) * times).store_unaligned(scaled + b);
    }
    return b;
}

template <class A>
std::size_t complements(const float* values, std::size_t count, std::complex<float>* out) {
    using L = Lanes<A>;
    const L one(1.0f), zero(0.0f);
    std::size_t k = 0;
    for (; k + L::size <= count; k += L::size)
        ComplexLanes<A>(one - L::load_unaligned(values + k), zero).store_unaligned(out + k);
    return k;
}

// Each word of bits gathered in a register and stored once it is full: an
// or into memory per group would wait on the last one.
template <class A>
std::size_t local_minima(const float* e, std::uint64_t* bits, std::size_t last, std::size_t b) {
    using L = Lanes<A>;
    constexpr std::size_t kWord = 64;
    std::uint64_t word = bits[b / kWord];
    for (; b + L::size - 1 <= last; b += L::size) {
        const L centre = L::load_unaligned(e + b);
        const LaneMask<A> minimum = (L::load_unaligned(e + b - 1) >= centre) & (L::load_unaligned(e + b + 1) >= centre);
        word |= lane_bits<A>(minimum) << (b % kWord);
        if (b % kWord == kWord - L::size) {
            bits[b / kWord] = word;
            word = 0;
        }
    }
    if (b % kWord != 0) bits[b / kWord] |= word;  // the last word, not yet full
    return b;
}

// Each lane one j: the real parts of its window's values by xsimd's complex
// loads, which take them apart with the same shuffles as a hand form would,
// the maximum by greater_of in the window's order from its lowest index.
template <class A, std::size_t o>
std::size_t window_maxima_of(const std::complex<float>* values, std::size_t j, std::size_t to,
                             std::complex<float>* out) {
    using L = Lanes<A>;
    const L zero(0.0f);
    for (; j + L::size <= to; j += L::size) {
        L best = ComplexLanes<A>::load_unaligned(values + j - o).real();
        for (std::size_t i = j - o + 1; i <= j + o; ++i) {
            best = greater_of(ComplexLanes<A>::load_unaligned(values + i).real(), best);
        }
        ComplexLanes<A>(best, zero).store_unaligned(out + j);
    }
    return j;
}

template <class A>
std::size_t window_maxima(const std::complex<float>* values, std::size_t half_width, std::size_t from, std::size_t to,
                          std::complex<float>* out) {
    if (half_width == 2) return window_maxima_of<A, 2>(values, from, to, out);
    if (half_width == 3) return window_maxima_of<A, 3>(values, from, to, out);
    return from;
}

// Each lane holds one window: its three powers by three loads at
// neighbouring offsets, median_choice's conditions as masks, the chosen
// value by them (selected), and the largest by greater_of, "v > best ? v : best".
template <class A>
std::size_t largest_median(const float* p, const float* v, std::size_t windows, bool reversed, float& largest) {
    using L = Lanes<A>;
    L best(-INFINITY);
    std::size_t i = 0;
    for (; i + L::size <= windows; i += L::size) {
        const L a = L::load_unaligned(p + i), b = L::load_unaligned(p + i + 1), c = L::load_unaligned(p + i + 2);
        const L first = reversed ? c : a, last = reversed ? a : c;
        const L first_value = L::load_unaligned(v + (reversed ? i + 2 : i));
        const L last_value = L::load_unaligned(v + (reversed ? i : i + 2));
        const LaneMask<A> second = ((first <= b) & (b <= last)) | ((first >= b) & (b >= last));
        const LaneMask<A> at_first = ((b <= first) & (first <= last)) | ((last <= first) & (first <= b));
        const L chosen =
            selected<A>(second, L::load_unaligned(v + i + 1), selected<A>(at_first, first_value, last_value));
        best = greater_of(chosen, best);
    }
    alignas(64) float lanes[L::size];
    best.store_aligned(lanes);
    for (const float lane : lanes) {
        if (lane > largest) largest = lane;
    }
    return i;
}

// The guarded exp, log10 and pow where SLEEF is built in, but for AVX-512,
// whose own form is in vector_math.cpp.
#if defined(MURMEX_HAVE_SLEEF)
template <class A>
inline constexpr bool kGuardedLanes = !std::is_same_v<A, xsimd::avx512f>;
#endif

template <class A>
constexpr LaneKernels lane_kernels_for() {
    LaneKernels table{.lanes = Lanes<A>::size,
                      .magnitudes = &magnitudes<A>,
                      .gain_exponents = &gain_exponents<A>,
                      .bounded_depths = &bounded_depths<A>,
                      .add_scaled_and_weighted = &add_scaled_and_weighted<A>,
                      .energies = &energies<A>,
                      .local_minima = &local_minima<A>,
                      .window_maxima = &window_maxima<A>,
                      .largest_median = &largest_median<A>,
                      .complements = &complements<A>,
                      .guarded_exp = nullptr,
                      .guarded_log10 = nullptr,
                      .guarded_pow = nullptr};
#if defined(MURMEX_HAVE_SLEEF)
    if constexpr (kGuardedLanes<A>) {
        table.guarded_exp = &guarded_exp<A>;
        table.guarded_log10 = &guarded_log10<A>;
        table.guarded_pow = &guarded_pow<A>;
    }
#endif
    return table;
}

}  // namespace murmex::lane_forms
