// The fast per-frame filter and noise model against the straightforward ones
// kept in tests/reference: every value outside the transforms bit for bit,
// given the same transform outputs, and the whole frame within float
// rounding.
#include "band_limits.h"
#include "filter_stages.h"
#include "noise_model.h"
#include "noise_model_probes.h"
#include "occupied_band.h"
#include "processor_fixture.h"
#include "reference_filter.h"
#include "reference_noise_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace murmex::test {
namespace {

using reference::ReferenceFilter;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(Complex a, Complex b) { return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag()); }

struct Frame {
    std::string name;
    std::vector<float> samples;
};

// Noise whose spectrum falls with frequency: white noise through a one-pole
// low-pass of the given pole.
std::vector<float> sloped_noise(std::size_t n, float pole, std::uint32_t seed) {
    std::vector<float> x = white_noise(n, 0.05f, seed);
    float y = 0.0f;
    for (float& v : x) v = y = pole * y + (1.0f - pole) * v * 4.0f;
    return x;
}

// Voiced syllables: a harmonic series on a gliding pitch under raised-cosine
// bursts of ~150 ms with pauses, over a faint noise floor.
std::vector<float> speech_like(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pitch(100.0, 240.0);
    std::vector<float> x = white_noise(n, 1e-3f, seed + 1);
    const double f0 = pitch(rng) / 48000.0;
    const double syllable = 0.15 * 48000.0, period = 0.22 * 48000.0;
    const double start = std::uniform_real_distribution<double>(0.0, period)(rng);
    for (std::size_t t = 0; t < n; ++t) {
        const double phase = std::fmod(static_cast<double>(t) + start, period);
        if (phase >= syllable) continue;
        const double envelope = 0.5 * (1.0 - std::cos(2.0 * M_PI * phase / syllable));
        double v = 0.0;
        for (int h = 1; h <= 12; ++h) {
            const double glide = f0 * (1.0 + 0.1 * static_cast<double>(t) / static_cast<double>(n));
            v += std::sin(2.0 * M_PI * h * glide * static_cast<double>(t)) / h;
        }
        x[t] += static_cast<float>(0.2 * envelope * v);
    }
    return x;
}

std::vector<float> tones(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> frequency(0.001, 0.45);
    std::vector<float> x = white_noise(n, 0.01f, seed);
    const double bin_centred = 37.0 / static_cast<double>(n);
    for (double f : {bin_centred, frequency(rng), frequency(rng)}) {
        const std::vector<float> s = sine(n, 0.3f, f);
        for (std::size_t t = 0; t < n; ++t) x[t] += s[t];
    }
    return x;
}

std::vector<Frame> frames(std::size_t n, std::uint32_t seed) {
    return {
        {"white", white_noise(n, 0.1f, seed)},
        {"loud_white", white_noise(n, 0.7f, seed + 1)},
        {"slope_0.5", sloped_noise(n, 0.5f, seed + 2)},
        {"slope_0.9", sloped_noise(n, 0.9f, seed + 3)},
        {"slope_0.995", sloped_noise(n, 0.995f, seed + 4)},
        {"tones", tones(n, seed + 5)},
        {"speech_like", speech_like(n, seed + 6)},
        {"quiet", white_noise(n, 1e-20f, seed + 7)},
        {"silence", std::vector<float>(n, 0.0f)},
    };
}

struct Model {
    float noise_scale;
    float noise_shape;
};

// The hand-set model at 12 dB and -36 dB for several shapes, a much lower
// floor, and the 0 dB pass-through scale.
const Model kModels[] = {{0.0591f, 10.0f}, {0.0591f, -5.0f}, {0.0591f, 0.0f}, {0.0591f, 37.3f},
                         {1.8e-4f, 3.0f},  {0.0f, 10.0f},    {0.0f, -2.0f}};

struct Pair {
    Pair(std::uint64_t length, const Model& model, std::span<const float> frame)
        : fast(sized_for(length)), slow(length) {
        for (Murmex* m : {&fast, &slow.state}) {
            m->noise_scale = model.noise_scale;
            m->noise_shape = model.noise_shape;
            std::copy(frame.begin(), frame.end(), m->input_buffer.begin());
        }
    }
    Murmex fast;
    ReferenceFilter slow;
};

const std::uint64_t kLengths[] = {128, 129, 171, 256, 512, 1024, 2048, 4096, 8192, 16384};

// Steps 4, 5, 7, 8, 9 and 11, each given the same inputs (the spectrum of
// steps 1-2 within transform rounding, as it comes from another transform);
// the fast path's transforms are repeated on copies of their inputs with its
// own plans, which give the same output for the same input, and handed to
// the reference.
void expect_stages_match(std::uint64_t length, const Model& model, const Frame& frame) {
    Pair p(length, model, frame.samples);
    Murmex& f = p.fast;
    Murmex& s = p.slow.state;
    const std::size_t n = f.frame_size, nyquist = n / 2;
    const std::string where = "L " + std::to_string(length) + ", " + frame.name + ", shape " +
                              std::to_string(model.noise_shape) + ", scale " + std::to_string(model.noise_scale);

    // The fast analysis takes the windowed spectrum from the padded frame's
    // transform through the window's kernel in frequency: another way to
    // the same X, equal within the rounding of a transform. It writes bins
    // 0..N/2; bin k above is the conjugate of bin N - k.
    analyse_frame(f);
    reference::window_frame(p.slow);
    reference::analysis_transform(p.slow);
    double error = 0.0, energy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const Complex x = k <= nyquist ? f.work_b[k] : std::conj(f.work_b[n - k]);
        error += std::norm(std::complex<double>(x) - std::complex<double>(s.work_b[k]));
        energy += std::norm(std::complex<double>(s.work_b[k]));
    }
    ASSERT_LE(error, energy * 1e-11) << where << " analysis spectrum";
    std::copy_n(s.work_b.begin(), n, f.work_b.begin());
    compute_gains(f);
    reference::gain_law(p.slow);
    for (std::size_t k = 0; k <= nyquist; ++k) ASSERT_TRUE(same_bits(f.work_b[k], s.work_b[k])) << where << " G " << k;

    smooth_gains(f);
    reference::smooth_gains(p.slow);
    for (std::size_t j = 0; j <= nyquist; ++j) ASSERT_TRUE(same_bits(f.work_a[j], s.work_a[j])) << where << " S " << j;

    ComplexBuffer smoothed(f.work_a.begin(), f.work_a.begin() + static_cast<std::ptrdiff_t>(nyquist + 1));
    SampleBuffer y(n);
    f.fft_inverse->transform(smoothed, y);
    design_impulse_response(f);
    for (std::size_t k = 0; k < n; ++k) s.work_b[k] = {y[k], 0.0f};
    reference::taps(p.slow);
    const std::span<const float> taps = interleaved(f.work_b).first(2 * n);
    for (std::size_t j = 0; j < 2 * n; ++j) {
        ASSERT_TRUE(same_bits(Complex(taps[j], 0.0f), s.work_b[j])) << where << " tap " << j;
    }

    SampleBuffer tap_copy(taps.begin(), taps.end());
    ComplexBuffer bins(n + 1);
    f.fft_forward_long->transform(tap_copy, bins);
    for (std::size_t j = 0; j < 2 * n; ++j) s.work_a[j] = j <= n ? bins[j] : std::conj(bins[2 * n - j]);
    reference::take_response(p.slow);
    reference::pad_frame(p.slow);
    SampleBuffer padded(2 * n);
    for (std::size_t j = 0; j < 2 * n; ++j) padded[j] = s.work_a[j].real();
    f.fft_forward_long->transform(padded, bins);
    for (std::size_t j = 0; j <= n; ++j) ASSERT_TRUE(same_bits(f.frame_spectrum[j], bins[j])) << where << " P " << j;
    for (std::size_t j = 0; j < 2 * n; ++j) s.work_b[j] = j <= n ? bins[j] : std::conj(bins[2 * n - j]);
    reference::multiply_by_response(p.slow);

    apply_filter(f);
    for (std::size_t j = 0; j < 2 * n; ++j) {
        ASSERT_TRUE(same_bits(f.filter_response[j], s.filter_response[j])) << where << " R " << j;
    }
    // What the fast path keeps of the product for the next frame's model.
    for (std::size_t j = n; j < 2 * n; ++j) ASSERT_TRUE(same_bits(f.work_b[j], s.work_b[j])) << where << " P " << j;
    ComplexBuffer product(s.work_b.begin(), s.work_b.begin() + static_cast<std::ptrdiff_t>(n + 1));
    SampleBuffer expected(2 * n);
    f.fft_inverse_long->transform(product, expected);
    const std::span<const float> out = filtered_frame(f);
    for (std::size_t j = 0; j < n; ++j) ASSERT_TRUE(same_bits(out[j], expected[j])) << where << " output " << j;
}

// Calls check(length, model, frame) for every filter length, frame and
// model, frames drawn afresh from `seed` for each length; stops at the first
// fatal failure.
template <class Check>
void for_every_case(std::uint32_t seed, Check&& check) {
    for (const std::uint64_t length : kLengths) {
        for (const Frame& frame : frames(frame_size_for(length), seed += 10)) {
            for (const Model& model : kModels) {
                check(length, model, frame);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Exactness, EveryValueOutsideTheTransformsMatchesTheReference) { for_every_case(100, expect_stages_match); }

// The gain law's per-bin powers are kept per noise shape: on one processor,
// every change of shape (to NaN and back, -0 after +0 included) must give the
// reference's gains again.
TEST(Exactness, GainsFollowEveryChangeOfShape) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::uint64_t length : {128u, 4096u}) {
        Pair p(length, kModels[0], white_noise(frame_size_for(length), 0.1f, 3));
        Murmex& f = p.fast;
        Murmex& s = p.slow.state;
        reference::window_frame(p.slow);
        reference::analysis_transform(p.slow);
        const ComplexBuffer spectrum = s.work_b;
        for (const float shape : {10.0f, 10.0f, -5.0f, 10.0f, nan, 0.0f, -0.0f, 10.0001f, 10.0f}) {
            f.noise_shape = s.noise_shape = shape;
            f.work_b = s.work_b = spectrum;
            compute_gains(f);
            reference::gain_law(p.slow);
            for (std::size_t k = 0; k <= f.frame_size / 2; ++k) {
                ASSERT_TRUE(same_bits(f.work_b[k], s.work_b[k])) << "shape " << shape << " bin " << k;
            }
        }
    }
}

// Error energy of `fast` relative to the energy of `slow`, over N samples.
struct ErrorEnergy {
    double error = 0.0;
    double signal = 0.0;
    void add(std::span<const float> fast, std::span<const float> slow) {
        for (std::size_t j = 0; j < fast.size(); ++j) {
            const double d = static_cast<double>(fast[j]) - static_cast<double>(slow[j]);
            error += d * d;
            signal += static_cast<double>(slow[j]) * slow[j];
        }
    }
    double decibels() const { return 10.0 * std::log10(error / signal); }
};

std::vector<float> reference_output(const ReferenceFilter& r) {
    std::vector<float> y(r.state.frame_size);
    for (std::size_t j = 0; j < y.size(); ++j) y[j] = r.state.work_a[j].real();
    return y;
}

TEST(Exactness, ManualFrameMatchesTheReferenceWithinFloatRounding) {
    double worst = -INFINITY;
    for_every_case(500, [&](std::uint64_t length, const Model& model, const Frame& frame) {
        Pair p(length, model, frame.samples);
        p.fast.filter_frame();
        p.slow.filter_frame();
        ErrorEnergy e;
        e.add(filtered_frame(p.fast), reference_output(p.slow));
        if (e.signal == 0.0) {
            EXPECT_EQ(e.error, 0.0) << frame.name;
        } else {
            worst = std::max(worst, e.decibels());
            EXPECT_LE(e.decibels(), -100.0) << "L " << length << ", " << frame.name << ", shape " << model.noise_shape;
        }
    });
    std::printf("manual model: largest error energy of a frame %.1f dB\n", worst);
}

// A stream of frames through the automatic model on both paths. A rounding
// difference of a transform can flip a minimum-scan tie or a bin's 10 dB
// qualification, after which the models differ slightly; the figure is
// printed, and a bound well above such flips catches real faults.
TEST(Exactness, AutomaticStreamStaysCloseToTheReference) {
    std::uint32_t seed = 900;
    for (const std::uint64_t length : kLengths) {
        const std::size_t n = frame_size_for(length);
        Model start{0.0f, 0.0f};
        std::vector<float> first(n, 0.0f);
        Pair p(length, start, first);
        for (Murmex* m : {&p.fast, &p.slow.state}) {
            m->automatic = true;
            m->reactivity = 0.25f;
            m->floor_gain = 0.25118864f;  // 12 dB
        }
        ErrorEnergy e;
        for (int round = 0; round < 3; ++round) {
            for (const Frame& frame : frames(n, seed += 10)) {
                for (Murmex* m : {&p.fast, &p.slow.state}) std::ranges::copy(frame.samples, m->input_buffer.begin());
                p.fast.filter_frame();
                p.slow.filter_frame();
                e.add(filtered_frame(p.fast), reference_output(p.slow));
            }
        }
        std::printf("automatic model, N %zu (L %llu): error energy %.1f dB\n", n,
                    static_cast<unsigned long long>(length), e.decibels());
        EXPECT_LE(e.decibels(), -60.0) << "L " << length;
        EXPECT_EQ(p.fast.model_ready, p.slow.state.model_ready);
    }
}

// ---- The automatic noise model, stage by stage, on the same spectrum. ----

bool same_bits(const NoiseCandidate& a, const NoiseCandidate& b) {
    return same_bits(a.x, b.x) && same_bits(a.level, b.level);
}

struct SpectrumCase {
    std::string name;
    std::vector<float> samples;  // empty: the spectrum is set directly
    void (*shape)(ComplexBuffer& spectrum, std::size_t n) = nullptr;
};

// Levels that rise steadily up to N/2 (so, mirrored, fall to N - 1), then
// rise again from far lower through the previous frame's values in
// work_b[N..2N): the upward scan finds no minimum below N and runs into them.
void rising(ComplexBuffer& spectrum, std::size_t n) {
    for (std::size_t b = 0; b <= n / 2; ++b) spectrum[b] = {1e-3f * static_cast<float>(b + 1), 0.0f};
    for (std::size_t b = n; b < spectrum.size(); ++b) spectrum[b] = {1e-4f * static_cast<float>(b - n + 1), 0.0f};
}
void nan_bins(ComplexBuffer& spectrum, std::size_t n) {
    for (std::size_t b = 5; b < n / 2; b += 97) spectrum[b] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
}
void infinite_bins(ComplexBuffer& spectrum, std::size_t n) {
    spectrum[n / 4] = {INFINITY, 0.0f};
    spectrum[3] = {0.0f, -INFINITY};
}
void zero_bins(ComplexBuffer& spectrum, std::size_t n) {
    for (std::size_t b = 7; b < n / 2; b += 13) spectrum[b] = {0.0f, 0.0f};
}
void nan_everywhere(ComplexBuffer& spectrum, std::size_t) {
    std::fill(spectrum.begin(), spectrum.end(), Complex{std::numeric_limits<float>::quiet_NaN(), 0.0f});
}

std::vector<SpectrumCase> spectrum_cases(std::size_t n, std::uint32_t seed) {
    std::vector<SpectrumCase> cases;
    for (float fall = -10.0f; fall <= 70.0f; fall += 10.0f) {
        cases.push_back({"fall " + std::to_string(fall), shaped_noise(n, {fall}, 0.05f, seed++)});
    }
    for (const double corner : {3000.0, 8000.0, 16000.0}) {
        cases.push_back({"low-passed " + std::to_string(corner),
                         dithered_to_16_bits(shaped_noise(n, {0.0f, corner, 8}, 0.05f, seed++), seed)});
    }
    for (const double corner : {80.0, 300.0, 1000.0}) {
        cases.push_back(
            {"high-passed " + std::to_string(corner), shaped_noise(n, {10.0f, 0.0, 0, corner, 4}, 0.05f, seed++)});
    }
    cases.push_back({"band 300-3400", shaped_noise(n, {0.0f, 3400.0, 8, 300.0, 4}, 0.05f, seed++)});
    // Gentle edges, which the trim of the ends below the middle's floor drops.
    cases.push_back({"low-cut 80 Hz 2nd order", shaped_noise(n, {10.0f, 0.0, 0, 80.0, 2}, 0.05f, seed++)});
    cases.push_back({"low-cut 120 Hz under dither",
                     dithered_to_16_bits(shaped_noise(n, {20.0f, 0.0, 0, 120.0, 2}, 0.05f, seed++), seed)});
    cases.push_back({"roll-off from 20 kHz", shaped_noise(n, {0.0f, 20000.0, 6}, 0.05f, seed++)});
    cases.push_back({"tones", tones(n, seed++)});
    cases.push_back({"speech_like", speech_like(n, seed++)});
    cases.push_back({"silence", std::vector<float>(n, 0.0f)});
    cases.push_back({"rising", {}, rising});
    cases.push_back({"NaN bins", white_noise(n, 0.1f, seed++), nan_bins});
    cases.push_back({"infinite bins", white_noise(n, 0.1f, seed++), infinite_bins});
    cases.push_back({"zero bins", shaped_noise(n, {20.0f}, 0.05f, seed++), zero_bins});
    cases.push_back({"NaN everywhere", {}, nan_everywhere});
    return cases;
}

// The spectrum of one case in work_b of both records: the analysis of its
// frame (or a spectrum set directly) below N, the previous frame's values
// (here noise) from N on, then the case's own changes.
void load_spectrum(const SpectrumCase& c, Murmex& fast, Murmex& slow, std::uint32_t seed) {
    const std::size_t n = fast.frame_size;
    const std::vector<float> previous = white_noise(4 * n, 0.3f, seed);
    for (std::size_t j = n; j < 2 * n; ++j) fast.work_b[j] = {previous[2 * j - 2 * n], previous[2 * j - 2 * n + 1]};
    if (!c.samples.empty()) {
        std::ranges::copy(c.samples, fast.input_buffer.begin());
        analyse_frame(fast);
    }
    if (c.shape) c.shape(fast.work_b, n);
    slow.work_b = fast.work_b;
    // X is conjugate-even, as the spectrum of every real frame is: the
    // reference reads bins N/2+1..N-1 as the conjugates of bins below N/2.
    // The fast path neither writes nor reads them; garbage there shows it.
    for (std::size_t k = n / 2 + 1; k < n; ++k) {
        slow.work_b[k] = std::conj(slow.work_b[n - k]);
        fast.work_b[k] = {std::numeric_limits<float>::quiet_NaN(), -1e30f};
    }
}

// The model after the same frame, in the fast processor and the frozen one.
void assert_same_model(const Murmex& fast, const Murmex& slow, const std::string& where) {
    ASSERT_TRUE(same_bits(fast.noise_scale, slow.noise_scale)) << where << " scale";
    ASSERT_TRUE(same_bits(fast.noise_shape, slow.noise_shape)) << where << " shape";
    ASSERT_EQ(fast.model_ready, slow.model_ready) << where;
    ASSERT_EQ(fast.band_memory, slow.band_memory) << where;
}

// Every length's frame size, a stream of cases through both models: the
// band, the anchors, the fit and the model state after each frame, bit for
// bit. The state runs on from frame to frame, so blending is covered too.
TEST(Exactness, NoiseModelMatchesTheReferenceStageByStage) {
    std::uint32_t seed = 3000;
    for (const std::uint64_t length : {128u, 256u, 512u, 1024u, 2048u, 4096u, 8192u, 16384u}) {
        Murmex fast = sized_for(length), slow = sized_for(length);
        for (Murmex* m : {&fast, &slow}) {
            m->reactivity = 0.25f;
            m->floor_gain = 0.25118864f;
        }
        const std::size_t n = fast.frame_size;
        for (int round = 0; round < 2; ++round) {
            for (const SpectrumCase& c : spectrum_cases(n, seed += 100)) {
                const std::string where = "N " + std::to_string(n) + ", " + c.name + ", round " + std::to_string(round);
                load_spectrum(c, fast, slow, seed + 1);

                const SpectrumLevels levels = measure_levels(fast);
                for (std::size_t b = 0; b < 2 * n; ++b) {
                    ASSERT_TRUE(same_bits(levels.level(b), reference::bin_level(slow.work_b[b], n)))
                        << where << " L " << b;
                    ASSERT_TRUE(same_bits(levels.x(b), reference::abscissa(b))) << where << " x " << b;
                }
                const OccupiedBand band = find_occupied_band(levels);
                ASSERT_EQ(band, reference::find_occupied_band(slow)) << where;
                const NoiseAnchors anchors = find_anchors(levels, band);
                const reference::Anchors expected_anchors = reference::anchors(slow, band);
                ASSERT_TRUE(same_bits(anchors.low, expected_anchors.low)) << where << " low anchor";
                ASSERT_TRUE(same_bits(anchors.high, expected_anchors.high)) << where << " high anchor";
                const FloorFit fit = fit_through_anchors(levels, band, anchors);
                const FloorFit expected = reference::fit_noise_floor(slow, band);
                ASSERT_EQ(fit.qualifying, expected.qualifying) << where;
                ASSERT_EQ(fit.valid, expected.valid) << where;
                ASSERT_TRUE(same_bits(fit.slope, expected.slope)) << where << " slope";
                ASSERT_TRUE(same_bits(fit.intercept, expected.intercept)) << where << " intercept";

                const ComplexBuffer spectrum = fast.work_b;
                fast.update_noise_model();
                reference::update_noise_model(slow);
                ASSERT_NO_FATAL_FAILURE(assert_same_model(fast, slow, where));
                ASSERT_TRUE(std::equal(fast.work_b.begin(), fast.work_b.end(), spectrum.begin(),
                                       [](Complex a, Complex b) { return same_bits(a, b); }))
                    << where << ": the model changed the spectrum";
            }
        }
    }
}

// A stream over one recording chain: noise alone through a band filter,
// then the same noise under voiced syllables, then noise again. The quiet
// frames remember the band; the voiced ones fit in it, or, where a low-cut
// leaves no clean floor below the voice, keep the model. Both paths bit for
// bit. `emptied`: in the voiced frames every bin more than 40 dB below the
// frame's strongest loses 60 dB, as a codec at a low rate drops what a
// voice's partials mask; their mean level then falls below the noise's,
// their power does not.
struct RecordingChain {
    const char* name;
    NoiseShaping band;
    bool low_cut;
    bool emptied = false;
};

void empty_masked_bins(Murmex& m) {
    const auto energy = [&](std::size_t b) { return std::norm(m.work_b[b]); };
    float strongest = 0.0f;
    for (std::size_t b = 1; b < m.frame_size / 2; ++b) strongest = std::max(strongest, energy(b));
    for (std::size_t b = 1; b < m.frame_size / 2; ++b) {
        if (energy(b) < strongest * 1e-4f) m.work_b[b] *= 0.001f;
    }
}

class RememberedBandExactness : public testing::TestWithParam<RecordingChain> {};

TEST_P(RememberedBandExactness, MatchesTheReference) {
    const RecordingChain chain = GetParam();
    for (const std::uint64_t length : {256u, 1024u, 4096u, 8192u}) {
        Murmex fast = sized_for(length), slow = sized_for(length);
        for (Murmex* m : {&fast, &slow}) {
            m->reactivity = 0.25f;
            m->floor_gain = 0.25118864f;
        }
        const std::size_t n = fast.frame_size;
        const std::vector<float> noise = shaped_noise(40 * n, chain.band, 0.01f, 77);
        std::vector<float> voiced = speech_like(40 * n, 78);
        for (std::size_t t = 0; t < voiced.size(); ++t) voiced[t] = 10.0f * voiced[t] + noise[t];
        int held = 0, busy = 0, busy_voiced = 0;
        for (std::size_t frame = 0; frame < 36; ++frame) {
            const std::vector<float>& x = frame >= 12 && frame < 24 ? voiced : noise;
            const std::string where =
                std::string(chain.name) + ", N " + std::to_string(n) + ", frame " + std::to_string(frame);
            for (Murmex* m : {&fast, &slow}) {
                std::copy(x.begin() + static_cast<long>(frame * n), x.begin() + static_cast<long>((frame + 1) * n),
                          m->input_buffer.begin());
            }
            analyse_frame(fast);
            if (chain.emptied && &x == &voiced) empty_masked_bins(fast);
            slow.work_b = fast.work_b;
            for (std::size_t k = n / 2 + 1; k < n; ++k) slow.work_b[k] = std::conj(slow.work_b[n - k]);
            const float scale = fast.noise_scale, shape = fast.noise_shape;
            const std::size_t quiet_before = fast.band_memory.stored + fast.band_memory.next;
            fast.update_noise_model();
            reference::update_noise_model(slow);
            ASSERT_NO_FATAL_FAILURE(assert_same_model(fast, slow, where));
            const bool quiet = fast.band_memory.stored + fast.band_memory.next != quiet_before;
            busy += quiet ? 0 : 1;
            busy_voiced += !quiet && &x == &voiced ? 1 : 0;
            held += !quiet && same_bits(scale, fast.noise_scale) && same_bits(shape, fast.noise_shape) ? 1 : 0;
        }
        std::printf("%s, N %zu: %d busy frames (%d voiced), %d of them keeping the model\n", chain.name, n, busy,
                    busy_voiced, held);
        EXPECT_GE(busy_voiced, 8) << "N " << n;
        // Shorter frames hold too few bins below 120 Hz to find the low-cut;
        // below a low-pass the voiced frames are fitted.
        if (!chain.low_cut) {
            EXPECT_EQ(held, 0) << "N " << n;
        } else if (n >= 8192) {
            EXPECT_EQ(held, busy) << "N " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, RememberedBandExactness,
                         testing::Values(RecordingChain{"low_cut", {10.0f, 0.0, 0, 120.0, 2}, true},
                                         RecordingChain{"low_pass", {10.0f, 16000.0, 4, 0.0, 0}, false},
                                         RecordingChain{"emptied", {10.0f, 16000.0, 4, 0.0, 0}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmex::test
