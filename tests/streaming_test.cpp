// Streams through the module at the port defaults and beyond the bounds,
// as a host that applies the defaults and passes any value a user types.
#include "allocation_counter.h"
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace murmex::test {
namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kFrame = 8192;  // at the default filter length
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

enum class Colour { White, Pink, Brown };

// Noise scaled to the given RMS; pink by a sum of one-pole filters, brown
// by a leaky integrator.
std::vector<float> coloured_noise(Colour colour, std::size_t count, float target_rms, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(count);
    double b0 = 0, b1 = 0, b2 = 0, level = 0;
    for (double& v : x) {
        const double w = normal(rng);
        switch (colour) {
        case Colour::White: v = w; break;
        case Colour::Pink:
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = b0 + b1 + b2 + w * 0.1848;
            break;
        case Colour::Brown:
            level = 0.995 * level + w;
            v = level;
            break;
        }
    }
    double sum = 0;
    for (double v : x) sum += v * v;
    const double scale = target_rms / std::sqrt(sum / static_cast<double>(count));
    std::vector<float> y(count);
    for (std::size_t i = 0; i < count; ++i) y[i] = static_cast<float>(x[i] * scale);
    return y;
}

// Attenuation in dB of input stretch [from, to) as it leaves N samples later.
double attenuation_db(std::span<const float> in, std::span<const float> out, std::size_t from, std::size_t to) {
    return 20.0 * std::log10(rms(in.subspan(from, to - from)) / rms(out.subspan(from + kFrame, to - from)));
}

TEST(Streaming, ZeroReductionDelaysTheInputExactlyInPlaceToo) {
    for (const float fast : {0.0f, 1.0f}) {
        const std::vector<float> in = coloured_noise(Colour::White, 60000, 0.1f, 1);
        HostInstance separate;
        separate.controls[reduction_port] = 0.0f;
        separate.controls[automatic_port] = 0.0f;
        separate.controls[fast_port] = fast;
        separate.connect_controls();
        const std::vector<float> out = separate.process(in, 1000);
        for (std::size_t t = 0; t < out.size(); ++t) {
            ASSERT_NEAR(out[t], t < kFrame ? 0.0f : in[t - kFrame], 2e-5f) << "fast " << fast << " at " << t;
        }
        HostInstance shared;
        shared.controls = separate.controls;
        shared.connect_controls();
        std::vector<float> buffer = in;
        for (std::size_t at = 0; at < buffer.size(); at += 1000) shared.run(&buffer[at], &buffer[at], 1000);
        EXPECT_EQ(buffer, out);
    }
}

// "Adaptive gains" is off at every value a switch reads as off (0.5 and
// NaN included), and off the plugin writes the samples of the run with the
// port at its default, 0, to the bit: at the defaults, in fast mode with the
// manual model and the residual, and at both ends of the filter lengths.
struct AdaptiveOffCase {
    const char* name;
    float filter_length, automatic, fast, residual;
};

void PrintTo(const AdaptiveOffCase& c, std::ostream* out) { *out << c.name; }

class AdaptiveGainsOff : public testing::TestWithParam<AdaptiveOffCase> {};

TEST_P(AdaptiveGainsOff, WritesTheSamplesOfTheDefault) {
    const AdaptiveOffCase& c = GetParam();
    const std::vector<float> in = coloured_noise(Colour::Pink, 3 * 32768 + 777, 0.05f, 12);  // three longest frames
    auto output = [&](float adaptive) {
        HostInstance plugin;
        EXPECT_EQ(plugin.controls[adaptive_port], 0.0f) << "the default a host applies";
        plugin.controls[length_port] = c.filter_length;
        plugin.controls[automatic_port] = c.automatic;
        plugin.controls[fast_port] = c.fast;
        plugin.controls[residual_port] = c.residual;
        plugin.controls[adaptive_port] = adaptive;
        plugin.connect_controls();
        return plugin.process(in, 333);
    };
    const std::vector<float> expected = output(0.0f);
    ASSERT_TRUE(all_finite(expected));
    EXPECT_GT(rms(expected), 0.0f);
    for (const float off : {-0.0f, 0.5f, kNaN, -1.0f, -std::numeric_limits<float>::infinity()}) {
        const std::vector<float> out = output(off);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t t = 0; t < out.size(); ++t) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[t]), std::bit_cast<std::uint32_t>(expected[t]))
                << "Adaptive gains " << off << " at " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, AdaptiveGainsOff,
                         testing::Values(AdaptiveOffCase{"defaults", 4096.0f, 1.0f, 0.0f, 0.0f},
                                         AdaptiveOffCase{"manual_fast_residual_512", 512.0f, 0.0f, 1.0f, 1.0f},
                                         AdaptiveOffCase{"automatic_fast_16384", 16384.0f, 1.0f, 1.0f, 0.0f},
                                         AdaptiveOffCase{"automatic_128", 128.0f, 1.0f, 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoiseCase {
    const char* name;
    Colour colour;
};

class DefaultSettings : public testing::TestWithParam<NoiseCase> {};

// The automatic model needs no help: stationary noise is found and reduced
// within a few hundred milliseconds, whatever its colour.
TEST_P(DefaultSettings, FindAndReduceStationaryNoise) {
    const std::vector<float> in = coloured_noise(GetParam().colour, 6 * kRate, 0.03f, 2);
    HostInstance plugin;
    plugin.connect_controls();
    const std::vector<float> out = plugin.process(in, 512);
    ASSERT_TRUE(all_finite(out));

    const std::size_t settled_from = 2 * kRate, end = in.size() - kFrame;
    const double settled = attenuation_db(in, out, settled_from, end);
    // Converged: the first 50 ms window whose attenuation comes within 1 dB
    // of the settled one (single windows of noise scatter by about a dB).
    const std::size_t window = kRate / 20;
    std::size_t converged = end;
    for (std::size_t from = 0; from + window <= end; from += window) {
        if (attenuation_db(in, out, from, from + window) > settled - 1.0) {
            converged = from + window;
            break;
        }
    }
    RecordProperty("attenuation_db", std::to_string(settled));
    RecordProperty("converged_ms", std::to_string(1000 * converged / kRate));
    EXPECT_GT(settled, 4.5) << GetParam().name;
    EXPECT_LE(converged, kRate * 4 / 10) << GetParam().name << " converged after " << 1000 * converged / kRate << " ms";
}

INSTANTIATE_TEST_SUITE_P(Colours, DefaultSettings,
                         testing::Values(NoiseCase{"white", Colour::White}, NoiseCase{"pink", Colour::Pink},
                                         NoiseCase{"brown", Colour::Brown}),
                         [](const auto& info) { return info.param.name; });

TEST(Streaming, NaNBurstDoesNotPoisonTheModel) {
    std::vector<float> in = coloured_noise(Colour::Pink, 6 * kRate, 0.03f, 3);
    const std::vector<float> clean = in;
    const std::size_t burst = 2 * kRate;
    std::fill(in.begin() + burst, in.begin() + burst + kRate / 100, kNaN);
    HostInstance plugin;
    plugin.connect_controls();
    const std::vector<float> out = plugin.process(in, 512);
    const std::size_t recovered = burst + kRate / 100 + 2 * kFrame;
    EXPECT_TRUE(all_finite(std::span(out).subspan(recovered)));
    EXPECT_TRUE(all_finite(std::span(out).first(burst)));

    HostInstance reference;
    reference.connect_controls();
    const std::vector<float> expected = reference.process(clean, 512);
    const std::size_t from = recovered + kRate / 2, end = in.size() - kFrame;
    EXPECT_NEAR(attenuation_db(clean, out, from, end), attenuation_db(clean, expected, from, end), 1.0);
}

// Speech-like material: tone bursts that come and go over a noise bed, so
// every new estimate differs a lot from the last.
std::vector<float> bursts_over_noise() {
    std::vector<float> x = coloured_noise(Colour::White, 5 * kRate, 0.01f, 4);
    for (std::size_t t = 0; t < x.size(); ++t) {
        const bool on = (t / (kRate / 5)) % 2 == 1;
        if (on) x[t] += 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t / kRate));
    }
    return x;
}

class OutOfRangeReactivity : public testing::TestWithParam<float> {};

TEST_P(OutOfRangeReactivity, KeepsTheOutputBounded) {
    const std::vector<float> in = bursts_over_noise();
    HostInstance plugin;
    plugin.controls[reactivity_port] = GetParam();
    plugin.connect_controls();
    const std::vector<float> out = plugin.process(in, 512);
    EXPECT_TRUE(all_finite(out));
    EXPECT_LE(peak(out), 3.0f * peak(in));
}

INSTANTIATE_TEST_SUITE_P(Values, OutOfRangeReactivity, testing::Values(-0.5f, 1.5f, 2.0f, kNaN, 1e6f));

struct BadReductionCase {
    const char* name;
    float reduction;
    float automatic;
};

class BadReduction : public testing::TestWithParam<BadReductionCase> {};

// A second of a negative or NaN reduction removes nothing; once 12 dB is
// back, the plugin reduces noise as before.
TEST_P(BadReduction, ForASecondLeavesNoMark) {
    const BadReductionCase c = GetParam();
    const std::vector<float> in = coloured_noise(Colour::Pink, 7 * kRate, 0.03f, 5);
    HostInstance plugin, reference;
    plugin.controls[automatic_port] = reference.controls[automatic_port] = c.automatic;
    plugin.controls[level_port] = reference.controls[level_port] = -55.0f;
    plugin.connect_controls();
    reference.connect_controls();
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += 480) {
        plugin.controls[reduction_port] = (at >= 2 * kRate && at < 3 * kRate) ? c.reduction : 12.0f;
        plugin.run(&in[at], &out[at], 480);
    }
    const std::vector<float> expected = reference.process(in, 480);
    EXPECT_TRUE(all_finite(out));
    const std::size_t from = 4 * kRate + kFrame, end = in.size() - kFrame;
    EXPECT_NEAR(attenuation_db(in, out, from, end), attenuation_db(in, expected, from, end), 1.0);
    EXPECT_GT(attenuation_db(in, out, from, end), 3.0);
}

INSTANTIATE_TEST_SUITE_P(Values, BadReduction,
                         testing::Values(BadReductionCase{"minus3_automatic", -3.0f, 1.0f},
                                         BadReductionCase{"nan_automatic", kNaN, 1.0f},
                                         BadReductionCase{"minus3_manual", -3.0f, 0.0f},
                                         BadReductionCase{"nan_manual", kNaN, 0.0f}),
                         [](const auto& info) { return info.param.name; });

struct BadManualCase {
    const char* name;
    HostPort port;
    float value;
    std::size_t block;  // samples of the one manual run
};

class BadManualBlock : public testing::TestWithParam<BadManualCase> {};

// One manual run with a value that no noise model can be made of, between
// two automatic stretches: once that block has left the frame, the output is
// finite, and the automatic model reduces noise as well as without it.
TEST_P(BadManualBlock, BetweenAutomaticStretchesLeavesNoMark) {
    const BadManualCase c = GetParam();
    const std::vector<float> in = coloured_noise(Colour::Pink, 7 * kRate, 0.03f, 8);
    HostInstance plugin, reference;
    plugin.connect_controls();
    reference.connect_controls();
    const std::size_t bad_at = 2 * kRate;
    std::vector<float> out(in.size());
    std::size_t at = 0;
    for (; at < bad_at; at += 480) plugin.run(&in[at], &out[at], 480);
    plugin.controls[automatic_port] = 0.0f;
    plugin.controls[c.port] = c.value;
    plugin.run(&in[at], &out[at], c.block);
    plugin.controls = reference.controls;
    for (at += c.block; at < in.size(); at += 480)
        plugin.run(&in[at], &out[at], std::min<std::size_t>(480, in.size() - at));
    const std::vector<float> expected = reference.process(in, 480);

    const std::size_t left = bad_at + c.block + 2 * kFrame;
    EXPECT_TRUE(all_finite(std::span(out).first(bad_at)));
    EXPECT_TRUE(all_finite(std::span(out).subspan(left)));
    const std::size_t from = 4 * kRate, end = in.size() - kFrame;
    EXPECT_NEAR(attenuation_db(in, out, from, end), attenuation_db(in, expected, from, end), 1.0);
    EXPECT_GT(attenuation_db(in, out, from, end), 3.0);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Values, BadManualBlock,
                         testing::Values(BadManualCase{"nan_level", level_port, kNaN, 480},
                                         BadManualCase{"nan_level_empty_run", level_port, kNaN, 0},
                                         BadManualCase{"infinite_level", level_port, kInf, 480},
                                         BadManualCase{"nan_shape", shape_port, kNaN, 480},
                                         BadManualCase{"nan_shape_empty_run", shape_port, kNaN, 0},
                                         BadManualCase{"infinite_shape", shape_port, kInf, 480},
                                         BadManualCase{"minus_infinite_shape", shape_port, -kInf, 480},
                                         BadManualCase{"infinite_reduction", reduction_port, kInf, 480},
                                         BadManualCase{"infinite_reduction_empty_run", reduction_port, kInf, 0}),
                         [](const auto& info) { return info.param.name; });

class BadShapeThenActivate : public testing::TestWithParam<float> {};

// A shape that no estimate has replaced yet must not outlive activate: an
// all-zero frame after it gives no estimate, and the model starts flat.
TEST_P(BadShapeThenActivate, SilenceThenNoiseIsReducedAsAfterACleanStart) {
    const std::vector<float> noise = coloured_noise(Colour::Pink, 5 * kRate, 0.03f, 9);
    std::vector<float> in(2 * kFrame, 0.0f);
    in.insert(in.end(), noise.begin(), noise.end());
    HostInstance plugin, reference;
    plugin.connect_controls();
    reference.connect_controls();
    plugin.process(std::span(noise).first(kRate), 480);
    plugin.controls[automatic_port] = 0.0f;
    plugin.controls[shape_port] = GetParam();
    plugin.process(std::span(noise).first(4800), 480);
    plugin.controls = reference.controls;
    plugin.activate();
    const std::vector<float> out = plugin.process(in, 480);
    const std::vector<float> expected = reference.process(in, 480);
    EXPECT_TRUE(all_finite(out));
    const std::size_t from = 2 * kFrame + 2 * kRate, end = in.size() - kFrame;
    EXPECT_NEAR(attenuation_db(in, out, from, end), attenuation_db(in, expected, from, end), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Values, BadShapeThenActivate, testing::Values(kNaN, kInf, -kInf));

struct ExtremeManualCase {
    const char* name;
    float reduction, level, shape;
};

class ExtremeManualModel : public testing::TestWithParam<ExtremeManualCase> {};

// Finite values orders of magnitude beyond the ports' bounds, where the gain
// law would otherwise meet zero times infinity: the output stays finite.
TEST_P(ExtremeManualModel, GivesFiniteOutput) {
    const ExtremeManualCase c = GetParam();
    const std::vector<float> in = coloured_noise(Colour::White, 3 * kFrame, 0.1f, 10);
    HostInstance plugin;
    plugin.controls[automatic_port] = 0.0f;
    plugin.controls[reduction_port] = c.reduction;
    plugin.controls[level_port] = c.level;
    plugin.controls[shape_port] = c.shape;
    plugin.connect_controls();
    EXPECT_TRUE(all_finite(plugin.process(in, 1000)));
}

INSTANTIATE_TEST_SUITE_P(Values, ExtremeManualModel,
                         testing::Values(ExtremeManualCase{"no_reduction_huge_level", 0.0f, 1e30f, 10.0f},
                                         ExtremeManualCase{"no_reduction_huge_shape", 0.0f, -36.0f, 1e30f},
                                         ExtremeManualCase{"no_reduction_huge_falling_shape", 0.0f, -36.0f, -1e30f},
                                         ExtremeManualCase{"huge_reduction_tiny_level", 1e30f, -1e30f, 10.0f},
                                         ExtremeManualCase{"huge_level_huge_shape", 48.0f, 1e30f, 1e30f},
                                         ExtremeManualCase{"tiny_level_largest_shape", 48.0f, -FLT_MAX, FLT_MAX},
                                         ExtremeManualCase{"subnormal_reduction_huge_level", 1e-40f, FLT_MAX, 70.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(Streaming, RunAllocatesNothingOnceSized) {
    if (!allocation_counting_available()) GTEST_SKIP() << "the sanitizer owns the allocator";
    const std::vector<float> in = coloured_noise(Colour::White, 3 * kRate, 0.03f, 6);
    std::vector<float> out(in.size());
    HostInstance plugin;
    plugin.connect_controls();
    plugin.run(in.data(), out.data(), 512);
    CountingScope scope;
    for (std::size_t at = 512; at + 512 <= in.size(); at += 512) {
        plugin.controls[fast_port] = (at / 20000) % 2 ? 1.0f : 0.0f;
        // Hosts may reconnect any port between runs (run() reconnects audio).
        plugin.descriptor.connect_port(plugin.handle, reduction_port, &plugin.controls[reduction_port]);
        plugin.run(&in[at], &out[at], 512);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

#if defined(__SSE2__)
// The module flushes subnormals while it runs and gives the host its own
// MXCSR back: with flush-to-zero and denormals-are-zero off (as most hosts
// run) and with them on, through a fade into the subnormal range.
TEST(Streaming, RunLeavesTheHostsFloatingPointControlAsItWas) {
    constexpr unsigned kFlushBits = 0x8040;  // MXCSR FTZ | DAZ
    std::vector<float> in = coloured_noise(Colour::White, kRate, 0.1f, 8);
    for (std::size_t t = 0; t < in.size(); ++t) in[t] *= std::pow(10.0f, -40.0f * t / in.size());
    const unsigned own = _mm_getcsr();
    for (const unsigned host_state : {own & ~kFlushBits, own | kFlushBits}) {
        HostInstance plugin;
        plugin.connect_controls();
        std::vector<float> out(in.size());
        for (std::size_t at = 0; at < in.size(); at += 480) {
            _mm_setcsr(host_state);
            plugin.run(&in[at], &out[at], std::min<std::size_t>(480, in.size() - at));
            const unsigned after = _mm_getcsr();
            _mm_setcsr(own);
            ASSERT_EQ(after, host_state) << "after the block at " << at;
        }
        EXPECT_TRUE(all_finite(out));
    }
}
#endif

}  // namespace
}  // namespace murmex::test
