// Bin levels for the noise model, once per frame: the energies divided by
// (N/4)^2 in float, then their log10 in double through the vector code of
// vector_math (which gives the C library's float for every float argument)
// and the factor 10 in float, in one pass. The steps and their order are
// bin_level's. The same pass marks the bins whose power is a local minimum,
// which the band detection walks.
#include "spectrum_levels.h"

#include "vector_math.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace murmex {

float abscissa(std::size_t bin) { return static_cast<float>(std::log10(static_cast<double>(static_cast<float>(bin)))); }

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
    : spectrum_(m.work_b), levels_(m.bin_levels), powers_(m.bin_powers), power_minima_(m.power_minima),
      level_minima_(m.level_minima), abscissa_(m.bin_abscissa), frame_size_(m.frame_size) {}

// The energies first (they mark the minima, and the band walks read them),
// then scaled into the argument of log10.
SpectrumLevels measure_levels(Murmex& m) {
    const float quarter_frame = static_cast<float>(m.frame_size >> 2);
    const std::span<float> levels(m.bin_levels);
    const std::span<const float> powers(m.bin_powers);
    const std::span<const Complex> bins = std::span(m.work_b).first(levels.size());
    // N/4 is a power of two: dividing by it and multiplying by its exact
    // reciprocal are the same correctly rounded operation, and the product
    // is far cheaper than the quotient (and formed in the energies' pass).
    const std::uint64_t quarter = m.frame_size >> 2;
    if (quarter != 0 && (quarter & (quarter - 1)) == 0) {  // not std::has_single_bit: a libgcc call here
        energies(bins, m.bin_powers, 1.0f / quarter_frame, levels);
    } else {
        energies(bins, m.bin_powers);
        for (std::size_t b = 0; b < levels.size(); ++b) levels[b] = (powers[b] / quarter_frame) / quarter_frame;
    }
    mark_local_minima(powers, m.power_minima);
    scaled_log10_in_double(levels, 10.0f);
    // The minimum scans' triples, marked once for the whole half spectrum:
    // a branch per bin on noise-like levels mispredicts every other time.
    mark_local_minima(levels, m.level_minima);
    return SpectrumLevels(m);
}

}  // namespace murmex
