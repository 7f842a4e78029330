// --learn-noise on white noise of standard deviation sigma: a Hann-windowed
// frame of N samples has E|X_b|^2 = sigma^2 * 3N/8, so the level in the
// control's units, 20 log10(|X_b| / (N/4)), is 10 log10(6 sigma^2 / N) in
// every bin, and the shape is flat.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace denoise_test {
namespace {

struct Calibration {
    const char* name;
    double sigma;
    const char* filter_length;
    double frame_size;  // N the plugin uses for that filter length
    int channels;
};

class LearnNoise : public testing::TestWithParam<Calibration> {};

TEST_P(LearnNoise, WhiteNoiseFitsItsKnownLevelAndAFlatShape) {
    const Calibration& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "noise.wav";
    constexpr int rate = 48000;
    const std::size_t frames = 3 * rate;
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, c.channels,
                white_noise(frames * static_cast<std::size_t>(c.channels), c.sigma, 41));

    const ToolRun run = run_tool({"--quiet", "--filter-length", c.filter_length, "--learn-noise", "0.5:3", input.string(),
                                  (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const double level = value_after(run.out, "noise level:");
    const double shape = value_after(run.out, "noise shape:");
    const double expected = 10.0 * std::log10(6.0 * c.sigma * c.sigma / c.frame_size);
    RecordProperty("level_error_db", std::to_string(level - expected));
    RecordProperty("shape_db_per_decade", std::to_string(shape));
    EXPECT_NEAR(level, expected, 1.0) << run.out;
    EXPECT_NEAR(shape, 0.0, 1.0) << run.out;
    EXPECT_NE(run.out.find("of " + std::to_string(static_cast<int>(c.frame_size)) + " samples"), std::string::npos)
        << run.out;
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, static_cast<sf_count_t>(frames));
}

INSTANTIATE_TEST_SUITE_P(
    WhiteNoise, LearnNoise,
    testing::Values(Calibration{"Quiet_N2048", 0.01, "1024", 2048, 1},
                    Calibration{"Loud_N8192", 0.1, "4096", 8192, 1},
                    Calibration{"Medium_N32768", 0.03, "16384", 32768, 1},
                    Calibration{"ShortFilter_N256", 0.05, "100", 256, 1},
                    Calibration{"Stereo_N4096", 0.02, "1500", 4096, 2}),
    [](const testing::TestParamInfo<Calibration>& info) { return info.param.name; });

// A noise that falls 20 dB per decade of frequency: the fit follows it.
TEST(LearnNoiseShape, FallingNoiseGivesAPositiveShape) {
    TempDir dir;
    const fs::path input = dir / "brown.wav";
    constexpr int rate = 48000;
    // Integrated white noise, leaky so it stays bounded: -20 dB/decade above
    // the leak's corner (about 8 Hz, below bin 1 for N = 8192 at most).
    std::vector<float> samples = white_noise(3 * rate, 0.01, 42);
    double state = 0.0;
    for (float& sample : samples) {
        state = 0.999 * state + sample;
        sample = static_cast<float>(state * 0.05);
    }
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, samples);
    const ToolRun run = run_tool({"--quiet", "--learn-noise", "0:3", input.string(), (dir / "out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const double shape = value_after(run.out, "noise shape:");
    RecordProperty("shape_db_per_decade", std::to_string(shape));
    EXPECT_NEAR(shape, 20.0, 3.0) << run.out;
}

}  // namespace
}  // namespace denoise_test
