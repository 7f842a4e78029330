// The processor's array kernels, each defined by a plain loop over its
// formula and computed, where the processor has them, by wider forms that
// give the very same floats: the same operations in the same order per
// element, or (for exp, log10 and pow) a rounding guard that proves it.
//
// exp, log10 and pow are the plugin's own definitions (the float arguments
// widened to double, the function in double, the result rounded to float).
// With SLEEF (x86-64, aarch64) their vector forms take SLEEF's exp2 and log2 (pow as
// e^(y ln b) from a table of ln b in double, exp as 2^(x log2 e), log10 as
// log2 times log10 2), two, four or eight lanes at a time. Each vector result
// d is accepted only when its rounding to float is settled: moving d by more
// than the combined error bound of this evaluation and of the C library's (a
// few ulps of d, times 1 + |y ln b| for pow) either way rounds to the same
// finite float, or is log10's exact -infinity of a zero. Any other lane (a
// result close to a midpoint between two floats, or not finite) is
// recomputed with the C library.
//
// The width of every call is chosen at run time: the widest the processor
// runs unless a caller (a test) names a narrower one.
#pragma once

#include "gain_law.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace murmex {

// SSE2 is in every x86-64 processor; AVX and AVX-512 (its foundation, F)
// are taken where the processor has them. On aarch64 the 128-bit width is
// NEON's, in every such processor. A kernel asked for a width it has no form
// of uses its widest narrower one.
enum class VectorWidth { one_lane, sse2, avx, avx512, neon = sse2 };

// The widest width this build runs on this processor.
VectorWidth widest_width();
// Every width this build runs on this processor, narrowest first: the
// forms a test must check.
std::span<const VectorWidth> runnable_widths();

// values[i] = float(exp(double(values[i]))).
void exp_in_double(std::span<float> values, VectorWidth width = widest_width());

// values[i] = factor * float(log10(double(values[i]))), the product in float
// (a level in decibels with factor 10; with factor 1 the log10 itself, as
// 1 * v is v).
void scaled_log10_in_double(std::span<float> values, float factor, VectorWidth width = widest_width());

// out[i] = float(pow(double(bases[i]), double(exponent))), given
// log_bases[i] = std::log(double(bases[i])); all three of the same length.
void pow_in_double(std::span<const float> bases, std::span<const double> log_bases, float exponent,
                   std::span<float> out, VectorWidth width = widest_width());

// out[k] = hypotf(Re values[k], Im values[k]), computed for finite parts as
// the C library computes it, float(sqrt(double(x)^2 + double(y)^2)) (both
// squares exact in double, one rounding each for the sum, the root and the
// narrowing); bins with an infinite or NaN part go to hypotf itself.
void magnitudes(std::span<const std::complex<float>> values, std::span<float> out, VectorWidth width = widest_width());

// values[k] = gain_exponent (gain_law.h)(values[k], slope_factors[k] * noise_scale,
// quarter_frame) for every k, in place over the magnitudes.
void gain_exponents(std::span<float> values, std::span<const float> slope_factors, float noise_scale,
                    float quarter_frame, VectorWidth width = widest_width());

// response[j] = Re response_bins[j] and product[j] = spectrum[j] *
// response[j] (both parts), for every j of the two equal input lengths; when
// response and product are twice as long less two (a real even response and
// a conjugate-even product on the grid of their transform), also their
// mirrored halves: response[2 (count - 1) - j] = response[j] and
// product[2 (count - 1) - j] = conj(product[j]) for 0 < j < count - 1.
void response_and_product(std::span<const std::complex<float>> response_bins,
                          std::span<const std::complex<float>> spectrum, std::span<float> response,
                          std::span<std::complex<float>> product, VectorWidth width = widest_width());

// The Hann window applied in frequency: with X the frame's N-point spectrum
// (the even bins of the zero-padded frame's 2N-point one, `padded`, bins
// 0..N) and circular neighbours, windowed[k] = 0.5 X[k] - 0.25 (X[k-1] +
// X[k+1]) for k = 0..N/2 (windowed holds N/2 + 1 bins, at least 2). The
// neighbours of bins 0 and N/2 beyond the half spectrum are the conjugates
// of those inside it.
inline std::complex<float> windowed_bin(std::complex<float> below, std::complex<float> at, std::complex<float> above) {
    const std::complex<float> sum(below.real() + above.real(), below.imag() + above.imag());
    return {0.5f * at.real() - 0.25f * sum.real(), 0.5f * at.imag() - 0.25f * sum.imag()};
}
void windowed_spectrum(std::span<const std::complex<float>> padded, std::span<std::complex<float>> windowed,
                       VectorWidth width = widest_width());

// The maximum of the real parts of values[lo..hi], scanned upward from lo:
// only a greater value replaces it, so a NaN first in the window stays and
// a later one is passed over.
inline float running_maximum(std::span<const std::complex<float>> values, std::size_t lo, std::size_t hi) {
    float best = values[lo].real();
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        if (values[i].real() > best) best = values[i].real();
    }
    return best;
}

// out[j] = (running_maximum(values, j - half_width, j + half_width), 0) for
// j in [from, to), every window inside values.
void window_maxima(std::span<const std::complex<float>> values, std::size_t half_width, std::size_t from,
                   std::size_t to, std::span<std::complex<float>> out, VectorWidth width = widest_width());

// out[b] = re^2 + im^2 of values[b] (in that order, in float).
void energies(std::span<const std::complex<float>> values, std::span<float> out, VectorWidth width = widest_width());
// The same, and scaled[b] = (out[b] * scale) * scale in the same pass.
void energies(std::span<const std::complex<float>> values, std::span<float> out, float scale, std::span<float> scaled,
              VectorWidth width = widest_width());

// Bit b of bits (word b / 64, bit b % 64) set for every b in 1 .. size - 2
// with energies[b - 1] >= energies[b] and energies[b + 1] >= energies[b]
// (IEEE: false for a NaN), every other bit cleared; bits holds at least
// size / 64 + 1 words.
void mark_local_minima(std::span<const float> energies, std::span<std::uint64_t> bits,
                       VectorWidth width = widest_width());

// Which of three levels is their median under IEEE comparisons (0 the
// first, 1 the second, 2 the third): ties go to the second, then to the
// first. The conditions are evaluated in full and combined bitwise, with no
// branch on noise-like data; having no side effects, this is the rule as
// written with && and ||.
inline int median_choice(float l1, float l2, float l3) {
    const bool second = ((l1 <= l2) & (l2 <= l3)) | ((l1 >= l2) & (l2 >= l3));
    const bool first = ((l2 <= l1) & (l1 <= l3)) | ((l3 <= l1) & (l1 <= l2));
    return static_cast<int>(second) + 2 * static_cast<int>(!second & !first);
}

// The largest values[c] over every three successive entries i, i + 1, i + 2
// of powers (i from 0 while i + 2 < size), c being the one median_choice
// picks of the three, taken in index order or, `reversed`, from i + 2 down;
// -infinity when there is none. Only a greater value replaces the largest,
// so a NaN never counts; of two zeros the sign of either may come out.
float largest_median_value(std::span<const float> powers, std::span<const float> values, bool reversed,
                           VectorWidth width = widest_width());

// For every b in [from, to] (to < from gathers nothing) whose bit is set in
// `bits` (word b / 64, bit b % 64), in increasing b: powers_out[i] =
// powers[b] and measures_out[i] = levels[b] + factor * x[b] (in float, i
// counting from 0); returns how many. powers, levels and x reach at least
// bin `to`; the outputs hold to - from + 1 values and 16 more, which the
// wider forms may overwrite.
std::size_t gather_marked(std::span<const std::uint64_t> bits, std::size_t from, std::size_t to,
                          std::span<const float> powers, std::span<const float> levels, std::span<const float> x,
                          float factor, std::span<float> powers_out, std::span<float> measures_out,
                          VectorWidth width = widest_width());
inline constexpr std::size_t kGatherSlack = 16;

// The line s x + t.
struct Line {
    float s = 0.0f, t = 0.0f;
};

// Sums over the points (x[i], y[i]) that lie at most `margin` above the line
// (y[i] <= ((s x[i]) + t) + margin, IEEE: a NaN never qualifies), each added
// in index order from +0: of x y, x x, x and y, and their count.
struct SumsBelowLine {
    float sxy = 0.0f, sxx = 0.0f, sx = 0.0f, sy = 0.0f;
    std::int32_t count = 0;
};
SumsBelowLine sums_below_line(std::span<const float> x, std::span<const float> y, const Line& line, float margin,
                              VectorWidth width = widest_width());
// sums = sums_below_line(x, y, line) and inner_sums = the same over the
// `count` points from `from` on below inner_line, in one pass where the two
// overlap: each sum is a chain of float additions whose latency sets the
// cost, so that the shorter chain hides under the longer.
void sums_below_two_lines(std::span<const float> x, std::span<const float> y, const Line& line, std::size_t from,
                          std::size_t count, const Line& inner_line, float margin, SumsBelowLine& sums,
                          SumsBelowLine& inner_sums, VectorWidth width = widest_width());

// How far each point (x[i], y[i]) lies below the line, from `lead` on and
// bounded: out[i] = lead - (y[i] - ((s x[i]) + t)) (in float, in that
// order), raised to -bound (a NaN too), then cut at bound; all of one
// length.
inline float bounded_depth(float x, float y, const Line& line, float lead, float bound) {
    const float depth = lead - (y - ((line.s * x) + line.t));
    const float raised = depth > -bound ? depth : -bound;
    return raised < bound ? raised : bound;
}
void bounded_depths_below_line(std::span<const float> x, std::span<const float> y, const Line& line, float lead,
                               float bound, std::span<float> out, VectorWidth width = widest_width());

// out[k] = (1 - values[k], 0) for every k of the two equal lengths: the
// gains G = 1 - e^u from e^u, as the real parts of a spectrum.
void complements(std::span<const float> values, std::span<std::complex<float>> out, VectorWidth width = widest_width());

// out[j] = (values[j] * scale) * weights[j] + out[j] for every j (the
// overlap-add of a scaled, windowed frame).
void add_scaled_and_weighted(std::span<const float> values, float scale, std::span<const float> weights,
                             std::span<float> out, VectorWidth width = widest_width());
// The same with the accumulator read from `addends` (of out's length):
// out[j] = (values[j] * scale) * weights[j] + addends[j], in increasing j,
// each addend read before out[j] is written. So addends may be out itself, or
// lie further on in the same buffer: an accumulator moved down as it is
// added to.
void add_scaled_and_weighted(std::span<const float> values, float scale, std::span<const float> weights,
                             std::span<const float> addends, std::span<float> out, VectorWidth width = widest_width());

}  // namespace murmex
