// Bin levels for the noise model, once per frame: the energies divided by
// (N/4)^2 in float, then their log10 in double through the vector code of
// vector_math (which gives the C library's float for every float argument),
// then the factor 10 in float. The steps and their order are bin_level's.
// The same pass marks the bins whose power is a local minimum, which the
// band detection walks.
#include "spectrum_levels.h"

#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace murmex {

float abscissa(std::size_t bin) {
    return static_cast<float>(std::log10(static_cast<double>(static_cast<float>(bin))));
}

// The gain law measures magnitudes against N/4 (a bin-centred sinusoid of
// amplitude A has |X| = A*N/4), so the level is 20*log10(|X|/(N/4)): dividing
// the energy by N/4 twice keeps the fitted level in the units of the
// "Noise level (dB)" control rather than 10*log10(N/4) dB above them.
float bin_level(Complex value, std::uint64_t frame_size) {
    const float quarter_frame = static_cast<float>(frame_size >> 2);
    const float energy = value.real() * value.real() + value.imag() * value.imag();
    const float scaled = (energy / quarter_frame) / quarter_frame;
    return 10.0f * static_cast<float>(std::log10(static_cast<double>(scaled)));
}

SpectrumLevels::SpectrumLevels(const Murmex& m)
    : spectrum_(m.work_b),
      levels_(m.bin_levels),
      power_minima_(m.power_minima),
      abscissa_(m.bin_abscissa),
      frame_size_(m.frame_size) {}

namespace {

// The bits of the local minima of `energies` (bins 1..size-2), four bins at
// a time where SSE2 is there: groups start at multiples of four, so none
// straddles two words.
void mark_power_minima(std::span<const float> energies, std::span<std::uint64_t> minima) {
    std::ranges::fill(minima, 0);
    auto mark = [&](std::size_t b) {
        const bool minimum = energies[b - 1] >= energies[b] && energies[b + 1] >= energies[b];
        minima[b / kMinimaWordBits] |= static_cast<std::uint64_t>(minimum) << (b % kMinimaWordBits);
    };
    const std::size_t last = energies.size() - 2;
    std::size_t b = 1;
    for (; b < 4 && b <= last; ++b) mark(b);
#if defined(__SSE2__)
    // Each word is gathered in a register and stored once it is full.
    std::uint64_t word = minima[b / kMinimaWordBits];
    for (; b + 3 <= last; b += 4) {
        const __m128 centre = _mm_loadu_ps(energies.data() + b);
        const __m128 low = _mm_cmpge_ps(_mm_loadu_ps(energies.data() + b - 1), centre);
        const __m128 high = _mm_cmpge_ps(_mm_loadu_ps(energies.data() + b + 1), centre);
        const auto bits = static_cast<std::uint64_t>(_mm_movemask_ps(_mm_and_ps(low, high)));
        word |= bits << (b % kMinimaWordBits);
        if (b % kMinimaWordBits == kMinimaWordBits - 4) {
            minima[b / kMinimaWordBits] = word;
            word = 0;
        }
    }
    if (word != 0) minima[b / kMinimaWordBits] |= word;  // the last word, not yet full
#endif
    for (; b <= last; ++b) mark(b);
}

}  // namespace

// The energies first (they mark the minima), then scaled in place to the
// argument of log10.
SpectrumLevels measure_levels(Murmex& m) {
    const float quarter_frame = static_cast<float>(m.frame_size >> 2);
    const std::span<float> levels(m.bin_levels);
    std::size_t b = 0;
#if defined(__SSE2__)
    // Four bins at a time: the real and the imaginary parts apart, then the
    // same products and sum.
    const float* parts = reinterpret_cast<const float*>(m.work_b.data());
    for (; b + 4 <= levels.size(); b += 4) {
        const __m128 low = _mm_loadu_ps(parts + 2 * b), high = _mm_loadu_ps(parts + 2 * b + 4);
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(levels.data() + b, _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    }
#endif
    for (; b < levels.size(); ++b) {
        const Complex v = m.work_b[b];
        levels[b] = v.real() * v.real() + v.imag() * v.imag();
    }
    mark_power_minima(levels, m.power_minima);
    // N/4 is a power of two: dividing by it and multiplying by its exact
    // reciprocal are the same correctly rounded operation, and the product
    // is far cheaper than the quotient.
    const std::uint64_t quarter = m.frame_size >> 2;
    if (quarter != 0 && (quarter & (quarter - 1)) == 0) {  // not std::has_single_bit: a libgcc call here
        const float reciprocal = 1.0f / quarter_frame;
        for (float& level : levels) level = (level * reciprocal) * reciprocal;
    } else {
        for (float& level : levels) level = (level / quarter_frame) / quarter_frame;
    }
    log10_in_double(levels);
    for (float& level : levels) level = 10.0f * level;
    return SpectrumLevels(m);
}

}  // namespace murmex
