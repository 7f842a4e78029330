// Signals that stress the arithmetic rather than the ear, through the C ABI
// in every mode: the output stays finite, and once the input has been silent
// for two frames the output holds no subnormal number (which would make the
// host's own processing slow).
#include "ladspa_host.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

namespace murmex::test {
namespace {

constexpr std::size_t kFrame = 2048;  // at filter length 1024
constexpr std::size_t kContent = 4 * kFrame;
constexpr std::size_t kSilence = 4 * kFrame;

struct TortureSignal {
    const char* name;
    std::vector<float> (*make)();  // kContent samples; silence follows
};

std::vector<float> constant(float value) { return std::vector<float>(kContent, value); }

std::vector<float> silence() { return constant(0.0f); }
std::vector<float> impulse() {
    std::vector<float> x(kContent, 0.0f);
    // Sample 4096, so two frames of silence come before it.
    x[kContent / 2] = 1.0f;
    return x;
}
std::vector<float> pulse() {
    std::vector<float> x(kContent, 0.0f);
    std::fill(x.begin() + kContent / 2, x.begin() + kContent / 2 + 512, 1.0f);
    return x;
}
// Still a normal float, but its square, 1e-54, is below the smallest subnormal and becomes 0 in
// float.
std::vector<float> tiny_dc() { return constant(1e-27f); }
std::vector<float> smallest_normal() { return constant(FLT_MIN); }
// Just under FLT_MIN, about 1.18e-38, so every sample is subnormal.
std::vector<float> subnormal() { return constant(1e-38f); }
std::vector<float> square() {
    std::vector<float> x(kContent);
    // Starts with 100 samples at -1, then 100 at +1, a period of 200.
    for (std::size_t t = 0; t < x.size(); ++t) x[t] = (t / 100) % 2 ? 1.0f : -1.0f;
    return x;
}
std::vector<float> loud_noise() {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> uniform(-10.0f, 10.0f);
    std::vector<float> x(kContent);
    for (float& v : x) v = uniform(rng);
    return x;
}
std::vector<float> fading_sine() {
    std::vector<float> x = sine(kContent, 1.0f, 0.01);
    // The envelope falls evenly in decibels: 1e-20 halfway, below FLT_MIN in about the last
    // twentieth, so the sound itself ends in subnormals.
    for (std::size_t t = 0; t < x.size(); ++t) x[t] *= static_cast<float>(std::pow(1e-40, double(t) / kContent));
    return x;
}

const TortureSignal kSignals[] = {
    {"silence", silence},         {"impulse", impulse},   {"pulse512", pulse},
    {"dc1e27", tiny_dc},          {"flt_min", smallest_normal}, {"subnormal1e38", subnormal},
    {"square", square},           {"noise10", loud_noise}, {"fading_sine", fading_sine},
};

struct Mode {
    const char* name;
    float fast, automatic;
};

const Mode kModes[] = {{"normal_automatic", 0, 1}, {"normal_manual", 0, 0}, {"fast_automatic", 1, 1}, {"fast_manual", 1, 0}};

class Torture : public testing::TestWithParam<std::tuple<TortureSignal, Mode>> {};

TEST_P(Torture, OutputIsFiniteAndSilenceLeavesNoSubnormals) {
    const auto& [signal, mode] = GetParam();
    std::vector<float> in = signal.make();
    std::size_t last_sound = 0;
    // One past the last nonzero sample: 4097 for the impulse, 8192 for a nonzero constant, 0 for
    // silence.
    for (std::size_t t = 0; t < in.size(); ++t) if (in[t] != 0.0f) last_sound = t + 1;
    in.resize(kContent + kSilence, 0.0f);

    HostInstance plugin;
    plugin.controls[length_port] = 1024.0f;
    plugin.controls[fast_port] = mode.fast;
    plugin.controls[automatic_port] = mode.automatic;
    plugin.connect_controls();
    const std::vector<float> out = plugin.process(in, 333);
    // The silence check below counts in kFrame, so a different frame size must stop the test here.
    ASSERT_EQ(plugin.latency, static_cast<float>(kFrame));

    for (std::size_t t = 0; t < out.size(); ++t) ASSERT_TRUE(std::isfinite(out[t])) << "at " << t;
    std::size_t subnormals = 0, first = 0;
    // Two frames after the last sound, so that earlier input has left the overlapping frames. For
    // a nonzero constant this starts at 12288 and leaves 4096 samples to check.
    for (std::size_t t = last_sound + 2 * kFrame; t < out.size(); ++t) {
        // The count rises only for a subnormal, and the old count of 0 marks the first one, whose
        // place the failure message gives.
        if (std::fpclassify(out[t]) == FP_SUBNORMAL && subnormals++ == 0) first = t;
    }
    EXPECT_EQ(subnormals, 0u) << "first at " << first << ", input silent from " << last_sound;
}

// Nine signals by four modes make 36 cases.
INSTANTIATE_TEST_SUITE_P(Signals, Torture, testing::Combine(testing::ValuesIn(kSignals), testing::ValuesIn(kModes)),
                         [](const auto& info) {
                             // Gives names such as impulse_fast_manual. GoogleTest accepts only
                             // letters, digits and underscores here and needs each name to be
                             // unique, so new table entries must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace murmex::test
