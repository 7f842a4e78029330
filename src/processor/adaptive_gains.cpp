// The gain step of the "Adaptive gains" mode: a Wiener gain on the a priori
// SNR, from the per-bin noise estimate (noise_spectrum.h) rather than from
// the line alone.
//
//   1. |X|^2 and the line's power at each bin; the estimate takes the frame.
//   2. A priori SNR by decision direction (Ephraim and Malah, 1984): a
//      weight on the last frame's cleaned power, the rest on this frame's
//      power above the noise. Averaged over the bins within about 35 Hz at
//      48 kHz, where a bin's own value scatters most.
//   3. Wiener gain xi / (1 + xi), then the same once more from the cleaned
//      power it gives (the two-step form of Plapous, Marro and Scalart, 2006),
//      which removes the one-frame lag of the decision-directed estimate at
//      speech onsets.
//   4. The floor: the gain never falls below 10^(-reduction/20), so the
//      "Reduction amount (dB)" is the most the mode removes from any bin.
//
// Everything after the gains (their smoothing over neighbours, the taper,
// the convolution) is as with the gain law. Nothing here allocates.
#include "filter_stages.h"
#include "noise_model.h"
#include "noise_spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace murmex {

namespace {

// The decision direction's weight on the last frame: 0.12 s at 48 kHz, that
// is 0.7 at a hop of 2048 samples.
constexpr float kPrioriSamples = 5760.0f;
// The a priori SNR's average over neighbours: 35 Hz either side at 48 kHz.
constexpr std::size_t kPrioriHalfWidthHz = 35;
constexpr std::size_t kReferenceRate = 48000;

float tune(const char* name, float fallback) {  // PROTOTYPE
    const char* v = std::getenv(name);
    return v ? std::strtof(v, nullptr) : fallback;
}

float keep_for(std::size_t hop, float samples) {
    return static_cast<float>(std::exp(-static_cast<double>(hop) / static_cast<double>(samples)));
}

// xi / (1 + xi), 1 at an infinite SNR.
float wiener(float priori) { return std::isinf(priori) ? 1.0f : priori / (1.0f + priori); }

void pass_everything(Murmex& m) {
    for (std::size_t k = 0; k <= m.frame_size / 2; ++k) m.work_b[k] = {1.0f, 0.0f};
}

// Bins 0..K of `values` averaged over +-w neighbours, the window cut at the
// ends; non-finite values count as 0.
void average_over_neighbours(std::span<float> values, std::size_t w, std::span<double> sums) {
    const std::size_t count = values.size();
    sums[0] = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const float v = values[k];
        sums[k + 1] = sums[k] + (std::isfinite(v) ? static_cast<double>(v) : 0.0);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lo = k > w ? k - w : 0;
        const std::size_t hi = std::min(k + w + 1, count);
        values[k] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    }
}

}  // namespace

void compute_adaptive_gains(Murmex& m) {
    const std::size_t n = m.frame_size;
    const std::size_t nyquist = n / 2;
    // 0 dB of reduction removes nothing, as under the gain law.
    if (!(m.floor_gain < 1.0f)) return pass_everything(m);
    refresh_slope_factors(m);
    // The line's magnitude at bin k: the one the gain law puts on the floor.
    const float line_scale = (static_cast<float>(n >> 2) * -floor_complement_log(m)) * m.noise_scale;
    // A model the law itself meets only at its limits (an infinite level or
    // reduction) has no noise power to measure against: the law stands.
    if (!(line_scale > 0.0f) || !std::isfinite(line_scale)) return compute_gains(m);

    NoiseSpectrum& s = m.noise_spectrum;
    for (std::size_t k = 0; k <= nyquist; ++k) {
        const Complex x = m.work_b[k];
        s.powers[k] = x.real() * x.real() + x.imag() * x.imag();
        const float line = line_scale * m.slope_factors[k];
        s.line_powers[k] = line * line;
    }
    const std::size_t hop = hop_for(n, m.fast);
    update_noise_spectrum(s, hop, minimum_bias(n, m.fast));
    if (tune("MX_LINEONLY", 0.0f) > 0.5f) std::ranges::fill(s.noise, tune("MX_LINEONLY", 0.0f));

    const float keep = keep_for(hop, tune("MX_DD", kPrioriSamples));
    const float take = 1.0f - keep;
    for (std::size_t k = 0; k <= nyquist; ++k) {
        const float noise = s.noise[k] * s.line_powers[k];
        const float posteriori = s.powers[k] / noise;
        s.priori[k] = keep * (s.clean_power[k] / noise) + take * std::max(posteriori - 1.0f, 0.0f);
    }
    average_over_neighbours(std::span(s.priori).first(nyquist + 1), (n * static_cast<std::size_t>(tune("MX_W", kPrioriHalfWidthHz))) / kReferenceRate,
                            s.running_sums);

    const float floor = m.floor_gain * tune("MX_FLOORX", 1.0f);
    const float tonal = tune("MX_TONAL", 0.0f);
    const bool two_step = tune("MX_TSNR", 1.0f) > 0.5f;
    for (std::size_t k = 0; k <= nyquist; ++k) {
        const float power = s.powers[k];
        float gain;
        if (std::isfinite(power)) {
            const float noise = s.noise[k] * s.line_powers[k];
            const float first = wiener(s.priori[k]);
            const float g = two_step ? wiener((first * first) * (power / noise)) : first;
            const float bin_floor = tonal > 0.0f ? floor * std::min(1.0f, std::pow(s.noise[k], -0.5f * tonal)) : floor;
            gain = std::max(g, bin_floor);
        } else {
            // As the gain law has it: an infinite bin passes, a NaN one stays NaN.
            gain = std::isnan(power) ? power : 1.0f;
        }
        const float clean = (gain * gain) * power;
        s.clean_power[k] = std::isfinite(clean) ? clean : 0.0f;
        m.work_b[k] = {gain, 0.0f};
    }
    // No speech at DC: bin 0 keeps only the floor.
    m.work_b[0] = {std::isnan(m.work_b[0].real()) ? m.work_b[0].real() : floor, 0.0f};
}

}  // namespace murmex
