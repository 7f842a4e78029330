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

constexpr std::size_t kWordBits = 64;

}  // namespace

std::size_t SpectrumLevels::power_minimum_upward(std::size_t from, std::size_t to) const {
    std::size_t b = from;
    while (b <= to) {
        const std::uint64_t word = power_minima_[b / kWordBits] >> (b % kWordBits);
        if (word == 0) {
            b = (b / kWordBits + 1) * kWordBits;
            continue;
        }
        b += static_cast<std::size_t>(std::countr_zero(word));
        return b <= to ? b : 0;
    }
    return 0;
}

std::size_t SpectrumLevels::power_minimum_downward(std::size_t from, std::size_t to) const {
    std::size_t b = from;
    while (b >= to && b > 0) {
        const std::size_t shift = kWordBits - 1 - b % kWordBits;
        const std::uint64_t word = power_minima_[b / kWordBits] << shift;
        if (word == 0) {
            if (b < kWordBits) return 0;
            b = (b / kWordBits) * kWordBits - 1;
            continue;
        }
        b -= static_cast<std::size_t>(std::countl_zero(word));
        return b >= to ? b : 0;
    }
    return 0;
}

// One pass over the energies: each is scaled for its level and, with its
// neighbours, sets the bit of the bin before it when that bin is a minimum.
SpectrumLevels measure_levels(Murmex& m) {
    const float quarter_frame = static_cast<float>(m.frame_size >> 2);
    const std::span<float> levels(m.bin_levels);
    std::ranges::fill(m.power_minima, 0);
    auto energy_of = [&](std::size_t b) {
        const Complex v = m.work_b[b];
        return v.real() * v.real() + v.imag() * v.imag();
    };
    float before = energy_of(0), centre = energy_of(1);
    levels[0] = (before / quarter_frame) / quarter_frame;
    levels[1] = (centre / quarter_frame) / quarter_frame;
    for (std::size_t b = 2; b < levels.size(); ++b) {
        const float after = energy_of(b);
        levels[b] = (after / quarter_frame) / quarter_frame;
        const bool minimum = before >= centre && after >= centre;
        m.power_minima[(b - 1) / kWordBits] |= static_cast<std::uint64_t>(minimum) << ((b - 1) % kWordBits);
        before = centre;
        centre = after;
    }
    log10_in_double(levels);
    for (float& level : levels) level = 10.0f * level;
    return SpectrumLevels(m);
}

}  // namespace murmex
