// A noise profile kept by --save-noise and applied by --load-noise: applying
// it filters exactly as learning in the same run does, and a profile that is
// damaged, foreign or made for another recording is refused in one line,
// never read as defaults.
#include "readme_examples.h"
#include "tool_harness.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace denoise_test {
namespace {

// One second of audio is kRate frames, so 2 * kRate below means two seconds. The hand-written
// profile in kGoodProfile repeats this rate as text, and the two must change together, or its
// cases would meet a rate mismatch as well as their own damage.
constexpr int kRate = 48000;

// Noise of a different level in each channel, so that swapped or shared
// channels show.
std::vector<float> channel_noises(int channels, std::size_t frames, unsigned seed) {
    // One buffer holds all channels interleaved, so its size is frames times channels.
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // Both level and seed depend on the channel: for a stereo call with seed 151, channel 0
        // gets 0.01 with seed 151 and channel 1 gets 0.02 with seed 152. Equal seeds would make
        // the channels scaled copies of each other.
        const std::vector<float> noise = white_noise(frames, 0.01 * (c + 1), seed + static_cast<unsigned>(c));
        // Sample i of channel c lands at i * channels + c; in stereo, frame 3 of channel 1 is
        // element 7.
        for (std::size_t i = 0; i < frames; ++i) samples[i * static_cast<std::size_t>(channels) + c] = noise[i];
    }
    return samples;
}

// Every sample alike, to the bit (a float WAV's PEAK chunk holds the time
// it was written, so the bytes may differ).
void expect_same_sound(const fs::path& got, const fs::path& expected) {
    // Both files are decoded before comparing, which leaves header and chunk differences out of
    // the result.
    const Sound a = read_sound(got), b = read_sound(expected);
    EXPECT_EQ(a.info.format, b.info.format);
    EXPECT_EQ(a.info.channels, b.info.channels);
    EXPECT_EQ(a.info.frames, b.info.frames);
    // The vectors are compared inside EXPECT_TRUE, so a failure prints the two paths rather than
    // sample values. The == also covers the number of samples, and it allows no tolerance.
    EXPECT_TRUE(a.samples == b.samples) << got << " and " << expected << " differ";
}

struct RoundTrip {
    const char* name;
    int channels;
    std::vector<std::string> options;  // beside --learn-noise and --load-noise, in both runs
    const char* frame_size;            // as the profile gives it
};

class NoiseProfileRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Runs the tool twice on one input, first learning and saving, then loading what was saved, and
// compares the two outputs sample by sample. The profile's text and the printed reports are
// checked afterwards, so a value rounded too coarsely in the file would show up as a sample
// difference.
TEST_P(NoiseProfileRoundTrip, LoadingFiltersExactlyAsLearningInTheSameRun) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "take.wav", profile = dir / "room.noise";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, c.channels, channel_noises(c.channels, 2 * kRate, 151));
    // Takes the arguments by value and appends to them: first the mode's own options, then the
    // options of the case, then input and output. Both runs go through here, so they differ only
    // in how they get the noise model and where they write.
    auto run = [&](std::vector<std::string> args, const std::string& output) {
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input.string());
        args.push_back((dir / output).string());
        return run_tool(args);
    };
    // This run has to come first, since it writes the profile that the next one loads. A failure
    // ends the test here, because nothing after it could be judged.
    const ToolRun learned = run({"--learn-noise", "0:1.5", "--save-noise", profile.string()}, "learned.wav");
    ASSERT_EQ(learned.status, 0) << learned.err;
    const ToolRun loaded = run({"--load-noise", profile.string()}, "loaded.wav");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // Stricter than the exit status: a warning on a successful load fails the test too.
    EXPECT_EQ(loaded.err, "");

    expect_same_sound(dir / "loaded.wav", dir / "learned.wav");
    const std::string text = read_text(profile);
    EXPECT_TRUE(text.starts_with("murmex-noise-profile 1\n")) << text;
    // The newlines on both sides make this match a whole line, so "channels 1" cannot be found
    // inside a longer number such as "channels 12".
    EXPECT_NE(text.find("\nchannels " + std::to_string(c.channels) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nframe-size ") + c.frame_size + "\n"), std::string::npos) << text;
    // Both runs report the same values, channel by channel; the louder
    // channel has the higher level.
    const std::string lines = learned.out.substr(learned.out.find('\n') + 1);
    // The first line of each report is left out of the comparison. Were there no newline at all,
    // npos + 1 would wrap to 0 and the whole text would be compared.
    EXPECT_EQ(loaded.out.substr(loaded.out.find('\n') + 1), lines);
    if (c.channels == 2) {
        // The second channel's noise has twice the amplitude of the first (0.02 against 0.01),
        // which is 20 * log10(2), about 6.02 dB. A difference between about 5.52 and 6.52 passes.
        // The text is cut at "channel 2" to reach that channel's value; if those words were
        // absent, substr would throw and fail the test.
        EXPECT_NEAR(value_after(lines.substr(lines.find("channel 2")), "noise level:") -
                        value_after(lines, "noise level:"),
                    20.0 * std::log10(2.0), 0.5)
            << lines;
    }
}

// The frame size follows from the options: 8192 by default and with --fast, 2048 with a filter
// length of 1024. The names become part of the test names, where gtest wants letters, digits or
// underscores and no duplicates.
INSTANTIATE_TEST_SUITE_P(Profiles, NoiseProfileRoundTrip,
                         testing::Values(RoundTrip{"Mono", 1, {}, "8192"},
                                         RoundTrip{"StereoShortFilter", 2, {"--filter-length", "1024"}, "2048"},
                                         RoundTrip{"ThreeChannelsFast", 3, {"--fast", "--reduction", "20"}, "8192"}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// A profile learned from one take applies to the next one from the same room.
TEST(NoiseProfile, AppliesToAnotherRecording) {
    TempDir dir;
    // Both takes have noise of the same level, but the seeds and lengths differ, so the profile is
    // applied to samples it was not learned from.
    write_sound(dir / "take1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(2 * kRate, 0.01, 152));
    write_sound(dir / "take2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(3 * kRate, 0.01, 153));
    const fs::path profile = dir / "room.noise";
    // Only the profile matters from this run; take1-clean.wav is not looked at.
    ASSERT_EQ(run_tool({"-l", "0:2", "--save-noise", profile.string(), (dir / "take1.wav").string(),
                        (dir / "take1-clean.wav").string()})
                  .status,
              0);
    const ToolRun run =
        run_tool({"--load-noise", profile.string(), (dir / "take2.wav").string(), (dir / "take2-clean.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound in = read_sound(dir / "take2.wav"), out = read_sound(dir / "take2-clean.wav");
    EXPECT_EQ(out.info.frames, in.info.frames);
    // Input and output are measured over the same stretch. Falling by more than 6 dB means the
    // noise keeps less than about half its amplitude.
    EXPECT_LT(rms_db(out, 0, kRate, 2 * kRate), rms_db(in, 0, kRate, 2 * kRate) - 6.0) << "the noise is reduced";
}

// The profile is put in place whole, as OUTPUT is: a write-protected one
// only with --force, and a run refused before learning writes none.
TEST(NoiseProfile, IsWrittenByTheRulesOfOutput) {
    // The three runs share one directory and depend on their order: the first must leave nothing
    // behind, the second must meet the protected file, and the third replaces that same file.
    TempDir dir;
    const fs::path input = dir / "take.wav", profile = dir / "room.noise";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(2 * kRate, 0.01, 154));
    auto learn = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--save-noise", profile.string(), input.string(), (dir / "out.wav").string()});
        return run_tool(args);
    };
    const ToolRun too_short = learn({"--learn-noise", "0:0.01"});
    EXPECT_EQ(too_short.status, 1);
    // The exact listing shows that neither the profile nor OUTPUT was created, and that no
    // temporary file remained.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"take.wav"});

    write_text(profile, "kept\n");
    // Mode 0444 takes write permission from everyone. The contents "kept" are not a profile, so
    // any replacement is easy to see.
    ASSERT_EQ(chmod(profile.c_str(), 0444), 0);
    const ToolRun refused = learn({"--learn-noise", "0:1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("write-protected"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "") << "refused before learning";
    EXPECT_EQ(read_text(profile), "kept\n");

    const ToolRun forced = learn({"--force", "--learn-noise", "0:1"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(read_text(profile).starts_with("murmex-noise-profile 1\n"));
    // Comparing the whole listing, not just looking for the expected names, also catches a
    // temporary file left beside them.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"out.wav", "room.noise", "take.wav"}));
}

// A profile as --save-noise writes it for the stereo take below, to damage.
const std::string kGoodProfile =
    "murmex-noise-profile 1\n"
    "# learned by hand\n"
    "sample-rate 48000\n"
    "frame-size 8192\n"
    "channels 2\n"
    "channel 1 noise-level -72.5 noise-shape 1.25\n"
    "channel 2 noise-level -66.5 noise-shape 0.5\n";

// Replaces the first occurrence only, and throws when there is none; otherwise a case whose search
// text no longer matched would test the undamaged profile. Trailing spaces in the search text
// matter: "channel 2 " finds the line of channel 2, not the "channels 2" line above it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the profile");
    return text.replace(at, from.size(), to);
}

struct BadProfile {
    const char* name;
    // A function rather than a string, so the text is built inside the running test. An exception
    // from replaced() then fails that one case.
    std::function<std::string()> text;
    std::vector<std::string> words;  // in the one line of refusal
    // Defaults to none, so a case names options only when the refusal depends on them, as
    // OtherFrameSize does.
    std::vector<std::string> options = {};
};

// The parameterised cases run under the suite name Damaged/BadNoiseProfile, which keeps them apart
// from the plain tests below that use BadNoiseProfile directly.
class BadNoiseProfile : public testing::TestWithParam<BadProfile> {};

TEST_P(BadNoiseProfile, IsRefusedInOneLine) {
    const BadProfile& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "take.wav", profile = dir / "room.noise";
    // Two channels at 48000 Hz, as kGoodProfile says, so that a damaged profile is refused for its
    // damage and not for a mismatch with the take.
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, channel_noises(2, kRate, 155));
    write_text(profile, c.text());
    std::vector<std::string> args{"--load-noise", profile.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input.string(), (dir / "out.wav").string()});
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("murmex-denoise: cannot use noise profile " + profile.string() + ": ")) << run.err;
    for (const std::string& words : c.words) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // A refused run leaves no OUTPUT, not even a partial one.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"room.noise", "take.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, BadNoiseProfile,
    testing::Values(
        BadProfile{"Empty", [] { return std::string(); }, {"it is empty"}},
        BadProfile{"ASoundFile", [] { return std::string("RIFF\x24\0\0\0WAVEfmt ", 16); }, {"not a murmex-denoise"}},
        // What sox's noiseprof writes.
        BadProfile{"SoxProfile",
                   [] { return std::string("Channel 0: 0.000012, 0.000034, 0.000056\n"); },
                   {"not a murmex-denoise noise profile", "murmex-noise-profile 1"}},
        BadProfile{"NewerVersion",
                   [] { return replaced(kGoodProfile, "profile 1", "profile 2"); },
                   {"format version 2", "reads version 1"}},
        BadProfile{"CutShort", [] { return kGoodProfile.substr(0, kGoodProfile.size() - 3); }, {"cut short"}},
        BadProfile{"ChannelLineMissing",
                   [] { return replaced(kGoodProfile, "channel 2 noise-level -66.5 noise-shape 0.5\n", ""); },
                   {"1 channel lines for its 2 channels"}},
        BadProfile{"ChannelsOutOfOrder",
                   [] {
                       // Both lines are swapped in one replacement. The number of channel lines
                       // still fits "channels 2", so the order is the only thing wrong.
                       return replaced(kGoodProfile,
                                       "channel 1 noise-level -72.5 noise-shape 1.25\n"
                                       "channel 2 noise-level -66.5 noise-shape 0.5\n",
                                       "channel 2 noise-level -66.5 noise-shape 0.5\n"
                                       "channel 1 noise-level -72.5 noise-shape 1.25\n");
                   },
                   {"line 6", "channel 2 where channel 1 was due"}},
        BadProfile{"ChannelNotANumber",
                   [] { return replaced(kGoodProfile, "channel 1 ", "channel X "); },
                   {"line 6", "'X' is not a whole number"}},
        BadProfile{"ChannelNumberedTwice",
                   [] { return replaced(kGoodProfile, "channel 2 ", "channel 1 "); },
                   {"line 7", "channel 1 where channel 2 was due"}},
        BadProfile{"LevelNotANumber",
                   [] { return replaced(kGoodProfile, "-66.5", "-66,5"); },
                   {"line 7", "noise-level '-66,5' is not a number"}},
        BadProfile{"LevelInfinite",
                   [] { return replaced(kGoodProfile, "-72.5", "-inf"); },
                   {"noise-level '-inf' is not a number"}},
        BadProfile{"ShapeMissing",
                   [] { return replaced(kGoodProfile, " noise-shape 0.5", ""); },
                   {"line 7", "channel N noise-level DB noise-shape DB"}},
        BadProfile{"RateTwice",
                   [] { return replaced(kGoodProfile, "frame-size", "sample-rate 44100\nframe-size"); },
                   {"line 4", "sample-rate is given a second time"}},
        BadProfile{"FrameSizeMissing",
                   [] { return replaced(kGoodProfile, "frame-size 8192\n", ""); },
                   {"gives no frame-size"}},
        BadProfile{"NoChannels",
                   [] { return replaced(kGoodProfile, "channels 2", "channels 0"); },
                   {"line 5", "channels '0' is not a whole number above 0"}},
        BadProfile{"UnknownItem",
                   [] { return replaced(kGoodProfile, "channels 2\n", "channels 2\ngain 3\n"); },
                   {"line 6", "'gain' is not an item"}},
        BadProfile{"FarTooLarge", [] { return kGoodProfile + std::string(2 << 20, '#'); }, {"larger than 1 MiB"}},
        // Whole, but not for this take or this run.
        BadProfile{"OtherChannelCount",
                   [] {
                       // Two edits make a consistent one-channel profile: the inner call lowers
                       // the count, the outer one drops the second channel's line. With only one
                       // of them the profile would contradict itself, and the comparison with
                       // INPUT would not be what is tested.
                       return replaced(replaced(kGoodProfile, "channels 2", "channels 1"),
                                       "channel 2 noise-level -66.5 noise-shape 0.5\n", "");
                   },
                   {"noise of 1 channel, and INPUT has 2"}},
        BadProfile{"OtherRate",
                   [] { return replaced(kGoodProfile, "48000", "44100"); },
                   {"learned at 44100 Hz, and INPUT is at 48000 Hz"}},
        BadProfile{"OtherFrameSize",
                   [] { return kGoodProfile; },
                   {"learned with frames of 8192 samples", "gives frames of 2048", "give --filter-length 4096"},
                   {"--filter-length", "1000"}}),
    [](const testing::TestParamInfo<BadProfile>& info) { return info.param.name; });

// The refusal of another frame size says how to get the right one, and that works.
TEST(BadNoiseProfile, TheFilterLengthNamedFitsTheProfile) {
    TempDir dir;
    const fs::path input = dir / "take.wav", profile = dir / "room.noise";
    write_sound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(kRate, 0.01, 156));
    // Each round learns with one filter length and loads at the default length, replacing the
    // files of the round before. The lengths 100 and 16384 need other frames than the default,
    // while 3000 gives the same ones.
    for (const char* length : {"100", "3000", "16384"}) {
        ASSERT_EQ(run_tool({"--filter-length", length, "-l", "0:1", "--save-noise", profile.string(), input.string(),
                            (dir / "learned.wav").string()})
                      .status,
                  0);
        const ToolRun refused =
            run_tool({"--load-noise", profile.string(), input.string(), (dir / "loaded.wav").string()});
        if (std::string(length) == "3000") {
            EXPECT_EQ(refused.status, 0) << "the default gives the same frames: " << refused.err;
            // Nothing was refused, so there is no hint to follow.
            continue;
        }
        ASSERT_EQ(refused.status, 1) << length;
        const std::size_t at = refused.err.find("give --filter-length ");
        ASSERT_NE(at, std::string::npos) << refused.err;
        // 21 is the length of "give --filter-length " with its trailing space, so the stream
        // begins at the number; if the searched wording changes, this must change with it. Reading
        // with >> then stops at the next whitespace.
        std::istringstream hint(refused.err.substr(at + 21));
        std::string named;
        hint >> named;
        // The named length need not be the one used for learning; what counts is that the profile
        // now loads and gives the same samples as the learning run.
        const ToolRun fitted = run_tool({"--filter-length", named, "--load-noise", profile.string(), input.string(),
                                         (dir / "loaded.wav").string()});
        ASSERT_EQ(fitted.status, 0) << length << ": " << fitted.err;
        expect_same_sound(dir / "loaded.wav", dir / "learned.wav");
    }
}

// A file that cannot be opened gets the wording "cannot read", unlike the "cannot use" of a
// profile whose contents are refused.
TEST(BadNoiseProfile, AMissingFileIsNamed) {
    TempDir dir;
    write_sound(dir / "take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, white_noise(kRate, 0.01, 157));
    const ToolRun run = run_tool(
        {"--load-noise", (dir / "absent.noise").string(), (dir / "take.wav").string(), (dir / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read noise profile " + (dir / "absent.noise").string()), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"take.wav"});
}

// The README's example, run as it is written there, on two takes of one room.
TEST(NoiseProfile, TheReadmeExampleRunsAsWritten) {
    const std::vector<std::string> commands = readme_block_after("<!-- example: noise profile -->");
    // Checked before anything is run, so a moved marker or a changed example fails here with a
    // pointer to the README.
    ASSERT_EQ(commands.size(), 2u) << "the example is marked in " << MURMEX_README;
    TempDir dir;
    // The file names must be those the README commands use. The takes differ in length, three
    // seconds and two, so the frame counts at the end show that each output came from its own
    // take.
    write_sound(dir / "take1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, 2, channel_noises(2, 3 * kRate, 158));
    write_sound(dir / "take2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, 2, channel_noises(2, 2 * kRate, 159));
    // set -e ends the script at the first failing command, so a later success cannot hide it. The
    // cd lets the relative names in the example resolve, and putting the directory of $TOOL first
    // in PATH lets the bare command name find the tool under test.
    std::string script = "set -e; cd '" + dir.path().string() + "'; PATH=\"$(dirname \"$TOOL\"):$PATH\"";
    // All commands are joined into one script, so the directory and PATH set above hold for each
    // of them, and the second finds the profile saved by the first.
    for (const std::string& command : commands) script += "; " + command;
    const ToolRun run = run_shell(script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_sound(dir / "take1-clean.wav").info.frames, 3 * kRate);
    EXPECT_EQ(read_sound(dir / "take2-clean.wav").info.frames, 2 * kRate);
    EXPECT_TRUE(read_text(dir / "room.noise").starts_with("murmex-noise-profile 1\n"));
}

}  // namespace
}  // namespace denoise_test
