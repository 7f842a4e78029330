// The tool's own information, control bounds as advice, and where it finds
// the plugin when no --plugin is given.
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace denoise_test {
namespace {

struct ControlRow {
    const char* name;
    const char* option;
    const char* range;
    const char* default_value;
};

// Two tests read this table: --list-controls must print all four texts on one line, and --help
// must contain each option text. The values are compared as printed, so a changed range or default
// in the plugin needs its row changed here.
constexpr ControlRow kControls[] = {
    {"Reduction amount (dB)", "--reduction VALUE", "0 to 48", "12"},
    {"Noise level (dB)", "--noise-level VALUE", "-144 to 0", "-36"},
    {"Noise shape (dB/decade)", "--noise-shape VALUE", "-10 to 70", "10"},
    {"Filter length", "--filter-length VALUE", "0 to 16384, integer", "4096"},
    {"Residual output", "--residual", "toggled", "0"},
    {"Automatic noise model", "--manual", "toggled", "1"},
    {"Automatic reactivity", "--reactivity VALUE", "0 to 1", "0.25"},
    {"Fast mode", "--fast", "toggled", "0"},
    {"Adaptive gains", "--adaptive", "toggled", "0"},
};

// Returns the first line holding the name with two spaces on either side, which keeps a name from
// matching inside running text, or an empty string if there is none. A last line without a line
// break is still looked at, as substr stops at the end of the text.
std::string line_naming(const std::string& text, const std::string& name) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (line.find("  " + name + "  ") != std::string::npos) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

TEST(ListControls, PrintsEveryControlWithRangeDefaultAndOption) {
    const ToolRun run = run_tool({"--list-controls"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const ControlRow& row : kControls) {
        const std::string line = line_naming(run.out, row.name);
        ASSERT_NE(line, "") << row.name << " missing from\n" << run.out;
        EXPECT_NE(line.find(row.option), std::string::npos) << line;
        // The space after the range matters: without it "0 to 1" would also be found in "0 to
        // 16384".
        EXPECT_NE(line.find(std::string(row.range) + " "), std::string::npos) << line;
        // Spaces on both sides keep a default such as 12 from matching part of a longer number.
        EXPECT_NE(line.find(std::string(" ") + row.default_value + " "), std::string::npos) << line;
    }
    const std::string latency = line_naming(run.out, "latency");
    EXPECT_NE(latency.find("control out"), std::string::npos) << run.out;
}

TEST(Information, HelpNamesEveryOptionAndVersionComesFromTheProject) {
    const ToolRun help = run_tool({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: murmex-denoise")) << help.out;
    for (const char* option : {"--plugin", "--format", "--learn-noise", "--in-place", "--quiet", "--list-controls",
                               "--help", "--version", "Example", "extension", "symlink", "FIFO", "standard output"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    for (const ControlRow& row : kControls) EXPECT_NE(help.out.find(row.option), std::string::npos) << row.option;
    // A switch whose name does not say what it does is told in words.
    EXPECT_NE(help.out.find("--adaptive            Adaptive gains: use the per-bin noise estimate and\n"
                            "                            an adaptive gain (opt-in; see README)\n"),
              std::string::npos)
        << help.out;

    RunOptions alone;
    // Run without naming a plugin, so the version must be given without one. The text is compared
    // whole, down to its line break.
    alone.with_plugin = false;
    const ToolRun version = run_tool({"--version"}, alone);
    ASSERT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("murmex-denoise ") + MURMEX_VERSION + "\n");
}

struct OutOfRange {
    const char* name;
    std::vector<std::string> options;
    const char* option;
    const char* bounds;
};

class BoundsAreAdvice : public testing::TestWithParam<OutOfRange> {};

TEST_P(BoundsAreAdvice, ValueOutsideIsWarnedAboutAndUsed) {
    const OutOfRange& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "in.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(30000, 0.05, 31));
    std::vector<std::string> args = c.options;
    args.push_back(input.string());
    args.push_back((dir / "out.wav").string());

    const ToolRun loud = run_tool(args);
    ASSERT_EQ(loud.status, 0) << loud.err;
    // One line in all, so the warning is the only thing a successful run says on standard error.
    EXPECT_EQ(line_count(loud.err), 1u) << loud.err;
    EXPECT_TRUE(loud.err.starts_with("murmex-denoise: warning: ")) << loud.err;
    EXPECT_NE(loud.err.find(c.option), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find(c.bounds), std::string::npos) << loud.err;
    EXPECT_EQ(read_sound(dir / "out.wav").info.frames, 30000);

    // The same command again with --quiet put in front, which keeps INPUT and OUTPUT last. It
    // writes over the out.wav of the first run and must succeed without the warning.
    args.insert(args.begin(), "--quiet");
    const ToolRun quiet = run_tool(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// The warning names option and value with a space between them however they were given:
// --noise-level=-150 is told as --noise-level -150, and +2 keeps its sign. In the last row -5 must
// be taken as a value, not as an option.
INSTANTIATE_TEST_SUITE_P(
    Controls, BoundsAreAdvice,
    testing::Values(OutOfRange{"ReductionAbove", {"--reduction", "60"}, "--reduction 60", "0 to 48"},
                    OutOfRange{
                        "NoiseLevelBelow", {"--noise-level=-150", "--manual"}, "--noise-level -150", "-144 to 0"},
                    OutOfRange{"ReactivityAbove", {"--reactivity", "+2"}, "--reactivity +2", "0 to 1"},
                    OutOfRange{"FilterLengthBelow", {"--filter-length", "-5"}, "--filter-length -5", "0 to 16384"}),
    [](const testing::TestParamInfo<OutOfRange>& info) { return info.param.name; });

// Real noise sits far below -48 dB in the control's units; such values are
// within the range and pass without a warning.
TEST(BoundsAreAdvice, NoiseLevelOfRealNoiseIsNotWarnedAbout) {
    TempDir dir;
    const fs::path input = dir / "in.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(30000, 0.05, 32));
    // -144 is the lower bound itself, so the bounds count as inside the range.
    for (const char* level : {"-70", "-144"}) {
        const ToolRun run = run_tool({"--manual", "--noise-level", level, input.string(), (dir / "out.wav").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << level;
    }
}

// Where a copy of the tool finds the plugin: each layout holds one copy of
// murmex.so, and --list-controls names the file it loaded.
struct Layout {
    const char* name;
    const char* tool;               // relative to the scene folder
    const char* plugin;             // where murmex.so is put
    std::vector<std::string> args;  // "@" stands for the scene folder
    // Empty for layouts that must work without LADSPA_PATH; otherwise its text may hold "@" too.
    std::optional<std::string> ladspa_path;
};

class PluginLookup : public testing::TestWithParam<Layout> {};

TEST_P(PluginLookup, FindsTheModuleInThisLayout) {
    const Layout& c = GetParam();
    TempDir dir;
    const fs::path tool = dir / c.tool;
    const fs::path plugin = dir / c.plugin;
    fs::create_directories(tool.parent_path());
    fs::create_directories(plugin.parent_path());
    // The copy is what gets run, because the places searched depend on where the program itself
    // lies. copy_file does not make folders, so both parents are created first.
    fs::copy_file(MURMEX_DENOISE_TOOL, tool);
    fs::copy_file(MURMEX_PLUGIN_PATH, plugin);
    // Puts the scene folder in place of each "@": "@/empty::@/plugins" has two. The search starts
    // again from the front after each change, so the folder's own path must not contain an "@".
    auto expand = [&](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
            text.replace(at, 1, dir.path().string());
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg));
    args.push_back("--list-controls");

    RunOptions options;
    options.tool = tool;
    options.with_plugin = false;
    // Set for every layout, to a path or to no value, so that a LADSPA_PATH in the tester's own
    // environment does not decide which plugin is found.
    options.env["LADSPA_PATH"] = c.ladspa_path ? std::optional(expand(*c.ladspa_path)) : std::nullopt;
    const ToolRun run = run_tool(args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string first_line = run.out.substr(0, run.out.find('\n'));
    // The path is put in canonical form first, so a temporary folder reached through a link still
    // matches the name of the file the tool loaded.
    EXPECT_NE(first_line.find(fs::weakly_canonical(plugin).string()), std::string::npos) << first_line;
}

// The installed program in usr/bin finds the plugin in usr/lib/ladspa, under the same prefix. In
// the LadspaPath row the folder "empty" is never created and an empty entry follows it; both must
// be passed over to reach plugins.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PluginLookup,
    testing::Values(Layout{"NextToTheProgram", "app/murmex-denoise", "app/murmex.so", {}, std::nullopt},
                    Layout{"InstalledPrefix", "usr/bin/murmex-denoise", "usr/lib/ladspa/murmex.so", {}, std::nullopt},
                    Layout{"LadspaPath", "bin/murmex-denoise", "plugins/murmex.so", {}, "@/empty::@/plugins"},
                    Layout{"PluginOptionFolder",
                           "bin/murmex-denoise",
                           "elsewhere/murmex.so",
                           {"--plugin", "@/elsewhere"},
                           std::nullopt}),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

}  // namespace
}  // namespace denoise_test
