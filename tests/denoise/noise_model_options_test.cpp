// The manual model's options are never ignored: --noise-level or
// --noise-shape alone switch the manual model on, exactly as with --manual,
// and a manual model left at the default level (which is no real noise
// level) is warned about, pointing to --learn-noise.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    std::optional<std::vector<std::string>> same_as;  // options giving the same bytes
    bool changes_the_default_run;
    const char* warning;  // part of the one warning line, or none
};

class ManualModelOptions : public testing::TestWithParam<OptionCase> {};

// Speech-like material is not needed: noise at a real level shows whether
// the model that filtered it was the automatic one or a manual one.
struct Scene {
    TempDir dir;
    fs::path input = dir / "in.wav";
    Scene() { write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(48000, 0.01, 111)); }
    ToolRun run(std::vector<std::string> options, const std::string& output) const {
        options.push_back(input.string());
        options.push_back((dir / output).string());
        return run_tool(options);
    }
    std::string bytes(const std::string& output) const { return read_text(dir / output); }
};

TEST_P(ManualModelOptions, AreNeverIgnored) {
    const OptionCase& c = GetParam();
    Scene scene;
    const ToolRun run = scene.run(c.options, "out.wav");
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.warning) {
        EXPECT_EQ(line_count(run.err), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("murmex-denoise: warning: ")) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--learn-noise"), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    ASSERT_EQ(scene.run({}, "default.wav").status, 0);
    EXPECT_EQ(scene.bytes("out.wav") != scene.bytes("default.wav"), c.changes_the_default_run);
    if (c.same_as) {
        ASSERT_EQ(scene.run(*c.same_as, "same.wav").status, 0);
        EXPECT_EQ(scene.bytes("out.wav"), scene.bytes("same.wav"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, ManualModelOptions,
    testing::Values(
        OptionCase{"NoiseLevelAlone", {"--noise-level", "-70"}, {{"--manual", "--noise-level", "-70"}}, true, nullptr},
        OptionCase{"NoiseShapeAlone", {"--noise-shape", "20"}, {{"--manual", "--noise-shape", "20"}}, true, "-36 dB"},
        OptionCase{"BothAlone",
                   {"--noise-shape=0", "--noise-level=-80"},
                   {{"--noise-level", "-80", "--noise-shape", "0", "--manual"}},
                   true,
                   nullptr},
        OptionCase{"ManualAlone", {"--manual"}, std::nullopt, true, "-36 dB"},
        OptionCase{"ManualWithLevel", {"--manual", "--noise-level", "-70"}, std::nullopt, true, nullptr},
        OptionCase{"ManualPassingEverything", {"--manual", "--reduction", "0"}, std::nullopt, true, nullptr},
        OptionCase{"ManualQuiet", {"--quiet", "--manual"}, {{"--manual"}}, true, nullptr},
        OptionCase{"LearnedModel", {"--manual", "--learn-noise", "0:0.5"}, {{"--learn-noise", "0:0.5"}}, true, nullptr},
        OptionCase{"AutomaticModelOptionsOnly", {"--reactivity", "0.25"}, std::nullopt, false, nullptr}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
