// The array kernels written once over the lane type (lanes.h), as vector_math
// calls them: one table of entry points per instruction set, each made in
// its own translation unit compiled for that set (lane_kernels_*.cpp).
//
// Every entry computes what the named kernel of vector_math.h computes, for
// the elements from its start up to the index it returns, in whole groups
// of `lanes`; vector_math's plain loop (the definition) takes the rest. The
// arguments are plain pointers and counts, so that no inline function of a
// library is compiled for a wider set than its callers run.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace murmex {

struct LaneKernels {
    std::size_t lanes;  // floats in one group
    // out[k] = hypotf(Re values[k], Im values[k]) for k from 0.
    std::size_t (*magnitudes)(const std::complex<float>* values, std::size_t count, float* out);
    // values[k] = gain_exponent(values[k], factors[k] * noise_scale, 1 /
    // reciprocal) for k from 0, N/4 a power of two whose reciprocal is given.
    std::size_t (*gain_exponents)(float* values, const float* factors, std::size_t count, float noise_scale,
                                  float reciprocal);
    // out[i] = bounded_depth(x[i], y[i], {s, t}, lead, bound) for i from 0.
    std::size_t (*bounded_depths)(const float* x, const float* y, std::size_t count, float s, float t, float lead,
                                  float bound, float* out);
    // out[j] = (values[j] * scale) * weights[j] + addends[j] for j from 0,
    // each group's addends read before its out is written.
    std::size_t (*add_scaled_and_weighted)(const float* values, float scale, const float* weights, const float* addends,
                                           float* out, std::size_t count);
    // out[b] = re^2 + im^2 of values[b] for b from 0, and scaled[b] = (out[b]
    // * scale) * scale where scaled is given.
    std::size_t (*energies)(const std::complex<float>* values, std::size_t count, float* out, float scale,
                            float* scaled);
    // The local-minimum bits of mark_local_minima for the groups of bins from
    // b (a multiple of `lanes`) whose last bin is at most `last`, or'ed into
    // bits.
    std::size_t (*local_minima)(const float* energies, std::uint64_t* bits, std::size_t last, std::size_t b);
    // out[j] = (running_maximum(values, j - half_width, j + half_width), 0)
    // for j from `from` on, below `to`, where half_width is 2 or 3.
    std::size_t (*window_maxima)(const std::complex<float>* values, std::size_t half_width, std::size_t from,
                                 std::size_t to, std::complex<float>* out);
    // largest_median_value's windows from 0, folded into `largest`.
    std::size_t (*largest_median)(const float* powers, const float* values, std::size_t windows, bool reversed,
                                  float& largest);
    // out[k] = (1 - values[k], 0) for k from 0.
    std::size_t (*complements)(const float* values, std::size_t count, std::complex<float>* out);
    // The guarded exp_in_double, scaled_log10_in_double and pow_in_double
    // for i from 0 (out may be the arguments themselves): out[i] = float(exp
    // (double(arguments[i]))), factor * float(log10(double(arguments[i]))),
    // float(pow(double(bases[i]), double(exponent))) with log_bases[i] =
    // log(double(bases[i])). Null where SLEEF is not built in, or where the
    // width has a form of its own in vector_math.cpp (AVX-512).
    std::size_t (*guarded_exp)(const float* arguments, std::size_t count, float* out);
    std::size_t (*guarded_log10)(const float* arguments, float factor, std::size_t count, float* out);
    std::size_t (*guarded_pow)(const float* bases, const double* log_bases, float exponent, std::size_t count,
                               float* out);
};

#if defined(__x86_64__)
extern const LaneKernels kSse2Kernels;
extern const LaneKernels kAvxKernels;
extern const LaneKernels kAvx512Kernels;
#elif defined(__aarch64__)
extern const LaneKernels kNeonKernels;
#endif

}  // namespace murmex
