// The gain step of the "Adaptive gains" mode: a soft-decision Wiener gain
// from the per-bin noise estimate (noise_spectrum.h) instead of the gain law.
//
//   1. |X|^2 and the line's power at each bin; the estimate takes the frame.
//   2. A priori SNR xi by decision direction (Ephraim and Malah, 1984): a
//      weight on the last frame's cleaned power over the noise, the rest on
//      this frame's power above the noise. It is averaged over the bins
//      within 35 Hz (at 48 kHz), where one bin's value scatters most, and
//      over those within 500 Hz for the presence test of step 4.
//   3. Wiener gain xi / (1 + xi), then once more from the cleaned power it
//      gives (the two-step form of Plapous, Marro and Scalart, 2006), which
//      takes away the decision direction's one-frame lag at onsets.
//   4. Speech presence (after Cohen's optimally modified log-spectral
//      amplitude estimator, 2003): where neither average reaches
//      kPresenceFrom the bin is taken for noise, from kPresenceFull on it may
//      hold speech, and the probability p follows from xi and the a
//      posteriori SNR. The gain is p times the Wiener gain plus 1 - p times
//      the floor, so that noise alone gets the floor in every frame rather
//      than a gain that flickers with the noise's own scatter (musical noise).
//   5. The floor puts the residual the "Reduction amount (dB)" below the
//      model's line, the level at which the gain law gives its floor: the
//      broadband noise ends up as far below its line as under the law, and
//      tones or peaks above the line (hum, a fan) are taken down towards it,
//      by at most 10 dB more than the plain floor.
//
// Time constants are samples of hop, stated at 48 kHz (noise_spectrum.h).
// Everything after the gains (their smoothing over neighbours, the taper,
// the convolution) is as with the gain law. Nothing here allocates.
#include "filter_stages.h"
#include "noise_model.h"
#include "noise_spectrum.h"
#include "vector_math.h"

#include <algorithm>
#include <cmath>

namespace murmex {

namespace {

// The decision direction's weight on the last frame: 0.12 s at 48 kHz, so
// 0.7 at the default hop of 2048 samples.
constexpr float kPrioriSamples = 5760.0f;
// Half-widths of the a priori SNR's two averages, Hz at 48 kHz.
constexpr std::size_t kPrioriHalfWidthHz = 35;
constexpr std::size_t kPresenceHalfWidthHz = 500;
// The presence test's bounds on the averaged a priori SNR. On noise alone
// the near average has a mean of 0.17 at a 12 dB floor; noise reaches 0.7
// in fewer than one bin in a thousand.
constexpr float kPresenceFrom = 0.7f;
constexpr float kPresenceFull = 2.0f;
// How far the floor under the line may go below the plain floor: 10 dB
// (a power ratio of 10). Deeper, a voice's harmonics under a hum's lost
// more than the hum gave up.
constexpr float kDeepestFloorRatio = 10.0f;
// The most the test takes a bin for noise: 1 - 1/1000, so that a bin that
// does hold speech is never held at the floor outright.
constexpr float kMostAbsence = 0.999f;

void pass_everything(Murmex& m) {
    for (std::size_t k = 0; k <= m.frame_size / 2; ++k) m.work_b[k] = {1.0f, 0.0f};
}

// xi / (1 + xi), 1 at an infinite SNR.
float wiener(float priori) { return std::isinf(priori) ? 1.0f : priori / (1.0f + priori); }

// How surely a band holds speech from its average a priori SNR: 0 up to
// kPresenceFrom, 1 from kPresenceFull, rising with log zeta in between.
float presence_of(float zeta) {
    if (!(zeta > kPresenceFrom)) return 0.0f;
    if (zeta >= kPresenceFull) return 1.0f;
    return static_cast<float>(std::log(static_cast<double>(zeta / kPresenceFrom)) /
                              std::log(static_cast<double>(kPresenceFull / kPresenceFrom)));
}

std::size_t half_width(std::size_t n, std::size_t hertz) { return (n * hertz) / kReferenceRate; }

// Step 1: this frame's powers and the line's, into the estimate.
void take_frame(Murmex& m, float line_scale) {
    NoiseSpectrum& s = m.noise_spectrum;
    for (std::size_t k = 0; k < s.bins; ++k) {
        const Complex x = m.work_b[k];
        s.powers[k] = x.real() * x.real() + x.imag() * x.imag();
        const float line = line_scale * m.slope_factors[k];
        s.line_powers[k] = line * line;
    }
    update_noise_spectrum(s, hop_for(m.frame_size, m.fast), minimum_bias(m.frame_size, m.fast));
}

// Step 2: the a priori SNR and its two averages.
void a_priori_snr(Murmex& m) {
    NoiseSpectrum& s = m.noise_spectrum;
    const float keep = keep_for(hop_for(m.frame_size, m.fast), kPrioriSamples);
    const float take = 1.0f - keep;
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float noise = s.noise[k] * s.line_powers[k];
        const float posteriori = s.powers[k] / noise;
        s.priori[k] = keep * (s.clean_power[k] / noise) + take * std::max(posteriori - 1.0f, 0.0f);
    }
    average_over_neighbours(s.priori, half_width(m.frame_size, kPrioriHalfWidthHz), s.running_sums, s.local);
    average_over_neighbours(s.priori, half_width(m.frame_size, kPresenceHalfWidthHz), s.running_sums, s.broad);
}

// Steps 3-5 for one bin of finite power.
float soft_gain(const NoiseSpectrum& s, std::size_t k, float floor) {
    const float posteriori = s.powers[k] / (s.noise[k] * s.line_powers[k]);
    const float first = wiener(s.local[k]);
    const float speech = wiener((first * first) * posteriori);
    const float absence = std::min(1.0f - presence_of(s.local[k]) * presence_of(s.broad[k]), kMostAbsence);
    // The likelihood ratio of noise alone, (1 + xi) e^-v with v = gamma xi
    // / (1 + xi); s.absence holds e^-v.
    const float odds = (absence / (1.0f - absence)) * ((1.0f + s.local[k]) * s.absence[k]);
    const float p = 1.0f / (1.0f + odds);
    const float bin_floor = floor / std::sqrt(std::min(s.noise[k], kDeepestFloorRatio));
    return std::max(p * speech + (1.0f - p) * bin_floor, bin_floor);
}

}  // namespace

void compute_adaptive_gains(Murmex& m) {
    // 0 dB of reduction removes nothing, as under the gain law.
    if (!(m.floor_gain < 1.0f)) return pass_everything(m);
    refresh_slope_factors(m);
    // The line's magnitude at bin k is line_scale times its slope factor:
    // the magnitude the gain law puts on the floor.
    const float line_scale = (static_cast<float>(m.frame_size >> 2) * -floor_complement_log(m)) * m.noise_scale;
    // A model the law meets only at its limits (an infinite level or
    // reduction) has no noise power to measure against: the law stands.
    if (!(line_scale > 0.0f) || !std::isfinite(line_scale)) return compute_gains(m);

    NoiseSpectrum& s = m.noise_spectrum;
    take_frame(m, line_scale);
    a_priori_snr(m);
    for (std::size_t k = 0; k < s.bins; ++k) {
        s.absence[k] = -((s.powers[k] / (s.noise[k] * s.line_powers[k])) * wiener(s.local[k]));
    }
    exp_in_double(s.absence);
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float power = s.powers[k];
        // As under the gain law, an infinite bin passes and a NaN one stays NaN.
        const float gain = std::isfinite(power) ? soft_gain(s, k, m.floor_gain) : std::isnan(power) ? power : 1.0f;
        const float clean = (gain * gain) * power;
        s.clean_power[k] = std::isfinite(clean) ? clean : 0.0f;
        m.work_b[k] = {gain, 0.0f};
    }
    // No speech at DC: bin 0 keeps the floor.
    if (!std::isnan(m.work_b[0].real())) m.work_b[0] = {m.floor_gain, 0.0f};
}

}  // namespace murmex
