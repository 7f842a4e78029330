#include "noise_profile.h"

#include "failure.h"
#include "sound_files.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace murmex_denoise {

namespace {

constexpr double kMinFilterLength = 128.0;
constexpr double kMaxFilterLength = 16384.0;

struct FftwFree {
    void operator()(void* memory) const noexcept { fftwf_free(memory); }
};
struct PlanDestroy {
    void operator()(fftwf_plan plan) const noexcept { fftwf_destroy_plan(plan); }
};
using PlanHandle = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

template <class T>
std::unique_ptr<T[], FftwFree> fftw_array(std::size_t count) {
    std::unique_ptr<T[], FftwFree> memory(static_cast<T*>(fftwf_malloc(sizeof(T) * count)));
    if (!memory) throw std::bad_alloc();
    return memory;
}

}  // namespace

std::size_t frame_size_for(double filter_length) {
    double length = kMinFilterLength;
    if (filter_length >= kMaxFilterLength) {
        length = kMaxFilterLength;
    } else if (filter_length > 0.0) {
        length = std::max(std::trunc(filter_length), kMinFilterLength);
    }
    return 2 * std::bit_ceil(static_cast<std::size_t>(length));
}

NoiseProfile fit_noise_profile(std::span<const float> interleaved, std::size_t channels, std::size_t frame_size) {
    const std::size_t n = frame_size;
    const std::size_t hop = n / 2;
    const std::size_t length = interleaved.size() / channels;
    if (length < n) {
        throw Failure("--learn-noise: the stretch holds " + std::to_string(length) +
                      " samples, less than one frame of " + std::to_string(n));
    }

    auto input = fftw_array<float>(n);
    auto spectrum = fftw_array<fftwf_complex>(n / 2 + 1);
    const PlanHandle plan(fftwf_plan_dft_r2c_1d(static_cast<int>(n), input.get(), spectrum.get(), FFTW_ESTIMATE));
    if (!plan) throw Failure("--learn-noise: cannot plan a transform of " + std::to_string(n) + " points");

    std::vector<double> window(n);
    for (std::size_t j = 0; j < n; ++j) {
        window[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n)));
    }

    std::vector<double> power(n / 2 + 1, 0.0);  // sum over frames of |X_b|^2
    std::size_t frames = 0;
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t start = 0; start + n <= length; start += hop) {
            for (std::size_t j = 0; j < n; ++j) {
                const double sample = interleaved[(start + j) * channels + channel];
                input[j] = static_cast<float>(sample * window[j]);
            }
            fftwf_execute(plan.get());
            for (std::size_t b = 0; b <= n / 2; ++b) {
                const double re = spectrum[b][0];
                const double im = spectrum[b][1];
                power[b] += re * re + im * im;
            }
            ++frames;
        }
    }

    const double quarter = static_cast<double>(n) / 4.0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, total = 0.0;
    const std::size_t bins = n / 2 - 1;  // bins 1 .. N/2-1
    for (std::size_t b = 1; b <= bins; ++b) {
        const double mean_power = power[b] / static_cast<double>(frames);
        total += mean_power;
        const double y = 10.0 * std::log10(std::max(mean_power, 1e-30) / (quarter * quarter));
        const double x = std::log10(static_cast<double>(b));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    if (!(total > 0.0)) throw Failure("--learn-noise: the stretch is silent, there is no noise to measure");
    const double count = static_cast<double>(bins);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / count;
    const double reference = std::log10(static_cast<double>(n)) - 2.0;  // log10(N/100)
    return {intercept + slope * reference, -slope, frames};
}

NoiseProfile learn_noise_profile(const std::filesystem::path& input, double start, double end,
                                 std::size_t frame_size) {
    InputFile file = open_input(input);
    const double rate = file.info.samplerate;
    const auto channels = static_cast<std::size_t>(file.info.channels);
    const double duration = static_cast<double>(file.info.frames) / rate;
    const auto first = static_cast<sf_count_t>(std::llround(start * rate));
    const auto last = static_cast<sf_count_t>(std::llround(end * rate));
    if (last > file.info.frames) {
        throw Failure("--learn-noise " + format_seconds(start) + ":" + format_seconds(end) + " lies outside " +
                      input.string() + ", which is " + format_seconds(duration) + " s long");
    }
    const auto length = static_cast<std::size_t>(last - first);
    if (length < frame_size) {
        throw Failure("--learn-noise " + format_seconds(start) + ":" + format_seconds(end) + " is shorter than one frame of " +
                      std::to_string(frame_size) + " samples (" +
                      format_seconds(static_cast<double>(frame_size) / rate) + " s at this rate)");
    }
    if (first > 0 && sf_seek(file.file.get(), first, SEEK_SET) != first) {
        throw Failure("cannot seek in " + input.string() + " to the noise stretch");
    }
    std::vector<float> samples(length * channels);
    const sf_count_t got = sf_readf_float(file.file.get(), samples.data(), static_cast<sf_count_t>(length));
    if (got != static_cast<sf_count_t>(length)) {
        throw Failure("cannot read the noise stretch of " + input.string() + ": " + sf_strerror(file.file.get()));
    }
    return fit_noise_profile(samples, channels, frame_size);
}

}  // namespace murmex_denoise
