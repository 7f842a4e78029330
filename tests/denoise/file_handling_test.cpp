// What murmex-denoise does with files: output in the input's format, rate,
// channels and length; and on every kind of bad input, a one-line error, a
// non-zero status, no file left behind and an existing OUTPUT untouched.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace denoise_test {
namespace {

// Writes sound files into a fresh folder, runs the tool on them and reads the results back to
// compare format, rate, channels and length. The first half covers runs that succeed: the output's
// format, replacing a file in place and replacing an older output. The second half covers runs
// that must fail: a scene supplies the files, each case builds its arguments from that scene, and
// one test body compares the folder before and after. Folder listings are compared exactly in both
// halves, so a leftover temporary file fails a test even when the sound is right.
struct FormatCase {
    const char* name;
    const char* file;
    int format;
    int rate;
    int channels;
    std::size_t frames;
};

class OutputFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormat, KeepsFormatRateChannelsAndLength) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / c.file;
    // The prefix leaves the extension as it was, so the container chosen by the output's name
    // agrees with the input's.
    const fs::path output = dir / (std::string("out-") + c.file);
    // Samples are interleaved, so the count is frames times channels: the 100-frame stereo case
    // needs 200.
    write_sound(input, c.format, c.rate, c.channels, white_noise(c.frames * static_cast<std::size_t>(c.channels), 0.05, 7));

    const ToolRun run = run_tool({input.string(), output.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const Sound in = read_sound(input);
    const Sound out = read_sound(output);
    // Set against the input as read back rather than against c.format, so both sides are described
    // by the same reader.
    EXPECT_EQ(out.info.format, in.info.format);
    EXPECT_EQ(out.info.samplerate, c.rate);
    EXPECT_EQ(out.info.channels, c.channels);
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(c.frames));
    std::vector<std::string> expected{c.file, std::string("out-") + c.file};
    // The order depends on the case: mono.wav sorts before out-mono.wav, but stereo.flac after
    // out-stereo.flac.
    std::ranges::sort(expected);
    EXPECT_EQ(dir.listing(), expected);
}

// Lengths such as 44100 * 3 / 2 + 7 = 66157 and 48000 + 4095 = 52095 are odd, so a tool that wrote
// whole blocks of an even size would miss them. The 100-frame file ends before the plugin's delay
// has passed, and the empty one must still give a readable file with 0 frames.
INSTANTIATE_TEST_SUITE_P(
    Files, OutputFormat,
    testing::Values(
        FormatCase{"StereoFlac44k", "stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100 * 3 / 2 + 7},
        FormatCase{"MonoWav48k", "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 48000 + 4095},
        FormatCase{"ThreeChannelFloatWav", "three.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 3, 30000},
        FormatCase{"BigEndianAiff24", "mono.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 96000, 1, 50000},
        FormatCase{"ShorterThanLatency", "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 100},
        FormatCase{"Empty", "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

struct ExtensionCase {
    const char* name;
    const char* input;
    int input_format;
    const char* output;
    std::vector<std::string> options;
    // The full format word, with container, sample type and any byte-order flag, because the test
    // compares for equality.
    int expected_format;
};

class FormatByName : public testing::TestWithParam<ExtensionCase> {};

// OUTPUT's extension or --format chooses the container, with the input's bit
// depth where the container has it; the input's format otherwise.
TEST_P(FormatByName, ContainerFollowsTheOutputNameOrFormatOption) {
    const ExtensionCase& c = GetParam();
    TempDir dir;
    write_sound(dir / c.input, c.input_format, 48000, 2, white_noise(2 * 20000, 0.05, 8));
    std::vector<std::string> args = c.options;
    args.push_back((dir / c.input).string());
    args.push_back((dir / c.output).string());
    const ToolRun run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Sound out = read_sound(dir / c.output);
    // Shown in hex, where container and sample type fall into separate digits: WAV with 16-bit PCM
    // reads 10002.
    EXPECT_EQ(out.info.format, c.expected_format) << std::hex << out.info.format;
    EXPECT_EQ(out.info.frames, 20000);
    EXPECT_EQ(out.info.channels, 2);
}

// Where the bit depth cannot carry over, a substitute is expected: FLAC has no float samples, so
// float becomes 24-bit, and Vorbis has no bit depth, so it becomes float in WAV. Extensions match
// in either case. An unknown or absent extension keeps the input's format down to its byte order,
// and --format beats the name, so FormatOptionWins puts FLAC into out.wav.
INSTANTIATE_TEST_SUITE_P(
    Names, FormatByName,
    testing::Values(
        ExtensionCase{"WavToFlac", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ExtensionCase{"Wav24ToFlac", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.flac", {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        ExtensionCase{"FlacToWav", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", {},
                      SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        ExtensionCase{"FloatWavToAiff", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.aif", {},
                      SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        ExtensionCase{"FloatWavToFlacIsDeepest", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        ExtensionCase{"OggToWav", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.wav", {},
                      SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        ExtensionCase{"WavToOgg", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.ogg", {},
                      SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        ExtensionCase{"UpperCaseExtension", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "OUT.FLAC", {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ExtensionCase{"UnknownExtensionKeepsInput", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.take", {},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ExtensionCase{"NoExtensionKeepsInput", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, "out", {},
                      SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
        ExtensionCase{"FormatOptionWins", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", {"--format", "flac"},
                      SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
    [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

TEST(InPlace, ReplacesTheInputOnlyWhenAsked) {
    TempDir dir;
    const fs::path file = dir / "take.wav";
    write_sound(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, white_noise(48000, 0.05, 3));
    const std::string before = read_text(file);

    const ToolRun run = run_tool({"--in-place", file.string(), file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // A changed file proves that the tool wrote its result; a run that did nothing would pass the
    // other checks.
    EXPECT_NE(read_text(file), before);
    EXPECT_EQ(read_sound(file).info.frames, 48000);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"take.wav"});
}

TEST(ExistingOutput, IsReplacedAndKeepsItsPermissions) {
    TempDir dir;
    const fs::path input = dir / "in.wav";
    const fs::path output = dir / "out.wav";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(20000, 0.05, 4));
    // The old output is plain text, so the tool must be able to replace a file that it could not
    // open as sound.
    write_text(output, "previous contents");
    // Set with chmod because the umask does not apply to it. 0640 differs from the 0644 that a new
    // file commonly gets, so lost permissions show.
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);

    const ToolRun run = run_tool({input.string(), output.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_sound(output).info.frames, 20000);
    struct stat info{};
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    // The mask drops the file type: a regular file's mode of 0100640 becomes 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A folder holding a good input, a text file and an OUTPUT from before.
struct ErrorScene {
    // Must stay the first member: members are initialised in order of declaration, and the paths
    // below are built from it.
    TempDir dir;
    fs::path input = dir / "in.wav";
    fs::path text = dir / "notes.txt";
    fs::path output = dir / "out.wav";
    // Static, so a test can compare contents with it without going through a scene object.
    static constexpr const char* previous = "previous contents";

    ErrorScene() {
        // 48000 frames at 48000 Hz make exactly one second, which the --learn-noise cases count
        // on.
        write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, white_noise(48000, 0.05, 5));
        write_text(text, "not a sound\n");
        write_text(output, previous);
    }
};

struct ErrorCase {
    const char* name;
    // A function and not a ready list, because the paths are unknown until the test has made its
    // scene.
    std::function<std::vector<std::string>(ErrorScene&)> args;
    const char* message;  // part of the expected error line
    // Turned off by the cases that pass a --plugin of their own.
    bool with_plugin = true;
};

class BadInvocation : public testing::TestWithParam<ErrorCase> {};

TEST_P(BadInvocation, FailsWithOneLineAndLeavesFilesAlone) {
    const ErrorCase& c = GetParam();
    ErrorScene scene;
    const std::vector<std::string> args = c.args(scene);
    // Names and contents are both recorded before the run, since the listing alone would not show
    // a file that was overwritten.
    const std::vector<std::string> before = scene.dir.listing();
    const std::string input_before = read_text(scene.input);

    RunOptions options;
    options.with_plugin = c.with_plugin;
    const ToolRun run = run_tool(args, options);

    EXPECT_NE(run.status, 0);
    // By the shell's convention a program killed by a signal has status 128 plus the signal
    // number, such as 139 for SIGSEGV. A crash is non-zero too and would pass the check above.
    EXPECT_LT(run.status, 128) << "stopped by a signal";
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: ")) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scene.dir.listing(), before);
    EXPECT_EQ(read_text(scene.output), ErrorScene::previous);
    // Matters most where the input is also named as OUTPUT, as an early open for writing would
    // empty it.
    EXPECT_EQ(read_text(scene.input), input_before);
}

std::vector<std::string> files(const ErrorScene& s) { return {s.input.string(), s.output.string()}; }

// Builds the arguments for cases that need a good INPUT and OUTPUT, placing the given words in
// front of the two files. An option that lacks its value cannot be tested this way, as it would
// take INPUT for the value.
template <class... Words>
std::function<std::vector<std::string>(ErrorScene&)> with_options(Words... words) {
    // Captures by copy because the function outlives this call: it is stored in the case and run
    // later by the test.
    return [=](ErrorScene& s) {
        std::vector<std::string> args{words...};
        for (const std::string& file : files(s)) args.push_back(file);
        return args;
    };
}

// Each message is a fragment that ties the failure to its cause, often the offending word itself.
// The stretches are measured against the one-second input: 2:3 starts after its end, and 0:0.1 is
// 4800 samples, too short for one frame. LearnedControlGivenToo uses 0:1, the whole file, so that
// the extra --noise-level is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInvocation,
    testing::Values(
        ErrorCase{"MissingInput",
                  [](ErrorScene& s) { return std::vector<std::string>{(s.dir / "absent.wav").string(), s.output.string()}; },
                  "absent.wav"},
        ErrorCase{"TextInput", [](ErrorScene& s) { return std::vector<std::string>{s.text.string(), s.output.string()}; },
                  "notes.txt"},
        ErrorCase{"FolderAsInput",
                  [](ErrorScene& s) { return std::vector<std::string>{s.dir.path().string(), s.output.string()}; },
                  "folder"},
        ErrorCase{"OutputInMissingFolder",
                  [](ErrorScene& s) {
                      return std::vector<std::string>{s.input.string(), (s.dir / "no-such-folder" / "out.wav").string()};
                  },
                  "no-such-folder"},
        ErrorCase{"OutputIsAFolder",
                  [](ErrorScene& s) { return std::vector<std::string>{s.input.string(), s.dir.path().string()}; },
                  "folder"},
        ErrorCase{"TrailingJunkInNumber", with_options("--reduction", "12x"), "12x"},
        ErrorCase{"EmptyNumber", with_options("--noise-level="), "not a number"},
        ErrorCase{"NotANumber", with_options("--reactivity", "nan"), "nan"},
        ErrorCase{"MissingValue",
                  [](ErrorScene& s) {
                      // The option stands last so that nothing is left to serve as its value.
                      return std::vector<std::string>{s.input.string(), s.output.string(), "--filter-length"};
                  },
                  "--filter-length"},
        ErrorCase{"MissingPlugin", with_options("--plugin", "/nonexistent.so"), "/nonexistent.so", false},
        ErrorCase{"PluginNotALibrary",
                  [](ErrorScene& s) {
                      // The file exists but is no shared library, so loading it has to fail,
                      // unlike MissingPlugin, where there is nothing to open.
                      return std::vector<std::string>{"--plugin", s.text.string(), s.input.string(), s.output.string()};
                  },
                  "notes.txt", false},
        ErrorCase{"OutputIsInput",
                  [](ErrorScene& s) { return std::vector<std::string>{s.input.string(), s.input.string()}; }, "--in-place"},
        ErrorCase{"OutputIsInputByAnotherPath",
                  [](ErrorScene& s) {
                      // Leaves the folder and enters it again, as in /tmp/x/../x/in.wav: another
                      // string for the same file, so comparing the two paths as text would not be
                      // enough.
                      return std::vector<std::string>{s.input.string(),
                                                      (s.dir / ".." / s.dir.path().filename() / "in.wav").string()};
                  },
                  "--in-place"},
        ErrorCase{"UnknownOption", with_options("--bogus"), "--bogus"},
        ErrorCase{"UnknownFormat", with_options("--format", "xyz"), "--format xyz"},
        ErrorCase{"LearnNoiseFromStandardInput",
                  [](ErrorScene& s) {
                      // The lone "-" stands for standard input here.
                      return std::vector<std::string>{"--learn-noise", "0:1", "-", s.output.string()};
                  },
                  "not standard input"},
        ErrorCase{"ValueForASwitch", with_options("--fast=1"), "--fast"},
        ErrorCase{"OneFile", [](ErrorScene& s) { return std::vector<std::string>{s.input.string()}; }, "INPUT and OUTPUT"},
        ErrorCase{"ThreeFiles",
                  [](ErrorScene& s) {
                      // The third file exists, so the count of files is the one thing wrong.
                      return std::vector<std::string>{s.input.string(), s.output.string(), s.text.string()};
                  },
                  "INPUT and OUTPUT"},
        ErrorCase{"NoiseStretchOutsideFile", with_options("--learn-noise", "2:3"), "outside"},
        ErrorCase{"NoiseStretchShorterThanFrame", with_options("--learn-noise", "0:0.1"), "shorter than one frame"},
        ErrorCase{"NoiseStretchMalformed", with_options("--learn-noise", "0-1"), "START:END"},
        ErrorCase{"NoiseStretchBackwards", with_options("--learn-noise", "0.8:0.2"), "END after START"},
        ErrorCase{"LearnedControlGivenToo", with_options("--learn-noise", "0:1", "--noise-level", "-40"),
                  "--noise-level"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The superuser may write anywhere, so this one needs an ordinary user.
TEST(BadInvocationAsUser, ReadOnlyFolderFailsCleanly) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may write into a read-only folder";
    ErrorScene scene;
    const fs::path folder = scene.dir / "locked";
    fs::create_directory(folder);
    const fs::path output = folder / "out.wav";
    write_text(output, ErrorScene::previous);
    // Without write permission on the folder no entry can be created, renamed or removed in it,
    // while out.wav keeps its own mode. Reading and entering stay allowed, so the checks below can
    // still list the folder and read the file. It has to come after write_text, which creates
    // out.wav.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    const ToolRun run = run_tool({scene.input.string(), output.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: ")) << run.err;
    EXPECT_EQ(read_text(output), ErrorScene::previous);
    std::vector<std::string> left;
    // Lists the inner folder, where a temporary file beside the output would be.
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.wav"});
}

}  // namespace
}  // namespace denoise_test
