// Noise as recording chains leave it: coloured, band-limited by steep
// filters, under a 16-bit dither floor. The spectrum is shaped in one long
// transform, so each filter is exactly the magnitude response named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmex::test {

inline constexpr double kMaterialRate = 48000.0;  // samples per second

struct NoiseShaping {
    float fall = 0.0f;         // dB per decade of frequency: 0 white, 10 pink, 20 brown
    double low_pass_hz = 0.0;  // Butterworth magnitude of the given order; 0 for none
    int low_pass_order = 0;
    double high_pass_hz = 0.0;  // likewise, 0 for none
    int high_pass_order = 0;
};

// Gaussian noise of `count` samples (a power of two) with the given spectrum
// and RMS. Below 5 Hz the colour stops rising, as real noise does.
std::vector<float> shaped_noise(std::size_t count, const NoiseShaping& shaping, float target_rms, std::uint32_t seed);

// `x` (a power of two long) through the shaping's band filters alone, its
// colour left aside; circular, which steady noise does not mind.
std::vector<float> band_filtered(const std::vector<float>& x, const NoiseShaping& band);

// Quantized to an integer format of `bits`, rounded to the nearest step, with
// triangular (TPDF) dither of one step each way or none.
std::vector<float> quantized(const std::vector<float>& x, int bits, bool dither, std::uint32_t seed);
// Quantized to 16 bits with triangular dither.
std::vector<float> dithered_to_16_bits(const std::vector<float>& x, std::uint32_t seed);

}  // namespace murmex::test
