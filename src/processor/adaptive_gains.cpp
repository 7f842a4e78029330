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
//      amplitude estimator, 2003): where either average stays at or below
//      kPresenceFrom the bin is taken for noise, where both reach
//      kPresenceFull it may hold speech, and the probability p follows from xi and the a
//      posteriori SNR. The gain is p times the Wiener gain plus 1 - p times
//      the floor, so that noise alone stays at the floor frame after frame rather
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
#include <cstdint>

namespace murmex {

namespace {

// The decision direction's weight on the last frame: a time constant of
// 2000 samples, 0.042 s at 48 kHz, so 0.36 at the default hop of 2048. The
// weight of 0.98 often quoted for 10 ms hops smears speech onsets at this
// frame length; 0.12 s kept pauses smoother but cost the short filters
// (0.23 dB of SNR at filter length 512) and STOI at the default.
constexpr float kPrioriSamples = 2000.0f;
// Half-widths of the a priori SNR's two averages, Hz at 48 kHz.
constexpr std::size_t kPrioriHalfWidthHz = 35;
constexpr std::size_t kPresenceHalfWidthHz = 500;
// The presence test's bounds on the averaged a priori SNR. On white noise
// alone at filter length 4096 the near average has a mean of 0.30 and
// passes 0.7 in 9 % of the bins, the wide one in 2 %, both together in
// 1.2 %: those are the bins where noise alone can lift the gain. At 16384,
// where a hop weighs almost nothing of the last frame, both pass together
// in 8 % (the residual is peakier there); at 512 in 0.002 %.
constexpr float kPresenceFrom = 0.7f;
constexpr float kPresenceFull = 2.0f;
// How far the floor under the line may go below the plain floor: 10 dB
// (a power ratio of 10). Deeper, a voice's harmonics under a hum's lost
// more than the hum gave up.
constexpr float kDeepestFloorRatio = 10.0f;
// A frame of more than N/16 samples of exactly 0 is taken to hold digital
// silence in part, and adds nothing to the estimate.
constexpr std::size_t kMostZeros = 16;
// The most the test takes a bin for noise: 1 - 1/1000, so that a bin that
// does hold speech is never held at the floor outright.
constexpr float kMostAbsence = 0.999f;

void pass_everything(Murmex& m) {
    for (std::size_t k = 0; k <= m.frame_size / 2; ++k) m.work_b[k] = {1.0f, 0.0f};
}

// xi / (1 + xi) in the form that gives 1 at an infinite SNR.
float wiener(float priori) { return 1.0f - 1.0f / (1.0f + priori); }

// How surely a band holds speech from its average a priori SNR zeta: 0 up
// to kPresenceFrom, 1 from kPresenceFull, rising with log zeta in between;
// over all the bins of `zeta` in place.
void presence_of(std::span<float> zeta) {
    const auto log_from = static_cast<float>(std::log10(static_cast<double>(kPresenceFrom)));
    const auto log_span = static_cast<float>(std::log10(static_cast<double>(kPresenceFull / kPresenceFrom)));
    scaled_log10_in_double(zeta, 1.0f);
    for (float& z : zeta) z = std::min(std::max((z - log_from) / log_span, 0.0f), 1.0f);
}

// Step 1: this frame's powers and the line's, into the estimate.
void take_frame(Murmex& m, float line_scale) {
    NoiseSpectrum& s = m.noise_spectrum;
    energies(std::span(m.work_b).first(s.bins), s.powers);
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float line = line_scale * m.slope_factors[k];
        s.line_powers[k] = line * line;
    }
    // Digital silence in part of the frame: more zero samples than noise
    // gives (at -60 dBFS in 16 bits, about one sample in a hundred).
    std::uint32_t zeros = 0;
    for (const float x : m.input_buffer) zeros += x == 0.0f ? 1u : 0u;
    const bool whole = zeros <= m.frame_size / kMostZeros;
    update_noise_spectrum(s, hop_for(m.frame_size, m.fast), minimum_bias(m.frame_size, m.fast), whole);
}

// Step 2: the a posteriori SNR, the a priori SNR and its two averages.
void a_priori_snr(Murmex& m) {
    NoiseSpectrum& s = m.noise_spectrum;
    const float keep = keep_for(hop_for(m.frame_size, m.fast), kPrioriSamples);
    const float take = 1.0f - keep;
    for (std::size_t k = 0; k < s.bins; ++k) s.posteriori[k] = s.powers[k] / (s.noise[k] * s.line_powers[k]);
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float noise = s.noise[k] * s.line_powers[k];
        s.priori[k] = keep * (s.clean_power[k] / noise) + take * std::max(s.posteriori[k] - 1.0f, 0.0f);
    }
    average_over_neighbours(s.priori, bins_within(m.frame_size, kPrioriHalfWidthHz), s, s.local);
    average_over_neighbours(s.priori, bins_within(m.frame_size, kPresenceHalfWidthHz), s, s.broad);
}

// Steps 3-5, given the presence of speech near each bin (`local_presence`)
// and across its band (s.broad, in place), and e^-v in s.absence.
void soft_gains(Murmex& m, std::span<const float> local_presence) {
    NoiseSpectrum& s = m.noise_spectrum;
    const float floor = m.floor_gain;
    // The a priori SNR itself is spent once averaged: its buffer takes the
    // gains, in a loop of arithmetic alone (it vectorizes), before they go
    // into the spectrum's real parts.
    const std::span<float> gains = s.priori;
    // Plain spans, so that the loop reads no vector's fields inside.
    const std::span<const float> powers = s.powers, noise = s.noise, posteriori = s.posteriori, local = s.local,
                                 broad = s.broad, absences = s.absence;
    for (std::size_t k = 0; k < gains.size(); ++k) {
        const float power = powers[k];
        const float first = wiener(local[k]);
        const float speech = wiener((first * first) * posteriori[k]);
        const float absence = std::min(1.0f - local_presence[k] * broad[k], kMostAbsence);
        // The likelihood ratio of noise alone is (1 + xi) e^-v.
        const float odds = (absence / (1.0f - absence)) * ((1.0f + local[k]) * absences[k]);
        const float p = 1.0f / (1.0f + odds);
        const float bin_floor = floor / std::sqrt(std::min(noise[k], kDeepestFloorRatio));
        const float soft = std::max(p * speech + (1.0f - p) * bin_floor, bin_floor);
        // As under the gain law, an infinite bin passes and a NaN one stays
        // NaN. A bin whose line's power underflows to 0 (a noise level or
        // shape far outside the ports' ranges) passes too: it leaves no noise
        // to remove, and 0 times its infinite SNRs would make the gain NaN.
        const float finite_gain = soft == soft ? soft : 1.0f;
        gains[k] = is_finite(power) ? finite_gain : (power > 0.0f ? 1.0f : power);
    }
    const std::span<float> clean_power = s.clean_power;
    // Apart, so that each loop writes one buffer (the compiler checks every
    // input against every output before it vectorizes).
    for (std::size_t k = 0; k < gains.size(); ++k) {
        const float clean = (gains[k] * gains[k]) * powers[k];
        clean_power[k] = is_finite(clean) ? clean : 0.0f;
    }
    const std::span<float> spectrum = interleaved(m.work_b);
    for (std::size_t k = 0; k < s.bins; ++k) {
        spectrum[2 * k] = gains[k];
        spectrum[2 * k + 1] = 0.0f;
    }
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
    if (!(line_scale > 0.0f) || !is_finite(line_scale)) return compute_gains(m);

    NoiseSpectrum& s = m.noise_spectrum;
    take_frame(m, line_scale);
    a_priori_snr(m);
    for (std::size_t k = 0; k < s.bins; ++k) s.absence[k] = -(s.posteriori[k] * wiener(s.local[k]));
    exp_in_double(s.absence);
    // The ratios are free once the estimate has them: they take the local
    // presence, s.broad its own.
    std::copy(s.local.begin(), s.local.end(), s.ratios.begin());
    presence_of(s.ratios);
    presence_of(s.broad);
    soft_gains(m, s.ratios);
    // No speech at DC: bin 0 keeps the floor.
    if (!std::isnan(m.work_b[0].real())) m.work_b[0] = {m.floor_gain, 0.0f};
}

}  // namespace murmex
