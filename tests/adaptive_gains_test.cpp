// The "Adaptive gains" mode: its per-bin noise estimate and the output it
// gives on noise, hum, silence and non-finite input.
#include "filter_stages.h"
#include "noise_spectrum.h"
#include "processor_fixture.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

namespace murmex::test {
namespace {

constexpr float kRate = 48000.0f;

// A processor with the automatic model and the mode on, at the default
// reduction, driven frame by frame as the engine drives it.
Murmex adaptive_processor(std::uint64_t filter_length, bool fast) {
    Murmex m = sized_for(filter_length);
    m.automatic = true;
    m.adaptive = true;
    m.fast = fast;
    m.reactivity = port_default(port_reactivity);
    m.floor_gain = floor_gain_for(port_default(port_reduction));
    return m;
}

template <typename EachFrame>
void run_frames(Murmex& m, std::span<const float> x, EachFrame each_frame) {
    const std::size_t n = m.frame_size, hop = hop_for(n, m.fast);
    for (std::size_t start = 0; start + n <= x.size(); start += hop) {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(start), n, m.input_buffer.begin());
        m.filter_frame();
        each_frame(start);
    }
}

float estimate_at(const Murmex& m, std::size_t k) {
    return m.noise_spectrum.noise[k] * m.noise_spectrum.line_powers[k];
}

struct EstimateCase {
    const char* name;
    std::uint64_t filter_length;
    bool fast;
};

class NoiseEstimate : public testing::TestWithParam<EstimateCase> {};

// On white noise of deviation s the windowed spectrum's mean power is s^2
// times the window's energy, 3N/8. After the window has filled, the
// estimate's mean over the inner bins stays within 1 dB of it, and nine
// bins in ten within 4 dB, at every frame size, normal and fast.
TEST_P(NoiseEstimate, SettlesOnTheNoisePowerOfStationaryNoise) {
    const auto [name, length, fast] = GetParam();
    Murmex m = adaptive_processor(length, fast);
    const float deviation = 0.01f;
    const std::vector<float> x = white_noise(static_cast<std::size_t>(30 * kRate), deviation, 4);
    const std::size_t n = m.frame_size;
    const double truth = double(deviation) * deviation * 3.0 * double(n) / 8.0;
    double log_sum = 0.0;
    std::size_t count = 0, far = 0;
    run_frames(m, x, [&](std::size_t start) {
        if (start < 15 * kRate) return;
        for (std::size_t k = n / 64; k < n / 2 - n / 64; ++k) {
            const double error = 10.0 * std::log10(estimate_at(m, k) / truth);
            log_sum += error;
            far += std::abs(error) > 4.0;
            ++count;
        }
    });
    ASSERT_GT(count, 0u);
    EXPECT_NEAR(log_sum / double(count), 0.0, 1.0) << "mean error, dB";
    EXPECT_LT(double(far) / double(count), 0.1) << "share of bins more than 4 dB off";
}

INSTANTIATE_TEST_SUITE_P(FrameSizes, NoiseEstimate,
                         testing::Values(EstimateCase{"L128", 128, false}, EstimateCase{"L512", 512, false},
                                         EstimateCase{"L512Fast", 512, true}, EstimateCase{"L4096", 4096, false},
                                         EstimateCase{"L4096Fast", 4096, true}, EstimateCase{"L16384", 16384, false},
                                         EstimateCase{"L16384Fast", 16384, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise cut by a gate: half a second of digital silence every two seconds.
// The frames that hold the gate's edges hold only part of the noise; taken
// in, their low powers would hold the estimate below it for a whole window.
TEST(NoiseEstimate, IsNotPulledDownByTheEdgesOfDigitalSilence) {
    Murmex m = adaptive_processor(4096, false);
    const float deviation = 0.01f;
    std::vector<float> x = white_noise(static_cast<std::size_t>(30 * kRate), deviation, 5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i % static_cast<std::size_t>(2 * kRate) < static_cast<std::size_t>(kRate / 2)) x[i] = 0.0f;
    }
    const std::size_t n = m.frame_size;
    const double truth = double(deviation) * deviation * 3.0 * double(n) / 8.0;
    double log_sum = 0.0;
    std::size_t count = 0;
    run_frames(m, x, [&](std::size_t start) {
        if (start < 15 * kRate) return;
        for (std::size_t k = n / 64; k < n / 2 - n / 64; ++k) {
            log_sum += 10.0 * std::log10(estimate_at(m, k) / truth);
            ++count;
        }
    });
    EXPECT_NEAR(log_sum / double(count), 0.0, 1.0) << "mean error, dB";
}

// Mains hum: 50 Hz and its harmonics over faint noise. A straight line
// cannot draw the harmonics; the estimate must, and stand at least 20 dB
// above its value between them.
std::vector<float> hum(std::size_t count, float noise_deviation) {
    std::vector<float> x = white_noise(count, noise_deviation, 9);
    for (int h = 1; h <= 10; ++h) {
        const double step = 2.0 * std::numbers::pi * 50.0 * h / kRate;
        for (std::size_t i = 0; i < count; ++i) x[i] += 0.01f * static_cast<float>(std::sin(step * double(i) + h));
    }
    return x;
}

TEST(AdaptiveGains, LearnsTheHarmonicsOfAHum) {
    Murmex m = adaptive_processor(4096, false);
    const std::vector<float> x = hum(static_cast<std::size_t>(12 * kRate), 0.0003f);
    run_frames(m, x, [](std::size_t) {});
    const double per_bin = double(m.frame_size) / kRate;  // bins per Hz
    for (int h = 1; h <= 10; ++h) {
        const auto at = static_cast<std::size_t>(std::lround(50.0 * h * per_bin));
        const auto between = static_cast<std::size_t>(std::lround(50.0 * (h + 0.5) * per_bin));
        const float peak_estimate =
            *std::max_element(&m.noise_spectrum.noise[at - 1], &m.noise_spectrum.noise[at + 2]) *
            m.noise_spectrum.line_powers[at];
        EXPECT_GT(decibels(std::sqrt(peak_estimate / estimate_at(m, between))), 20.0f) << "harmonic " << h;
    }
}

// The same hum through the whole processor: the gain law, whose line runs
// under the harmonics, leaves most of it; the mode takes it down by more
// than the reduction amount, as its floor lies under the line.
TEST(AdaptiveGains, TakesAHumDownFurtherThanTheReductionAmount) {
    const std::vector<float> x = hum(static_cast<std::size_t>(10 * kRate), 0.0003f);
    auto attenuation = [&](float adaptive) {
        ProcessorHarness h;
        h.controls.adaptive = adaptive;
        const std::vector<float> y = h.process(x);
        const std::size_t tail = static_cast<std::size_t>(4 * kRate);
        // The output lags by the latency; both tails lie well past it.
        return decibels(rms(std::span(x).last(tail)) / rms(std::span(y).last(tail)));
    };
    EXPECT_LT(attenuation(0.0f), 6.0f);
    EXPECT_GT(attenuation(1.0f), port_default(port_reduction) + 3.0f);
}

// What the mode does at its edges: silence stays silence, a non-finite
// sample spoils only the frames that hold it, and a new frame size starts
// the estimate afresh.
struct Disturbance {
    const char* name;
    float sample;  // put into the noise at 3 s
};

class AdaptiveEdges : public testing::TestWithParam<Disturbance> {};

TEST_P(AdaptiveEdges, ANonFiniteSampleSpoilsOnlyItsOwnFrames) {
    std::vector<float> x = white_noise(static_cast<std::size_t>(8 * kRate), 0.02f, 2);
    std::vector<float> clean = x;
    const auto at = static_cast<std::size_t>(3 * kRate);
    x[at] = GetParam().sample;
    clean[at] = 0.0f;
    auto output = [](const std::vector<float>& in) {
        ProcessorHarness h;
        h.controls.adaptive = 1.0f;
        return h.process(in);
    };
    const std::vector<float> y = output(x), reference = output(clean);
    // The sample reaches the output one latency later, through at most the
    // frames that hold it: two frames of 8192 on either side.
    const std::size_t spoiled_until = at + 8192 * 3;
    const auto after = std::span(y).subspan(spoiled_until), expected = std::span(reference).subspan(spoiled_until);
    EXPECT_TRUE(all_finite(after));
    EXPECT_NEAR(decibels(rms(after) / rms(expected)), 0.0f, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Samples, AdaptiveEdges,
                         testing::Values(Disturbance{"NaN", NAN}, Disturbance{"PlusInfinity", INFINITY},
                                         Disturbance{"MinusInfinity", -INFINITY}, Disturbance{"Huge", 3e38f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Finite input and controls far outside the ports' ranges, where the line's
// power underflows or overflows, still give finite output, as under the law.
TEST(AdaptiveGains, GivesFiniteOutputForFiniteControlsOutsideTheRanges) {
    const std::vector<float> x = white_noise(20000, 0.05f, 3);
    const float levels[] = {-36.0f, -1e9f, 1e9f, -FLT_MAX};
    const float shapes[] = {10.0f, -1e9f, 1e9f, FLT_MAX};
    const float reductions[] = {12.0f, FLT_MAX, 1e-40f};
    for (const float length : {128.0f, 4096.0f}) {
        for (const float level : levels) {
            for (const float shape : shapes) {
                for (const float reduction : reductions) {
                    ProcessorHarness h(manual_model(reduction, level, shape));
                    h.controls.adaptive = 1.0f;
                    h.controls.filter_length = length;
                    EXPECT_TRUE(all_finite(h.process(x, 1000)))
                        << "L " << length << ", level " << level << ", shape " << shape << ", reduction " << reduction;
                }
            }
        }
    }
}

TEST(AdaptiveGains, KeepsSilenceSilent) {
    const std::vector<float> x(static_cast<std::size_t>(2 * kRate), 0.0f);
    ProcessorHarness h;
    h.controls.adaptive = 1.0f;
    const std::vector<float> y = h.process(x);
    EXPECT_TRUE(std::ranges::all_of(y, [](float v) { return v == 0.0f; }));
}

TEST(AdaptiveGains, StartsAfreshAtEveryFrameSize) {
    const std::vector<float> x = white_noise(static_cast<std::size_t>(12 * kRate), 0.02f, 8);
    ProcessorHarness h;
    h.controls.adaptive = 1.0f;
    std::vector<float> y(x.size());
    const std::size_t third = x.size() / 3;
    const float lengths[] = {4096.0f, 512.0f, 16384.0f};
    for (std::size_t part = 0; part < 3; ++part) {
        h.controls.filter_length = lengths[part];
        h.process_into(std::span(x).subspan(part * third, third), std::span(y).subspan(part * third, third),
                       std::vector<std::size_t>{1024});
        EXPECT_EQ(h.processor.noise_spectrum.bins, h.processor.frame_size / 2 + 1);
    }
    EXPECT_TRUE(all_finite(y));
    // The last part is reduced once its estimate has settled again.
    const auto tail = std::span(y).last(static_cast<std::size_t>(kRate / 2));
    EXPECT_GT(decibels(rms(std::span(x).last(tail.size())) / rms(tail)), 6.0f);
}

}  // namespace
}  // namespace murmex::test
