// exp, log10 and pow as the plugin defines them (the float arguments widened to
// double, the function in double, the result rounded to float), over arrays.
//
// With SLEEF (x86-64) four lanes at a time on processors with AVX, two
// otherwise, through its runtime-dispatched entry points (which pick the best
// code of that width the processor has);
// pow as e^(y ln b) from a table of ln b in double; in four lanes exp as
// 2^(x log2 e) and log10 as log2 times log10 2, from SLEEF's faster 3.5-ulp
// exp2 and log2. Each vector result d is
// accepted only when its rounding to float is settled: moving d by more than
// the combined error bound of this evaluation and of the C library's (a few
// ulps of d, times 1 + |y ln b| for pow) either way rounds to the same finite
// float. Any other lane (a result close to a midpoint between two floats, or
// not finite) is recomputed with the C library. The floats therefore equal
// the scalar ones; tests check it over every argument the gain law and the
// noise model meet.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace murmex {

// The widest code the processor runs (four lanes with AVX), or the two-lane
// SSE2 code every x86-64 processor runs; tests check both.
enum class VectorWidth { widest, two_lanes };

// values[i] = float(exp(double(values[i]))).
void exp_in_double(std::span<float> values, VectorWidth width = VectorWidth::widest);

// values[i] = float(log10(double(values[i]))).
void log10_in_double(std::span<float> values, VectorWidth width = VectorWidth::widest);

// out[i] = float(pow(double(bases[i]), double(exponent))), given
// log_bases[i] = std::log(double(bases[i])); all three of the same length.
void pow_in_double(std::span<const float> bases, std::span<const double> log_bases, float exponent,
                   std::span<float> out, VectorWidth width = VectorWidth::widest);

// out[k] = hypotf(Re values[k], Im values[k]), computed for finite parts as
// the C library computes it, float(sqrt(double(x)^2 + double(y)^2)) (both
// squares exact in double, one rounding each for the sum, the root and the
// narrowing), four bins at a time with AVX, two otherwise; bins with an
// infinite or NaN part go to hypotf itself.
void magnitudes(std::span<const std::complex<float>> values, std::span<float> out,
                VectorWidth width = VectorWidth::widest);

// True when the calls above use SLEEF's vector code.
bool vector_math_available();

// True when this processor runs AVX code: the run-time choice of every
// four-lane loop here and in the filter (false where none is built).
bool avx_available();

}  // namespace murmex
