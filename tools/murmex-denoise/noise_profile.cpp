#include "noise_profile.h"

#include "control_values.h"
#include "failure.h"
#include "input_file.h"

#include "occupied_band.h"
#include "spectrum_levels.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace murmex_denoise {

namespace {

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

namespace {

// Adjacent bins of a Hann-windowed frame are correlated (coefficients -2/3
// and 1/6 at distances 1 and 2), which widens the spread of a frame's
// energy over the independent-bin value by this factor on the variance.
constexpr double kHannVarianceFactor = 1.0 + 2.0 * (4.0 / 9.0) + 2.0 * (1.0 / 36.0);
// A stretch is unsteady when its frames' levels spread by more than this
// many times, plus this many dB, what steady noise of its spectrum gives.
constexpr double kSpreadFactor = 3.0;
constexpr double kSpreadMarginDb = 1.0;

double decibels_of_ratio(double ratio) { return 10.0 * std::log10(ratio); }

// One channel's frames: the mean power of every bin, every frame's energy,
// and the band the plugin's automatic model finds in each frame that is not
// digital silence.
struct ChannelSpectra {
    std::vector<double> power;   // sum over frames of |X_b|^2
    std::vector<double> energy;  // per frame, over bins 1 .. N/2-1
    std::vector<std::size_t> firsts, lasts;
};

class FrameAnalyser {
public:
    explicit FrameAnalyser(std::size_t n)
        : n_(n), input_(fftw_array<float>(n)), spectrum_(fftw_array<fftwf_complex>(n / 2 + 1)), window_(n),
          bins_(n / 2 + 1), levels_(murmex::level_buffers_for(n)) {
        plan_.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(n), input_.get(), spectrum_.get(), FFTW_ESTIMATE));
        if (!plan_) throw Failure("--learn-noise: cannot plan a transform of " + std::to_string(n) + " points");
        for (std::size_t j = 0; j < n; ++j) {
            window_[j] =
                0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n)));
        }
    }

    ChannelSpectra analyse(std::span<const float> interleaved, std::size_t channels, std::size_t channel) {
        const std::size_t length = interleaved.size() / channels;
        ChannelSpectra result{std::vector<double>(n_ / 2 + 1, 0.0), {}, {}, {}};
        for (std::size_t start = 0; start + n_ <= length; start += n_ / 2) {
            for (std::size_t j = 0; j < n_; ++j) {
                const double sample = interleaved[(start + j) * channels + channel];
                input_[j] = static_cast<float>(sample * window_[j]);
            }
            fftwf_execute(plan_.get());
            double energy = 0.0;
            for (std::size_t b = 0; b <= n_ / 2; ++b) {
                const double re = spectrum_[b][0];
                const double im = spectrum_[b][1];
                result.power[b] += re * re + im * im;
                if (b >= 1 && b < n_ / 2) energy += re * re + im * im;
                bins_[b] = {spectrum_[b][0], spectrum_[b][1]};
            }
            result.energy.push_back(energy);
            if (energy > 0.0) {
                const murmex::OccupiedBand band = murmex::find_occupied_band(murmex::measure_levels(bins_, levels_));
                result.firsts.push_back(band.first);
                result.lasts.push_back(band.last);
            }
        }
        return result;
    }

private:
    std::size_t n_;
    std::unique_ptr<float[], FftwFree> input_;
    std::unique_ptr<fftwf_complex[], FftwFree> spectrum_;
    PlanHandle plan_;
    std::vector<double> window_;
    std::vector<murmex::Complex> bins_;
    murmex::LevelBuffers levels_;
};

// The level spread of the non-silent frames, and what steady noise with this
// mean spectrum would give: the relative deviation of a sum of independent
// exponential bin powers, sqrt(sum P_b^2) / sum P_b, widened by the window.
void measure_spread(const ChannelSpectra& spectra, std::size_t n, NoiseProfile& profile) {
    const double frames = static_cast<double>(spectra.energy.size());
    double sum = 0.0, sum_squares = 0.0;
    for (std::size_t b = 1; b < n / 2; ++b) {
        const double mean_power = spectra.power[b] / frames;
        sum += mean_power;
        sum_squares += mean_power * mean_power;
    }
    // With equal power in 1023 bins (n = 2048) this is sqrt(1.944 / 1023) = 0.044, and the
    // expected spread 10 log10(1.044) = 0.19 dB. Power gathered in few bins raises it.
    const double relative = std::sqrt(kHannVarianceFactor * sum_squares) / sum;
    profile.expected_spread_db = decibels_of_ratio(1.0 + relative);
    std::vector<double> levels;
    for (const double energy : spectra.energy) {
        // A silent frame has no level in decibels, log10(0) being minus infinity, which would
        // spoil the mean; it is counted instead.
        if (energy > 0.0) levels.push_back(decibels_of_ratio(energy));
    }
    profile.silent_frames = spectra.energy.size() - levels.size();
    double mean = 0.0;
    for (const double level : levels) mean += level / static_cast<double>(levels.size());
    double variance = 0.0;
    for (const double level : levels) variance += (level - mean) * (level - mean);
    profile.level_spread_db = levels.size() > 1 ? std::sqrt(variance / static_cast<double>(levels.size() - 1)) : 0.0;
}

// The band the plugin's automatic model would fit in a frame with this mean
// spectrum: a low-cut's skirt, a codec's or resampler's empty top or a dither
// floor would otherwise pull the line tens of dB/decade off the noise.
murmex::OccupiedBand occupied_band(const std::vector<double>& mean_power, std::size_t n) {
    murmex::LevelBuffers buffers = murmex::level_buffers_for(n);
    std::vector<murmex::Complex> spectrum(n / 2 + 1);
    for (std::size_t b = 0; b <= n / 2; ++b) spectrum[b] = {static_cast<float>(std::sqrt(mean_power[b])), 0.0f};
    return murmex::find_occupied_band(murmex::measure_levels(spectrum, buffers));
}

std::size_t median(std::vector<std::size_t> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The band to fit in: where both the mean spectrum's band and the median of
// the frames' bands have an edge, the inner one. Either misses edges the
// other finds: the mean is smooth, so that across a steep low-pass's skirt
// at short frames it holds no minima for the edge's walk (a 2 kHz low-pass
// at N = 1024 was fitted to N/2 at 67 dB/decade), while single frames scatter
// past a gentle roll-off that the mean's trim drops.
murmex::OccupiedBand fitted_band(const ChannelSpectra& spectra, const std::vector<double>& mean_power, std::size_t n) {
    murmex::OccupiedBand band = occupied_band(mean_power, n);
    if (!spectra.firsts.empty()) {
        band.first = std::max(band.first, median(spectra.firsts));
        band.last = std::min(band.last, median(spectra.lasts));
    }
    return band;
}

NoiseProfile fit_line(const ChannelSpectra& spectra, std::size_t n, std::size_t channel) {
    const double frames = static_cast<double>(spectra.energy.size());
    const double quarter = static_cast<double>(n) / 4.0;
    std::vector<double> mean_power(n / 2 + 1);
    double total = 0.0;
    for (std::size_t b = 0; b <= n / 2; ++b) {
        mean_power[b] = spectra.power[b] / frames;
        if (b >= 1 && b < n / 2) total += mean_power[b];
    }
    if (!(total > 0.0)) {
        throw Failure("--learn-noise: channel " + std::to_string(channel + 1) +
                      " of the stretch is digital silence, there is no noise to measure");
    }
    const murmex::OccupiedBand band = fitted_band(spectra, mean_power, n);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t b = band.first; b <= band.last; ++b) {
        const double y = 10.0 * std::log10(std::max(mean_power[b], 1e-30) / (quarter * quarter));
        const double x = std::log10(static_cast<double>(b));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double count = static_cast<double>(band.last - band.first + 1);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / count;
    const double reference = std::log10(static_cast<double>(n)) - 2.0;  // log10(N/100)
    return {intercept + slope * reference, -slope, spectra.energy.size(), 0.0, 0.0, 0};
}

}  // namespace

std::optional<std::string> unsteadiness(const NoiseProfile& profile) {
    if (profile.silent_frames > 0) {
        return std::to_string(profile.silent_frames) + " of its " + std::to_string(profile.frame_count) +
               " frames are digital silence";
    }
    // An expected 0.19 dB gives a limit of 3 * 0.19 + 1 = 1.57 dB.
    if (profile.level_spread_db > kSpreadFactor * profile.expected_spread_db + kSpreadMarginDb) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "its short-time level varies by %.1f dB (standard deviation), steady noise would vary by "
                      "about %.1f dB",
                      profile.level_spread_db, profile.expected_spread_db);
        return std::string(text);
    }
    return std::nullopt;
}

std::vector<NoiseProfile> fit_noise_profiles(std::span<const float> interleaved, std::size_t channels,
                                             std::size_t frame_size) {
    const std::size_t n = frame_size;
    const std::size_t length = interleaved.size() / channels;
    // Guarantees at least one frame, by whose number the sums are later divided.
    if (length < n) {
        throw Failure("--learn-noise: the stretch holds " + std::to_string(length) +
                      " samples, less than one frame of " + std::to_string(n));
    }
    FrameAnalyser analyser(n);
    std::vector<NoiseProfile> profiles;
    for (std::size_t channel = 0; channel < channels; ++channel) {
        const ChannelSpectra spectra = analyser.analyse(interleaved, channels, channel);
        NoiseProfile profile = fit_line(spectra, n, channel);
        measure_spread(spectra, n, profile);
        profiles.push_back(profile);
    }
    return profiles;
}

std::vector<NoiseProfile> learn_noise_profiles(const std::filesystem::path& input, double start, double end,
                                               std::size_t frame_size, const std::optional<SF_INFO>& raw) {
    InputFile file = open_input(input.string(), raw);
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
        throw Failure("--learn-noise " + format_seconds(start) + ":" + format_seconds(end) +
                      " is shorter than one frame of " + std::to_string(frame_size) + " samples (" +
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
    return fit_noise_profiles(samples, channels, frame_size);
}

}  // namespace murmex_denoise
