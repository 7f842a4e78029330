// Bin levels for the noise model, once per frame: the energies divided by
// (N/4)^2 in float, then their log10 in double through the vector code of
// vector_math (which gives the C library's float for every float argument)
// and the factor 10 in float, in one pass. The steps and their order are
// bin_level's. The same pass marks the bins whose power is a local minimum,
// which the band detection walks.
#include "spectrum_levels.h"

#include "murmex.h"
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

LevelBuffers level_buffers_for(std::uint64_t frame_size) {
    const std::size_t n = frame_size;
    LevelBuffers buffers{frame_size,
                         SampleBuffer(2 * n),
                         SampleBuffer(n / 2 + 1),
                         SampleBuffer(n / 2 + 1),
                         std::vector<std::uint64_t>(n / 2 / kMinimaWordBits + 1),
                         std::vector<std::uint64_t>(n / 2 / kMinimaWordBits + 1)};
    // Every bin the scans and the fit can reach.
    for (std::size_t b = 0; b < 2 * n; ++b) buffers.abscissa[b] = abscissa(b);
    return buffers;
}

SpectrumLevels::SpectrumLevels(std::span<const Complex> spectrum, const LevelBuffers& buffers)
    : spectrum_(spectrum), levels_(buffers.levels), powers_(buffers.powers), power_minima_(buffers.power_minima),
      level_minima_(buffers.level_minima), abscissa_(buffers.abscissa), frame_size_(buffers.frame_size) {}

// The energies first (they mark the minima, and the band walks read them),
// then scaled into the argument of log10.
SpectrumLevels measure_levels(std::span<const Complex> spectrum, LevelBuffers& buffers) {
    const float quarter_frame = static_cast<float>(buffers.frame_size >> 2);
    const std::span<float> levels(buffers.levels);
    const std::span<const float> powers(buffers.powers);
    const std::span<const Complex> bins = spectrum.first(levels.size());
    // N/4 is a power of two: dividing by it and multiplying by its exact
    // reciprocal are the same correctly rounded operation, and the product
    // is far cheaper than the quotient (and formed in the energies' pass).
    const std::uint64_t quarter = buffers.frame_size >> 2;
    if (quarter != 0 && (quarter & (quarter - 1)) == 0) {  // not std::has_single_bit: a libgcc call here
        energies(bins, buffers.powers, 1.0f / quarter_frame, levels);
    } else {
        energies(bins, buffers.powers);
        for (std::size_t b = 0; b < levels.size(); ++b) levels[b] = (powers[b] / quarter_frame) / quarter_frame;
    }
    mark_local_minima(powers, buffers.power_minima);
    scaled_log10_in_double(levels, 10.0f);
    // The minimum scans' triples, marked once for the whole half spectrum:
    // a branch per bin on noise-like levels mispredicts every other time.
    mark_local_minima(levels, buffers.level_minima);
    return SpectrumLevels(spectrum, buffers);
}

SpectrumLevels measure_levels(Murmex& m) { return measure_levels(m.work_b, m.level_buffers); }

}  // namespace murmex
