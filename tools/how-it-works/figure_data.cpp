// The data behind the figures of docs/how-it-works.md, written by the
// processor itself: tools/how-it-works-figures.sh runs this and draws them.
//
//   how_it_works_data DIR
//
// DIR/spectrum.dat   one analysis frame of band-limited pink noise under a
//                    voice-like tone series (48 kHz, the default frame of
//                    8192): per bin its frequency, its level as the noise
//                    model measures it, and the line the model fitted;
// DIR/gain.dat       the gain of the whole plugin (manual model, flat noise
//                    at -60 dB) for a steady tone, against the tone's level
//                    over the noise level, at three reductions, beside the
//                    gain law's own value;
// DIR/figures.gp     the frame size, the band the model found and the fit,
//                    as gnuplot variables.
//
// It drives the processor through its public operations only (the analysis
// spectrum is put where the per-frame filter leaves it, then
// update_noise_model and find_occupied_band run on it), so it does not
// depend on how the stages are built inside.
#include "fft_plan.h"
#include "hann.h"
#include "murmex.h"
#include "noise_model_probes.h"
#include "processor_fixture.h"
#include "signals.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using murmex::Complex;
using murmex::Murmex;

constexpr double kRate = 48000.0;         // Hz, for the frequency axis only
constexpr std::size_t kFrame = 8192;      // the default frame size
constexpr double kBandTop = 16000.0;      // Hz: a codec's or resampler's low-pass
constexpr double kBandBottom = 150.0;     // Hz: a voice chain's high-pass
constexpr double kVoicePitch = 180.0;     // Hz: the tone series' fundamental
constexpr float kNoiseDeviation = 0.01f;  // of the white noise before colouring

// Pink noise (-10 dB per decade) by Paul Kellet's three-pole filter.
std::vector<float> pink(std::size_t count) {
    const std::vector<float> white = murmex::test::white_noise(count, kNoiseDeviation, 3);
    std::vector<float> out(count);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (std::size_t t = 0; t < count; ++t) {
        const double w = white[t];
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        out[t] = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
    }
    return out;
}

// A windowed-sinc low-pass at kBandTop (Blackman, 511 taps): the steep top
// edge that a lossy codec or a resampler leaves.
std::vector<float> low_passed(const std::vector<float>& x) {
    constexpr int kHalf = 255;
    const double cutoff = kBandTop / kRate;
    std::vector<double> taps(2 * kHalf + 1);
    for (int i = -kHalf; i <= kHalf; ++i) {
        const double sinc =
            i == 0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * i) / (std::numbers::pi * i);
        const double phase = std::numbers::pi * (i + kHalf) / kHalf;
        taps[static_cast<std::size_t>(i + kHalf)] =
            sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase));
    }
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t t = taps.size(); t < x.size(); ++t) {
        double sum = 0.0;
        for (std::size_t j = 0; j < taps.size(); ++j) sum += taps[j] * x[t - j];
        y[t] = static_cast<float>(sum);
    }
    return y;
}

// A voice chain's high-pass at kBandBottom: two second-order Butterworth
// sections (24 dB per octave), by the bilinear transform.
std::vector<float> high_passed(std::vector<float> x) {
    const double k = std::tan(std::numbers::pi * kBandBottom / kRate);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::numbers::sqrt2 * k + k * k) * norm;
    for (int section = 0; section < 2; ++section) {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (float& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = static_cast<float>(y);
        }
    }
    return x;
}

// Harmonics of a voice-like pitch, falling 6 dB per octave, up to 5 kHz.
void add_voice(std::vector<float>& x) {
    for (int h = 1; kVoicePitch * h < 5000.0; ++h) {
        const double amplitude = 0.02 / h;
        for (std::size_t t = 0; t < x.size(); ++t) {
            x[t] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * kVoicePitch * h * t / kRate));
        }
    }
}

float level_db(Complex value) {
    const double quarter = static_cast<double>(kFrame / 4);
    return static_cast<float>(10.0 * std::log10(std::norm(std::complex<double>(value)) / (quarter * quarter)));
}

// The Hann-windowed frame's spectrum where the per-frame filter leaves it for
// the noise model: bins 0..N-1 of work_b (the upper half the conjugates).
void put_analysis_spectrum(Murmex& m, const std::vector<float>& frame) {
    murmex::SampleBuffer windowed(kFrame);
    for (std::size_t i = 0; i < kFrame; ++i) windowed[i] = frame[i] * murmex::hann(i, kFrame);
    murmex::ComplexBuffer bins(kFrame / 2 + 1);
    murmex::FftPlan(kFrame, murmex::FftDirection::Forward, murmex::FftDomain::Real).transform(windowed, bins);
    for (std::size_t b = 0; b <= kFrame / 2; ++b) m.work_b[b] = bins[b];
    for (std::size_t b = kFrame / 2 + 1; b < kFrame; ++b) m.work_b[b] = std::conj(bins[kFrame - b]);
}

void write_spectrum(const std::filesystem::path& dir) {
    std::vector<float> signal = high_passed(low_passed(pink(6 * kFrame)));
    add_voice(signal);
    const std::vector<float> frame(signal.end() - kFrame, signal.end());

    Murmex m;
    m.reallocate(kFrame / 2, kFrame);
    put_analysis_spectrum(m, frame);
    const murmex::test::Controls defaults;
    m.floor_gain = static_cast<float>(std::pow(10.0, static_cast<double>(defaults.reduction / -20.0f)));
    m.reactivity = defaults.reactivity;
    m.automatic = true;
    m.model_ready = false;  // so this frame's fit is taken as it is
    const murmex::OccupiedBand band = murmex::find_occupied_band(m);
    m.update_noise_model();

    // The fit's level at the reference bin N/100, back from noise_scale.
    const double reference_level = 20.0 * std::log10(-m.noise_scale * std::log(1.0 - m.floor_gain));
    const double reference_x = std::log10(kFrame / 100.0);
    auto fitted = [&](std::size_t b) {
        return reference_level - m.noise_shape * (std::log10(double(b)) - reference_x);
    };

    std::FILE* out = std::fopen((dir / "spectrum.dat").c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + (dir / "spectrum.dat").string());
    std::fprintf(out, "# bin  frequency_hz  level_db  fitted_db\n");
    for (std::size_t b = 1; b < kFrame / 2; ++b) {
        std::fprintf(out, "%zu %.3f %.3f %.3f\n", b, b * kRate / kFrame, level_db(m.work_b[b]), fitted(b));
    }
    std::fclose(out);

    std::FILE* vars = std::fopen((dir / "figures.gp").c_str(), "w");
    if (vars == nullptr) throw std::runtime_error("cannot write " + (dir / "figures.gp").string());
    std::fprintf(vars, "frame_size = %zu\nrate = %g\n", kFrame, kRate);
    std::fprintf(vars, "band_first_hz = %.3f\nband_last_hz = %.3f\n", band.first * kRate / kFrame,
                 band.last * kRate / kFrame);
    std::fprintf(vars, "reference_hz = %.3f\nreference_level = %.3f\nnoise_shape = %.3f\n",
                 kFrame / 100.0 * kRate / kFrame, reference_level, m.noise_shape);
    std::fclose(vars);
    std::printf("spectrum: band %zu..%zu (%.0f to %.0f Hz), fit %.2f dB at N/100, shape %.2f dB/decade\n", band.first,
                band.last, band.first * kRate / kFrame, band.last * kRate / kFrame, reference_level, m.noise_shape);
}

// The plugin's gain for a steady tone `over_db` above the manual noise level:
// output over input RMS once the stream has settled (the tone's bin lies
// well inside the frame, so the smoothing and the taper keep its gain).
double tone_gain(float reduction, double over_db) {
    constexpr float kNoiseLevel = -60.0f;  // dB
    constexpr std::size_t kToneBin = 200;
    murmex::test::Controls controls = murmex::test::manual_model(reduction, kNoiseLevel, 0.0f);
    controls.filter_length = static_cast<float>(kFrame / 2);
    murmex::test::ProcessorHarness h(controls);
    const float amplitude = static_cast<float>(std::pow(10.0, (kNoiseLevel + over_db) / 20.0));
    const std::vector<float> in = murmex::test::sine(8 * kFrame, amplitude, double(kToneBin) / kFrame);
    const std::vector<float> out = h.process(in);
    const std::span<const float> settled_in(in.begin() + 4 * kFrame, in.end() - kFrame);
    const std::span<const float> settled_out(out.begin() + 5 * kFrame, out.end());
    return murmex::test::rms(settled_out) / murmex::test::rms(settled_in);
}

void write_gains(const std::filesystem::path& dir) {
    std::FILE* out = std::fopen((dir / "gain.dat").c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + (dir / "gain.dat").string());
    std::fprintf(out, "# over_noise_db  then per reduction (6, 12, 24 dB): plugin_gain_db  law_gain_db\n");
    for (double over = -30.0; over <= 40.0; over += 2.0) {
        std::fprintf(out, "%.1f", over);
        for (const float reduction : {6.0f, 12.0f, 24.0f}) {
            const double floor_gain = std::pow(10.0, -reduction / 20.0);
            const double law = 1.0 - std::pow(1.0 - floor_gain, std::pow(10.0, over / 20.0));
            std::fprintf(out, " %.3f %.3f", 20.0 * std::log10(tone_gain(reduction, over)), 20.0 * std::log10(law));
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        write_spectrum(dir);
        write_gains(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
