#include "noise_spectrum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace murmex {

float keep_for(std::size_t hop, float samples) {
    return static_cast<float>(std::exp(-static_cast<double>(hop) / static_cast<double>(samples)));
}

namespace {

constexpr float kUnset = std::numeric_limits<float>::infinity();
// The widest window (in bins either side) summed directly.
constexpr std::size_t kDirectSumWidth = 8;

// Whether a bin's power is an observation of the noise: a finite ratio to
// the line, and some power at all.
bool observed(float power, float line_power) { return is_finite(power / line_power) && power > 0.0f; }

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

// This frame's ratios into the smoothing and the sub-window's minimum.
void observe(NoiseSpectrum& s, std::size_t hop) {
    const bool first = !s.started;
    const float keep = keep_for(hop, kRatioSmoothingSamples);
    const float take = 1.0f - keep;
    const std::span<float> minima = row(s, s.sub_window);
    for (std::size_t k = 0; k < s.bins; ++k) s.ratios[k] = s.powers[k] / s.line_powers[k];
    const std::size_t width = bins_within(2 * (s.bins - 1), kRatioHalfWidthHz);
    if (width > 0) average_over_neighbours(s.ratios, width, s, s.ratios);
    // A bin of its own non-finite ratio (a NaN or infinite sample in the
    // frame makes every bin so) is left out; the average beside it took it
    // as 0 and is left out with it. So is a bin of no power at all: digital
    // silence holds no noise, and its zeros would hold the minimum at the
    // line for a whole window after it. The first frame sets the smoothing.
    const float kept = first ? 0.0f : keep;
    const float taken = first ? 1.0f : take;
    // One buffer written per loop, so that each vectorizes.
    const std::span<const float> powers = s.powers, line_powers = s.line_powers, ratios = s.ratios;
    const std::span<float> smoothed = s.smoothed;
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float next = kept * smoothed[k] + taken * ratios[k];
        smoothed[k] = observed(powers[k], line_powers[k]) ? next : smoothed[k];
    }
    for (std::size_t k = 0; k < s.bins; ++k) {
        const float lowest = minima[k] < smoothed[k] ? minima[k] : smoothed[k];
        minima[k] = observed(powers[k], line_powers[k]) ? lowest : minima[k];
    }
    s.started = true;
}

}  // namespace

void average_over_neighbours(std::span<const float> values, std::size_t w, NoiseSpectrum& s, std::span<float> out) {
    const std::size_t count = values.size();
    const std::span<float> finite = std::span(s.finite_values).first(count);
    for (std::size_t i = 0; i < count; ++i) finite[i] = is_finite(values[i]) ? values[i] : 0.0f;
    // Windows are cut at the ends; inside, the sum over 2w + 1 values times
    // its reciprocal count.
    const std::size_t inner_from = std::min(w, count);
    const std::size_t inner_to = count > w ? std::max(count - w, inner_from) : inner_from;
    if (w <= kDirectSumWidth) {
        // Narrow windows are summed directly, offset by offset over all the
        // bins, a loop that vectorizes; there is no cancellation to fear.
        auto cut = [&](std::size_t k) {
            const std::size_t lo = k > w ? k - w : 0, hi = std::min(k + w + 1, count);
            float sum = 0.0f;
            for (std::size_t i = lo; i < hi; ++i) sum += finite[i];
            return sum / static_cast<float>(hi - lo);
        };
        for (std::size_t k = 0; k < inner_from; ++k) out[k] = cut(k);
        for (std::size_t k = inner_to; k < count; ++k) out[k] = cut(k);
        const std::size_t run = inner_to - inner_from;
        float* sum = out.data() + inner_from;
        const float* from = finite.data() + inner_from - w;  // offset -w
        for (std::size_t j = 0; j < run; ++j) sum[j] = from[j];
        for (std::size_t d = 1; d <= 2 * w; ++d) {
            for (std::size_t j = 0; j < run; ++j) sum[j] += from[j + d];
        }
        const float per_window = 1.0f / static_cast<float>(2 * w + 1);
        for (std::size_t j = 0; j < run; ++j) sum[j] *= per_window;
        return;
    }
    // Wide ones from prefix sums in double, where a huge value far back
    // cannot swamp a small difference.
    const std::span<double> sums = s.running_sums;
    sums[0] = 0.0;
    for (std::size_t k = 0; k < count; ++k) sums[k + 1] = sums[k] + static_cast<double>(finite[k]);
    auto cut = [&](std::size_t k) {
        const std::size_t lo = k > w ? k - w : 0, hi = std::min(k + w + 1, count);
        return static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    };
    const double per_window = 1.0 / static_cast<double>(2 * w + 1);
    for (std::size_t k = 0; k < inner_from; ++k) out[k] = cut(k);
    for (std::size_t k = inner_from; k < inner_to; ++k) {
        out[k] = static_cast<float>((sums[k + w + 1] - sums[k - w]) * per_window);
    }
    for (std::size_t k = inner_to; k < count; ++k) out[k] = cut(k);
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
    s.posteriori.assign(bins, 0.0f);
    s.priori.assign(bins, 0.0f);
    s.local.assign(bins, 0.0f);
    s.broad.assign(bins, 0.0f);
    s.absence.assign(bins, 0.0f);
    s.running_sums.assign(bins + 1, 0.0);
    s.finite_values.assign(bins, 0.0f);
    return s;
}

void clear(NoiseSpectrum& s) {
    std::ranges::fill(s.smoothed, 0.0f);
    std::ranges::fill(s.sub_minima, kUnset);
    std::ranges::fill(s.noise, 1.0f);
    std::ranges::fill(s.clean_power, 0.0f);
    s.sub_window = 0;
    s.sub_samples = 0;
    s.started = false;
}

float minimum_bias(std::size_t frame_size, bool fast) {
    const auto index = static_cast<std::size_t>(std::bit_width(frame_size)) - 9;  // 256 -> 0
    return kMinimumBias[std::min(index, kMinimumBias.size() - 1)][fast ? 1 : 0];
}

void update_noise_spectrum(NoiseSpectrum& s, std::size_t hop, float bias, bool whole) {
    if (whole) observe(s, hop);
    for (std::size_t k = 0; k < s.bins; ++k) {
        float lowest = s.sub_minima[k];
        for (std::size_t r = 1; r < kSubWindows; ++r) lowest = std::min(lowest, s.sub_minima[r * s.bins + k]);
        // A bin never seen keeps the line.
        s.noise[k] = lowest < kUnset ? std::max(bias * lowest, 1.0f) : 1.0f;
    }
    s.sub_samples += hop;
    if (s.sub_samples >= kSubWindowSamples) {
        s.sub_samples = 0;
        s.sub_window = (s.sub_window + 1) % kSubWindows;
        std::ranges::fill(row(s, s.sub_window), kUnset);
    }
}

}  // namespace murmex
