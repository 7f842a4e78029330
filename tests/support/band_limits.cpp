/*
 * Builds test noise by drawing a random spectrum weighted by a power response and transforming it
 * once to samples. Existing samples can instead go to the spectrum, have their bins scaled by the
 * band filters alone, and come back. Both paths share the same power formulas and take the square
 * root, since bins hold amplitudes. The quantizers work sample by sample, apart from the spectral
 * code.
 */
#include "band_limits.h"

#include "fft_plan.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace murmex::test {

namespace {

constexpr double kColourCornerHz = 5.0;

// At ratio 1 the power is one half, about -3 dB, whatever the order; a higher order only steepens
// the slope beyond it.
double butterworth_power(double ratio, int order) { return 1.0 / (1.0 + std::pow(ratio, 2.0 * order)); }

double band_power_at(double f, const NoiseShaping& s) {
    double p = 1.0;
    if (s.low_pass_hz > 0.0) p *= butterworth_power(f / s.low_pass_hz, s.low_pass_order);
    // The ratio is inverted to turn the low-pass formula into a high-pass, so f must be above
    // zero; callers keep bin 0 away from here.
    if (s.high_pass_hz > 0.0) p *= butterworth_power(s.high_pass_hz / f, s.high_pass_order);
    return p;
}

// Power response at frequency f (Hz, > 0).
double power_at(double f, const NoiseShaping& s) {
    // With fall 10, 50 Hz gives 10 to the power -1, or 0.1, which is 10 dB down one decade above
    // the corner.
    const double colour = std::pow(std::max(f, kColourCornerHz) / kColourCornerHz, -static_cast<double>(s.fall) / 10.0);
    return colour * band_power_at(f, s);
}

double frequency_of(std::size_t bin, std::size_t count) {
    return kMaterialRate * static_cast<double>(bin) / static_cast<double>(count);
}

}  // namespace

std::vector<float> shaped_noise(std::size_t count, const NoiseShaping& shaping, float target_rms, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ComplexBuffer spectrum(count), signal(count);
    for (std::size_t k = 1; k <= count / 2; ++k) {
        const auto magnitude = static_cast<float>(std::sqrt(power_at(frequency_of(k, count), shaping)));
        const float re = normal(rng), im = normal(rng);
        // The bin at count / 2 is its own mirror image, so it must be real for the signal to be
        // real.
        spectrum[k] = {magnitude * re, k == count / 2 ? 0.0f : magnitude * im};
        if (k < count / 2) spectrum[count - k] = std::conj(spectrum[k]);
    }
    FftPlan(count, FftDirection::Inverse).transform(spectrum, signal);
    double sum = 0.0;
    for (const Complex& v : signal) sum += static_cast<double>(v.real()) * v.real();
    // Scaling by the measured RMS hits the target for each seed and cancels any constant gain of
    // the inverse transform.
    const double scale = target_rms / std::sqrt(sum / static_cast<double>(count));
    std::vector<float> x(count);
    for (std::size_t i = 0; i < count; ++i) x[i] = static_cast<float>(signal[i].real() * scale);
    return x;
}

std::vector<float> band_filtered(const std::vector<float>& x, const NoiseShaping& band) {
    const std::size_t count = x.size();
    ComplexBuffer signal(count), spectrum(count);
    for (std::size_t i = 0; i < count; ++i) signal[i] = {x[i], 0.0f};
    FftPlan(count, FftDirection::Forward).transform(signal, spectrum);
    // The mean is dropped even when no high-pass is set.
    spectrum[0] = {0.0f, 0.0f};
    for (std::size_t k = 1; k < count; ++k) {
        // Bins above the middle stand for negative frequencies: of 8 bins, bin 6 is treated as bin
        // 2, 12000 Hz.
        const double f = frequency_of(std::min(k, count - k), count);
        spectrum[k] *= static_cast<float>(std::sqrt(band_power_at(f, band)) / static_cast<double>(count));
    }
    FftPlan(count, FftDirection::Inverse).transform(spectrum, signal);
    std::vector<float> y(count);
    for (std::size_t i = 0; i < count; ++i) y[i] = signal[i].real();
    return y;
}

std::vector<float> quantized(const std::vector<float>& x, int bits, bool dither, std::uint32_t seed) {
    const double steps = std::ldexp(1.0, bits - 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Two uniform draws of half a step add up to a triangular spread of one step each way.
        const double offset = dither ? uniform(rng) + uniform(rng) : 0.0;
        // The top code is one step short of full scale: at 16 bits, 1.0 becomes 32767 / 32768,
        // while -1.0 is kept exactly.
        const double step = std::clamp(std::round(x[i] * steps + offset), -steps, steps - 1.0);
        y[i] = static_cast<float>(step / steps);
    }
    return y;
}

std::vector<float> dithered_to_16_bits(const std::vector<float>& x, std::uint32_t seed) {
    return quantized(x, 16, true, seed);
}

}  // namespace murmex::test
