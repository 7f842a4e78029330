// The command line: a wrong one exits 2 with one line and touches nothing,
// never an ignored option or a value quietly changed; the short forms mean
// their long options; --help leads with the options and ends with the exit
// statuses.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <sstream>

namespace denoise_test {
namespace {

// A folder of its own for each test, holding one second of mono noise as in.wav. `output` is only
// a name: nothing is created there until the tool writes it. `dir` must stay the first member,
// because the initializers of the two paths use it.
struct UsageScene {
    TempDir dir;
    fs::path input = dir / "in.wav";
    fs::path output = dir / "out.wav";
    UsageScene() { write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(48000, 0.01, 171)); }
    // "IN", "OUT" and "DIR/" in `words` stand for the scene's files and folder.
    std::vector<std::string> expand(const std::vector<std::string>& words) const {
        // Only a whole word is replaced, so options and their values pass through unchanged.
        std::vector<std::string> args;
        for (const std::string& word : words) {
            if (word == "IN") {
                args.push_back(input.string());
            } else if (word == "OUT") {
                args.push_back(output.string());
            } else if (word.starts_with("DIR/")) {
                // Drops the four characters of "DIR/" and keeps the rest as it is: "DIR/./in.wav"
                // becomes the folder plus "./in.wav", a second spelling of the input's path.
                args.push_back((dir / word.substr(4)).string());
            } else {
                args.push_back(word);
            }
        }
        return args;
    }
};

// One refused command line. `name` becomes part of the test's name, so it has to consist of
// letters and digits. `args` may hold the placeholders that UsageScene::expand replaces.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // Each entry is searched for on its own, so their order and the text between them are left
    // open.
    std::vector<std::string> words;  // in the one line of refusal
    // False in the cases with --version, where an added --plugin would be one more option beside
    // the one under test.
    bool with_plugin = true;
};

class WrongCommandLine : public testing::TestWithParam<UsageCase> {};

// Runs the tool on a fresh scene and checks the status, the single prefixed line on standard error
// and the silence on standard output. The folder is checked last.
TEST_P(WrongCommandLine, ExitsTwoWithOneLineAndTouchesNothing) {
    const UsageCase& c = GetParam();
    UsageScene scene;
    RunOptions options;
    options.with_plugin = c.with_plugin;
    const ToolRun run = run_tool(scene.expand(c.args), options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: ")) << run.err;
    for (const std::string& words : c.words) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // With in.wav as the only name left, neither an output nor a noise profile or temporary file
    // stayed in the folder. The captured output does not show up here, because run_tool keeps it
    // in a separate TempDir.
    EXPECT_EQ(scene.dir.listing(), std::vector<std::string>{"in.wav"});
}

// The cases cover options that stand alone, unknown options, bad or absent values, contradicting
// pairs, and file arguments that clash or are of the wrong number. No scene contains room.noise,
// so the --load-noise cases expect the complaint about the combination and not one about a file
// that cannot be read. SaveNoiseOverInput spells the input differently from INPUT itself, which a
// plain comparison of the two strings would not catch.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongCommandLine,
    testing::Values(
        UsageCase{
            "VersionWithAnUnknownOption", {"--version", "--bogus"}, {"--version takes nothing else", "--bogus"}, false},
        UsageCase{"VersionWithFiles", {"--version", "IN", "OUT"}, {"--version takes nothing else"}, false},
        UsageCase{"HelpWithAnUnknownOption", {"--help", "--bogus"}, {"--help takes nothing but --plugin", "--bogus"}},
        UsageCase{"ShortHelpWithFiles", {"-h", "IN", "OUT"}, {"--help takes nothing but --plugin"}},
        UsageCase{"HelpAndVersion", {"--help", "--version"}, {"one at a time"}, false},
        UsageCase{"UnknownOption", {"--bogus", "IN", "OUT"}, {"unknown option '--bogus'"}},
        UsageCase{"UnknownShortOption", {"-x", "IN", "OUT"}, {"unknown option '-x'"}},
        UsageCase{"ShortOptionWithoutItsValue", {"IN", "OUT", "-r"}, {"--reduction needs a value"}},
        UsageCase{"ShortOptionWithAMalformedValue", {"-r", "1O", "IN", "OUT"}, {"--reduction: '1O' is not a number"}},
        UsageCase{"FractionForAWholeNumber",
                  {"--filter-length", "1000.5", "IN", "OUT"},
                  {"--filter-length takes a whole number, not 1000.5"}},
        UsageCase{"ReactivityWithManual",
                  {"--manual", "--reactivity", "0.5", "IN", "OUT"},
                  {"--reactivity", "--manual chooses the manual model", "give one or the other"}},
        UsageCase{"ReactivityWithNoiseLevel",
                  {"--reactivity", "0.5", "--noise-level", "-70", "IN", "OUT"},
                  {"--reactivity", "--noise-level chooses the manual model"}},
        UsageCase{"ReactivityWithNoiseShape",
                  {"--noise-shape", "3", "--reactivity", "0.1", "IN", "OUT"},
                  {"--reactivity", "--noise-shape chooses the manual model"}},
        UsageCase{"ReactivityWithLearnNoise",
                  {"-l", "0:0.5", "--reactivity", "0.5", "IN", "OUT"},
                  {"--reactivity", "--learn-noise filters with a fixed model"}},
        UsageCase{"ReactivityWithLoadNoise",
                  {"--load-noise", "DIR/room.noise", "--reactivity", "0.5", "IN", "OUT"},
                  {"--reactivity", "--load-noise filters with a fixed model"}},
        UsageCase{"LearnNoiseWithNoiseLevel",
                  {"-l", "0:0.5", "--noise-level", "-70", "IN", "OUT"},
                  {"--learn-noise sets --noise-level itself"}},
        UsageCase{"LoadNoiseWithNoiseShape",
                  {"--load-noise", "DIR/room.noise", "--noise-shape", "3", "IN", "OUT"},
                  {"--load-noise sets --noise-shape itself"}},
        UsageCase{"SaveNoiseWithoutLearning",
                  {"--save-noise", "DIR/room.noise", "IN", "OUT"},
                  {"--save-noise keeps what --learn-noise learns"}},
        UsageCase{"LoadNoiseWhileLearning",
                  {"-l", "0:0.5", "--load-noise", "DIR/room.noise", "IN", "OUT"},
                  {"give one or the other"}},
        UsageCase{"SaveNoiseAsOutput", {"-l", "0:0.5", "--save-noise", "OUT", "IN", "OUT"}, {"names INPUT or OUTPUT"}},
        UsageCase{"SaveNoiseOverInput",
                  {"-l", "0:0.5", "--save-noise", "DIR/./in.wav", "IN", "OUT"},
                  {"names INPUT or OUTPUT"}},
        UsageCase{"SaveNoiseIntoADevice",
                  {"-l", "0:0.5", "--save-noise", "/dev/null", "IN", "OUT"},
                  {"a noise profile is written to a file, not a character device"}},
        UsageCase{"OneFile", {"IN"}, {"expected INPUT and OUTPUT, got 1 file"}},
        UsageCase{"ListControlsWithFiles", {"--list-controls", "IN"}, {"--list-controls takes no files"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// Each short form gives the very bytes of its long option.
struct ShortForm {
    const char* name;
    // Both lists hold the option alone; the test appends the input and output paths.
    std::vector<std::string> short_args;
    std::vector<std::string> long_args;
};

class ShortForms : public testing::TestWithParam<ShortForm> {};

// Runs the short and the long form on the same input and compares messages and output bytes. A
// third run without the option guards against a false pass: if both forms were ignored, their
// outputs would be equal as well.
TEST_P(ShortForms, MeanTheirLongOptions) {
    const ShortForm& c = GetParam();
    UsageScene scene;
    // Two output names in one folder, so that the second run cannot overwrite the first result
    // before they are compared.
    const fs::path by_short = scene.dir / "short.au", by_long = scene.dir / "long.au";
    std::vector<std::string> short_args = scene.expand(c.short_args), long_args = scene.expand(c.long_args);
    short_args.insert(short_args.end(), {scene.input.string(), by_short.string()});
    long_args.insert(long_args.end(), {scene.input.string(), by_long.string()});
    const ToolRun shorter = run_tool(short_args), longer = run_tool(long_args);
    ASSERT_EQ(shorter.status, 0) << shorter.err;
    ASSERT_EQ(longer.status, 0) << longer.err;
    // The two runs write to different paths, so this also requires that nothing on standard error
    // names the output file.
    EXPECT_EQ(shorter.err, longer.err);
    EXPECT_EQ(read_text(by_short), read_text(by_long));
    const ToolRun plain = run_tool({scene.input.string(), (scene.dir / "plain.au").string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // For --format wav this means the option has to win over the .au ending of the output's name,
    // since the plain run writes to an .au name too.
    EXPECT_NE(read_text(by_short), read_text(scene.dir / "plain.au")) << "the option made a difference";
}

// Reduction is tried with its value as a separate word and attached to it, as -r30 and
// --reduction=30. The stretch 0:0.5 lies within the one second of noise that the scene provides.
INSTANTIATE_TEST_SUITE_P(Options, ShortForms,
                         testing::Values(ShortForm{"Reduction", {"-r", "30"}, {"--reduction", "30"}},
                                         ShortForm{"ReductionAttached", {"-r30"}, {"--reduction=30"}},
                                         ShortForm{"LearnNoise", {"-l", "0:0.5"}, {"--learn-noise", "0:0.5"}},
                                         ShortForm{"Format", {"-f", "wav"}, {"--format", "wav"}}),
                         [](const testing::TestParamInfo<ShortForm>& info) { return info.param.name; });

// getline removes the newline, and one at the very end adds no empty line: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Index of the first line that begins with `start`, or lines.size() when there is none. Callers
// have to compare with the size before they use the result as an index.
std::size_t line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(start)) return i;
    }
    return lines.size();
}

// Checks the help text by the positions of its lines: the usage line first, the options near the
// top, the plugin controls before the files, and the exit statuses at the end.
TEST(Help, LeadsWithTheOptionsAndEndsWithTheExitStatuses) {
    const ToolRun help = run_tool({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(run_tool({"-h"}).out, help.out);
    const std::vector<std::string> lines = lines_of(help.out);
    // Stops here on empty help, because lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("Usage: murmex-denoise ")) << help.out;
    EXPECT_LE(line_starting(lines, "Options:"), 4u) << help.out;
    // Without a "Plugin controls" line the left side would be lines.size(), which no index
    // exceeds, so the check fails as it should.
    EXPECT_LT(line_starting(lines, "Plugin controls"), line_starting(lines, "Files:")) << help.out;
    // The size counts bytes, so a character outside ASCII would use up more than one of the 79.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
    // The leading spaces are part of what is matched: two before a short form, six before an
    // option that has only a long one, which lines up the long names.
    for (const char* form : {"  -r, --reduction VALUE", "  -l, --learn-noise START:END", "  -f, --format EXT",
                             "  -h, --help", "      --save-noise FILE", "      --load-noise FILE"}) {
        EXPECT_NE(line_starting(lines, form), lines.size()) << form << " in\n" << help.out;
    }
    // The last section: one line for each status the tool exits with.
    const std::size_t statuses = line_starting(lines, "Exit status:");
    // Has to hold before the loop below, which starts on the line after the heading.
    ASSERT_LT(statuses, lines.size()) << help.out;
    std::string last;
    for (std::size_t i = statuses + 1; i < lines.size(); ++i) {
        // A blank line or the heading of another section after the statuses lacks the two spaces
        // and ends the test, which is how this section is shown to be the last.
        ASSERT_TRUE(lines[i].starts_with("  ")) << "the exit statuses end the help: " << lines[i];
        last += lines[i] + "\n";
    }
    // The newline in front ties each status to the start of a line, and the space behind it keeps
    // "  1 " from matching the line for 128+N.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  128+N "}) {
        // The added newline lets the first line of the section match too, since `last` itself
        // starts without one.
        EXPECT_NE(("\n" + last).find(status), std::string::npos) << status << " in\n" << last;
    }
}

}  // namespace
}  // namespace denoise_test
