// Bin levels for the noise model, once per frame: the energies divided by
// (N/4)^2 in float, then their log10 in double through the vector code of
// vector_math (which gives the C library's float for every float argument),
// then the factor 10 in float. The steps and their order are bin_level's.
#include "spectrum_levels.h"

#include "vector_math.h"

#include <cmath>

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
    : spectrum_(m.work_b), levels_(m.bin_levels), abscissa_(m.bin_abscissa), frame_size_(m.frame_size) {}

SpectrumLevels measure_levels(Murmex& m) {
    const float quarter_frame = static_cast<float>(m.frame_size >> 2);
    const std::span<float> levels(m.bin_levels);
    for (std::size_t b = 0; b < levels.size(); ++b) {
        const Complex v = m.work_b[b];
        const float energy = v.real() * v.real() + v.imag() * v.imag();
        levels[b] = (energy / quarter_frame) / quarter_frame;
    }
    log10_in_double(levels);
    for (float& level : levels) level = 10.0f * level;
    return SpectrumLevels(m);
}

}  // namespace murmex
