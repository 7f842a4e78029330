#include "noise_spectrum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace murmex {

namespace {

constexpr float kUnset = std::numeric_limits<float>::infinity();

std::span<float> row(NoiseSpectrum& s, std::size_t index) {
    return std::span(s.sub_minima).subspan(index * s.bins, s.bins);
}

// How far the window's minimum of the smoothed ratio sits below the ratio's
// mean, by frame size (256 ... 32768) and hop (a quarter frame, a half in
// fast mode). The factor grows with N: longer hops mean fewer frames per
// second and a lighter smoothing over the 0.1 s, so a deeper minimum. The
// values are measured: white noise at -40 dBFS through the automatic model,
// 90 s per run, three seeds, the mean of |X|^2 over the line's power divided
// by the mean minimum over bins N/64 ... N/2 - N/64 after the first 15 s.
constexpr std::array<std::array<float, 2>, 8> kMinimumBias{{{1.398f, 1.439f},
                                                            {1.581f, 1.642f},
                                                            {1.869f, 1.969f},
                                                            {2.330f, 2.509f},
                                                            {3.088f, 3.436f},
                                                            {3.001f, 3.103f},
                                                            {2.546f, 2.615f},
                                                            {2.168f, 2.072f}}};

}  // namespace

void average_over_neighbours(std::span<const float> values, std::size_t w, std::span<double> sums,
                             std::span<float> out) {
    const std::size_t count = values.size();
    sums[0] = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const float v = values[k];
        sums[k + 1] = sums[k] + (std::isfinite(v) ? static_cast<double>(v) : 0.0);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lo = k > w ? k - w : 0;
        const std::size_t hi = std::min(k + w + 1, count);
        out[k] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    }
}

float keep_for(std::size_t hop, float samples) {
    return static_cast<float>(std::exp(-static_cast<double>(hop) / static_cast<double>(samples)));
}

NoiseSpectrum noise_spectrum_for(std::size_t frame_size) {
    const std::size_t bins = frame_size / 2 + 1;
    NoiseSpectrum s;
    s.bins = bins;
    s.smoothed.assign(bins, 0.0f);
    s.sub_minima.assign(kSubWindows * bins, kUnset);
    s.noise.assign(bins, 1.0f);
    s.clean_power.assign(bins, 0.0f);
    s.powers.assign(bins, 0.0f);
    s.line_powers.assign(bins, 0.0f);
    s.ratios.assign(bins, 0.0f);
    s.priori.assign(bins, 0.0f);
    s.local.assign(bins, 0.0f);
    s.broad.assign(bins, 0.0f);
    s.absence.assign(bins, 0.0f);
    s.running_sums.assign(bins + 1, 0.0);
    return s;
}

void clear(NoiseSpectrum& s) {
    std::ranges::fill(s.smoothed, 0.0f);
    std::ranges::fill(s.sub_minima, kUnset);
    std::ranges::fill(s.noise, 1.0f);
    std::ranges::fill(s.clean_power, 0.0f);
    s.sub_window = 0;
    s.sub_samples = 0;
    s.frames = 0;
}

float minimum_bias(std::size_t frame_size, bool fast) {
    const auto index = static_cast<std::size_t>(std::bit_width(frame_size)) - 9;  // 256 -> 0
    return kMinimumBias[std::min(index, kMinimumBias.size() - 1)][fast ? 1 : 0];
}

void update_noise_spectrum(NoiseSpectrum& s, std::size_t hop, float bias) {
    const bool first = s.frames == 0;
    const float keep = keep_for(hop, kRatioSmoothingSamples);
    const float take = 1.0f - keep;
    const std::span<float> minima = row(s, s.sub_window);
    for (std::size_t k = 0; k < s.bins; ++k) s.ratios[k] = s.powers[k] / s.line_powers[k];
    const std::size_t width = ((s.bins - 1) * 2 * kRatioHalfWidthHz) / kReferenceRate;
    if (width > 0) average_over_neighbours(s.ratios, width, s.running_sums, s.ratios);
    for (std::size_t k = 0; k < s.bins; ++k) {
        // A bin of its own non-finite ratio (a NaN or infinite sample in the
        // frame makes every bin so) is left out; the average beside it took
        // it as 0 and is left out with it.
        if (!std::isfinite(s.powers[k] / s.line_powers[k])) continue;
        const float ratio = s.ratios[k];
        const float smoothed = first ? ratio : keep * s.smoothed[k] + take * ratio;
        s.smoothed[k] = smoothed;
        minima[k] = std::min(minima[k], smoothed);
    }
    for (std::size_t k = 0; k < s.bins; ++k) {
        float lowest = s.sub_minima[k];
        for (std::size_t r = 1; r < kSubWindows; ++r) lowest = std::min(lowest, s.sub_minima[r * s.bins + k]);
        // A bin never seen finite keeps the line.
        s.noise[k] = lowest < kUnset ? std::max(bias * lowest, 1.0f) : 1.0f;
    }
    s.sub_samples += hop;
    if (s.sub_samples >= kSubWindowSamples) {
        s.sub_samples = 0;
        s.sub_window = (s.sub_window + 1) % kSubWindows;
        std::ranges::fill(row(s, s.sub_window), kUnset);
    }
    ++s.frames;
}

}  // namespace murmex
