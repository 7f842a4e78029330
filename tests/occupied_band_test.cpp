// The occupied band: where the spectrum fills the whole band the automatic
// model is exactly the straightforward one over the whole band (the frozen
// copy in tests/reference); degenerate spectra give defined bands and keep
// NaN out of the model.
#include "occupied_band.h"
#include "band_limits.h"
#include "filter_stages.h"
#include "noise_model.h"
#include "noise_model_probes.h"
#include "processor_fixture.h"
#include "reference_noise_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace murmex::test {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FullBandCase {
    const char* name;
    float fall;                 // dB per decade
    std::vector<double> tones;  // Hz, each 40 dB above the noise's RMS
    bool syllables = false;     // voiced syllables with pauses over the noise, 40 dB above it
};

// Bursts of 150 ms every 220 ms of 24 harmonics on a pitch gliding about
// 140 Hz, from the middle of the stream on: the voice fills the middle of the
// band and lifts its floor.
void add_syllables(std::vector<float>& x) {
    const double syllable = 0.15 * kMaterialRate, period = 0.22 * kMaterialRate;
    double phase = 0.0;
    for (std::size_t t = x.size() / 2; t < x.size(); ++t) {
        const double f0 = 140.0 * (1.0 + 0.3 * std::sin(2.0 * M_PI * static_cast<double>(t) / (7.0 * period)));
        phase += 2.0 * M_PI * f0 / kMaterialRate;
        const double at = std::fmod(static_cast<double>(t), period);
        if (at >= syllable) continue;
        double v = 0.0;
        for (int h = 1; h <= 24; ++h) v += std::sin(h * phase) / h;
        x[t] += static_cast<float>(0.1 * (1.0 - std::cos(2.0 * M_PI * at / syllable)) * v);
    }
}

class FullBand : public testing::TestWithParam<FullBandCase> {};

// The model's level in dB at bin i, as the gain law scales it there.
double model_level(const Murmex& m, double i) {
    return 20.0 * std::log10(static_cast<double>(m.noise_scale)) +
           static_cast<double>(m.noise_shape) * std::log10(static_cast<double>(m.frame_size) / (100.0 * i));
}

// Every frame size, a stream of frames: the model that the gains use stays
// where the plain model over the whole band (the frozen reference) puts it,
// within 0.25 dB on average at the reference bin and at the top of the band,
// also where a voice fills the middle of the band.
// (Noise falling at 70 dB/decade reaches the transform's rounding floor at
// the top of long frames, an end the trim may drop without effect.)
TEST_P(FullBand, KeepsTheModelWhereTheWholeBandPutsIt) {
    const FullBandCase c = GetParam();
    std::vector<float> x = shaped_noise(std::size_t{1} << 18, {c.fall}, 0.002f, 11);
    for (const double tone : c.tones) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += 0.2f * static_cast<float>(std::sin(2.0 * M_PI * tone * static_cast<double>(i) / kMaterialRate));
        }
    }
    if (c.syllables) add_syllables(x);
    for (std::uint64_t n = 256; n <= 32768; n *= 2) {
        Murmex m = sized_for(n / 2), design = sized_for(n / 2);
        for (Murmex* r : {&m, &design}) {
            r->floor_gain = 0.2511886f;
            r->reactivity = 0.25f;
        }
        double at_reference = 0.0, at_top = 0.0;
        int frames = 0, trimmed = 0;
        for (std::size_t at = 0; at + n <= x.size(); at += n / 4) {
            std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n), m.input_buffer.begin());
            analyse_frame(m);
            trimmed += find_occupied_band(m) == whole_band(n) ? 0 : 1;
            adopt_fit(design, reference::fit_noise_floor(m, reference::whole_band(n)));
            m.update_noise_model();
            at_reference += model_level(m, n / 100.0) - model_level(design, n / 100.0);
            at_top += model_level(m, n / 2.0) - model_level(design, n / 2.0);
            ++frames;
        }
        const std::string where = std::string(c.name) + " N " + std::to_string(n);
        std::printf("%s: %d of %d frames trimmed; model %+.3f dB at N/100, %+.3f dB at N/2\n", where.c_str(), trimmed,
                    frames, at_reference / frames, at_top / frames);
        EXPECT_NEAR(at_reference / frames, 0.0, 0.25) << where;
        EXPECT_NEAR(at_top / frames, 0.0, 0.25) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(NoiseAndTones, FullBand,
                         testing::Values(FullBandCase{"rising_10", -10.0f, {}}, FullBandCase{"white", 0.0f, {}},
                                         FullBandCase{"pink", 10.0f, {}}, FullBandCase{"brown", 20.0f, {}},
                                         FullBandCase{"falling_40", 40.0f, {}}, FullBandCase{"falling_70", 70.0f, {}},
                                         FullBandCase{"white_tones", 0.0f, {60.0, 440.0, 3000.0}},
                                         FullBandCase{"pink_high_tones", 10.0f, {15000.0, 21000.0}},
                                         FullBandCase{"white_low_tone", 0.0f, {100.0}},
                                         FullBandCase{"white_syllables", 0.0f, {}, true},
                                         FullBandCase{"pink_syllables", 10.0f, {}, true},
                                         FullBandCase{"brown_syllables", 20.0f, {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A band-limited frame's edges: low-passed at 16 kHz and high-passed at
// 300 Hz, at the default frame size. The top stops clear of the low-pass's
// skirt, at most an eighth inside the corner.
TEST(OccupiedBand, FindsBothEdgesOfAStepLimitedBand) {
    const std::uint64_t n = 8192;
    const std::vector<float> x = shaped_noise(std::size_t{1} << 16, {0.0f, 16000, 32, 300, 8}, 0.02f, 12);
    Murmex m = sized_for(n / 2);
    std::copy(x.begin(), x.begin() + static_cast<long>(n), m.input_buffer.begin());
    analyse_frame(m);
    const OccupiedBand band = find_occupied_band(m);
    const double hz_per_bin = kMaterialRate / static_cast<double>(n);
    EXPECT_GT(band.last * hz_per_bin, 14000.0);
    EXPECT_LT(band.last * hz_per_bin, 16000.0);
    EXPECT_GT(band.first * hz_per_bin, 300.0);
    EXPECT_LT(band.first * hz_per_bin, 900.0);
    const FloorFit inside = fit_noise_floor(m), design = fit_noise_floor(m, whole_band(n));
    EXPECT_GT(inside.intercept + inside.slope * 1.9f, design.intercept + design.slope * 1.9f + 10.0f)
        << "the floor in the band, not tens of dB below it";
}

// Gentle edges that have no step: a microphone's 2nd-order low-cut at 80 Hz
// and an 8th-order roll-off from 21 kHz onto a floor 40 dB down; the
// ends far below the middle's floor are dropped and the scans start from the
// middle.
TEST(OccupiedBand, DropsTheEndsOfGentleEdges) {
    const std::uint64_t n = 8192;
    const double hz_per_bin = kMaterialRate / static_cast<double>(n);
    struct Edge {
        NoiseShaping shaping;
        bool bottom;
    };
    for (const Edge& edge : {Edge{{10.0f, 0.0, 0, 80.0, 2}, true}, Edge{{0.0f, 21000.0, 8, 0.0, 0}, false}}) {
        std::vector<float> x = shaped_noise(std::size_t{1} << 16, edge.shaping, 0.02f, 14);
        const std::vector<float> floor = shaped_noise(std::size_t{1} << 16, {}, 0.0002f, 15);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += floor[i];
        Murmex m = sized_for(n / 2);
        int found = 0, frames = 0;
        for (std::size_t at = 0; at + n <= x.size(); at += n / 2, ++frames) {
            std::copy(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n), m.input_buffer.begin());
            analyse_frame(m);
            const OccupiedBand band = find_occupied_band(m);
            if (edge.bottom) {
                found += band.first * hz_per_bin > 60.0 && band.first <= n / 128 && band.low_scan == n / 128;
            } else {
                found += band.last * hz_per_bin < 22000.0 && band.last >= n / 4 && band.high_scan == n / 4;
            }
        }
        EXPECT_GE(found, frames * 3 / 4) << (edge.bottom ? "low-cut" : "empty top");
    }
}

// remembered_band of the frame of `x` that starts at `at`, one hop after the
// frame before it.
FrameBand band_of_frame(Murmex& m, const std::vector<float>& x, std::size_t at) {
    const auto from = x.begin() + static_cast<long>(at);
    std::copy(from, from + static_cast<long>(m.frame_size), m.input_buffer.begin());
    analyse_frame(m);
    return remembered_band(m.band_memory, measure_levels(m), m.frame_size / 4);
}

// Over a low-cut: quiet frames of noise remember the band, frames with a loud
// voice are fitted in it and give no estimate (no clean floor is left below
// the voice); a frame of digital silence starts the memory afresh, so that
// the louder frames after it are taken as they come.
TEST(RememberedBand, HoldsThroughAVoiceAndStartsAfreshAfterSilence) {
    const std::uint64_t n = 8192;
    const std::vector<float> noise = shaped_noise(std::size_t{1} << 18, {10.0f, 0.0, 0, 80.0, 2}, 0.01f, 21);
    std::vector<float> voiced = noise;
    add_syllables(voiced);
    Murmex m = sized_for(n / 2);
    auto frame_at = [&](const std::vector<float>& x, std::size_t at) { return band_of_frame(m, x, at); };
    FrameBand band;
    for (std::size_t at = 0; at < 8 * n; at += n / 4) band = frame_at(noise, at);
    ASSERT_FALSE(band.floor_hidden);
    const std::size_t remembered_first = band.band.first;
    ASSERT_GT(remembered_first, 1u) << "the low-cut's skirt is dropped";
    int hidden = 0, frames = 0;
    for (std::size_t at = voiced.size() / 2; at + n <= voiced.size(); at += n / 2, ++frames) {
        band = frame_at(voiced, at);
        hidden += band.floor_hidden ? 1 : 0;
    }
    EXPECT_GE(hidden, frames / 2) << "of " << frames << " voiced frames";
    std::fill(m.input_buffer.begin(), m.input_buffer.end(), 0.0f);
    analyse_frame(m);
    band = remembered_band(m.band_memory, measure_levels(m), m.frame_size / 4);
    EXPECT_FALSE(band.floor_hidden);
    EXPECT_FALSE(m.band_memory.known);
    band = frame_at(voiced, voiced.size() / 2 + 3 * n);
    EXPECT_FALSE(band.floor_hidden) << "the first frame after silence is taken as it comes";
    EXPECT_EQ(m.band_memory.stored, 1u);
}

// A telephone band in a 16-bit file, after one frame of full-band noise:
// the minima measured over the full band's middle, far below the band's
// mean once the empty top is left out, start again as soon as the
// remembered edges move the middle, so that the band's own frames count as
// quiet at once; a voice there (the band stops below N/8) is held, not
// fitted.
TEST(RememberedBand, StartsAgainWhereTheMiddleMovesAndHoldsAVoiceInANarrowBand) {
    const std::uint64_t n = 8192;
    const std::vector<float> full = shaped_noise(std::size_t{1} << 16, {20.0f, 0.0, 0, 0.0, 0}, 0.02f, 5);
    const std::vector<float> narrow =
        quantized(shaped_noise(std::size_t{1} << 18, {20.0f, 3400, 32, 0.0, 0}, 0.02f, 7), 16, true, 9);
    std::vector<float> voiced = narrow;
    add_syllables(voiced);
    Murmex m = sized_for(n / 2);
    auto frame_at = [&](const std::vector<float>& x, std::size_t at) { return band_of_frame(m, x, at); };
    frame_at(full, 0);
    ASSERT_EQ(m.band_memory.middle.last, n / 4);
    int quiet = 0;
    for (std::size_t at = 0; at < 6 * n; at += n / 4) quiet += frame_at(narrow, at).floor_hidden ? 0 : 1;
    EXPECT_EQ(quiet, 24) << "of 24 frames of the band's noise";
    EXPECT_LT(m.band_memory.middle.last * kMaterialRate / static_cast<double>(n), 3400.0);
    int hidden = 0, frames = 0;
    for (std::size_t at = voiced.size() / 2; at + n <= voiced.size(); at += n / 2, ++frames) {
        hidden += frame_at(voiced, at).floor_hidden ? 1 : 0;
    }
    EXPECT_GE(hidden, frames / 2) << "of " << frames << " voiced frames";
}

// After digital silence the first frame is only partly filled, far quieter
// than the noise that follows: frames it held busy would keep its band, and
// behind a low-cut the model of that fade-in, until a steady run let go.
TEST(RememberedBand, TakesTheFramesAfterAFadeInAsTheyCome) {
    const std::uint64_t n = 8192;
    std::vector<float> x = shaped_noise(std::size_t{1} << 17, {20.0f, 0.0, 0, 100.0, 2}, 0.02f, 31);
    std::fill(x.begin(), x.begin() + static_cast<long>(n + n / 2 + n / 8 + n / 16), 0.0f);
    Murmex m = sized_for(n / 2);
    int held = 0;
    for (std::size_t at = 0; at + n <= 12 * n; at += n / 4) {
        held += band_of_frame(m, x, at).floor_hidden ? 1 : 0;
        if (at == 4 * n) {
            EXPECT_EQ(m.band_memory.stored, BandMemory::kFrames) << "the frames after it are quiet";
        }
    }
    EXPECT_EQ(held, 0);
}

struct DegenerateCase {
    const char* name;
    void (*fill)(Murmex&);
};

void silence(Murmex& m) { std::fill(m.work_b.begin(), m.work_b.end(), Complex{}); }
void lone_tone(Murmex& m) {
    std::fill(m.input_buffer.begin(), m.input_buffer.end(), 0.0f);
    for (std::size_t i = 0; i < m.frame_size; ++i) m.input_buffer[i] = 0.5f * static_cast<float>(std::sin(0.3 * i));
    analyse_frame(m);
}
void nan_everywhere(Murmex& m) { std::fill(m.work_b.begin(), m.work_b.end(), Complex{kNaN, 0.0f}); }
void nan_in_the_top(Murmex& m) {
    lone_tone(m);
    for (std::size_t b = m.frame_size / 2 - 20; b < m.frame_size / 2; ++b) m.work_b[b] = {kNaN, kNaN};
}
void infinity_at_the_bottom(Murmex& m) {
    const std::vector<float> x = shaped_noise(m.frame_size, {0.0f, 16000, 32, 0, 0}, 0.02f, 13);
    std::copy(x.begin(), x.end(), m.input_buffer.begin());
    analyse_frame(m);
    m.work_b[1] = {kInfinity, 0.0f};
    m.work_b[2] = {-kInfinity, 0.0f};
}
void infinity_in_the_band(Murmex& m) {
    infinity_at_the_bottom(m);
    m.work_b[1] = m.work_b[3];
    m.work_b[2] = m.work_b[4];
    m.work_b[500] = {kInfinity, -kInfinity};
}

class Degenerate : public testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, GivesABandInsideTheHalfAndNoNaNInTheModel) {
    for (const bool ready : {false, true}) {
        Murmex m = sized_for(2048);
        m.floor_gain = 0.2511886f;
        m.reactivity = 0.25f;
        m.model_ready = ready;
        m.noise_scale = 0.01f;
        m.noise_shape = 3.0f;
        GetParam().fill(m);
        const OccupiedBand band = find_occupied_band(m);
        EXPECT_GE(band.first, 1u) << GetParam().name;
        EXPECT_LE(band.last, m.frame_size / 2 - 1) << GetParam().name;
        EXPECT_LT(band.first, band.last) << GetParam().name;
        m.update_noise_model();
        EXPECT_TRUE(std::isfinite(m.noise_scale)) << GetParam().name;
        EXPECT_TRUE(std::isfinite(m.noise_shape)) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(Spectra, Degenerate,
                         testing::Values(DegenerateCase{"silence", silence}, DegenerateCase{"lone_tone", lone_tone},
                                         DegenerateCase{"nan_everywhere", nan_everywhere},
                                         DegenerateCase{"nan_in_the_top", nan_in_the_top},
                                         DegenerateCase{"infinity_at_the_bottom", infinity_at_the_bottom},
                                         DegenerateCase{"infinity_in_the_band", infinity_in_the_band}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murmex::test
