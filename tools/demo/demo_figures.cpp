// The numbers behind the demo's picture, as text tables gnuplot reads:
//
//   murmex-demo-figures BEFORE AFTER FOLDER
//
// writes FOLDER/before.dat and FOLDER/after.dat (spectrogram levels in dB,
// one "seconds kHz dB" line per cell, a blank line after each frame),
// FOLDER/removed.dat (before minus after, in dB, the same cells),
// FOLDER/levels.dat ("seconds before_dB after_dB", the level in 20 ms
// windows) and FOLDER/floor.txt (the input's median spectrogram level over
// its first second, the noise alone, to set the colour range on). Both files
// must be mono at one rate; AFTER is sample-aligned with BEFORE, as
// murmex-denoise writes it.
#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFrame = 2048;
// A quarter of a frame, so neighbouring frames overlap by 75%. The same constant drives the loop
// in spectrogram and the times from frame_seconds, which keeps cells and time stamps in step.
constexpr std::size_t kHop = 512;
// A real transform of 2048 samples has 1025 distinct bins, from 0 Hz up to and including half the
// sample rate.
constexpr std::size_t kBins = kFrame / 2 + 1;
constexpr double kLevelWindowSeconds = 0.02;
// Lower limit of every level, so that digital silence gives a finite number in the tables and in
// the before-minus-after difference.
constexpr double kSilenceDb = -150.0;

struct Sound {
    int rate = 0;
    std::vector<float> samples;
};

Sound read_mono(const std::string& path) {
    // libsndfile wants the format field zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    // Held from here on, so the throws below also close the file.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
    if (info.channels != 1) throw std::runtime_error(path + " is not mono");
    Sound sound{info.samplerate, std::vector<float>(static_cast<std::size_t>(info.frames))};
    if (sf_readf_float(file, sound.samples.data(), info.frames) != info.frames) {
        throw std::runtime_error("short read from " + path);
    }
    return sound;
}

// Takes power, not amplitude, hence the factor 10: 0.01 gives -20 dB. Zero never reaches log10,
// and tiny powers are raised to the floor.
double decibels(double power) { return power > 0.0 ? std::max(10.0 * std::log10(power), kSilenceDb) : kSilenceDb; }

// Power spectra of Hann-windowed frames, each bin's level in dB relative to
// a full-scale sine.
std::vector<std::vector<double>> spectrogram(const Sound& sound) {
    std::vector<double> window(kFrame);
    double window_sum = 0.0;
    for (std::size_t i = 0; i < kFrame; ++i) {
        // Dividing by kFrame rather than kFrame - 1 gives the periodic Hann window, whose sum is
        // kFrame / 2 = 1024.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFrame);
        window_sum += window[i];
    }
    // A sine of amplitude 1 centred on a bin has magnitude window_sum / 2 = 512 there, so its
    // power 262144 maps to 0 dB.
    const double full_scale = (window_sum / 2.0) * (window_sum / 2.0);
    std::vector<float> in(kFrame);
    std::vector<fftwf_complex> out(kBins);
    // The plan keeps the addresses of both buffers, so neither vector may be resized or
    // reallocated while it is in use. Each pass below refills the input in place and runs the same
    // plan.
    const std::unique_ptr<fftwf_plan_s, void (*)(fftwf_plan)> plan(
        fftwf_plan_dft_r2c_1d(static_cast<int>(kFrame), in.data(), out.data(), FFTW_ESTIMATE), fftwf_destroy_plan);
    std::vector<std::vector<double>> frames;
    // Only whole frames count: a tail that can't fill one is dropped, and a sound under 2048
    // samples yields no frames. 48000 samples give 90.
    for (std::size_t start = 0; start + kFrame <= sound.samples.size(); start += kHop) {
        for (std::size_t i = 0; i < kFrame; ++i) in[i] = static_cast<float>(sound.samples[start + i] * window[i]);
        fftwf_execute(plan.get());
        std::vector<double> levels(kBins);
        for (std::size_t k = 0; k < kBins; ++k) {
            const double re = out[k][0];
            const double im = out[k][1];
            levels[k] = decibels((re * re + im * im) / full_scale);
        }
        frames.push_back(std::move(levels));
    }
    return frames;
}

double frame_seconds(std::size_t frame, int rate) { return (static_cast<double>(frame * kHop) + kFrame / 2.0) / rate; }

double bin_khz(std::size_t bin, int rate) { return static_cast<double>(bin) * rate / kFrame / 1000.0; }

// The callback supplies the value for frame f and bin k, so one writer serves both spectrograms
// and their difference. It is called for every index in the given frames and must be valid for all
// of them.
template <class Cell>
void write_cells(const std::string& path, const std::vector<std::vector<double>>& frames, int rate, Cell cell) {
    std::ofstream file(path);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t k = 0; k < kBins; ++k) {
            file << frame_seconds(f, rate) << ' ' << bin_khz(k, rate) << ' ' << cell(f, k) << '\n';
        }
        file << '\n';
    }
    // A failed open leaves the stream in a failed state and turns the writes into no-ops, so it is
    // caught here too.
    if (!file) throw std::runtime_error("cannot write " + path);
}

void write_levels(const std::string& path, const Sound& before, const Sound& after) {
    // Rounded down to whole samples: 960 at 48000 Hz, 220 at 11025 Hz.
    const auto window = static_cast<std::size_t>(kLevelWindowSeconds * before.rate);
    std::ofstream file(path);
    // Stops at the shorter sound, as both are indexed with the same position.
    const std::size_t length = std::min(before.samples.size(), after.samples.size());
    for (std::size_t start = 0; start + window <= length; start += window) {
        double in = 0.0;
        double out = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            in += static_cast<double>(before.samples[i]) * before.samples[i];
            out += static_cast<double>(after.samples[i]) * after.samples[i];
        }
        const double seconds = (static_cast<double>(start) + window / 2.0) / before.rate;
        // The mean square over the window, so a full-scale sine reads about -3 dB here but 0 dB in
        // the spectrogram. Times are window centres.
        file << seconds << ' ' << decibels(in / window) << ' ' << decibels(out / window) << '\n';
    }
    if (!file) throw std::runtime_error("cannot write " + path);
}

// The median cell of the first second's frames, where only noise plays.
double noise_floor(const std::vector<std::vector<double>>& frames, int rate) {
    std::vector<double> cells;
    // Frames are picked by their centre, so the last ones can reach past the first second by up to
    // half a frame.
    for (std::size_t f = 0; f < frames.size() && frame_seconds(f, rate) < 1.0; ++f) {
        // Skips bin 0, which holds any constant offset rather than noise.
        cells.insert(cells.end(), frames[f].begin() + 1, frames[f].end());
    }
    if (cells.empty()) throw std::runtime_error("the input is shorter than one second");
    // Puts only the middle element in its sorted place, which is cheaper than a full sort. For an
    // even count this is the upper of the two middle values.
    std::ranges::nth_element(cells, cells.begin() + static_cast<std::ptrdiff_t>(cells.size() / 2));
    return cells[cells.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: murmex-demo-figures BEFORE AFTER FOLDER\n");
        return 2;
    }
    try {
        const Sound before = read_mono(argv[1]);
        const Sound after = read_mono(argv[2]);
        // The times and frequencies of all tables come from one rate, and cells are subtracted
        // index by index.
        if (before.rate != after.rate) throw std::runtime_error("the two files have different rates");
        const std::string folder = argv[3];
        const auto in = spectrogram(before);
        const auto out = spectrogram(after);
        const std::size_t frames = std::min(in.size(), out.size());
        const int rate = before.rate;
        write_cells(folder + "/before.dat", in, rate, [&](std::size_t f, std::size_t k) { return in[f][k]; });
        write_cells(folder + "/after.dat", out, rate, [&](std::size_t f, std::size_t k) { return out[f][k]; });
        // Cut to the shorter spectrogram, so that out[f] below stays in range when the lengths
        // differ.
        const std::vector<std::vector<double>> common(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames));
        write_cells(folder + "/removed.dat", common, rate,
                    [&](std::size_t f, std::size_t k) { return in[f][k] - out[f][k]; });
        write_levels(folder + "/levels.dat", before, after);
        std::ofstream(folder + "/floor.txt") << noise_floor(in, rate) << '\n';
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "murmex-demo-figures: %s\n", failure.what());
        return 1;
    }
    return 0;
}
