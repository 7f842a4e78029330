// The audio murmex-denoise writes: sample-aligned with the input whatever
// the plugin's latency, each channel through its own instance, noise reduced
// at the defaults and what stands well above it kept.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace denoise_test {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 2 * kRate + 123;
constexpr std::size_t kImpulse[2] = {20011, 61000};  // per channel
constexpr float kHeight[2] = {0.5f, -0.7f};

std::size_t peak_index(const Sound& sound, std::size_t channel) {
    std::size_t best = 0;
    for (std::size_t frame = 1; frame < static_cast<std::size_t>(sound.info.frames); ++frame) {
        if (std::fabs(sound.at(frame, channel)) > std::fabs(sound.at(best, channel))) best = frame;
    }
    return best;
}

// Stereo float file: quiet noise with one impulse per channel, at different
// places so that swapped or shifted channels show.
fs::path write_impulses(const TempDir& dir) {
    std::vector<float> samples = white_noise(kFrames * 2, 0.002, 11);
    for (std::size_t c = 0; c < 2; ++c) samples[kImpulse[c] * 2 + c] += kHeight[c];
    const fs::path path = dir / "impulses.wav";
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, samples);
    return path;
}

struct AlignmentCase {
    const char* name;
    std::vector<std::string> options;
    bool transparent;  // the filter passes everything: output equals input
};

class ImpulseAlignment : public testing::TestWithParam<AlignmentCase> {};

TEST_P(ImpulseAlignment, PeakStaysAtItsSampleIndex) {
    const AlignmentCase& c = GetParam();
    TempDir dir;
    const fs::path input = write_impulses(dir);
    const fs::path output = dir / "out.wav";
    std::vector<std::string> args = c.options;
    args.push_back(input.string());
    args.push_back(output.string());
    const ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const Sound in = read_sound(input);
    const Sound out = read_sound(output);
    ASSERT_EQ(out.info.frames, static_cast<sf_count_t>(kFrames));
    for (std::size_t channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(peak_index(out, channel), kImpulse[channel]) << "channel " << channel;
        if (c.transparent) {
            float worst = 0.0f;
            for (std::size_t frame = 0; frame < kFrames; ++frame) {
                worst = std::max(worst, std::fabs(out.at(frame, channel) - in.at(frame, channel)));
            }
            EXPECT_LT(worst, 1e-3f) << "channel " << channel;
        } else {
            // The automatic model may take a lone click for noise and lower
            // it; it must not move it or turn it over.
            EXPECT_GT(out.at(kImpulse[channel], channel) * kHeight[channel], 0.0f) << "channel " << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ImpulseAlignment,
    testing::Values(AlignmentCase{"PassEverything", {"--manual", "--reduction", "0"}, true},
                    AlignmentCase{"PassEverythingShortFilter", {"--manual", "--reduction", "0", "--filter-length", "128"}, true},
                    AlignmentCase{"PassEverythingLongFilterFast",
                                  {"--manual", "--reduction", "0", "--filter-length", "16384", "--fast"}, true},
                    AlignmentCase{"Defaults", {}, false},
                    AlignmentCase{"DefaultsLongFilter", {"--filter-length", "16384"}, false}),
    [](const testing::TestParamInfo<AlignmentCase>& info) { return info.param.name; });

// The residual output is the filtered output minus the input, in normal and
// in fast mode alike, so the output less the residual gives back the input
// within float rounding. This holds only when the controls reach the plugin
// and both runs are aligned alike.
class ResidualOutput : public testing::TestWithParam<const char*> {};

TEST_P(ResidualOutput, IsTheFilteredOutputMinusTheInput) {
    TempDir dir;
    const fs::path input = dir / "noise.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, white_noise(kRate, 0.05, 12));
    auto run_with = [&](std::vector<std::string> args, const char* name) {
        if (*GetParam() != '\0') args.push_back(GetParam());
        args.push_back(input.string());
        args.push_back((dir / name).string());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return read_sound(dir / name);
    };
    const Sound in = read_sound(input);
    const Sound kept = run_with({}, "kept.wav");
    const Sound removed = run_with({"--residual"}, "removed.wav");
    ASSERT_EQ(kept.info.frames, in.info.frames);
    ASSERT_EQ(removed.info.frames, in.info.frames);
    EXPECT_LT(rms_db(removed, 0, 0, kRate), rms_db(in, 0, 0, kRate));
    EXPECT_GT(rms_db(removed, 0, 0, kRate), rms_db(in, 0, 0, kRate) - 20.0) << "the residual holds the removed noise";
    float mismatch = 0.0f;
    for (std::size_t frame = 0; frame < kRate; ++frame) {
        const float expected = kept.at(frame, 0) - in.at(frame, 0);
        mismatch = std::max(mismatch, std::fabs(removed.at(frame, 0) - expected));
    }
    EXPECT_LT(mismatch, 2e-5f);
}

INSTANTIATE_TEST_SUITE_P(Modes, ResidualOutput, testing::Values("", "--fast"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == '\0' ? "Normal" : "Fast");
                         });

// RMS over the second half, once the automatic model has settled.
struct LevelChange {
    double before;
    double after;
};

LevelChange level_change(const std::vector<float>& samples, const std::vector<std::string>& options) {
    TempDir dir;
    const fs::path input = dir / "in.wav";
    const fs::path output = dir / "out.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, samples);
    std::vector<std::string> args = options;
    args.push_back(input.string());
    args.push_back(output.string());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const Sound in = read_sound(input);
    const Sound out = read_sound(output);
    const std::size_t frames = samples.size();
    return {rms_db(in, 0, frames / 2, frames), rms_db(out, 0, frames / 2, frames)};
}

TEST(NoiseReduction, WhiteNoiseIsClearlyQuieterAtTheDefaults) {
    const LevelChange change = level_change(white_noise(3 * kRate, 0.05, 21), {});
    EXPECT_LT(change.after, change.before - 4.0) << "from " << change.before << " dB to " << change.after << " dB";
}

TEST(NoiseReduction, MoreReductionRemovesMore) {
    const std::vector<float> noise = white_noise(3 * kRate, 0.05, 22);
    const LevelChange gentle = level_change(noise, {"--reduction", "6"});
    const LevelChange strong = level_change(noise, {"--reduction", "30"});
    EXPECT_LT(strong.after, gentle.after - 6.0);
}

TEST(NoiseReduction, ToneWellAboveTheNoiseIsKept) {
    std::vector<float> samples = white_noise(3 * kRate, 0.001, 23);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] += 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    }
    const LevelChange change = level_change(samples, {});
    EXPECT_NEAR(change.after, change.before, 0.5);
}

}  // namespace
}  // namespace denoise_test
