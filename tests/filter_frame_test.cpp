// The per-frame filter, stage by stage and whole, on the processor's buffers.
#include "filter_stages.h"
#include "hann.h"
#include "processor_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murmex::test {
namespace {

// Each test builds a processor for a chosen filter length, fills its input or work buffers
// directly, runs one stage or a whole filter_frame, and compares the result with worked or
// separately computed values. The stages hand data on through two shared buffers: analyse_frame
// leaves the spectrum in work_b, compute_gains replaces it there with real gains, smooth_gains
// writes to work_a, and design_impulse_response turns that into taps in work_b for apply_filter. A
// stage reads what the one before it left, so their order is fixed. Tests of a single stage write
// its input themselves, some over stale values that must not survive.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A processor sized for filter length L, with a manual noise model.
Murmex sized(std::uint64_t length, float noise_scale = 0.5f, float noise_shape = 10.0f) {
    Murmex m = sized_for(length);
    m.noise_scale = noise_scale;
    m.noise_shape = noise_shape;
    m.floor_gain = 0.25f;
    return m;
}

void load_frame(Murmex& m, std::span<const float> frame) {
    std::copy(frame.begin(), frame.end(), m.input_buffer.begin());
}

std::vector<float> filtered(const Murmex& m) {
    const std::span<const float> y = filtered_frame(m);
    return {y.begin(), y.end()};
}

// The taps in circular order: the 2N reals at the start of work_b.
std::span<const float> taps_of(const Murmex& m) { return interleaved(m.work_b).first(2 * m.frame_size); }

TEST(WindowValues, MatchTheirWorkedValues) {
    EXPECT_EQ(hann(0, 256), 0.0f);
    EXPECT_EQ(hann(64, 256), 0.5f);
    EXPECT_EQ(hann(128, 256), 1.0f);
    // The values follow 0.5 + 0.5 cos(2 pi k / L): k = 1 gives 0.5 + 0.5 * 0.9987955. The last
    // tap, k = 63, is small but not zero.
    EXPECT_FLOAT_EQ(taper(1, 128), 0.9993978f);
    EXPECT_EQ(taper(32, 128), 0.5f);
    EXPECT_FLOAT_EQ(taper(63, 128), 0.0006022751f);
}

// The tables made at reallocation hold, at every index, the float the
// formula gives there: the same bits as evaluating it at each use.
TEST(FrameTables, HoldTheFormulaAtEveryIndex) {
    for (const std::uint64_t length : {128u, 171u, 4096u, 16384u}) {
        const Murmex m = sized(length);
        const std::size_t n = m.frame_size;
        ASSERT_EQ(m.window.size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(m.window[i], hann(i, n)) << "window " << i;
        ASSERT_EQ(m.taper_values.size(), length / 2);
        for (std::size_t k = 0; k < length / 2; ++k) ASSERT_EQ(m.taper_values[k], taper(k, length)) << "taper " << k;
        ASSERT_EQ(m.level_buffers.abscissa.size(), 2 * n);
        for (std::size_t b = 0; b < 2 * n; ++b) {
            // Both roundings to float are part of the expected bits. At b = 0 the logarithm is
            // minus infinity, which compares equal to itself, so the table must hold that too.
            const auto x = static_cast<float>(std::log10(static_cast<double>(static_cast<float>(b))));
            ASSERT_EQ(m.level_buffers.abscissa[b], x) << "abscissa " << b;
        }
        ASSERT_EQ(m.slope_bases.size(), n / 2 + 1);
        // Starts at 1 because the base divides by k; entry 0 exists but is not checked.
        for (std::size_t k = 1; k <= n / 2; ++k) {
            const float base = static_cast<float>(n) / static_cast<float>(100 * k);
            ASSERT_EQ(m.slope_bases[k], base) << "base " << k;
            ASSERT_EQ(m.slope_log_bases[k], std::log(static_cast<double>(base))) << "ln base " << k;
        }
    }
}

TEST(GainLaw, MatchesTheWorkedExample) {
    Murmex m = sized(128, 0.5f, 10.0f);
    // The magnitude is 15 and the noise level 256/4 * 0.5 * (256/1000)^(10/20) = 16.19, so the
    // gain is 1 - exp(-15/16.19) = 0.60404. It overwrites the bin in place.
    m.work_b[10] = {12.0f, -9.0f};
    compute_gains(m);
    EXPECT_FLOAT_EQ(m.work_b[10].real(), 0.6040425f);  // worked to 7 digits
    EXPECT_EQ(m.work_b[10].imag(), 0.0f);
}

TEST(GainLaw, GivesTheFloorGainToABinAtTheNoiseLevel) {
    Controls controls = manual_model(20.0f, -30.0f, 10.0f);
    controls.filter_length = 128.0f;
    ProcessorHarness h(controls);
    h.set_up();
    Murmex& m = h.processor;
    const double n = 256.0;
    for (std::size_t k : {1u, 3u, 40u, 127u}) {
        // The -30 dB amplitude times N/4, sloped by 10 dB per decade of N/(100k): bin 1 gets 64 *
        // 0.03162 * 1.6 = 3.24. The expected gain is 10^(-20/20) = 0.1.
        const double magnitude = n / 4 * std::pow(10.0, -30.0 / 20) * std::pow(n / (100.0 * k), 10.0 / 20);
        m.work_b[k] = {static_cast<float>(magnitude), 0.0f};
    }
    compute_gains(m);
    for (std::size_t k : {1u, 3u, 40u, 127u}) EXPECT_NEAR(m.work_b[k].real(), 0.1f, 2e-6f) << "bin " << k;
}

TEST(GainLaw, TreatsTheDcBinByTheSignOfTheShape) {
    Murmex rising = sized(128, 0.5f, 10.0f);
    rising.work_b[0] = {1000.0f, 0.0f};
    compute_gains(rising);
    // N/(100k) grows without limit as k nears 0, so a positive shape makes the noise level at bin
    // 0 infinite. The floor_gain of 0.25 does not lift the result.
    EXPECT_EQ(rising.work_b[0].real(), 0.0f) << "a positive shape shuts bin 0 whatever it holds";

    // Without a positive slope, bin 0 uses the plain scale: (N/4) * scale *
    // -ln(1 - g) gets gain g.
    Murmex flat = sized(128, 0.5f, -2.0f);
    flat.work_b[0] = {static_cast<float>(64.0 * 0.5 * -std::log(1.0 - 0.3)), 0.0f};
    compute_gains(flat);
    EXPECT_NEAR(flat.work_b[0].real(), 0.3f, 1e-6f);
}

TEST(Analysis, BinCentredSinusoidGivesAmplitudeTimesQuarterFrame) {
    Murmex m = sized(4096);
    const std::size_t n = m.frame_size;
    const float amplitude = 0.3f;
    for (std::size_t k : {std::size_t{1}, std::size_t{17}, std::size_t{1000}, n / 2 - 1}) {
        load_frame(m, sine(n, amplitude, static_cast<double>(k) / static_cast<double>(n)));
        analyse_frame(m);
        // The Hann window sums to N/2 and a sinusoid puts half its amplitude at each of +k and -k,
        // hence N/4: 0.3 * 8192/4 = 614.4. The window spreads the mirror image by one bin, so even
        // k = 1 and N/2 - 1 stay clear of it.
        EXPECT_NEAR(std::abs(m.work_b[k]), amplitude * static_cast<float>(n) / 4, 1e-4 * n) << "bin " << k;
    }
}

struct TapCase {
    std::uint64_t length;
    std::size_t frame_size;
    std::size_t half;  // H: taps at offsets -(H-1) .. H-1
};

class TapPlacement : public testing::TestWithParam<TapCase> {};

TEST_P(TapPlacement, PutsTheTaperedTapsInCircularOrder) {
    const TapCase c = GetParam();
    Murmex m = sized(c.length);
    ASSERT_EQ(m.frame_size, c.frame_size);
    const std::size_t n = c.frame_size;
    // A flat smoothed spectrum: y is an impulse of height N at 0, so every
    // tap but h[0] would vanish; use a ramp instead to see each position.
    // The inverse reads the non-redundant half 0..N/2 of the even spectrum.
    for (std::size_t j = 0; j <= n / 2; ++j) m.work_a[j] = {1.0f, 0.0f};
    // Halving bin 1, and with it its mirror, subtracts cos(2 pi j / N) from the impulse. That is
    // nonzero for offsets below N/4, so each expected tap shows; the tightest case reaches offset
    // 63 with N/4 = 64.
    m.work_a[1] = {0.5f, 0.0f};
    for (float& v : interleaved(m.work_b).subspan(n)) v = 7.0f;  // stale values must go
    design_impulse_response(m);

    const std::span<const float> taps = taps_of(m);
    for (std::size_t k = 0; k < c.half; ++k) {
        EXPECT_NE(taps[k], 0.0f) << "tap " << k;
        // Tap 0 is its own mirror, and index 2N would lie past the end of the span.
        if (k > 0) {
            EXPECT_EQ(taps[2 * n - k], taps[k]) << "mirror of tap " << k;
        }
    }
    // Offset -k sits at 2N - k, so the zeros run from H to 2N - H: 64 to 448 for L = 128. This
    // padding keeps the filtered frame from wrapping onto itself.
    for (std::size_t j = c.half; j <= 2 * n - c.half; ++j) ASSERT_EQ(taps[j], 0.0f) << "gap at " << j;
}

INSTANTIATE_TEST_SUITE_P(Lengths, TapPlacement,
                         testing::Values(TapCase{128, 256, 64}, TapCase{129, 512, 64}, TapCase{171, 512, 85},
                                         TapCase{200, 512, 100}));

struct SmoothingCase {
    std::uint64_t length;
    std::size_t half_width;  // o = N / L
};

class Smoothing : public testing::TestWithParam<SmoothingCase> {};

TEST_P(Smoothing, NyquistGainReachesOnlyTheBinsBelowIt) {
    const SmoothingCase c = GetParam();
    Murmex m = sized(c.length);
    const std::size_t nyquist = m.frame_size / 2, o = c.half_width;
    for (std::size_t k = 0; k < nyquist; ++k) m.work_b[k] = {0.0f, 0.0f};
    m.work_b[nyquist] = {1.0f, 0.0f};
    for (std::size_t j = 0; j <= nyquist; ++j) m.work_a[j] = {kNaN, kNaN};  // stale values must go
    smooth_gains(m);
    // The smoothed spectrum is real and even; its non-redundant half
    // 0..N/2 is what the inverse transform reads.
    for (std::size_t j = 0; j <= nyquist; ++j) {
        // For L = 128, o is 2 and bins 126 and 127 take the gain, while bin 128 itself must read 0
        // although its own gain is 1.
        const float expected = (j >= nyquist - o && j < nyquist) ? 1.0f : 0.0f;
        EXPECT_EQ(m.work_a[j], Complex(expected, 0.0f)) << "bin " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Smoothing,
                         testing::Values(SmoothingCase{128, 2}, SmoothingCase{129, 3}, SmoothingCase{171, 2},
                                         SmoothingCase{4096, 2}));

TEST(Smoothing, KeepsANaNOnlyWhereItOpensTheWindow) {
    Murmex m = sized(128);  // o = 2
    for (std::size_t k = 0; k <= 128; ++k) m.work_b[k] = {0.5f, 0.0f};
    m.work_b[10] = {kNaN, 0.0f};
    smooth_gains(m);
    // Bin 10 lies in the windows of bins 8 to 12. Comparisons with NaN are false, so a running
    // maximum that starts at the NaN keeps it, and one that starts at 0.5 passes over it. Bin 13
    // is the first beyond its reach.
    for (std::size_t j = 8; j <= 13; ++j) {
        if (j == 12) {
            EXPECT_TRUE(std::isnan(m.work_a[j].real())) << "window [10, 14] opens with the NaN";
        } else {
            EXPECT_EQ(m.work_a[j].real(), 0.5f) << "bin " << j;
        }
    }
}

TEST(Smoothing, DcTakesItsNeighboursWhenTheShapeShutsIt) {
    Murmex m = sized(128, 0.5f, 10.0f);
    for (std::size_t k = 0; k <= 128; ++k) m.work_b[k] = {100.0f, 0.0f};
    compute_gains(m);
    ASSERT_EQ(m.work_b[0].real(), 0.0f);
    smooth_gains(m);
    // Bin 0's window spans -2 to 2, and the negative side mirrors bins 1 and 2. Their gains are
    // about 0.86 and 0.94, so bin 2 wins and clears the 0.9 limit below.
    EXPECT_EQ(m.work_a[0].real(), std::max(m.work_b[1].real(), m.work_b[2].real()));
    EXPECT_GT(m.work_a[0].real(), 0.9f);
}

// 2N times the frame convolved with the zero-phase taps, computed directly.
std::vector<double> direct_convolution(std::span<const float> x, std::span<const double> taps, std::size_t n) {
    std::vector<double> y(n);
    const auto h = static_cast<std::ptrdiff_t>(taps.size());
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::ptrdiff_t d = -(h - 1); d <= h - 1; ++d) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(j) - d;
            // Samples outside the frame count as zero, which makes this a linear convolution; any
            // wraparound in the filter would show as a difference.
            if (i >= 0 && i < static_cast<std::ptrdiff_t>(n)) sum += taps[std::abs(d)] * x[i];
        }
        y[j] = 2.0 * static_cast<double>(n) * sum;
    }
    return y;
}

TEST(FilterFrame, EqualsADirectConvolutionWithItsTaps) {
    for (std::uint64_t length : {128u, 171u}) {
        Murmex m = sized(length, 0.02f, 5.0f);
        const std::size_t n = m.frame_size;
        std::vector<float> frame = white_noise(n, 0.1f, 7);
        const std::vector<float> tone = sine(n, 0.5f, 0.05);
        for (std::size_t i = 0; i < n; ++i) frame[i] += tone[i];
        load_frame(m, frame);

        analyse_frame(m);
        compute_gains(m);
        smooth_gains(m);
        design_impulse_response(m);
        std::vector<double> taps(length / 2);
        // Copied before apply_filter runs, because the taps lie in a work buffer that the stages
        // reuse. Offsets 0 to H-1 are enough, as the taps are even.
        for (std::size_t k = 0; k < taps.size(); ++k) taps[k] = taps_of(m)[k];
        apply_filter(m);

        const std::vector<double> expected = direct_convolution(frame, taps, n);
        const std::vector<float> y = filtered(m);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_NEAR(y[j], expected[j], 2e-4 * n) << "L " << length << " sample " << j;
        }
    }
}

TEST(FilterFrame, ZeroReductionPassesEveryFrameUnchanged) {
    ProcessorHarness h(pass_through(128.0f));
    h.set_up();
    Murmex& m = h.processor;
    const std::size_t n = m.frame_size;
    // The second frame has an all-zero spectrum (its only sample sits where
    // the analysis window is 0), so every bin meets the 0/0 case.
    std::vector<float> noisy = white_noise(n, 0.2f, 3);
    std::vector<float> silent_spectrum(n, 0.0f);
    silent_spectrum[0] = 0.7f;
    for (const auto& frame : {noisy, silent_spectrum}) {
        load_frame(m, frame);
        m.filter_frame();
        const std::vector<float> y = filtered(m);
        for (std::size_t j = 0; j < n; ++j) {
            // The lone 0.7 must come back as 2N * 0.7, so a bin with 0/0 has to act as gain 1; a
            // NaN or a 0 there would fail.
            ASSERT_NEAR(y[j], 2.0f * static_cast<float>(n) * frame[j], 1e-3f) << "sample " << j;
        }
    }
}

TEST(FilterFrame, FrameOfZerosGivesZeros) {
    Murmex m = sized(4096, 0.01f, 10.0f);
    // No frame is loaded: the test relies on a new processor's input buffer being zero.
    m.filter_frame();
    for (float y : filtered(m)) ASSERT_EQ(y, 0.0f);
    for (float r : m.filter_response) ASSERT_EQ(r, 0.0f);
}

TEST(FilterFrame, DoesNotDependOnWhatTheWorkBuffersHeld) {
    Murmex m = sized(200, 0.01f, 3.0f);
    load_frame(m, white_noise(m.frame_size, 0.1f, 11));
    m.filter_frame();
    const std::vector<float> clean = filtered(m);
    const std::vector<float> response(m.filter_response.begin(), m.filter_response.end());

    // NaN spreads through arithmetic but can be skipped by a comparison, so the buffers also get
    // ordinary numbers that would disturb a maximum or a sum.
    std::fill(m.work_a.begin(), m.work_a.end(), Complex(kNaN, 3.0f));
    std::fill(m.work_b.begin(), m.work_b.end(), Complex(-1e30f, kNaN));
    std::fill(m.filter_response.begin(), m.filter_response.end(), kNaN);
    // The input is not loaded again, so this also requires the first call to have left
    // input_buffer unchanged.
    m.filter_frame();
    EXPECT_EQ(filtered(m), clean);
    EXPECT_TRUE(std::equal(response.begin(), response.end(), m.filter_response.begin()));
}

TEST(FilterFrame, AbsentPlanEndsTheFrame) {
    for (auto plan : {&Murmex::fft_inverse, &Murmex::fft_forward_long, &Murmex::fft_inverse_long}) {
        // A new processor each time, so that one plan alone is absent.
        Murmex m = sized(128);
        (m.*plan).reset();
        try {
            m.filter_frame();
            // Reached when nothing was thrown; the catch below checks the message as well as the
            // type.
            ADD_FAILURE() << "filtered without a plan";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "FFT planner not initialized!");
        }
    }
}

}  // namespace
}  // namespace murmex::test
